// Why a serial port did not open, in words that say what to do next: for a
// busy port the process that holds it, for a refused one the group to join.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

// What the reasons look up. OfThisProcess() describes the running system;
// tests point the folders at a tree of their own and set the rest by hand.
struct OpenFailureEnvironment {
    std::filesystem::path procRoot = "/proc";  // <pid>/fd/*, <pid>/comm, <pid>/cmdline, locks
    std::filesystem::path groupFile = "/etc/group";
    pid_t selfPid = 0;                 // never named as the holder: its port is closed by then
    std::string userName;              // who would join a group; empty: "$USER"
    std::vector<gid_t> sessionGroups;  // the groups the running session has

    static OpenFailureEnvironment OfThisProcess();
};

// The second console line after "Failed to open com port": why, in plain
// words, for the errno of the failed open (0: a set-up call failed and its
// port error says more).
std::string OpenFailureReason(const std::string& path, int err);
std::string OpenFailureReason(const std::string& path, int err, const OpenFailureEnvironment& env);

// Measuring the process under faults (resident memory; CPU time and
// folders come from the link tests' helpers), and running a check as an
// ordinary user when the tests run as root, whom permissions do not stop.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "LinkTestSupport.h"
#include "PortSetup.h"
#include <sys/wait.h>

namespace faults {

using linktest::ProcessCpu;
using linktest::ReadFile;
using linktest::TempDir;
using linktest::WriteFile;

// True in an AddressSanitizer build: its shadow memory and quarantine make
// resident memory meaningless as a figure, and everything runs slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Resident memory of this process in bytes (VmRSS), 0 when unknown.
inline std::int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            std::int64_t kib = 0;
            fields >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// How long the calling thread has waited, ready to run, for a core
// (/proc/thread-self/schedstat; 0 where the kernel does not say). Taken from
// a gap in the event loop, what remains is the time the program itself took.
inline std::int64_t ThreadRunQueueWaitNs() {
    std::ifstream stats("/proc/thread-self/schedstat");
    std::int64_t running = 0;
    std::int64_t waiting = 0;
    stats >> running >> waiting;
    return stats ? waiting : 0;
}

// A COM list without a widget: the entries and the selection.
class ListOfPorts : public IComList {
public:
    void Reset() override {
        paths_.clear();
        selection_ = -1;
    }
    void Add(const PortInfo& port) override { paths_.push_back(port.path); }
    int Count() const override { return static_cast<int>(paths_.size()); }
    int Selection() const override { return selection_; }
    void SetSelection(int index) override { selection_ = index < Count() ? index : -1; }
    std::string Text(int index) const override {
        return paths_.at(static_cast<std::size_t>(index));
    }

private:
    std::vector<std::string> paths_;
    int selection_ = -1;
};

// The user that root's checks are repeated as ("nobody").
inline constexpr uid_t kOrdinaryUser = 65534;
inline constexpr gid_t kOrdinaryGroup = 65534;

// Runs `check` as an ordinary user and returns its text: in this process
// when it is not root, otherwise in a child process that gives up root
// first. Nothing when root cannot become that user here. The check must not
// touch the GUI (a forked child has only the forking thread).
inline std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& check) {
    if (::geteuid() != 0) {
        return check();
    }
    constexpr int kNoSwitch = 3;
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe: " + std::string(std::strerror(errno));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return "fork: " + std::string(std::strerror(errno));
    }
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryGroup) != 0 ||
            ::setuid(kOrdinaryUser) != 0) {
            ::_exit(kNoSwitch);
        }
        const std::string result = check();
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t put = ::write(fds[1], result.data() + done, result.size() - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSwitch) {
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the ordinary user's check did not finish";
    }
    return result;
}

}  // namespace faults

/*
 * Turns the errno of a failed serial-port open into a sentence that says what to do next. For a
 * busy port it finds holders by reading the lock table under procRoot and by stat-ing every
 * process's fd entries against the device. It then names up to three holders by command line and
 * advises about ModemManager when it is among them. For a refused port it stats the device, looks
 * up its group in groupFile and compares it with the session's groups and the group's members to
 * choose the advice. All lookups go through an OpenFailureEnvironment, so the same reasoning runs
 * against the live system or another tree.
 */
#include "OpenFailure.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <set>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxCommand = 100;    // characters of a holder's command line shown
constexpr std::size_t kMaxHolders = 3;      // holders named; the rest are counted
constexpr std::size_t kMaxProcFile = 4096;  // bytes read of a comm or cmdline file

constexpr const char* kModemManager = "ModemManager";

std::optional<pid_t> ParsePid(const std::string& text) {
    pid_t pid = 0;
    const char* end = text.data() + text.size();
    // Accepts only a whole decimal string naming a positive pid: "", "12a" and "-1" all give none.
    const auto [rest, ec] = std::from_chars(text.data(), end, pid);
    if (ec != std::errc() || rest != end || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::string ReadHead(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    // A missing or unreadable file reads nothing, so gcount is 0 and the result is empty.
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

// A process's command line as one console-safe line: arguments joined by
// spaces, control characters shown as '?', long ones cut.
std::string CommandOf(const fs::path& procRoot, pid_t pid) {
    const fs::path dir = procRoot / std::to_string(pid);
    std::string text = ReadHead(dir / "cmdline", kMaxProcFile);
    // cmdline ends each argument with NUL. Stripping the trailing ones first stops the join below
    // from leaving a trailing space: "cat\0-n\0" becomes "cat -n".
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    if (text.empty()) {
        text = ReadHead(dir / "comm", kMaxProcFile);  // kernel threads have no command line
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
    }
    for (char& c : text) {
        if (c == '\0') {
            c = ' ';
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    if (text.size() > kMaxCommand) {
        // The cut keeps 97 characters plus "...", so the result is exactly kMaxCommand long.
        text.resize(kMaxCommand - 3);
        text += "...";
    }
    return text.empty() ? "a process without a name" : text;
}

bool IsModemManager(const fs::path& procRoot, pid_t pid) {
    // comm holds the name followed by a newline, so the newline is part of the comparison.
    return ReadHead(procRoot / std::to_string(pid) / "comm", kMaxProcFile) ==
           std::string(kModemManager) + "\n";
}

std::vector<pid_t> Processes(const fs::path& procRoot) {
    std::vector<pid_t> pids;
    std::error_code ec;
    // Non-numeric entries such as "locks" are skipped, and an iteration error ends the scan with
    // the pids found so far.
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        if (const auto pid = ParsePid(it->path().filename().string())) {
            pids.push_back(*pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Two names for one device: the same file, or the same character device
// reached through another node.
bool SameDevice(const struct stat& a, const struct stat& b) {
    // The first test matches the same node on the same filesystem. The second matches two
    // character-device nodes for one device number.
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        return true;
    }
    return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// Lines of /proc/locks such as "1: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF"
// (the lock this tool takes on its port); "->" lines are waiters.
std::set<pid_t> LockHolders(const fs::path& procRoot, const struct stat& device) {
    std::set<pid_t> pids;
    std::ifstream in(procRoot / "locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, where;
        // Waiter lines and lines with fewer than six fields are skipped.
        if (!(fields >> id >> kind) || kind == "->" ||
            !(fields >> mode >> access >> pid >> where)) {
            continue;
        }
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        char colon1 = 0, colon2 = 0;
        std::istringstream at(where);
        // The location field is hex major, hex minor, then decimal inode; "00:1a:3" gives 0, 26
        // and 3. It is matched against the filesystem holding the node (st_dev, st_ino), not the
        // device number.
        if (!(at >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> inode) ||
            colon1 != ':' || colon2 != ':') {
            continue;
        }
        const auto holder = ParsePid(pid);  // open file description locks show -1
        if (holder && major == ::major(device.st_dev) && minor == ::minor(device.st_dev) &&
            inode == device.st_ino) {
            pids.insert(*holder);
        }
    }
    return pids;
}

struct Holders {
    std::set<pid_t> pids;
    std::set<pid_t> unseen;  // processes whose open files could not be listed
};

Holders FindHolders(const std::string& path, const OpenFailureEnvironment& env) {
    Holders found;
    struct stat device {};
    // A path that cannot be stat'ed yields no holders, so BusyReason falls back to its generic
    // list.
    if (::stat(path.c_str(), &device) != 0) {
        return found;
    }
    found.pids = LockHolders(env.procRoot, device);
    for (const pid_t pid : Processes(env.procRoot)) {
        std::error_code ec;
        // fd entries are links; ::stat follows each to the opened file before SameDevice compares
        // it.
        fs::directory_iterator it(env.procRoot / std::to_string(pid) / "fd", ec);
        if (ec) {
            if (ec != std::errc::no_such_file_or_directory) {  // not merely gone
                found.unseen.insert(pid);
            }
            continue;
        }
        // The first matching descriptor is enough, and an iteration error ends only this process's
        // scan.
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            struct stat open {};
            if (::stat(it->path().c_str(), &open) == 0 && SameDevice(open, device)) {
                found.pids.insert(pid);
                break;
            }
        }
    }
    // Gone since, or the holder is this process: its own port is closed by now.
    std::erase_if(found.pids, [&](pid_t pid) {
        std::error_code ec;
        // exists with an error code returns false on failure, so a pid whose directory cannot be
        // checked is dropped too.
        return pid == env.selfPid || !fs::exists(env.procRoot / std::to_string(pid), ec);
    });
    return found;
}

std::string ModemManagerAdvice() {
    return " ModemManager probes new serial devices for a modem: wait a few seconds and press "
           "Refresh, or keep it away from this device with a udev rule setting "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\" (see the README, Troubleshooting).";
}

std::string BusyReason(const std::string& path, const OpenFailureEnvironment& env) {
    const std::string busy = path + " is busy: another program holds it";
    const Holders holders = FindHolders(path, env);
    if (!holders.pids.empty()) {
        std::string names;
        bool modemManager = false;
        std::size_t named = 0;
        for (const pid_t pid : holders.pids) {
            // Every holder is checked for ModemManager, including those past the three named.
            modemManager = modemManager || IsModemManager(env.procRoot, pid);
            if (named < kMaxHolders) {
                names += (named > 0 ? ", " : "") + CommandOf(env.procRoot, pid) + " (PID " +
                         std::to_string(pid) + ")";
                ++named;
            }
        }
        if (holders.pids.size() > named) {
            // Example: five holders name three, then add " and 2 more".
            names += " and " + std::to_string(holders.pids.size() - named) + " more";
        }
        // ModemManager advice takes priority; otherwise the wording follows the holder count.
        const std::string advice = modemManager              ? ModemManagerAdvice()
                                   : holders.pids.size() > 1 ? " Close them, then press Refresh."
                                                             : " Close it, then press Refresh.";
        return busy + ": " + names + "." + advice;
    }
    // With no visible holder, only processes whose descriptors could not be listed are suspected,
    // and the set gives them in ascending pid order.
    for (const pid_t pid : holders.unseen) {
        if (IsModemManager(env.procRoot, pid)) {
            return busy + ", perhaps ModemManager (PID " + std::to_string(pid) + ")." +
                   ModemManagerAdvice();
        }
    }
    // Reached when nothing points at a holder.
    return busy + " (a terminal program, another copy of this tool, ModemManager or brltty).";
}

struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

// The entry for `gid` in a group file ("name:password:gid:member,member").
std::optional<GroupEntry> FindGroup(const fs::path& groupFile, gid_t gid) {
    std::ifstream in(groupFile);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ':');) {
            fields.push_back(field);
        }
        // getline drops a trailing empty field: "dialout:x:20:" yields three fields, so an empty
        // fourth is added here.
        if (line.ends_with(':')) {
            fields.emplace_back();  // an empty member list
        }
        // Lines without exactly four fields, or with an empty name, cannot be a usable entry.
        if (fields.size() != 4 || fields[0].empty()) {
            continue;
        }
        gid_t id = 0;
        const char* end = fields[2].data() + fields[2].size();
        // The gid field must be a whole decimal number equal to `gid`.
        const auto [rest, ec] = std::from_chars(fields[2].data(), end, id);
        if (ec != std::errc() || rest != end || id != gid) {
            continue;
        }
        GroupEntry entry{fields[0], {}};
        std::istringstream members(fields[3]);
        for (std::string member; std::getline(members, member, ',');) {
            // Empty members such as those from ",," or a lone "," are skipped.
            if (!member.empty()) {
                entry.members.push_back(member);
            }
        }
        return entry;
    }
    return std::nullopt;
}

std::string ModeText(mode_t mode) {
    // Only character devices and directories get a type letter; anything else shows '-'.
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const mode_t bits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                           S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    const char letters[] = "rwxrwxrwx";
    for (std::size_t i = 0; i < 9; ++i) {
        // Example: a character device with mode 0660 gives "crw-rw----".
        text += (mode & bits[i]) ? letters[i] : '-';
    }
    return text;
}

std::string PermissionReason(const std::string& path, const OpenFailureEnvironment& env) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Without stat there is no group to name, so only a generic denial is possible.
        return "Permission denied: you may not open " + path + ".";
    }
    const std::optional<GroupEntry> group = FindGroup(env.groupFile, info.st_gid);
    // A gid absent from groupFile is shown as its number.
    const std::string name = group ? group->name : std::to_string(info.st_gid);
    const std::string denied =
        "Permission denied: " + path + " belongs to the group \"" + name + "\"";
    if (info.st_gid == 0) {
        // Joining root's group would hand out far more than this device.
        return denied +
               ", so only the administrator may open it; a udev rule can give it to a "
               "group such as dialout (see the README, Troubleshooting).";
    }
    const auto& session = env.sessionGroups;
    // The session already has the group, so either the mode withholds group read/write or
    // something beyond the permission bits refuses.
    if (std::find(session.begin(), session.end(), info.st_gid) != session.end()) {
        if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
            return denied + ", which this session has, but its mode " + ModeText(info.st_mode) +
                   " does not let the group read and write it.";
        }
        return denied + ", which this session has (mode " + ModeText(info.st_mode) +
               "): something else refuses it, such as a security policy.";
    }
    const std::string user = env.userName.empty() ? "$USER" : env.userName;
    // Listed as a member but missing from the session, which only a new login picks up.
    if (group && !env.userName.empty() &&
        std::find(group->members.begin(), group->members.end(), env.userName) !=
            group->members.end()) {
        return denied + ", which " + user +
               " has joined since this session started: log out and in again.";
    }
    return denied + ". Join it with \"sudo usermod -aG " + name + " " + user +
           "\", then log out and in again.";
}

}  // namespace

OpenFailureEnvironment OpenFailureEnvironment::OfThisProcess() {
    OpenFailureEnvironment env;
    env.selfPid = ::getpid();
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // With no passwd entry, userName stays empty and the messages show "$USER".
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
        env.userName = found->pw_name;
    }
    // A count query first. The second call can return fewer groups, and a negative result leaves
    // the list empty.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        env.sessionGroups.resize(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, env.sessionGroups.data());
        env.sessionGroups.resize(static_cast<std::size_t>(std::max(got, 0)));
    }
    // Added because getgroups need not include the effective group.
    env.sessionGroups.push_back(::getegid());
    return env;
}

std::string OpenFailureReason(const std::string& path, int err) {
    return OpenFailureReason(path, err, OpenFailureEnvironment::OfThisProcess());
}

std::string OpenFailureReason(const std::string& path, int err, const OpenFailureEnvironment& env) {
    switch (err) {
        case 0:
            return "Setting up " + path + " failed (see the error message).";
        case EACCES:
        case EPERM:
            return PermissionReason(path, env);
        case EBUSY:
            return BusyReason(path, env);
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return path +
                   " is absent: the device is not there (unplugged?). Press Refresh "
                   "once it is connected.";
        case ENOTTY:
        case EISDIR:
            return path + " is not a serial device.";
        default:
            // Any other errno is shown with the system's text for it.
            return path + ": " + std::system_category().message(err) + ".";
    }
}

// The line that says why a port did not open: a busy port names its holder
// (found in a /proc tree of the test's making, and in the real one), a
// refused one the group and what to do about it.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "OpenFailure.h"
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace linktest;
namespace fs = std::filesystem;

namespace {

// A /proc tree and a group file under a temporary folder, with a device
// node stand-in (a plain file: holders are matched by file identity).
class FakeSystem {
public:
    // The empty file gives the device path a real inode, which the fd symlinks and LockedFile's
    // stat refer to.
    FakeSystem() { WriteFile(device, ""); }

    // A process with its name, its command line (arguments separated by
    // NULs, as the kernel shows them) and the files it has open.
    void Process(pid_t pid, const std::string& comm, const std::string& cmdline,
                 const std::vector<fs::path>& open = {}) const {
        // Each process gets the layout <procRoot>/<pid>/comm, cmdline and fd/<n>.
        const fs::path dir = proc / std::to_string(pid);
        WriteFile(dir / "comm", comm + "\n");
        WriteFile(dir / "cmdline", cmdline);
        fs::create_directories(dir / "fd");
        // Descriptor numbers start at 3, and each path in `open` becomes one fd symlink in order.
        int fd = 3;
        for (const fs::path& target : open) {
            fs::create_symlink(target, dir / "fd" / std::to_string(fd++));
        }
    }
    void Locks(const std::string& text) const { WriteFile(proc / "locks", text); }
    // How /proc/locks names `path`: the file system's device in hex, the inode.
    static std::string LockedFile(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        char text[64];
        // For example, a file on device 8:1 with inode 1234 becomes "08:01:1234".
        std::snprintf(text, sizeof text, "%02x:%02x:%lu", ::major(info.st_dev),
                      ::minor(info.st_dev), static_cast<unsigned long>(info.st_ino));
        return text;
    }

    OpenFailureEnvironment Env() const {
        OpenFailureEnvironment env;
        env.procRoot = proc;
        env.groupFile = groups;
        // PID 100 counts as this tool itself. The "only this process" case uses it and expects
        // nobody to be named.
        env.selfPid = 100;
        env.userName = "carol";
        return env;
    }

    // temp must come before the paths, since members are set up in declaration order and the paths
    // are built from it.
    TempDir temp;
    fs::path proc = temp.Path() / "proc";
    fs::path groups = temp.Path() / "group";
    std::string device = temp / "ttyUSB0";
    // A second file, used as something a process has open or locked that is not the device.
    std::string other = temp / "ttyUSB1";
};

const std::string kModemManagerAdvice =
    " ModemManager probes new serial devices for a modem: wait a few seconds and press Refresh, "
    "or keep it away from this device with a udev rule setting ENV{ID_MM_DEVICE_IGNORE}=\"1\" "
    "(see the README, Troubleshooting).";
const std::string kNobodyFound =
    " (a terminal program, another copy of this tool, ModemManager or brltty).";

TEST(OpenFailureReason, BusyNamesTheProcessThatHoldsThePort) {
    // The literal is split so that "\0" is not read together with the following digits as one
    // octal escape. The explicit length keeps the embedded NULs, which the expected text shows
    // joined by spaces.
    const std::string picocom(
        "picocom\0-b\0"
        "115200\0/dev/ttyUSB0\0",
        32);
    // Each case sets up a fresh fake system, and its expected text follows a fixed busy prefix.
    const struct {
        const char* name;
        std::function<void(FakeSystem&)> arrange;
        std::string expected;  // after "<device> is busy: another program holds it"
    } cases[] = {
        {"an open file",
         [&](FakeSystem& s) {
             // bash holds only the other file, and the /dev/null descriptor of 4242 is passed
             // over, so 4242 is the only one named.
             s.Process(7, "bash", std::string("bash\0", 5), {s.other});
             s.Process(4242, "picocom", picocom, {"/dev/null", s.device});
         },
         ": picocom -b 115200 /dev/ttyUSB0 (PID 4242). Close it, then press Refresh."},
        {"a lock only, among waiters, other files and open file description locks",
         [&](FakeSystem& s) {
             s.Process(4242, "picocom", picocom);
             s.Process(4243, "cat", std::string("cat\0", 4));
             // Only the FLOCK held by 4242 on the device names a holder. The POSIX lock is on the
             // other file, the OFDLCK has no PID (-1), the "->" line is a waiter, and the garbage
             // line is skipped.
             s.Locks("1: POSIX  ADVISORY  WRITE 4243 " + FakeSystem::LockedFile(s.other) +
                     " 0 EOF\n"
                     "2: OFDLCK ADVISORY  READ  -1 " +
                     FakeSystem::LockedFile(s.device) +
                     " 0 EOF\n"
                     "3: FLOCK  ADVISORY  WRITE 4242 " +
                     FakeSystem::LockedFile(s.device) +
                     " 0 EOF\n"
                     "3: -> FLOCK  ADVISORY  WRITE 4243 " +
                     FakeSystem::LockedFile(s.device) +
                     " 0 EOF\n"
                     "garbage\n");
         },
         ": picocom -b 115200 /dev/ttyUSB0 (PID 4242). Close it, then press Refresh."},
        {"ModemManager probing it",
         [&](FakeSystem& s) {
             // A holder with this command line gets the advice text instead of "Close it, then
             // press Refresh."
             s.Process(812, "ModemManager", std::string("/usr/sbin/ModemManager\0", 23),
                       {s.device});
         },
         ": /usr/sbin/ModemManager (PID 812)." + kModemManagerAdvice},
        {"ModemManager running where its open files cannot be listed",
         [&](FakeSystem& s) {
             s.Process(812, "ModemManager", std::string("/usr/sbin/ModemManager\0", 23));
             // Replacing fd with a plain file makes its open files impossible to list, so the
             // process is only offered as a "perhaps".
             fs::remove(s.proc / "812" / "fd");
             WriteFile(s.proc / "812" / "fd", "");
         },
         ", perhaps ModemManager (PID 812)." + kModemManagerAdvice},
        {"ModemManager running without the port",
         [&](FakeSystem& s) {
             // Its descriptors can be listed and the device is not among them, so it is not named.
             s.Process(812, "ModemManager", std::string("/usr/sbin/ModemManager\0", 23), {s.other});
         },
         kNobodyFound},
        {"several holders",
         [&](FakeSystem& s) {
             // Two holders turn the closing advice into "Close them".
             s.Process(31, "cat", std::string("cat\0", 4), {s.device});
             s.Process(32, "tee", std::string("tee\0", 4), {s.device});
         },
         ": cat (PID 31), tee (PID 32). Close them, then press Refresh."},
        {"more holders than are named",
         [&](FakeSystem& s) {
             // Five holders: the first three are named and the other two are counted.
             for (pid_t pid = 31; pid <= 35; ++pid) {
                 s.Process(pid, "cat", std::string("cat\0", 4), {s.device});
             }
         },
         ": cat (PID 31), cat (PID 32), cat (PID 33) and 2 more. Close them, then press "
         "Refresh."},
        {"a kernel thread without a command line, and one of many lines",
         [&](FakeSystem& s) {
             // The empty command line falls back to comm. The 300-character one is cut to 97
             // characters plus "...", so nothing after the cut appears.
             s.Process(9, "kworker/0:1", "", {s.device});
             s.Process(10, "evil", std::string(300, 'x') + std::string("\n\x1b[2J", 5), {s.device});
         },
         ": kworker/0:1 (PID 9), " + std::string(97, 'x') +
             "... (PID 10). Close them, then press Refresh."},
        {"control characters in a command line",
         [&](FakeSystem& s) { s.Process(11, "x", std::string("a\nb\0c\x1b", 6), {s.device}); },
         ": a?b c? (PID 11). Close it, then press Refresh."},
        {"only this process, which is about to let go",
         [&](FakeSystem& s) {
             // Both the open file and the lock belong to selfPid, so they are ignored.
             s.Process(100, "cvelmar", std::string("cvelmar\0", 8), {s.device});
             s.Locks("1: FLOCK  ADVISORY  WRITE 100 " + FakeSystem::LockedFile(s.device) +
                     " 0 EOF\n");
         },
         kNobodyFound},
        {"a lock left by a process that is gone",
         [&](FakeSystem& s) {
             // There is no proc entry for 555, so its lock names nobody.
             s.Locks("1: FLOCK  ADVISORY  WRITE 555 " + FakeSystem::LockedFile(s.device) +
                     " 0 EOF\n");
         },
         kNobodyFound},
        {"no /proc at all", [](FakeSystem&) {}, kNobodyFound},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        // The other file must exist before arrange runs, because the cases link to it and stat it.
        WriteFile(system.other, "");
        c.arrange(system);
        EXPECT_EQ(OpenFailureReason(system.device, EBUSY, system.Env()),
                  system.device + " is busy: another program holds it" + c.expected)
            << c.name;
    }
}

TEST(OpenFailureReason, BusyFindsARealHolderByItsOpenFileAndByItsLock) {
    PtyPeer board;
    // The test opens and flocks the pseudo-terminal's slave, so this process holds it both by an
    // open descriptor and by a lock.
    const int fd = ::open(board.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // This process plays the other program: the real /proc, nobody skipped.
    OpenFailureEnvironment env = OpenFailureEnvironment::OfThisProcess();
    // With selfPid 0, this test process is not passed over as the tool itself.
    env.selfPid = 0;
    const std::string prefix = board.Path() + " is busy: another program holds it: ";
    const std::string named =
        "(PID " + std::to_string(::getpid()) + "). Close it, then press Refresh.";

    const std::string real = OpenFailureReason(board.Path(), EBUSY, env);
    // Only the start and end are compared, because the test binary's command line sits in the
    // middle.
    EXPECT_EQ(real.rfind(prefix, 0), 0u) << real;
    EXPECT_TRUE(real.ends_with(named)) << real;

    // The kernel's own /proc/locks text, without the open files.
    FakeSystem copy;
    // The copy has this process's command line and an empty fd folder, so only the kernel's
    // /proc/locks line can identify the holder. The result must still match the answer from the
    // real /proc.
    copy.Process(::getpid(), "holder", ReadFile("/proc/self/cmdline"));
    copy.Locks(ReadFile("/proc/locks"));
    env.procRoot = copy.proc;
    EXPECT_EQ(OpenFailureReason(board.Path(), EBUSY, env), real) << ReadFile("/proc/locks");
    ::close(fd);
}

class PermissionDenied : public ::testing::Test {
protected:
    // Only root can change the group to 4321. For others chown fails with EPERM and the file keeps
    // its own group. Either way, gid_ is read back with stat.
    void SetUp() override {
        // Root can hand the device to any group; anyone else keeps their own.
        if (::chown(system_.device.c_str(), static_cast<uid_t>(-1), 4321) != 0) {
            ASSERT_EQ(errno, EPERM);
        }
        struct stat info {};
        ASSERT_EQ(::stat(system_.device.c_str(), &info), 0);
        gid_ = info.st_gid;
        // A device in group 0 gets its own message, tested separately.
        ASSERT_NE(gid_, 0u) << "the device stand-in should not belong to root's group";
        group_ = std::to_string(gid_);
    }
    void Groups(const std::string& members) const {
        // The malformed lines and the "odd" entry, which shares the gid and has an extra field,
        // sit before dialout. The expected texts name "dialout", so the group's name is taken from
        // that line.
        WriteFile(system_.groups,
                  "root:x:0:\nbroken line\nwheel:x:notanumber:carol\n"
                  "odd:x:" +
                      group_ + ":carol:extra\ndialout:x:" + group_ + ":" + members +
                      "\nplugdev:x:46:carol\n");
    }

    FakeSystem system_;
    gid_t gid_ = 0;
    std::string group_;
};

TEST_F(PermissionDenied, NamesTheGroupAndWhatToDo) {
    const std::string dialout =
        "Permission denied: " + system_.device + " belongs to the group \"dialout\"";
    const struct {
        const char* name;
        std::string members;  // of the device's group in the group file; "-": no such line
        std::string user;
        bool sessionHasIt;
        mode_t mode;
        std::string expected;
    } cases[] = {
        {"joined, not yet in this session", "alice,carol", "carol", false, 0660,
         dialout + ", which carol has joined since this session started: log out and in again."},
        {"not a member", "alice,bob", "carol", false, 0660,
         dialout + ". Join it with \"sudo usermod -aG dialout carol\", then log out and in again."},
        {"no members at all", "", "carol", false, 0660,
         dialout + ". Join it with \"sudo usermod -aG dialout carol\", then log out and in again."},
        {"a user without a name", "alice", "", false, 0660,
         dialout + ". Join it with \"sudo usermod -aG dialout $USER\", then log out and in again."},
        {"a group the file does not list", "-", "carol", false, 0660,
         "Permission denied: " + system_.device + " belongs to the group \"" + group_ +
             "\". Join it with \"sudo usermod -aG " + group_ +
             " carol\", then log out and in again."},
        {"in the group, which may not use it", "carol", "carol", true, 0600,
         dialout + ", which this session has, but its mode -rw------- does not let the group "
                   "read and write it."},
        {"in the group, refused all the same", "carol", "carol", true, 0660,
         dialout + ", which this session has (mode -rw-rw----): something else refuses it, such "
                   "as a security policy."},
    };
    for (const auto& c : cases) {
        if (c.members == "-") {
            // Without a line for the device's group, the messages fall back to its numeric gid.
            WriteFile(system_.groups, "root:x:0:\nplugdev:x:46:carol\n");
        } else {
            Groups(c.members);
        }
        ASSERT_EQ(::chmod(system_.device.c_str(), c.mode), 0);
        OpenFailureEnvironment env = system_.Env();
        env.userName = c.user;
        // 46 is always in the session and is not the device's group, so membership depends only on
        // adding gid_.
        env.sessionGroups = {46};
        if (c.sessionHasIt) {
            env.sessionGroups.push_back(gid_);
        }
        // EACCES and EPERM must give the same text.
        for (const int err : {EACCES, EPERM}) {
            EXPECT_EQ(OpenFailureReason(system_.device, err, env), c.expected) << c.name;
        }
    }
}

TEST_F(PermissionDenied, NeverAdvisesJoiningRootsGroup) {
    // Skipped unless running as root, because only root can give the file to group 0.
    if (::chown(system_.device.c_str(), static_cast<uid_t>(-1), 0) != 0) {
        GTEST_SKIP() << "only root can give the device stand-in to root's group";
    }
    // Even with the user listed in the file, a root-owned group never gets the join advice.
    Groups("carol");
    EXPECT_EQ(OpenFailureReason(system_.device, EACCES, system_.Env()),
              "Permission denied: " + system_.device +
                  " belongs to the group \"root\", so only the administrator may open it; a "
                  "udev rule can give it to a group such as dialout (see the README, "
                  "Troubleshooting).");
}

TEST(OpenFailureReason, OtherFailuresInPlainWords) {
    FakeSystem system;
    const std::string& device = system.device;
    const struct {
        std::string path;
        int err;
        std::string expected;
    } cases[] = {
        {device + "-gone", EACCES, "Permission denied: you may not open " + device + "-gone."},
        {device, ENOENT,
         device + " is absent: the device is not there (unplugged?). Press Refresh once it is "
                  "connected."},
        {device, ENODEV,
         device + " is absent: the device is not there (unplugged?). Press Refresh once it is "
                  "connected."},
        {device, ENOTTY, device + " is not a serial device."},
        {device, EISDIR, device + " is not a serial device."},
        {device, 0, "Setting up " + device + " failed (see the error message)."},
        {device, EROFS, device + ": " + std::strerror(EROFS) + "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenFailureReason(c.path, c.err, system.Env()), c.expected) << c.err;
    }
}

}  // namespace

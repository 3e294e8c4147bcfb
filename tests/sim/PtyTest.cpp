// The board on its pseudo-terminal and thread, seen from the tool's side of
// the port: opened raw, as the serial port does it.
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SimulatedReader.h"
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Runs the simulated board on a pseudo-terminal and talks to it from the slave end through Port,
// which opens the path raw and reads against poll deadlines until a wanted tail arrives, the board
// hangs up or time runs out. Options are fixed when a SimulatedReader is built, Faults are set
// while it runs, and its transcript records each write the board received. The last tests spawn
// the reader-sim executable at READER_SIM_PATH with its standard output on a pipe, read the port
// path it prints and check its exit statuses; environ passes the test's environment to it.
extern char** environ;

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kInfoReply =
    "Orvanel NFC reader simulator, firmware 1.0.0 (simulated board)\r\n"
    "Reader chip QM71, register sectors 0 and 1\r\nOK\r\n";

// Owns one descriptor on the slave side; copying is deleted so only one object ever closes it, and
// a failed open leaves fd_ at -1.
class Port {
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and raw mode turns off
    // echo and CR/LF translation so the bytes read are exactly those the board wrote; if tcgetattr
    // fails the descriptor keeps its default mode.
    explicit Port(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        termios t{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Port() { Close(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool Write(const std::string& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until the bytes read end in `until`, the board hangs up or the time runs out.
    std::string ReadUntil(const std::string& until, milliseconds timeout = milliseconds(3000)) {
        // Matches only when the accumulated text ends with until, so bytes read after it in the
        // same chunk keep the loop going until the timeout.
        return Read(timeout, [&](const std::string& got) {
            return got.size() >= until.size() &&
                   got.compare(got.size() - until.size(), until.size(), until) == 0;
        });
    }
    std::string ReadAtLeast(std::size_t count, milliseconds timeout) {
        return Read(timeout, [&](const std::string& got) { return got.size() >= count; });
    }
    // Everything that arrives within `time`.
    std::string ReadFor(milliseconds time) {
        return Read(time, [](const std::string&) { return false; });
    }
    bool HungUp() const { return hungUp_; }

private:
    // Collects until done accepts what has arrived, a read reports hang-up or the deadline passes;
    // the time left is recomputed each pass, so a poll that times out or is interrupted just goes
    // round again.
    template <typename Done>
    std::string Read(milliseconds timeout, Done done) {
        std::string got;
        const auto end = Clock::now() + timeout;
        // hungUp_ is sticky: after a hang-up every later read returns empty at once.
        while (!done(got) && !hungUp_) {
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                hungUp_ = true;  // read() gives 0 or EIO once the master has gone
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    int fd_;
    bool hungUp_ = false;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string LinkTarget(const std::string& link) {
    char target[PATH_MAX];
    // readlink adds no terminator, so the string takes exactly n bytes; an error or a non-link
    // gives an empty string.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

TEST(BoardOnPty, AnswersAndKeepsTheTranscript) {
    SimulatedReader board;
    ASSERT_TRUE(board.Start()) << board.error();
    EXPECT_TRUE(board.Running());
    Port port(board.SlavePath());
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(port.Write("info\r"));
    EXPECT_EQ(port.ReadUntil("OK\r\n"), kInfoReply);
    ASSERT_TRUE(port.Write("b -setup\r\n"));
    EXPECT_EQ(port.ReadUntil("OK\r\n"), "ISO14443B mode\r\nOK\r\n");
    // The board records on its own thread, so the test waits for two entries before comparing;
    // each keeps its own terminator, a lone CR or CR LF.
    ASSERT_TRUE(board.WaitForTranscript(2, milliseconds(1000)));
    EXPECT_EQ(board.Transcript(), (std::vector<std::string>{"info\r", "b -setup\r\n"}));
    board.ClearTranscript();
    EXPECT_TRUE(board.Transcript().empty());
    EXPECT_FALSE(board.WaitForTranscript(1, milliseconds(50))) << "nothing new was sent";
    board.Stop();
    EXPECT_FALSE(board.Running());
}

TEST(BoardOnPty, KeepsServingWhenThePortIsClosedAndReopened) {
    SimulatedReader board;
    ASSERT_TRUE(board.Start()) << board.error();
    for (int round = 0; round < 3; ++round) {
        // Closed for a while, as when the tool picks another port and comes back.
        std::this_thread::sleep_for(milliseconds(round == 0 ? 0 : 150));
        Port port(board.SlavePath());
        ASSERT_TRUE(port.IsOpen()) << "round " << round;
        ASSERT_TRUE(port.Write("a -reqa\r"));
        EXPECT_EQ(port.ReadUntil("OK\r\n"), "ATQA: 0044\r\nOK\r\n") << "round " << round;
    }
    EXPECT_TRUE(board.Running());
}

// The tool opens its port exclusively; on a pty that flag outlives the tool's
// close and would refuse its reopen to an ordinary user.
TEST(BoardOnPty, ClearsTheToolsExclusiveFlagSoItCanReopen) {
    SimulatedReader board;
    ASSERT_TRUE(board.Start()) << board.error();
    Port port(board.SlavePath());
    // TIOCEXCL sets the exclusive flag on the slave and TIOCGEXCL reads it back.
    ASSERT_EQ(::ioctl(port.fd(), TIOCEXCL), 0);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(port.fd(), TIOCGEXCL, &exclusive), 0);
    ASSERT_EQ(exclusive, 1);
    ASSERT_TRUE(port.Write("info\r"));
    ASSERT_EQ(port.ReadUntil("OK\r\n"), kInfoReply);
    // After the board has answered, the flag reads 0 through the same still-open descriptor.
    ASSERT_EQ(::ioctl(port.fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

TEST(BoardOnPty, ALoneCrStopsTheScan) {
    SimulatedReader board;
    ASSERT_TRUE(board.Start()) << board.error();
    Port port(board.SlavePath());
    ASSERT_TRUE(port.Write("scan -start 7\r"));
    EXPECT_EQ(port.ReadUntil("OK\r\n"), "Scan started, mask 7\r\nOK\r\n");
    EXPECT_EQ(port.ReadUntil(".\r\n.\r\n", milliseconds(2000)), ".\r\n.\r\n")
        << "progress every 100 ms";
    // The tool stops a scan with a CR of its own and then the CR of the Stop button.
    ASSERT_TRUE(port.Write("\r"));
    ASSERT_TRUE(port.Write("\r"));
    const std::string tail = port.ReadUntil("Scan stopped\r\nOK\r\n");
    EXPECT_NE(tail.find("Scan stopped\r\nOK\r\n"), std::string::npos) << tail;
    // At the 100 ms beat a still-running scan would add about four progress lines in 400 ms.
    EXPECT_EQ(port.ReadFor(milliseconds(400)), "") << "no progress after the stop";
    ASSERT_TRUE(board.WaitForTranscript(3, milliseconds(1000)));
    // Each CR is its own transcript entry even though the two were written back to back.
    EXPECT_EQ(board.Transcript(), (std::vector<std::string>{"scan -start 7\r", "\r", "\r"}));
}

TEST(BoardOnPty, FloodFaultStreamsAsFastAsThePortTakesIt) {
    SimulatedReader board;
    ASSERT_TRUE(board.Start()) << board.error();
    board.SetFaults({.floodProgress = true});
    Port port(board.SlavePath());
    ASSERT_TRUE(port.Write("scan -start 0\r"));
    ASSERT_EQ(port.ReadUntil("OK\r\n"), "Scan started, mask 0\r\nOK\r\n");
    // At the normal beat this would take over an hour.
    const std::string flood = port.ReadAtLeast(120000, milliseconds(10000));
    // 120,000 bytes is 40,000 three-byte progress lines, 4,000 seconds at 100 ms apiece.
    ASSERT_GE(flood.size(), 120000u);
    EXPECT_EQ(flood.substr(0, 9), ".\r\n.\r\n.\r\n");
    ASSERT_TRUE(port.Write("\r"));
    // Queued progress lines may precede the stop reply, so the tail is searched rather than
    // compared.
    const std::string tail = port.ReadUntil("Scan stopped\r\nOK\r\n", milliseconds(5000));
    EXPECT_NE(tail.find("Scan stopped\r\nOK\r\n"), std::string::npos);
}

// Time from the command's write to the end of its "OK" line.
TEST(BoardOnPty, DelaysAndPacing) {
    // In the paced case 11,520 bytes per second is 115200 baud at ten bits a byte, so 851 bytes
    // take about 74 ms.
    const struct {
        const char* name;
        Options options;
        Faults faults;
        const char* command;
        double atLeast;  // seconds
    } cases[] = {
        {"reply delay", {.replyDelay = milliseconds(250)}, {}, "a -reqa\r", 0.25},
        {"OK delay", {}, {.okDelay = milliseconds(300)}, "a -reqa\r", 0.30},
        // 77 register lines and OK: 851 bytes at 11,520 bytes per second.
        {"115200 baud", {.pace115200 = true}, {}, "reg -rd -all\r", 851.0 / 11520},
    };
    for (const auto& c : cases) {
        // A fresh board per case, since Options are fixed at construction while Faults are set
        // after Start.
        SimulatedReader board(c.options);
        ASSERT_TRUE(board.Start()) << board.error();
        board.SetFaults(c.faults);
        Port port(board.SlavePath());
        const auto start = Clock::now();
        ASSERT_TRUE(port.Write(c.command));
        const std::string reply = port.ReadUntil("\r\nOK\r\n", milliseconds(5000));
        const double took = Seconds(Clock::now() - start);
        ASSERT_EQ(reply.substr(reply.size() - 4), "OK\r\n") << c.name;
        // Allows 2% under and up to 2 seconds over: for the 250 ms reply delay, at least 0.245 s
        // and under 2.25 s.
        EXPECT_GE(took, c.atLeast * 0.98) << c.name;
        EXPECT_LT(took, c.atLeast + 2.0) << c.name;
    }
}

TEST(BoardOnPty, OkDelaySendsTheDataLineFirst) {
    SimulatedReader board;
    ASSERT_TRUE(board.Start()) << board.error();
    board.SetFaults({.okDelay = milliseconds(400)});
    Port port(board.SlavePath());
    ASSERT_TRUE(port.Write("a -reqa\r"));
    // The data line must arrive within 300 ms, before the 400 ms OK delay ends, and the OK within
    // 2 seconds after.
    EXPECT_EQ(port.ReadUntil("ATQA: 0044\r\n", milliseconds(300)), "ATQA: 0044\r\n");
    EXPECT_EQ(port.ReadUntil("OK\r\n", milliseconds(2000)), "OK\r\n");
}

TEST(BoardOnPty, HangUpThenPlugBackIn) {
    const std::string link = testing::TempDir() + "sim-board-link";
    ::unlink(link.c_str());
    // The link path is cleared first so a link left by an earlier run cannot satisfy the checks;
    // with linkPath set the board points a symbolic link at its slave path.
    SimulatedReader board({.linkPath = link});
    ASSERT_TRUE(board.Start()) << board.error();
    const std::string first = board.SlavePath();
    EXPECT_EQ(LinkTarget(link), first);

    Port port(link);
    ASSERT_TRUE(port.IsOpen());
    // The board writes ten bytes of the reply and then hangs up, which stops it and removes both
    // the slave path and the link.
    board.SetFaults({.hangUpAfterBytes = 10});
    ASSERT_TRUE(port.Write("info\r"));
    // Waiting for a tail that never comes collects bytes until the hang-up ends the loop.
    EXPECT_EQ(port.ReadUntil("never", milliseconds(3000)), kInfoReply.substr(0, 10));
    EXPECT_TRUE(port.HungUp());
    EXPECT_FALSE(board.Running());
    EXPECT_FALSE(Exists(first)) << "the slave path disappears";
    EXPECT_FALSE(Exists(link));
    port.Close();

    ASSERT_TRUE(board.Start()) << board.error();
    EXPECT_TRUE(board.Running());
    EXPECT_EQ(LinkTarget(link), board.SlavePath());
    Port again(link);
    ASSERT_TRUE(again.Write("info\r"));
    EXPECT_EQ(again.ReadUntil("OK\r\n"), kInfoReply) << "the hang-up fired once";
    // The transcript survives Stop and Start on the same object, so both info commands are listed.
    EXPECT_EQ(board.Transcript(), (std::vector<std::string>{"info\r", "info\r"}));

    ASSERT_TRUE(board.Restart());
    EXPECT_EQ(LinkTarget(link), board.SlavePath());
    Port third(link);
    // Zero bytes means the hang-up comes before any output, with no command sent.
    board.SetFaults({.hangUpAfterBytes = 0});
    EXPECT_EQ(third.ReadUntil("never"), "") << "0: at once";
    EXPECT_TRUE(third.HungUp());
    board.Stop();
    EXPECT_FALSE(Exists(link));
}

TEST(BoardOnPty, StopIsPromptWhileOutputWaits) {
    const struct {
        const char* name;
        Faults faults;
        const char* command;
    } cases[] = {
        {"flooding a port nobody reads", {.floodProgress = true}, "scan -start 7\r"},
        {"an OK a minute away", {.okDelay = std::chrono::minutes(1)}, "info\r"},
    };
    for (const auto& c : cases) {
        SimulatedReader board;
        ASSERT_TRUE(board.Start()) << board.error();
        board.SetFaults(c.faults);
        Port port(board.SlavePath());
        ASSERT_TRUE(port.Write(c.command));
        // Waiting for the transcript makes sure the command was taken before the output starts
        // backing up.
        ASSERT_TRUE(board.WaitForTranscript(1, milliseconds(2000))) << c.name;
        std::this_thread::sleep_for(milliseconds(200));  // the output backs up meanwhile
        const auto start = Clock::now();
        board.Stop();
        // Stop must return within a second even while the board's output is stuck behind an unread
        // port or a one-minute wait.
        EXPECT_LT(Seconds(Clock::now() - start), 1.0) << c.name;
    }
}

TEST(BoardOnPty, UnreadableScenarioFailsToStart) {
    // Start reads the scenario file, so an unreadable path fails there with the loader's message.
    SimulatedReader board({.scenarioPath = "/nonexistent/field.txt"});
    EXPECT_FALSE(board.Start());
    EXPECT_EQ(board.error(), "cannot read scenario file /nonexistent/field.txt");
    EXPECT_FALSE(board.Running());
}

// ---- the reader-sim program ----

// A running reader-sim; one that a failed check left running is ended and reaped.
struct Child {
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Moving hands over pid and pipe and blanks the source, so only the new owner kills, reaps or
    // closes.
    Child(Child&& other) noexcept : pid(other.pid), out(other.out) {
        other.pid = -1;
        other.out = -1;
    }
    // SIGKILL then waitpid ends and reaps a child left running by a failed assertion; Wait sets
    // pid to -1 so a reaped child is left alone.
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) {
            ::close(out);
        }
    }
    // Its exit status (128 + signal when a signal ended it).
    int Wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid = -1;
    int out = -1;  // its standard output
};

// argv points into the strings of args, which stays alive across the posix_spawn call; a failed
// pipe returns pid -1.
Child Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), READER_SIM_PATH);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    Child child;
    if (::pipe(fds) != 0) {
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and the read end is closed in the
    // child.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&child.pid, READER_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}

// Reads one byte at a time so nothing past the newline is consumed; on timeout, end of file or
// error it returns what it has, possibly without a newline or empty.
std::string ReadLine(int fd, milliseconds timeout) {
    std::string line;
    const auto end = Clock::now() + timeout;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || ::read(fd, &c, 1) != 1) {
            break;
        }
        line.push_back(c);
    }
    return line;
}

TEST(ReaderSimProgram, PrintsThePortServesAndEndsOnSigterm) {
    const std::string link = testing::TempDir() + "reader-sim-link";
    ::unlink(link.c_str());
    // The program prints the slave path as the first line of its standard output.
    Child child = Spawn({"--link", link, "--delay", "1"});
    ASSERT_GT(child.pid, 0);
    std::string path = ReadLine(child.out, milliseconds(5000));
    ASSERT_FALSE(path.empty());
    path.pop_back();
    // rfind at position 0 checks that the path starts with /dev/pts/.
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_EQ(LinkTarget(link), path);
    for (int round = 0; round < 2; ++round) {  // the tool closes and reopens the port
        Port port(path);
        ASSERT_TRUE(port.Write("info\r"));
        EXPECT_EQ(port.ReadUntil("OK\r\n"), kInfoReply) << "round " << round;
    }
    ::kill(child.pid, SIGTERM);
    // SIGTERM must end it with status 0 and remove the link.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(Exists(link));
}

TEST(ReaderSimProgram, RefusesBadOptions) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{"--bogus"}, 2},
        {{"--delay", "soon"}, 2},
        {{"--delay"}, 2},
        {{"--scenario", "/nonexistent/field.txt"}, 1},
        {{"--replay", "/nonexistent/session.txt"}, 1},
        {{"--replay", "/nonexistent/session.txt", "--scenario", "/nonexistent/field.txt"}, 2},
        {{"--replay", "/nonexistent/session.txt", "--delay", "5"}, 2},
        {{"--full-speed"}, 2},
    };
    // Status 0 for --help, 1 when a named file cannot be read, and 2 for an unknown option, a
    // missing or non-numeric value, --replay combined with --scenario or --delay, and --full-speed
    // on its own.
    for (const auto& c : cases) {
        Child child = Spawn(c.args);
        ASSERT_GT(child.pid, 0);
        EXPECT_EQ(child.Wait(), c.status) << c.args[0];
    }
}

}  // namespace
}  // namespace sim

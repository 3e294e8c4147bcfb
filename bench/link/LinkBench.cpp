// Throughput and idle cost of the reader link.
//
//   link_bench [megabytes] [idle-seconds]
//
// Streams the given number of megabytes (10^6 bytes) of reply lines, scan
// progress lines and ordinary lines with an "OK" now and then, through a
// pseudo-terminal twice: once into CSerialPort + CommandChannel +
// PlainConsole, once into `cat` (which copies it into a pipe that this
// program drains, so the end of the stream can be seen without polling).
// Prints bytes per second and reader CPU seconds per megabyte for both,
// then the CPU an open, idle port costs over the idle period.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "CommandChannel.h"
#include "Console.h"
#include "SerialPort.h"
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Megabytes here are decimal, so the "MB/s" and "CPU s/MB" figures are per 10^6 bytes: the default
// of 20 means 20,000,000 bytes.
constexpr double kMegabyte = 1e6;

double Seconds(const timeval& t) {
    // For example, tv_sec 2 and tv_usec 250000 give 2.25 seconds.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User plus system time. RUSAGE_SELF covers every thread of the process; RUSAGE_THREAD covers only
// the calling thread, which is how ChannelSink charges the monitor thread alone.
double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Reply lines as the reader prints them during a scan: progress lines
// between result lines, each led by the line feed of the line before.
std::string MakeStream(std::size_t size, std::size_t& okLines) {
    // One pass of the pattern is 77 bytes and nine lines, exactly one of them "\nOK\r".
    static const char* const kPattern[] = {
        "\n.\r",
        "\n.\r",
        "\nUID: 04A2B3C4D5E680\r",
        "\n.\r",
        "\nATQA: 0044 SAK: 00\r",
        "\n.\r",
        "\nreg 0x0D = 0x3F\r",
        "\n.\r",
        "\nOK\r",
    };
    std::string stream;
    stream.reserve(size + 64);
    okLines = 0;
    // Only whole passes are added, so the stream always ends with "\nOK\r" and may overshoot
    // `size` by up to 76 bytes. For example, a size of 100 takes two passes, 154 bytes, with
    // okLines 2.
    while (stream.size() < size) {
        for (const char* line : kPattern) {
            stream += line;
            // The OK count is what RunChannel later expects the completion listener to have seen.
            okLines += std::strcmp(line, "\nOK\r") == 0 ? 1 : 0;
        }
    }
    return stream;
}

// The master stays with this process, which writes the stream; the slave is kept as a path for the
// port or for cat to open.
struct Pty {
    Pty() {
        // O_CLOEXEC keeps the master out of the spawned cat. If cat also held it, closing the
        // master here would not hang up the slave, and cat would never end.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave = name;
    }
    ~Pty() { Close(); }
    // Close can be called more than once: RunCat closes early to end cat, and the destructor calls
    // it again harmlessly.
    void Close() {
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }
    // Loops over partial writes and retries on EINTR. It blocks while the pty buffer is full, so a
    // reader must already be draining the slave before Send is called.
    void Send(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(master, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
            }
            done += static_cast<std::size_t>(put);
        }
    }
    int master = -1;
    std::string slave;
};

// Wall seconds from the first write to the last byte's arrival, and the CPU seconds of the reading
// side: the monitor thread for the channel, the cat process for the baseline.
struct Result {
    double seconds = 0;
    double cpuSeconds = 0;
};

// Hands the port's chunks straight to the channel on the monitor thread (the
// only thread that touches the channel here) and notes when all arrived.
class ChannelSink : public ISerialOwner {
public:
    ChannelSink(CommandChannel& channel, std::size_t expected)
        : channel_(channel), expected_(expected) {}

    // Runs on the monitor thread. The thread's CPU is read before the lock once every byte has
    // arrived, so the main thread's writing is not counted.
    void OnSerialBytes(const char* data, std::size_t length) override {
        channel_.OnSerialChar(data, length);
        received_ += length;
        if (received_ >= expected_) {
            const double cpu = CpuSeconds(RUSAGE_THREAD);
            std::lock_guard<std::mutex> lock(mutex_);
            end_ = Clock::now();
            threadCpu_ = cpu;
            done_ = true;
            doneChanged_.notify_all();
        }
    }
    void OnPortError(const std::string& message) override {
        std::fprintf(stderr, "%s", message.c_str());
    }
    // A lost port also ends the wait, so Wait returns early and reports false because fewer bytes
    // than expected arrived.
    void OnPortLost(const std::string& message) override {
        std::fprintf(stderr, "%s", message.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        doneChanged_.notify_all();
    }

    // Waits at most five minutes. `end` and `threadCpu` are only set from a real finish when the
    // result is true.
    bool Wait(Clock::time_point& end, double& threadCpu) {
        std::unique_lock<std::mutex> lock(mutex_);
        doneChanged_.wait_for(lock, std::chrono::minutes(5), [this] { return done_; });
        end = end_;
        threadCpu = threadCpu_;
        return received_ >= expected_;
    }
    std::size_t Received() const { return received_; }

private:
    CommandChannel& channel_;
    const std::size_t expected_;
    std::atomic<std::size_t> received_{0};
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
    Clock::time_point end_;
    double threadCpu_ = 0;
};

// The channel's send callback discards output, since nothing is written to the board here.
Result RunChannel(const std::string& stream, std::size_t okLines) {
    Pty pty;
    PlainConsole console;
    CommandChannel channel(console, [](const char*, std::size_t) {});
    std::size_t completions = 0;
    channel.SetCompletionListener([&] { ++completions; });
    ChannelSink sink(channel, stream.size());
    CSerialPort port;
    // The port and its monitor thread are up before `start` is taken, so their setup is not part
    // of the timed span.
    if (!port.Open(&sink, pty.slave, 115200, 'N', 8, 1.0, 2048) || !port.StartMonitorThread()) {
        throw std::runtime_error("cannot open " + pty.slave);
    }
    const auto start = Clock::now();
    pty.Send(stream);
    Clock::time_point end;
    Result result;
    const bool complete = sink.Wait(end, result.cpuSeconds);
    port.Close();
    if (!complete) {
        throw std::runtime_error("the channel got " + std::to_string(sink.Received()) + " of " +
                                 std::to_string(stream.size()) + " bytes");
    }
    // Two checks on the result: the completion count must equal the number of OK lines generated,
    // and the console's last line must be "\nOK", with its leading line feed kept.
    if (completions != okLines || channel.ConsoleLine(channel.ConsoleLineCount() - 1) != "\nOK") {
        throw std::runtime_error("the channel assembled the stream wrongly");
    }
    result.seconds = std::chrono::duration<double>(end - start).count();
    return result;
}

// The baseline run. The slave is made raw like the port's line and becomes cat's stdin, and the
// pipe's write end becomes cat's stdout.
Result RunCat(const std::string& stream) {
    Pty pty;
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
        throw std::runtime_error("cannot open " + pty.slave);
    }
    ::cfmakeraw(&tio);  // the same raw, echo-free line the port sets up
    ::tcsetattr(slave, TCSANOW, &tio);
    // Closing this process's copies of the slave and of the pipe's write end after the spawn
    // leaves cat holding the only ones. The drain then sees end-of-file once cat exits.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, slave, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // cat reports the closing hang-up as an input/output error: not news here.
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    char* argv[] = {cat, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start cat");
    }

    Clock::time_point end;
    std::size_t drained = 0;
    // Draining runs on its own thread because Send blocks once the pty and the pipe fill up.
    // `drained` is read only after join.
    std::thread drain([&] {
        char buffer[65536];
        while (drained < stream.size()) {
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR)) {
                break;
            }
            drained += got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        end = Clock::now();
    });
    const auto start = Clock::now();
    pty.Send(stream);
    drain.join();
    // Closed only after the drain has everything. cat then gets the hang-up, exits, and wait4
    // collects its CPU usage.
    pty.Close();  // cat reads the hang-up and ends
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ::close(pipeFds[0]);
    if (drained != stream.size()) {
        throw std::runtime_error("cat passed on " + std::to_string(drained) + " of " +
                                 std::to_string(stream.size()) + " bytes");
    }
    Result result;
    result.seconds = std::chrono::duration<double>(end - start).count();
    result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return result;
}

// Counts deliveries during the idle period; a silent port should show few or none.
class NullOwner : public ISerialOwner {
public:
    void OnSerialBytes(const char*, std::size_t) override { ++calls; }
    void OnPortError(const std::string& message) override {
        std::fprintf(stderr, "%s", message.c_str());
    }
    void OnPortLost(const std::string& message) override {
        std::fprintf(stderr, "%s", message.c_str());
    }
    std::size_t calls = 0;
};

// For example, 20 MB in 0.5 s wall time prints 40.0 MB/s.
void PrintRate(const char* what, const Result& r, double megabytes) {
    std::printf("  %-48s %9.1f MB/s  %8.5f CPU s/MB  (%.3f s wall, %.3f s CPU)\n", what,
                megabytes / r.seconds, r.cpuSeconds / megabytes, r.seconds, r.cpuSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric megabytes argument parses as 0 and is rejected by the check below.
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (megabytes <= 0 || idleSeconds < 0) {
        std::fprintf(stderr, "usage: %s [megabytes] [idle-seconds]\n", argv[0]);
        return 2;
    }
    try {
        std::size_t okLines = 0;
        const std::string stream =
            MakeStream(static_cast<std::size_t>(megabytes * kMegabyte), okLines);
        const double size = static_cast<double>(stream.size()) / kMegabyte;
        std::printf("Reader link: %.1f MB of reply lines through a pseudo-terminal\n", size);
        const Result cat = RunCat(stream);
        const Result channel = RunChannel(stream, okLines);
        PrintRate("cat (pty -> cat -> pipe)", cat, size);
        PrintRate("CSerialPort + CommandChannel + PlainConsole", channel, size);
        // Cat's time divided by the channel's time: 1.0 means equal speed, and a channel taking
        // twice as long gives exactly the 0.5 threshold.
        const double ratio = cat.seconds / channel.seconds;
        std::printf("  throughput channel/cat: %.2f (goal: at least 0.50) %s\n", ratio,
                    ratio >= 0.5 ? "met" : "MISSED");

        // An idle period of zero skips the idle measurement.
        if (idleSeconds > 0) {
            Pty pty;
            NullOwner owner;
            CSerialPort port;
            if (!port.Open(&owner, pty.slave, 115200, 'N', 8, 1.0, 2048) ||
                !port.StartMonitorThread()) {
                throw std::runtime_error("cannot open " + pty.slave);
            }
            // RUSAGE_SELF includes the monitor thread, while the sleeping main thread adds almost
            // nothing.
            const double before = CpuSeconds(RUSAGE_SELF);
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            const double used = CpuSeconds(RUSAGE_SELF) - before;
            port.Close();
            // For example, 0.005 s of CPU over 10 s is 0.05%, under the 0.1% goal.
            const double share = 100.0 * used / idleSeconds;
            std::printf(
                "Idle open port: %.4f s CPU over %d s = %.4f%% of a core (goal: under "
                "0.1%%) %s; %zu deliveries\n",
                used, idleSeconds, share, share < 0.1 ? "met" : "MISSED", owner.calls);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

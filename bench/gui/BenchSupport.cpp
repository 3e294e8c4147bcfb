/*
 * Support code for benchmarks that stream text from a pseudo-terminal into serial-terminal readers
 * and measure how fast, and at what cost, they take it in. A Pty stands in for the serial device:
 * its master end is written, optionally paced in bursts, while a reader holds the slave end. The
 * readers are a plain cat, a terminal program in a detached session writing to a FIFO, and a GUI
 * terminal on a virtual X server; each is started through Spawn, and its CPU time and peak memory
 * are read from /proc. Streams are framed by begin and end lines, and DrainUntil checks a reader
 * passed every byte by count and tail. Child runs the benchmarked tool, and ParseReport reads its
 * key/value output.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace bench {
namespace {

// Paced writes send kBurst bytes per time slot at this rate; PacedDueNs and PacedWrite both derive
// the slot length from these two numbers.
constexpr long kBytesPerSecond = 11520;
constexpr std::size_t kBurst = 64;
// A reader that has not passed a byte on for this long has stalled.
constexpr int kStallMs = 60000;

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The message takes errno as it is when this is called, so it must be built before any other call
// that could change errno.
std::runtime_error Failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The descriptor is set to -1 after closing, so a second call, as the destructors make, closes
// nothing twice.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The pointers point into `args`, which must outlive the returned vector and stay unchanged while
// it is used; the trailing null ends the list as the spawn call requires.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Reads `fd` to its end and closes it.
std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[1024];
    // The loop ends at end of file; an interrupted read is retried and any other error ends the
    // text early.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// This process's environment with `changes` applied, as "NAME=value".
std::vector<std::string> Environment(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Every inherited entry whose name appears in `changes` is dropped, so a name mapped to
        // nullopt is removed from the child's environment and a name mapped to a value is replaced
        // rather than duplicated.
        if (changes.count(text.substr(0, text.find('='))) == 0) {
            env.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    return env;
}

// Descriptors given here are duplicated onto 0 or 3 in the child; the caller keeps its own copies
// and closes them.
struct SpawnOptions {
    int stdinFd = -1;    // /dev/null when -1
    int fd3 = -1;        // passed on as descriptor 3 when set
    bool quiet = false;  // stderr to /dev/null
    const EnvChanges* env = nullptr;
};

// Starts `args` with stdout on a new pipe, whose read end is returned in
// `out`.
pid_t Spawn(std::vector<std::string> args, int& out, const SpawnOptions& options = {}) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of children except where a file action duplicates one
    // onto a standard descriptor, so no stray copy of the write end holds the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw Failure("pipe");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Without a given stdin the child reads /dev/null, so it never waits on this process's input.
    if (options.stdinFd >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (options.quiet) {
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (options.fd3 >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, options.fd3, 3);
    }
    std::vector<char*> argv = Argv(args);
    std::vector<std::string> envText = Environment(options.env ? *options.env : EnvChanges{});
    std::vector<char*> envp = Argv(envText);
    pid_t pid = -1;
    const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        // posix_spawnp returns its error number instead of setting errno, so it is copied into
        // errno for Failure to report.
        errno = err;
        throw Failure("cannot start " + args[0]);
    }
    out = fds[0];
    return pid;
}

// Reads `fd` until `expected` bytes came and the last of them end as
// `tail` does. False on end of file, an error or a stall.
bool DrainUntil(int fd, std::size_t expected, const std::string& tail, Clock::time_point& end) {
    std::vector<char> buffer(65536);
    std::string last;
    std::size_t total = 0;
    // A read can overshoot `expected`; the final check that total equals expected then fails the
    // drain.
    while (total < expected) {
        pollfd p{fd, POLLIN, 0};
        // A poll that times out after kStallMs returns 0, which counts as a stalled reader and
        // fails the drain.
        const int ready = ::poll(&p, 1, kStallMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        total += static_cast<std::size_t>(got);
        last.append(buffer.data(), static_cast<std::size_t>(got));
        // Only a bounded window of recent bytes is kept: once it holds more than twice the tail,
        // it is cut to the tail's length. With a 24-byte tail, 60 gathered bytes are cut to the
        // last 24.
        if (last.size() > 2 * tail.size()) {
            last.erase(0, last.size() - tail.size());
        }
    }
    // `end` is set only when the count was reached, as the time the last byte arrived.
    end = Clock::now();
    return total == expected && last.size() >= tail.size() &&
           last.compare(last.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Framed(const std::string& body, std::size_t lines) {
    // Example: body "\n.\r" with 1 line gives "\nBEGIN\r\n.\r\nEND 1\r".
    return std::string(kBeginLine) + "\r" + body + kEndPrefix + std::to_string(lines) + "\r";
}

// The end of a stream, which a reader must have passed on last.
std::string Tail(const Stream& stream) {
    // At most the last 24 bytes; a shorter stream is its own tail.
    return stream.bytes.substr(stream.bytes.size() -
                               std::min<std::size_t>(24, stream.bytes.size()));
}

}  // namespace

const char* const kBeginLine = "\nBEGIN";
const char* const kEndPrefix = "\nEND ";

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

double SecondsBetween(long long fromNs, long long toNs) {
    return static_cast<double>(toNs - fromNs) / 1e9;
}

// User plus system CPU time of this whole process, all its threads included.
double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// strtol skips the spaces after the colon and stops at the unit, giving the number of kB; -1 when
// the file or the field cannot be found.
long StatusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
        }
    }
    return -1;
}

double ScheduledSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    // -1 when the file cannot be read; ProcessScheduledSeconds instead sums the same first field
    // over each thread under /proc/PID/task.
    return ns < 0 ? -1.0 : static_cast<double>(ns) / 1e9;
}

double ProcessScheduledSeconds(pid_t pid) {
    double total = 0;
    std::error_code ignored;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // The error code turns a vanished process into a total of 0 instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) {
            total += static_cast<double>(ns) / 1e9;
        }
    }
    return total;
}

bool HoldsOpen(pid_t pid, const std::string& path) {
    std::error_code ignored;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, ignored)) {
        // A descriptor matches only when its link target equals `path` exactly, so the path must
        // be given as /proc shows it.
        if (std::filesystem::read_symlink(fd.path(), ignored) == path) {
            return true;
        }
    }
    return false;
}

// An empty sample list returns the default-constructed Stats.
Stats Summarise(std::vector<double> samples) {
    Stats s;
    if (samples.empty()) {
        return s;
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    s.min = samples.front();
    s.max = samples.back();
    // Example: {4,1,9} sorts to 1,4,9 with median 4; {3,1,2,5} sorts to 1,2,3,5 with median
    // (2+3)/2 = 2.5.
    s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return s;
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // Partial writes continue from where they stopped and EINTR is retried; a zero or failed write
    // throws.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            throw Failure("write");
        }
        done += static_cast<std::size_t>(put);
    }
}

// A pipe used as a wake-up flag: Raise writes one byte into it, and the byte makes the read end
// readable for the poll in WriteUnlessStopped.
StopSignal::StopSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw Failure("pipe");
    }
    read_ = fds[0];
    write_ = fds[1];
}

StopSignal::~StopSignal() {
    CloseFd(read_);
    CloseFd(write_);
}

void StopSignal::Raise() {
    (void)::write(write_, "x", 1);
}

bool WriteUnlessStopped(int fd, const std::string& bytes, const StopSignal& stop) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            throw Failure("write");
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {stop.Fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) {
            throw Failure("poll");
        }
        // The stop wins as soon as its pipe is readable, even when the descriptor became writable
        // in the same poll; bytes already written stay written and false is returned.
        if (p[1].revents != 0) {
            return false;
        }
    }
    return true;
}

// ---- Pty ----

Pty::Pty() {
    // Opens a new master, grants and unlocks its slave and records the slave's path for the
    // readers to open.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        throw Failure("no pseudo-terminal");
    }
    slave_ = name;
    // Held (never read) so the master does not read as hung up before the
    // reader opens its side, and the raw settings stay between opens.
    heldSlave_ = OpenRawSlave();
}

Pty::~Pty() {
    CloseMaster();
}

void Pty::CloseMaster() {
    // The held slave is closed before the master; a reader on the slave then sees the hang-up.
    CloseFd(heldSlave_);
    CloseFd(master_);
}

// Each opening sets raw mode again: no line editing or echo, and a read returns as soon as one
// byte is there (VMIN 1, VTIME 0).
int Pty::OpenRawSlave() const {
    const int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
        throw Failure("cannot open " + slave_);
    }
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

int Pty::Pending() const {
    int queued = 0;
    // The bytes written to the master that no slave reader has taken yet, queried through the held
    // slave; -1 when the query fails.
    return ::ioctl(heldSlave_, FIONREAD, &queued) == 0 ? queued : -1;
}

bool Pty::ReadUntil(const std::string& text, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string seen;
    char buffer[4096];
    // Everything read so far is searched each time, so text split across reads is still found;
    // false on timeout, hang-up or end of file.
    while (seen.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{master_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || (p.revents & POLLIN) == 0) {
            return false;
        }
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

long long PacedDueNs(std::size_t offset) {
    // Example: a burst lasts 64e9 / 11520 = 5,555,555 ns after integer division, so offset 200
    // falls in burst 3 and is due 16,666,665 ns after the start.
    const long long burstNs = 1000000000LL * static_cast<long long>(kBurst) / kBytesPerSecond;
    return static_cast<long long>(offset / kBurst) * burstNs;
}

bool PacedWrite(int fd, const std::string& bytes, Clock::time_point start, const StopSignal& stop) {
    const auto burstTime = std::chrono::nanoseconds(1000000000LL * kBurst / kBytesPerSecond);
    for (std::size_t done = 0, burst = 0; done < bytes.size(); done += kBurst, ++burst) {
        // Each burst sleeps until its absolute due time counted from `start`, so a slow write is
        // caught up instead of delaying every later burst; the last burst may be shorter than
        // kBurst.
        std::this_thread::sleep_until(start + static_cast<long long>(burst) * burstTime);
        if (!WriteUnlessStopped(fd, bytes.substr(done, kBurst), stop)) {
            return false;
        }
    }
    return true;
}

// ---- streams ----

std::string NumberedLine(const std::string& text, std::size_t sequence) {
    // Example: NumberedLine("OK", 7) is "\nOK #7\r", seven bytes.
    return "\n" + text + " #" + std::to_string(sequence) + "\r";
}

// Lines from `next` (called with 0, 1, 2 ...) until there are `size` bytes.
Stream Lines(std::size_t size, const std::function<std::string(std::size_t)>& next) {
    Stream s;
    std::string body;
    body.reserve(size + 64);
    // The body can overshoot `size` by up to one line; s.lines counts the generated lines, and
    // Framed writes that count into the end line.
    while (body.size() < size) {
        body += next(s.lines++);
    }
    s.bytes = Framed(body, s.lines);
    return s;
}

Stream MixedReplies(std::size_t size) {
    static const char* const kPattern[] = {
        nullptr,
        "UID: 04A2B3C4D5E680",
        nullptr,
        "ATQA: 0044 SAK: 00",
        nullptr,
        "reg 0x0D = 0x3F",
        "Card detected: NFC-A 04A2B3C4D5E680",
        nullptr,
        "OK",
    };
    // `sequence` numbers only the text lines, while the index walks the nine-entry pattern and a
    // null entry yields a progress line. Index 0 gives "\n.\r" and index 1 gives the UID line
    // numbered #0.
    std::size_t sequence = 0;
    return Lines(size, [&](std::size_t index) {
        const char* line = kPattern[index % std::size(kPattern)];
        return line == nullptr ? std::string("\n.\r") : NumberedLine(line, sequence++);
    });
}

Stream ProgressLines(std::size_t size) {
    return Lines(size, [](std::size_t) { return std::string("\n.\r"); });
}

Stream TextLines48(std::size_t size) {
    return Lines(size, [](std::size_t sequence) {
        std::string line = NumberedLine("Card detected: NFC-V E004010012345678", sequence);
        // Pad after the text so the numbered line is exactly 48 bytes.
        if (line.size() < 48) {
            // Example: sequence 0 gives a 42-byte line, so six dots go in before " #0"; from
            // sequence 10,000,000 on the line is already 49 bytes and stays as it is.
            line.insert(line.rfind(" #"), 48 - line.size(), '.');
        }
        return line;
    });
}

// ---- children ----

Child::Child(const std::vector<std::string>& argv, const EnvChanges& env) {
    SpawnOptions options;
    options.env = &env;
    // The child reads /dev/null, its stdout goes to out_ and its stderr stays this process's.
    pid_ = Spawn(argv, out_, options);
}

Child::~Child() {
    if (pid_ > 0) {
        Finish();
    }
}

bool Child::WaitFor(const std::string& key, int timeoutMs) {
    // `scanned` starts at 0 on each call, so output kept from earlier calls is searched again. A
    // line matches when it begins with `key`, and a last line without its newline is not checked
    // until the newline arrives.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t scanned = 0;
    char buffer[4096];
    for (;;) {
        for (std::size_t eol; (eol = output_.find('\n', scanned)) != std::string::npos;
             scanned = eol + 1) {
            if (output_.compare(scanned, key.size(), key) == 0) {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        // The remaining time is recomputed on each pass, so the deadline covers the whole wait.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(got));
    }
}

Child::Exit Child::Finish() {
    char buffer[4096];
    for (;;) {
        // Reads to end of file, so this blocks until every holder of the child's stdout has closed
        // it; the rest of the output lands in output_.
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        output_.append(buffer, static_cast<std::size_t>(got));
    }
    CloseFd(out_);
    Exit exit;
    rusage usage{};
    // wait4 returns the exit status together with the child's resource usage, which gives its CPU
    // time.
    while (::wait4(pid_, &exit.status, 0, &usage) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exit.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return exit;
}

Report ParseReport(const std::string& output) {
    Report report;
    std::istringstream in(output);
    std::string key;
    std::string value;
    // Each line is split into a first whitespace-separated key and the rest, which counts only
    // when strtod parses a number from its start. "rate 12.5 MB/s" gives rate = 12.5, lines
    // without a number are dropped, and a repeated key keeps its last value.
    while (in >> key && std::getline(in, value)) {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (end != value.c_str()) {
            report[key] = number;
        }
    }
    return report;
}

double Need(const Report& report, const std::string& key, const std::string& output) {
    const auto it = report.find(key);
    if (it == report.end()) {
        throw std::runtime_error("the tool did not report " + key + "; it said:\n" + output);
    }
    return it->second;
}

std::vector<std::string> SelfCommand(std::vector<std::string> args) {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        throw Failure("/proc/self/exe");
    }
    // The running program's own path goes first, so a benchmark can start a copy of itself with
    // `args`.
    std::vector<std::string> command{std::string(path.data(), static_cast<std::size_t>(n))};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

bool HaveProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Falls back to /usr/bin:/bin when PATH is unset.
    std::istringstream dirs(path == nullptr ? "/usr/bin:/bin" : path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// ---- baseline readers ----

void BaselineReader::Start() {
    // The scheduled time is recorded here so that Finish reports only the CPU time spent after
    // Start.
    cpuAtStart_ = ScheduledSeconds(pid_);
}

bool BaselineReader::Drain(const Stream& stream) {
    return DrainUntil(out_, stream.bytes.size(), Tail(stream), end_);
}

ReaderFigures BaselineReader::Finish(Clock::time_point start) {
    ReaderFigures f;
    f.wallSeconds = std::chrono::duration<double>(end_ - start).count();
    f.cpuSeconds = ScheduledSeconds(pid_) - cpuAtStart_;
    // VmHWM is the peak resident size over the process's whole life, its start-up included.
    f.peakKb = StatusKb(pid_, "VmHWM");
    return f;
}

CatReader::CatReader() {
    // cat reads the raw slave as stdin, and its stdout goes to the pipe that Drain reads; exec
    // makes the spawned pid cat's own.
    const int slave = pty_.OpenRawSlave();
    // cat reports the closing hang-up as an input/output error: not news here.
    SpawnOptions options;
    options.stdinFd = slave;
    pid_ = Spawn({"sh", "-c", "exec cat 2>/dev/null"}, out_, options);
    ::close(slave);
    // Once a line has come through, cat is running and its start-up is over.
    const std::string probe = "cat is up\n";
    Clock::time_point ignored;
    pty_.WriteAll(probe);
    if (!DrainUntil(out_, probe.size(), probe, ignored)) {
        throw std::runtime_error("cat did not start");
    }
}

CatReader::~CatReader() {
    // Finish sets pid_ to -1, so the destructor finishes only a reader nobody finished.
    if (pid_ > 0) {
        Finish(Clock::now());
    }
}

ReaderFigures CatReader::Finish(Clock::time_point start) {
    const ReaderFigures f = BaselineReader::Finish(start);
    // The figures are taken first, while the process still exists in /proc; closing the master
    // then ends cat, and waitpid reaps it.
    pty_.CloseMaster();  // cat reads the hang-up and ends
    CloseFd(out_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return f;
}

// ---- picocom ----

PicocomReader::PicocomReader() {
    // A private directory per reader holds the FIFO and the session socket, and the destructor
    // removes it.
    char dir[] = "/tmp/orv-picocom-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        throw Failure("mkdtemp");
    }
    dir_ = dir;
    const std::string fifo = dir_ + "/out";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        throw Failure("mkfifo");
    }
    // Read and write, so the FIFO never reads as ended while picocom starts.
    out_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (out_ < 0) {
        throw Failure("open " + fifo);
    }
    socket_ = dir_ + "/tmux";
    const std::string command =
        "exec picocom -b 115200 --nolock " + pty_.SlavePath() + " > " + fifo + " 2>/dev/null";
    int out = -1;
    // -P with the pane_pid format makes the session tool print the pid of the pane's command;
    // because that command execs the terminal program, this is the program's own pid. -d keeps the
    // session detached with a fixed 120x40 size.
    const pid_t tmux = Spawn({"tmux", "-S", socket_, "new-session", "-d", "-P", "-F", "#{pane_pid}",
                              "-x", "120", "-y", "40", command},
                             out);
    const std::string said = ReadToEnd(out);
    int status = 0;
    ::waitpid(tmux, &status, 0);
    pid_ = static_cast<pid_t>(std::strtol(said.c_str(), nullptr, 10));
    // A start-up failure is recorded instead of thrown, so Ready reports it and the destructor
    // still ends the session and removes the directory.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || pid_ <= 0) {
        error_ = "tmux did not start picocom";
    }
}

PicocomReader::~PicocomReader() {
    // socket_ is set before the session is started, so the server is killed whenever the
    // constructor got that far.
    if (!socket_.empty()) {
        int out = -1;
        const pid_t tmux = Spawn({"tmux", "-S", socket_, "kill-server"}, out);
        ::close(out);
        int status = 0;
        ::waitpid(tmux, &status, 0);
    }
    CloseFd(out_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool PicocomReader::Ready(int timeoutMs) {
    if (!error_.empty()) {
        return false;
    }
    const std::string ready = "Terminal ready\r\n";
    std::string seen;
    char buffer[4096];
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen.find(ready) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            error_ = "picocom did not say \"Terminal ready\"";
            return false;
        }
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got > 0) {
            seen.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Any bytes after the banner at this point would be counted as stream output, so they fail the
    // reader instead of skewing the count.
    if (seen.size() > seen.find(ready) + ready.size()) {
        error_ = "picocom printed more than its banner before the stream";
        return false;
    }
    return true;
}

// ---- X displays and CuteCom ----

std::string Run(const std::vector<std::string>& argv, const EnvChanges& env, int timeoutSeconds) {
    // The timeout utility ends a hanging command after `timeoutSeconds`. The output is returned
    // only on exit status 0, so a timeout or failure gives an empty string, which the callers
    // treat as failure.
    std::vector<std::string> command{"timeout", std::to_string(timeoutSeconds)};
    command.insert(command.end(), argv.begin(), argv.end());
    SpawnOptions options;
    options.env = &env;
    options.quiet = true;
    int out = -1;
    const pid_t pid = Spawn(command, out, options);
    const std::string said = ReadToEnd(out);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : std::string();
}

XServer::XServer() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        throw Failure("pipe");
    }
    // Xvfb picks a free display and writes its number to descriptor 3.
    SpawnOptions options;
    options.fd3 = ready[1];
    options.quiet = true;
    int out = -1;
    pid_ = Spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        out, options);
    ::close(out);
    ::close(ready[1]);
    // The parent's copy of the write end is closed first, so the read sees end of file if the
    // server exits without writing.
    std::string number;
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    // Reads the display number one byte at a time up to its newline, waiting up to 20 s for each
    // byte.
    while (::poll(&p, 1, 20000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    ::close(ready[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
}

XServer::~XServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

EnvChanges XServer::QtEnvironment() const {
    // Qt clients go to this display through the X11 platform plugin, and both accessibility
    // variables are removed from their environment.
    return {{"QT_QPA_PLATFORM", "xcb"},
            {"DISPLAY", display_},
            {"QT_ACCESSIBILITY", std::nullopt},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", std::nullopt}};
}

bool XServer::Screenshot(const std::string& png) const {
    // Needs the import program on PATH; the command echoes "saved" only after a successful
    // capture, so non-empty output means the file was written.
    return HaveProgram("import") &&
           !Run({"sh", "-c", "import -window root \"$0\" && echo saved", png},
                {{"DISPLAY", display_}}, 30)
                .empty();
}

namespace {

// CuteCom's lock file for `port`, which it leaves behind when ended.
std::string LockFile(const std::string& port) {
    // Example: "/dev/pts/3" becomes "pts_3" and so "/var/lock/LCK..pts_3".
    std::string name = port.substr(port.rfind("/dev/", 0) == 0 ? 5 : 0);
    std::replace(name.begin(), name.end(), '/', '_');
    return "/var/lock/LCK.." + name;
}

}  // namespace

CuteComReader::CuteComReader(const XServer& display, const std::string& modemShim) {
    char dir[] = "/tmp/orv-cutecom-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        throw Failure("mkdtemp");
    }
    dir_ = dir;
    std::filesystem::create_directories(dir_ + "/CuteCom");
    std::filesystem::create_directories(dir_ + "/run");
    // The runtime directory gets owner-only access, as that convention requires.
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    {
        // A session named "bench" on this pty at 115200 8N1, no flow control.
        std::ofstream conf(dir_ + "/CuteCom/CuteCom5.conf");
        // Backslashes are doubled in the C++ literal, so the file holds keys such as 1\BaudRate.
        conf << "[sessions]\n1\\BaudRate=115200\n1\\DataBits=8\n1\\Device=" << pty_.SlavePath()
             << "\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                "1\\autoReconnect=false\n1\\name=bench\n1\\showCtrlCharacters=false\n"
                "1\\showTimestamp=false\nsize=1\n";
    }
    EnvChanges env = display.QtEnvironment();
    // XDG_CONFIG_HOME points the program at the session file written above, and LD_PRELOAD loads
    // the given shim into it.
    env["XDG_CONFIG_HOME"] = dir_;
    env["XDG_RUNTIME_DIR"] = dir_ + "/run";
    env["LD_PRELOAD"] = modemShim;
    SpawnOptions options;
    options.env = &env;
    options.quiet = true;
    int out = -1;
    pid_ = Spawn({"cutecom", "-s", "bench"}, out, options);
    ::close(out);
    const EnvChanges onDisplay{{"DISPLAY", display.Display()}};
    // Waits up to 20 s for a visible window of this process whose title starts with the program's
    // name; only the first window id is kept.
    std::string window = Run({"xdotool", "search", "--sync", "--onlyvisible", "--pid",
                              std::to_string(pid_), "--name", "^CuteCom"},
                             onDisplay, 20);
    window = window.substr(0, window.find('\n'));
    if (window.empty()) {
        error_ = "CuteCom showed no window";
        return;
    }
    // Its Open button sits at the top left of the main window; the pointer
    // then leaves the controls so no hover effect repaints anything.
    Run({"xdotool", "mousemove", "--window", window, "50", "43", "click", "1", "mousemove",
         "--window", window, "600", "1000"},
        onDisplay, 10);
    // Polls for up to 5 s (20 × 250 ms) until the process holds the slave path open.
    for (int i = 0; i < 20 && !HoldsOpen(pid_, pty_.SlavePath()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (!HoldsOpen(pid_, pty_.SlavePath())) {
        error_ = "CuteCom did not open the port";
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the rest of its start-up
}

CuteComReader::~CuteComReader() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        const std::string lock = LockFile(pty_.SlavePath());
        std::ifstream in(lock);
        long owner = 0;
        // The lock file is removed only when it names this process as its owner, so a lock held by
        // another program stays.
        if (in >> owner && owner == pid_) {
            std::filesystem::remove(lock);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool CuteComReader::Consumed(int seconds) const {
    // Waits up to `seconds` in 250 ms steps for the slave's input queue to empty, which means the
    // program has read every byte written to it.
    for (int i = 0; i < 4 * seconds && pty_.Pending() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return pty_.Pending() == 0;
}

}  // namespace bench

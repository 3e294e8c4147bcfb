// Plumbing shared by the window benchmarks: clocks and CPU counters,
// pseudo-terminals playing the board, child processes with their reports,
// the reply streams, and the baselines (cat, picocom) that read a stream.
// Standard C++ and POSIX only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: comparable across processes

// Nanoseconds on the monotonic clock, as children report their moments.
long long NowNs();
double SecondsBetween(long long fromNs, long long toNs);

// CPU seconds (user + system) of this process or of the calling thread.
double ProcessCpuSeconds();
// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKb(pid_t pid, const char* field);
// CPU seconds a single-threaded process has run, from /proc/<pid>/schedstat.
double ScheduledSeconds(pid_t pid);
// The same summed over all threads of the process.
double ProcessScheduledSeconds(pid_t pid);
// True when process `pid` has `path` open.
bool HoldsOpen(pid_t pid, const std::string& path);

struct Stats {
    double min = 0;
    double median = 0;
    double max = 0;
};
Stats Summarise(std::vector<double> samples);

// Writes all of `bytes`, blocking as needed.
void WriteAll(int fd, const std::string& bytes);

// A one-shot signal another thread can wait on in poll().
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void Raise();
    int Fd() const { return read_; }

private:
    int read_ = -1;
    int write_ = -1;
};

// Writes `bytes` to `fd` (made non-blocking) until all are written or `stop`
// is raised. True when all were written.
bool WriteUnlessStopped(int fd, const std::string& bytes, const StopSignal& stop);

// Writes `bytes` at 115200 baud 8N1 (11,520 bytes per second) in 64-byte
// bursts on a timer, as a board's UART delivers them, from `start` on.
// True when all were written before `stop` was raised.
bool PacedWrite(int fd, const std::string& bytes, Clock::time_point start, const StopSignal& stop);
// When PacedWrite writes the byte at `offset`, counted from `start`.
long long PacedDueNs(std::size_t offset);

// A pseudo-terminal whose master side this process holds, as the board.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slave_; }
    // Opens the slave raw and echo-free, as the tool's port sets it up.
    int OpenRawSlave() const;
    void WriteAll(const std::string& bytes) const { bench::WriteAll(master_, bytes); }
    // Bytes written to the master that the reader has not taken yet.
    int Pending() const;
    // Reads from the master until `text` has been seen or `timeoutMs` pass.
    bool ReadUntil(const std::string& text, int timeoutMs) const;
    void CloseMaster();

private:
    int master_ = -1;
    int heldSlave_ = -1;
    std::string slave_;
};

// A reply stream: "\nBEGIN\r", the lines, "\nEND <lines>\r". Lines that are
// not progress lines end in " #<sequence number>" so a reader can account
// for every one.
struct Stream {
    std::string bytes;
    std::size_t lines = 0;  // between BEGIN and END, progress lines included
};
extern const char* const kBeginLine;  // as the console shows it
extern const char* const kEndPrefix;
// Scan-like replies: progress lines between result lines, an "OK" now and then.
Stream MixedReplies(std::size_t size);
// Progress lines only ("\n.\r").
Stream ProgressLines(std::size_t size);
// Text lines of exactly 48 bytes, line feed and carriage return included.
Stream TextLines48(std::size_t size);
// A line as the board sends it: "\n" + text + " #" + sequence + "\r".
std::string NumberedLine(const std::string& text, std::size_t sequence);

// Changes to this process's environment for a child: a value sets the
// variable, an empty optional removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child process whose standard output comes back through a pipe.
class Child {
public:
    // Starts `argv` (argv[0] is looked up in PATH) in this environment with
    // `env` applied. stdin is /dev/null, stderr is inherited.
    explicit Child(const std::vector<std::string>& argv, const EnvChanges& env = {});
    ~Child();  // reaps the child if nobody did
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads the child's output until a line starts with `key`. False when
    // the output ended or `timeoutMs` passed first.
    bool WaitFor(const std::string& key, int timeoutMs);

    struct Exit {
        int status = 0;  // as from wait()
        double cpuSeconds = 0;
    };
    // Reads the output to its end and reaps the child.
    Exit Finish();
    // Everything the child printed so far.
    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// The "key value" lines a tool child prints, by key.
using Report = std::map<std::string, double>;
Report ParseReport(const std::string& output);
// Fails with the child's output when `key` is missing.
double Need(const Report& report, const std::string& key, const std::string& output);

// This program again (/proc/self/exe), as a child running one of its tool modes.
std::vector<std::string> SelfCommand(std::vector<std::string> args);

// What a baseline reader cost to take a stream in.
struct ReaderFigures {
    double wallSeconds = 0;  // first byte written to the last byte passed on
    double cpuSeconds = 0;   // since Start()
    long peakKb = 0;         // VmHWM
};

// A baseline program reading a pseudo-terminal's slave, whose output this
// process drains to see when the whole stream has come through.
class BaselineReader {
public:
    virtual ~BaselineReader() = default;
    int Master() const { return pty_.Master(); }
    // Marks the start of the measurement (its start-up is not counted).
    void Start();
    // Drains the output until the whole stream came through; call from a
    // thread of its own while another writes.
    bool Drain(const Stream& stream);
    // Its figures, wall time counted from `start`.
    virtual ReaderFigures Finish(Clock::time_point start);

protected:
    Pty pty_;
    int out_ = -1;
    pid_t pid_ = -1;

private:
    double cpuAtStart_ = 0;
    Clock::time_point end_{};
};

// `cat` with the slave as its input and a pipe as its output.
class CatReader : public BaselineReader {
public:
    CatReader();
    ~CatReader() override;
    // Also hangs up and reaps cat.
    ReaderFigures Finish(Clock::time_point start) override;
};

// picocom in a detached tmux session of its own, output into a FIFO.
// Ready() waits for its "Terminal ready".
class PicocomReader : public BaselineReader {
public:
    PicocomReader();
    ~PicocomReader() override;  // ends the tmux server it started
    bool Ready(int timeoutMs);
    const std::string& Error() const { return error_; }

private:
    std::string dir_;
    std::string socket_;
    std::string error_;
};

// True when `program` is found in PATH.
bool HaveProgram(const std::string& program);

// Runs `argv` to its end (at most `timeoutSeconds`) and returns what it
// printed; empty when it failed.
std::string Run(const std::vector<std::string>& argv, const EnvChanges& env, int timeoutSeconds);

// A virtual X display (Xvfb) of its own, on a free display number.
class XServer {
public:
    XServer();
    ~XServer();  // ends the server
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& Display() const { return display_; }
    double CpuSeconds() const { return ProcessScheduledSeconds(pid_); }
    // The environment of a Qt program on this display, as a new user has
    // it: the X platform, accessibility neither forced on nor off.
    EnvChanges QtEnvironment() const;
    // Saves the whole screen to `png` (needs ImageMagick's import).
    bool Screenshot(const std::string& png) const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Debian's CuteCom, a Qt serial terminal, reading a pseudo-terminal on an
// X display: a preset session names the port and a click on its Open
// button opens it. `modemShim` is an LD_PRELOAD library that answers the
// modem-line requests a pty cannot (CuteCom stops with an error box
// otherwise).
class CuteComReader {
public:
    CuteComReader(const XServer& display, const std::string& modemShim);
    ~CuteComReader();  // ends CuteCom
    CuteComReader(const CuteComReader&) = delete;
    CuteComReader& operator=(const CuteComReader&) = delete;

    // False, with Error(), when it did not come up with the port open.
    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    int Master() const { return pty_.Master(); }
    // Its CPU seconds so far, all threads.
    double CpuSeconds() const { return ProcessScheduledSeconds(pid_); }
    // Waits (up to `seconds`) until it has read everything written.
    bool Consumed(int seconds) const;
    // Bytes written that it has not read; whether it still has the port open.
    int Pending() const { return pty_.Pending(); }
    bool HasPortOpen() const { return HoldsOpen(pid_, pty_.SlavePath()); }

private:
    Pty pty_;
    std::string dir_;
    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace bench

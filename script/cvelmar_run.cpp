// cvelmar-run: runs a reader script without the window, on a serial port or
// the simulated board. See Usage() and docs/man/cvelmar-run.1.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "CsvWriter.h"
#include "HeadlessDriver.h"
#include "ProgressBar.h"
#include "ReaderSession.h"
#include "Reply.h"
#include "Scenario.h"
#include "ScriptEngine.h"
#include "SimulatedReader.h"
#include "TailConsole.h"

namespace {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitScript = 1;  // script error, failed check, bad file or command line
constexpr int kExitPort = 2;    // the port cannot be opened or was lost
// A stop by a signal: 128 + the signal's number (130 for Ctrl-C).

// The reply to the "info" line the port set-up sends on opening is awaited
// before the script starts, so that it is not taken for the script's.
constexpr int kInfoTimeoutMs = 2000;

// Set by the signal handler. It is read after the engine exists, so a signal that came before
// gEngineStop was published still stops the script. It is also read after the "info" wait to tell
// a stop by signal from other cancels.
std::atomic<bool> gStopFlag{false};
// Points at the engine's stop flag only while the engine exists. Both early returns and the normal
// end reset it to null before the engine is destroyed, so the handler never stores through a
// pointer to a dead engine.
std::atomic<std::atomic<bool>*> gEngineStop{nullptr};
// The number of the last signal caught, kept for the 128 + n exit status.
volatile std::sig_atomic_t gSignal = 0;
// The write end of the signal pipe. Its read end is handed to Await and RunHeadless so that a
// blocking wait can notice a signal.
int gSignalPipe = -1;

// Records the signal, raises both stop flags and writes one byte to the pipe. It does only flag
// stores and a single write(), nothing else.
void OnSignal(int signal) {
    gSignal = signal;
    gStopFlag.store(true, std::memory_order_relaxed);
    if (std::atomic<bool>* stop = gEngineStop.load()) {
        stop->store(true, std::memory_order_relaxed);
    }
    // The byte's value does not matter, only that one is pending. The pipe is non-blocking, so
    // when it is full the write fails instead of hanging the handler, and a byte is already there
    // to wake the reader.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe, &byte, 1);
}

// Printed to stdout for --help and to stderr after a command-line error.
const char* const kUsage =
    "Usage: cvelmar-run [--port PATH | --simulator [SCENARIO]] [--csv FILE] [--echo]\n"
    "                   SCRIPT.lua [ARGS...]\n"
    "Runs a Lua script against the Orvanel NFC reader board without the window.\n"
    "\n"
    "  --port PATH          the reader's serial device (default: the port the window\n"
    "                       would open: the remembered entry of the discovered ports)\n"
    "  --simulator [FILE]   run against the built-in simulated board, optionally with a\n"
    "                       scenario file (a FILE ending in .lua is taken as the script)\n"
    "  --csv FILE           write the rows the script records to FILE (CSV)\n"
    "  --echo               copy every console line (the reader's replies) to stderr\n"
    "  --help               this text\n"
    "\n"
    "ARGS are the script's arg[1], arg[2], ... and its `...`.\n"
    "Exit status: 0 the script ended; 1 a script error, a failed check or a bad\n"
    "file; 2 the port could not be opened or was lost; 130 stopped by Ctrl-C\n"
    "(128 + the signal's number, so 143 for SIGTERM). A stop ends a running scan,\n"
    "closes the port and keeps the CSV rows written so far.\n";

// Filled by ParseArgs. script is the first word that is not an option, and args are every word
// after it.
struct RunOptions {
    std::string port;
    bool simulator = false;
    std::string scenario;
    std::string csv;
    bool echo = false;
    bool help = false;
    std::string script;
    std::vector<std::string> args;
};

// Reads options until "--", a lone "-" or any word not starting with '-'. That word is the script,
// and everything after it goes to the script unread. --help returns true at once, even with no
// script. Example: "--simulator cards.txt run.lua 5" gives scenario cards.txt, script run.lua and
// args {"5"}. "--simulator run.lua" gives no scenario, because the word ends in .lua. "--simulator
// cards.txt" alone makes cards.txt the script.
bool ParseArgs(int argc, char** argv, RunOptions& o, std::string& error) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // True when a word follows this one, so an option value can be taken from argv[i + 1].
        const bool hasValue = i + 1 < argc;
        // After "--" the next word is the script even if it starts with '-'.
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        } else if (a == "--port") {
            if (!hasValue) {
                error = "--port needs a device path";
                return false;
            }
            o.port = argv[++i];
        } else if (a == "--simulator") {
            o.simulator = true;
            // A scenario only where a script follows it.
            const std::string next = hasValue ? argv[i + 1] : "";
            // A scenario is taken only when at least one more word follows it to be the script,
            // and only if it is not an option and not a .lua file.
            if (i + 2 < argc && !next.empty() && !next.starts_with("-") &&
                !next.ends_with(".lua")) {
                o.scenario = next;
                ++i;
            }
        } else if (a.starts_with("--simulator=")) {
            o.simulator = true;
            // 12 is the length of "--simulator=".
            o.scenario = a.substr(12);
        } else if (a == "--csv") {
            if (!hasValue) {
                error = "--csv needs a file name";
                return false;
            }
            o.csv = argv[++i];
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a.starts_with("-") && a != "-") {
            error = "unknown option " + a;
            return false;
        } else {
            break;
        }
    }
    // Reached when every word was an option, or when "--" was the last word.
    if (i >= argc) {
        error = "no script given";
        return false;
    }
    o.script = argv[i];
    o.args.assign(argv + i + 1, argv + argc);
    // Checked after the loop, so the order of --port and --simulator does not matter.
    if (o.simulator && !o.port.empty()) {
        error = "--port and --simulator cannot be combined";
        return false;
    }
    return true;
}

// What the session says about the port, for the final message.
class PortWatch : public ISessionListener {
public:
    void OnPortError(const std::string& message) override { errors_ = message; }
    // Keeps the last loss message. main prints it when the reader goes away before or during the
    // script.
    void OnPortLost(const std::string& message) override { lost_ = message; }
    const std::string& Lost() const { return lost_; }

private:
    std::string errors_;
    std::string lost_;
};

// The pipe is stored before the handlers are installed, so the handler never writes to -1 once it
// can run. SIGINT and SIGTERM share one handler and sa_flags stays zero, without SA_RESTART, so an
// interrupted blocking call returns EINTR instead of resuming. SIGPIPE is ignored, so a write to a
// closed pipe fails with EPIPE instead of ending the process.
void InstallSignals(int pipeWrite) {
    gSignalPipe = pipeWrite;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

// 128 plus the caught signal. When none was caught, as when the engine reports a stop with no
// signal, it reports SIGINT's status 130. SIGTERM (15) gives 143.
int SignalStatus() {
    return 128 + (gSignal != 0 ? static_cast<int>(gSignal) : SIGINT);
}

// Prints the kept console lines to stderr, at most TailConsole::kKeep of them. It is used when the
// port did not open, so whatever the set-up wrote there is shown.
void PrintConsole(const script::TailConsole& console) {
    for (int i = 0; i < console.Count(); ++i) {
        std::fprintf(stderr, "cvelmar-run: %s\n",
                     std::string(WithoutFramingLineFeed(console.Line(i))).c_str());
    }
}

}  // namespace

// Order: parse, check the scenario, make the signal pipe and handlers, start the simulator, build
// the session and engine, load the script, open the CSV, then start the session, await "info" and
// run. Every failure before session.Start returns without opening a port.
int main(int argc, char** argv) {
    RunOptions options;
    std::string error;
    if (!ParseArgs(argc, argv, options, error)) {
        std::fprintf(stderr, "cvelmar-run: %s\n\n%s", error.c_str(), kUsage);
        return kExitScript;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    // Loading the scenario here means a bad file ends with status 1 before the pipe, the handlers
    // or the simulator exist. The simulator gets the same path again through scenarioPath.
    if (options.simulator && !options.scenario.empty() &&
        !sim::LoadScenario(options.scenario, error)) {
        std::fprintf(stderr, "cvelmar-run: scenario %s: %s\n", options.scenario.c_str(),
                     error.c_str());
        return kExitScript;
    }

    int signalPipe[2];
    // O_NONBLOCK keeps the handler's write from blocking. O_CLOEXEC keeps the pipe out of any
    // program started later.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("cvelmar-run: pipe");
        return kExitScript;
    }
    // Installed before the simulator and the session, so a Ctrl-C during set-up is already
    // recorded in gStopFlag.
    InstallSignals(signalPipe[1]);

    // The simulated board is in-process and sends nothing anywhere: it
    // starts first, so that its port is known to the session.
    std::unique_ptr<sim::SimulatedReader> simulator;
    PortSetupOptions ports;
    if (options.simulator) {
        sim::Options simOptions;
        simOptions.scenarioPath = options.scenario;
        simulator = std::make_unique<sim::SimulatedReader>(simOptions);
        if (!simulator->Start()) {
            std::fprintf(stderr, "cvelmar-run: the simulated reader did not start: %s\n",
                         simulator->error().c_str());
            return kExitPort;
        }
        // The session may use only the simulator's slave device.
        ports.fixedPorts = {simulator->SlavePath()};
    } else if (!options.port.empty()) {
        // With neither --port nor --simulator, fixedPorts stays empty.
        ports.fixedPorts = {options.port};
    }

    // Tells the progress bar whether stderr is a terminal.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    script::ProgressBar bar(stderr, terminal);
    script::TailConsole console;
    if (options.echo) {
        // Clears the bar before writing, so a line never lands in the middle of a partly drawn
        // bar. bar is declared before console, so it outlives this echo that refers to it.
        console.SetEcho([&bar](const std::string& line) {
            bar.Clear();
            std::fprintf(stderr, "%s\n", std::string(WithoutFramingLineFeed(line)).c_str());
        });
    }
    script::CsvWriter csv;
    PlainComList list;
    PortWatch watch;
    ReaderSession session(console, list, ports, &watch);

    script::ScriptIo io;
    // Script output goes to stdout. It is flushed per line only on a terminal, so output sent into
    // a pipe stays buffered.
    io.print = [&bar](const std::string& text) {
        bar.Clear();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        if (::isatty(STDOUT_FILENO) == 1) {
            std::fflush(stdout);
        }
    };
    io.progress = [&bar](double done, double total) { bar.Update(done, total); };
    // Without --csv, io.record stays empty. The engine's row count is still reported at the end.
    if (!options.csv.empty()) {
        io.record = [&csv](const std::vector<std::string>& columns,
                           const std::vector<std::string>& fields,
                           std::string& why) { return csv.Write(columns, fields, why); };
    }
    script::EngineOptions engineOptions;
    // Ends any scan the script left running, so the headless run leaves the board idle.
    engineOptions.stopScanAtEnd = true;
    engineOptions.trimLog = true;
    script::ScriptEngine engine(session, io, engineOptions);
    // Publish the stop flag, then check gStopFlag once. This catches a signal that arrived between
    // the handlers' installation and this store.
    gEngineStop = &engine.StopFlag();
    if (gStopFlag.load()) {
        engine.RequestStop();
    }

    // Nothing is sent before the script compiled and the CSV file is there.
    if (!engine.Load(options.script, options.args, error)) {
        std::fprintf(stderr, "cvelmar-run: %s\n", error.c_str());
        // The engine is destroyed on return, so the handler must lose its pointer first.
        gEngineStop = nullptr;
        return kExitScript;
    }
    if (!options.csv.empty() && !csv.Open(options.csv, error)) {
        std::fprintf(stderr, "cvelmar-run: %s\n", error.c_str());
        gEngineStop = nullptr;
        return kExitScript;
    }

    int status = kExitOk;
    session.Start();
    if (!session.Connected()) {
        PrintConsole(console);
        status = kExitPort;
    } else {
        // Waits for the reply to the "info" line. The pipe's read end lets a signal cut the wait
        // short.
        const ExchangeResult info = session.Await(kInfoTimeoutMs, signalPipe[0]);
        // A Cancelled end without gStopFlag set is not a stop by signal and falls through to run
        // the script.
        if (info.end == ExchangeEnd::Cancelled && gStopFlag.load()) {
            status = SignalStatus();
        } else if (info.end == ExchangeEnd::LinkLost) {
            std::fprintf(stderr,
                         "cvelmar-run: the reader went away before the script started: %s\n",
                         watch.Lost().c_str());
            status = kExitPort;
        } else {
            // A missing "info" reply only warns; the script still runs.
            if (info.end == ExchangeEnd::TimedOut) {
                std::fprintf(stderr,
                             "cvelmar-run: the reader did not answer \"info\" within %d ms; "
                             "running the script anyway\n",
                             kInfoTimeoutMs);
            }
            // Blocks until the script ends. bar.Finish follows so the bar's line is completed
            // before the final messages.
            const script::Outcome outcome = script::RunHeadless(engine, session, signalPipe[0]);
            bar.Finish();
            switch (outcome) {
                case script::Outcome::Finished:
                    status = kExitOk;
                    break;
                case script::Outcome::Failed: {
                    std::fprintf(stderr, "cvelmar-run: %s\n", engine.Message().c_str());
                    // Lua's traceback repeats the message on its first line.
                    const std::string& trace = engine.Traceback();
                    // The message was already printed, so only the part from "stack traceback:" on
                    // is printed. For "x.lua:3: boom\nstack traceback:\n..." that is "stack
                    // traceback:\n...".
                    const std::size_t rest = trace.find("\nstack traceback:");
                    if (rest != std::string::npos) {
                        std::fprintf(stderr, "%s\n", trace.substr(rest + 1).c_str());
                    }
                    status = kExitScript;
                    break;
                }
                case script::Outcome::LinkLost:
                    // The ": " separator is printed only when the session reported a loss message.
                    std::fprintf(stderr, "cvelmar-run: %s%s%s\n", engine.Message().c_str(),
                                 watch.Lost().empty() ? "" : ": ",
                                 std::string(WithoutFramingLineFeed(watch.Lost())).c_str());
                    status = kExitPort;
                    break;
                case script::Outcome::Stopped:
                // A Running outcome here is treated like a stop, with the signal's status.
                case script::Outcome::Running:
                    std::fprintf(stderr, "cvelmar-run: %s\n", engine.Message().c_str());
                    status = SignalStatus();
                    break;
            }
        }
    }
    // Rows recorded without --csv were dropped, so the user is told how many and how to keep them.
    if (engine.RowsRecorded() > 0 && options.csv.empty()) {
        std::fprintf(stderr,
                     "cvelmar-run: the script recorded %llu rows; give --csv FILE to keep them\n",
                     static_cast<unsigned long long>(engine.RowsRecorded()));
    }
    // Cleared before the engine goes out of scope at the end of main. stdout is flushed so
    // buffered script output is written before the status is returned.
    gEngineStop = nullptr;
    std::fflush(stdout);
    return status;
}

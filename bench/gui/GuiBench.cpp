// The window's performance figures, each against a baseline measured in the
// same run, printed as tables with the goal each figure is held to.
//
//   gui_bench [BENCHMARK...]     all when none is named
//
// Benchmarks: startup, console, flood, rate, roundtrip, idle, timeout.
// QUICK=1 in the environment gives a short smoke run with smaller sizes and
// fewer repetitions. The window runs in a child process of its own (see
// ToolModes.h), so its CPU and memory are its own: offscreen, where painting
// costs next to nothing, and, when Xvfb is installed, on a virtual X display
// of its own as on a desktop (start-up, flood, rate and idle). When Debian's
// cutecom and xdotool are installed, the rate benchmark runs CuteCom, a Qt
// serial terminal, side by side on the same stream, on a display of its own.
// X=0 in the environment leaves the X display out. BENCH_SHOTS=FOLDER keeps
// screenshots of both displays halfway through the last rate repetitions.
// COMPARE=PATH names another build's gui_bench: its window then runs too, in
// start-up, flood, rate (side by side) and idle, labelled COMPARE_NAME, so
// that two trees are measured in the same run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "SimulatedReader.h"
#include "ToolModes.h"
#include <sys/wait.h>

namespace bench {
namespace {

// Bytes in a mebibyte; sizes are multiples of it, and printing divides back by it with integer
// division, e.g. 20 * kMiB / kMiB = 20.
constexpr std::size_t kMiB = 1024 * 1024;
// How long, in ms, to wait for a tool child's "ready" line and for a window's "info" on its board
// pty before giving up with an exception.
constexpr int kReadyMs = 30000;

// Filled once in Main from PATH and the environment, then passed read-only to every benchmark.
struct Settings {
    bool quick = false;
    bool picocom = false;
    bool x = false;        // Xvfb is there
    // Main sets this only when x is set too, so CuteCom always has an X server to run on.
    bool cutecom = false;  // and cutecom and xdotool too
    std::string shots;     // folder for screenshots, or empty
    std::string compare;   // another build's gui_bench, whose window runs alongside
    // Falls back to "compared" when COMPARE_NAME is unset or empty; unused when compare is empty.
    std::string compareName;
};

// Whose window runs: this build's, or another build's (its gui_bench), so
// that two trees can be measured in one run.
struct Build {
    std::string name;    // "" for this build
    std::string binary;  // "" for this program
};

// With COMPARE set, the other build comes first and this build last, so the other window runs
// before ours in every loop over builds. Without it the list holds this build alone.
std::vector<Build> Builds(const Settings& settings) {
    std::vector<Build> builds;
    if (!settings.compare.empty()) {
        builds.push_back({settings.compareName, settings.compare});
    }
    // Empty name and binary mark this build; Label and Tool test exactly these for emptiness.
    builds.push_back({"", ""});
    return builds;
}

// "name platform", or the platform alone for this build.
std::string Label(const Build& build, const std::string& platform) {
    // Example: build "old" on "X" gives "old X"; this build on "X" gives just "X".
    return build.name.empty() ? platform : build.name + " " + platform;
}

// Where a window runs: offscreen, or on a virtual X display.
struct Platform {
    std::string name;
    EnvChanges env;
};

// The child gets QT_QPA_PLATFORM=offscreen, the same value PrepareEnvironment sets for this
// process.
Platform Offscreen() {
    return {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}};
}

// The environment points the window at this server's display, so the server must outlive every
// child started with it.
Platform OnX(const XServer& server) {
    return {"X", server.QtEnvironment()};
}

// One row of the closing Goals table; met chooses between "met" and "MISSED".
struct Goal {
    std::string what;
    std::string figure;
    bool met = false;
};
// Shared by all benchmarks and printed once at the end of Main; a benchmark that throws keeps the
// goals it added before the throw.
std::vector<Goal> goals;

void AddGoal(const std::string& what, const std::string& figure, bool met) {
    goals.push_back({what, figure, met});
}

// Always passes three doubles, so any number in `format` must be a double conversion such as %.0f,
// and a literal percent sign is written %%. Output is cut at 255 characters. Example:
// Format("%.2f", 1.234) gives "1.23".
std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

void Heading(const std::string& title) {
    std::printf("\n== %s\n", title.c_str());
    std::fflush(stdout);
}

// Builds the command for a tool mode: this build re-runs itself through SelfCommand, another build
// gets its binary put in front, e.g. {binary, "tool", "idle", ...}. main sends any argv[1] of
// "tool" to RunTool.
std::vector<std::string> Tool(const std::vector<std::string>& args, const Build& build = {}) {
    std::vector<std::string> command{"tool"};
    command.insert(command.end(), args.begin(), args.end());
    if (build.binary.empty()) {
        return SelfCommand(std::move(command));
    }
    command.insert(command.begin(), build.binary);
    return command;
}

// Reaps a tool child and returns its report; throws when it failed.
Report Finished(Child& child, const char* what) {
    // Finish reads the output to its end before reaping, so Output() below holds everything the
    // child printed.
    const Child::Exit exit = child.Finish();
    // A child killed by a signal counts as failed just like a non-zero exit; the exception carries
    // its output so the FAILED line shows what it said.
    if (!WIFEXITED(exit.status) || WEXITSTATUS(exit.status) != 0) {
        throw std::runtime_error(std::string(what) + ": the tool failed; it said:\n" +
                                 child.Output());
    }
    return ParseReport(child.Output());
}

// Waits up to kReadyMs for a line starting with "ready"; on timeout or early end of output the
// exception carries what the child printed.
void NeedReady(Child& child, const char* what) {
    if (!child.WaitFor("ready", kReadyMs)) {
        throw std::runtime_error(std::string(what) + ": the tool did not get ready; it said:\n" +
                                 child.Output());
    }
}

// Divides by 1024, so the "MB" figures are mebibytes: 51,200 kB gives 50.0.
double Kb2Mb(double kb) {
    return kb / 1024.0;
}

// ---- start-up ----

void Startup(const Settings& settings) {
    // Repetitions per platform and build; each repetition starts one window and one bare dialog.
    const int reps = settings.quick ? 3 : 10;
    Heading("Start-up: process start to the first paint of a shown window");
    // One X server serves every start-up on X in this benchmark; it is destroyed on return, after
    // all its children were reaped by Finished.
    std::unique_ptr<XServer> x = settings.x ? std::make_unique<XServer>() : nullptr;
    std::vector<Platform> platforms{Offscreen()};
    if (x) {
        platforms.push_back(OnX(*x));
    }
    std::printf("  %-44s %10s %10s %10s\n", "", "min ms", "median ms", "max ms");
    for (const Platform& platform : platforms) {
        for (const Build& build : Builds(settings)) {
            std::vector<double> window;
            std::vector<double> bare;
            // One start-up in ms: from just before the child is spawned to the painted_ns moment
            // it reports. Both are monotonic-clock nanoseconds, so they compare across processes:
            // start 1,000,000,000 and painted 1,250,000,000 give 250 ms.
            auto once = [&platform, &build](bool main) {
                // A fresh pty each time, so no run inherits a port another run left open.
                Pty board;  // a fresh silent port each time
                const long long start = NowNs();
                Child child(main ? Tool({"startup-window", board.SlavePath()}, build)
                                 : Tool({"startup-bare"}, build),
                            platform.env);
                const Report report = Finished(child, "start-up");
                return SecondsBetween(start, static_cast<long long>(
                                                 Need(report, "painted_ns", child.Output()))) *
                       1000.0;
            };
            // Even repetitions start the bare dialog first, odd ones the window, so each appears
            // first in half of them.
            for (int r = 0; r < reps; ++r) {
                // Alternate which goes first, so neither always finds warm caches.
                if (r % 2 == 0) {
                    bare.push_back(once(false));
                    window.push_back(once(true));
                } else {
                    window.push_back(once(true));
                    bare.push_back(once(false));
                }
            }
            // Window and bare figures are summarised separately; the ratios below divide medians
            // by medians and minimums by minimums.
            const Stats w = Summarise(window);
            const Stats b = Summarise(bare);
            const std::string label = Label(build, platform.name);
            std::printf("  %-44s %10.1f %10.1f %10.1f\n",
                        (label + ": bare QDialog (baseline)").c_str(), b.min, b.median, b.max);
            std::printf("  %-44s %10.1f %10.1f %10.1f\n",
                        (label + ": main window on a pty port").c_str(), w.min, w.median, w.max);
            // Example: window median 300 ms over bare median 200 ms prints 1.50.
            std::printf("  %s: window / bare dialog %.2f (median), %.2f (min); %d runs each\n",
                        label.c_str(), w.median / b.median, w.min / b.min, reps);
        }
    }
}

// ---- console ----

void Console(const Settings& settings) {
    Heading("Console: cost per appended line by console size, and memory (offscreen window)");
    // Quick runs pass "5" to the console mode instead of "15"; the tool reports all the keys read
    // below, and Need throws with its output when one is missing.
    Child child(Tool({"console", settings.quick ? "5" : "15"}));
    const Report r = Finished(child, "console");
    const std::string& out = child.Output();
    const double at10k = Need(r, "us_per_line_10k", out);
    const double at100k = Need(r, "us_per_line_100k", out);
    const double empty = Need(r, "rss_empty_kb", out);
    const double full = Need(r, "rss_100k_kb", out);
    const double after = Need(r, "rss_200k_kb", out);
    std::printf("  lines of %.0f bytes, 50 per pass of the event loop (the view repaints)\n",
                Need(r, "line_bytes", out));
    std::printf("  %-44s %8.2f us\n", "per line with 10,000 lines in the console", at10k);
    std::printf("  %-44s %8.2f us  (console at its cap: %.0f lines)\n",
                "per line with 100,000 lines in the console", at100k,
                Need(r, "lines_at_100k", out));
    // Example: 2.0 us per line at 10,000 lines and 2.6 at 100,000 give 1.30, which meets the
    // under-1.5 goal.
    const double ratio = at100k / at10k;
    std::printf("  100,000 / 10,000: %.2f\n", ratio);
    std::printf("  RSS with an empty console        %8.1f MB\n", Kb2Mb(empty));
    std::printf("  RSS with 100,000 lines           %8.1f MB  (+%.1f MB, %.0f bytes per line)\n",
                Kb2Mb(full), Kb2Mb(full - empty), (full - empty) * 1024.0 / 100000.0);
    std::printf("  RSS after 100,000 more lines     %8.1f MB  (%.0f lines kept)\n", Kb2Mb(after),
                Need(r, "lines_after_200k", out));
    AddGoal("console cost flat from 10,000 to 100,000 lines (ratio under 1.5)",
            Format("%.2f", ratio), ratio < 1.5);
    // Flat means under 10% above the RSS at 100,000 lines: with 100 MB there, RSS after 200,000
    // lines must stay under 110 MB.
    AddGoal("console memory flat past its cap (RSS after 200,000 lines within 10% of 100,000)",
            Format("%.1f MB vs %.1f MB", Kb2Mb(after), Kb2Mb(full)), after < full * 1.1);
}

// ---- a window taking a stream ----

struct FloodRun {
    // Seconds: from the start of writing to the last line for a flood, or the window's own
    // first-to-last line when paced.
    double wall = 0;
    // CPU seconds spent taking the stream, as the reader's own before and after figures differ.
    double cpu = 0;
    // Peak resident memory (VmHWM) in MiB.
    double peakMb = 0;
    double readyMb = 0;    // window only: RSS before the stream
    // Flood stops running a window again after a run with this false, and Rate throws on it.
    bool complete = true;  // window only: false when its time ran out
    double linesSeen = 0;  // window only
    Report report;         // window only: everything it said
};

// A window in a process of its own taking a stream on a pty of its own; it
// gives up `budget` seconds after it is ready.
class WindowReader {
public:
    // board_ is declared before child_, so it is built first and SlavePath() is valid when the
    // child's command is formed. The budget goes to the child as text; the constructor returns
    // only after the info exchange and the child's "ready", so a constructed reader is ready for
    // Start.
    WindowReader(const Platform& platform, int budget, const Build& build = {})
        : child_(Tool({"stream", board_.SlavePath(), std::to_string(budget)}, build),
                 platform.env) {
        // The board answers the window's "info" as a real one would (in the
        // streams' framing), so no exchange is left waiting for its "OK".
        if (!board_.ReadUntil("info\r", kReadyMs)) {
            // The window sends "info" first on opening the port; without it there is nothing to
            // answer and no readiness to wait for.
            throw std::runtime_error("stream: the window did not send info");
        }
        // Framed like the streams, a leading line feed and a trailing carriage return.
        board_.WriteAll("\nOrvanel reader board\r\nOK\r");
        NeedReady(child_, "stream");
    }

    // Joins the writer thread before stop_, child_ and board_ are destroyed, since it uses all
    // three.
    ~WindowReader() { StopWriting(); }

    // Writes `stream`: a flood at once, or paced from `pacedStart` on.
    void Start(const Stream& stream, std::optional<Clock::time_point> pacedStart = {}) {
        paced_ = pacedStart.has_value();
        // Taken before the writer starts, so a flood's wall time includes the whole transfer
        // through the pty.
        start_ = NowNs();
        writer_ = std::thread([this, &stream, pacedStart] {
            if (pacedStart) {
                // The writer's results are not used; whether the stream got through is judged from
                // the window's report in Finish.
                PacedWrite(board_.Master(), stream.bytes, *pacedStart, stop_);
            } else {
                WriteUnlessStopped(board_.Master(), stream.bytes, stop_);
            }
        });
    }

    // Waits for the window to finish and checks it saw every line in order.
    FloodRun Finish(const Stream& stream) {
        // Finished blocks until the window exits; on failure the writer is stopped and joined
        // before the exception leaves, so a writer blocked on a full pty is released.
        Report r;
        try {
            r = Finished(child_, "stream");
        } catch (...) {
            StopWriting();
            throw;
        }
        // The window can exit before taking everything, e.g. when its budget ran out, so the
        // writer may still be waiting; raising the stop ends it.
        StopWriting();
        const std::string& out = child_.Output();
        FloodRun run;
        // The window reports finished as 0 when its budget ran out before the last line.
        run.complete = Need(r, "finished", out) != 0;
        run.linesSeen = Need(r, "lines_seen", out);
        // Lines out of order fail every run; the counts are checked only for a finished run, since
        // a window out of time saw fewer. Example: 40,000 lines in the stream, finished 1 and
        // 39,999 seen throws.
        if (Need(r, "out_of_order", out) != 0 ||
            (run.complete &&
             (run.linesSeen != static_cast<double>(stream.lines) ||
              Need(r, "lines_expected", out) != static_cast<double>(stream.lines)))) {
            throw std::runtime_error("the window lost or reordered lines; it said:\n" + out);
        }
        // A flood is timed from start_ in this process; a paced run from the window's begin_ns,
        // because the pace alone decides how long sending takes.
        const double end = Need(r, "end_ns", out);
        // Paced: the window's own time from the first line to the last.
        run.wall = paced_ ? SecondsBetween(static_cast<long long>(Need(r, "begin_ns", out)),
                                           static_cast<long long>(end))
                          : SecondsBetween(start_, static_cast<long long>(end));
        // CPU is the window's own figure from the start of the stream to its end, so start-up is
        // not counted.
        run.cpu = Need(r, "cpu_end", out) - Need(r, "cpu_begin", out);
        run.peakMb = Kb2Mb(Need(r, "hwm_kb", out));
        run.readyMb = Kb2Mb(Need(r, "rss_ready_kb", out));
        run.report = std::move(r);
        return run;
    }

private:
    void StopWriting() {
        if (writer_.joinable()) {
            stop_.Raise();
            writer_.join();
        }
    }

    Pty board_;
    Child child_;
    StopSignal stop_;
    std::thread writer_;
    bool paced_ = false;
    long long start_ = 0;
};

// A fresh window per run; leaving the function destroys it, joining its writer.
FloodRun WindowFlood(const Platform& platform, const Stream& stream, int budget,
                     const Build& build) {
    WindowReader window(platform, budget, build);
    window.Start(stream);
    return window.Finish(stream);
}

// Feeds `stream` to a baseline reader from this thread while another drains
// it: a flood at once, or paced from `pacedStart`.
FloodRun BaselineStream(BaselineReader& reader, const Stream& stream,
                        std::optional<Clock::time_point> pacedStart = {}) {
    reader.Start();
    StopSignal stop;
    bool complete = false;
    std::thread drain([&] {
        complete = reader.Drain(stream);
        if (!complete) {
            stop.Raise();
        }
    });
    // A paced run counts wall time from the shared paced start, a flood from now.
    const Clock::time_point start = pacedStart ? *pacedStart : Clock::now();
    if (pacedStart) {
        PacedWrite(reader.Master(), stream.bytes, start, stop);
    } else {
        WriteUnlessStopped(reader.Master(), stream.bytes, stop);
    }
    drain.join();
    if (!complete) {
        throw std::runtime_error("a baseline reader did not pass the whole stream on");
    }
    // Wall time runs from `start` to the moment the reader's drain saw the last byte.
    const ReaderFigures f = reader.Finish(start);
    FloodRun run;
    run.wall = f.wallSeconds;
    run.cpu = f.cpuSeconds;
    run.peakMb = Kb2Mb(static_cast<double>(f.peakKb));
    return run;
}

// Waits up to 10 s for "Terminal ready"; on failure the exception carries the reader's Error() and
// the reader's destructor ends its tmux server.
std::unique_ptr<PicocomReader> ReadyPicocom() {
    auto picocom = std::make_unique<PicocomReader>();
    if (!picocom->Ready(10000)) {
        throw std::runtime_error(picocom->Error());
    }
    return picocom;
}

// Wall seconds of each run, summarised as min, median and max.
Stats WallStats(const std::vector<FloodRun>& runs) {
    std::vector<double> wall;
    for (const FloodRun& run : runs) {
        wall.push_back(run.wall);
    }
    return Summarise(wall);
}

// Prints wall min and median, CPU min and median, and the highest peak memory over all runs.
void PrintRuns(const std::string& name, const std::vector<FloodRun>& runs) {
    std::vector<double> cpu;
    std::vector<double> peak;
    for (const FloodRun& run : runs) {
        cpu.push_back(run.cpu);
        peak.push_back(run.peakMb);
    }
    const Stats w = WallStats(runs);
    const Stats c = Summarise(cpu);
    const Stats p = Summarise(peak);
    std::printf("  %-34s %8.3f %8.3f %8.3f %8.3f %9.1f\n", name.c_str(), w.min, w.median, c.min,
                c.median, p.max);
}

// ---- flood ----

void Flood(const Settings& settings) {
    // Stream size in bytes: 20 MiB, or 4 MiB when quick.
    const std::size_t size = (settings.quick ? 4 : 20) * kMiB;
    const int reps = settings.quick ? 1 : 6;
    // Seconds each window may take after it is ready before giving up.
    const int budget = settings.quick ? 15 : 60;
    const Stream stream = MixedReplies(size);
    // Sizes are cast to double since Format takes doubles only.
    Heading(Format("Throughput: %.0f MiB of reply lines (%.0f lines) through a pty",
                   static_cast<double>(size / kMiB), static_cast<double>(stream.lines)));
    std::unique_ptr<XServer> x = settings.x ? std::make_unique<XServer>() : nullptr;
    std::vector<Platform> platforms{Offscreen()};
    if (x) {
        platforms.push_back(OnX(*x));
    }
    // One per platform and build, named by Label, e.g. "offscreen" or "old X".
    struct Runner {
        Platform platform;
        Build build;
        std::string name;
    };
    std::vector<Runner> runners;
    for (const Platform& platform : platforms) {
        for (const Build& build : Builds(settings)) {
            runners.push_back({platform, build, Label(build, platform.name)});
        }
    }
    std::vector<std::vector<FloodRun>> window(runners.size());
    std::vector<FloodRun> cat;
    std::vector<FloodRun> picocom;
    // Each repetition runs cat, then picocom, then every window, one after another on a fresh
    // reader each; nothing here runs side by side.
    for (int r = 0; r < reps; ++r) {
        CatReader catReader;
        cat.push_back(BaselineStream(catReader, stream));
        if (settings.picocom) {
            auto reader = ReadyPicocom();
            picocom.push_back(BaselineStream(*reader, stream));
        }
        for (std::size_t p = 0; p < runners.size(); ++p) {
            // A window that runs out of time once is not run again.
            if (window[p].empty() || window[p].back().complete) {
                window[p].push_back(
                    WindowFlood(runners[p].platform, stream, budget, runners[p].build));
            }
        }
    }
    std::printf("  %-34s %8s %8s %8s %8s %9s\n", "", "wall min", "median", "CPU min", "median",
                "peak MB");
    PrintRuns("cat (floor)", cat);
    if (settings.picocom) {
        PrintRuns("picocom in tmux", picocom);
    }
    // Memory is flat when a stream several times longer peaks no higher. The
    // shorter one still overfills the console's 100,000 lines (2 MiB does).
    const std::size_t shorter = std::max(size / 4, 2 * kMiB);
    for (std::size_t p = 0; p < runners.size(); ++p) {
        const std::string& name = runners[p].name;
        const bool ours = runners[p].build.name.empty();  // goals hold this build only
        // Only the last run can be incomplete, since no run follows one that ran out of time.
        const FloodRun& last = window[p].back();
        double peak = 0;
        for (const FloodRun& run : window[p]) {
            peak = std::max(peak, run.peakMb);
        }
        if (!last.complete) {
            // Lines per second the window managed, its seen lines over its wall time.
            const double rate = last.linesSeen / last.wall;
            std::printf(
                "  %s window ran out of its %d s: %.0f of %.0f lines in %.1f s (%.0f "
                "lines/s), peak %.1f MB\n",
                name.c_str(), budget, last.linesSeen, static_cast<double>(stream.lines), last.wall,
                rate, last.peakMb);
            // Both goals of this build are recorded as missed, since neither can be judged without
            // a finished run.
            if (ours) {
                AddGoal("flood (" + name + "): window no slower than picocom", "did not finish",
                        false);
                AddGoal("flood (" + name + "): window memory flat", "not known", false);
            }
            continue;
        }
        PrintRuns(name + " window (every line counted)", window[p]);
        // One more run on the shorter stream, with the same budget, gives the reference peak.
        const FloodRun reference =
            WindowFlood(runners[p].platform, MixedReplies(shorter), budget, runners[p].build);
        const double windowWall = WallStats(window[p]).median;
        std::printf(
            "  %s window: RSS before the stream %.1f MB, peak %.1f MB; peak with a %.0f "
            "MiB stream %.1f MB; %d runs\n",
            name.c_str(), window[p].front().readyMb, peak, static_cast<double>(shorter / kMiB),
            reference.peakMb, reps);
        // Example: a 4.2 s window median over a 0.6 s cat median prints 7.00.
        std::printf("  %s window / cat wall (medians): %.2f\n", name.c_str(),
                    windowWall / WallStats(cat).median);
        if (settings.picocom) {
            const double ratio = windowWall / WallStats(picocom).median;
            std::printf("  %s window / picocom wall (medians): %.2f\n", name.c_str(), ratio);
            if (ours) {
                AddGoal(
                    "flood (" + name + "): window no slower than picocom (wall ratio at most 1.0)",
                    Format("%.2f", ratio), ratio <= 1.0);
            }
        }
        if (!ours) {
            continue;
        }
        // The %% in the format leaves a literal percent sign in the goal text; the goal is met
        // only if the reference run finished and the peak stays under 1.1 times its peak.
        AddGoal("flood (" + name +
                    Format("): window memory flat (peak within 10%% of a %.0f MiB stream's)",
                           static_cast<double>(shorter / kMiB)),
                Format("%.1f MB vs %.1f MB", peak, reference.peakMb),
                reference.complete && peak < reference.peakMb * 1.1);
    }
}

// ---- the board's real rate ----

// Paint figures of a window's run, per second of the stream.
struct PaintFigures {
    // One entry per repetition; counts become per-second figures by dividing by that run's wall
    // time.
    std::vector<double> consolePaints, consoleKpx, scrollBarPaints, otherPaints, waitP99, waitMax;

    void Add(const FloodRun& run) {
        const Report& r = run.report;
        // A key the window did not report counts as 0, so every repetition adds an entry to every
        // list.
        const auto perSecond = [&](const char* key) {
            const auto it = r.find(key);
            return it == r.end() ? 0.0 : it->second / run.wall;
        };
        consolePaints.push_back(perSecond("console_paints"));
        // Painted pixels per second divided by 1000: kilopixels per second.
        consoleKpx.push_back(perSecond("console_paint_px") / 1000.0);
        scrollBarPaints.push_back(perSecond("scrollbar_paints"));
        otherPaints.push_back(perSecond("other_paints"));
        // Paint waits are taken as the window reports them in ms, not per second.
        waitP99.push_back(r.count("paint_wait_p99_ms") ? r.at("paint_wait_p99_ms") : 0.0);
        waitMax.push_back(r.count("paint_wait_max_ms") ? r.at("paint_wait_max_ms") : 0.0);
    }
};

void Rate(const Settings& settings) {
    // Length of each paced stream in seconds.
    const int seconds = settings.quick ? 5 : 20;
    const int reps = settings.quick ? 2 : 6;
    Heading(
        Format("The board's rate: 11,520 bytes/s for %.0f s, %.0f repetitions, every reader "
               "side by side on the same paced stream; CPU as %% of one core",
               seconds, reps));
    // The windows of each build, offscreen and on an X server of their own
    // (so that the server's work for each can be told apart).
    struct WindowColumn {
        // Each X column gets a server of its own, so the server CPU read from it belongs to one
        // window.
        Build build;
        std::string name;
        std::unique_ptr<XServer> x;  // none: offscreen
        std::vector<double> share, serverShare;
        PaintFigures paints;
    };
    std::vector<WindowColumn> windows;
    for (const Build& build : Builds(settings)) {
        windows.push_back({build, Label(build, "offscreen"), nullptr, {}, {}, {}});
        if (settings.x) {
            windows.push_back({build, Label(build, "X"), std::make_unique<XServer>(), {}, {}, {}});
        }
    }
    // CuteCom gets its own server too, shared by its runs in every repetition.
    std::unique_ptr<XServer> cuteComX = settings.cutecom ? std::make_unique<XServer>() : nullptr;
    // Results for one stream kind, one entry per repetition; the nested vectors are indexed by
    // window column.
    struct Kind {
        const char* name;
        Stream stream;
        std::vector<std::vector<double>> window, server;  // by window column
        std::vector<double> cuteCom, cuteComServer, picocom, cat;
        // Each entry is a window's share over CuteCom's share from the same repetition, added only
        // when CuteCom kept up.
        std::vector<std::vector<double>> overCuteCom;  // by window column, paired
        std::vector<PaintFigures> paints;
    };
    // At 11,520 bytes per second the stream lasts the chosen time: 20 s gives 230,400 bytes.
    const auto size = static_cast<std::size_t>(11520 * seconds);
    std::vector<Kind> kinds(2);
    kinds[0].name = "progress lines";
    kinds[0].stream = ProgressLines(size);
    kinds[1].name = "48-byte text lines";
    kinds[1].stream = TextLines48(size);
    // Sized to the window columns so the per-column vectors can be indexed by column from the
    // first repetition on.
    for (Kind& kind : kinds) {
        kind.window.resize(windows.size());
        kind.server.resize(windows.size());
        kind.paints.resize(windows.size());
        kind.overCuteCom.resize(windows.size());
    }
    // Column headings in the order each repetition's row prints them.
    std::printf("  %-4s %-19s", "rep", "stream");
    for (const WindowColumn& column : windows) {
        std::printf(" %12s", column.name.c_str());
        if (column.x) {
            std::printf(" %12s", "its X server");
        }
    }
    std::printf(" %12s %12s %12s %12s\n", cuteComX ? "CuteCom" : "", cuteComX ? "its X server" : "",
                settings.picocom ? "picocom" : "", "cat");
    // Each repetition runs both kinds, each with fresh readers of every sort.
    for (int r = 0; r < reps; ++r) {
        for (Kind& kind : kinds) {
            CatReader cat;
            std::unique_ptr<PicocomReader> picocom = settings.picocom ? ReadyPicocom() : nullptr;
            std::unique_ptr<CuteComReader> cuteCom;
            if (cuteComX) {
                // The shim's path comes from the ORV_MODEM_SHIM macro given to the build.
                cuteCom = std::make_unique<CuteComReader>(*cuteComX, ORV_MODEM_SHIM);
                if (!cuteCom->Ready()) {
                    throw std::runtime_error(cuteCom->Error());
                }
            }
            // Every window is built, and so has answered info and printed ready, before anything
            // is written, so no start-up overlaps the stream.
            std::vector<std::unique_ptr<WindowReader>> readers;
            std::vector<double> serverCpu;
            for (const WindowColumn& column : windows) {
                readers.push_back(std::make_unique<WindowReader>(
                    column.x ? OnX(*column.x) : Offscreen(), seconds + 60, column.build));
            }
            // Server CPU is read only after every window is ready, so start-up work is not
            // counted.
            for (const WindowColumn& column : windows) {
                serverCpu.push_back(column.x ? column.x->CpuSeconds() : 0.0);
            }
            FloodRun catRun;
            FloodRun picoRun;
            double cuteComShare = 0;
            double cuteComServerShare = 0;
            bool cuteComKeptUp = true;
            // Starting 200 ms ahead gives every writer thread time to be running before the first
            // byte is due; all writers pace from this one moment, so every reader gets the same
            // bytes at the same times.
            const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
            for (auto& reader : readers) {
                reader->Start(kind.stream, start);
            }
            std::vector<std::thread> others;
            // These threads capture locals by reference and are joined on both paths below before
            // those locals go.
            others.emplace_back([&] { catRun = BaselineStream(cat, kind.stream, start); });
            if (picocom) {
                others.emplace_back(
                    [&] { picoRun = BaselineStream(*picocom, kind.stream, start); });
            }
            if (cuteCom) {
                others.emplace_back([&] {
                    const double cpu = cuteCom->CpuSeconds();
                    const double server = cuteComX->CpuSeconds();
                    // Never raised, so CuteCom's writer always writes the whole stream.
                    StopSignal never;
                    PacedWrite(cuteCom->Master(), kind.stream.bytes, start, never);
                    // Waits up to 10 s after the last byte for CuteCom to read it; the wall time
                    // includes that wait. Example: 0.4 CPU seconds over 20.5 s gives 1.95%.
                    cuteComKeptUp = cuteCom->Consumed(10);
                    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
                    cuteComShare = 100.0 * (cuteCom->CpuSeconds() - cpu) / wall;
                    cuteComServerShare = 100.0 * (cuteComX->CpuSeconds() - server) / wall;
                });
            }
            // Only on the last repetition with BENCH_SHOTS set. It sleeps until halfway with whole
            // seconds: 20 s gives 10 s, and quick's 5 s gives 2 s.
            if (!settings.shots.empty() && r == reps - 1) {
                others.emplace_back([&] {
                    std::this_thread::sleep_until(start + std::chrono::seconds(seconds) / 2);
                    const std::string base =
                        settings.shots + "/bench-" + (kind.name[0] == 'p' ? "progress" : "text");
                    for (const WindowColumn& column : windows) {
                        // Only this build's window on X is saved; offscreen windows have no screen
                        // to save.
                        if (column.x && column.build.name.empty()) {
                            column.x->Screenshot(base + "-window.png");
                        }
                    }
                    if (cuteComX) {
                        cuteComX->Screenshot(base + "-cutecom.png");
                    }
                });
            }
            std::vector<FloodRun> runs(windows.size());
            std::vector<double> serverShare(windows.size());
            try {
                // Each window is finished in column order; its server's share covers from the
                // paced start to the moment its window ended.
                for (std::size_t w = 0; w < windows.size(); ++w) {
                    runs[w] = readers[w]->Finish(kind.stream);
                    if (windows[w].x) {
                        const double wall =
                            std::chrono::duration<double>(Clock::now() - start).count();
                        serverShare[w] = 100.0 * (windows[w].x->CpuSeconds() - serverCpu[w]) / wall;
                    }
                }
            } catch (...) {
                for (std::thread& other : others) {
                    other.join();
                }
                throw;
            }
            for (std::thread& other : others) {
                other.join();
            }
            // Checked only after all threads are joined, so nothing still refers to this
            // repetition's locals.
            for (const FloodRun& run : runs) {
                if (!run.complete) {
                    throw std::runtime_error("a window did not keep up with the board's rate");
                }
            }
            std::string cuteComNote;
            // CuteCom's shares for this repetition are not kept; the note shows its unread bytes
            // and whether the port was open.
            if (cuteCom && !cuteComKeptUp) {
                // Its figure is left out of this repetition, and why is shown.
                cuteComNote = "  (CuteCom fell behind: " + std::to_string(cuteCom->Pending()) +
                              " bytes unread, port " +
                              (cuteCom->HasPortOpen() ? "open" : "closed") + ")";
                if (!settings.shots.empty()) {
                    cuteComX->Screenshot(settings.shots + "/bench-cutecom-behind.png");
                }
            }
            std::printf("  %-4d %-19s", r + 1, kind.name);
            for (std::size_t w = 0; w < windows.size(); ++w) {
                // A window's share is its CPU over its wall time, as percent of one core: 0.3 s
                // over 20 s gives 1.5.
                kind.window[w].push_back(100.0 * runs[w].cpu / runs[w].wall);
                kind.paints[w].Add(runs[w]);
                std::printf(" %12.3f", kind.window[w].back());
                if (windows[w].x) {
                    kind.server[w].push_back(serverShare[w]);
                    std::printf(" %12.3f", serverShare[w]);
                }
            }
            // Ratios are added only with CuteCom's own figures, so overCuteCom and cuteCom stay
            // the same length and pair by repetition.
            if (cuteCom && cuteComKeptUp) {
                kind.cuteCom.push_back(cuteComShare);
                kind.cuteComServer.push_back(cuteComServerShare);
                for (std::size_t w = 0; w < windows.size(); ++w) {
                    kind.overCuteCom[w].push_back(kind.window[w].back() / cuteComShare);
                }
                std::printf(" %12.3f %12.3f", cuteComShare, cuteComServerShare);
            } else {
                std::printf(" %12s %12s", "", "");
            }
            if (picocom) {
                kind.picocom.push_back(100.0 * picoRun.cpu / picoRun.wall);
                std::printf(" %12.3f", kind.picocom.back());
            } else {
                std::printf(" %12s", "");
            }
            kind.cat.push_back(100.0 * catRun.cpu / catRun.wall);
            std::printf(" %12.3f%s\n", kind.cat.back(), cuteComNote.c_str());
            std::fflush(stdout);
        }
    }
    // Prints min, median and max; readers with no figures, e.g. picocom when absent, print no row.
    const auto row = [](const std::string& name, const std::vector<double>& values) {
        if (!values.empty()) {
            const Stats s = Summarise(values);
            std::printf("    %-28s %8.3f %8.3f %8.3f\n", name.c_str(), s.min, s.median, s.max);
        }
    };
    // Ratios of two readers that took the same stream at the same time.
    const auto paired = [](const std::vector<double>& a, const std::vector<double>& b) {
        // Pairs by index and stops at the shorter list: a {1.0, 1.2} over b {2.0, 2.0, 3.0} gives
        // {0.5, 0.6}.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            ratios.push_back(a[i] / b[i]);
        }
        return Summarise(ratios);
    };
    for (const Kind& kind : kinds) {
        std::printf("\n  %-32s %8s %8s %8s\n", (std::string(kind.name) + ", % of a core").c_str(),
                    "min", "median", "max");
        for (std::size_t w = 0; w < windows.size(); ++w) {
            row("window, " + windows[w].name, kind.window[w]);
            row("  its X server", kind.server[w]);
        }
        row("CuteCom (X)", kind.cuteCom);
        row("  its X server", kind.cuteComServer);
        row("picocom", kind.picocom);
        row("cat", kind.cat);
        std::printf(
            "    paints per second (medians):  console rows, console kilopixels, scroll "
            "bar, rest of the window\n");
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const PaintFigures& p = kind.paints[w];
            // A column whose window reported no console or other paints in any repetition prints
            // no paint row.
            if (Summarise(p.consolePaints).max > 0 || Summarise(p.otherPaints).max > 0) {
                std::printf("    %-28s %8.1f %8.1f %8.1f %8.1f\n", windows[w].name.c_str(),
                            Summarise(p.consolePaints).median, Summarise(p.consoleKpx).median,
                            Summarise(p.scrollBarPaints).median, Summarise(p.otherPaints).median);
            }
        }
    }
    std::printf("\n  paired ratios (each repetition's two figures), median (min)\n");
    for (const Kind& kind : kinds) {
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const WindowColumn& column = windows[w];
            // Only this build's columns get goals and are the numerators of the ratios.
            if (!column.build.name.empty()) {
                continue;
            }
            const Stats own = Summarise(kind.window[w]);
            const std::string where = column.x ? "X" : "offscreen";
            // Met when this build's median share is under 2% of a core.
            AddGoal(std::string("board rate (") + where + "), " + kind.name +
                        ": window under 2% of a core (median)",
                    Format("%.3f%% (min %.3f%%)", own.median, own.min), own.median < 2.0);
            // Example: a 0.5% window median over CuteCom's 2.0% gives 0.25, within a third.
            if (column.x && !kind.overCuteCom[w].empty()) {
                const Stats ratio = Summarise(kind.overCuteCom[w]);
                std::printf("    %-19s window (X) / CuteCom            %.3f (%.3f)\n", kind.name,
                            ratio.median, ratio.min);
                AddGoal(std::string("board rate (X), ") + kind.name +
                            ": window at most a third of CuteCom (median of paired ratios)",
                        Format("%.3f (min %.3f)", ratio.median, ratio.min),
                        ratio.median <= 1.0 / 3);
            }
            // Compared with every other build's column on the same kind of platform, both X or
            // both offscreen, repetition by repetition.
            for (std::size_t c = 0; c < windows.size(); ++c) {
                if (!windows[c].build.name.empty() &&
                    (windows[c].x != nullptr) == (column.x != nullptr)) {
                    const Stats ratio = paired(kind.window[w], kind.window[c]);
                    std::printf("    %-19s window (%s) / %-16s %.3f (%.3f)\n", kind.name,
                                where.c_str(), windows[c].name.c_str(), ratio.median, ratio.min);
                }
            }
        }
    }
    // Every text line changes the picture, so each must reach the screen
    // soon; a progress line may leave the same glyph and need no paint.
    const Kind& text = kinds.back();
    // kinds.back() is the text-line kind, whose paint waits are judged here.
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const PaintFigures& paints = text.paints[w];
        // Windows that report no paint waits, whose lists hold only zeros, are skipped.
        if (Summarise(paints.waitP99).max <= 0) {
            continue;  // a tree whose window does not say (older trees count from the arrival)
        }
        // The worst repetition's 99th percentile is the figure held to the 50 ms goal.
        const double worstP99 = Summarise(paints.waitP99).max;
        std::printf(
            "  %s, text lines: a new line is painted %.1f ms after the board wrote it, at the 99th "
            "percentile (worst repetition), %.1f ms at most\n",
            windows[w].name.c_str(), worstP99, Summarise(paints.waitMax).max);
        if (windows[w].build.name.empty()) {
            AddGoal("board rate (" + windows[w].name +
                        "), text lines: a new line painted within 50 ms (99th percentile, worst "
                        "repetition)",
                    Format("%.1f ms", worstP99), worstP99 <= 50.0);
        }
    }
}

// ---- round trip ----

void RoundTrip(const Settings& settings) {
    // Round trips per measurement, passed to the tool as text.
    const int iterations = settings.quick ? 300 : 2000;
    Heading("Round trip: command sent to completion seen, pty and simulated board, no pacing");
    Child child(Tool({"roundtrip", std::to_string(iterations)}));
    const Report r = Finished(child, "round trip");
    const std::string& out = child.Output();
    // Any failed round trip ends this benchmark with the tool's output instead of figures.
    if (Need(r, "failures", out) != 0) {
        throw std::runtime_error("round trips failed; the tool said:\n" + out);
    }
    std::printf("  %-44s %9s %9s %9s\n", "", "min us", "median us", "p90 us");
    std::printf("  %-44s %9.1f %9.1f %9.1f\n", "pty ping-pong, \"OK\\r\\n\" answer (baseline)",
                Need(r, "pingpong_min_us", out), Need(r, "pingpong_median_us", out),
                Need(r, "pingpong_p90_us", out));
    std::printf("  %-44s %9.1f %9.1f %9.1f\n", "SendCommand + AwaitCompletion, board",
                Need(r, "window_min_us", out), Need(r, "window_median_us", out),
                Need(r, "window_p90_us", out));
    std::printf("  %-44s %9.1f %9.1f %9.1f\n", "the same, window hidden (no painting)",
                Need(r, "hidden_min_us", out), Need(r, "hidden_median_us", out),
                Need(r, "hidden_p90_us", out));
    // Example: a 90 us window median over a 70 us ping-pong median gives 1.29, within 1.5.
    const double ratio = Need(r, "window_median_us", out) / Need(r, "pingpong_median_us", out);
    std::printf(
        "  window / ping-pong (medians): %.2f over %.0f round trips each; hidden window "
        "/ ping-pong: %.2f\n",
        ratio, Need(r, "samples", out),
        Need(r, "hidden_median_us", out) / Need(r, "pingpong_median_us", out));
    AddGoal("round trip within 1.5 times the pty ping-pong (medians)", Format("%.2f", ratio),
            ratio <= 1.5);
}

// ---- idle and a wait that runs out ----

void Idle(const Settings& settings) {
    // Length of each idle period in seconds, passed to every child.
    const int seconds = settings.quick ? 5 : 10;
    const int reps = settings.quick ? 2 : 6;
    Heading(
        Format("Idle: %.0f s with the port open and nothing arriving, %.0f repetitions, side "
               "by side; CPU as %% of one core",
               seconds, reps));
    std::unique_ptr<XServer> x = settings.x ? std::make_unique<XServer>() : nullptr;
    // The bare dialog runs on X when there is a server, otherwise offscreen.
    const Platform bareOn = x ? OnX(*x) : Offscreen();
    std::vector<double> bare;
    std::vector<double> cat;
    // Finished blocks until the child ends, so each call waits out that child's idle period; the
    // share is idle_cpu over idle_wall in percent.
    const auto share = [](Child& child) {
        const Report r = Finished(child, "idle");
        return 100.0 * Need(r, "idle_cpu", child.Output()) / Need(r, "idle_wall", child.Output());
    };
    // Every build's window offscreen and on X, a bare dialog and cat, side
    // by side.
    struct Column {
        Build build;
        Platform platform;
        std::string name;
        std::vector<double> share;
    };
    std::vector<Column> columns;
    for (const Build& build : Builds(settings)) {
        columns.push_back({build, Offscreen(), Label(build, "offscreen"), {}});
        if (x) {
            columns.push_back({build, OnX(*x), Label(build, "X"), {}});
        }
    }
    // In each repetition every window, the bare dialog and cat run at the same time.
    for (int r = 0; r < reps; ++r) {
        std::vector<std::unique_ptr<Pty>> boards;
        std::vector<std::unique_ptr<Child>> windows;
        for (const Column& column : columns) {
            boards.push_back(std::make_unique<Pty>());
            windows.push_back(std::make_unique<Child>(
                Tool({"idle", boards.back()->SlavePath(), std::to_string(seconds)}, column.build),
                column.platform.env));
        }
        // The bare dialog is always this build's.
        Child bareDialog(Tool({"idle-bare", std::to_string(seconds)}), bareOn.env);
        // The board answers the window's "info" as a real one would.
        for (const auto& port : boards) {
            if (!port->ReadUntil("info\r", kReadyMs)) {
                throw std::runtime_error("idle: the window did not send info");
            }
            // Each board answers its window's info so the window is not left waiting on an
            // exchange while idle.
            port->WriteAll("info\r\nOrvanel reader board\r\nOK\r\n");
        }
        // Readiness is awaited only after every board has answered.
        for (const auto& window : windows) {
            NeedReady(*window, "idle");
        }
        NeedReady(bareDialog, "idle");
        // Started only after all children are ready; its wall time spans the wait for every child
        // to finish.
        CatReader catReader;
        catReader.Start();
        const Clock::time_point catStart = Clock::now();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            columns[c].share.push_back(share(*windows[c]));
        }
        bare.push_back(share(bareDialog));
        const double catWall = std::chrono::duration<double>(Clock::now() - catStart).count();
        // Cat's share is its CPU over that span: 0.002 s over 10 s gives 0.02%.
        cat.push_back(100.0 * catReader.Finish(catStart).cpuSeconds / catWall);
    }
    const auto row = [](const std::string& name, const std::vector<double>& values) {
        if (values.empty()) {
            return;
        }
        const Stats s = Summarise(values);
        std::printf("  %-40s %10.4f %10.4f %10.4f\n", name.c_str(), s.min, s.median, s.max);
    };
    std::printf("  %-40s %10s %10s %10s\n", "% of a core", "min", "median", "max");
    row("cat on an idle pty (floor)", cat);
    row("bare QDialog (" + bareOn.name + ", baseline)", bare);
    for (const Column& column : columns) {
        row("main window, port open (" + column.name + ")", column.share);
        if (column.build.name.empty()) {
            const Stats s = Summarise(column.share);
            AddGoal("idle (" + column.name + "): under 0.1% of a core (median)",
                    Format("%.4f%%", s.median), s.median < 0.1);
        }
    }
}

// Number of waits; the tool reports how many ran out and is given this count as text.
void Timeout(const Settings& settings) {
    const int waits = settings.quick ? 2 : 5;
    Heading("A wait that runs out: SendCommand + AwaitCompletion(2000), the board withholds OK");
    // The simulated board withholds every OK, so each wait must run out; it stays alive until the
    // child has been reaped below.
    sim::SimulatedReader board;
    sim::Faults faults;
    faults.withholdOk = true;
    board.SetFaults(faults);
    if (!board.Start()) {
        throw std::runtime_error("the simulated board did not start: " + board.error());
    }
    Child child(Tool({"timeout", board.SlavePath(), std::to_string(waits)}));
    const Report r = Finished(child, "timeout");
    const std::string& out = child.Output();
    const double wall = Need(r, "wait_wall", out);
    const double share = 100.0 * Need(r, "wait_cpu", out) / wall;
    // Every wait must have run out and at least one reply line per wait must have arrived, or the
    // benchmark fails with the tool's output.
    if (Need(r, "timed_out", out) != waits || Need(r, "reply_lines", out) < waits) {
        throw std::runtime_error("the waits did not run out on the board's reply; it said:\n" +
                                 out);
    }
    std::printf("  %d waits, %.3f s each on average; the board's reply lines arrived each time\n",
                waits, wall / waits);
    std::printf("  CPU %.4f s = %.4f%% of a core\n", Need(r, "wait_cpu", out), share);
    AddGoal("a 2 s wait that runs out: under 5% of a core", Format("%.4f%%", share), share < 5.0);
}

// Offscreen Qt and a private runtime folder for every window this run starts.
std::string PrepareEnvironment() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A non-empty XDG_RUNTIME_DIR already set is kept, and the empty return tells Main there is
    // nothing to remove.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        return {};
    }
    // mkdtemp replaces the XXXXXX in the array in place with a unique name.
    char dir[] = "/tmp/orv-bench-runtime-XXXXXX";  // mkdtemp makes it 0700
    if (::mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    // Set in this environment before any child starts, so every child inherits it; Main removes it
    // after all benchmarks.
    return dir;
}

// Unset or empty gives `otherwise`; any other value except exactly "0" is true, so "no" counts as
// true.
bool EnvironmentSays(const char* name, bool otherwise) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return otherwise;
    }
    return std::string(value) != "0";
}

int Main(int argc, char** argv) {
    Settings settings;
    settings.quick = EnvironmentSays("QUICK", false);
    // picocom runs inside tmux, so both must be in PATH.
    settings.picocom = HaveProgram("picocom") && HaveProgram("tmux");
    settings.x = EnvironmentSays("X", true) && HaveProgram("Xvfb");
    settings.cutecom = settings.x && HaveProgram("cutecom") && HaveProgram("xdotool");
    if (const char* shots = std::getenv("BENCH_SHOTS")) {
        settings.shots = shots;
    }
    if (const char* compare = std::getenv("COMPARE")) {
        settings.compare = compare;
        const char* name = std::getenv("COMPARE_NAME");
        // COMPARE set but empty still sets compare to an empty string, which Builds treats as no
        // comparison.
        settings.compareName = name != nullptr && *name != '\0' ? name : "compared";
    }
    // When no benchmark is named, they run in this order.
    const std::vector<std::pair<std::string, std::function<void(const Settings&)>>> all = {
        {"startup", Startup},     {"console", Console}, {"flood", Flood},     {"rate", Rate},
        {"roundtrip", RoundTrip}, {"idle", Idle},       {"timeout", Timeout},
    };
    // Named benchmarks run in the order given; a name given twice runs twice.
    std::vector<std::string> chosen(argv + 1, argv + argc);
    if (chosen.empty()) {
        for (const auto& [name, run] : all) {
            chosen.push_back(name);
        }
    }
    // All names are checked before any benchmark runs; an unknown one exits with 2 and nothing
    // run.
    for (const std::string& name : chosen) {
        bool known = false;
        for (const auto& entry : all) {
            known = known || entry.first == name;
        }
        if (!known) {
            std::fprintf(stderr, "gui_bench: no benchmark named %s\n", name.c_str());
            return 2;
        }
    }
    // Prepared after the names are checked, so a bad name leaves no runtime folder behind.
    const std::string runtime = PrepareEnvironment();
    std::printf("Window benchmarks%s on %u cores; %s; %s; %s\n", settings.quick ? " (QUICK)" : "",
                std::thread::hardware_concurrency(),
                settings.x ? "offscreen and on Xvfb" : "offscreen only (no Xvfb, or X=0)",
                settings.cutecom ? "with CuteCom" : "without CuteCom (cutecom or xdotool missing)",
                settings.picocom ? "with picocom" : "without picocom (picocom or tmux missing)");
    std::fflush(stdout);
    int failed = 0;
    for (const std::string& name : chosen) {
        for (const auto& [entry, run] : all) {
            if (entry != name) {
                continue;
            }
            // Each benchmark's exception is caught here, so one failure prints FAILED and the rest
            // still run.
            try {
                run(settings);
            } catch (const std::exception& e) {
                std::printf("  FAILED: %s\n", e.what());
                ++failed;
            }
            std::fflush(stdout);
        }
    }
    // Removed before the goals are printed, once every child of every benchmark has ended.
    if (!runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }
    Heading("Goals");
    for (const Goal& goal : goals) {
        std::printf("  %-7s %-96s %s\n", goal.met ? "met" : "MISSED", goal.what.c_str(),
                    goal.figure.c_str());
    }
    // Exits 1 when any benchmark threw; missed goals alone leave the exit status 0.
    return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace bench

// Tool children are this program started with "tool" as its first argument.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "tool") {
        return bench::RunTool(argc, argv);
    }
    return bench::Main(argc, argv);
}

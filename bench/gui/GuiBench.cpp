// The window's performance figures, each against a baseline measured in the
// same run, printed as tables with the goal each figure is held to.
//
//   gui_bench [BENCHMARK...]     all when none is named
//
// Benchmarks: startup, console, flood, rate, roundtrip, idle, timeout.
// QUICK=1 in the environment gives a short smoke run with smaller sizes and
// fewer repetitions. The window runs offscreen in a child process of its
// own (see ToolModes.h), so its CPU and memory are its own.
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

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kReadyMs = 30000;

struct Settings {
    bool quick = false;
    bool picocom = false;
};

struct Goal {
    std::string what;
    std::string figure;
    bool met = false;
};
std::vector<Goal> goals;

void AddGoal(const std::string& what, const std::string& figure, bool met) {
    goals.push_back({what, figure, met});
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

void Heading(const std::string& title) {
    std::printf("\n== %s\n", title.c_str());
    std::fflush(stdout);
}

std::vector<std::string> Tool(const std::vector<std::string>& args) {
    std::vector<std::string> command{"tool"};
    command.insert(command.end(), args.begin(), args.end());
    return SelfCommand(std::move(command));
}

// Reaps a tool child and returns its report; throws when it failed.
Report Finished(Child& child, const char* what) {
    const Child::Exit exit = child.Finish();
    if (!WIFEXITED(exit.status) || WEXITSTATUS(exit.status) != 0) {
        throw std::runtime_error(std::string(what) + ": the tool failed; it said:\n" +
                                 child.Output());
    }
    return ParseReport(child.Output());
}

void NeedReady(Child& child, const char* what) {
    if (!child.WaitFor("ready", kReadyMs)) {
        throw std::runtime_error(std::string(what) + ": the tool did not get ready; it said:\n" +
                                 child.Output());
    }
}

double Kb2Mb(double kb) {
    return kb / 1024.0;
}

// ---- start-up ----

void Startup(const Settings& settings) {
    const int reps = settings.quick ? 3 : 10;
    Heading("Start-up: process start to the first paint of a shown window (offscreen)");
    std::vector<double> window;
    std::vector<double> bare;
    auto once = [](bool main) {
        Pty board;  // a fresh silent port each time
        const long long start = NowNs();
        Child child(main ? Tool({"startup-window", board.SlavePath()}) : Tool({"startup-bare"}));
        const Report report = Finished(child, "start-up");
        return SecondsBetween(start,
                              static_cast<long long>(Need(report, "painted_ns", child.Output()))) *
               1000.0;
    };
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
    const Stats w = Summarise(window);
    const Stats b = Summarise(bare);
    std::printf("  %-34s %10s %10s %10s\n", "", "min ms", "median ms", "max ms");
    std::printf("  %-34s %10.1f %10.1f %10.1f\n", "bare QDialog (baseline)", b.min, b.median,
                b.max);
    std::printf("  %-34s %10.1f %10.1f %10.1f\n", "main window on a pty port", w.min, w.median,
                w.max);
    std::printf("  window / bare dialog: %.2f (median), %.2f (min); %d runs each\n",
                w.median / b.median, w.min / b.min, reps);
}

// ---- console ----

void Console(const Settings& settings) {
    Heading("Console: cost per appended line by console size, and memory (offscreen window)");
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
    const double ratio = at100k / at10k;
    std::printf("  100,000 / 10,000: %.2f\n", ratio);
    std::printf("  RSS with an empty console        %8.1f MB\n", Kb2Mb(empty));
    std::printf("  RSS with 100,000 lines           %8.1f MB  (+%.1f MB, %.0f bytes per line)\n",
                Kb2Mb(full), Kb2Mb(full - empty), (full - empty) * 1024.0 / 100000.0);
    std::printf("  RSS after 100,000 more lines     %8.1f MB  (%.0f lines kept)\n", Kb2Mb(after),
                Need(r, "lines_after_200k", out));
    AddGoal("console cost flat from 10,000 to 100,000 lines (ratio under 1.5)",
            Format("%.2f", ratio), ratio < 1.5);
    AddGoal("console memory flat past its cap (RSS after 200,000 lines within 10% of 100,000)",
            Format("%.1f MB vs %.1f MB", Kb2Mb(after), Kb2Mb(full)), after < full * 1.1);
}

// ---- flood ----

struct FloodRun {
    double wall = 0;
    double cpu = 0;
    double peakMb = 0;
    double readyMb = 0;    // window only: RSS before the stream
    bool complete = true;  // window only: false when its time ran out
    double linesSeen = 0;  // window only
};

// The window takes `stream` on a pty; it gives up `budget` seconds after
// it is ready. A flood is written at once and timed from its first byte.
// With `paced`, called once the window is ready, the stream goes at the
// board's rate from the moment `paced` returns and the window times it.
FloodRun WindowStream(const Stream& stream, int budget,
                      const std::function<Clock::time_point()>& paced = {}) {
    Pty board;
    Child child(Tool({"stream", board.SlavePath(), std::to_string(budget)}));
    NeedReady(child, "stream");
    const Clock::time_point pacedStart = paced ? paced() : Clock::time_point{};
    const long long start = NowNs();
    StopSignal stop;
    std::thread writer([&] {
        if (paced) {
            PacedWrite(board.Master(), stream.bytes, pacedStart, stop);
        } else {
            WriteUnlessStopped(board.Master(), stream.bytes, stop);
        }
    });
    Report r;
    try {
        r = Finished(child, "stream");
    } catch (...) {
        stop.Raise();
        writer.join();
        throw;
    }
    stop.Raise();
    writer.join();
    const std::string& out = child.Output();
    FloodRun run;
    run.complete = Need(r, "finished", out) != 0;
    run.linesSeen = Need(r, "lines_seen", out);
    if (Need(r, "out_of_order", out) != 0 ||
        (run.complete && (run.linesSeen != static_cast<double>(stream.lines) ||
                          Need(r, "lines_expected", out) != static_cast<double>(stream.lines)))) {
        throw std::runtime_error("the window lost or reordered lines; it said:\n" + out);
    }
    const double end = Need(r, "end_ns", out);
    run.wall = paced ? SecondsBetween(static_cast<long long>(Need(r, "begin_ns", out)),
                                      static_cast<long long>(end))
                     : SecondsBetween(start, static_cast<long long>(end));
    run.cpu = Need(r, "cpu_end", out) - Need(r, "cpu_begin", out);
    run.peakMb = Kb2Mb(Need(r, "hwm_kb", out));
    run.readyMb = Kb2Mb(Need(r, "rss_ready_kb", out));
    return run;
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
    const ReaderFigures f = reader.Finish(start);
    FloodRun run;
    run.wall = f.wallSeconds;
    run.cpu = f.cpuSeconds;
    run.peakMb = Kb2Mb(static_cast<double>(f.peakKb));
    return run;
}

std::unique_ptr<PicocomReader> ReadyPicocom() {
    auto picocom = std::make_unique<PicocomReader>();
    if (!picocom->Ready(10000)) {
        throw std::runtime_error(picocom->Error());
    }
    return picocom;
}

Stats WallStats(const std::vector<FloodRun>& runs) {
    std::vector<double> wall;
    for (const FloodRun& run : runs) {
        wall.push_back(run.wall);
    }
    return Summarise(wall);
}

void PrintRuns(const char* name, const std::vector<FloodRun>& runs) {
    std::vector<double> cpu;
    std::vector<double> peak;
    for (const FloodRun& run : runs) {
        cpu.push_back(run.cpu);
        peak.push_back(run.peakMb);
    }
    const Stats w = WallStats(runs);
    const Stats c = Summarise(cpu);
    const Stats p = Summarise(peak);
    std::printf("  %-30s %8.3f %8.3f %8.3f %8.3f %9.1f\n", name, w.min, w.median, c.min, c.median,
                p.max);
}

void Flood(const Settings& settings) {
    const std::size_t size = (settings.quick ? 4 : 20) * kMiB;
    const int reps = settings.quick ? 1 : 3;
    const int budget = settings.quick ? 15 : 60;
    const Stream stream = MixedReplies(size);
    Heading(Format("Throughput: %.0f MiB of reply lines (%.0f lines) through a pty",
                   static_cast<double>(size / kMiB), static_cast<double>(stream.lines)));
    std::vector<FloodRun> window;
    std::vector<FloodRun> cat;
    std::vector<FloodRun> picocom;
    for (int r = 0; r < reps; ++r) {
        CatReader catReader;
        cat.push_back(BaselineStream(catReader, stream));
        if (settings.picocom) {
            auto reader = ReadyPicocom();
            picocom.push_back(BaselineStream(*reader, stream));
        }
        // A window that runs out of time once is not run again.
        if (window.empty() || window.back().complete) {
            window.push_back(WindowStream(stream, budget));
        }
    }
    std::printf("  %-30s %8s %8s %8s %8s %9s\n", "", "wall min", "median", "CPU min", "median",
                "peak MB");
    PrintRuns("cat (floor)", cat);
    if (settings.picocom) {
        PrintRuns("picocom in tmux", picocom);
    }
    const FloodRun& last = window.back();
    double peak = 0;
    for (const FloodRun& run : window) {
        peak = std::max(peak, run.peakMb);
    }
    if (!last.complete) {
        const double rate = last.linesSeen / last.wall;
        std::printf(
            "  %-30s ran out of its %d s: %.0f of %.0f lines in %.1f s (%.0f lines/s, "
            "%.3f CPU s), peak %.1f MB\n",
            "window", budget, last.linesSeen, static_cast<double>(stream.lines), last.wall, rate,
            last.cpu, last.peakMb);
        const double needed = static_cast<double>(stream.lines) / rate;
        std::printf("  at that rate the whole stream would take about %.0f s\n", needed);
        if (settings.picocom) {
            const double ratio = needed / WallStats(picocom).median;
            AddGoal("flood: window no slower than picocom (wall ratio at most 1.0)",
                    Format("about %.0f (did not finish in %.0f s)", ratio, budget), false);
        }
        AddGoal("flood: window memory flat", "not known: the stream did not finish", false);
        return;
    }
    PrintRuns("window (every line counted)", window);
    // Memory is flat when a stream several times longer peaks no higher. The
    // shorter one still overfills the console's 100,000 lines (2 MiB does).
    const std::size_t shorter = std::max(size / 4, 2 * kMiB);
    const FloodRun reference = WindowStream(MixedReplies(shorter), budget);
    const double windowWall = WallStats(window).median;
    std::printf(
        "  window RSS before the stream %.1f MB, peak %.1f MB; peak with a %.0f MiB stream %.1f "
        "MB; %d runs each\n",
        window.front().readyMb, peak, static_cast<double>(shorter / kMiB), reference.peakMb, reps);
    std::printf("  window / cat wall (medians): %.2f\n", windowWall / WallStats(cat).median);
    if (settings.picocom) {
        const double ratio = windowWall / WallStats(picocom).median;
        std::printf("  window / picocom wall (medians): %.2f\n", ratio);
        AddGoal("flood: window no slower than picocom (wall ratio at most 1.0)",
                Format("%.2f", ratio), ratio <= 1.0);
    }
    AddGoal(Format("flood: window memory flat (peak within 10%% of a %.0f MiB stream's)",
                   static_cast<double>(shorter / kMiB)),
            Format("%.1f MB vs %.1f MB", peak, reference.peakMb),
            reference.complete && peak < reference.peakMb * 1.1);
}

// ---- the board's real rate ----

void Rate(const Settings& settings) {
    const int seconds = settings.quick ? 5 : 20;
    const int reps = settings.quick ? 2 : 6;
    Heading(
        Format("The board's rate: 11,520 bytes/s for %.0f s, %.0f repetitions; CPU as %% "
               "of one core",
               seconds, reps));
    struct Kind {
        const char* name;
        Stream stream;
        std::vector<double> window, cat, picocom;
    };
    const auto size = static_cast<std::size_t>(11520 * seconds);
    std::vector<Kind> kinds = {
        {"progress lines", ProgressLines(size), {}, {}, {}},
        {"48-byte text lines", TextLines48(size), {}, {}, {}},
    };
    std::printf("  %-4s %-20s %10s %10s %10s\n", "rep", "stream", "window %", "cat %", "picocom %");
    for (int r = 0; r < reps; ++r) {
        for (Kind& kind : kinds) {
            // The window and its baselines take the same paced stream side
            // by side, each on a pty of its own.
            CatReader cat;
            std::unique_ptr<PicocomReader> picocom = settings.picocom ? ReadyPicocom() : nullptr;
            FloodRun catRun;
            FloodRun picoRun;
            std::thread catThread;
            std::thread picoThread;
            const FloodRun windowRun = WindowStream(kind.stream, seconds + 60, [&] {
                const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
                catThread =
                    std::thread([&, start] { catRun = BaselineStream(cat, kind.stream, start); });
                if (picocom) {
                    picoThread = std::thread(
                        [&, start] { picoRun = BaselineStream(*picocom, kind.stream, start); });
                }
                return start;
            });
            catThread.join();
            if (picoThread.joinable()) {
                picoThread.join();
            }
            if (!windowRun.complete) {
                throw std::runtime_error("the window did not keep up with the board's rate");
            }
            kind.window.push_back(100.0 * windowRun.cpu / windowRun.wall);
            kind.cat.push_back(100.0 * catRun.cpu / catRun.wall);
            std::printf("  %-4d %-20s %10.3f %10.3f", r + 1, kind.name, kind.window.back(),
                        kind.cat.back());
            if (picocom) {
                kind.picocom.push_back(100.0 * picoRun.cpu / picoRun.wall);
                std::printf(" %10.3f", kind.picocom.back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("  %-25s %15s %15s %15s\n", "", "window min/med", "cat min/med", "picocom min/med");
    for (const Kind& kind : kinds) {
        const Stats w = Summarise(kind.window);
        const Stats c = Summarise(kind.cat);
        const Stats p = Summarise(kind.picocom);
        std::printf("  %-25s %7.3f/%-7.3f %7.3f/%-7.3f %7.3f/%-7.3f\n", kind.name, w.min, w.median,
                    c.min, c.median, p.min, p.median);
        AddGoal(std::string("board rate, ") + kind.name + ": window under 2% of a core (median)",
                Format("%.3f%% (min %.3f%%)", w.median, w.min), w.median < 2.0);
    }
}

// ---- round trip ----

void RoundTrip(const Settings& settings) {
    const int iterations = settings.quick ? 300 : 2000;
    Heading("Round trip: command sent to completion seen, pty and simulated board, no pacing");
    Child child(Tool({"roundtrip", std::to_string(iterations)}));
    const Report r = Finished(child, "round trip");
    const std::string& out = child.Output();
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
    const int seconds = settings.quick ? 10 : 60;
    Heading(Format("Idle: %.0f s with the port open and nothing arriving; CPU as %% of one core",
                   seconds));
    Pty board;
    Child window(Tool({"idle", board.SlavePath(), std::to_string(seconds)}));
    Child bare(Tool({"idle-bare", std::to_string(seconds)}));
    // The board answers the window's "info" as a real one would.
    if (!board.ReadUntil("info\r", kReadyMs)) {
        throw std::runtime_error("idle: the window did not send info");
    }
    board.WriteAll("info\r\nOrvanel reader board\r\nOK\r\n");
    NeedReady(window, "idle");
    NeedReady(bare, "idle");
    CatReader cat;
    cat.Start();
    const Clock::time_point catStart = Clock::now();
    const Report w = Finished(window, "idle");
    const Report b = Finished(bare, "idle");
    const double catWall = std::chrono::duration<double>(Clock::now() - catStart).count();
    const ReaderFigures catFigures = cat.Finish(catStart);
    const double windowShare =
        100.0 * Need(w, "idle_cpu", window.Output()) / Need(w, "idle_wall", window.Output());
    const double bareShare =
        100.0 * Need(b, "idle_cpu", bare.Output()) / Need(b, "idle_wall", bare.Output());
    const double catShare = 100.0 * catFigures.cpuSeconds / catWall;
    std::printf("  %-40s %10s %10s\n", "", "CPU s", "% of core");
    std::printf("  %-40s %10.4f %10.4f\n", "cat on an idle pty (floor)", catFigures.cpuSeconds,
                catShare);
    std::printf("  %-40s %10.4f %10.4f\n", "bare QDialog (baseline)",
                Need(b, "idle_cpu", bare.Output()), bareShare);
    std::printf("  %-40s %10.4f %10.4f\n", "main window, port open",
                Need(w, "idle_cpu", window.Output()), windowShare);
    AddGoal("idle: under 0.1% of a core", Format("%.4f%%", windowShare), windowShare < 0.1);
}

void Timeout(const Settings& settings) {
    const int waits = settings.quick ? 2 : 5;
    Heading("A wait that runs out: SendCommand + AwaitCompletion(2000), the board withholds OK");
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
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        return {};
    }
    char dir[] = "/tmp/orv-bench-runtime-XXXXXX";  // mkdtemp makes it 0700
    if (::mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    return dir;
}

int Main(int argc, char** argv) {
    Settings settings;
    const char* quick = std::getenv("QUICK");
    settings.quick = quick != nullptr && *quick != '\0' && std::string(quick) != "0";
    settings.picocom = HaveProgram("picocom") && HaveProgram("tmux");
    const std::vector<std::pair<std::string, std::function<void(const Settings&)>>> all = {
        {"startup", Startup},     {"console", Console}, {"flood", Flood},     {"rate", Rate},
        {"roundtrip", RoundTrip}, {"idle", Idle},       {"timeout", Timeout},
    };
    std::vector<std::string> chosen(argv + 1, argv + argc);
    if (chosen.empty()) {
        for (const auto& [name, run] : all) {
            chosen.push_back(name);
        }
    }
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
    const std::string runtime = PrepareEnvironment();
    std::printf("Window benchmarks%s on %u cores%s\n", settings.quick ? " (QUICK)" : "",
                std::thread::hardware_concurrency(),
                settings.picocom ? "" : "; picocom or tmux missing, so without picocom");
    std::fflush(stdout);
    int failed = 0;
    for (const std::string& name : chosen) {
        for (const auto& [entry, run] : all) {
            if (entry != name) {
                continue;
            }
            try {
                run(settings);
            } catch (const std::exception& e) {
                std::printf("  FAILED: %s\n", e.what());
                ++failed;
            }
            std::fflush(stdout);
        }
    }
    if (!runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }
    Heading("Goals");
    for (const Goal& goal : goals) {
        std::printf("  %-7s %-78s %s\n", goal.met ? "met" : "MISSED", goal.what.c_str(),
                    goal.figure.c_str());
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "tool") {
        return bench::RunTool(argc, argv);
    }
    return bench::Main(argc, argv);
}

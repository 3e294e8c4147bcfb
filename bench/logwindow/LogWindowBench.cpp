// What the exchange log window costs while a stream comes at the board's rate
// (115200 baud 8N1: 11,520 bytes per second) of progress lines, the densest
// in lines: two main windows, each in a process of its own on a pty of its
// own, take the same paced stream side by side, one with the log window open
// and one without. Long enough by default for the log window to reach its
// bound of rows and drop the oldest.
//
//   logwindow_bench [SECONDS [REPETITIONS]]   default 40 s, 5 repetitions
//   QUICK=1 logwindow_bench                   8 s, 2 repetitions
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "BenchSupport.h"
#include "ExchangeLogWindow.h"
#include "MainWindow.h"
#include <sys/wait.h>

namespace {

using namespace bench;

void Say(const char* key, double value) {
    std::printf("%s %.9g\n", key, value);
    std::fflush(stdout);
}

// Follows the session's log for the stream's first and last lines and notes
// the CPU time and the moment of each. The same in both processes.
class StreamWatch : public ISessionListener {
public:
    explicit StreamWatch(ReaderSession& session) : session_(session) { session_.AddListener(this); }
    ~StreamWatch() override { session_.RemoveListener(this); }

    void OnPortError(const std::string&) override {}
    void OnPortLost(const std::string&) override {}
    void OnLogChanged() override {
        const ExchangeLog& log = session_.Log();
        const std::uint64_t first = log.Added() - log.Entries().size();
        for (std::uint64_t n = std::max(seen_, first); n < log.Added() && !last_; ++n) {
            const std::string& text = log.Entries()[static_cast<std::size_t>(n - first)].text;
            if (!first_ && text == kBeginLine) {
                first_ = Moment{NowNs(), ProcessCpuSeconds()};
            } else if (first_ && text.rfind(kEndPrefix, 0) == 0) {
                last_ = Moment{NowNs(), ProcessCpuSeconds()};
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        }
        seen_ = log.Added();
    }

    // From the first line to the last: CPU seconds over wall seconds.
    void Report() const {
        Say("finished", last_ ? 1 : 0);
        Say("cpu_share",
            last_ ? (last_->cpu - first_->cpu) / SecondsBetween(first_->ns, last_->ns) : 0);
    }

private:
    struct Moment {
        long long ns;
        double cpu;
    };
    ReaderSession& session_;
    std::uint64_t seen_ = 0;
    std::optional<Moment> first_;
    std::optional<Moment> last_;
};

// The measured side: the main window on `port`, the log window opened with
// the user's Ctrl+L action when `open`; ends at the stream's last line or
// after `seconds`.
int Tool(const std::string& port, bool open, int seconds) {
    int argc = 1;
    char name[] = "logwindow_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    PortSetupOptions options;
    options.fixedPorts = {port};
    options.rememberPosition = false;
    MainWindow dlg(std::move(options));
    dlg.OnInitDialog();
    dlg.show();
    ExchangeLogWindow* log = nullptr;
    if (open) {
        for (QAction* action : dlg.actions()) {
            if (action->text() == "Exchange Log") {
                action->trigger();
            }
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            log = log != nullptr ? log : qobject_cast<ExchangeLogWindow*>(widget);
        }
        if (log == nullptr || !log->isVisible()) {
            std::fprintf(stderr, "logwindow_bench: the exchange log window did not open\n");
            return 1;
        }
    }
    StreamWatch watch(dlg.Session());
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    Say("ready", 1);
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    watch.Report();
    Say("rows", log != nullptr ? log->Model().rowCount() : 0);
    Say("hwm_kb", static_cast<double>(StatusKb(::getpid(), "VmHWM")));
    return 0;
}

struct Figures {
    double cpuPercent = 0;
    double peakMb = 0;
    double rows = 0;
};

Figures Read(Child& child, const char* which) {
    const Child::Exit exit = child.Finish();
    const std::string& out = child.Output();
    if (!WIFEXITED(exit.status) || WEXITSTATUS(exit.status) != 0) {
        throw std::runtime_error(std::string(which) + ": the tool failed; it said:\n" + out);
    }
    const Report r = ParseReport(out);
    if (Need(r, "finished", out) == 0) {
        throw std::runtime_error(std::string(which) + ": the stream did not end in time");
    }
    Figures f;
    f.cpuPercent = 100.0 * Need(r, "cpu_share", out);
    f.peakMb = Need(r, "hwm_kb", out) / 1024.0;
    f.rows = Need(r, "rows", out);
    return f;
}

int Main(int argc, char** argv) {
    const char* quickEnv = std::getenv("QUICK");
    const bool quick = quickEnv != nullptr && *quickEnv != '\0' && std::string(quickEnv) != "0";
    const int seconds = argc > 1 ? std::atoi(argv[1]) : quick ? 8 : 40;
    const int reps = argc > 2 ? std::atoi(argv[2]) : quick ? 2 : 5;
    if (seconds <= 0 || reps <= 0) {
        std::fprintf(stderr, "usage: logwindow_bench [SECONDS [REPETITIONS]]\n");
        return 2;
    }
    // Offscreen, with a private runtime folder, as the tests run.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    char runtime[] = "/tmp/orv-logwindow-bench-XXXXXX";
    if (::mkdtemp(runtime) != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    }

    const Stream stream =
        ProgressLines(static_cast<std::size_t>(11520) * static_cast<std::size_t>(seconds));
    std::printf(
        "\n== Exchange log window at the board's rate: progress lines, 11,520 bytes/s for "
        "%d s (%zu lines), %d repetitions, side by side; CPU as %% of one core\n",
        seconds, stream.lines, reps);
    std::printf("  %-4s %12s %12s %12s %14s %14s %10s\n", "rep", "closed %", "open %", "extra %",
                "closed peak MB", "open peak MB", "rows");
    std::fflush(stdout);
    std::vector<double> closed;
    std::vector<double> open;
    std::vector<double> extra;
    int status = 0;
    try {
        for (int r = 0; r < reps; ++r) {
            Pty boardClosed;
            Pty boardOpen;
            const std::string limit = std::to_string(seconds + 60);
            Child closedTool(SelfCommand({"tool", boardClosed.SlavePath(), "closed", limit}));
            Child openTool(SelfCommand({"tool", boardOpen.SlavePath(), "open", limit}));
            // Each board answers its window's "info" as a real one would, so
            // no exchange is left waiting for its "OK" during the stream.
            for (const Pty* board : {&boardClosed, &boardOpen}) {
                if (!board->ReadUntil("info\r", 30000)) {
                    throw std::runtime_error("a window did not send info");
                }
                board->WriteAll("\nOrvanel reader board\r\nOK\r");
            }
            if (!closedTool.WaitFor("ready", 30000) || !openTool.WaitFor("ready", 30000)) {
                throw std::runtime_error("a window did not get ready:\n" + closedTool.Output() +
                                         openTool.Output());
            }
            const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
            StopSignal stop;
            std::thread a([&] { PacedWrite(boardClosed.Master(), stream.bytes, start, stop); });
            std::thread b([&] { PacedWrite(boardOpen.Master(), stream.bytes, start, stop); });
            Figures c;
            Figures o;
            try {
                c = Read(closedTool, "log window closed");
                o = Read(openTool, "log window open");
            } catch (...) {
                stop.Raise();
                a.join();
                b.join();
                throw;
            }
            a.join();
            b.join();
            closed.push_back(c.cpuPercent);
            open.push_back(o.cpuPercent);
            extra.push_back(o.cpuPercent - c.cpuPercent);
            std::printf("  %-4d %12.3f %12.3f %12.3f %14.1f %14.1f %10.0f\n", r + 1, c.cpuPercent,
                        o.cpuPercent, extra.back(), c.peakMb, o.peakMb, o.rows);
            std::fflush(stdout);
        }
        const Stats sc = Summarise(closed);
        const Stats so = Summarise(open);
        const Stats se = Summarise(extra);
        std::printf(
            "  median: closed %.3f%%, open %.3f%%, extra %.3f%% of a core "
            "(extra min %.3f, max %.3f)\n",
            sc.median, so.median, se.median, se.min, se.max);
        std::printf(
            "  %-7s log window open costs under 2%% of a core more than closed (median): "
            "%.3f%%\n",
            se.median < 2.0 ? "met" : "MISSED", se.median);
    } catch (const std::exception& e) {
        std::printf("  FAILED: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "tool") {
        return Tool(argv[2], std::string(argv[3]) == "open", std::atoi(argv[4]));
    }
    return Main(argc, argv);
}

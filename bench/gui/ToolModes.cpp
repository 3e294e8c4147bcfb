#include "ToolModes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>

#include "BenchSupport.h"
#include "MainWindow.h"
#include "SimulatedReader.h"

namespace bench {
namespace {

void Say(const char* key, double value) {
    std::printf("%s %.9g\n", key, value);
    std::fflush(stdout);
}

void Fail(const std::string& why) {
    std::fprintf(stderr, "gui_bench tool: %s\n", why.c_str());
    std::fflush(stderr);
    std::exit(1);
}

// Runs the event loop for `ms` milliseconds.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window as the program builds it, on `port`; `before` runs just
// before it is shown.
std::unique_ptr<MainWindow> OpenWindow(const std::string& port,
                                       const std::function<void(QWidget&)>& before = {}) {
    PortSetupOptions options;
    options.fixedPorts = {port};
    options.rememberPosition = false;
    auto dlg = std::make_unique<MainWindow>(std::move(options));
    dlg->OnInitDialog();
    if (before) {
        before(*dlg);
    }
    dlg->show();
    return dlg;
}

long SelfKb(const char* field) {
    return StatusKb(::getpid(), field);
}

// Settles after start-up, then tells the driver this side is ready.
void SettleAndSayReady(int ms) {
    RunFor(ms);
    Say("rss_ready_kb", static_cast<double>(SelfKb("VmRSS")));
    Say("ready", 1);
}

// Notes the end of the first paint of a window: the moment its paint pass
// has finished, seen as the next queued call after its first paint event.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QMetaObject::invokeMethod(
                this,
                [] {
                    Say("painted_ns", static_cast<double>(NowNs()));
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool seen_ = false;
};

int StartupWindow(const std::string& port) {
    std::unique_ptr<FirstPaint> paint;
    auto dlg =
        OpenWindow(port, [&](QWidget& window) { paint = std::make_unique<FirstPaint>(window); });
    return QApplication::exec();
}

int StartupBare() {
    QDialog dialog;
    dialog.setWindowTitle("bare");
    FirstPaint paint(dialog);
    dialog.show();
    return QApplication::exec();
}

// Follows the console as a stream from BenchSupport arrives: every numbered
// line must come once and in order, every progress line must leave a glyph.
// While the stream runs it also counts the paint events of the window (the
// console's rows, its scroll bar, everything else, and the pixels each
// asked for) and how long a new line waits for the console's next paint.
class LineAccount : public QObject {
public:
    LineAccount(ConsoleView& console, std::function<void()> onEnd)
        : console_(console), onEnd_(std::move(onEnd)) {
        QObject::connect(&console, &ConsoleView::LineAdded, &console,
                         [this](int row) { Take(console_.Line(row)); });
        qApp->installEventFilter(this);
    }

    // The stream did not end in time: the figures so far.
    void Cut() {
        if (begun_ && !ended_) {
            endNs_ = NowNs();
            cpuEnd_ = ProcessCpuSeconds();
            ended_ = true;
        }
    }

    void Report() {
        Say("finished", numberedEnd_ ? 1 : 0);
        Say("begin_ns", static_cast<double>(beginNs_));
        Say("end_ns", static_cast<double>(endNs_));
        Say("cpu_begin", cpuBegin_);
        Say("cpu_end", cpuEnd_);
        Say("lines_expected", static_cast<double>(expected_));
        Say("lines_seen", static_cast<double>(numbered_ + progress_));
        Say("out_of_order", static_cast<double>(outOfOrder_));
        Say("console_paints", consolePaints_);
        Say("console_paint_px", consolePixels_);
        Say("scrollbar_paints", scrollBarPaints_);
        Say("other_paints", otherPaints_);
        Say("other_paint_px", otherPixels_);
        const Stats wait = Summarise(waitsMs_);
        std::sort(waitsMs_.begin(), waitsMs_.end());
        Say("paint_wait_median_ms", wait.median);
        Say("paint_wait_p99_ms", waitsMs_.empty() ? 0 : waitsMs_[waitsMs_.size() * 99 / 100]);
        Say("paint_wait_max_ms", wait.max);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || !begun_ || ended_) {
            return false;
        }
        double pixels = 0;
        for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) {
            pixels += static_cast<double>(rect.width()) * rect.height();
        }
        if (object == console_.viewport()) {
            ++consolePaints_;
            consolePixels_ += pixels;
            if (waitingSince_ != 0) {
                waitsMs_.push_back(static_cast<double>(NowNs() - waitingSince_) / 1e6);
                waitingSince_ = 0;
            }
        } else if (object == console_.verticalScrollBar()) {
            ++scrollBarPaints_;
        } else {
            ++otherPaints_;
            otherPixels_ += pixels;
        }
        return false;
    }

private:
    void Take(const std::string& line) {
        if (ended_) {
            return;
        }
        if (!begun_) {
            if (line == kBeginLine) {
                begun_ = true;
                beginNs_ = NowNs();
                streamBytes_ = line.size() + 1;
                cpuBegin_ = ProcessCpuSeconds();
            }
            return;
        }
        // The wait counts from when the board wrote the line's last byte, so
        // that time the bytes spent in the driver or the port counts too. A
        // paced stream's bytes go out on a schedule from its first burst,
        // which holds the begin line and comes after a quiet spell, so it is
        // taken at once; a flood comes ahead of that schedule, and then its
        // arrival counts.
        streamBytes_ += line.size() + 1;  // the console's line and its "\r"
        const long long now = NowNs();
        if (waitingSince_ == 0) {
            waitingSince_ = std::min(now, beginNs_ + PacedDueNs(streamBytes_ - 1));
        }
        if (line == "\\" || line == "/") {
            ++progress_;
            return;
        }
        const std::string end = kEndPrefix;
        if (line.compare(0, end.size(), end) == 0) {
            ended_ = true;
            numberedEnd_ = true;
            endNs_ = NowNs();
            cpuEnd_ = ProcessCpuSeconds();
            expected_ = std::strtoull(line.c_str() + end.size(), nullptr, 10);
            onEnd_();
            return;
        }
        const std::size_t hash = line.rfind(" #");
        const unsigned long long sequence =
            hash == std::string::npos ? ~0ULL : std::strtoull(line.c_str() + hash + 2, nullptr, 10);
        if (sequence != numbered_) {
            ++outOfOrder_;
        }
        ++numbered_;
    }

    ConsoleView& console_;
    std::function<void()> onEnd_;
    bool begun_ = false;
    bool ended_ = false;
    bool numberedEnd_ = false;
    long long beginNs_ = 0;
    long long endNs_ = 0;
    double cpuBegin_ = 0;
    double cpuEnd_ = 0;
    unsigned long long expected_ = 0;
    unsigned long long numbered_ = 0;
    unsigned long long progress_ = 0;
    unsigned long long outOfOrder_ = 0;
    double consolePaints_ = 0;
    double consolePixels_ = 0;
    double scrollBarPaints_ = 0;
    double otherPaints_ = 0;
    double otherPixels_ = 0;
    long long waitingSince_ = 0;   // the first line not yet painted was written then
    std::size_t streamBytes_ = 0;  // of the stream, up to the last line taken
    std::vector<double> waitsMs_;
};

// Follows a stream until its end line or, at most, `seconds` after ready.
int StreamMode(const std::string& port, int seconds) {
    auto dlg = OpenWindow(port);
    auto quit = [] { QCoreApplication::exit(0); };
    LineAccount account(dlg->Console(), [quit] {
        // After the channel has finished with the chunk in hand.
        QTimer::singleShot(0, qApp, quit);
    });
    SettleAndSayReady(300);
    QTimer::singleShot(seconds * 1000, qApp, quit);
    const int code = QApplication::exec();
    account.Cut();
    account.Report();
    Say("rss_end_kb", static_cast<double>(SelfKb("VmRSS")));
    Say("hwm_kb", static_cast<double>(SelfKb("VmHWM")));
    return code;
}

// Appends `count` numbered lines to the console the way the port's chunks
// reach it, `perPass` lines per pass of the event loop.
void Feed(MainWindow& dlg, int count, int perPass, std::size_t& sequence) {
    std::string chunk;
    for (int done = 0; done < count;) {
        chunk.clear();
        const int n = std::min(perPass, count - done);
        for (int i = 0; i < n; ++i) {
            chunk += NumberedLine("UID: 04A2B3C4D5E680 ATQA: 0044", sequence++);
        }
        dlg.Channel().OnSerialChar(chunk.data(), chunk.size());
        QCoreApplication::processEvents();
        done += n;
    }
}

// Brings the console up to `count` lines through the channel with the
// window hidden: a hidden view skips the per-line work of a shown one, so
// filling takes seconds at any size. What is measured runs shown.
void FillHidden(MainWindow& dlg, int count, std::size_t& sequence) {
    dlg.hide();
    Feed(dlg, count, 1000, sequence);
    dlg.show();
    QCoreApplication::processEvents();
}

// Microseconds per appended line (median of `rounds` rounds of 500 lines,
// 50 per pass) with `level` lines in the console when each round starts.
double PerLineMicros(MainWindow& dlg, int level, int rounds, std::size_t& sequence) {
    constexpr int kRoundLines = 500;
    constexpr int kPerPass = 50;
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        const int count = dlg.Console().Count();
        if (count < level) {
            FillHidden(dlg, level - count, sequence);
        } else if (count > level) {
            dlg.Console().RemoveFront(count - level);
        }
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        Feed(dlg, kRoundLines, kPerPass, sequence);
        const auto end = Clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count() /
                          kRoundLines);
    }
    return Summarise(samples).median;
}

int ConsoleMode(int rounds) {
    Pty pty;  // a silent board, so the window runs with its port open
    auto dlg = OpenWindow(pty.SlavePath());
    RunFor(300);
    dlg->OnClear();
    QCoreApplication::processEvents();
    Say("line_bytes",
        static_cast<double>(NumberedLine("UID: 04A2B3C4D5E680 ATQA: 0044", 99999).size()));
    Say("rss_empty_kb", static_cast<double>(SelfKb("VmRSS")));
    std::size_t sequence = 0;
    Say("us_per_line_10k", PerLineMicros(*dlg, 10000, rounds, sequence));
    FillHidden(*dlg, 100000 - dlg->Console().Count(), sequence);
    Say("lines_at_100k", dlg->Console().Count());
    Say("rss_100k_kb", static_cast<double>(SelfKb("VmRSS")));
    Say("us_per_line_100k", PerLineMicros(*dlg, 100000, rounds, sequence));
    FillHidden(*dlg, 100000, sequence);  // another full console's worth through the cap
    Say("lines_after_200k", dlg->Console().Count());
    Say("rss_200k_kb", static_cast<double>(SelfKb("VmRSS")));
    return 0;
}

int IdleMode(QWidget& window, int seconds) {
    window.show();
    SettleAndSayReady(1000);
    const double cpu = ProcessCpuSeconds();
    const long long start = NowNs();
    RunFor(seconds * 1000);
    Say("idle_cpu", ProcessCpuSeconds() - cpu);
    Say("idle_wall", SecondsBetween(start, NowNs()));
    return 0;
}

int TimeoutMode(const std::string& port, int waits) {
    auto dlg = OpenWindow(port);
    SettleAndSayReady(1000);
    int timedOut = 0;
    int replyLines = 0;
    const double cpu = ProcessCpuSeconds();
    const long long start = NowNs();
    for (int i = 0; i < waits; ++i) {
        dlg->SendCommand("v -inv16\r", true);
        timedOut += dlg->AwaitCompletion(2000) ? 0 : 1;
        replyLines += dlg->ConsoleLineCount();
    }
    Say("wait_cpu", ProcessCpuSeconds() - cpu);
    Say("wait_wall", SecondsBetween(start, NowNs()));
    Say("waits", waits);
    Say("timed_out", timedOut);
    Say("reply_lines", replyLines);
    return 0;
}

// The least a round trip over a pseudo-terminal can cost: this thread
// writes a command line on the slave and reads until "OK\r\n"; a responder
// thread on the master answers every carriage return with "OK\r\n".
class PingPong {
public:
    PingPong() : slave_(pty_.OpenRawSlave()), responder_([this] { Respond(); }) {}
    ~PingPong() {
        const char bye[] = "bye\r";
        (void)::write(slave_, bye, sizeof bye - 1);
        responder_.join();
        ::close(slave_);
    }

    // One round trip in microseconds, or a negative number on failure.
    double Once(const std::string& command) {
        const auto start = Clock::now();
        if (::write(slave_, command.data(), command.size()) !=
            static_cast<ssize_t>(command.size())) {
            return -1;
        }
        std::string got;
        char buffer[256];
        while (got.size() < 4 || got.compare(got.size() - 4, 4, "OK\r\n") != 0) {
            const ssize_t n = ::read(slave_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return -1;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

private:
    void Respond() {
        std::string line;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r') {
                    line.push_back(buffer[i]);
                    continue;
                }
                if (line == "bye") {
                    return;
                }
                line.clear();
                (void)::write(pty_.Master(), "OK\r\n", 4);
            }
        }
    }

    Pty pty_;
    int slave_;
    std::thread responder_;
};

void Keep(double micros, std::vector<double>& samples, int& failures) {
    if (micros < 0) {
        ++failures;
    } else {
        samples.push_back(micros);
    }
}

// Reports min, median and 90th percentile as <name>_min_us and so on.
void SayStats(const std::string& name, std::vector<double> samples) {
    const Stats stats = Summarise(samples);
    std::sort(samples.begin(), samples.end());
    Say((name + "_min_us").c_str(), stats.min);
    Say((name + "_median_us").c_str(), stats.median);
    Say((name + "_p90_us").c_str(), samples[samples.size() * 9 / 10]);
}

int RoundTripMode(int iterations) {
    constexpr int kBlock = 100;
    constexpr int kWarmUp = 50;
    const std::string command = "rf -reset\r";
    sim::SimulatedReader board;  // no pacing, no delay
    if (!board.Start()) {
        Fail("the simulated board did not start: " + board.error());
    }
    auto dlg = OpenWindow(board.SlavePath());
    // Start-up sent "info": wait for its answer before measuring.
    if (!dlg->AwaitCompletion(5000)) {
        Fail("the board did not answer info");
    }
    PingPong pingPong;
    auto windowOnce = [&]() -> double {
        const auto start = Clock::now();
        dlg->SendCommand(command, true);
        if (!dlg->AwaitCompletion(1000)) {
            return -1;
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    std::vector<double> window;
    std::vector<double> hidden;
    std::vector<double> baseline;
    int failures = 0;
    for (int i = 0; i < kWarmUp; ++i) {
        failures += windowOnce() < 0 ? 1 : 0;
        failures += pingPong.Once(command) < 0 ? 1 : 0;
    }
    // Alternating blocks, so all see the same drift of the machine. The
    // hidden window shows what the round trip costs without painting.
    while (static_cast<int>(window.size()) < iterations) {
        for (int i = 0; i < kBlock; ++i) {
            Keep(pingPong.Once(command), baseline, failures);
        }
        for (int i = 0; i < kBlock; ++i) {
            Keep(windowOnce(), window, failures);
        }
        dlg->hide();
        for (int i = 0; i < kBlock; ++i) {
            Keep(windowOnce(), hidden, failures);
        }
        dlg->show();
    }
    SayStats("window", window);
    SayStats("hidden", hidden);
    SayStats("pingpong", baseline);
    Say("samples", static_cast<double>(window.size()));
    Say("failures", failures);
    return 0;
}

int Number(int argc, char** argv, int index) {
    if (index >= argc) {
        Fail("missing argument");
    }
    const int n = std::atoi(argv[index]);
    if (n <= 0) {
        Fail(std::string("not a positive number: ") + argv[index]);
    }
    return n;
}

std::string Text(int argc, char** argv, int index) {
    if (index >= argc) {
        Fail("missing argument");
    }
    return argv[index];
}

}  // namespace

int RunTool(int argc, char** argv) {
    if (argc < 3) {
        Fail("no mode");
    }
    const std::string mode = argv[2];
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    if (mode == "startup-window") {
        return StartupWindow(Text(argc, argv, 3));
    }
    if (mode == "startup-bare") {
        return StartupBare();
    }
    if (mode == "stream") {
        return StreamMode(Text(argc, argv, 3), Number(argc, argv, 4));
    }
    if (mode == "console") {
        return ConsoleMode(Number(argc, argv, 3));
    }
    if (mode == "idle") {
        auto dlg = OpenWindow(Text(argc, argv, 3));
        return IdleMode(*dlg, Number(argc, argv, 4));
    }
    if (mode == "idle-bare") {
        QDialog dialog;
        return IdleMode(dialog, Number(argc, argv, 3));
    }
    if (mode == "timeout") {
        return TimeoutMode(Text(argc, argv, 3), Number(argc, argv, 4));
    }
    if (mode == "roundtrip") {
        return RoundTripMode(Number(argc, argv, 3));
    }
    Fail("unknown mode " + mode);
    return 2;
}

}  // namespace bench

// Floods into the window through a pseudo-terminal: tens of megabytes of
// random bytes (every value, CR, LF and NUL included) and of progress lines.
// The event loop keeps answering within 100 ms, memory stays within what the
// console and exchange log caps allow, and every line that was finished on
// the wire is finished by the channel.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <poll.h>
#include <random>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "FaultsSupport.h"
#include "MainWindow.h"
#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::size_t kFloodBytes = 50 * std::size_t{1 << 20};
// A progress line costs the channel a console deletion and insertion for
// three bytes; the AddressSanitizer build (Debug, instrumented) runs that
// about ten times slower, so it floods 4 MiB of them (1.4 million lines)
// and allows each event-loop pass four times as long.
constexpr std::size_t kProgressFloodBytes =
    (faults::kAddressSanitizer ? 4 : 50) * std::size_t{1 << 20};
constexpr int kTickMs = 20;
constexpr qint64 kLongestGapMs = faults::kAddressSanitizer ? 400 : 100;
constexpr int kDeadlineMs = 150000;

// What the wire carried, as the board's end counted it.
struct Sent {
    std::uint64_t bytes = 0;
    std::uint64_t carriageReturns = 0;
    std::string lastLine;  // the last finished line, as the channel keeps it
    std::string tail;      // the unfinished line after the last CR, likewise
};

// The board's end of a pseudo-terminal and a thread that streams generated
// bytes into it as fast as the window takes them.
class FloodBoard {
public:
    // Fills the buffer with the next bytes; returns how many (0: the end).
    using Generator = std::function<std::size_t(char* buffer, std::size_t size)>;

    FloodBoard() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        path_ = name;
        // A descriptor of our own on the port keeps the master from hanging
        // up when the window closes; raw, so no byte is changed on the way.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
            ADD_FAILURE() << "cannot open " << path_ << ": " << std::strerror(errno);
            return;
        }
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        }
    }
    ~FloodBoard() {
        Stop();
        for (int fd : {master_, slave_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    FloodBoard(const FloodBoard&) = delete;
    FloodBoard& operator=(const FloodBoard&) = delete;

    const std::string& Path() const { return path_; }

    void Start(Generator generator) {
        thread_ = std::thread([this, generator = std::move(generator)] { Stream(generator); });
    }
    // Ends the stream early if it still runs, and joins the thread.
    void Stop() {
        if (thread_.joinable()) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t woken = ::write(wake_[1], &byte, 1);
            thread_.join();
        }
    }
    bool Finished() const { return finished_; }
    std::uint64_t Written() const { return written_; }
    const std::string& Failure() const { return failure_; }  // after Stop()

private:
    void Stream(const Generator& generator) {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            const std::size_t size = generator(buffer.data(), buffer.size());
            if (size == 0) {
                break;
            }
            std::size_t done = 0;
            while (done < size) {
                pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                    failure_ = std::string("poll: ") + std::strerror(errno);
                    return;
                }
                if (fds[1].revents != 0) {
                    failure_ = "stopped before the end";
                    return;
                }
                if ((fds[0].revents & POLLOUT) == 0) {
                    continue;
                }
                const ssize_t put = ::write(master_, buffer.data() + done, size - done);
                if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                if (put <= 0) {
                    failure_ = std::string("write: ") + std::strerror(errno);
                    return;
                }
                done += static_cast<std::size_t>(put);
                written_ += static_cast<std::uint64_t>(put);
            }
        }
        finished_ = true;
    }

    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string path_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> written_{0};
    std::string failure_;
};

// Keeps count of the lines in a stream the way the channel finishes them:
// CR ends a line, NUL is dropped, a line keeps its first kMaxLineBytes.
class LineCounter {
public:
    void Feed(const char* data, std::size_t size) {
        sent_.bytes += size;
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\r') {
                ++sent_.carriageReturns;
                sent_.lastLine.swap(sent_.tail);
                sent_.tail.clear();
            } else if (c != '\0' && sent_.tail.size() < CommandChannel::kMaxLineBytes) {
                sent_.tail.push_back(c);
            }
        }
    }
    const Sent& Result() const { return sent_; }

private:
    Sent sent_;
};

struct Figures {
    qint64 longestGapMs = 0;     // between two ticks of the 20 ms timer
    qint64 longestOwnGapMs = 0;  // the same less the time the OS kept the thread off the cores
    std::int64_t baselineRss = 0;
    std::int64_t peakRss = 0;
    std::int64_t laterRss = 0;  // when 60% of the flood had been written
    qint64 elapsedMs = 0;
    bool done = false;
};

class Flood : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(board_.Path().empty());
        PortSetupOptions options;
        options.fixedPorts = {board_.Path()};
        options.rememberPosition = false;
        dlg_ = std::make_unique<MainWindow>(std::move(options));
        dlg_->OnInitDialog();
        dlg_->show();
        ASSERT_TRUE(dlg_->Connected()) << "the window did not open " << board_.Path();
    }

    void TearDown() override {
        dlg_.reset();
        board_.Stop();
    }

    // Streams `total` bytes made by `generator`, runs the window's event loop
    // until every finished line has reached the channel, and measures it.
    Figures Run(std::size_t total, FloodBoard::Generator generator) {
        Figures figures;
        const std::uint64_t linesBefore = dlg_->Channel().LinesReceived();
        figures.baselineRss = faults::ResidentBytes();
        figures.peakRss = figures.baselineRss;

        auto remaining = std::make_shared<std::size_t>(total);
        board_.Start([this, remaining, generator](char* buffer, std::size_t size) {
            const std::size_t n = generator(buffer, std::min(size, *remaining));
            *remaining -= n;
            counter_.Feed(buffer, n);
            return n;
        });

        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        std::int64_t lastWaitNs = faults::ThreadRunQueueWaitNs();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const std::int64_t waitNs = faults::ThreadRunQueueWaitNs();
            figures.longestGapMs = std::max(figures.longestGapMs, now - lastTick);
            figures.longestOwnGapMs =
                std::max(figures.longestOwnGapMs, now - lastTick - (waitNs - lastWaitNs) / 1000000);
            lastTick = now;
            lastWaitNs = waitNs;
            const std::int64_t rss = faults::ResidentBytes();
            figures.peakRss = std::max(figures.peakRss, rss);
            if (figures.laterRss == 0 && board_.Written() >= total / 5 * 3) {
                figures.laterRss = rss;
            }
            // The counter is complete once the board has finished writing.
            if (board_.Finished() && dlg_->Channel().LinesReceived() - linesBefore ==
                                         counter_.Result().carriageReturns) {
                figures.done = true;
                loop.quit();
            }
        });
        QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
        tick.start(kTickMs);
        loop.exec();
        tick.stop();
        figures.elapsedMs = clock.elapsed();
        board_.Stop();
        std::cout << "[  figure  ] " << board_.Written() / (1 << 20) << " MiB in "
                  << figures.elapsedMs << " ms, " << counter_.Result().carriageReturns
                  << " lines; longest gap " << figures.longestGapMs << " ms ("
                  << figures.longestOwnGapMs << " ms without waits for a core); resident memory "
                  << figures.baselineRss / kMiB << " MiB before, " << figures.laterRss / kMiB
                  << " MiB at 60%, " << figures.peakRss / kMiB << " MiB at most\n";
        return figures;
    }

    FloodBoard board_;
    LineCounter counter_;
    std::unique_ptr<MainWindow> dlg_;
};

TEST_F(Flood, RandomBytes) {
    std::mt19937_64 random(20240917);
    const Figures figures = Run(kFloodBytes, [&random](char* buffer, std::size_t size) {
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = random();
            std::memcpy(buffer + i, &word, std::min<std::size_t>(8, size - i));
        }
        return size;
    });
    const Sent& sent = counter_.Result();
    ASSERT_TRUE(figures.done) << board_.Failure() << "; lines finished "
                              << dlg_->Channel().LinesReceived() << " of " << sent.carriageReturns;
    EXPECT_EQ(sent.bytes, kFloodBytes);
    EXPECT_LT(figures.longestOwnGapMs, kLongestGapMs);

    // Nothing lost at the end of the stream either: the last line and the
    // unfinished one after it are exactly as sent.
    CommandChannel& channel = dlg_->Channel();
    EXPECT_EQ(channel.LineBuffer(), sent.tail);
    const bool lastIsProgress = sent.lastLine.size() >= 2 && sent.lastLine[1] == '.';
    ASSERT_GT(channel.ConsoleLineCount(), 0);
    const std::string shown = channel.ConsoleLine(channel.ConsoleLineCount() - 1);
    if (lastIsProgress) {
        EXPECT_TRUE(shown == "\\" || shown == "/") << shown;
    } else {
        EXPECT_EQ(shown, sent.lastLine);
    }
    // Far more lines than the console keeps: it holds exactly its cap.
    ASSERT_GT(sent.carriageReturns, 2u * CommandChannel::kMaxConsoleLines);
    EXPECT_EQ(channel.ConsoleLineCount(), CommandChannel::kMaxConsoleLines);

    if (!faults::kAddressSanitizer) {
        // The console and the exchange log each keep 100,000 lines of about
        // 256 bytes (a CR in every 256 random bytes) with their bookkeeping,
        // beside the window's 4 MiB inbox and the allocator's slack.
        constexpr std::int64_t kPerLine = 256 + 128;
        constexpr std::int64_t kBound = 2 * CommandChannel::kMaxConsoleLines * kPerLine + 32 * kMiB;
        EXPECT_LT(figures.peakRss - figures.baselineRss, kBound);
        // The caps are reached half-way in: from then on memory is flat. A
        // console that kept every line would grow by 25 MiB more after 60%.
        EXPECT_LT(figures.peakRss - figures.laterRss, 12 * kMiB);
    }
}

TEST_F(Flood, ProgressLines) {
    static constexpr char kLine[] = ".\r\n";
    constexpr std::size_t kLineSize = sizeof kLine - 1;
    std::size_t phase = 0;
    const Figures figures = Run(kProgressFloodBytes, [&phase](char* buffer, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            buffer[i] = kLine[phase];
            phase = (phase + 1) % kLineSize;
        }
        return size;
    });
    const Sent& sent = counter_.Result();
    ASSERT_TRUE(figures.done) << board_.Failure() << "; lines finished "
                              << dlg_->Channel().LinesReceived() << " of " << sent.carriageReturns;
    EXPECT_LT(figures.longestOwnGapMs, kLongestGapMs);

    // The first line "." has no line feed before it and is no progress line;
    // every later one is, and they share one spinner line below it.
    CommandChannel& channel = dlg_->Channel();
    const std::uint64_t progressLines = sent.carriageReturns - 1;
    ASSERT_EQ(channel.ConsoleLineCount(), 2) << channel.ConsoleLine(2);
    EXPECT_EQ(channel.ConsoleLine(0), ".");
    EXPECT_EQ(channel.ConsoleLine(1), (progressLines - 1) % 2 == 0 ? "\\" : "/");
    EXPECT_EQ(static_cast<std::uint64_t>(channel.ProgressCounter()), progressLines);
    EXPECT_EQ(channel.LineBuffer(), sent.tail);
    if (!faults::kAddressSanitizer) {
        // One console line and the log's 100,000 short entries.
        EXPECT_LT(figures.peakRss - figures.baselineRss, 64 * kMiB);
    }
}

}  // namespace

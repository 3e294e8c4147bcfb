#include "SimulatedReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "Board.h"
#include "Replay.h"
#include "TranscriptReader.h"
#include <sys/ioctl.h>

namespace sim {
namespace {

constexpr std::size_t kMaxTranscript = 100000;
constexpr std::size_t kReadChunk = 4096;
// Received lines are not read while this much output waits for the tool.
constexpr std::size_t kMaxQueued = 64 * 1024;
// Paced output: bursts of this many bytes at 11,520 bytes per second.
constexpr std::size_t kPaceBurst = 64;
constexpr long kBytesPerSecond = 11520;
// Between the last byte of a hang-up fault and closing the master: bytes still
// queued in the pty when the master closes are lost, so the tool gets this
// long to read them.
constexpr std::chrono::milliseconds kHangUpGrace{100};

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool SetFlags(int fd, bool nonBlocking) {
    const int fl = ::fcntl(fd, F_GETFL);
    const int fdfl = ::fcntl(fd, F_GETFD);
    return fl >= 0 && fdfl >= 0 && ::fcntl(fd, F_SETFL, nonBlocking ? fl | O_NONBLOCK : fl) == 0 &&
           ::fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) == 0;
}

// Raw 8N1 at 115200: no echo, no line editing, no CR/LF translation.
bool MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string SlaveName(int master) {
    // ptsname() uses a static buffer.
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    const char* name = ::ptsname(master);
    return name == nullptr ? std::string() : std::string(name);
}

// Milliseconds from `now` until `when`, rounded up, so that poll() never wakes
// before the time and never spins with a zero time-out ahead of it.
int TimeoutUntil(Clock::time_point now, Clock::time_point when) {
    if (when <= now) {
        return 0;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when - now).count();
    return static_cast<int>(std::min<long long>((us + 999) / 1000, INT_MAX));
}

}  // namespace

struct SimulatedReader::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    Options options;
    std::string slavePath;
    std::string error;
    std::thread thread;
    // Opened by Start(); used only by the board thread while it runs, closed
    // by it on a hang-up and by Stop() after the join.
    int master = -1;
    int slave = -1;
    int wakeRead = -1;

    // Shared with the board thread.
    mutable std::mutex mutex;
    mutable std::condition_variable transcriptGrew;
    std::deque<std::string> transcript;
    Faults faults;
    bool faultsChanged = false;
    bool stopRequested = false;
    bool running = false;
    int wakeWrite = -1;

    void Wake() {  // with `mutex` held
        if (wakeWrite >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto n =
                ::write(wakeWrite, &byte, 1);  // full pipe: already woken
        }
    }

    bool OpenPty();
    bool PointLink();
    void RemoveLink() const;
    void CloseAll();
    void Record(const BoardOutput& out);
    void HangUp();
    std::unique_ptr<Responder> MakeResponder();
    void Serve(std::unique_ptr<Responder> board);
};

bool SimulatedReader::Impl::OpenPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error = Errno("posix_openpt");
        return false;
    }
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = Errno("grantpt/unlockpt");
        return false;
    }
    slavePath = SlaveName(master);
    if (slavePath.empty()) {
        error = Errno("ptsname");
        return false;
    }
    // Our own descriptor of the slave: while it is open, the tool closing the
    // port does not make the master report a hang-up.
    slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        error = Errno("open " + slavePath);
        return false;
    }
    if (!SetFlags(master, true) || !SetFlags(slave, false) || !MakeRaw(slave)) {
        error = Errno("setting up " + slavePath);
        return false;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        error = Errno("pipe");
        return false;
    }
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    if (!SetFlags(wakeRead, true) || !SetFlags(wakeWrite, true)) {
        error = Errno("pipe flags");
        return false;
    }
    return true;
}

bool SimulatedReader::Impl::PointLink() {
    if (options.linkPath.empty()) {
        return true;
    }
    // Made beside the final path and renamed over it, so the link is never missing
    // or pointing elsewhere halfway.
    const std::string temp = options.linkPath + ".new" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(slavePath.c_str(), temp.c_str()) != 0) {
        error = Errno("symlink " + temp);
        return false;
    }
    if (::rename(temp.c_str(), options.linkPath.c_str()) != 0) {
        error = Errno("rename to " + options.linkPath);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void SimulatedReader::Impl::RemoveLink() const {
    if (options.linkPath.empty()) {
        return;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(options.linkPath.c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath) {
        ::unlink(options.linkPath.c_str());  // only our own link, not one re-pointed by another
    }
}

void SimulatedReader::Impl::CloseAll() {
    CloseFd(master);
    CloseFd(slave);
    CloseFd(wakeRead);
    std::lock_guard<std::mutex> lock(mutex);
    CloseFd(wakeWrite);
}

void SimulatedReader::Impl::Record(const BoardOutput& out) {
    if (out.entries.empty() && !out.lfForEarlierEntry) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (out.lfForEarlierEntry && !transcript.empty()) {
        transcript.back().push_back('\n');
    }
    for (const auto& e : out.entries) {
        transcript.push_back(e);
        if (transcript.size() > kMaxTranscript) {
            transcript.pop_front();
        }
    }
    transcriptGrew.notify_all();
}

// Once the tool sees the hang-up, the board already reports that it does not
// run and its link is gone.
void SimulatedReader::Impl::HangUp() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        faults.hangUpAfterBytes = -1;
    }
    RemoveLink();
    CloseFd(master);
    CloseFd(slave);
}

void SimulatedReader::Impl::Serve(std::unique_ptr<Responder> board) {
    struct Pending {
        std::string bytes;
        std::chrono::milliseconds delay;
        std::size_t sent = 0;
        std::optional<Clock::time_point> due;  // set when it reaches the head of the queue
    };
    std::deque<Pending> queue;
    std::size_t queuedBytes = 0;
    Clock::time_point paceAt = Clock::now();
    long hangUpLeft = -1;
    std::optional<Clock::time_point> hangUpAt;
    auto enqueue = [&](std::vector<Piece> pieces) {
        for (auto& p : pieces) {
            queuedBytes += p.bytes.size();
            queue.push_back({std::move(p.bytes), p.delay, 0, std::nullopt});
        }
    };

    // Taken up before anything received is read, so faults set before a
    // command was written apply to that command.
    auto takeControl = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (faultsChanged) {
            board->SetFaults(faults);
            hangUpLeft = faults.hangUpAfterBytes;
            hangUpAt.reset();
            faultsChanged = false;
        }
        return !stopRequested;
    };

    for (;;) {
        if (!takeControl()) {
            return;
        }
        Clock::time_point now = Clock::now();
        if (hangUpLeft == 0) {
            if (!hangUpAt || now >= *hangUpAt) {
                return HangUp();
            }
            pollfd wake{wakeRead, POLLIN, 0};  // only Stop() is heard during the grace
            if (::poll(&wake, 1, TimeoutUntil(now, *hangUpAt)) > 0) {
                char drain[64];
                while (::read(wakeRead, drain, sizeof drain) > 0) {
                }
            }
            continue;
        }
        if (queue.empty()) {
            enqueue(board->Tick(now));  // the scan speaks only when the line is free
        }
        while (!queue.empty() && queue.front().bytes.empty()) {
            queue.pop_front();
        }
        int timeout = -1;
        bool wantOut = false;
        if (!queue.empty()) {
            Pending& head = queue.front();
            if (!head.due) {
                head.due = now + head.delay;
            }
            if (now < *head.due) {
                timeout = TimeoutUntil(now, *head.due);
            } else if (options.pace115200 && now < paceAt) {
                timeout = TimeoutUntil(now, paceAt);
            } else {
                wantOut = true;
            }
        } else if (const auto tick = board->NextTick()) {
            timeout = TimeoutUntil(now, *tick);
        }

        pollfd fds[2] = {{master, 0, 0}, {wakeRead, POLLIN, 0}};
        if (queuedBytes < kMaxQueued) {
            fds[0].events |= POLLIN;
        }
        if (wantOut) {
            fds[0].events |= POLLOUT;
        }
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return HangUp();
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (!takeControl()) {
            return;
        }
        if (hangUpLeft == 0) {
            continue;  // a hang-up at once: nothing more goes out
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            char buf[kReadChunk];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                // A tool that opened the port with TIOCEXCL leaves that flag on the
                // pty after it closes (a real serial device drops it on its last
                // close), so its own reopen would be refused to any user but root.
                // The board clears it whenever the tool has written; a second
                // opener is still turned away by the tool's flock().
                ::ioctl(slave, TIOCNXCL);
                BoardOutput out =
                    board->Receive(std::string_view(buf, static_cast<std::size_t>(n)), now);
                Record(out);
                enqueue(std::move(out.pieces));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return HangUp();  // the master failed: going on would spin
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return HangUp();
        }
        if (wantOut && (fds[0].revents & POLLOUT)) {
            Pending& head = queue.front();
            std::size_t n = head.bytes.size() - head.sent;
            if (options.pace115200) {
                n = std::min(n, kPaceBurst);
            }
            if (hangUpLeft > 0) {
                n = std::min(n, static_cast<std::size_t>(hangUpLeft));
            }
            const ssize_t w = ::write(master, head.bytes.data() + head.sent, n);
            if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return HangUp();
            }
            if (w > 0) {
                const auto written = static_cast<std::size_t>(w);
                head.sent += written;
                queuedBytes -= written;
                if (options.pace115200) {
                    paceAt = std::max(paceAt, now) +
                             std::chrono::microseconds(static_cast<long>(written) * 1000000 /
                                                       kBytesPerSecond);
                }
                if (hangUpLeft > 0) {
                    hangUpLeft -= static_cast<long>(written);
                    if (hangUpLeft == 0) {
                        hangUpAt = now + kHangUpGrace;
                    }
                }
                if (head.sent == head.bytes.size()) {
                    queue.pop_front();
                }
            }
        }
    }
}

// The board interpreting commands on its scenario, or the replay of a saved
// transcript; nullptr, with `error`, when either cannot be read.
std::unique_ptr<Responder> SimulatedReader::Impl::MakeResponder() {
    if (!options.replayPath.empty()) {
        if (!options.scenarioPath.empty()) {
            error = "a replay has no scenario: give a transcript or a scenario, not both";
            return nullptr;
        }
        const TranscriptRead read = TranscriptReader::ReadFile(options.replayPath);
        if (!read.ok()) {
            error = read.error + "; nothing is replayed";
            return nullptr;
        }
        auto replay =
            std::make_unique<Replay>(read.entries, options.replayFullSpeed, options.replayNotice);
        if (options.replayNotice) {
            options.replayNotice("replaying " + options.replayPath + ": " + replay->Summary());
        }
        return replay;
    }
    Scenario scenario = DefaultScenario();
    if (!options.scenarioPath.empty()) {
        auto loaded = LoadScenario(options.scenarioPath, error);
        if (!loaded) {
            return nullptr;
        }
        scenario = std::move(*loaded);
    }
    auto board = std::make_unique<Board>(std::move(scenario));
    board->SetReplyDelay(options.replyDelay);
    return board;
}

SimulatedReader::SimulatedReader(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

SimulatedReader::~SimulatedReader() {
    Stop();
}

bool SimulatedReader::Start() {
    Impl& d = *impl_;
    if (Running()) {
        return true;
    }
    Stop();  // after a hang-up: join the finished thread, close what is left
    d.error.clear();
    std::unique_ptr<Responder> board = d.MakeResponder();
    if (!board || !d.OpenPty() || !d.PointLink()) {
        d.CloseAll();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        board->SetFaults(d.faults);
        d.faultsChanged = true;  // so the thread takes up a pending hang-up count too
        d.stopRequested = false;
        d.running = true;
    }
    d.thread = std::thread(&Impl::Serve, &d, std::move(board));
    return true;
}

void SimulatedReader::Stop() {
    Impl& d = *impl_;
    if (!d.thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.stopRequested = true;
        d.Wake();
    }
    d.thread.join();
    d.RemoveLink();
    d.CloseAll();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.running = false;
}

bool SimulatedReader::Restart() {
    Stop();
    return Start();
}

bool SimulatedReader::Running() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->running;
}

const std::string& SimulatedReader::SlavePath() const {
    return impl_->slavePath;
}

const std::string& SimulatedReader::error() const {
    return impl_->error;
}

void SimulatedReader::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults = faults;
    impl_->faultsChanged = true;
    impl_->Wake();
}

std::vector<std::string> SimulatedReader::Transcript() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return {impl_->transcript.begin(), impl_->transcript.end()};
}

void SimulatedReader::ClearTranscript() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->transcript.clear();
}

bool SimulatedReader::WaitForTranscript(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->transcriptGrew.wait_for(lock, timeout,
                                          [&] { return impl_->transcript.size() >= count; });
}

}  // namespace sim

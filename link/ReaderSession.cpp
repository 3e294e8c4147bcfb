#include "ReaderSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>
#include <utility>

#include <sys/eventfd.h>

namespace {

// Queued chunks grow to this size before a new one starts, so a stream of
// small reads does not become a queue of tiny strings.
constexpr std::size_t kQueueChunk = 16 * 1024;
// Port errors and device events kept for the consumer; past this the oldest
// are dropped (the list is read again from the system anyway).
constexpr std::size_t kMaxQueuedErrors = 64;
constexpr std::size_t kMaxQueuedDeviceEvents = 256;

// Makes an eventfd readable. A full counter (never in practice) still leaves
// it readable.
void Signal(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

// Takes an eventfd's count, so that it is no longer readable.
void Drain(int eventFd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(eventFd, &count, sizeof count);
}

}  // namespace

const char* ExchangeEndName(ExchangeEnd end) {
    switch (end) {
        case ExchangeEnd::Completed:
            return "completed";
        case ExchangeEnd::TimedOut:
            return "timed out";
        case ExchangeEnd::LinkLost:
            return "link lost";
        case ExchangeEnd::Refused:
            return "refused";
        case ExchangeEnd::Cancelled:
            return "cancelled";
    }
    return "unknown";
}

void PlainComList::Reset() {
    ports_.clear();
    selection_ = -1;
}

void PlainComList::Add(const PortInfo& port) {
    ports_.push_back(port);
}

void PlainComList::SetSelection(int index) {
    selection_ = index >= 0 && index < Count() ? index : -1;
}

std::string PlainComList::Text(int index) const {
    return index >= 0 && index < Count() ? ports_[static_cast<std::size_t>(index)].path
                                         : std::string();
}

ReaderSession::ReaderSession(IConsole& console, IComList& list, PortSetupOptions options,
                             ISessionListener* listener)
    : listeners_(listener != nullptr ? std::vector<ISessionListener*>{listener}
                                     : std::vector<ISessionListener*>{}),
      channel_(console,
               [this](const char* bytes, std::size_t length) { port_.Write(bytes, length); }),
      portSetup_(list, port_, channel_, *this, std::move(options)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    channel_.SetCompletionListener([this] { Tell(&ISessionListener::OnExchangeMayHaveEnded); });
    channel_.SetScanListener(
        [this](bool running) { Tell(&ISessionListener::OnScanStateChanged, running); });
}

ReaderSession::~ReaderSession() {
    // The threads call into this object: stop them before anything goes.
    if (watcher_.joinable()) {
        Signal(watchStopFd_);
        watcher_.join();
    }
    for (const int fd : {watchStopFd_, watchKickFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    port_.Close();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void ReaderSession::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    wakeup_ = std::move(wakeup);
}

void ReaderSession::Start() {
    portSetup_.InitComList();
}

void ReaderSession::OnComSelChange() {
    portSetup_.OnComSelChange();
}

void ReaderSession::OnRefresh() {
    portSetup_.OnRefresh();
}

void ReaderSession::WatchDevices(std::unique_ptr<IDeviceMonitor> monitor, bool reconnect) {
    if (watcher_.joinable() || !monitor || monitor->Fd() < 0) {
        return;
    }
    monitor_ = std::move(monitor);
    reconnect_ = reconnect;
    watchStopFd_ = ::eventfd(0, EFD_CLOEXEC);
    watchKickFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watchStopFd_ >= 0 && watchKickFd_ >= 0) {
        watcher_ = std::thread([this] { WatchLoop(); });
    }
}

// The watch thread: blocks until the monitor has news, a retry of the
// awaited adapter is due, or the session ends; the news goes to the
// consumer like received bytes do.
void ReaderSession::WatchLoop() {
    bool monitorBroken = false;
    for (;;) {
        // Asleep until news, the end, or the time to try the awaited
        // adapter again.
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (reopenAt_) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *reopenAt_ - std::chrono::steady_clock::now());
                timeout =
                    static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
        }
        pollfd fds[3] = {{watchStopFd_, POLLIN, 0},
                         {watchKickFd_, POLLIN, 0},
                         {monitorBroken ? -1 : monitor_->Fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0) {
            Drain(watchKickFd_);
        }
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (reopenAt_ && std::chrono::steady_clock::now() >= *reopenAt_) {
                reopenAt_.reset();
                reopenDue_ = true;
                WakeLocked();
            }
        }
        if (monitorBroken || fds[2].revents == 0) {
            continue;
        }
        if ((fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            monitorBroken = true;  // the list no longer follows; retries still run
            continue;
        }
        std::vector<DeviceEvent> events = monitor_->ReadEvents();
        if (events.empty()) {
            continue;
        }
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (DeviceEvent& event : events) {
            if (deviceEvents_.size() >= kMaxQueuedDeviceEvents) {
                deviceEvents_.erase(deviceEvents_.begin());
            }
            deviceEvents_.push_back(std::move(event));
        }
        WakeLocked();
    }
}

bool ReaderSession::Send(std::string_view line, bool clearConsole) {
    port_.SetReadBatching(0);  // before the bytes go: the reply is read at once
    const bool sent = channel_.SendCommand(line, clearConsole);
    UpdateReadBatching();
    Tell(&ISessionListener::OnLogChanged);
    return sent;
}

void ReaderSession::AddConsoleLine(const std::string& line) {
    channel_.AddConsoleLine(line);
    Tell(&ISessionListener::OnLogChanged);
}

void ReaderSession::AddListener(ISessionListener* listener) {
    if (listener != nullptr &&
        std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
        listeners_.push_back(listener);
    }
}

void ReaderSession::RemoveListener(ISessionListener* listener) {
    std::erase(listeners_, listener);
}

template <class... Params, class... Args>
void ReaderSession::Tell(void (ISessionListener::*event)(Params...), Args&&... args) {
    // A copy: a listener may remove itself (or another) while being told.
    const std::vector<ISessionListener*> listeners = listeners_;
    for (ISessionListener* listener : listeners) {
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
            (listener->*event)(args...);
        }
    }
}

void ReaderSession::SetScanRunning(bool running) {
    if (channel_.ScanRunning() == running) {
        return;
    }
    channel_.SetScanRunning(running);
    UpdateReadBatching();
    Tell(&ISessionListener::OnScanStateChanged, running);
}

void ReaderSession::UpdateReadBatching() {
    // A scan answers its start with a stream and no completion line: it
    // does not hold reads at once.
    const bool exchangeOpen =
        channel_.ExchangeSerial() > 0 && !channel_.Completed() && !channel_.ScanRunning();
    port_.SetReadBatching(waits_ > 0 || exchangeOpen ? 0 : kIdleBatchMs);
}

std::size_t ReaderSession::QueuedBytes() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queuedBytes_;
}

// --- monitor thread ---

void ReaderSession::OnSerialBytes(const char* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queuedBytes_ += length;
    if (queuedBytes_ >= kQueueHigh) {
        port_.PauseReading();
    }
    if (!queue_.empty() && queue_.back().size() + length <= kQueueChunk) {
        queue_.back().append(data, length);
    } else {
        queue_.emplace_back(data, length);
    }
    // While batching, the consumer wakes once for the whole pass of reads
    // (OnSerialReadsDone): woken for its first read, it would handle the
    // rest of the batch apart, and a console that repaints at most every
    // so often would then show the next batch a repaint late. A flood still
    // wakes it every slice.
    if (port_.ReadBatching() == 0 || queuedBytes_ >= kProcessSlice) {
        WakeLocked();
    }
}

void ReaderSession::OnSerialReadsDone() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!queue_.empty()) {
        WakeLocked();
    }
}

void ReaderSession::OnPortError(const std::string& message) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (errors_.size() >= kMaxQueuedErrors) {
        errors_.pop_front();
    }
    errors_.push_back(message);
    WakeLocked();
}

void ReaderSession::OnPortLost(const std::string& message) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    lostPending_ = true;
    lostMessage_ = message;
    WakeLocked();
}

void ReaderSession::WakeLocked() {
    // At most one wake-up is outstanding, however fast bytes come.
    if (wakePending_) {
        return;
    }
    wakePending_ = true;
    if (wakeup_) {
        wakeup_();
    } else if (wakeFd_ >= 0) {
        Signal(wakeFd_);
    }
}

void ReaderSession::Wake() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    WakeLocked();
}

void ReaderSession::ClearWakeFd() {
    Drain(wakeFd_);
}

// --- consumer thread ---

void ReaderSession::Process() {
    std::deque<std::string> errors;
    {
        // Emptied under the lock together with the flag, so that a wake-up
        // written after this point is never read away.
        std::lock_guard<std::mutex> lock(queueMutex_);
        ClearWakeFd();
        wakePending_ = false;
        errors.swap(errors_);
    }
    for (const std::string& error : errors) {
        Tell(&ISessionListener::OnPortError, error);
    }

    const std::uint64_t linesBefore = channel_.LinesReceived();
    std::size_t handled = 0;
    while (handled < kProcessSlice) {
        std::string chunk;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (queue_.empty()) {
                break;
            }
            chunk = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= chunk.size();
            if (queuedBytes_ < kQueueLow && port_.IsPaused()) {
                port_.ResumeReading();
            }
        }
        const bool waiting = waits_ > 0;
        const bool completedBefore = channel_.Completed();
        const std::size_t used = channel_.OnSerialChar(chunk.data(), chunk.size(), waiting);
        handled += used;
        if (waiting && !completedBefore && channel_.Completed()) {
            // The waiting code must find its completion line last in the
            // console: keep the rest until the wait has ended.
            if (used < chunk.size()) {
                std::lock_guard<std::mutex> lock(queueMutex_);
                queue_.emplace_front(chunk, used);
                queuedBytes_ += chunk.size() - used;
            }
            Tell(&ISessionListener::OnLogChanged);
            return;
        }
    }

    UpdateReadBatching();  // a completion line may have closed the exchange
    if (channel_.LinesReceived() != linesBefore) {
        Tell(&ISessionListener::OnLogChanged);
    }
    std::string lostMessage;
    bool lost = false;
    std::vector<DeviceEvent> devices;
    bool retry = false;         // the time to try the awaited adapter again came
    bool retryPending = false;  // such a time is set
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!queue_.empty()) {
            // One wake-up at a time, so that each pass of the consumer's
            // loop handles one slice and its other work keeps its turn.
            WakeLocked();
            return;
        }
        if (lostPending_) {
            lost = true;
            lostPending_ = false;
            lostMessage = std::move(lostMessage_);
        }
        devices.swap(deviceEvents_);
        retry = std::exchange(reopenDue_, false);
        retryPending = reopenAt_.has_value();
    }
    if (lost) {
        HandleLoss(lostMessage);
    }
    if (!devices.empty() || retry) {
        std::vector<std::string> added;
        for (const DeviceEvent& event : devices) {
            if (event.kind == DeviceEvent::Kind::Added) {
                added.push_back(event.path);
            }
        }
        // A device that came starts the tries afresh, and a failure to open
        // then is said at once; while tries are under way, a retry time or
        // a device that went is one more try, a quiet one.
        const bool fresh = !added.empty();
        if (fresh) {
            reopenTries_ = 0;
        }
        const bool trying = retry || retryPending;
        if (trying && portSetup_.LostPort()) {
            added.push_back(portSetup_.LostPort()->path);
        }
        const PortSetup::Reopen reopen = portSetup_.OnDevicesChanged(added, reconnect_, !fresh);
        if (reopen == PortSetup::Reopen::Reopened) {
            Tell(&ISessionListener::OnLogChanged);
        }
        FollowReopen(reopen, trying);
    }
}

void ReaderSession::FollowReopen(PortSetup::Reopen reopen, bool trying) {
    std::optional<std::chrono::steady_clock::time_point> at;
    if (reopen == PortSetup::Reopen::Failed) {
        if (reopenTries_ < reopenRetryMs_.size()) {
            at = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(reopenRetryMs_[reopenTries_++]);
        } else {
            reopenTries_ = 0;
            AddConsoleLine(portSetup_.LostPort()->path +
                           " is back but does not open; it is tried again when it is plugged in "
                           "again");
        }
    } else if (!trying) {
        return;  // no tries under way, none to start
    } else {
        reopenTries_ = 0;  // opened, gone again, or no longer awaited
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    reopenAt_ = at;
    if (watchKickFd_ >= 0) {
        Signal(watchKickFd_);
    }
}

void ReaderSession::HandleLoss(const std::string& message) {
    if (!channel_.Completed()) {
        lostSerial_ = channel_.ExchangeSerial();
    }
    portSetup_.OnPortLost();
    // No scan runs on a board that went away: the first command after it
    // is back is not preceded by a stray carriage return.
    SetScanRunning(false);
    Tell(&ISessionListener::OnPortLost, message);
    Tell(&ISessionListener::OnExchangeMayHaveEnded);  // no reply can come any more
}

void ReaderSession::BeginWait() {
    ++waits_;
    UpdateReadBatching();
    Wake();  // bytes that arrived before the wait began
}

void ReaderSession::EndWait() {
    if (waits_ > 0) {
        --waits_;
    }
    UpdateReadBatching();
    // Bytes behind the completion line are handled once the waiting code
    // has read its reply and returned to its loop.
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!queue_.empty() || lostPending_ || !errors_.empty() || !deviceEvents_.empty()) {
        WakeLocked();
    }
}

bool ReaderSession::ExchangeEnded(std::uint64_t serial) const {
    if (serial == channel_.ExchangeSerial() && channel_.Completed()) {
        return true;
    }
    return serial == lostSerial_ || !channel_.Connected();
}

ExchangeResult ReaderSession::Result(std::uint64_t serial, bool timedOut, bool cancelled) const {
    ExchangeResult result;
    const bool current = serial == channel_.ExchangeSerial();
    if (current && channel_.Completed()) {
        result.end = ExchangeEnd::Completed;
    } else if (serial == lostSerial_ || !channel_.Connected()) {
        result.end = ExchangeEnd::LinkLost;
    } else if (cancelled) {
        result.end = ExchangeEnd::Cancelled;
    } else if (timedOut) {
        result.end = ExchangeEnd::TimedOut;
    } else {
        result.end = ExchangeEnd::Cancelled;  // a later send took its place
    }
    if (current) {
        result.lines.assign(channel_.ExchangeLines().begin(), channel_.ExchangeLines().end());
    }
    return result;
}

ExchangeResult ReaderSession::Await(int timeoutMs, int cancelFd) {
    using Clock = std::chrono::steady_clock;
    const std::uint64_t serial = channel_.ExchangeSerial();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    BeginWait();
    bool timedOut = false;
    bool cancelled = false;
    while (!ExchangeEnded(serial)) {
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            waitMs = static_cast<int>(left);
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready = ::poll(fds, cancelFd >= 0 ? 2 : 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            cancelled = true;
            break;
        }
        if (cancelFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            cancelled = true;
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            Process();
        }
    }
    EndWait();
    return Result(serial, timedOut, cancelled);
}

ExchangeResult ReaderSession::Exchange(std::string_view line, int timeoutMs, int cancelFd) {
    if (!Send(line, true)) {
        return ExchangeResult{ExchangeEnd::Refused, {}};
    }
    return Await(timeoutMs, cancelFd);
}

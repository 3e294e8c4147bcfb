// The reader session: everything between the serial device and whoever
// drives the reader (the main window, the script runner, the log window).
// It owns the serial port, the queue of received bytes with its flow
// control, the command channel with its exchange log, the port set-up and
// whether a scan is running. No Qt.
//
// Threads: the port's monitor thread only queues bytes and calls the wake-up
// hook, which must not block. Everything else runs on the consumer's thread:
// the consumer calls Process() when woken, and Process() hands the queued
// bytes to the channel in order, in slices, and reports a lost port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CommandChannel.h"
#include "Console.h"
#include "DeviceMonitor.h"
#include "PortSetup.h"
#include "SerialPort.h"

// How an exchange (a sent line and its reply up to the completion line) ended.
enum class ExchangeEnd {
    Completed,  // a line holding "OK" came
    TimedOut,   // no completion line within the time-out
    LinkLost,   // the port went away (or closed) before the completion line
    Refused,    // nothing was sent: no port is open
    Cancelled,  // the consumer gave up waiting (window closing, script stopped)
};

const char* ExchangeEndName(ExchangeEnd end);

struct ExchangeResult {
    ExchangeEnd end = ExchangeEnd::Refused;
    // The reply lines as the console shows them, up to and including the
    // completion line (see CommandChannel::ExchangeLines).
    std::vector<std::string> lines;

    bool Completed() const { return end == ExchangeEnd::Completed; }
};

// What the session tells its consumer, always on the consumer's thread
// (from Process() or from the call that caused it).
class ISessionListener {
public:
    virtual ~ISessionListener() = default;
    // A failed system call on the port, as the formatted "WARNING:  ..." text.
    virtual void OnPortError(const std::string& message) = 0;
    // The device went away; the session has closed it and said so in the
    // console. `message` is the port's own account of the loss.
    virtual void OnPortLost(const std::string& message) = 0;
    // The exchange being waited for may have ended (completion or loss).
    virtual void OnExchangeMayHaveEnded() {}
    // The scan state changed (a send stopped a running scan, or the port
    // went away while one ran).
    virtual void OnScanStateChanged(bool /*running*/) {}
    // Lines were sent, received or noted: the exchange log has grown.
    virtual void OnLogChanged() {}
};

// A COM list without a widget, for consumers that show none.
class PlainComList : public IComList {
public:
    void Reset() override;
    void Add(const PortInfo& port) override;
    int Count() const override { return static_cast<int>(ports_.size()); }
    int Selection() const override { return selection_; }
    void SetSelection(int index) override;
    std::string Text(int index) const override;

private:
    std::vector<PortInfo> ports_;
    int selection_ = -1;
};

class ReaderSession : public ISerialOwner {
public:
    // Received bytes handled per Process(): a flood cannot starve the
    // consumer's other work.
    static constexpr std::size_t kProcessSlice = 64 * 1024;
    // Flow control: past the high mark the port stops reading (the driver's
    // full queue then holds the board back); below the low mark it reads on.
    static constexpr std::size_t kQueueHigh = 4 * 1024 * 1024;
    static constexpr std::size_t kQueueLow = 1024 * 1024;
    // While nobody waits for a reply, the port batches its reads this long
    // (see CSerialPort::SetReadBatching): a steady stream wakes the consumer
    // some 25 times a second instead of once per driver burst (180 times at
    // 115200 baud from 64-byte bursts). A consumer that repaints at most
    // this often shows each batch as it comes, so a line waits at most this
    // long in the driver and nothing more for its paint. A wait, or an
    // exchange whose completion has not come, reads at once.
    static constexpr int kIdleBatchMs = 40;

    // `console` and `list` are the consumer's views; they must outlive the
    // session. `listener` (may be null) is the first listener; more can be
    // added (a script engine, a log window) and removed while it runs.
    ReaderSession(IConsole& console, IComList& list, PortSetupOptions options,
                  ISessionListener* listener);
    ~ReaderSession() override;
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    // The wake-up hook, called on the monitor thread (or the consumer's)
    // when Process() has work; at most once until Process() runs. It must
    // not block. Without a hook the session signals WakeFd() instead. Set
    // it before the port opens.
    void SetWakeup(std::function<void()> wakeup);
    // An eventfd that turns readable when Process() has work (when no hook
    // is set). Process() empties it.
    int WakeFd() const { return wakeFd_; }

    // Lists the ports and opens the remembered one (the COM list's start).
    void Start();
    // Handles up to kProcessSlice received bytes, a port error and a lost
    // port, in the order they happened. Asks for another wake-up when bytes
    // remain.
    void Process();

    // The port set-up's actions, for the COM list and Refresh.
    void OnComSelChange();
    void OnRefresh();

    // Follows serial devices as they come and go (on a thread of the
    // session's that blocks in poll() on the monitor): the COM list follows
    // them and, with `reconnect`, a lost port is opened again when its
    // adapter is back. An adapter that is back but does not open yet (udev
    // has not given it its permissions, another program holds it) is tried
    // again, quietly, after each of the retry delays; when the last fails
    // the console says so, and the next device event starts afresh. Call
    // once, before Start().
    void WatchDevices(std::unique_ptr<IDeviceMonitor> monitor, bool reconnect);
    // The waits before each retry, in ms (tests shorten them).
    void SetReopenRetries(std::vector<int> delaysMs) { reopenRetryMs_ = std::move(delaysMs); }

    // Sends `line` through the channel (the send rules apply: refused with a
    // console line when no port is open, a running scan stopped first).
    // Returns false when refused.
    bool Send(std::string_view line, bool clearConsole);

    // Waiting for the exchange the last send started. A consumer with an
    // event loop brackets its loop with BeginWait/EndWait: while a wait
    // runs, Process() stops right after a completion line and keeps the
    // bytes behind it until the wait has ended, so that they reach the
    // console after the waiting code has read its reply.
    void BeginWait();
    void EndWait();
    bool Waiting() const { return waits_ > 0; }
    // Whether the exchange that started with send number `serial` has
    // ended, and how; `timedOut` says the caller's time ran out.
    bool ExchangeEnded(std::uint64_t serial) const;
    ExchangeResult Result(std::uint64_t serial, bool timedOut, bool cancelled = false) const;

    // Blocks without polling (poll() on WakeFd() and `cancelFd`, which ends
    // the wait when readable) until the current exchange ends or
    // `timeoutMs` pass (< 0: no time-out), handling received bytes as they
    // come. Only for consumers without a wake-up hook.
    ExchangeResult Await(int timeoutMs, int cancelFd = -1);
    // Send and Await in one.
    ExchangeResult Exchange(std::string_view line, int timeoutMs, int cancelFd = -1);

    // The scan state (the Advanced page's Scan button shows it).
    bool ScanRunning() const { return channel_.ScanRunning(); }
    void SetScanRunning(bool running);

    void AddListener(ISessionListener* listener);
    void RemoveListener(ISessionListener* listener);

    // Adds a local notice to the console and the exchange log.
    void AddConsoleLine(const std::string& line);
    void ClearConsole() { channel_.OnClear(); }

    bool Connected() const { return channel_.Connected(); }
    CommandChannel& Channel() { return channel_; }
    const CommandChannel& Channel() const { return channel_; }
    ExchangeLog& Log() { return channel_.Log(); }
    CSerialPort& Port() { return port_; }
    // Bytes received but not handled yet.
    std::size_t QueuedBytes() const;

    // ISerialOwner: the port's monitor thread queues here (tests may too).
    void OnSerialBytes(const char* data, std::size_t length) override;
    void OnSerialReadsDone() override;
    void OnPortError(const std::string& message) override;
    void OnPortLost(const std::string& message) override;

private:
    void WakeLocked();  // queueMutex_ held
    void UpdateReadBatching();
    void Wake();
    void ClearWakeFd();
    void HandleLoss(const std::string& message);
    void WatchLoop();
    // After a device event or a retry (`trying`: tries were under way),
    // given what became of the lost adapter: one that did not open is
    // tried again later, until the retry delays run out; one that opened,
    // or is gone or no longer awaited, is not.
    void FollowReopen(PortSetup::Reopen reopen, bool trying);

    template <class... Params, class... Args>
    void Tell(void (ISessionListener::*event)(Params...), Args&&... args);

    std::vector<ISessionListener*> listeners_;
    CSerialPort port_;
    CommandChannel channel_;
    PortSetup portSetup_;
    int wakeFd_ = -1;
    std::function<void()> wakeup_;
    int waits_ = 0;
    // The serial number of the send whose exchange the link lost.
    std::uint64_t lostSerial_ = 0;

    std::unique_ptr<IDeviceMonitor> monitor_;
    bool reconnect_ = false;
    int watchStopFd_ = -1;
    int watchKickFd_ = -1;  // the retry time changed
    std::thread watcher_;
    std::vector<int> reopenRetryMs_{250, 500, 1000, 2000, 4000};
    std::size_t reopenTries_ = 0;  // retries made for the awaited adapter

    mutable std::mutex queueMutex_;  // guards everything below
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    std::deque<std::string> errors_;
    bool wakePending_ = false;
    bool lostPending_ = false;
    std::string lostMessage_;
    std::vector<DeviceEvent> deviceEvents_;
    // When the watch thread asks for the awaited adapter to be tried again.
    std::optional<std::chrono::steady_clock::time_point> reopenAt_;
    bool reopenDue_ = false;
};

// Following the board as it is unplugged and plugged back: the COM list
// follows the devices, a lost port is opened again when its adapter returns
// (and only then), through a device monitor double with ports played by
// pseudo-terminals, and through the simulated board's stable symlink
// watched with inotify. The udev monitor itself is tried where udev events
// can be seen.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "DeviceMonitor.h"
#include "LinkTestSupport.h"
#include "ReaderSession.h"
#include "SimulatedReader.h"
#include <gtest/gtest.h>
#include <sys/eventfd.h>

namespace {

using linktest::PtyPeer;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Events handed in by the test, readable through an eventfd like a monitor's.
class FakeMonitor : public IDeviceMonitor {
public:
    // Non-blocking, so ReadEvents returns at once when nothing was posted.
    FakeMonitor() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeMonitor() override { ::close(fd_); }
    FakeMonitor(const FakeMonitor&) = delete;
    FakeMonitor& operator=(const FakeMonitor&) = delete;

    int Fd() const override { return fd_; }
    // One read takes the eventfd's whole counter and sets it to zero; every event posted so far is
    // then taken under the lock, so several Posts behind one wake are all returned together.
    std::vector<DeviceEvent> ReadEvents() override {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(fd_, &count, sizeof count);
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(events_, {});
    }
    // May be called from any thread. The event is queued before the eventfd is signalled, so a
    // reader woken by the signal finds it.
    void Post(DeviceEvent::Kind kind, const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back({kind, path});
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
    std::mutex mutex_;
    std::vector<DeviceEvent> events_;
};

// A board on a pty that answers every line with "OK".
class AnsweringPeer {
public:
    // thread_ is declared last and so built last: pty_, stop_ and lines_ exist before Serve
    // starts.
    AnsweringPeer() : thread_([this] { Serve(); }) {}
    ~AnsweringPeer() { Unplug(); }
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;

    const std::string& Path() const { return pty_.Path(); }
    int LinesReceived() const { return lines_; }
    // The serving thread is stopped and joined before the pty hangs up, so Serve is no longer
    // reading when the board disappears.
    void Unplug() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        pty_.HangUp();
    }

private:
    // Reads in 20 ms slices so stop_ is checked often; each CR counts one line and gets "OK" back.
    void Serve() {
        while (!stop_) {
            const std::string got = pty_.Receive(1, 20ms);
            for (char c : got) {
                if (c == '\r') {
                    ++lines_;
                    pty_.Send("\r\nOK\r\n");
                }
            }
        }
    }
    PtyPeer pty_;
    std::atomic<bool> stop_{false};
    std::atomic<int> lines_{0};
    std::thread thread_;
};

struct Recorder : ISessionListener {
    void OnPortError(const std::string&) override {}
    void OnPortLost(const std::string&) override { ++lost; }
    void OnScanStateChanged(bool running) override { scans.push_back(running); }
    int lost = 0;
    std::vector<bool> scans;
};

class ReconnectTest : public ::testing::Test {
protected:
    // A session whose discovery returns `ports_` and whose monitor is the double.
    void Open(bool reconnect = true) {
        PortSetupOptions options;
        options.rememberPosition = false;
        options.discover = [this] {
            std::lock_guard<std::mutex> lock(portsMutex_);
            return ports_;
        };
        session_ = std::make_unique<ReaderSession>(console_, list_, options, &recorder_);
        auto monitor = std::make_unique<FakeMonitor>();
        // A raw pointer is kept for posting events; the session owns the monitor once it is moved
        // in.
        monitor_ = monitor.get();
        // The monitor is handed over before Start, so the opening already runs with device
        // watching in place.
        session_->WatchDevices(std::move(monitor), reconnect);
        session_->Start();
    }
    void SetPorts(std::vector<PortInfo> ports) {
        std::lock_guard<std::mutex> lock(portsMutex_);
        ports_ = std::move(ports);
    }
    // Handles what comes until `condition` holds or `limit` passes.
    bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            pollfd in{session_->WakeFd(), POLLIN, 0};
            if (::poll(&in, 1, 20) > 0) {
                session_->Process();
            }
        }
        return true;
    }
    Lines List() const {
        Lines entries;
        for (int i = 0; i < list_.Count(); ++i) {
            entries.push_back(list_.Text(i));
        }
        return entries;
    }
    bool ConsoleHas(const std::string& text) const {
        for (int i = 0; i < console_.Count(); ++i) {
            if (console_.Line(i).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::mutex portsMutex_;
    std::vector<PortInfo> ports_;
    PlainConsole console_;
    PlainComList list_;
    Recorder recorder_;
    FakeMonitor* monitor_ = nullptr;
    std::unique_ptr<ReaderSession> session_;
};

// The by-id name also goes in as the second PortInfo field. An empty byId leaves the by-id list
// unset, and empty byId and serial give a port with no identity but its path.
PortInfo Adapter(const std::string& path, const std::string& byId, const std::string& serial) {
    PortInfo port{path, byId};
    if (!byId.empty()) {
        port.byId = {byId};
    }
    port.usbSerial = serial;
    return port;
}

// Where by-id names exist they decide alone: two interfaces of one adapter share serial "A1" but
// differ. Without by-id the serial decides, and with neither the path does.
TEST(SameAdapter, ByIdThenSerialThenPath) {
    const struct {
        const char* name;
        PortInfo lost;
        PortInfo found;
        bool same;
    } cases[] = {
        {"same by-id, new node", Adapter("/dev/ttyUSB0", "usb-FTDI_A1-if00", "A1"),
         Adapter("/dev/ttyUSB1", "usb-FTDI_A1-if00", "A1"), true},
        {"other by-id on the old node", Adapter("/dev/ttyUSB0", "usb-FTDI_A1-if00", "A1"),
         Adapter("/dev/ttyUSB0", "usb-FTDI_B2-if00", "B2"), false},
        {"other interface of the same adapter", Adapter("/dev/ttyUSB0", "usb-FTDI_A1-if00", "A1"),
         Adapter("/dev/ttyUSB1", "usb-FTDI_A1-if01", "A1"), false},
        {"no by-id, same serial", Adapter("/dev/ttyACM0", "", "S9"),
         Adapter("/dev/ttyACM3", "", "S9"), true},
        {"no by-id, other serial", Adapter("/dev/ttyACM0", "", "S9"),
         Adapter("/dev/ttyACM0", "", "S8"), false},
        {"no identity, same path", Adapter("/dev/ttyS1", "", ""), Adapter("/dev/ttyS1", "", ""),
         true},
        {"no identity, other path", Adapter("/dev/ttyS1", "", ""), Adapter("/dev/ttyS2", "", ""),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameAdapter(c.lost, c.found), c.same) << c.name;
    }
}

TEST_F(ReconnectTest, TheListFollowsTheDevicesWithoutOpeningNewOnes) {
    AnsweringPeer board;
    AnsweringPeer other;
    SetPorts({Adapter(board.Path(), "usb-Board-if00", "B")});
    Open();
    // Waits until the opening's "info" has reached the board.
    ASSERT_TRUE(PumpUntil([&] { return board.LinesReceived() >= 1; }));
    const int linesBefore = board.LinesReceived();

    SetPorts(
        {Adapter(board.Path(), "usb-Board-if00", "B"), Adapter(other.Path(), "usb-Other", "O")});
    monitor_->Post(DeviceEvent::Kind::Added, other.Path());
    ASSERT_TRUE(PumpUntil([&] { return list_.Count() == 2; }));
    EXPECT_EQ(list_.Text(list_.Selection()), board.Path()) << "the open port stays selected";
    EXPECT_EQ(session_->Port().Device(), board.Path());
    // Leaves time for any wrong opening of the new port to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(other.LinesReceived(), 0) << "a new adapter is listed, not opened";

    SetPorts({Adapter(board.Path(), "usb-Board-if00", "B")});
    monitor_->Post(DeviceEvent::Kind::Removed, other.Path());
    ASSERT_TRUE(PumpUntil([&] { return list_.Count() == 1; }));
    EXPECT_EQ(List(), Lines{board.Path()});
    EXPECT_TRUE(session_->Connected());
    // Updating the list sent nothing more to the open board.
    EXPECT_EQ(board.LinesReceived(), linesBefore);
}

TEST_F(ReconnectTest, TheLostAdapterIsOpenedAgainOnItsNewNodeAndNoOtherIs) {
    auto first = std::make_unique<AnsweringPeer>();
    // Made now, so that none of them takes the first one's node name.
    AnsweringPeer stranger;
    AnsweringPeer back;
    SetPorts({Adapter(first->Path(), "usb-Board-if00", "B")});
    Open();
    ASSERT_TRUE(PumpUntil([&] { return first->LinesReceived() >= 1; }));
    // Marked as running so the test can check that losing the board clears it.
    session_->SetScanRunning(true);

    const std::string lostPath = first->Path();
    first->Unplug();
    ASSERT_TRUE(PumpUntil([&] { return recorder_.lost == 1; }));
    EXPECT_FALSE(session_->Connected());
    EXPECT_FALSE(session_->ScanRunning()) << "no scan runs on a board that went away";
    EXPECT_EQ(List(), Lines{lostPath}) << "the lost port stays listed and selected";
    EXPECT_EQ(list_.Selection(), 0);

    // Another adapter first: listed, never opened in its place.
    SetPorts({Adapter(stranger.Path(), "usb-Other-if00", "O")});
    // Both events are posted before any handling, so they may arrive behind a single eventfd wake.
    monitor_->Post(DeviceEvent::Kind::Removed, lostPath);
    monitor_->Post(DeviceEvent::Kind::Added, stranger.Path());
    ASSERT_TRUE(PumpUntil([&] { return list_.Count() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stranger.LinesReceived(), 0);
    EXPECT_FALSE(session_->Connected());
    EXPECT_EQ(list_.Text(list_.Selection()), lostPath);

    // The board again, under a new node name: opened with a normal opening.
    SetPorts({Adapter(stranger.Path(), "usb-Other-if00", "O"),
              Adapter(back.Path(), "usb-Board-if00", "B")});
    const auto plugged = std::chrono::steady_clock::now();
    monitor_->Post(DeviceEvent::Kind::Added, back.Path());
    ASSERT_TRUE(PumpUntil([&] { return back.LinesReceived() >= 1; }));
    // Brought back within 2 s of the event, with no retries in between.
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, 2s);
    EXPECT_TRUE(session_->Connected());
    EXPECT_EQ(session_->Port().Device(), back.Path());
    EXPECT_EQ(list_.Text(list_.Selection()), back.Path());
    EXPECT_TRUE(ConsoleHas(back.Path() + " reconnected"));
    EXPECT_EQ(stranger.LinesReceived(), 0);
    // The first command after it is back goes out alone, with no stray CR.
    ASSERT_TRUE(session_->Await(2000).Completed()) << "the opening's info got no OK";
    EXPECT_EQ(session_->Exchange("a -reqa\r", 2000).end, ExchangeEnd::Completed);
    // The board counts every CR it receives, so a stray CR would make this 3.
    EXPECT_EQ(back.LinesReceived(), 2) << "info, then a -reqa";
}

TEST_F(ReconnectTest, WithoutReconnectTheReturningAdapterIsOnlyListed) {
    // Kept on the heap so it can be unplugged while the other boards stay up.
    auto first = std::make_unique<AnsweringPeer>();
    SetPorts({Adapter(first->Path(), "usb-Board-if00", "B")});
    AnsweringPeer back;
    // Reconnect off: the returning adapter may be listed but must not be opened.
    Open(false);
    ASSERT_TRUE(PumpUntil([&] { return first->LinesReceived() >= 1; }));
    first->Unplug();
    ASSERT_TRUE(PumpUntil([&] { return recorder_.lost == 1; }));

    SetPorts({Adapter(back.Path(), "usb-Board-if00", "B")});
    monitor_->Post(DeviceEvent::Kind::Added, back.Path());
    // Two entries: the lost port is still listed beside the returning one.
    ASSERT_TRUE(PumpUntil([&] { return list_.Count() == 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(back.LinesReceived(), 0);
    EXPECT_FALSE(session_->Connected());
}

// The adapter's node is back before it can be opened (udev has not yet
// given it its permissions, or another program holds it): played by a path
// whose link points nowhere at first.
class ReopenRetryTest : public ReconnectTest {
protected:
    // The adapter's path is a symlink in a temporary directory, first pointing at first_'s pty, so
    // the test can later make the same path fail to open by pointing it elsewhere.
    void SetUp() override {
        link_ = (dir_.Path() / "ttyUSB0").string();
        Point(first_->Path());
        SetPorts({Adapter(link_, "usb-Board-if00", "B")});
    }
    // The old link is removed first, because create_symlink fails when the path already exists.
    void Point(const std::string& target) {
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(target, link_);
    }
    // Plugs the board and loses it again, then brings its node back
    // unopenable, with a device event.
    void LoseAndReturnUnopenable() {
        Open();
        if (!retries_.empty()) {
            // Applied after Open; with retries_ empty the session keeps its own.
            session_->SetReopenRetries(retries_);
        }
        ASSERT_TRUE(PumpUntil([&] { return first_->LinesReceived() >= 1; }));
        first_->Unplug();
        ASSERT_TRUE(PumpUntil([&] { return recorder_.lost == 1; }));
        // The target does not exist, so the node is back in the list but opening it fails.
        Point((dir_.Path() / "not-yet").string());
        monitor_->Post(DeviceEvent::Kind::Added, link_);
        ASSERT_TRUE(PumpUntil([&] { return ConsoleHas("Failed to open com port"); }));
    }
    int ConsoleCount(const std::string& text) const {
        int count = 0;
        for (int i = 0; i < console_.Count(); ++i) {
            count += console_.Line(i).find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::vector<int> retries_;  // the session's own when empty
    linktest::TempDir dir_;
    std::string link_;
    std::unique_ptr<AnsweringPeer> first_ = std::make_unique<AnsweringPeer>();
    AnsweringPeer back_;
};

TEST_F(ReopenRetryTest, ANodeThatOpensAMomentLaterIsOpenedWithoutAnotherEvent) {
    LoseAndReturnUnopenable();
    // The condition never holds, so this only handles input for the full 400 ms.
    PumpUntil([] { return false; }, 400ms);  // the first retry has failed by now
    EXPECT_FALSE(session_->Connected());
    EXPECT_EQ(ConsoleCount("Failed to open com port"), 1) << "the retries are quiet";
    Point(back_.Path());  // ready now; no device event says so
    ASSERT_TRUE(PumpUntil([&] { return back_.LinesReceived() >= 1; }));
    EXPECT_TRUE(session_->Connected());
    EXPECT_TRUE(ConsoleHas(link_ + " reconnected"));  // the opening's info cleared the rest
}

TEST_F(ReopenRetryTest, TriesRunOutWithOneLineAndTheNextEventStartsAfresh) {
    // Two short retries, so they run out quickly.
    retries_ = {20, 40};
    LoseAndReturnUnopenable();
    ASSERT_TRUE(PumpUntil([&] { return ConsoleHas("is back but does not open"); }));
    EXPECT_EQ(ConsoleCount("Failed to open com port"), 1) << "none per retry";
    EXPECT_EQ(ConsoleCount("is back but does not open"), 1);

    Point(back_.Path());
    PumpUntil([] { return false; }, 300ms);
    // The link opens now, but with no tries left and no new event nothing opens it.
    EXPECT_FALSE(session_->Connected()) << "no tries are left after the last one";
    EXPECT_EQ(back_.LinesReceived(), 0);

    // A fresh device event starts the tries again, and this time the open succeeds.
    monitor_->Post(DeviceEvent::Kind::Added, link_);
    ASSERT_TRUE(PumpUntil([&] { return back_.LinesReceived() >= 1; }));
    EXPECT_TRUE(ConsoleHas(link_ + " reconnected"));
}

TEST_F(ReopenRetryTest, AnotherPortPickedMeanwhileEndsTheTries) {
    AnsweringPeer other;
    LoseAndReturnUnopenable();
    SetPorts({Adapter(link_, "usb-Board-if00", "B"), Adapter(other.Path(), "usb-Other", "O")});
    monitor_->Post(DeviceEvent::Kind::Added, other.Path());
    ASSERT_TRUE(PumpUntil([&] { return list_.Count() == 2; }));
    const Lines entries = List();
    const auto at = std::find(entries.begin(), entries.end(), other.Path());
    ASSERT_NE(at, entries.end());
    list_.SetSelection(static_cast<int>(at - entries.begin()));  // the user picks it
    // Picking another port while the tries run ends them.
    session_->OnComSelChange();
    ASSERT_TRUE(PumpUntil([&] { return other.LinesReceived() >= 1; }));
    Point(back_.Path());
    PumpUntil([] { return false; }, 600ms);
    // Even though the lost path opens now, the session does not go back to it.
    EXPECT_EQ(back_.LinesReceived(), 0) << "the lost adapter is no longer awaited";
    EXPECT_EQ(session_->Port().Device(), other.Path());
}

// The simulated board's stable symlink: the board stops and comes back on a
// new pseudo-terminal, the link re-pointed; the tool follows the path.
TEST(ReconnectByPath, ASymlinkRepointedAtANewBoardIsOpenedAgain) {
    linktest::TempDir dir;
    const std::string link = (dir.Path() / "reader").string();
    sim::Options options;
    options.linkPath = link;
    // The simulated board serves a pty and keeps `link` pointing at it.
    sim::SimulatedReader board(options);
    ASSERT_TRUE(board.Start()) << board.error();

    PlainConsole console;
    PlainComList list;
    PortSetupOptions ports;
    ports.fixedPorts = {link};
    Recorder recorder;
    ReaderSession session(console, list, ports, &recorder);
    // The path watcher reports changes to the link, so a board that comes back behind the same
    // path produces the events that drive the reopening.
    session.WatchDevices(MakePathWatcher({link}), true);
    session.Start();
    ASSERT_TRUE(session.Connected());
    // The opening's "info" is answered before the board is stopped.
    ASSERT_TRUE(session.Await(3000).Completed());

    // Handles input for up to 5 s until the condition holds, then reports it.
    const auto pump = [&session](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!condition() && std::chrono::steady_clock::now() < end) {
            pollfd in{session.WakeFd(), POLLIN, 0};
            if (::poll(&in, 1, 20) > 0) {
                session.Process();
            }
        }
        return condition();
    };
    board.Stop();
    ASSERT_TRUE(pump([&] { return recorder.lost == 1; }));
    EXPECT_FALSE(session.Connected());
    // While unconnected, an exchange is refused at once.
    EXPECT_EQ(session.Exchange("a -reqa\r", 500).end, ExchangeEnd::Refused);

    ASSERT_TRUE(board.Start()) << board.error();  // a new pseudo-terminal (maybe the same number)
    ASSERT_TRUE(pump([&] { return session.Connected(); })) << "not reopened through the link";
    const ExchangeResult info = session.Await(3000);
    EXPECT_TRUE(info.Completed());
    ASSERT_TRUE(board.WaitForTranscript(1, 2s));
    // The first thing the new board receives is the reopening's "info".
    EXPECT_EQ(board.Transcript().front(), "info\r");
    bool said = false;
    for (int i = 0; i < console.Count(); ++i) {
        // The reconnection line may sit anywhere in the console, so every line is checked.
        said = said || console.Line(i) == link + " reconnected";
    }
    EXPECT_TRUE(said);
}

TEST(UdevMonitor, SeesATtyEventWhereUdevRuns) {
    // The control socket is present only where a udev daemon runs.
    if (!std::filesystem::exists("/run/udev/control")) {
        GTEST_SKIP() << "no udev daemon runs here (/run/udev/control is missing), so udev events "
                        "cannot be seen; the reconnection logic is tested through the double";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "triggering a udev event needs root";
    }
    auto monitor = MakeUdevMonitor();
    ASSERT_GE(monitor->Fd(), 0) << monitor->Error();
    ASSERT_EQ(
        std::system("udevadm trigger --action=add --subsystem-match=tty --sysname-match=tty0"), 0);
    pollfd in{monitor->Fd(), POLLIN, 0};
    // Waits up to 3 s for the monitor's descriptor to become readable.
    ASSERT_GT(::poll(&in, 1, 3000), 0) << "no event within 3 s";
    bool seen = false;
    for (const DeviceEvent& event : monitor->ReadEvents()) {
        // Other tty events may arrive too, so the test looks for the one for /dev/tty0.
        seen = seen || (event.kind == DeviceEvent::Kind::Added && event.path == "/dev/tty0");
    }
    EXPECT_TRUE(seen);
}

}  // namespace

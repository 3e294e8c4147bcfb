// The reader link without the window, under the faults that involve its
// threads (so these also run in the ThreadSanitizer build): a board that
// goes away while a write is under way, and one unplugged during a flood of
// progress lines and plugged back in under its stable name.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Board.h"
#include "CommandChannel.h"
#include "Console.h"
#include "FaultsSupport.h"
#include "LinkTestSupport.h"
#include "PortSetup.h"
#include "SerialPort.h"
#include "SimulatedReader.h"
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Hands received bytes to the test's thread the way the window does: queued
// by the monitor thread, taken and fed to the channel by the owner's thread,
// with reading paused while too much waits.
class QueueOwner : public linktest::RecordingOwner {
public:
    static constexpr std::size_t kPauseAt = 1024 * 1024;

    explicit QueueOwner(CSerialPort& port) : port_(port) {}

    void OnSerialBytes(const char* data, std::size_t length) override {
        RecordingOwner::OnSerialBytes(data, length);
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ += length;
        if (pending_ >= kPauseAt) {
            port_.PauseReading();
        }
        changed_.notify_all();
    }
    void OnPortLost(const std::string& message) override {
        RecordingOwner::OnPortLost(message);
        std::lock_guard<std::mutex> lock(mutex_);
        ++losses_;
        changed_.notify_all();
    }

    // Feeds what arrives to `channel` until `done` holds, `timeout` passes
    // or the port was lost and everything received before the loss has been
    // fed; returns done().
    template <class Done>
    bool Pump(CommandChannel& channel, Done done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!changed_.wait_until(
                        lock, deadline, [&] { return pending_ > 0 || losses_ > lossesHandled_; }) ||
                    pending_ == 0) {
                    return done();  // time is up, or lost with nothing more to come
                }
                pending_ = 0;
            }
            const std::string bytes = TakeBytes();
            port_.ResumeReading();
            channel.OnSerialChar(bytes.data(), bytes.size());
        }
        return true;
    }

    // The loss so far has been handled (the port was opened again).
    void LossHandled() {
        std::lock_guard<std::mutex> lock(mutex_);
        lossesHandled_ = losses_;
    }

private:
    CSerialPort& port_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t pending_ = 0;
    int losses_ = 0;
    int lossesHandled_ = 0;
};

// Holds the monitor thread inside its hand-over of received bytes until
// released, so the test decides what happens before the thread can notice
// anything else.
class HoldingOwner : public linktest::RecordingOwner {
public:
    void OnSerialBytes(const char* data, std::size_t length) override {
        std::unique_lock<std::mutex> lock(mutex_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        lock.unlock();
        RecordingOwner::OnSerialBytes(data, length);
    }
    bool WaitUntilHolding() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return holding_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
};

// A write that finds the device gone fails with EIO before the monitor
// thread has seen the hang-up; the loss is still reported once, as a loss,
// and not a second time as a failed write.
TEST(LinkFaults, AWriteToAVanishedBoardIsReportedOnceAsTheLoss) {
    linktest::PtyPeer board;
    HoldingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(port.Open(&owner, board.Path(), 115200, 'N', 8, 1.0, 2048));
    ASSERT_TRUE(port.StartMonitorThread());
    board.Send("x");
    ASSERT_TRUE(owner.WaitUntilHolding());

    board.HangUp();
    port.Write("a -reqa\r");
    owner.Release();
    ASSERT_TRUE(owner.WaitForLost());
    port.Close();
    EXPECT_EQ(owner.Errors(), std::vector<std::string>{});
    EXPECT_EQ(owner.Lost().size(), 1u);
    EXPECT_EQ(owner.Bytes(), "x");
}

// Without a monitor thread nobody else would report it: the write does.
TEST(LinkFaults, AWriteToAVanishedBoardWithoutMonitorReportsItsFailure) {
    linktest::PtyPeer board;
    linktest::RecordingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(port.Open(&owner, board.Path(), 115200, 'N', 8, 1.0, 2048));
    board.HangUp();
    port.Write("a -reqa\r");
    const auto errors = owner.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("write()"), std::string::npos) << errors[0];
}

TEST(LinkFaults, UnplugDuringAProgressFloodEndsQuietlyAndRefreshOpensItAgain) {
    faults::TempDir dir;
    sim::Options options;
    options.linkPath = dir / "ttyORV0";
    sim::SimulatedReader board(options);
    ASSERT_TRUE(board.Start()) << board.error();

    CSerialPort port;
    QueueOwner owner(port);
    PlainConsole console;
    CommandChannel channel(
        console, [&port](const char* data, std::size_t length) { port.Write(data, length); });
    faults::ListOfPorts list;
    PortSetupOptions setupOptions;
    setupOptions.fixedPorts = {options.linkPath};
    PortSetup setup(list, port, channel, owner, setupOptions);

    const auto answered = [&] { return channel.Completed(); };
    setup.InitComList();
    ASSERT_TRUE(channel.Connected());
    ASSERT_TRUE(owner.Pump(channel, answered, 5s));

    sim::Faults flood;
    flood.floodProgress = true;
    board.SetFaults(flood);
    channel.SendCommand("scan -start 7\r", true);
    channel.SetScanRunning(true);
    ASSERT_TRUE(owner.Pump(
        channel, [&] { return channel.ProgressCounter() > 10000; }, 10s));

    flood.hangUpAfterBytes = 100000;
    board.SetFaults(flood);
    owner.Pump(
        channel, [] { return false; }, 10s);
    ASSERT_EQ(owner.Lost().size(), 1u) << "no loss within 10 s";
    setup.OnPortLost();  // what the window does once the notice reaches it
    EXPECT_FALSE(channel.Connected());
    EXPECT_FALSE(port.IsOpen());
    owner.LossHandled();
    EXPECT_EQ(owner.Errors(), std::vector<std::string>{});

    const auto cpuBefore = faults::ProcessCpu();
    std::this_thread::sleep_for(300ms);
    const auto cpuUsed = faults::ProcessCpu() - cpuBefore;
    EXPECT_LT(cpuUsed, 60ms) << "CPU over 300 ms after the hang-up: " << cpuUsed.count() << " us";

    channel.SendCommand("a -reqa\r", true);
    EXPECT_EQ(channel.ConsoleLine(channel.ConsoleLineCount() - 1),
              "Please choose a com port first");

    board.SetFaults({});
    ASSERT_TRUE(board.Start()) << board.error();
    board.ClearTranscript();
    setup.OnRefresh();
    ASSERT_TRUE(channel.Connected());
    ASSERT_TRUE(owner.Pump(channel, answered, 5s));
    bool banner = false;
    for (int i = 0; i < channel.ConsoleLineCount(); ++i) {
        banner = banner || channel.ConsoleLine(i).find(sim::Board::kBanner) != std::string::npos;
    }
    EXPECT_TRUE(banner) << [&] {
        std::string all;
        for (int i = 0; i < channel.ConsoleLineCount() && i < 20; ++i) {
            all += "[" + ExchangeLog::Visible(channel.ConsoleLine(i)) + "]";
        }
        return all;
    }();
    const auto received = board.Transcript();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), "info\r");
    port.Close();
}

}  // namespace

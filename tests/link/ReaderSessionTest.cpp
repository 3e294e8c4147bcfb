// The reader session without a window: a consumer that waits on the
// session's eventfd, against a pseudo-terminal played by the test. How an
// exchange ends (completed, timed out, link lost, refused, cancelled), which
// lines it returns, the scan stop rule, the wake-up hook and flow control.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LinkTestSupport.h"
#include "ReaderSession.h"
#include <gtest/gtest.h>
#include <sys/eventfd.h>

namespace {

using linktest::PtyPeer;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Records what the session tells its consumer.
struct Listener : ISessionListener {
    // Each callback only records what it was given, so a test can check the order and count of
    // notices.
    void OnPortError(const std::string& message) override { errors.push_back(message); }
    void OnPortLost(const std::string& message) override { lost.push_back(message); }
    void OnExchangeMayHaveEnded() override { ++endings; }
    void OnScanStateChanged(bool running) override { scans.push_back(running); }
    Lines errors;
    Lines lost;
    int endings = 0;
    std::vector<bool> scans;
};

// A session on the peer's pty, opened (and the opening "info" answered).
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { Open({peer_.Path()}); }

    // When the opening succeeds, its "info" is answered and awaited, so each test starts with no
    // exchange pending.
    void Open(std::vector<std::string> ports) {
        PortSetupOptions options;
        options.fixedPorts = std::move(ports);
        session_ = std::make_unique<ReaderSession>(console_, list_, options, &listener_);
        session_->Start();
        if (session_->Connected()) {
            ASSERT_EQ(peer_.Receive(5, 2s), "info\r");
            // Await completes on the CR after "OK"; the trailing line feed stays unread until the
            // pump below.
            peer_.Send("\r\nReader\r\nOK\r\n");
            ASSERT_TRUE(session_->Await(2000).Completed());
            Pump(50);  // the line feed behind "OK"
        }
    }

    Lines Console() const {
        Lines lines;
        for (int i = 0; i < console_.Count(); ++i) {
            lines.push_back(console_.Line(i));
        }
        return lines;
    }

    // Handles whatever the port has delivered within `ms`.
    void Pump(int ms) {
        // Runs for the whole time even when nothing arrives, polling the wake descriptor in 20 ms
        // slices and handling input whenever it is readable.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd in{session_->WakeFd(), POLLIN, 0};
            if (::poll(&in, 1, 20) > 0) {
                session_->Process();
            }
        }
    }

    PtyPeer peer_;
    PlainConsole console_;
    PlainComList list_;
    Listener listener_;
    std::unique_ptr<ReaderSession> session_;
};

TEST_F(SessionTest, ACompletedExchangeReturnsItsLinesAsTheConsoleShowsThem) {
    // The command is 13 bytes: "a -anticol 1" is 12 characters, plus the CR.
    ASSERT_TRUE(session_->Send("a -anticol 1\r", true));
    EXPECT_EQ(peer_.Receive(13, 2s), "a -anticol 1\r");
    // The lines behind the completion line belong to no exchange.
    peer_.Send("\r\nUID CL1: 88041A2B\r\nOK\r\nlate line\r\n");
    const ExchangeResult result = session_->Await(2000);
    EXPECT_EQ(result.end, ExchangeEnd::Completed);
    // The reply starts with CR, which closes an empty line. Every later line keeps the line feed
    // that opens it, and the CR after "OK" ends the exchange, so "late line" is not part of it.
    EXPECT_EQ(result.lines, (Lines{"", "\nUID CL1: 88041A2B", "\nOK"}));
    EXPECT_EQ(Console(), result.lines) << "the rest waits until the wait has ended";
    Pump(100);
    EXPECT_EQ(Console().back(), "\nlate line");
    // Asking again later for the same exchange serial returns the lines that Await returned.
    EXPECT_EQ(session_->Result(session_->Channel().ExchangeSerial(), false).lines, result.lines);
}

TEST_F(SessionTest, ProgressLinesAreTheSpinnerInTheExchangeAsInTheConsole) {
    ASSERT_TRUE(session_->Send("cd -cal\r", true));
    peer_.Send("\r\n.\r\n.\r\n.\r\nCalibrated\r\nOK\r\n");
    const ExchangeResult result = session_->Await(2000);
    ASSERT_TRUE(result.Completed());
    EXPECT_EQ(result.lines, Console());
    // The three progress dots make up a single console line holding one backslash, and the
    // exchange records the same thing.
    EXPECT_EQ(result.lines, (Lines{"", "\\", "\nCalibrated", "\nOK"}));
}

TEST_F(SessionTest, AnExchangeWithoutCompletionTimesOutWithWhatCame) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session_->Send("v -inv16\r", true));
    peer_.Send("\r\nUID: 00E004015012345678\r\n");
    // No "OK" ever comes, so the wait uses its full 150 ms and returns the one line that did
    // arrive.
    const ExchangeResult result = session_->Await(150);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(result.end, ExchangeEnd::TimedOut);
    EXPECT_EQ(result.lines, (Lines{"", "\nUID: 00E004015012345678"}));
    EXPECT_TRUE(session_->Connected());
}

TEST_F(SessionTest, ALostLinkEndsTheExchangeAndLaterOnesAreRefused) {
    ASSERT_TRUE(session_->Send("b -reqb\r\n", true));
    // "ATQB: 50" has no closing CR, so it never becomes a line; only the empty line from the first
    // CR is returned.
    peer_.Send("\r\nATQB: 50");
    std::thread unplug([this] {
        std::this_thread::sleep_for(50ms);
        peer_.HangUp();
    });
    const ExchangeResult result = session_->Await(5000);
    unplug.join();
    // The hang-up ends the wait long before its 5000 ms limit.
    EXPECT_EQ(result.end, ExchangeEnd::LinkLost);
    EXPECT_EQ(result.lines, Lines{""});
    EXPECT_FALSE(session_->Connected());
    ASSERT_EQ(listener_.lost.size(), 1u);
    EXPECT_NE(Console().back().find("was disconnected"), std::string::npos) << Console().back();

    // Once the link is lost, the exchange is refused at once and the console asks for a port.
    const ExchangeResult refused = session_->Exchange("a -reqa\r", 1000);
    EXPECT_EQ(refused.end, ExchangeEnd::Refused);
    EXPECT_EQ(Console().back(), "Please choose a com port first");
}

TEST(SessionWithoutPort, RefusesExchangesAtOnce) {
    PlainConsole console;
    PlainComList list;
    PortSetupOptions options;
    // A path that cannot exist, so the opening fails and the session starts unconnected.
    options.fixedPorts = {"/nonexistent/ttyUSB9"};
    ReaderSession session(console, list, options, nullptr);
    session.Start();
    ASSERT_FALSE(session.Connected());
    const auto start = std::chrono::steady_clock::now();
    // The 5000 ms limit does not matter: the refusal comes at once, with no lines.
    const ExchangeResult result = session.Exchange("a -reqa\r", 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(result.end, ExchangeEnd::Refused);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(console.Line(console.Count() - 1), "Please choose a com port first");
}

TEST_F(SessionTest, ACancelDescriptorEndsAWaitPromptly) {
    // A scan gets no reply here, so only the cancel descriptor can end the wait.
    ASSERT_TRUE(session_->Send("scan -l 7\r", true));
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(cancel, 0);
    std::thread stopper([cancel] {
        std::this_thread::sleep_for(50ms);
        const std::uint64_t one = 1;
        // Writing 1 to the eventfd makes it readable, which the session's wait takes as the
        // cancel.
        EXPECT_EQ(::write(cancel, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    const auto start = std::chrono::steady_clock::now();
    // With a limit of -1, the cancel is expected to be what ends this wait, within well under 2 s.
    const ExchangeResult result = session_->Await(-1, cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ::close(cancel);
    EXPECT_EQ(result.end, ExchangeEnd::Cancelled);
    EXPECT_LT(took, 2s);
}

TEST_F(SessionTest, ASendFirstStopsARunningScanWithALoneCarriageReturn) {
    session_->SetScanRunning(true);
    EXPECT_EQ(listener_.scans, std::vector<bool>{true});
    ASSERT_TRUE(session_->Send("a -reqa\r", true));
    // 9 bytes: a lone CR to stop the scan, then the 8-byte command.
    EXPECT_EQ(peer_.Receive(9, 2s), "\ra -reqa\r");
    EXPECT_FALSE(session_->ScanRunning());
    EXPECT_EQ(listener_.scans, (std::vector<bool>{true, false}));
    ASSERT_TRUE(session_->Send("a -reqa\r", true));
    // With the scan stopped by the earlier send, only the 8 command bytes go out.
    EXPECT_EQ(peer_.Receive(8, 2s), "a -reqa\r") << "no scan runs any more";
}

// The port reads at once while a reply is awaited and batches its reads
// while the board only streams.
TEST_F(SessionTest, ReadsAtOnceWhileAReplyIsDueAndBatchesOtherwise) {
    CSerialPort& port = session_->Port();
    // ReadBatching gives the port's read delay in ms: 0 reads each arrival at once, kIdleBatchMs
    // gathers reads while nothing is awaited.
    const int idle = ReaderSession::kIdleBatchMs;
    EXPECT_EQ(port.ReadBatching(), idle) << "the opening's info has its OK";

    ASSERT_TRUE(session_->Send("a -reqa\r", true));
    EXPECT_EQ(port.ReadBatching(), 0) << "the reply is due";
    EXPECT_EQ(peer_.Receive(8, 2s), "a -reqa\r");
    peer_.Send("\r\nATQA: 0044\r\n");
    Pump(100);
    EXPECT_EQ(port.ReadBatching(), 0) << "no completion yet";
    peer_.Send("OK\r\n");
    Pump(100);
    EXPECT_EQ(port.ReadBatching(), idle);

    // BeginWait and EndWait bracket a consumer's wait, which also switches to immediate reads
    // while it lasts.
    session_->BeginWait();
    EXPECT_EQ(port.ReadBatching(), 0) << "someone waits";
    session_->EndWait();
    EXPECT_EQ(port.ReadBatching(), idle);

    // A scan answers with a stream and no completion line.
    ASSERT_TRUE(session_->Send("scan -start 1\r", true));
    // A running scan expects no completion line, so reads are batched again.
    session_->SetScanRunning(true);
    EXPECT_EQ(port.ReadBatching(), idle);
    ASSERT_TRUE(session_->Send("a -reqa\r", true));  // stops the scan first
    EXPECT_EQ(port.ReadBatching(), 0);

    // A stream while nobody waits still arrives whole and in order.
    peer_.Send("OK\r\n");
    Pump(100);
    std::string stream;
    // 200 lines, "Card 0" to "Card 199", sent in one go.
    for (int i = 0; i < 200; ++i) {
        stream += "Card " + std::to_string(i) + "\r\n";
    }
    peer_.Send(stream);
    Pump(300);
    EXPECT_EQ(Console().back(), "\nCard 199");
}

TEST_F(SessionTest, TheHookIsCalledOnceUntilTheConsumerProcesses) {
    std::atomic<int> wakes{0};
    session_->SetWakeup([&wakes] { ++wakes; });
    // Polls the queued byte count every 5 ms for up to 5 s and reports whether it reached `bytes`.
    const auto settle = [this](std::size_t bytes) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (session_->QueuedBytes() < bytes && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        return session_->QueuedBytes() >= bytes;
    };
    std::size_t sent = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        peer_.Send(line);
        sent += line.size();
        // The pause spreads the lines over several reads, so the single wake below covers many
        // arrivals.
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(settle(sent)) << "the bytes did not arrive";
    // Twenty lines arrived but the hook ran once, because nothing was processed in between.
    EXPECT_EQ(wakes.load(), 1);
    session_->Process();
    EXPECT_EQ(Console().back(), "\nline 19");
    peer_.Send("one more\r\n");
    ASSERT_TRUE(settle(1));
    // After Process the hook is armed again, so new bytes call it a second time.
    EXPECT_EQ(wakes.load(), 2);
}

// A consumer that stops handling bytes holds the board back through the
// driver's queue; nothing is lost and memory stays near the high mark.
TEST_F(SessionTest, FlowControlHoldsTheBoardBackAndLosesNothing) {
    const std::string line(99, 'x');  // with CR LF, 101 bytes a line
    // Twice the high mark in 101-byte lines, so the board offers about twice what the queue may
    // hold.
    const std::size_t lines = 2 * ReaderSession::kQueueHigh / 101;
    std::atomic<bool> sent{false};
    std::thread board([&] {
        std::string block;
        for (int i = 0; i < 100; ++i) {
            block += line + "\r\n";
        }
        // Whole blocks of 100 lines only; the remainder of the division is never sent, which is
        // why the count checked below is (lines / 100) * 100.
        for (std::size_t i = 0; i < lines / 100; ++i) {
            peer_.Send(block);
        }
        sent = true;
    });
    // Nothing is handled: the port stops reading at the mark, and the queue
    // stops growing while the board is held back.
    const auto pauseBy = std::chrono::steady_clock::now() + 20s;
    while (!session_->Port().IsPaused() && std::chrono::steady_clock::now() < pauseBy) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(session_->Port().IsPaused());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(sent.load()) << "the board was not held back";
    // The queue may pass the mark by up to 64 KiB, room for reads already under way when the port
    // paused.
    EXPECT_LE(session_->QueuedBytes(), ReaderSession::kQueueHigh + 64 * 1024);

    // The count is taken from here because the opening's lines were already received.
    const std::uint64_t before = session_->Channel().LinesReceived();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (session_->Channel().LinesReceived() - before < (lines / 100) * 100 &&
           std::chrono::steady_clock::now() < deadline) {
        // Handles input until every line sent has arrived; the 30 s deadline stops the loop if
        // some never come.
        pollfd in{session_->WakeFd(), POLLIN, 0};
        if (::poll(&in, 1, 100) > 0) {
            session_->Process();
        }
    }
    board.join();
    EXPECT_EQ(session_->Channel().LinesReceived() - before, (lines / 100) * 100);
    // With the queue drained, the port reads again.
    EXPECT_FALSE(session_->Port().IsPaused());
    EXPECT_EQ(Console().back(), "\n" + line);
}

}  // namespace

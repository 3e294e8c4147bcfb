// CSerialPort against a pseudo-terminal that plays the board.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <termios.h>
#include <thread>

#include "LineSettings.h"
#include "LinkTestSupport.h"
#include "SerialPort.h"
#include <gtest/gtest.h>
#include <sys/ioctl.h>

using namespace linktest;

namespace {

bool OpenReaderPort(CSerialPort& port, ISerialOwner& owner, const std::string& path,
                    std::size_t writeBufferSize = 2048) {
    return port.Open(&owner, path, 115200, 'N', 8, 1.0, writeBufferSize);
}

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return text;
}

// A board on a pseudo-terminal and the port the tool opens on it.
class PortTest : public ::testing::Test {
protected:
    bool Open(std::size_t writeBufferSize = 2048) {
        return OpenReaderPort(port_, owner_, board_.Path(), writeBufferSize);
    }

    PtyPeer board_;
    RecordingOwner owner_;
    CSerialPort port_;  // closed first: its monitor thread calls owner_
};

}  // namespace

TEST(SerialPort, FormatsThePortErrorWithThePath) {
    EXPECT_EQ(CSerialPort::FormatPortError("tcsetattr()", "Invalid argument", "/dev/ttyUSB0"),
              "WARNING:  tcsetattr() Failed with the following error: \nInvalid argument\n"
              "Port: /dev/ttyUSB0\n");
}

TEST_F(PortTest, DeliversEveryByteInOrderInChunks) {
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port_.IsOpen());
    EXPECT_EQ(port_.Device(), board_.Path());
    // Bytes that come before the monitor starts are kept for it.
    board_.Send("early\r");
    ASSERT_TRUE(port_.StartMonitorThread());
    EXPECT_TRUE(port_.IsMonitoring());
    EXPECT_FALSE(port_.StartMonitorThread()) << "one monitor thread at a time";

    const std::string stream = Pattern(256 * 1024);  // every byte value, NUL and 128-255 too
    board_.Send(stream);
    ASSERT_TRUE(owner_.WaitForBytes(6 + stream.size()));
    EXPECT_EQ(owner_.Bytes(), "early\r" + stream);
    EXPECT_LE(owner_.LargestChunk(), 4096u);
    EXPECT_LT(owner_.Chunks(), stream.size() / 64) << "read in chunks, not byte by byte";
    EXPECT_TRUE(owner_.Errors().empty());
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_FALSE(port_.IsMonitoring());
}

TEST_F(PortTest, ConfiguresTheDeviceRawAndFlushesIt) {
    ASSERT_TRUE(port_.Open(&owner_, board_.Path(), 9600, 'O', 8, 2.0, 64));
    // A pty master reports its slave's settings. It forces CS8 and clears
    // PARENB itself; the full flag composition is checked below without a device.
    termios tio{};
    ASSERT_EQ(::tcgetattr(board_.Master(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_NE(tio.c_cflag & PARODD, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_TRUE(owner_.Errors().empty());
}

struct TermiosCase {
    char parity;
    int dataBits;
    double stopBits;
    tcflag_t size;
    tcflag_t parityFlags;  // of PARENB | PARODD | CMSPAR
    bool twoStopBits;
};

class LineSettingsTest : public ::testing::TestWithParam<TermiosCase> {};

TEST_P(LineSettingsTest, MakesRawFramedSettings) {
    const TermiosCase& c = GetParam();
    termios tio{};
    tio.c_iflag = ICRNL | IXON | INPCK;
    tio.c_oflag = OPOST;
    tio.c_lflag = ECHO | ICANON | ISIG;
    tio.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;  // all stale
    std::string failedCall;
    ASSERT_EQ(MakeRawTermios(tio, 115200, c.parity, c.dataBits, c.stopBits, failedCall), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(tio.c_iflag, 0u);
    EXPECT_EQ(tio.c_oflag, 0u);
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
}

INSTANTIATE_TEST_SUITE_P(
    Framing, LineSettingsTest,
    ::testing::Values(TermiosCase{'N', 8, 1.0, CS8, 0, false},  // the reader's 8N1
                      TermiosCase{'E', 7, 1.0, CS7, PARENB, false},
                      TermiosCase{'e', 7, 1.0, CS7, PARENB, false},
                      TermiosCase{'O', 6, 2.0, CS6, PARENB | PARODD, true},
                      TermiosCase{'M', 5, 1.5, CS5, PARENB | CMSPAR | PARODD, true},
                      TermiosCase{'S', 8, 1.5, CS8, PARENB | CMSPAR, true}),
    [](const ::testing::TestParamInfo<TermiosCase>& param) {
        const TermiosCase& c = param.param;
        return std::string(1, c.parity) + (std::islower(c.parity) ? "lower" : "") +
               std::to_string(c.dataBits) + "_" +
               std::to_string(static_cast<int>(c.stopBits * 10)) + "tenths";
    });

TEST(LineSettings, RefusesWhatTheDeviceCannotDo) {
    const struct {
        int baud;
        char parity;
        int dataBits;
        const char* call;
    } cases[] = {
        {12345, 'N', 8, "cfsetspeed()"},
        {115200, 'X', 8, "tcsetattr()"},
        {115200, 'N', 9, "tcsetattr()"},
        {115200, 'N', 4, "tcsetattr()"},
    };
    for (const auto& c : cases) {
        termios tio{};
        std::string failedCall;
        EXPECT_EQ(MakeRawTermios(tio, c.baud, c.parity, c.dataBits, 1.0, failedCall), EINVAL)
            << c.baud << " " << c.parity << " " << c.dataBits;
        EXPECT_EQ(failedCall, c.call);
    }
}

TEST_F(PortTest, FailedSetUpReportsTheCallClosesAndReturnsFalse) {
    EXPECT_FALSE(port_.Open(&owner_, board_.Path(), 12345, 'N', 8, 1.0, 2048));
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(port_.LastOpenError(), 0) << "the device itself opened";
    ASSERT_EQ(owner_.Errors().size(), 1u);
    EXPECT_EQ(owner_.Errors()[0],
              CSerialPort::FormatPortError("cfsetspeed()", "Invalid argument", board_.Path()));
    // Closed means closed: the device is free for the next opener.
    CSerialPort next;
    EXPECT_TRUE(OpenReaderPort(next, owner_, board_.Path()));
}

TEST(SerialPort, OpenFailsSilentlyWithTheReason) {
    TempDir dir;
    WriteFile(dir.Path() / "plain.txt", "not a device");
    const struct {
        const char* what;
        std::string path;
        int err;
    } cases[] = {
        {"absent", dir / "ttyUSB9", ENOENT},
        {"directory", dir.Path().string(), EISDIR},
        {"regular file", dir / "plain.txt", ENOTTY},
        {"character device that is no terminal", "/dev/null", ENOTTY},
    };
    for (const auto& c : cases) {
        RecordingOwner owner;
        CSerialPort port;
        EXPECT_FALSE(OpenReaderPort(port, owner, c.path)) << c.what;
        EXPECT_EQ(port.LastOpenError(), c.err) << c.what;
        EXPECT_FALSE(port.IsOpen()) << c.what;
        EXPECT_FALSE(port.StartMonitorThread()) << c.what;
        EXPECT_TRUE(owner.Errors().empty()) << c.what;
    }
}

TEST_F(PortTest, SecondOpenerIsRefusedAsBusy) {
    CSerialPort second;
    ASSERT_TRUE(Open());
    EXPECT_FALSE(OpenReaderPort(second, owner_, board_.Path()));
    EXPECT_EQ(second.LastOpenError(), EBUSY);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(owner_.Errors().empty());
    port_.Close();
    EXPECT_TRUE(OpenReaderPort(second, owner_, board_.Path()));
    EXPECT_EQ(second.LastOpenError(), 0);
}

TEST_F(PortTest, WriteSendsTheTextUpToItsNul) {
    ASSERT_TRUE(Open());
    port_.Write("info\r\0junk");  // length 0: up to the NUL
    EXPECT_EQ(board_.Receive(5, 2s), "info\r");
    port_.Write("a\0b\r", 4);  // an explicit length sends NULs too
    EXPECT_EQ(board_.Receive(4, 2s), std::string("a\0b\r", 4));
    port_.Write("");
    port_.Write(nullptr, 3);
    EXPECT_EQ(board_.ReceiveAll(100ms), "");
    EXPECT_TRUE(owner_.Errors().empty());
}

TEST_F(PortTest, WriteOnAClosedPortDoesNothing) {
    port_.Write("never opened\r");
    port_.Close();  // safe when closed
    ASSERT_TRUE(Open());
    port_.Close();
    port_.Write("after close\r");
    EXPECT_EQ(board_.ReceiveAll(100ms), "");
    EXPECT_TRUE(owner_.Errors().empty());
}

TEST_F(PortTest, WriteLongerThanTheBufferIsRefusedWhole) {
    ASSERT_TRUE(Open(16));
    const std::string seventeen(17, 'x');
    port_.Write(seventeen.data(), seventeen.size());
    EXPECT_EQ(board_.ReceiveAll(100ms), "") << "never cut";
    ASSERT_EQ(owner_.Errors().size(), 1u);
    EXPECT_EQ(owner_.Errors()[0].rfind("WARNING:  write() Failed with the following error: \n", 0),
              0u);
    EXPECT_NE(owner_.Errors()[0].find("17 bytes"), std::string::npos);
    const std::string sixteen(16, 'y');
    port_.Write(sixteen.data(), sixteen.size());
    EXPECT_EQ(board_.Receive(16, 2s), sixteen);
    EXPECT_EQ(owner_.Errors().size(), 1u);
}

TEST_F(PortTest, WriteGivesUpAfter500MsWhenTheBoardDoesNotRead) {
    const std::size_t size = 4 * 1024 * 1024;  // far more than a pty holds
    ASSERT_TRUE(Open(size));                   // the board never reads
    const std::string big(size, 'z');
    const auto start = std::chrono::steady_clock::now();
    port_.Write(big.data(), big.size());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 490ms);
    EXPECT_LT(took, 3s);
    ASSERT_EQ(owner_.Errors().size(), 1u);
    EXPECT_EQ(owner_.Errors()[0].rfind("WARNING:  write() Failed with the following error: \n", 0),
              0u);
    EXPECT_NE(owner_.Errors()[0].find("not written"), std::string::npos);
}

TEST_F(PortTest, CloseJoinsPromptlyWhileTheBoardFloods) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port_.StartMonitorThread());
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string lines = std::string(4000, '.') + "\r";
        while (!stop) {
            pollfd out{board_.Master(), POLLOUT, 0};
            if (::poll(&out, 1, 50) > 0 &&
                ::write(board_.Master(), lines.data(), lines.size()) < 0 && errno != EAGAIN) {
                break;
            }
        }
    });
    EXPECT_TRUE(owner_.WaitForBytes(512 * 1024));
    const auto start = std::chrono::steady_clock::now();
    port_.Close();
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    flood.join();
    EXPECT_LT(took, 1s);
    EXPECT_FALSE(port_.IsMonitoring());
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_TRUE(owner_.Lost().empty()) << "a close is no loss";
}

TEST_F(PortTest, UnplugInTheMiddleOfALineIsReportedOnceAndEndsTheMonitor) {
    const std::string path = board_.Path();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port_.StartMonitorThread());
    board_.Send("UID: 0123\r\n");
    ASSERT_TRUE(owner_.WaitForBytes(11));
    board_.Send("partial li");
    board_.HangUp();

    ASSERT_TRUE(owner_.WaitForLost());
    // The thread has finished its work when the notice comes.
    EXPECT_FALSE(port_.IsMonitoring());
    EXPECT_TRUE(port_.IsLost());
    EXPECT_TRUE(port_.IsOpen()) << "open until Close()";
    EXPECT_EQ(owner_.Bytes().rfind("UID: 0123\r\n", 0), 0u);

    // No spinning and no flood afterwards.
    const auto cpuBefore = ProcessCpu();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ProcessCpu() - cpuBefore, 100ms);
    EXPECT_EQ(owner_.Lost().size(), 1u);
    EXPECT_NE(owner_.Lost()[0].find("Port: " + path), std::string::npos);
    EXPECT_EQ(owner_.Lost()[0].rfind("WARNING:  ", 0), 0u);

    port_.Write("a -reqa\r");  // nothing to write to any more
    EXPECT_TRUE(owner_.Errors().empty());
    EXPECT_FALSE(port_.StartMonitorThread());
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_FALSE(port_.IsLost());
    EXPECT_EQ(owner_.Lost().size(), 1u);
}

TEST_F(PortTest, OpeningAgainStopsTheOldMonitorAndStartsAfresh) {
    PtyPeer other;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port_.StartMonitorThread());
    ASSERT_TRUE(OpenReaderPort(port_, owner_, other.Path()));
    EXPECT_FALSE(port_.IsMonitoring());
    // The first device was let go.
    CSerialPort again;
    EXPECT_TRUE(OpenReaderPort(again, owner_, board_.Path()));
    ASSERT_TRUE(port_.StartMonitorThread());
    other.Send("hello\r");
    ASSERT_TRUE(owner_.WaitForBytes(6));
    EXPECT_EQ(owner_.Bytes(), "hello\r");
}

TEST_F(PortTest, PausedReadingHoldsTheBoardBackAndLosesNothing) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port_.StartMonitorThread());
    board_.Send("first\r");
    ASSERT_TRUE(owner_.WaitForBytes(6));
    port_.PauseReading();
    // The driver's queue fills and then refuses more; the board waits.
    const std::string stream = Pattern(64 * 1024);
    std::thread sender([&] { board_.Send(stream); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(owner_.Bytes(), "first\r") << "nothing is read while paused";
    port_.ResumeReading();
    sender.join();
    ASSERT_TRUE(owner_.WaitForBytes(6 + stream.size()));
    EXPECT_EQ(owner_.Bytes(), "first\r" + stream);
    EXPECT_TRUE(owner_.Lost().empty());
}

TEST_F(PortTest, AHangUpWhilePausedIsStillReportedOnce) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port_.StartMonitorThread());
    port_.PauseReading();
    board_.HangUp();
    ASSERT_TRUE(owner_.WaitForLost());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(owner_.Lost().size(), 1u);
}

// A command written while the monitor sees the board go is not a second
// report: whichever side of the hang-up the write falls on, the loss is told
// once, by the monitor.
TEST_F(PortTest, WritesRacingAHangUpAddNoReportToTheLoss) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port_.StartMonitorThread());
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        while (writing) {
            port_.Write("a -reqa\r");
        }
    });
    std::this_thread::sleep_for(20ms);
    board_.HangUp();
    const bool lost = owner_.WaitForLost();
    writing = false;
    writer.join();
    ASSERT_TRUE(lost);
    EXPECT_EQ(owner_.Lost().size(), 1u);
    for (const std::string& error : owner_.Errors()) {
        ADD_FAILURE() << "reported beside the loss: " << error;
    }
}

// Read batching: what comes during the pause is handed on as one chunk, and
// nothing waits out the pause once batching is turned off, the port is
// closed or the board hangs up.
TEST_F(PortTest, BatchedReadsGatherWhatComesDuringThePause) {
    ASSERT_TRUE(Open());
    port_.SetReadBatching(1000);
    ASSERT_TRUE(port_.StartMonitorThread());
    board_.Send("a");
    ASSERT_TRUE(owner_.WaitForBytes(1));
    // The pass of reads that took "a" ends at the next read's EAGAIN; the
    // pause starts then. Well within this, even under a sanitizer.
    std::this_thread::sleep_for(100ms);
    board_.Send("b");
    std::this_thread::sleep_for(20ms);
    board_.Send("c");
    ASSERT_TRUE(owner_.WaitForBytes(3));
    EXPECT_EQ(owner_.Bytes(), "abc");
    EXPECT_EQ(owner_.Chunks(), 2u) << "\"b\" and \"c\" came within one pause";
}

TEST_F(PortTest, TurningBatchingOffEndsAPauseUnderWay) {
    ASSERT_TRUE(Open());
    port_.SetReadBatching(60'000);
    ASSERT_TRUE(port_.StartMonitorThread());
    board_.Send("a");
    ASSERT_TRUE(owner_.WaitForBytes(1));
    std::this_thread::sleep_for(100ms);  // the pass that took "a" has ended
    board_.Send("reply");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(owner_.Bytes(), "a") << "held for the pause";
    port_.SetReadBatching(0);
    EXPECT_TRUE(owner_.WaitForBytes(6, 5s)) << "not held for the rest of a minute";
    EXPECT_EQ(owner_.Bytes(), "areply");
}

TEST_F(PortTest, CloseAndHangUpDoNotWaitOutAPause) {
    ASSERT_TRUE(Open());
    port_.SetReadBatching(60'000);
    ASSERT_TRUE(port_.StartMonitorThread());
    board_.Send("a");
    ASSERT_TRUE(owner_.WaitForBytes(1));
    const auto start = std::chrono::steady_clock::now();
    port_.Close();  // joins the monitor thread
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the pause is a minute";
    EXPECT_FALSE(port_.IsMonitoring());

    // Reopened (batching is the owner's setting and stays): a hang-up during
    // the pause is reported when the pause ends, once. (A pty drops what was
    // still queued when its master closes.)
    port_.SetReadBatching(300);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port_.StartMonitorThread());
    board_.Send("b");
    ASSERT_TRUE(owner_.WaitForBytes(2));
    board_.HangUp();
    ASSERT_TRUE(owner_.WaitForLost());
    EXPECT_EQ(owner_.Bytes(), "ab");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(owner_.Lost().size(), 1u);
}

TEST_F(PortTest, AFloodIsNotHeldBackByBatching) {
    ASSERT_TRUE(Open(2048));
    port_.SetReadBatching(1000);
    ASSERT_TRUE(port_.StartMonitorThread());
    // A pause after every pass of reads (about 128 KiB a pass from a pty)
    // would take two minutes for this.
    const std::string stream = Pattern(16 * 1024 * 1024);
    std::thread sender([&] { board_.Send(stream); });
    const bool all = owner_.WaitForBytes(stream.size(), 30s);
    const std::size_t by30s = owner_.Bytes().size();
    port_.SetReadBatching(0);  // a failure ends quickly too
    sender.join();
    ASSERT_TRUE(all) << by30s << " of " << stream.size() << " bytes within 30 s";
    EXPECT_EQ(owner_.Bytes(), stream);
}

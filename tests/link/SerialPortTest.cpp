// CSerialPort against a pseudo-terminal that plays the board.
#include <atomic>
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
    return port.Open(&owner, path, 115200, 'N', 8, 1.0, EV_RXCHAR, writeBufferSize);
}

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return text;
}

}  // namespace

TEST(SerialPort, FormatsThePortErrorWithThePath) {
    EXPECT_EQ(CSerialPort::FormatPortError("tcsetattr()", "Invalid argument", "/dev/ttyUSB0"),
              "WARNING:  tcsetattr() Failed with the following error: \nInvalid argument\n"
              "Port: /dev/ttyUSB0\n");
}

TEST(SerialPort, DeliversEveryByteInOrderInChunks) {
    PtyPeer board;
    RecordingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(OpenReaderPort(port, owner, board.Path()));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Device(), board.Path());
    // Bytes that come before the monitor starts are kept for it.
    board.Send("early\r");
    ASSERT_TRUE(port.StartMonitorThread());
    EXPECT_TRUE(port.IsMonitoring());
    EXPECT_FALSE(port.StartMonitorThread()) << "one monitor thread at a time";

    const std::string stream = Pattern(256 * 1024);  // every byte value, NUL and 128-255 too
    board.Send(stream);
    ASSERT_TRUE(owner.WaitForBytes(6 + stream.size()));
    EXPECT_EQ(owner.Bytes(), "early\r" + stream);
    EXPECT_LE(owner.LargestChunk(), 4096u);
    EXPECT_LT(owner.Chunks(), stream.size() / 64) << "read in chunks, not byte by byte";
    EXPECT_TRUE(owner.Errors().empty());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.IsMonitoring());
}

TEST(SerialPort, ConfiguresTheDeviceRawAndFlushesIt) {
    PtyPeer board;
    RecordingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(port.Open(&owner, board.Path(), 9600, 'O', 8, 2.0, EV_RXCHAR, 64));
    // A pty master reports its slave's settings. It forces CS8 and clears
    // PARENB itself; the full flag composition is checked below without a device.
    termios tio{};
    ASSERT_EQ(::tcgetattr(board.Master(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_NE(tio.c_cflag & PARODD, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_TRUE(owner.Errors().empty());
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
                      TermiosCase{'O', 6, 2.0, CS6, PARENB | PARODD, true},
                      TermiosCase{'M', 5, 1.5, CS5, PARENB | CMSPAR | PARODD, true},
                      TermiosCase{'S', 8, 1.5, CS8, PARENB | CMSPAR, true}),
    [](const ::testing::TestParamInfo<TermiosCase>& param) {
        const TermiosCase& c = param.param;
        return std::string(1, c.parity) + std::to_string(c.dataBits) + "_" +
               std::to_string(static_cast<int>(c.stopBits * 10)) + "tenths";
    });

TEST(LineSettings, RefusesWhatTheDeviceCannotDo) {
    const struct {
        int baud;
        char parity;
        int dataBits;
        const char* call;
    } cases[] = {
        {12345, 'N', 8, "cfsetspeed()"}, {115200, 'X', 8, "tcsetattr()"},
        {115200, 'n', 8, "tcsetattr()"}, {115200, 'N', 9, "tcsetattr()"},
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

TEST(SerialPort, FailedSetUpReportsTheCallClosesAndReturnsFalse) {
    PtyPeer board;
    RecordingOwner owner;
    CSerialPort port;
    EXPECT_FALSE(port.Open(&owner, board.Path(), 12345, 'N', 8, 1.0, EV_RXCHAR, 2048));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastOpenError(), 0) << "the device itself opened";
    ASSERT_EQ(owner.Errors().size(), 1u);
    EXPECT_EQ(owner.Errors()[0],
              CSerialPort::FormatPortError("cfsetspeed()", "Invalid argument", board.Path()));
    // Closed means closed: the device is free for the next opener.
    CSerialPort next;
    EXPECT_TRUE(OpenReaderPort(next, owner, board.Path()));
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

TEST(SerialPort, SecondOpenerIsRefusedAsBusy) {
    PtyPeer board;
    RecordingOwner owner;
    CSerialPort first;
    CSerialPort second;
    ASSERT_TRUE(OpenReaderPort(first, owner, board.Path()));
    EXPECT_FALSE(OpenReaderPort(second, owner, board.Path()));
    EXPECT_EQ(second.LastOpenError(), EBUSY);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(owner.Errors().empty());
    first.Close();
    EXPECT_TRUE(OpenReaderPort(second, owner, board.Path()));
    EXPECT_EQ(second.LastOpenError(), 0);
}

TEST(SerialPort, WriteSendsTheTextUpToItsNul) {
    PtyPeer board;
    RecordingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(OpenReaderPort(port, owner, board.Path()));
    port.Write("info\r\0junk");  // length 0: up to the NUL
    EXPECT_EQ(board.Receive(5, 2s), "info\r");
    port.Write("a\0b\r", 4);  // an explicit length sends NULs too
    EXPECT_EQ(board.Receive(4, 2s), std::string("a\0b\r", 4));
    port.Write("");
    port.Write(nullptr, 3);
    EXPECT_EQ(board.ReceiveAll(100ms), "");
    EXPECT_TRUE(owner.Errors().empty());
}

TEST(SerialPort, WriteOnAClosedPortDoesNothing) {
    PtyPeer board;
    RecordingOwner owner;
    CSerialPort port;
    port.Write("never opened\r");
    port.Close();  // safe when closed
    ASSERT_TRUE(OpenReaderPort(port, owner, board.Path()));
    port.Close();
    port.Write("after close\r");
    EXPECT_EQ(board.ReceiveAll(100ms), "");
    EXPECT_TRUE(owner.Errors().empty());
}

TEST(SerialPort, WriteLongerThanTheBufferIsRefusedWhole) {
    PtyPeer board;
    RecordingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(OpenReaderPort(port, owner, board.Path(), 16));
    const std::string seventeen(17, 'x');
    port.Write(seventeen.data(), seventeen.size());
    EXPECT_EQ(board.ReceiveAll(100ms), "") << "never cut";
    ASSERT_EQ(owner.Errors().size(), 1u);
    EXPECT_EQ(owner.Errors()[0].rfind("WARNING:  write() Failed with the following error: \n", 0),
              0u);
    EXPECT_NE(owner.Errors()[0].find("17 bytes"), std::string::npos);
    const std::string sixteen(16, 'y');
    port.Write(sixteen.data(), sixteen.size());
    EXPECT_EQ(board.Receive(16, 2s), sixteen);
    EXPECT_EQ(owner.Errors().size(), 1u);
}

TEST(SerialPort, WriteGivesUpAfter500MsWhenTheBoardDoesNotRead) {
    PtyPeer board;  // never reads
    RecordingOwner owner;
    CSerialPort port;
    const std::size_t size = 4 * 1024 * 1024;  // far more than a pty holds
    ASSERT_TRUE(OpenReaderPort(port, owner, board.Path(), size));
    const std::string big(size, 'z');
    const auto start = std::chrono::steady_clock::now();
    port.Write(big.data(), big.size());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 490ms);
    EXPECT_LT(took, 3s);
    ASSERT_EQ(owner.Errors().size(), 1u);
    EXPECT_EQ(owner.Errors()[0].rfind("WARNING:  write() Failed with the following error: \n", 0),
              0u);
    EXPECT_NE(owner.Errors()[0].find("not written"), std::string::npos);
}

TEST(SerialPort, CloseJoinsPromptlyWhileTheBoardFloods) {
    PtyPeer board;
    RecordingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(OpenReaderPort(port, owner, board.Path()));
    ASSERT_TRUE(port.StartMonitorThread());
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string lines = std::string(4000, '.') + "\r";
        while (!stop) {
            pollfd out{board.Master(), POLLOUT, 0};
            if (::poll(&out, 1, 50) > 0 &&
                ::write(board.Master(), lines.data(), lines.size()) < 0 && errno != EAGAIN) {
                break;
            }
        }
    });
    EXPECT_TRUE(owner.WaitForBytes(512 * 1024));
    const auto start = std::chrono::steady_clock::now();
    port.Close();
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    flood.join();
    EXPECT_LT(took, 1s);
    EXPECT_FALSE(port.IsMonitoring());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(owner.Lost().empty()) << "a close is no loss";
}

TEST(SerialPort, UnplugInTheMiddleOfALineIsReportedOnceAndEndsTheMonitor) {
    auto board = std::make_unique<PtyPeer>();
    const std::string path = board->Path();
    RecordingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(OpenReaderPort(port, owner, path));
    ASSERT_TRUE(port.StartMonitorThread());
    board->Send("UID: 0123\r\n");
    ASSERT_TRUE(owner.WaitForBytes(11));
    board->Send("partial li");
    board->HangUp();

    ASSERT_TRUE(owner.WaitForLost());
    // The thread has finished its work when the notice comes.
    EXPECT_FALSE(port.IsMonitoring());
    EXPECT_TRUE(port.IsLost());
    EXPECT_TRUE(port.IsOpen()) << "open until Close()";
    EXPECT_EQ(owner.Bytes().rfind("UID: 0123\r\n", 0), 0u);

    // No spinning and no flood afterwards.
    const auto cpuBefore = ProcessCpu();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ProcessCpu() - cpuBefore, 100ms);
    EXPECT_EQ(owner.Lost().size(), 1u);
    EXPECT_NE(owner.Lost()[0].find("Port: " + path), std::string::npos);
    EXPECT_EQ(owner.Lost()[0].rfind("WARNING:  ", 0), 0u);

    port.Write("a -reqa\r");  // nothing to write to any more
    EXPECT_TRUE(owner.Errors().empty());
    EXPECT_FALSE(port.StartMonitorThread());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.IsLost());
    EXPECT_EQ(owner.Lost().size(), 1u);
}

TEST(SerialPort, OpeningAgainStopsTheOldMonitorAndStartsAfresh) {
    PtyPeer board;
    PtyPeer other;
    RecordingOwner owner;
    CSerialPort port;
    ASSERT_TRUE(OpenReaderPort(port, owner, board.Path()));
    ASSERT_TRUE(port.StartMonitorThread());
    ASSERT_TRUE(OpenReaderPort(port, owner, other.Path()));
    EXPECT_FALSE(port.IsMonitoring());
    // The first device was let go.
    CSerialPort again;
    EXPECT_TRUE(OpenReaderPort(again, owner, board.Path()));
    ASSERT_TRUE(port.StartMonitorThread());
    other.Send("hello\r");
    ASSERT_TRUE(owner.WaitForBytes(6));
    EXPECT_EQ(owner.Bytes(), "hello\r");
}

// CSerialPort on Linux and other POSIX systems: termios, poll() and an
// eventfd (a pipe elsewhere) to wake the monitor thread.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

#include "LineSettings.h"
#include "SerialPort.h"
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr auto kWriteTimeout = std::chrono::milliseconds(500);

std::string SystemText(int err) {
    return std::system_category().message(err);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

speed_t SpeedFor(int baudRate) {
    struct Rate {
        int baud;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},
#ifdef B460800
        {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
        {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
    };
    for (const Rate& rate : kRates) {
        if (rate.baud == baudRate) {
            return rate.speed;
        }
    }
    return static_cast<speed_t>(-1);  // cfsetspeed() refuses it with EINVAL
}

// Modem-line ioctls on something that has no modem lines (a pseudo-terminal)
// answer with one of these; that is no failure of the port.
bool NoModemLines(int err) {
    return err == ENOTTY || err == EINVAL;
}

// A read or poll outcome that means the device is gone for good.
bool DeviceGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV;
}

}  // namespace

int MakeRawTermios(termios& tio, int baudRate, char parity, int dataBits, double stopBits,
                   std::string& failedCall) {
    // Raw bytes both ways, no flow control. VMIN=1, VTIME=0: the descriptor
    // is non-blocking, so a read never waits, and an empty queue gives EAGAIN.
    // With VMIN=0 an empty queue reads as 0 bytes, which could not be told
    // apart from a hang-up.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    if (::cfsetspeed(&tio, SpeedFor(baudRate)) != 0) {
        failedCall = "cfsetspeed()";
        return errno;
    }
    // What tcsetattr() would refuse, refused before it is called.
    failedCall = "tcsetattr()";
    switch (dataBits) {
        case 5:
            tio.c_cflag |= CS5;
            break;
        case 6:
            tio.c_cflag |= CS6;
            break;
        case 7:
            tio.c_cflag |= CS7;
            break;
        case 8:
            tio.c_cflag |= CS8;
            break;
        default:
            return EINVAL;
    }
    switch (std::toupper(static_cast<unsigned char>(parity))) {  // "n" as good as "N"
        case 'N':
            break;
        case 'E':
            tio.c_cflag |= PARENB;
            break;
        case 'O':
            tio.c_cflag |= PARENB | PARODD;
            break;
#ifdef CMSPAR
        // Stick parity: with CMSPAR, PARODD selects mark and its absence space.
        case 'M':
            tio.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 'S':
            tio.c_cflag |= PARENB | CMSPAR;
            break;
#endif
        default:
            return EINVAL;
    }
    // termios knows one or two stop bits. 1.5 gives two: a 16550-style UART
    // sends one and a half stop bits for CSTOPB with 5 data bits, and two is
    // the safe side for a receiver at any other width.
    if (stopBits != 1.0) {
        tio.c_cflag |= CSTOPB;
    }
    failedCall.clear();
    return 0;
}

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
    Close();
}

std::string CSerialPort::FormatPortError(const std::string& operation,
                                         const std::string& systemText, const std::string& port) {
    return "WARNING:  " + operation + " Failed with the following error: \n" + systemText +
           "\nPort: " + port + "\n";
}

bool CSerialPort::Open(ISerialOwner* owner, const std::string& device, int baudRate, char parity,
                       int dataBits, double stopBits, std::size_t writeBufferSize) {
    Close();
    lastOpenErrno_ = 0;
    owner_ = owner;
    device_ = device;
    writeBufferSize_ = writeBufferSize;

    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastOpenErrno_ = errno;
        return false;
    }
    // Only a terminal device will do: a regular file or a character device
    // such as /dev/null would "work" and swallow every command.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !::isatty(fd)) {
        ::close(fd);
        lastOpenErrno_ = ENOTTY;
        return false;
    }
    // TIOCEXCL refuses later opens by ordinary users; root passes it, so the
    // advisory lock is what keeps a second copy of this tool off the port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        lastOpenErrno_ = (err == EWOULDBLOCK) ? EBUSY : err;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        fd_ = fd;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        ReportError("ioctl(TIOCEXCL)", errno);
        Close();
        return false;
    }
    if (!Configure(baudRate, parity, dataBits, stopBits)) {
        Close();
        return false;
    }
    int rts = TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &rts) != 0 && !NoModemLines(errno)) {
        ReportError("ioctl(TIOCMBIS)", errno);
        Close();
        return false;
    }
    if (::tcflush(fd, TCIOFLUSH) != 0) {
        ReportError("tcflush()", errno);
        Close();
        return false;
    }
    return true;
}

bool CSerialPort::Configure(int baudRate, char parity, int dataBits, double stopBits) {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        ReportError("tcgetattr()", errno);
        return false;
    }
    std::string failedCall;
    if (const int err = MakeRawTermios(tio, baudRate, parity, dataBits, stopBits, failedCall)) {
        ReportError(failedCall, err);
        return false;
    }
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        ReportError("tcsetattr()", errno);
        return false;
    }
    return true;
}

bool CSerialPort::StartMonitorThread() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(lock_);
        fd = fd_;
    }
    if (fd < 0 || lost_ || monitor_.joinable()) {
        return false;
    }
#ifdef __linux__
    wakeRead_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeRead_ < 0) {
        ReportError("eventfd()", errno);
        return false;
    }
    wakeWrite_ = wakeRead_;
#else
    int fds[2];
    if (::pipe(fds) != 0) {
        ReportError("pipe()", errno);
        return false;
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    ::fcntl(wakeRead_, F_SETFD, FD_CLOEXEC);
    ::fcntl(wakeWrite_, F_SETFD, FD_CLOEXEC);
    ::fcntl(wakeRead_, F_SETFL, O_NONBLOCK);
    ::fcntl(wakeWrite_, F_SETFL, O_NONBLOCK);
#endif
    stop_ = false;
    paused_ = false;
    alive_ = true;  // set before the thread runs, so IsMonitoring() is true at once
    try {
        monitor_ = std::thread(&CSerialPort::MonitorLoop, this, fd, wakeRead_);
    } catch (const std::system_error& e) {
        alive_ = false;
        ReportError("std::thread()", e.code().value());
        if (wakeWrite_ != wakeRead_) {
            CloseFd(wakeWrite_);
        }
        wakeWrite_ = -1;
        CloseFd(wakeRead_);
        return false;
    }
    return true;
}

void CSerialPort::MonitorLoop(int fd, int wake) {
    std::string lostOperation;
    std::string lostText;
    for (;;) {
        // While paused the port is still watched for a hang-up (always
        // reported), but its bytes stay in the driver until ResumeReading.
        const short wanted = paused_ ? short{0} : short{POLLIN};
        pollfd fds[2] = {{fd, wanted, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            lostOperation = "poll()";
            lostText = SystemText(errno);
            break;
        }
        if (fds[1].revents != 0) {
            std::uint64_t count = 0;
            while (::read(wake, &count, sizeof count) > 0) {
            }
        }
        if (stop_) {
            alive_ = false;
            return;  // Close() asked; it joins us
        }
        const short events = fds[0].revents;
        std::size_t passBytes = 0;
        if ((events & POLLIN) != 0 && !Drain(fd, lostOperation, lostText, passBytes)) {
            if (stop_) {
                alive_ = false;
                return;
            }
            break;
        }
        if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // Bytes that came with the hang-up were delivered by Drain above.
            lostOperation = "poll()";
            lostText = (events & POLLNVAL) != 0 ? "The port was closed underneath the monitor"
                                                : "The device hung up (unplugged?)";
            break;
        }
        if ((events & POLLIN) != 0) {
            if (owner_ != nullptr) {
                owner_->OnSerialReadsDone();
            }
            // A pass that filled a whole read buffer is a flood or a backlog,
            // more than a pause's worth at a board's rate: read on at once.
            if (passBytes < kReadChunk) {
                BatchPause(wake);
            }
        }
    }
    // Gone for good: say so once and end, rather than spin on a dead handle.
    lost_ = true;
    alive_ = false;
    if (owner_ != nullptr) {
        owner_->OnPortLost(FormatPortError(lostOperation, lostText, device_));
    }
}

bool CSerialPort::Drain(int fd, std::string& lostOperation, std::string& lostText,
                        std::size_t& total) {
    char buffer[kReadChunk];
    while (!stop_ && !paused_) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
            if (owner_ != nullptr) {
                owner_->OnSerialBytes(buffer, static_cast<std::size_t>(got));
            }
            continue;
        }
        if (got == 0) {
            lostOperation = "read()";
            lostText = "The device hung up (unplugged?)";
            return false;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err == EAGAIN || err == EWOULDBLOCK) {
            return true;
        }
        // Gone (EIO, ENXIO, ENODEV) or failing in a way that would fail again
        // at once: either way, reading on would only flood.
        lostOperation = "read()";
        lostText = SystemText(err);
        if (!DeviceGone(err)) {
            lostText += " (the port stopped working)";
        }
        return false;
    }
    return !stop_;  // paused: read on after ResumeReading
}

void CSerialPort::Write(const char* bytes, std::size_t length) {
    if (bytes == nullptr) {
        return;
    }
    if (length == 0) {
        length = std::strlen(bytes);
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0 || lost_ || length == 0) {
        return;
    }
    if (length > writeBufferSize_) {
        ReportError("write()", "Message too long: " + std::to_string(length) +
                                   " bytes, the write buffer holds " +
                                   std::to_string(writeBufferSize_) + "; nothing was written");
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = ::write(fd_, bytes + done, length - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        const int err = (put < 0) ? errno : EAGAIN;
        if (err == EINTR) {
            continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK) {
            // A device that went away is reported once, by the monitor
            // thread, which sees the hang-up too; only a write on a port
            // that is still there, or that no monitor watches, reports its
            // own failure. The monitor marks the port lost before it stops
            // being alive, so a monitor that has just told of the loss is
            // never taken for a missing one.
            if (!DeviceGone(err) || (!alive_ && !lost_)) {
                ReportError("write()", err);
            }
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd out{fd_, POLLOUT, 0};
        const int ready = left.count() > 0 ? ::poll(&out, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            ReportError("write()", errno);
            return;
        }
        if (ready == 0) {
            ReportError("write()", SystemText(ETIMEDOUT) +
                                       " after 500 ms: " + std::to_string(length - done) + " of " +
                                       std::to_string(length) + " bytes not written");
            return;
        }
    }
}

void CSerialPort::BatchPause(int wake) {
    const int ms = batchMs_;
    if (ms <= 0 || stop_ || paused_) {
        return;
    }
    // Only the wake-up is watched: bytes gather in the driver meanwhile. A
    // wake-up (Close, batching turned off, ResumeReading) ends the pause and
    // is read away by the loop's own poll.
    pollfd fds{wake, POLLIN, 0};
    while (::poll(&fds, 1, ms) < 0 && errno == EINTR) {
    }
}

void CSerialPort::SetReadBatching(int ms) {
    ms = std::max(ms, 0);
    const int before = batchMs_.exchange(ms);
    if (ms < before) {
        WakeMonitor();  // a pause under way ends now
    }
}

void CSerialPort::WakeMonitor() {
    if (wakeWrite_ >= 0) {
        const std::uint64_t one = 1;
        // A full eventfd/pipe already holds a wake-up, so a failed write is harmless.
        [[maybe_unused]] const ssize_t woken = ::write(wakeWrite_, &one, sizeof one);
    }
}

void CSerialPort::PauseReading() {
    paused_ = true;
}

void CSerialPort::ResumeReading() {
    if (paused_.exchange(false)) {
        WakeMonitor();
    }
}

void CSerialPort::Close() {
    if (monitor_.joinable()) {
        stop_ = true;
        WakeMonitor();
        monitor_.join();
    }
    if (wakeWrite_ != wakeRead_) {
        CloseFd(wakeWrite_);
    }
    wakeWrite_ = -1;
    CloseFd(wakeRead_);
    {
        std::lock_guard<std::mutex> lock(lock_);
        CloseFd(fd_);  // also drops the flock
    }
    alive_ = false;
    stop_ = false;
    lost_ = false;
    device_.clear();
    writeBufferSize_ = 0;
}

bool CSerialPort::IsOpen() const {
    std::lock_guard<std::mutex> lock(lock_);
    return fd_ >= 0;
}

bool CSerialPort::IsMonitoring() const {
    return alive_;
}

void CSerialPort::ReportError(const std::string& operation, int err) {
    ReportError(operation, SystemText(err));
}

void CSerialPort::ReportError(const std::string& operation, const std::string& text) {
    if (owner_ != nullptr) {
        owner_->OnPortError(FormatPortError(operation, text, device_));
    }
}

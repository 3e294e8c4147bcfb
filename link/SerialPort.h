// CSerialPort: one serial device opened for the reader board, with a monitor
// thread that blocks in poll() and hands every received byte, in order and in
// chunks, to an owner. POSIX only; no Qt.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Comm-event mask bits accepted by Open(). Only EV_RXCHAR is used here.
constexpr unsigned EV_RXCHAR = 0x0001;

// Receives what the port has to say. OnSerialBytes and OnPortLost are called
// on the monitor thread and must not wait for the GUI (queue and return).
// OnPortError is called on whichever thread met the failure.
class ISerialOwner {
public:
    virtual ~ISerialOwner() = default;
    // Bytes received, in order. Never called with length 0.
    virtual void OnSerialBytes(const char* data, std::size_t length) = 0;
    // A failed system call, as the formatted "WARNING:  ..." text.
    virtual void OnPortError(const std::string& message) = 0;
    // The device went away (unplugged, peer hung up). Called once; the monitor
    // thread ends by itself right after. The port stays open until Close().
    virtual void OnPortLost(const std::string& message) = 0;
};

class CSerialPort {
public:
    CSerialPort();
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens and configures `device` (a path such as /dev/ttyUSB0). parity is
    // 'N', 'E', 'O', 'M' or 'S'; stopBits 1.0 is one stop bit, anything but
    // 1.0 and 1.5 two (1.5 is documented in the README). Returns false without
    // a message when the device cannot be opened (see LastOpenError()); a
    // failing set-up call reports its port error, closes and returns false.
    bool Open(ISerialOwner* owner, const std::string& device, int baudRate, char parity,
              int dataBits, double stopBits, unsigned eventMask, std::size_t writeBufferSize);
    bool StartMonitorThread();
    // Writes `length` bytes (0: up to the first NUL) in one write, bounded by
    // a 500 ms total time-out. Does nothing on a closed port.
    void Write(const char* bytes, std::size_t length = 0);
    // Wakes and joins the monitor thread, closes the device. Safe when closed.
    void Close();

    bool IsOpen() const;
    bool IsMonitoring() const;  // monitor thread alive
    const std::string& Device() const { return device_; }
    // errno of the last failed device open (0 if none), for a plain-words reason.
    int LastOpenError() const { return lastOpenErrno_; }

    // Formats "WARNING:  %s Failed with the following error: \n%s\nPort: %s\n".
    static std::string FormatPortError(const std::string& operation, const std::string& systemText,
                                       const std::string& port);

private:
    // implementation detail: the link helper fills this in
    void MonitorLoop();
    void ReportError(const std::string& operation, int err);

    ISerialOwner* owner_ = nullptr;
    std::string device_;
    int fd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int lastOpenErrno_ = 0;
    std::size_t writeBufferSize_ = 0;
    std::vector<char> writeBuffer_;
    std::mutex writeLock_;
    std::thread monitor_;
    std::atomic<bool> alive_{false};
};

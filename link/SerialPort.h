// CSerialPort: one serial device opened for the reader board, with a monitor
// thread that blocks in poll() and hands every received byte, in order and in
// chunks, to an owner. POSIX only; no Qt.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// Receives what the port has to say. OnSerialBytes and OnPortLost are called
// on the monitor thread and must not wait for the GUI (queue and return).
// OnPortError is called on whichever thread met the failure.
class ISerialOwner {
public:
    virtual ~ISerialOwner() = default;
    // Bytes received, in order. Never called with length 0.
    virtual void OnSerialBytes(const char* data, std::size_t length) = 0;
    // The driver has no more bytes for now: the OnSerialBytes calls since
    // the last one were one pass of reads (a batch, when batching).
    virtual void OnSerialReadsDone() {}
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
    // 'N', 'E', 'O', 'M' or 'S' (either case); dataBits 5 to 8; stopBits 1.0 is one stop
    // bit and anything else two. termios has no 1.5 stop bits: 1.5 gives two,
    // which a 16550-style UART sends as one and a half with 5 data bits.
    // Returns false without a message when the device cannot be opened (see
    // LastOpenError()); a failing set-up call reports its port error, closes
    // and returns false. An open port is opened again from scratch.
    bool Open(ISerialOwner* owner, const std::string& device, int baudRate, char parity,
              int dataBits, double stopBits, std::size_t writeBufferSize);
    // Starts the monitor thread; false when the port is not open, the device
    // went away, a thread already runs, or no thread could be created.
    bool StartMonitorThread();
    // Writes `length` bytes (0: up to the first NUL) in one write, bounded by
    // a 500 ms total time-out; on time-out or failure reports the port error
    // "write()" and the bytes not yet written are lost. More bytes than the
    // write buffer size are refused whole with a port error, never cut.
    // Does nothing on a closed port or after the device went away. Writes
    // from several threads are serialised.
    void Write(const char* bytes, std::size_t length = 0);
    // Wakes and joins the monitor thread, closes the device. Safe when closed.
    void Close();
    // Flow control for an owner that cannot keep up: PauseReading (any
    // thread, typically from OnSerialBytes) leaves further bytes in the
    // driver, whose full queue then holds the sender back; ResumeReading
    // (the owner's thread, not concurrently with Close) reads on. Nothing
    // is dropped either way.
    void PauseReading();
    void ResumeReading();
    bool IsPaused() const { return paused_; }
    // Read batching: after the monitor thread has handed bytes on it waits
    // up to `ms` (0: not at all) before reading again, so that a steady
    // stream reaches the owner in a few larger chunks rather than one per
    // driver burst. A pass of reads that fills the read buffer (a flood)
    // is not followed by a wait. The wait ends early on Close or when batching is turned
    // off, so an owner waiting for a reply turns it off first. The owner's
    // thread, not concurrently with Close.
    void SetReadBatching(int ms);
    int ReadBatching() const { return batchMs_; }

    bool IsOpen() const;
    bool IsMonitoring() const;  // monitor thread alive
    // The device went away (OnPortLost was sent); stays true until Close().
    bool IsLost() const { return lost_; }
    const std::string& Device() const { return device_; }
    // errno of the last failed device open (0 if none), for a plain-words reason.
    int LastOpenError() const { return lastOpenErrno_; }

    // Formats "WARNING:  %s Failed with the following error: \n%s\nPort: %s\n".
    static std::string FormatPortError(const std::string& operation, const std::string& systemText,
                                       const std::string& port);

private:
    void MonitorLoop(int fd, int wake);
    // Reads until EAGAIN, handing each chunk to the owner and adding its
    // size to `total`. False when the device went away (then `lostText` says
    // how) or a shutdown was asked for.
    bool Drain(int fd, std::string& lostOperation, std::string& lostText, std::size_t& total);
    // The read-batching pause after bytes were handed on.
    void BatchPause(int wake);
    // Interrupts the monitor thread's poll (not concurrently with Close).
    void WakeMonitor();
    void ReportError(const std::string& operation, int err);
    void ReportError(const std::string& operation, const std::string& text);
    bool Configure(int baudRate, char parity, int dataBits, double stopBits);

    ISerialOwner* owner_ = nullptr;
    std::string device_;
    int fd_ = -1;  // guarded by lock_ (Write may run on any thread)
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int lastOpenErrno_ = 0;
    std::size_t writeBufferSize_ = 0;
    mutable std::mutex lock_;  // serialises writes against each other and Close
    std::thread monitor_;
    std::atomic<bool> alive_{false};
    std::atomic<bool> stop_{false};    // Close asked the monitor thread to end
    std::atomic<bool> lost_{false};    // the device went away; writes do nothing
    std::atomic<bool> paused_{false};  // the owner asked to stop reading for now
    std::atomic<int> batchMs_{0};      // see SetReadBatching
};

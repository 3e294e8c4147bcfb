// What a protocol page needs from the reader session and the window: sends,
// exchanges with their replies, the scan state, console notices, a blocking
// pause and message boxes. Pages get it at construction, so they can be
// driven by the real window or a test host.
#pragma once

#include <string>
#include <string_view>

#include "ReaderSession.h"

class IReaderHost {
public:
    virtual ~IReaderHost() = default;

    // Sends a line (see ReaderSession::Send); false when it was refused.
    virtual bool SendCommand(std::string_view text, bool clearConsole) = 0;
    // Sends `line` and waits up to `timeoutMs` (< 0: no time-out) for its
    // completion line. While it waits, every page's command input, the tab
    // bar, the COM list and Refresh are disabled. Refused at once when no
    // port is open; cancelled when the window closes.
    virtual ExchangeResult Exchange(std::string_view line, int timeoutMs,
                                    bool clearConsole = true) = 0;
    virtual bool Connected() const = 0;
    // True while an exchange is being waited for (pages refuse to start another).
    virtual bool Waiting() const = 0;
    // True once the window is closing: a sequence of waits must stop.
    virtual bool Closing() const = 0;

    // Whether the reader streams a scan; the next send stops it first.
    virtual bool ScanRunning() const = 0;
    virtual void SetScanRunning(bool running) = 0;

    // A local notice line in the console (refusals, sequence stops).
    virtual void AddConsoleLine(const std::string& line) = 0;
    // Blocks the GUI thread for `ms` milliseconds; no events are handled.
    virtual void BlockingPause(int ms) = 0;
    // Modal message box (stop icon when `error`), returns when closed.
    virtual void MessageBox(const std::string& caption, const std::string& text, bool error) = 0;
};

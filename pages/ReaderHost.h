// What a protocol page needs from the main window: the command channel, the
// console, the wait for a reply and a blocking pause. Pages get it at
// construction, so they can be driven by the real window or a test host.
#pragma once

#include <string>
#include <string_view>

class IReaderHost {
public:
    virtual ~IReaderHost() = default;

    virtual void SendCommand(std::string_view text, bool clearConsole) = 0;
    virtual int ConsoleLineCount() const = 0;
    virtual std::string ConsoleLine(int index) const = 0;
    virtual bool Completed() const = 0;
    virtual bool Connected() const = 0;

    // Waits for the completion flag in a nested event loop; timeoutMs < 0
    // waits without a time-out (until completion, a lost link or the window
    // closing). While it waits, every page's command input, the tab bar, the
    // COM list and Refresh are disabled. True when the flag was seen.
    virtual bool AwaitCompletion(int timeoutMs) = 0;
    // True while an AwaitCompletion runs (pages refuse to start another).
    virtual bool Waiting() const = 0;
    // True once the window is closing: a sequence of waits must stop.
    virtual bool Closing() const = 0;

    // A local notice line in the console (refusals, sequence stops).
    virtual void AddConsoleLine(const std::string& line) = 0;
    // Blocks the GUI thread for `ms` milliseconds; no events are handled.
    virtual void BlockingPause(int ms) = 0;
    // Modal message box (stop icon when `error`), returns when closed.
    virtual void MessageBox(const std::string& caption, const std::string& text, bool error) = 0;
};

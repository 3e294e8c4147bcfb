// The command channel: the one way command lines reach the reader, and the
// line assembly that turns its reply bytes into console lines, spinner
// glyphs and the completion flag. Single-threaded (the GUI thread); no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "ExchangeLog.h"

class CommandChannel {
public:
    // The console keeps the newest lines; older ones are dropped.
    static constexpr int kMaxConsoleLines = 100000;
    // A line longer than this keeps its first kMaxLineBytes bytes; the rest
    // up to the carriage return is dropped (a board streaming without line
    // ends must not fill the memory).
    static constexpr std::size_t kMaxLineBytes = 65536;

    // `writer` puts bytes on the wire (normally CSerialPort::Write).
    using Writer = std::function<void(const char* data, std::size_t length)>;

    CommandChannel(IConsole& console, Writer writer);

    // Called once each time a finished line sets the completion flag.
    void SetCompletionListener(std::function<void()> listener);
    // Called when a send stops a running scan (the state turns false).
    void SetScanListener(std::function<void(bool running)> listener);

    // Whether the reader is streaming a scan. A send first stops a running
    // scan with a lone carriage return and clears the state.
    bool ScanRunning() const { return scanRunning_; }
    void SetScanRunning(bool running) { scanRunning_ = running; }

    // Sends `text` (terminator included; only the bytes before a NUL count)
    // and starts a new exchange. Not connected: adds "Please choose a com
    // port first" (unselected), changes nothing else and returns false. An
    // empty text writes nothing.
    bool SendCommand(std::string_view text, bool clearConsole);

    // The reply lines of the exchange the last send started, as the console
    // shows them (leading line feeds included, progress lines as the
    // spinner), up to and including the completion line; lines finished
    // after it belong to no exchange. Capped like the console.
    const std::deque<std::string>& ExchangeLines() const { return exchangeLines_; }
    // Counts the sends that went out; a wait compares it to know that no
    // later command replaced the exchange it waits for.
    std::uint64_t ExchangeSerial() const { return exchangeSerial_; }

    // Handles received bytes in order. With stopAtCompletion, stops right
    // after the byte that set the completion flag and returns how many bytes
    // were consumed, so the caller can hand the rest in later; otherwise
    // consumes everything and returns length.
    std::size_t OnSerialChar(const char* data, std::size_t length, bool stopAtCompletion = false);

    void OnClear();  // empties the console only

    int ConsoleLineCount() const;
    std::string ConsoleLine(int index) const;

    bool Completed() const { return completed_; }
    bool Connected() const { return connected_; }
    void SetConnected(bool connected) { connected_ = connected; }
    std::int32_t ProgressCounter() const { return progress_; }
    const std::string& LineBuffer() const { return lineBuffer_; }
    // Lines finished since the channel was made, progress lines included;
    // unlike the console it is never capped or cleared, so a flood can be
    // accounted for line by line.
    std::uint64_t LinesReceived() const { return linesReceived_; }

    // Adds a local message line (port set-up, refusals) to the console,
    // without moving the selection.
    void AddConsoleLine(const std::string& line);

    ExchangeLog& Log() { return log_; }
    const ExchangeLog& Log() const { return log_; }

private:
    // True when the finished line set the completion flag.
    bool FinishLine();
    void AddExchangeLine(bool progress, bool completes);
    void Append(const char* first, const char* last);
    void AddLine(const std::string& line);  // appends, keeping the cap
    void Write(std::string_view bytes);

    IConsole& console_;
    Writer writer_;
    std::function<void()> completionListener_;
    std::function<void(bool)> scanListener_;
    bool scanRunning_ = false;
    std::deque<std::string> exchangeLines_;  // capped from the front: a deque
    int exchangeSelected_ = -1;              // the line the console has selected, or -1
    bool exchangeOpen_ = false;              // the exchange still takes lines (no completion yet)
    std::uint64_t exchangeSerial_ = 0;
    std::string lineBuffer_;
    bool completed_ = false;
    bool connected_ = false;
    std::int32_t progress_ = 0;
    std::uint64_t linesReceived_ = 0;
    ExchangeLog log_;
    std::optional<std::int64_t> chunkTime_;  // log time (microseconds) of the chunk being handled
};

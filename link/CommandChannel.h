// The command channel: the one way command lines reach the reader, and the
// line assembly that turns its reply bytes into console lines, spinner
// glyphs and the completion flag. Single-threaded (the GUI thread); no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

    void SetScanButton(IScanButton* button);  // nullptr: none
    // Called once each time a finished line sets the completion flag.
    void SetCompletionListener(std::function<void()> listener);

    // Sends `text` (terminator included; only the bytes before a NUL count).
    // Not connected: adds "Please choose a com port first" (unselected) and
    // changes nothing else. An empty text writes nothing.
    void SendCommand(std::string_view text, bool clearConsole);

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
    void Append(const char* first, const char* last);
    void AddLine(const std::string& line);  // appends, keeping the cap
    void Write(std::string_view bytes);

    IConsole& console_;
    Writer writer_;
    IScanButton* scanButton_ = nullptr;
    std::function<void()> completionListener_;
    std::string lineBuffer_;
    bool completed_ = false;
    bool connected_ = false;
    std::int32_t progress_ = 0;
    std::uint64_t linesReceived_ = 0;
    ExchangeLog log_;
    std::optional<std::int64_t> chunkTime_;  // log time of the chunk being handled
};

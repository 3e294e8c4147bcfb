// A bounded record of every command line sent and every line received, each
// with its time in milliseconds since the log started. Unlike the console it
// is not emptied by a send, so response times can be read off afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class ExchangeLog {
public:
    enum class Direction { Sent, Received, Local };
    struct Entry {
        std::int64_t timeMs;
        Direction direction;
        std::string text;  // bytes exactly as sent or received
    };
    static constexpr std::size_t kMaxEntries = 100000;
    // The first line of a transcript; the number is the format's version.
    // Transcripts saved before the header existed are read as version 1.
    static constexpr const char* kTranscriptHeader = "# Orvanel NFC Reader transcript 1";
    static constexpr int kTranscriptVersion = 1;

    using Clock = std::function<std::int64_t()>;  // milliseconds, monotonic
    ExchangeLog();
    explicit ExchangeLog(Clock clock);

    void Add(Direction direction, std::string text);  // at Now()
    // With a time taken earlier, for several lines that arrived together.
    void Add(Direction direction, std::string text, std::int64_t timeMs);
    std::int64_t Now() const { return clock_ ? clock_() : 0; }
    // The newest kMaxEntries entries; older ones are dropped.
    const std::deque<Entry>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

    // Text form for "Save Transcript...": the header line, then one entry per
    // line, "[   12.345] > "
    // for sent, "<" for received and "*" for local lines; CR, LF and NUL show
    // as \r, \n and \0, other control bytes as \xNN, a backslash as \\;
    // bytes 128-255 are kept as they are. TranscriptReader reads it back.
    std::string Render() const;
    static std::string Visible(const std::string& bytes);

private:
    Clock clock_;
    std::deque<Entry> entries_;
};

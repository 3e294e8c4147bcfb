// A bounded record of every command line sent and every line received, each
// with its time since the log started (milliseconds, and the microseconds
// past them where the clock gives them). Unlike the console it is not emptied
// by a send, so response times can be read off afterwards. It also notes when
// the port was opened, so that times can be read from that moment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

// A count of thousandths as "12.345" (a minus sign first when negative,
// INT64_MIN included), the whole part right-aligned in `width` digits.
std::string FormatThousandths(std::int64_t thousandths, int width = 0);

class ExchangeLog {
public:
    enum class Direction { Sent, Received, Local };
    struct Entry {
        std::int64_t timeMs;
        Direction direction;
        std::string text;  // bytes exactly as sent or received
        // Microseconds past timeMs (0-999) where the clock gives them;
        // transcripts hold whole milliseconds.
        std::int32_t extraUs = 0;

        // In microseconds; held at the ends of the range for times no clock gives.
        std::int64_t TimeUs() const;
    };
    static constexpr std::size_t kMaxEntries = 100000;
    // The first line of a transcript; the number is the format's version.
    // Transcripts saved before the header existed are read as version 1.
    static constexpr const char* kTranscriptHeader = "# Orvanel NFC Reader transcript 1";
    static constexpr int kTranscriptVersion = 1;

    using Clock = std::function<std::int64_t()>;  // milliseconds, monotonic
    // The steady clock, in microseconds.
    ExchangeLog();
    explicit ExchangeLog(Clock clock);

    void Add(Direction direction, std::string text);  // at NowUs()
    // With a time taken earlier, for several lines that arrived together.
    void Add(Direction direction, std::string text, std::int64_t timeMs);
    void AddAtUs(Direction direction, std::string text, std::int64_t timeUs);
    std::int64_t Now() const;  // milliseconds
    std::int64_t NowUs() const;
    // The newest kMaxEntries entries; older ones are dropped.
    const std::deque<Entry>& Entries() const { return entries_; }
    // Entries added since the log was made, dropped and cleared ones
    // included: entry i of Entries() is number Added() - Entries().size() + i.
    std::uint64_t Added() const { return added_; }
    void Clear();

    // The port was opened now: the entries added from here on are timed
    // from this moment (see PortOpenedUs).
    void NotePortOpened();
    // When the port was last opened before entry `number` was added
    // (microseconds on the log's clock); none when it was not opened before
    // it. Known for every entry still kept.
    std::optional<std::int64_t> PortOpenedUs(std::uint64_t number) const;

    // Text form for "Save Transcript...": the header line, then one entry per
    // line, "[   12.345] > "
    // for sent, "<" for received and "*" for local lines; CR, LF and NUL show
    // as \r, \n and \0, other control bytes as \xNN, a backslash as \\;
    // bytes 128-255 are kept as they are. TranscriptReader reads it back.
    std::string Render() const;
    static std::string Visible(const std::string& bytes);

private:
    struct Opening {
        std::uint64_t firstEntry;  // the number of the first entry timed from it
        std::int64_t timeUs;
    };
    void DropOpenings();

    Clock clockMs_;  // a clock in milliseconds, when one was given
    std::function<std::int64_t()> clockUs_;
    std::deque<Entry> entries_;
    std::uint64_t added_ = 0;
    // In order; only the last one before the oldest entry kept and the
    // later ones are kept.
    std::deque<Opening> openings_;
};

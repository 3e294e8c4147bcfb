/*
 * Keeps a bounded deque of timed exchange lines and renders it as transcript text. Times come from
 * a caller's millisecond clock, which is wrapped into a microsecond one, or else from the steady
 * clock in microseconds since construction. Each entry stores floor milliseconds plus a 0-999
 * microsecond remainder. Every add trims to kMaxEntries, then prunes port openings that no kept
 * entry needs. added_ is never reset, so opening records stay tied to entry numbers even across
 * Clear.
 */
#include "ExchangeLog.h"

#include <cstdio>
#include <limits>
#include <utility>

namespace {

// Division and remainder rounding towards minus infinity, so that a time
// before the clock's start still has extraUs in 0-999.
std::int64_t FloorDiv(std::int64_t value, std::int64_t by) {
    const std::int64_t q = value / by;
    // Only correct for positive `by`. Example: FloorDiv(-1500, 1000) truncates to -1, the
    // remainder -500 is negative, so it returns -2 and leaves a remainder of 500.
    return value % by < 0 ? q - 1 : q;
}

std::int64_t Saturated(std::int64_t ms, std::int64_t extraUs) {
    std::int64_t us = 0;
    // When ms*1000 or the added remainder overflows, the result clamps to the int64 end with the
    // sign of ms instead of wrapping.
    if (__builtin_mul_overflow(ms, 1000, &us) || __builtin_add_overflow(us, extraUs, &us)) {
        return ms < 0 ? std::numeric_limits<std::int64_t>::min()
                      : std::numeric_limits<std::int64_t>::max();
    }
    return us;
}

}  // namespace

std::int64_t ExchangeLog::Entry::TimeUs() const {
    return Saturated(timeMs, extraUs);
}

ExchangeLog::ExchangeLog()
    : clockUs_([start = std::chrono::steady_clock::now()] {
          return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
      }) {}

ExchangeLog::ExchangeLog(Clock clock) : clockMs_(std::move(clock)) {
    if (clockMs_) {
        // NowUs and opening times share the caller's clock this way. A null clock leaves clockUs_
        // empty, so NowUs returns 0.
        clockUs_ = [clock = clockMs_] { return Saturated(clock(), 0); };
    }
}

std::int64_t ExchangeLog::NowUs() const {
    return clockUs_ ? clockUs_() : 0;
}

std::int64_t ExchangeLog::Now() const {
    // Example without a millisecond clock: NowUs 12345 gives 12, and -1 gives -1 rather than 0.
    return clockMs_ ? clockMs_() : FloorDiv(NowUs(), 1000);
}

void ExchangeLog::Add(Direction direction, std::string text) {
    if (clockMs_) {
        Add(direction, std::move(text), clockMs_());  // whole milliseconds, as the clock gives them
    } else {
        // Only this path keeps sub-millisecond precision in extraUs.
        AddAtUs(direction, std::move(text), NowUs());
    }
}

void ExchangeLog::AddAtUs(Direction direction, std::string text, std::int64_t timeUs) {
    // Example: 12345 us gives ms 12 and extraUs 345; -1 us gives ms -1 and extraUs 999, so the
    // cast to int32 never loses value.
    const std::int64_t ms = FloorDiv(timeUs, 1000);
    entries_.push_back(
        Entry{ms, direction, std::move(text), static_cast<std::int32_t>(timeUs - ms * 1000)});
    // The count rises before trimming, so dropped entries still consume their numbers.
    ++added_;
    while (entries_.size() > kMaxEntries) {
        entries_.pop_front();
    }
    // Must follow the trim: DropOpenings derives the oldest kept number from added_ and the new
    // size.
    DropOpenings();
}

void ExchangeLog::Add(Direction direction, std::string text, std::int64_t timeMs) {
    entries_.push_back(Entry{timeMs, direction, std::move(text)});
    ++added_;
    while (entries_.size() > kMaxEntries) {
        entries_.pop_front();
    }
    DropOpenings();
}

void ExchangeLog::Clear() {
    entries_.clear();
    // With no entries, oldest equals added_, so only the latest opening survives and numbering
    // continues from added_.
    DropOpenings();
}

void ExchangeLog::NotePortOpened() {
    // Opened again before any entry was added: only the later opening counts.
    if (!openings_.empty() && openings_.back().firstEntry == added_) {
        openings_.pop_back();
    }
    // firstEntry is the number the next added entry will get.
    openings_.push_back(Opening{added_, NowUs()});
}

std::optional<std::int64_t> ExchangeLog::PortOpenedUs(std::uint64_t number) const {
    // Searching newest first yields the latest opening at or before `number`. Example: openings at
    // 0 and 5 give the first for entry 3 and the second for entry 5.
    for (auto it = openings_.rbegin(); it != openings_.rend(); ++it) {
        if (it->firstEntry <= number) {
            return it->timeUs;
        }
    }
    return std::nullopt;
}

void ExchangeLog::DropOpenings() {
    const std::uint64_t oldest = added_ - entries_.size();
    // The front opening is dropped only when the next one already covers the oldest kept entry, so
    // the front still applies to it; at least one opening always remains.
    while (openings_.size() > 1 && openings_[1].firstEntry <= oldest) {
        openings_.pop_front();
    }
}

std::string ExchangeLog::Visible(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\\':
                out += "\\\\";
                break;  // so that "\r" in the text stays apart from CR
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char hex[8];
                    // Example: byte 0x1B becomes the four characters \x1B, which fit the buffer
                    // with its terminator.
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                } else {
                    out += c;  // printable ASCII and 128-255 as they are
                }
        }
    }
    return out;
}

std::string FormatThousandths(std::int64_t thousandths, int width) {
    // Unsigned, so that the most negative value has a magnitude too.
    const std::uint64_t magnitude = thousandths < 0 ? 0 - static_cast<std::uint64_t>(thousandths)
                                                    : static_cast<std::uint64_t>(thousandths);
    char text[48];
    // The sign goes before the padding. Example: -1500 with width 5 gives "-    1.500".
    std::snprintf(text, sizeof text, "%s%*llu.%03llu", thousandths < 0 ? "-" : "", width,
                  static_cast<unsigned long long>(magnitude / 1000),
                  static_cast<unsigned long long>(magnitude % 1000));
    return text;
}

std::string ExchangeLog::Render() const {
    std::string out = std::string(kTranscriptHeader) + "\n";
    for (const Entry& entry : entries_) {
        // Only whole milliseconds are printed, as seconds with three decimals; extraUs never
        // reaches the transcript.
        out += "[" + FormatThousandths(entry.timeMs, 5) + "] ";
        switch (entry.direction) {
            case Direction::Sent:
                out += "> ";
                break;
            case Direction::Received:
                out += "< ";
                break;
            case Direction::Local:
                out += "* ";
                break;
        }
        out += Visible(entry.text);
        out += '\n';
    }
    return out;
}

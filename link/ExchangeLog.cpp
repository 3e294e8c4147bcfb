#include "ExchangeLog.h"

#include <cstdio>
#include <utility>

ExchangeLog::ExchangeLog()
    : ExchangeLog([start = std::chrono::steady_clock::now()] {
          return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
      }) {}

ExchangeLog::ExchangeLog(Clock clock) : clock_(std::move(clock)) {}

void ExchangeLog::Add(Direction direction, std::string text) {
    Add(direction, std::move(text), Now());
}

void ExchangeLog::Add(Direction direction, std::string text, std::int64_t timeMs) {
    entries_.push_back(Entry{timeMs, direction, std::move(text)});
    while (entries_.size() > kMaxEntries) {
        entries_.pop_front();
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
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                } else {
                    out += c;  // printable ASCII and 128-255 as they are
                }
        }
    }
    return out;
}

std::string ExchangeLog::Render() const {
    std::string out = std::string(kTranscriptHeader) + "\n";
    for (const Entry& entry : entries_) {
        const std::int64_t ms = entry.timeMs;
        // Unsigned, so that the most negative time has a magnitude too.
        const std::uint64_t magnitude =
            ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "[%s%5llu.%03llu] ", ms < 0 ? "-" : "",
                      static_cast<unsigned long long>(magnitude / 1000),
                      static_cast<unsigned long long>(magnitude % 1000));
        out += stamp;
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

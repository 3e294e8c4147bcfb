#include "TranscriptReader.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <sys/stat.h>

namespace {

// A first line that starts with '#' must begin with this text, followed directly by the version
// digits.
constexpr std::string_view kHeaderPrefix = "# Orvanel NFC Reader transcript ";
constexpr std::size_t kSnippet = 24;  // bytes of a bad line quoted in a message

// A fault in one line: what is wrong with it, for the message.
struct LineFault {
    std::string why;
};

// Up to kSnippet bytes of `text` from `at`, in quotes, with control bytes and
// bytes over 127 written as escapes, so that any message is plain ASCII.
std::string Snippet(std::string_view text, std::size_t at) {
    static const char* const kDigits = "0123456789ABCDEF";
    // If at lies past the end, the snippet is empty ("\"\"") instead of substr throwing.
    const std::string_view rest = text.substr(std::min(at, text.size()));
    std::string shown = "\"";
    for (const char c : rest.substr(0, kSnippet)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            shown += std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
        } else {
            // Bytes below 0x80 go one at a time through ExchangeLog::Visible.
            shown += ExchangeLog::Visible(std::string(1, c));
        }
    }
    // A trailing "..." inside the quotes marks that the text was cut at kSnippet bytes.
    return shown + (rest.size() > kSnippet ? "...\"" : "\"");
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// column is 1-based. A byte 0x07 at index 4 gives "0x07 at column 5".
std::string ControlByteFault(unsigned char byte, std::size_t column) {
    static const char* const kDigits = "0123456789ABCDEF";
    return std::string("a raw control byte 0x") + kDigits[byte >> 4] + kDigits[byte & 0xF] +
           " at column " + std::to_string(column) +
           ": this is binary data, not a transcript (its control bytes are written as \\r, \\n, "
           "\\0 and \\xNN)";
}

// The text after the direction mark, with its escapes undone.
std::optional<LineFault> Unescape(std::string_view line, std::size_t at, std::string& out) {
    // Appends to out without clearing it, so the caller must pass an empty string.
    out.reserve(line.size() - at);
    for (std::size_t i = at; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // Tab, DEL and every other raw control byte refuse the line; such bytes may appear only as
        // escapes.
        if (byte < 0x20 || byte == 0x7F) {
            return LineFault{ControlByteFault(byte, i + 1)};
        }
        if (byte != '\\') {
            out.push_back(line[i]);
            continue;
        }
        if (i + 1 >= line.size()) {
            return LineFault{"the line ends in a lone backslash (a backslash is written as \\\\)"};
        }
        const char code = line[++i];
        switch (code) {
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case '0':
                out.push_back('\0');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case 'x': {
                // Near the end of the line, substr gives fewer than two characters, and the size
                // check catches that. "\x4A" adds the byte 0x4A, while "\x4" at the end of the
                // line, or "\x4G", is refused.
                const std::string_view digits = line.substr(i + 1, 2);
                unsigned value = 0;
                const auto parsed =
                    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
                if (digits.size() != 2 || parsed.ptr != digits.data() + 2) {
                    // Here i is the 0-based index of the 'x', which is also the 1-based column of
                    // the backslash. The snippet starts at that backslash.
                    return LineFault{"\\x at column " + std::to_string(i) +
                                     " is not followed by two hex digits: " + Snippet(line, i - 1)};
                }
                out.push_back(static_cast<char>(value));
                // Together with the loop's own ++i, this skips both hex digits.
                i += 2;
                break;
            }
            default:
                // The leading quote is dropped from the one-character snippet so that the message
                // reads "\q..." with the quote before the backslash.
                return LineFault{"unknown escape \"\\" + Snippet(line.substr(i, 1), 0).substr(1) +
                                 " at column " + std::to_string(i) +
                                 " (known: \\r \\n \\0 \\\\ \\xNN)"};
        }
    }
    return std::nullopt;
}

// "[   12.345] > text": the time, the direction mark and the text.
std::optional<LineFault> ParseEntry(std::string_view line, ExchangeLog::Entry& entry) {
    const auto noStamp = [&] {
        return LineFault{"expected a time such as \"[   12.345] \" at the start, found " +
                         Snippet(line, 0)};
    };
    std::size_t i = 0;
    // The [ is consumed here, so i points just past it.
    if (line.empty() || line[i++] != '[') {
        return noStamp();
    }
    // The minus sign sits right after '[', before the padding: "[-   1.500]" gives -1500 ms.
    const bool negative = i < line.size() && line[i] == '-';
    i += negative ? 1 : 0;
    while (i < line.size() && line[i] == ' ') {
        ++i;
    }
    const std::size_t secondsAt = i;
    while (i < line.size() && IsDigit(line[i])) {
        ++i;
    }
    const std::size_t secondsEnd = i;
    // This needs at least one digit, a '.', exactly three digits and a ']'. The i + 5 check comes
    // first, so that line[i] to line[i + 4] are inside the line.
    if (secondsEnd == secondsAt || i + 5 > line.size() || line[i] != '.' || !IsDigit(line[i + 1]) ||
        !IsDigit(line[i + 2]) || !IsDigit(line[i + 3]) || line[i + 4] != ']') {
        return noStamp();
    }
    std::uint64_t seconds = 0;
    const auto parsed = std::from_chars(line.data() + secondsAt, line.data() + secondsEnd, seconds);
    const auto millis = static_cast<std::uint64_t>((line[i + 1] - '0') * 100 +
                                                   (line[i + 2] - '0') * 10 + (line[i + 3] - '0'));
    // The magnitude of an int64 time reaches 2^63 only on the negative side.
    constexpr std::uint64_t kMostPositive = std::numeric_limits<std::int64_t>::max();
    const std::uint64_t most = negative ? kMostPositive + 1 : kMostPositive;
    // Tests seconds * 1000 + millis <= most without ever computing an overflowing product. With
    // millis 807, the largest positive seconds value allowed is 9223372036854775, which gives
    // exactly INT64_MAX.
    if (parsed.ec != std::errc() || seconds > (most - millis) / 1000) {
        return LineFault{"the time " + Snippet(line.substr(0, i + 5), 0) + " is out of range"};
    }
    const std::uint64_t magnitude = seconds * 1000 + millis;
    // 0 - magnitude wraps in unsigned arithmetic, and the conversion to int64 is modular in C++20,
    // which the file already needs for starts_with. A magnitude of 2^63 therefore becomes
    // INT64_MIN.
    entry.timeMs =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    i += 5;
    if (i >= line.size() || line[i] != ' ') {
        return LineFault{"expected a space after the time, found " + Snippet(line, i)};
    }
    ++i;
    // If the line ends after the space, '\0' falls through to the fault below.
    const char mark = i < line.size() ? line[i] : '\0';
    if (mark == '>') {
        entry.direction = ExchangeLog::Direction::Sent;
    } else if (mark == '<') {
        entry.direction = ExchangeLog::Direction::Received;
    } else if (mark == '*') {
        entry.direction = ExchangeLog::Direction::Local;
    } else {
        return LineFault{
            "expected \">\" (sent), \"<\" (received) or \"*\" (local) after the time, "
            "found " +
            Snippet(line, i)};
    }
    ++i;
    if (i == line.size()) {
        return std::nullopt;  // an empty line whose trailing space an editor took away
    }
    if (line[i] != ' ') {
        return LineFault{"expected a space after the direction mark, found " + Snippet(line, i)};
    }
    // Only one space separates the mark from the text; any further spaces belong to the text.
    return Unescape(line, i + 1, entry.text);
}

// The header's version, or a fault. Line 1 starts with '#'.
std::optional<LineFault> CheckHeader(std::string_view line) {
    if (!line.starts_with(kHeaderPrefix)) {
        return LineFault{"not a transcript header: expected \"" +
                         std::string(ExchangeLog::kTranscriptHeader) + "\", found " +
                         Snippet(line, 0)};
    }
    const std::string_view number = line.substr(kHeaderPrefix.size());
    // Only ASCII digits are accepted, with no sign or blanks.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
        return LineFault{"the format version " + Snippet(number, 0) + " is not a number"};
    }
    int version = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), version);
    // A number too long for an int fails from_chars and is reported as a newer format.
    if (parsed.ec != std::errc() || version > ExchangeLog::kTranscriptVersion) {
        return LineFault{"the transcript is from a newer format (version " + std::string(number) +
                         "); this program reads version " +
                         std::to_string(ExchangeLog::kTranscriptVersion) + " and older"};
    }
    // "0" or "000" reaches this check.
    if (version < 1) {
        return LineFault{"there is no format version " + std::string(number)};
    }
    return std::nullopt;
}

std::string Located(const std::string& name, std::size_t line, const std::string& why) {
    return name + ", line " + std::to_string(line) + ": " + why;
}

TranscriptRead Failed(std::string message) {
    TranscriptRead read;
    read.error = std::move(message);
    return read;
}

}  // namespace

// The size limit applies to text given directly as well as text read through ReadFile.
TranscriptRead TranscriptReader::Parse(std::string_view text, const std::string& name) {
    if (text.size() > kMaxFileBytes) {
        return Failed(name + ": " + std::to_string(text.size()) +
                      " bytes, more than a transcript may hold (" + std::to_string(kMaxFileBytes) +
                      " bytes)");
    }
    TranscriptRead read;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', start);
        // Every line, including the last, must end in LF. Empty text gives a successful read with
        // no entries.
        if (end == std::string_view::npos) {
            return Failed(
                Located(name, number, "the last line has no line end: the file is cut short"));
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        std::optional<LineFault> fault;
        if (number == 1 && line.starts_with('#')) {
            fault = CheckHeader(line);
        } else {
            // A fresh entry for every line is needed because Unescape appends to entry.text.
            ExchangeLog::Entry entry{0, ExchangeLog::Direction::Local, {}};
            fault = ParseEntry(line, entry);
            if (!fault) {
                read.entries.push_back(std::move(entry));
            }
        }
        if (fault) {
            return Failed(Located(name, number, fault->why));
        }
    }
    return read;
}

TranscriptRead TranscriptReader::ReadFile(const std::string& path) {
    const auto systemError = [&](int err) {
        return Failed(path + ": " + std::system_category().message(err));
    };
    // Not blocking, so that a named pipe is turned away instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return systemError(errno);
    }
    struct stat st {};
    // fstat on the open descriptor checks the very file that was opened, not whatever the path
    // names by then.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return systemError(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failed(path + (S_ISDIR(st.st_mode) ? ": a folder" : ": not a regular file") +
                      ", not a transcript");
    }
    std::string text;
    // One byte past the limit is enough to know the file is too large, even
    // if it grows while it is read.
    const std::size_t most = kMaxFileBytes + 1;
    text.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), most));
    char buffer[65536];
    while (text.size() < most) {
        // Each read asks for no more than is left up to most, so text never grows past
        // kMaxFileBytes + 1.
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, most - text.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return systemError(err);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (text.size() > kMaxFileBytes) {
        return Failed(path + ": larger than a transcript may be (" + std::to_string(kMaxFileBytes) +
                      " bytes)");
    }
    return Parse(text, path);
}

/*
 * Cuts the pieces the pages and scripts keep out of an exchange's reply lines, working on views
 * and returning copies or nothing.
 */
#include "Reply.h"

#include "ReaderSession.h"

std::optional<std::string> LineBeforeCompletion(const ExchangeResult& result) {
    // The last line is the completion line, so a result needs two lines: {"\n1234", "OK"} yields
    // "\n1234".
    if (!result.Completed() || result.lines.size() < 2) {
        return std::nullopt;
    }
    return result.lines[result.lines.size() - 2];
}

std::string_view WithoutFramingLineFeed(std::string_view line) {
    return line.starts_with('\n') ? line.substr(1) : line;
}

std::string LastChars(std::string_view line, std::size_t count) {
    return std::string(line.size() > count ? line.substr(line.size() - count) : line);
}

std::optional<std::string> AfterKey(std::string_view line, std::string_view key, std::size_t skip,
                                    std::size_t count) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // Compared with what is left after the key, so that no skip wraps around.
    const std::size_t keyEnd = at + key.size();
    // For "ID:12", key "ID:" and skip 1, keyEnd is 3 and 2 characters remain, so "2" comes back;
    // skip 2 gives an empty string, not nothing.
    if (skip >= line.size() - keyEnd) {
        return std::string();
    }
    return std::string(line.substr(keyEnd + skip, count));
}

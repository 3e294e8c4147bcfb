/*
 * Helpers for waiting on a command's completion and for cutting a result out of a reply line; they
 * work on the host's console and plain strings and keep no state of their own.
 */
#include "Reply.h"

#include "ReaderHost.h"

bool SendAndAwait(IReaderHost& host, std::string_view line, int timeoutMs) {
    const bool connected = host.Connected();
    host.SendCommand(line, true);
    if (!connected) {
        return false;
    }
    return host.AwaitCompletion(timeoutMs);
}

std::optional<std::string> LineBeforeCompletion(const IReaderHost& host) {
    const int count = host.ConsoleLineCount();
    if (count < 2) {
        return std::nullopt;
    }
    return host.ConsoleLine(count - 2);
}

std::string LastChars(std::string_view line, std::size_t count) {
    // Example: line "04A1B2C3D4" with count 8 gives "A1B2C3D4".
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
    // Example: "ATQB: 1234" with key "ATQB: " gives keyEnd 6 and 4 characters left, so a skip of 4
    // or more returns an empty string; substr then clips count to what remains.
    if (skip >= line.size() - keyEnd) {
        return std::string();
    }
    return std::string(line.substr(keyEnd + skip, count));
}

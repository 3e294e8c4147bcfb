// Reading the reader's reply out of the console after a command that waits
// for it: the wait itself and the pieces of a reply line the pages keep.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class IReaderHost;

// Sends `line` with the console cleared and waits up to `timeoutMs` for its
// completion line. False on time-out, and at once when no port is open: the
// send is then refused and the completion flag may still stand from an
// earlier command, whose reply must not be read as this one's.
bool SendAndAwait(IReaderHost& host, std::string_view line, int timeoutMs);

// The line just before the completion line (the reader's result), or nothing
// when the console holds fewer than two lines.
std::optional<std::string> LineBeforeCompletion(const IReaderHost& host);

// The last `count` characters of `line`, all of it when it is shorter.
std::string LastChars(std::string_view line, std::size_t count);

// Up to `count` characters that start `skip` characters after the first
// `key` in `line` (fewer where the line ends sooner), or nothing when the
// line holds no `key`.
std::optional<std::string> AfterKey(std::string_view line, std::string_view key, std::size_t skip,
                                    std::size_t count);

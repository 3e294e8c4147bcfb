// The pieces of a reply line the pages and the scripts keep.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct ExchangeResult;

// The line just before the completion line (the reader's result) of a
// completed exchange, or nothing when it did not complete or holds fewer
// than two lines.
std::optional<std::string> LineBeforeCompletion(const ExchangeResult& result);

// `line` without the line feed that starts it when the reader ends its
// lines with CR LF (the channel cuts lines at the CR).
std::string_view WithoutFramingLineFeed(std::string_view line);

// The last `count` characters of `line`, all of it when it is shorter.
std::string LastChars(std::string_view line, std::size_t count);

// Up to `count` characters that start `skip` characters after the first
// `key` in `line` (fewer where the line ends sooner), or nothing when the
// line holds no `key`.
std::optional<std::string> AfterKey(std::string_view line, std::string_view key, std::size_t skip,
                                    std::size_t count);

// Reads a transcript as ExchangeLog::Render() writes it back into entries:
// time, direction and the exact bytes of every line.
//
// A transcript comes from someone else's machine, so the reader takes nothing
// on trust: a file that is cut short, binary, too large, garbled or from a
// newer format is refused whole with one message naming the file and the
// line, and no entries are given; there is no half-read transcript.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ExchangeLog.h"

struct TranscriptRead {
    std::vector<ExchangeLog::Entry> entries;
    std::string error;  // empty: every line was read; otherwise `entries` is empty
    bool ok() const { return error.empty(); }
};

class TranscriptReader {
public:
    // A full exchange log of ordinary lines renders to a few megabytes.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

    // Parses the text of a transcript; `name` (the file) starts every message.
    // Without the header line the text is read as version 1, as written before
    // the header existed. Lines may end in LF or CR LF.
    static TranscriptRead Parse(std::string_view text, const std::string& name);
    // Reads and parses the regular file at `path`.
    static TranscriptRead ReadFile(const std::string& path);
};

// Reading transcripts: any bytes either give entries that the log renders
// and the reader takes back unchanged, or one plain-ASCII message naming the
// file and line and no entries at all; any log renders to a text the reader
// takes back entry for entry. The annotator runs over whatever was read, and
// its rows and exchanges must agree with the entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeAnnotator.h"
#include "ExchangeLog.h"
#include "FuzzInput.h"
#include "TranscriptReader.h"

namespace {

const std::string kName = "t.txt";

bool SameEntries(const std::vector<ExchangeLog::Entry>& a,
                 const std::vector<ExchangeLog::Entry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].timeMs != b[i].timeMs || a[i].direction != b[i].direction ||
            a[i].text != b[i].text) {
            return false;
        }
    }
    return true;
}

std::string Rendered(const std::vector<ExchangeLog::Entry>& entries) {
    ExchangeLog log;
    for (const auto& e : entries) {
        log.Add(e.direction, e.text, e.timeMs);
    }
    return log.Render();
}

void CheckAnnotations(const std::vector<ExchangeLog::Entry>& entries) {
    const Annotation a = Annotate(entries);
    FUZZ_CHECK(a.rows.size() == entries.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        const auto& row = a.rows[i];
        FUZZ_CHECK(row.row == i);
        FUZZ_CHECK(!row.exchange || *row.exchange < a.exchanges.size());
        if (entries[i].direction == ExchangeLog::Direction::Sent) {
            FUZZ_CHECK(row.exchange.has_value());
        } else if (entries[i].direction == ExchangeLog::Direction::Local) {
            FUZZ_CHECK(!row.exchange.has_value());
        }
    }
    for (std::size_t id = 0; id < a.exchanges.size(); ++id) {
        const auto& e = a.exchanges[id];
        FUZZ_CHECK(e.id == id);
        FUZZ_CHECK(e.sentRow <= e.lastRow && e.lastRow < entries.size());
        FUZZ_CHECK(entries[e.sentRow].direction == ExchangeLog::Direction::Sent);
        FUZZ_CHECK(a.rows[e.sentRow].exchange == id && a.rows[e.lastRow].exchange == id);
        const bool completed = e.outcome == ExchangeAnnotator::Outcome::Completed;
        FUZZ_CHECK(e.roundTripMs.has_value() == completed);
        if (completed) {
            FUZZ_CHECK(entries[e.lastRow].text.find("OK") != std::string::npos);
        }
        // Only the last exchange may still wait for its completion line.
        FUZZ_CHECK(e.outcome != ExchangeAnnotator::Outcome::Pending ||
                   id + 1 == a.exchanges.size());
    }
}

void CheckText(const std::string& text) {
    const TranscriptRead read = TranscriptReader::Parse(text, kName);
    if (!read.ok()) {
        FUZZ_CHECK(read.entries.empty());
        FUZZ_CHECK(read.error.starts_with(kName + ", line ") ||
                   read.error.starts_with(kName + ": "));
        for (const char c : read.error) {
            FUZZ_CHECK(c >= 0x20 && c < 0x7F);
        }
        return;
    }
    const TranscriptRead again = TranscriptReader::Parse(Rendered(read.entries), kName);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(SameEntries(again.entries, read.entries));
    CheckAnnotations(read.entries);
}

void CheckLog(fuzz::Input& in) {
    std::vector<ExchangeLog::Entry> entries;
    while (!in.Empty() && entries.size() < 64) {
        const auto direction = static_cast<ExchangeLog::Direction>(in.Upto(2));
        // Any time, both ends of the range included, small ones as often as large.
        const auto time = static_cast<std::int64_t>(in.Upto(SIZE_MAX) >> (in.Byte() % 64));
        entries.push_back({time, direction, in.Bytes(200)});
    }
    const TranscriptRead read = TranscriptReader::Parse(Rendered(entries), kName);
    FUZZ_CHECK(read.ok());
    FUZZ_CHECK(SameEntries(read.entries, entries));
    CheckAnnotations(entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    if (in.Byte() % 2 == 0) {
        CheckText(in.Rest());
    } else {
        CheckLog(in);
    }
    return 0;
}

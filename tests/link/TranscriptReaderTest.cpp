// Reading a saved transcript back: every byte, time and direction as logged,
// and a whole-file refusal naming the file and line for anything else.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ExchangeLog.h"
#include "LinkTestSupport.h"
#include "TranscriptReader.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Direction = ExchangeLog::Direction;

// Builds one char of each value 0 through 255 in order, so a round trip must carry NUL, control
// bytes, the backslash and every high byte. The reader refuses such bytes raw, so Render has to
// escape each one.
std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// Asserts the sizes first so the loop never indexes past either container. SCOPED_TRACE puts the
// index into each failure message, and time, direction and text are compared one by one so a
// failure names the field.
void ExpectSameEntries(const std::vector<ExchangeLog::Entry>& got,
                       const std::deque<ExchangeLog::Entry>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(got[i].timeMs, want[i].timeMs);
        EXPECT_EQ(got[i].direction, want[i].direction);
        EXPECT_EQ(got[i].text, want[i].text);
    }
}

TEST(TranscriptReader, ReadsBackEveryByteTimeAndDirectionThatRenderWrote) {
    std::int64_t now = 0;
    // The clock reads `now` by reference, so each Add below is stamped with whatever `now` holds
    // at that moment.
    ExchangeLog log([&] { return now; });
    // Negative times and both int64 extremes must come back exactly. The extremes are the widest a
    // time can print: the minimum of milliseconds prints as -9223372036854775.808 seconds.
    const std::int64_t times[] = {0,
                                  5,
                                  12345,
                                  99999999,  // wider than the five places of the padding
                                  -1,
                                  -123456,
                                  std::numeric_limits<std::int64_t>::max(),
                                  std::numeric_limits<std::int64_t>::min()};
    // Eight texts for eight times, so each is logged once. They cover a CR, a leading LF, an empty
    // text and every byte. They also cover literal backslashes, a backslash before r that must
    // stay two characters, and texts that are or end in a space, which the reader must not trim.
    const std::string texts[] = {"a -reqa\r",     "\nOK",        "",  AllBytes(),
                                 "back\\slash\\", "\\r as text", " ", "ends in space "};
    std::size_t i = 0;
    for (const std::int64_t t : times) {
        now = t;
        // Directions cycle Sent, Received, Local with the index, so all three appear, each at
        // several times.
        const Direction d = i % 3 == 0   ? Direction::Sent
                            : i % 3 == 1 ? Direction::Received
                                         : Direction::Local;
        log.Add(d, texts[i % std::size(texts)]);
        ++i;
    }
    const std::string rendered = log.Render();
    ASSERT_TRUE(rendered.starts_with(std::string(ExchangeLog::kTranscriptHeader) + "\n"));

    // The second argument is only the name put at the front of error messages; the first is the
    // whole input.
    const TranscriptRead read = TranscriptReader::Parse(rendered, "t.txt");
    ASSERT_TRUE(read.ok()) << read.error;
    ExpectSameEntries(read.entries, log.Entries());
}

TEST(TranscriptReader, AcceptsFilesWithoutHeaderCrLfLineEndsAndEmptyOnes) {
    // Each case gives the count of entries the reader must return. A file without the header line
    // and a file with no lines at all are both taken as transcripts.
    const struct {
        const char* name;
        std::string text;
        std::size_t entries;
    } cases[] = {
        {"saved before the header existed", "[    0.005] > a -reqa\\r\n[    0.009] < \\nOK\n", 2},
        {"lines ending in CR LF", "# Orvanel NFC Reader transcript 1\r\n[    0.005] * x\r\n", 1},
        {"an empty log", "# Orvanel NFC Reader transcript 1\n", 0},
        {"an empty file", "", 0},
        {"an empty line whose trailing space was trimmed", "[    1.000] <\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TranscriptRead read = TranscriptReader::Parse(c.text, "t.txt");
        EXPECT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.entries.size(), c.entries);
    }
    // The logged text ends in an escaped CR and the line ends in a raw CR LF, and only the escape
    // becomes text. The time "12.345" is seconds and becomes 12345 ms.
    const TranscriptRead crlf = TranscriptReader::Parse("[   12.345] > info\\r\r\n", "t.txt");
    ASSERT_EQ(crlf.entries.size(), 1u);
    EXPECT_EQ(crlf.entries[0].text, "info\r") << "the file's CR is a line end, not text";
    EXPECT_EQ(crlf.entries[0].timeMs, 12345);
}

TEST(TranscriptReader, RefusesTheWholeFileNamingFileAndLine) {
    const std::string header = "# Orvanel NFC Reader transcript 1\n";
    const std::string good = "[    0.005] > a -reqa\\r\n";
    const struct {
        const char* name;
        std::string text;
        std::string where;  // the start of the message
        std::string why;    // a part of it
    } cases[] = {
        {"cut short in a line", header + good + "[    0.009] < ATQA: 04",
         "t.txt, line 3: ", "cut short"},
        {"cut short in a time", header + good + "[    0.0", "t.txt, line 3: ", "cut short"},
        {"a newer format", "# Orvanel NFC Reader transcript 2\n" + good,
         "t.txt, line 1: ", "newer format (version 2)"},
        {"a far newer format", "# Orvanel NFC Reader transcript 99999999999\n",
         "t.txt, line 1: ", "newer format"},
        {"a version that is no number", "# Orvanel NFC Reader transcript one\n",
         "t.txt, line 1: ", "not a number"},
        {"version 0", "# Orvanel NFC Reader transcript 0\n",
         "t.txt, line 1: ", "no format version 0"},
        {"another file's header", "# some other log\n",
         "t.txt, line 1: ", "not a transcript header"},
        {"a header further down", header + good + header, "t.txt, line 3: ", "expected a time"},
        {"binary data", header + good + std::string("\x89PNG\r\n\x1a\n", 8),
         "t.txt, line 3: ", "expected a time"},
        {"a zero byte in the text", header + "[    0.005] < A" + std::string(1, '\0') + "B\n",
         "t.txt, line 2: ", "raw control byte 0x00 at column 16: this is binary data"},
        {"a raw tab in the text", header + "[    0.005] < A\tB\n", "t.txt, line 2: ", "0x09"},
        {"an unknown escape", header + "[    0.005] > a\\q\n",
         "t.txt, line 2: ", "unknown escape \"\\q\" at column 16"},
        {"a short hex escape", header + "[    0.005] > \\x4\n",
         "t.txt, line 2: ", "two hex digits"},
        {"a lone backslash at the end", header + "[    0.005] > a\\\n",
         "t.txt, line 2: ", "lone backslash"},
        {"no direction", header + "[    0.005] ? x\n", "t.txt, line 2: ", "found \"? x\""},
        {"no space after the direction", header + "[    0.005] >x\n",
         "t.txt, line 2: ", "space after the direction"},
        {"no space after the time", header + "[    0.005]> x\n",
         "t.txt, line 2: ", "space after the time"},
        {"two places of milliseconds", header + "[    0.05] > x\n",
         "t.txt, line 2: ", "expected a time"},
        {"no seconds", header + "[.005] > x\n", "t.txt, line 2: ", "expected a time"},
        {"a time past the range", header + "[99999999999999999.000] > x\n",
         "t.txt, line 2: ", "out of range"},
        {"a time just past the range", header + "[9223372036854775.808] > x\n",
         "t.txt, line 2: ", "out of range"},
        {"an empty line", header + good + "\n" + good, "t.txt, line 3: ", "expected a time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TranscriptRead read = TranscriptReader::Parse(c.text, "t.txt");
        EXPECT_FALSE(read.ok());
        // A refused file returns no entries at all, even when the lines before the bad one were
        // valid.
        EXPECT_TRUE(read.entries.empty()) << "nothing is half read";
        EXPECT_TRUE(read.error.starts_with(c.where)) << read.error;
        EXPECT_NE(read.error.find(c.why), std::string::npos) << read.error;
    }
}

TEST(TranscriptReader, ReadsFilesAndRefusesWhatIsNoTranscriptFile) {
    linktest::TempDir dir;
    const std::string saved = dir / "saved.txt";
    // A fixed clock gives every entry the time 42, so only the text and direction can differ.
    ExchangeLog log([] { return std::int64_t{42}; });
    log.Add(Direction::Sent, "v -inv16\r");
    linktest::WriteFile(saved, log.Render());
    const TranscriptRead read = TranscriptReader::ReadFile(saved);
    ASSERT_TRUE(read.ok()) << read.error;
    ExpectSameEntries(read.entries, log.Entries());

    // Lines of about a thousand bytes are written until the stream position passes kMaxFileBytes.
    // That leaves a file just over the limit in which every line is well formed, so only its size
    // can be refused.
    const std::string huge = dir / "huge.txt";
    {
        // The stream lives in its own block so it is flushed and closed before ReadFile opens the
        // file.
        std::ofstream out(huge, std::ios::binary);
        out << ExchangeLog::kTranscriptHeader << "\n";
        const std::string line = "[    0.005] < " + std::string(1000, 'x') + "\n";
        while (static_cast<std::size_t>(out.tellp()) <= TranscriptReader::kMaxFileBytes) {
            out << line;
        }
    }
    const std::string fifo = dir / "fifo";
    // Nothing ever writes to this FIFO, and opening it for reading would block until a writer
    // appears. The case below therefore expects a refusal by file type rather than a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Each error starts with the path and a colon. The missing file's reason is the system's own
    // text for a path that does not exist.
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {dir / "absent.txt", "No such file or directory"},
        {dir.Path().string(), "a folder, not a transcript"},
        {fifo, "not a regular file"},  // refused at once, not waited on
        {huge, "larger than a transcript may be (67108864 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const TranscriptRead bad = TranscriptReader::ReadFile(c.path);
        EXPECT_TRUE(bad.entries.empty());
        EXPECT_TRUE(bad.error.starts_with(c.path + ": ")) << bad.error;
        EXPECT_NE(bad.error.find(c.why), std::string::npos) << bad.error;
    }
}

}  // namespace

// Line assembly, progress spinner, completion and sending rules of the
// command channel, over a plain console and a recording writer.
#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "CommandChannel.h"
#include "Console.h"
#include "ExchangeLog.h"
#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Joins a PlainConsole and a channel whose writer appends each write to wire_ as its own string,
// so wire_ shows both the bytes and the number of writes.
class ChannelTest : public ::testing::Test {
protected:
    // Starts connected, since a disconnected channel refuses sends, as RefusedSendOnlyAddsItsLine
    // shows.
    ChannelTest() { channel_.SetConnected(true); }

    // Reads the console through the channel's accessors, so the lines are compared as the channel
    // reports them.
    Lines ConsoleLines() const {
        Lines lines;
        for (int i = 0; i < channel_.ConsoleLineCount(); ++i) {
            lines.push_back(channel_.ConsoleLine(i));
        }
        return lines;
    }
    // The count of bytes taken is ignored; tests that check it call OnSerialChar directly.
    void Receive(const std::string& bytes) { channel_.OnSerialChar(bytes.data(), bytes.size()); }

    PlainConsole console_;
    Lines wire_;
    // Members are built in declaration order, so console_ and wire_ exist before channel_ is given
    // the console and a writer that fills wire_.
    CommandChannel channel_{console_, [this](const char* data, std::size_t length) {
                                wire_.emplace_back(data, length);
                            }};
};

// Received bytes right after a send with clearConsole true.
struct AssemblyCase {
    // Readable case name, also turned into the gtest parameter name below.
    const char* name;
    // Bytes received; the strings built with an explicit length keep their embedded zero bytes.
    std::string input;
    // Console lines expected afterwards: a CR ends a line and is not kept, while an LF stays at
    // the front of the following line.
    Lines console;
    // Expected selection, the index of the newest line, or -1 when the send's clearing left no
    // line.
    int selection;
    bool completed;
    // Expected progress counter, the number of progress lines seen since the send.
    int progress;
    // Bytes still waiting for a CR.
    std::string lineBuffer;
};

// In the first case the two CRs end "UID: 88041A2B" and "\nOK"; the second holds O and K, so it
// completes, and the last LF stays buffered. A line completes when capital "OK" appears anywhere
// in it. A progress line is one whose second byte is '.': the first after a send shows "\", the
// second removes the newest console line and shows "/", and after four exactly one "/" remains.
// Zero bytes vanish before assembly; LF and bytes 128-255 stay.
const AssemblyCase kAssemblyCases[] = {
    {"data line and OK with CR LF",
     "UID: 88041A2B\r\nOK\r\n",
     {"UID: 88041A2B", "\nOK"},
     1,
     true,
     0,
     "\n"},
    {"OK inside a word completes", "TOKEN\r", {"TOKEN"}, 0, true, 0, ""},
    {"lower-case ok does not", "ok\r", {"ok"}, 0, false, 0, ""},
    {"two CRs give an empty line", "a\r\r", {"a", ""}, 1, false, 0, ""},
    {"a lone dot is no progress line", ".\r", {"."}, 0, false, 0, ""},
    {"LF and dot is a progress line", "\n.\r", {"\\"}, 0, false, 1, ""},
    {"any second-character dot is", "x.y\r", {"\\"}, 0, false, 1, ""},
    {"four progress lines leave one /", "\n.\r\n.\r\n.\r\n.\r", {"/"}, 0, false, 4, ""},
    {"a line between progress lines is replaced",
     "\n.\r\nscanning\r\n.\r",
     {"\\", "/"},
     1,
     false,
     2,
     ""},
    {"a progress line with OK completes", "\n.OK\r", {"\\"}, 0, true, 1, ""},
    {"zero bytes are dropped", std::string("a\0b\r\0", 5), {"ab"}, 0, false, 0, ""},
    {"runs of zero bytes are dropped", std::string("\0\0a\0\0b\0\r", 8), {"ab"}, 0, false, 0, ""},
    {"LF and bytes 128-255 are kept", "\x80\xff\n\x7f\r", {"\x80\xff\n\x7f"}, 0, false, 0, ""},
    {"an unfinished line waits in the buffer", "partial", {}, -1, false, 0, "partial"},
};

// Each case gets its own fixture, connected and empty.
class AssemblyTest : public ChannelTest, public ::testing::WithParamInterface<AssemblyCase> {};

// Both passes share one fixture; the send at the start of each pass resets the channel, so the
// byte-by-byte pass must reach the same state as the whole chunk.
TEST_P(AssemblyTest, WholeChunkAndByteByByteAgree) {
    const AssemblyCase& c = GetParam();
    for (const bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "one chunk");
        // This line must be gone afterwards, proving the send with clearConsole true empties the
        // console.
        console_.AddLine("stale");
        channel_.SendCommand("a -reqa\r", true);
        if (byteByByte) {
            for (const char byte : c.input) {
                // Each single-byte call must report its one byte as taken.
                EXPECT_EQ(channel_.OnSerialChar(&byte, 1), 1u);
            }
        } else {
            // Without the stop flag the whole chunk is taken, even when it holds a completing
            // line.
            EXPECT_EQ(channel_.OnSerialChar(c.input.data(), c.input.size()), c.input.size());
        }
        EXPECT_EQ(ConsoleLines(), c.console);
        EXPECT_EQ(console_.Selection(), c.selection);
        EXPECT_EQ(channel_.Completed(), c.completed);
        EXPECT_EQ(channel_.ProgressCounter(), c.progress);
        EXPECT_EQ(channel_.LineBuffer(), c.lineBuffer);
    }
}

// Every character that is not a letter or digit becomes '_', as gtest parameter names allow only
// those; "zero bytes are dropped" becomes "zero_bytes_are_dropped".
INSTANTIATE_TEST_SUITE_P(Replies, AssemblyTest, ::testing::ValuesIn(kAssemblyCases),
                         [](const ::testing::TestParamInfo<AssemblyCase>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p) {
                                 // The cast to unsigned char keeps std::isalnum defined for bytes
                                 // above 127.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST_F(ChannelTest, SendClearsFlagBufferAndConsoleThenWritesOnce) {
    // Sets every piece of state the send must reset: two progress lines counted, a completion, and
    // "half a li" waiting in the buffer.
    Receive("\n.\r\n.\r\nOK\rhalf a li");
    ASSERT_TRUE(channel_.Completed());
    channel_.SendCommand("a -anticol 1\r", true);
    // A single write holding the whole command, CR included.
    EXPECT_EQ(wire_, Lines{"a -anticol 1\r"});
    EXPECT_FALSE(channel_.Completed());
    EXPECT_EQ(channel_.LineBuffer(), "");
    EXPECT_EQ(channel_.ProgressCounter(), 0);
    EXPECT_EQ(ConsoleLines(), Lines{});
    // The first progress line after a send deletes nothing.
    console_.AddLine("kept");
    // "kept" is the newest line, the one a later progress line would replace; the first progress
    // line after the send must leave it.
    console_.SetSelection(0);
    Receive("\n.\r");
    EXPECT_EQ(ConsoleLines(), (Lines{"kept", "\\"}));
}

// With clearConsole false the earlier reply stays on the console.
TEST_F(ChannelTest, SendWithoutClearingKeepsTheConsole) {
    Receive("first\r");
    channel_.SendCommand("reg -wr -default\r", false);
    EXPECT_EQ(ConsoleLines(), Lines{"first"});
}

// A command of only "\r" is still written but leaves the console as it was, even with clearConsole
// true.
TEST_F(ChannelTest, ALoneCarriageReturnLeavesTheConsole) {
    Receive("line\r");
    channel_.SendCommand("\r", true);
    EXPECT_EQ(ConsoleLines(), Lines{"line"});
    EXPECT_EQ(wire_, Lines{"\r"});
}

// The text is cut at its first zero byte: of the ten bytes only the five of "info\r" are written.
TEST_F(ChannelTest, OnlyTheBytesBeforeANulAreSent) {
    channel_.SendCommand(std::string_view("info\r\0junk", 10), true);
    EXPECT_EQ(wire_, Lines{"info\r"});
    // Nothing before the NUL: nothing reaches the port (a zero length would
    // mean "up to the NUL" there), but the send still resets the state.
    Receive("OK\r");
    // A view starting with a zero byte gives no write at all, yet Completed still drops back to
    // false.
    channel_.SendCommand(std::string_view("\0x", 2), true);
    EXPECT_EQ(wire_, Lines{"info\r"});
    EXPECT_FALSE(channel_.Completed());
}

// While a scan runs, a send first writes a lone "\r" as its own write, then the command, and
// clears the scan flag; a "\r" command therefore also gives two writes.
TEST_F(ChannelTest, RunningScanIsStoppedFirst) {
    const struct {
        const char* text;
        Lines wire;
    } cases[] = {{"a -reqa\r", {"\r", "a -reqa\r"}}, {"\r", {"\r", "\r"}}};
    for (const auto& c : cases) {
        wire_.clear();
        channel_.SetScanRunning(true);
        channel_.SendCommand(c.text, true);
        EXPECT_EQ(wire_, c.wire) << c.text;
        EXPECT_FALSE(channel_.ScanRunning());
        wire_.clear();
        channel_.SendCommand(c.text, true);
        // The scan flag is already cleared, so this send writes just once.
        EXPECT_EQ(wire_, Lines{c.text}) << "no scan runs any more";
    }
}

// Not connected: nothing is written, the completion and scan flags are left as they were, and only
// the refusal line is appended.
TEST_F(ChannelTest, RefusedSendOnlyAddsItsLine) {
    Receive("a\rOK\r");
    channel_.SetConnected(false);
    channel_.SetScanRunning(true);
    channel_.SendCommand("a -reqa\r", true);
    EXPECT_EQ(ConsoleLines(), (Lines{"a", "OK", "Please choose a com port first"}));
    // The selection stays on "OK" at index 1 instead of moving to the appended refusal line.
    EXPECT_EQ(console_.Selection(), 1) << "the refusal is not selected";
    EXPECT_TRUE(channel_.Completed());
    EXPECT_TRUE(channel_.ScanRunning());
    EXPECT_TRUE(wire_.empty());
}

TEST_F(ChannelTest, ClearBetweenProgressLinesDeletesNothing) {
    Receive("\n.\r");
    // OnClear leaves the counter at 1, so the next progress line is a second one: it removes the
    // newest line (there is none) and shows "/".
    channel_.OnClear();
    EXPECT_EQ(channel_.ProgressCounter(), 1);
    Receive("\n.\r");
    EXPECT_EQ(ConsoleLines(), Lines{"/"});
    EXPECT_EQ(console_.Selection(), 0);
}

// Sets a completion, a progress line and the buffered "half"; OnClear must empty only the console
// and its selection.
TEST_F(ChannelTest, ClearKeepsBufferFlagAndCounter) {
    Receive("OK\r\n.\rhalf");
    channel_.OnClear();
    EXPECT_EQ(ConsoleLines(), Lines{});
    EXPECT_EQ(console_.Selection(), -1);
    EXPECT_TRUE(channel_.Completed());
    EXPECT_EQ(channel_.LineBuffer(), "half");
    EXPECT_EQ(channel_.ProgressCounter(), 1);
}

// Completion is not tied to a command: an OK arriving after two sends completes the newer one.
TEST_F(ChannelTest, LateOkOfAnEarlierCommandCompletesTheNewOne) {
    channel_.SendCommand("a -reqa\r", true);
    channel_.SendCommand("a -wupa\r", true);
    Receive("ATQA: 0400\r\nOK\r");
    EXPECT_TRUE(channel_.Completed());
}

// With the third argument true, OnSerialChar stops right after a completing line and returns the
// bytes it took, so the caller must hand in the rest again.
TEST_F(ChannelTest, StopsRightAfterTheCompletingLine) {
    int completions = 0;
    channel_.SetCompletionListener([&] { ++completions; });
    const std::string reply = "UID: 88041A2B\r\nOK\r\nOK again\r\ntail";
    std::size_t used = channel_.OnSerialChar(reply.data(), reply.size(), true);
    // "UID: 88041A2B\r" is 14 bytes and "\nOK\r" four more, so 18 bytes are taken and the rest
    // starts at "\nOK again".
    EXPECT_EQ(used, reply.find("\nOK\r") + 4);
    EXPECT_EQ(ConsoleLines(), (Lines{"UID: 88041A2B", "\nOK"}));
    EXPECT_EQ(completions, 1);
    // The caller hands in the rest later; the next completing line stops again.
    const std::string rest = reply.substr(used);
    used = channel_.OnSerialChar(rest.data(), rest.size(), true);
    // "OK again" also holds OK, so it completes; its 10 bytes are taken.
    EXPECT_EQ(used, std::string("\nOK again\r").size());
    EXPECT_EQ(completions, 2);
    const std::string tail = rest.substr(used);
    // "\ntail" has no CR, so no line ends; every byte is taken and waits in the buffer.
    EXPECT_EQ(channel_.OnSerialChar(tail.data(), tail.size(), true), tail.size());
    EXPECT_EQ(channel_.LineBuffer(), "\ntail");
    // Without stopping, everything is consumed.
    const std::string more = "\nOK\r\nOK\r";
    // The first line ended here is the buffered "\ntail" joined with "\nOK", which still holds OK;
    // with the plain "\nOK" that follows, the listener runs twice more, 4 in all.
    EXPECT_EQ(channel_.OnSerialChar(more.data(), more.size()), more.size());
    EXPECT_EQ(completions, 4);
}

TEST_F(ChannelTest, ConsoleKeepsTheNewestLines) {
    // Five lines over the cap, so L0 to L4 are dropped from the front and L5 comes first.
    const int total = CommandChannel::kMaxConsoleLines + 5;
    std::string bytes;
    for (int i = 0; i < total; ++i) {
        bytes += "L" + std::to_string(i) + "\r";
    }
    Receive(bytes);
    ASSERT_EQ(channel_.ConsoleLineCount(), CommandChannel::kMaxConsoleLines);
    EXPECT_EQ(channel_.ConsoleLine(0), "L5");
    EXPECT_EQ(channel_.ConsoleLine(CommandChannel::kMaxConsoleLines - 1),
              "L" + std::to_string(total - 1));
    // The selection follows the newest received line to the last index.
    EXPECT_EQ(console_.Selection(), CommandChannel::kMaxConsoleLines - 1);

    // The spinner still replaces its own glyph at the cap.
    Receive("\n.\r\n.\r");
    // At the cap the first progress line appends "\" and drops the front line; the second removes
    // "\" and appends "/", so the last received line ends up second to last.
    ASSERT_EQ(channel_.ConsoleLineCount(), CommandChannel::kMaxConsoleLines);
    EXPECT_EQ(channel_.ConsoleLine(CommandChannel::kMaxConsoleLines - 1), "/");
    EXPECT_EQ(channel_.ConsoleLine(CommandChannel::kMaxConsoleLines - 2),
              "L" + std::to_string(total - 1));

    // An unselected local line at the cap moves the selection with its line.
    channel_.AddConsoleLine("local");
    // AddConsoleLine at the cap drops the front line, so "/" moves up one index and the selection
    // moves with it rather than to "local".
    EXPECT_EQ(console_.Selection(), CommandChannel::kMaxConsoleLines - 2);
    EXPECT_EQ(channel_.ConsoleLine(console_.Selection()), "/");
}

TEST_F(ChannelTest, AnEndlessLineIsCut) {
    // A line with no CR is kept to kMaxLineBytes bytes; the 100 further bytes are dropped.
    Receive(std::string(CommandChannel::kMaxLineBytes + 100, 'a'));
    EXPECT_EQ(channel_.LineBuffer().size(), CommandChannel::kMaxLineBytes);
    Receive("\r\nOK\r");
    // The CR ends the cut line at its capped size, and the "\nOK" after it still completes.
    EXPECT_EQ(channel_.ConsoleLine(0).size(), CommandChannel::kMaxLineBytes);
    EXPECT_EQ(channel_.ConsoleLine(1), "\nOK");
    EXPECT_TRUE(channel_.Completed());
}

// PlainConsole alone: the selection keeps pointing at the same line while lines are deleted or
// removed from the front.
TEST(PlainConsole, SelectionFollowsItsLine) {
    PlainConsole console;
    for (const char* line : {"a", "b", "c", "d"}) {
        console.AddLine(line);
    }
    console.SetSelection(2);  // "c"
    // Deleting a line above "c" moves the selection from 2 to 1.
    console.DeleteLine(0);
    EXPECT_EQ(console.Selection(), 1);
    console.DeleteLine(2);  // "d", below it
    EXPECT_EQ(console.Selection(), 1);
    // RemoveFront(1) drops "b", which leaves "c" at index 0.
    console.RemoveFront(1);
    EXPECT_EQ(console.Selection(), 0);
    EXPECT_EQ(console.Line(0), "c");
    // Deleting the selected line itself leaves no selection, -1.
    console.DeleteLine(0);  // the selected line itself
    EXPECT_EQ(console.Selection(), -1);

    console.AddLine("x");
    console.SetSelection(0);
    // Removing more lines than exist empties the console and the selection.
    console.RemoveFront(5);  // more than there are
    EXPECT_EQ(console.Count(), 0);
    EXPECT_EQ(console.Selection(), -1);
    console.SetSelection(3);
    EXPECT_EQ(console.Selection(), -1) << "out of range: none";
    // An index past the end reads as an empty string.
    EXPECT_EQ(console.Line(7), "");
    // A negative index must be accepted without failing.
    console.DeleteLine(-1);
}

// Visible writes CR, LF and zero as \r, \n and \0, other control bytes and 0x7F as \x with two
// upper-case hex digits, doubles a backslash and leaves bytes 0x80 to 0xFF as they are.
TEST(ExchangeLog, MakesControlCharactersVisible) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"info\r", "info\\r"},
        {"\nOK", "\\nOK"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\x01\x1b\x7f", "\\x01\\x1B\\x7F"},
        {"\\", "\\\\"},
        {"\xe9\xff", "\xe9\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExchangeLog::Visible(c.bytes), c.shown);
    }
}

TEST_F(ChannelTest, LogsEveryLineSentReceivedAndLocal) {
    std::int64_t now = 0;
    // The clock returns milliseconds; each entry takes the time at which it is added, rendered as
    // seconds with three decimals in a field of nine characters, so 12345 shows as "   12.345".
    channel_.Log() = ExchangeLog([&] { return now; });
    now = 5;
    // With a scan running the send logs two sent lines, the stopping "\r" and the command, both at
    // 0.005.
    channel_.SetScanRunning(true);
    channel_.SendCommand("a -reqa\r", true);
    now = 12345;
    // Each ended line is logged as received with its LF shown as "\n"; "half" has no CR and is not
    // logged.
    Receive("ATQA: 0400\r\nOK\r\n.\r\n.\rhalf");
    now = 3723004;
    // The refusal is logged as a local line, marked "*".
    channel_.SetConnected(false);
    channel_.SendCommand("b -reqb\r", true);
    EXPECT_EQ(channel_.Log().Render(),
              "# Orvanel NFC Reader transcript 1\n"
              "[    0.005] > \\r\n"
              "[    0.005] > a -reqa\\r\n"
              "[   12.345] < ATQA: 0400\n"
              "[   12.345] < \\nOK\n"
              "[   12.345] < \\n.\n"
              "[   12.345] < \\n.\n"
              "[ 3723.004] * Please choose a com port first\n");
}

// The log holds at most kMaxEntries entries, dropping the oldest; three over the cap, the first
// one kept is "3".
TEST(ExchangeLog, KeepsTheNewestEntries) {
    ExchangeLog log([] { return std::int64_t{0}; });
    for (std::size_t i = 0; i < ExchangeLog::kMaxEntries + 3; ++i) {
        log.Add(ExchangeLog::Direction::Received, std::to_string(i));
    }
    EXPECT_EQ(log.Entries().size(), ExchangeLog::kMaxEntries);
    EXPECT_EQ(log.Entries().front().text, "3");
    // Numbers keep counting past the dropped and cleared entries.
    EXPECT_EQ(log.Added(), ExchangeLog::kMaxEntries + 3);
    // Clear doesn't reset the count of entries added, so the next add makes it kMaxEntries + 4.
    log.Clear();
    log.Add(ExchangeLog::Direction::Sent, "x");
    EXPECT_EQ(log.Added(), ExchangeLog::kMaxEntries + 4);
}

// AddAtUs splits microseconds into whole milliseconds rounded toward minus infinity plus 0 to 999
// extra microseconds: -1001 gives -2 ms and 999 us, since -2000 + 999 = -1001; TimeUs joins them
// back.
TEST(ExchangeLog, MicrosecondsSplitIntoMillisecondsAndTheRestBeforeZeroToo) {
    ExchangeLog log(ExchangeLog::Clock{});
    const struct {
        std::int64_t us, ms;
        std::int32_t extra;
    } cases[] = {{0, 0, 0}, {1234567, 1234, 567}, {-1, -1, 999}, {-1000, -1, 0}, {-1001, -2, 999}};
    for (const auto& c : cases) {
        log.AddAtUs(ExchangeLog::Direction::Received, "x", c.us);
        const ExchangeLog::Entry& entry = log.Entries().back();
        EXPECT_EQ(entry.timeMs, c.ms) << c.us;
        EXPECT_EQ(entry.extraUs, c.extra) << c.us;
        EXPECT_EQ(entry.TimeUs(), c.us);
    }
    // Times past what microseconds can hold stay at the ends of the range.
    const ExchangeLog::Entry far{std::numeric_limits<std::int64_t>::max(),
                                 ExchangeLog::Direction::Sent, "x"};
    const ExchangeLog::Entry early{std::numeric_limits<std::int64_t>::min(),
                                   ExchangeLog::Direction::Sent, "x"};
    // When the millisecond value times 1000 doesn't fit in int64, TimeUs returns the int64 limit
    // of the same sign.
    EXPECT_EQ(far.TimeUs(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(early.TimeUs(), std::numeric_limits<std::int64_t>::min());
    // A clock in milliseconds gives whole milliseconds.
    ExchangeLog ms([] { return std::int64_t{42}; });
    ms.Add(ExchangeLog::Direction::Sent, "x");
    // Add reads the clock as milliseconds, so 42 becomes 42000 us, and Now returns the clock value
    // unchanged.
    EXPECT_EQ(ms.Entries().back().TimeUs(), 42000);
    EXPECT_EQ(ms.Now(), 42);
}

// PortOpenedUs(n) gives, in microseconds, the latest NotePortOpened made before entry number n was
// added, or nullopt when none came before it.
TEST(ExchangeLog, EntriesAreTimedFromTheLastOpeningBeforeThem) {
    std::int64_t now = 0;
    ExchangeLog log([&] { return now; });
    log.Add(ExchangeLog::Direction::Local, "before any opening");  // number 0
    now = 10;
    log.NotePortOpened();
    log.Add(ExchangeLog::Direction::Local, "ready");  // 1
    now = 20;
    log.NotePortOpened();  // opened again with nothing logged between: it counts alone
    now = 30;
    log.NotePortOpened();
    log.Add(ExchangeLog::Direction::Sent, "info\r");  // 2
    EXPECT_EQ(log.PortOpenedUs(0), std::nullopt);
    EXPECT_EQ(log.PortOpenedUs(1), 10000);
    // Of the openings at 20 and 30 ms with no entry between them, entry 2 is timed from the later
    // one.
    EXPECT_EQ(log.PortOpenedUs(2), 30000);
    // A number not yet reached gets the newest opening.
    EXPECT_EQ(log.PortOpenedUs(99), 30000);  // entries still to come

    // Openings older than the oldest entry kept go, but the one it is timed from stays.
    for (std::size_t i = 0; i < ExchangeLog::kMaxEntries; ++i) {
        log.Add(ExchangeLog::Direction::Received, "x");
    }
    // Added() minus the size is the number of the oldest entry still kept; its opening at 30 ms
    // must survive the dropping of older openings.
    EXPECT_EQ(log.PortOpenedUs(log.Added() - log.Entries().size()), 30000);
}

// With no clock given, times count from the log's creation, so the first entry falls within its
// first second.
TEST(ExchangeLog, DefaultClockStartsAtZeroAndRuns) {
    ExchangeLog log;
    log.Add(ExchangeLog::Direction::Local, "x");
    EXPECT_GE(log.Entries().front().timeMs, 0);
    EXPECT_LT(log.Entries().front().timeMs, 1000);
}

}  // namespace

// The replay of a saved transcript as a pure responder: which reply answers
// which command, and when its lines fall due, on a made-up clock.
#include <chrono>
#include <string>
#include <vector>

#include "ExchangeLog.h"
#include "Replay.h"
#include <gtest/gtest.h>

namespace sim {
namespace {

using std::chrono::milliseconds;
using Direction = ExchangeLog::Direction;

// A fixed start point; every command time in the cases is milliseconds after it.
const Clock::time_point kStart{std::chrono::hours(1)};

// A session as the tool logged it (the line feed that ends each reply line
// starts the next line, as the tool's channel cuts them).
const std::vector<ExchangeLog::Entry> kSession = {
    {90, Direction::Received, "left over from before"},
    {95, Direction::Local, "/dev/pts/3 ready"},
    {100, Direction::Sent, "a -reqa\r"},
    {103, Direction::Received, "ATQA: 0044"},
    {103, Direction::Received, "\nOK"},
    {500, Direction::Sent, "a -anticol 1\r"},
    {502, Direction::Received, "UID CL1: 88041A2B"},
    {510, Direction::Received, "\nOK"},
    {900, Direction::Sent, "a -reqa\r"},
    {904, Direction::Received, "ERR: no card"},
    {1000, Direction::Sent, "b -reqb\r\n"},
    {990, Direction::Received, "ATQB: 1A2B3C4D 00000000 008171"},  // a clock that went back
    {995, Direction::Received, "\nOK"},
    {1100, Direction::Sent, "\r"},  // a scan stop right before a command: no reply of its own
    {1100, Direction::Sent, "info\r"},
    {1101, Direction::Received, "Scan stopped"},
    {1101, Direction::Received, "\nOK"},
    {1102, Direction::Received, "\nOrvanel NFC reader simulator"},
    {1102, Direction::Received, "\nOK"},
};

// One piece of output as Drive collects it. atMs counts from the receipt of the command it
// follows, so a reply recorded 3 ms after its command shows as 3 whenever the command is fed.
struct Out {
    long atMs;  // after the command was received
    std::string bytes;
    bool operator==(const Out&) const = default;
};
// A line fed to Replay::Receive; atMs is its offset from kStart.
struct Command {
    std::string line;
    long atMs;  // when it is received, from the start
};

// Lets gtest print a mismatched piece, with its bytes shown through ExchangeLog::Visible.
std::ostream& operator<<(std::ostream& os, const Out& out) {
    return os << "{" << out.atMs << ", \"" << ExchangeLog::Visible(out.bytes) << "\"}";
}

// Feeds each command at its time and, until the next one, takes every piece
// as it falls due, as the board thread does.
std::vector<std::vector<Out>> Drive(Replay& replay, const std::vector<Command>& commands) {
    // One list of pieces per command, in the order the commands are fed.
    std::vector<std::vector<Out>> outs;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Clock::time_point at = kStart + milliseconds(commands[i].atMs);
        // Ticks are taken only while due strictly before the next command. A tick due at or after
        // it goes to the next command, and in the "cuts ... short" case that next command drops
        // it. The last command gets the largest time point, so all its remaining ticks are
        // drained.
        const Clock::time_point until = i + 1 < commands.size()
                                            ? kStart + milliseconds(commands[i + 1].atMs)
                                            : Clock::time_point::max();
        // Even at full speed, pieces come from Tick and not from Receive; they are then due at
        // offset 0.
        EXPECT_TRUE(replay.Receive(commands[i].line, at).pieces.empty()) << "all output is paced";
        std::vector<Out> out;
        // NextTick gives no value once nothing is scheduled, which ends the loop.
        for (auto due = replay.NextTick(); due && *due < until; due = replay.NextTick()) {
            for (const Piece& piece : replay.Tick(*due)) {
                // The offset is taken at the tick's due time, not at the step's own time. For
                // example, "a -anticol 1" was sent at 500 with lines at 502 and 510, so it gives
                // {2, ...} and {10, ...}.
                out.push_back(
                    {static_cast<long>(std::chrono::duration_cast<milliseconds>(*due - at).count()),
                     piece.bytes});
            }
        }
        outs.push_back(out);
    }
    return outs;
}

TEST(Replay, AnswersEachCommandWithItsRecordedReplyInOrderAtThePace) {
    const struct {
        const char* name;
        bool fullSpeed;
        std::vector<Command> commands;
        std::vector<std::vector<Out>> expected;
    } cases[] = {
        {"at the recorded pace",
         false,
         {{"a -reqa\r", 0}, {"a -anticol 1\r", 1000}, {"a -reqa\r", 2000}},
         {{{3, "ATQA: 0044\r\nOK\r"}},
          {{2, "UID CL1: 88041A2B\r"}, {10, "\nOK\r"}},
          {{4, "ERR: no card\r"}}}},
        {"at full speed",
         true,
         {{"a -anticol 1\r", 0}},
         {{{0, "UID CL1: 88041A2B\r"}, {0, "\nOK\r"}}}},
        {"a command cuts the rest of the reply before it short",
         false,
         {{"a -anticol 1\r", 0}, {"a -reqa\r", 5}},
         {{{2, "UID CL1: 88041A2B\r"}}, {{3, "ATQA: 0044\r\nOK\r"}}}},
        {"either line end; a clock that went back gives no pause",
         false,
         {{"b -reqb\r", 0}},
         {{{0, "ATQB: 1A2B3C4D 00000000 008171\r"}, {5, "\nOK\r"}}}},
        {"a scan stop without a reply of its own",
         false,
         {{"\r", 0}, {"info\r", 0}},
         {{}, {{1, "Scan stopped\r\nOK\r"}, {2, "\nOrvanel NFC reader simulator\r\nOK\r"}}}},
        {"a command not in the transcript, or with no reply left",
         false,
         {{"a -wupa\r", 0}, {"a -reqa\r", 10}, {"a -reqa\r", 20}, {"a -reqa\r", 30}},
         {{{0, "ERR: replay: \"a -wupa\" is not in the transcript\r\n"}},
          {{3, "ATQA: 0044\r\nOK\r"}},
          {{4, "ERR: no card\r"}},
          {{0,
            "ERR: replay: the transcript holds no further reply to \"a -reqa\" (it holds "
            "2)\r\n"}}}},
        {"an error line never completes: OK in the command is written as an escape",
         false,
         {{"a -trans -crc OK\x01\r", 0}},
         {{{0, "ERR: replay: \"a -trans -crc O\\x4B\\x01\" is not in the transcript\r\n"}}}},
        {"an overlong line",
         false,
         {{std::string(5000, 'x') + "\r", 0}},
         {{{0, "ERR: replay: a line over 4096 bytes is not in the transcript\r\n"}}}},
    };
    // Each case gets a fresh Replay. "a -reqa" is recorded twice, with ATQA first and "ERR: no
    // card" second, and a third use gets the "no further reply (it holds 2)" error. Sharing one
    // Replay would carry those counts across cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Replay replay(kSession, c.fullSpeed);
        EXPECT_EQ(Drive(replay, c.commands), c.expected);
    }
}

// The one line left out is the Received entry at 90, the only one before the first Sent entry; the
// Local entry at 95 is not counted among them.
TEST(Replay, SaysWhatItTookAndWhichCommandsItCouldNotAnswer) {
    std::vector<std::string> notices;
    Replay replay(kSession, false, [&](const std::string& n) { notices.push_back(n); });
    EXPECT_EQ(replay.Summary(),
              "6 replies to 5 different commands, at the recorded pace; 1 line received before "
              "any command was sent, or after an overlong one, left out");
    // "info\r\n" and "info\r" count as the same command. The second use therefore finds the single
    // recorded reply already taken.
    Drive(replay, {{"a -wupa\r", 0}, {"info\r\n", 10}, {"info\r", 20}});
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "\"a -wupa\" is not in the transcript",
                           "the transcript holds no further reply to \"info\" (it holds 1)"}));

    // An empty session still builds, and its summary reports zero counts.
    Replay empty({}, true);
    EXPECT_EQ(empty.Summary(), "0 replies to 0 different commands, at full speed");
}

// The recorded command spans two Sent entries, and it is received in other splits. It still
// matches, because lines are compared whole, not write by write.
TEST(Replay, CommandsSplitOverWritesAndRecordedOverEntries) {
    const std::vector<ExchangeLog::Entry> session = {
        {0, Direction::Sent, "t2t -rd"},  // the line's end came with the next write
        {1, Direction::Sent, " 04\r"},
        {3, Direction::Received, "Page 04: 03115101"},
        {3, Direction::Received, "\nOK"},
    };
    Replay replay(session, false);
    EXPECT_TRUE(replay.Receive("t2t -", kStart).pieces.empty());
    // Nothing is scheduled until a line end arrives.
    EXPECT_FALSE(replay.NextTick()) << "half a line is no command yet";
    // The reply, received at 3, is timed from 1, the write that ended the recorded line, not from
    // 0. That gives an offset of 2.
    const std::vector<std::vector<Out>> expected = {{{2, "Page 04: 03115101\r\nOK\r"}}};
    EXPECT_EQ(Drive(replay, {{"rd 04\r\n", 0}}), expected);
}

}  // namespace
}  // namespace sim

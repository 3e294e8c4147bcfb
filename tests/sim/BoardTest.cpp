// The board's command interpreter: framing, every command family's replies,
// the card state machines behind them, the scan and the fault switches.
#include <algorithm>

#include "BoardHarness.h"
#include <gtest/gtest.h>

namespace sim::test {
namespace {

using std::chrono::milliseconds;

// ---- framing ----

TEST(BoardFraming, CommandLinesAndTheirTranscriptEntries) {
    // Each case feeds its chunks in order and collects the transcript entries. A CR ends a
    // command, and an LF right after a CR joins the entry before it, even when the LF arrives in a
    // later chunk. An LF with no CR before it stays part of the next line.
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        Lines entries;  // as recorded, a late "\n" added to the entry before it
        int replies;    // "OK" lines
    } cases[] = {
        {"cr", {"info\r"}, {"info\r"}, 1},
        {"crlf is one command", {"a -setup\r\n"}, {"a -setup\r\n"}, 1},
        {"lf arriving later", {"b -reqb\r", "\n"}, {"b -reqb\r\n"}, 1},
        {"lf then next command", {"b -reqb\r", "\ninfo\r"}, {"b -reqb\r\n", "info\r"}, 2},
        {"two in one chunk", {"a -reqa\rinfo\r\n"}, {"a -reqa\r", "info\r\n"}, 2},
        {"split mid-word", {"in", "fo", "\r"}, {"info\r"}, 1},
        {"lone cr twice", {"\r", "\r"}, {"\r", "\r"}, 0},
        {"cr lf alone", {"\r\n"}, {"\r\n"}, 0},
        {"lf not after cr stays in the line", {"\ninfo\r"}, {"\ninfo\r"}, 1},
    };
    // Lone CR and CR LF still produce transcript entries, but no OK line.
    for (const auto& c : cases) {
        Harness h;
        Lines entries;
        std::string out;
        for (const auto& chunk : c.chunks) {
            out += h.Raw(chunk);
            // The board flags an LF that completes an earlier CR. The test appends that LF to the
            // last recorded entry, rebuilding the transcript in the form the cases list.
            if (h.last.lfForEarlierEntry) {
                ASSERT_FALSE(entries.empty()) << c.name;
                entries.back() += "\n";
            }
            entries.insert(entries.end(), h.last.entries.begin(), h.last.entries.end());
        }
        EXPECT_EQ(entries, c.entries) << c.name;
        const auto lines = SplitLines(out);
        // Replies are counted by their OK lines, which also shows that blank lines get no reply.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "OK"), c.replies) << c.name << ": " << out;
    }
}

TEST(BoardFraming, LineOverFourKiBIsDroppedToItsEndWithOneError) {
    Harness h;
    // Two chunks of 3000 bytes pass the limit before the CR arrives. The whole line up to its
    // terminator is then discarded, with a single error line.
    std::string out = h.Raw(std::string(3000, 'x'));
    out += h.Raw(std::string(3000, 'y') + "\r");
    EXPECT_EQ(SplitLines(out), Lines{"ERR: line too long"});
    ASSERT_EQ(h.last.entries.size(), 1u);
    // The recorded entry keeps kMaxLine bytes plus its CR.
    EXPECT_EQ(h.last.entries[0].size(), Board::kMaxLine + 1) << "capped, terminator kept";
    // After the error, the next command is parsed normally.
    EXPECT_EQ(h("info").back(), "OK") << "the next line is read afresh";
}

TEST(BoardFraming, GarbageAndUnknownCommandsGetOneErrorLine) {
    // The explicit length of 8 keeps the leading NUL inside the string.
    const std::string binary("\x00\x01\xFF\x80\x1B[2J", 8);
    // The inputs cover binary bytes, an unknown word, a family name without an option, an unknown
    // option, an uppercase command, extra arguments and a lone NUL. Each must give exactly one
    // line starting with "ERR: ".
    const std::string inputs[] = {binary,       "hello", "a",    "a -nosuch",         "A -REQA",
                                  "info extra", "rf",    "scan", std::string(1, '\0')};
    for (const auto& input : inputs) {
        Harness h;
        const auto lines = h(input);
        ASSERT_EQ(lines.size(), 1u) << input;
        EXPECT_EQ(lines[0].rfind("ERR: ", 0), 0u) << input;
    }
}

TEST(BoardFraming, BlankLineWithoutScanPrintsNothing) {
    Harness h;
    // Spaces and tabs before the CR also count as a blank line, and a CR LF ending adds nothing.
    EXPECT_EQ(h.Raw("\r"), "");
    EXPECT_EQ(h.Raw("  \t\r\n"), "");
}

// Arguments are checked before anything reaches a card: one error line, no "OK".
TEST(BoardFraming, BadArgumentsAreRejected) {
    // Each command has a wrong count, length, hex digit or range. For example, "scan -start 8" is
    // refused while 7 is accepted in the session test below. "reg -rd -s0 08" names an address
    // missing from the register dump. "cd -wkuptime 300" is not one of the wake-up times accepted
    // elsewhere.
    const char* commands[] = {
        "rf -off now",
        "a -anticol",
        "a -anticol 4",
        "a -anticol x",
        "a -sel 1",
        "a -sel 1 88041A2",
        "a -sel 1 88041A2G",
        "a -sel 4 88041A2B",
        "a -sel 1 88041A2B 00",
        "a -trans 3004",
        "a -trans -crc",
        "a -trans -crc 300",
        "a -trans -crc zz",
        "t2t -rd",
        "t2t -rd 100",
        "t2t -wr 04",
        "t2t -wr 04 010203",
        "t2t -wr 04 0102030405",
        "b -halt 1A2B3C",
        "b -attrib",
        "v -quiet E00401501234567",
        "v -rd 05",
        "v -rd 05 E0040150",
        "v -wr 05 00 E004015012345678",
        "mifare -cread kc 3C5A96E10B2D 4",
        "mifare -cread ka 3C5A96E10B 4",
        "mifare -cread ka 3C5A96E10B2D",
        "mifare -cwrite ka 3C5A96E10B2D 4",
        "mifare -cwrite ka 3C5A96E10B2D 4 0011",
        "cd -lpmcu -sleep3",
        "cd -wkuptime 300",
        "cd -wkuptime",
        "cd -cal now",
        "scan -start 8",
        "scan -start 17",
        "scan -l",
        "reg -rd -s2 13",
        "reg -rd -s0 08",
        "reg -rd -s1 06",
        "reg -rd -s0 40",
        "reg -rd s0 13",
        "reg -wr -s0 13",
        "reg -wr -s0 13 100",
        "reg -wr -s0 3B 00",
        "setup -a -s0 13",
        "setup -b -s1 14 00",
        "setup -a -s0 13 1FF",
        "setup -clear all",
    };
    for (const char* command : commands) {
        Harness h;
        EXPECT_EQ(h(command), Lines{"ERR: bad argument"}) << command;
    }
}

// ---- "OK" appears only as the completion line ----

TEST(BoardReplies, NoLineButTheCompletionContainsOK) {
    // A single board runs the whole session, so each command meets the state the earlier ones left
    // behind: selected, halted, quiet, RF off or scanning. Errors such as "nonsense" are included
    // too.
    Harness h;
    const std::string session[] = {
        "info",
        "a -getuid",
        "a -reqa",
        "a -anticol 1",
        "a -sel 1 88041A2B",
        "a -anticol 2",
        "a -sel 2 3C4D5E6F",
        "t2t -rd 00",
        "t2t -wr 04 4F4B4F4B",
        "t2t -rd 04",
        "a -trans -crc 3004",
        "a -trans -nocrc 3004",
        "a -hlta",
        "a -wupa",
        "a -reqa",
        "b -reqb",
        "b -wupb",
        "b -getuid",
        "b -attrib 1A2B3C4D",
        "b -trans -crc 0200",
        "b -halt 1A2B3C4D",
        "b -halt 1A2B3C4D",
        "v -inv1",
        "v -inv16",
        "v -quiet E004015012345678 ",
        "v -rd 05 E004015012345678",
        "v -wr 05 4F4B0000 E004015012345678",
        "v -trans -crc 022B",
        "v -rd 99 E004015012345678",
        "mifare -cread ka 3C5A96E10B2D 3",
        "mifare -cread kb 3C5A96E10B2D 4",
        "mifare -cread ka 000000000000 4",
        "mifare -cwrite ka 3C5A96E10B2D 0 " + std::string(32, '0'),
        "cd -lpmcu -sleep2",
        "cd -lpmcu -sleep1",
        "cd -lpmcu -normal",
        "cd -wkuptime 100",
        "cd -cal",
        "reg -rd -all",
        "reg -wr -s1 2E 4F",
        "reg -wr -default",
        "setup -a -s0 13 10",
        "setup -b -s1 13 27",
        "setup -clear",
        "a -setup",
        "b -setup",
        "v -setup",
        "rf -off",
        "a -reqa",
        "rf -reset",
        "nonsense",
        "scan -l 7",
        "",
        "scan -start 7",
        "",
    };
    for (const auto& command : session) {
        auto lines = h(command);
        // The completion line is removed first, so any remaining line containing "OK" anywhere,
        // even inside a word, fails the test.
        if (!lines.empty() && lines.back() == "OK") {
            lines.pop_back();
        }
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("OK"), std::string::npos) << command << ": " << line;
        }
        // While a scan runs, twelve ticks of its output are checked as well. The empty command
        // after each scan command stops the scan with a lone CR.
        if (h.board.Scanning()) {
            for (int i = 0; i < 12; ++i) {
                const std::string ticks = h.Advance(Board::kTick);
                EXPECT_EQ(ticks.find("OK"), std::string::npos) << ticks;
            }
        }
    }
}

TEST(BoardReplies, InfoNamesTheFirmwareAndSaysItIsSimulated) {
    Harness h;
    const auto lines = h("info");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Orvanel NFC reader simulator, firmware 1.0.0 (simulated board)");
    EXPECT_EQ(lines.back(), "OK");
}

// ---- type A ----

TEST(BoardTypeA, SevenByteUidThroughTwoCascadeLevels) {
    Harness h(ParseOrFail("typea UID=041A2B3C4D5E6F TAG=t2t"));
    // A 7-byte UID takes two levels. CL1 is the cascade tag 88 followed by the first three UID
    // bytes, and CL2 holds the last four. SAK 04 after level 1 says another level follows, and SAK
    // 00 ends the selection.
    EXPECT_EQ(h("a -reqa"), (Lines{"ATQA: 0044", "OK"}));
    EXPECT_EQ(h("a -anticol 1"), (Lines{"UID CL1: 88041A2B", "OK"}));
    EXPECT_EQ(h("a -sel 1 88041a2b"), (Lines{"SAK: 04", "OK"})) << "hex in either case";
    EXPECT_EQ(h("a -anticol 2"), (Lines{"UID CL2: 3C4D5E6F", "OK"}));
    EXPECT_EQ(h("a -sel 2 3C4D5E6F"), (Lines{"SAK: 00", "OK"}));
    EXPECT_EQ(h.board.field().StateA(0), CardState::Active);
}

TEST(BoardTypeA, TenByteUidThroughThreeCascadeLevels) {
    Harness h(ParseOrFail("typea UID=0102030405060708090A TAG=t2t"));
    // A 10-byte UID answers WUPA with 0084 and takes three levels: two cascade-tagged triples,
    // then the last four bytes.
    EXPECT_EQ(h("a -wupa"), (Lines{"ATQA: 0084", "OK"}));
    const struct {
        const char* anticol;
        const char* result;
        const char* select;
        const char* sak;
    } levels[] = {
        {"a -anticol 1", "UID CL1: 88010203", "a -sel 1 88010203", "SAK: 04"},
        {"a -anticol 2", "UID CL2: 88040506", "a -sel 2 88040506", "SAK: 04"},
        {"a -anticol 3", "UID CL3: 0708090A", "a -sel 3 0708090A", "SAK: 00"},
    };
    for (const auto& l : levels) {
        EXPECT_EQ(h(l.anticol), (Lines{l.result, "OK"}));
        EXPECT_EQ(h(l.select), (Lines{l.sak, "OK"}));
    }
    EXPECT_EQ(h.board.field().StateA(0), CardState::Active);
}

TEST(BoardTypeA, HaltedCardWakesOnWupaButNotReqa) {
    Harness h(ParseOrFail("typea UID=041A2B3C4D5E6F TAG=t2t"));
    // getuid runs the whole selection and prints the ATQA, the final SAK and the full UID.
    ASSERT_EQ(h("a -getuid"), (Lines{"ATQA: 0044", "SAK: 00", "UID: 041A2B3C4D5E6F", "OK"}));
    EXPECT_EQ(h("a -hlta"), (Lines{"HLTA sent", "OK"}));
    EXPECT_EQ(h.board.field().StateA(0), CardState::Halt);
    // REQA wakes only idle cards, while WUPA also reaches halted ones.
    EXPECT_EQ(h("a -reqa"), Lines{"ERR: no card"});
    EXPECT_EQ(h("a -wupa"), (Lines{"ATQA: 0044", "OK"}));
    // Woken from HALT, a failed select sends it back to HALT, not IDLE.
    EXPECT_EQ(h("a -sel 1 88FFFFFF"), Lines{"ERR: no card"});
    EXPECT_EQ(h.board.field().StateA(0), CardState::Halt);
}

TEST(BoardTypeA, WrongSelectOrLevelLeavesNoCardReady) {
    // Each case starts after a successful REQA, runs its steps, then sends the failing command and
    // checks the state it leaves. A wrong UID sends the card back to Idle, the other mistakes keep
    // it Ready, and an active card stays Active.
    const struct {
        const char* name;
        std::vector<const char*> steps;  // after REQA
        const char* failing;
        CardState after;
    } cases[] = {
        {"wrong UID", {}, "a -sel 1 88041A2C", CardState::Idle},
        {"select of the wrong level", {}, "a -sel 2 3C4D5E6F", CardState::Ready},
        {"anticollision of a level not reached", {}, "a -anticol 2", CardState::Ready},
        {"anticollision of a level passed",
         {"a -sel 1 88041A2B"},
         "a -anticol 1",
         CardState::Ready},
        {"active card ignores REQA",
         {"a -sel 1 88041A2B", "a -sel 2 3C4D5E6F"},
         "a -reqa",
         CardState::Active},
    };
    for (const auto& c : cases) {
        Harness h(ParseOrFail("typea UID=041A2B3C4D5E6F TAG=t2t"));
        ASSERT_EQ(h("a -reqa").back(), "OK");
        for (const char* step : c.steps) {
            ASSERT_EQ(h(step).back(), "OK") << c.name << ": " << step;
        }
        EXPECT_EQ(h(c.failing), Lines{"ERR: no card"}) << c.name;
        EXPECT_EQ(h.board.field().StateA(0), c.after) << c.name;
    }
}

TEST(BoardTypeA, TwoCardsAreEnumeratedOneAfterTheOther) {
    Harness h;  // the Type 2 Tag first, then the MIFARE Classic
    // The two cards answer 0044 and 0004, and OR-ed together they give 0044.
    ASSERT_EQ(h("a -reqa"), (Lines{"ATQA: 0044", "OK"})) << "ATQAs of both cards OR-ed";
    EXPECT_EQ(h("a -anticol 1"),
              (Lines{"Collision, 2 cards: resolved", "UID CL1: 88041A2B", "OK"}));
    EXPECT_EQ(h("a -sel 1 88041A2B").back(), "OK");
    // Selecting the Type 2 Tag's CL1 sends the Classic, whose UID did not match, back to Idle.
    EXPECT_EQ(h.board.field().StateA(1), CardState::Idle) << "the select was for another card";
    EXPECT_EQ(h("a -anticol 2").back(), "OK");
    EXPECT_EQ(h("a -sel 2 3C4D5E6F").back(), "OK");
    EXPECT_EQ(h("a -hlta").back(), "OK");
    // With the first card halted, only the Classic answers. Its 4-byte UID needs a single level,
    // ending with SAK 08.
    EXPECT_EQ(h("a -reqa"), (Lines{"ATQA: 0004", "OK"})) << "only the Classic answers now";
    EXPECT_EQ(h("a -anticol 1"), (Lines{"UID CL1: 5E2D7A91", "OK"}));
    EXPECT_EQ(h("a -sel 1 5E2D7A91"), (Lines{"SAK: 08", "OK"}));
}

TEST(BoardTypeA, RfOffSilencesCardsAndResetRestoresThem) {
    Harness h;
    ASSERT_EQ(h("a -getuid").back(), "OK");
    ASSERT_EQ(h("a -hlta").back(), "OK");
    EXPECT_EQ(h("rf -off"), (Lines{"RF field off", "OK"}));
    // Each command that talks to a card fails with "RF off", including raw frames.
    for (const char* command : {"a -reqa", "a -getuid", "t2t -rd 04", "b -reqb", "v -inv16",
                                "mifare -cread ka 3C5A96E10B2D 4", "a -trans -crc 3004"}) {
        EXPECT_EQ(h(command), Lines{"ERR: RF off"}) << command;
    }
    EXPECT_EQ(h("reg -rd -s0 13").back(), "OK") << "the reader chip still answers";
    EXPECT_EQ(h("rf -reset"), (Lines{"RF field reset", "OK"}));
    // rf -reset powers the cards up fresh, so the card halted earlier answers REQA again.
    EXPECT_EQ(h("a -reqa").back(), "OK") << "the halted card powered up fresh";
    EXPECT_EQ(h("rf -off").back(), "OK");
    // A technology set-up turns the field back on.
    EXPECT_EQ(h("a -setup"), (Lines{"ISO14443A mode", "OK"}));
    EXPECT_EQ(h("a -reqa").back(), "OK") << "a set-up switches the field back on";
}

// ---- Type 2 Tag ----

TEST(BoardType2Tag, ReadsFourPagesAndWritesOne) {
    Harness h(ParseOrFail("typea UID=041A2B3C4D5E6F TAG=t2t DATA=2C:CAFEF00D"));
    // Page reads need a selected card.
    EXPECT_EQ(h("t2t -rd 04"), Lines{"ERR: no card"}) << "nothing selected yet";
    ASSERT_EQ(h("a -getuid").back(), "OK");
    // Page 00 holds the first three UID bytes and BCC0 = 88 xor 04 xor 1A xor 2B = BD. Page 02
    // starts with BCC1 = 3C xor 4D xor 5E xor 6F = 40.
    EXPECT_EQ(h("t2t -rd 00"), (Lines{"Page 00: 041A2BBD", "Page 01: 3C4D5E6F", "Page 02: 40480000",
                                      "Page 03: E1101400", "OK"}))
        << "UID, BCCs and capability container";
    // A read always returns four pages. Starting at 2B, the last page 2C is followed by pages 00
    // and 01 again.
    EXPECT_EQ(h("t2t -rd 2b"), (Lines{"Page 2B: 00000000", "Page 2C: CAFEF00D", "Page 00: 041A2BBD",
                                      "Page 01: 3C4D5E6F", "OK"}))
        << "rolls over past the last page";
    // Hex input is accepted in either case, and reads print it in uppercase.
    EXPECT_EQ(h("t2t -wr 10 DEADbeef"), (Lines{"Page 10 written", "OK"}));
    EXPECT_EQ(h("t2t -rd 10")[0], "Page 10: DEADBEEF");
    // Page 01 refuses writes. Page 2D lies past the last page, for both reading and writing.
    EXPECT_EQ(h("t2t -wr 01 00000000"), Lines{"ERR: write refused"});
    EXPECT_EQ(h("t2t -rd 2D"), Lines{"ERR: block not available"});
    EXPECT_EQ(h("t2t -wr 2D 00000000"), Lines{"ERR: block not available"});
}

// ---- raw frames ----

TEST(BoardRawFrames, AnsweredLikeTheCardsWould) {
    // Each case starts from a fresh default board, runs its steps, then sends one raw frame. With
    // -crc, the board adds the CRC. With -nocrc, the frame must carry its own CRC bytes, as
    // 300002A8 does, and the reply then keeps the card's CRC. The same frame without them gets no
    // answer. After REQA, both default type A cards answer the anticollision frame, which gives
    // the collision.
    const struct {
        std::vector<const char*> before;
        const char* command;
        Lines reply;
    } cases[] = {
        {{}, "a -trans -nocrc 26", {"RX: 4400", "OK"}},
        {{}, "a -trans -crc 52", {"RX: 4400", "OK"}},
        {{"a -reqa"}, "a -trans -nocrc 9320", {"ERR: collision"}},
        {{"a -reqa", "a -sel 1 88041A2B"}, "a -trans -nocrc 9520", {"RX: 3C4D5E6F40", "OK"}},
        {{"a -reqa"}, "a -trans -crc 937088041A2BBD", {"RX: 04", "OK"}},
        {{"a -reqa"}, "a -trans -nocrc 937088041A2BBD", {"ERR: no answer"}},
        {{"a -getuid"}, "a -trans -crc 3000", {"RX: 041A2BBD3C4D5E6F40480000E1101400", "OK"}},
        {{"a -getuid"},
         "a -trans -nocrc 300002A8",
         {"RX: 041A2BBD3C4D5E6F40480000E1101400A1B1", "OK"}},
        {{"a -getuid"}, "a -trans -nocrc 3000", {"ERR: no answer"}},
        {{"a -getuid"}, "a -trans -crc A20411223344", {"RX: A (ACK)", "OK"}},
        {{"a -getuid"}, "a -trans -crc A20011223344", {"RX: 0 (NAK)", "OK"}},
        {{"a -getuid"}, "a -trans -crc 5000", {"ERR: no answer"}},
        {{}, "b -trans -crc 050000", {"RX: 501A2B3C4D00000000008171", "OK"}},
        {{}, "b -trans -nocrc 050000", {"ERR: no answer"}},
        {{"b -reqb"}, "b -trans -crc 1D1A2B3C4D00080100", {"RX: 00", "OK"}},
        {{"b -reqb", "b -attrib 1A2B3C4D"}, "b -trans -crc 0200A4", {"RX: 026D00", "OK"}},
        {{}, "v -trans -crc 260100", {"ERR: collision"}},
        {{"v -quiet E004015087654321 "},
         "v -trans -crc 260100",
         {"RX: 000078563412500104E0", "OK"}},
        {{}, "v -trans -crc 222078563412500104E005", {"RX: 0000000000", "OK"}},
        {{}, "v -trans -crc 222078563412500104E0FF", {"RX: 0110", "OK"}},
        {{}, "v -trans -crc 2220FFFFFFFFFFFFFFFF05", {"ERR: no answer"}},
        {{}, "v -trans -crc 02AA", {"ERR: collision"}},
    };
    // An ASSERT on a failed step ends the whole test, since the frame's reply depends on that
    // step.
    for (const auto& c : cases) {
        Harness h;
        for (const char* step : c.before) {
            ASSERT_EQ(h(step).back(), "OK") << step;
        }
        EXPECT_EQ(h(c.command), c.reply) << c.command;
    }
}

// ---- type B ----

TEST(BoardTypeB, RequestAttribHaltAndWakeUp) {
    Harness h;
    // The ATQB line carries the PUPI first, then two more fields.
    const auto atqb = h("b -reqb");
    ASSERT_EQ(atqb, (Lines{"ATQB: 1A2B3C4D 00000000 008171", "OK"}));
    EXPECT_EQ(atqb[0].substr(atqb[0].find("ATQB: ") + 6, 8), "1A2B3C4D") << "PUPI after the key";
    // ATTRIB and HLTB must carry the card's PUPI, compared without regard to hex case.
    EXPECT_EQ(h("b -attrib 1A2B3C4E"), Lines{"ERR: no card"}) << "PUPI checked";
    EXPECT_EQ(h("b -attrib 1a2b3c4d"), (Lines{"ATTRIB answer: 00", "OK"}));
    EXPECT_EQ(h.board.field().StateB(0), CardState::Active);
    EXPECT_EQ(h("b -reqb"), Lines{"ERR: no card"}) << "an active card ignores REQB";
    EXPECT_EQ(h("b -halt 00000000"), Lines{"ERR: no card"});
    EXPECT_EQ(h("b -halt 1A2B3C4D"), (Lines{"HLTB answer: 00", "OK"}));
    EXPECT_EQ(h.board.field().StateB(0), CardState::Halt);
    EXPECT_EQ(h("b -reqb"), Lines{"ERR: no card"}) << "a halted card ignores REQB";
    EXPECT_EQ(h("b -attrib 1A2B3C4D"), Lines{"ERR: no card"}) << "ATTRIB needs Ready";
    // WUPB wakes the halted card back to Ready, and getuid repeats the ATQB and adds a PUPI line.
    EXPECT_EQ(h("b -wupb"), (Lines{"ATQB: 1A2B3C4D 00000000 008171", "OK"}));
    EXPECT_EQ(h.board.field().StateB(0), CardState::Ready);
    EXPECT_EQ(h("b -getuid"), (Lines{"ATQB: 1A2B3C4D 00000000 008171", "PUPI: 1A2B3C4D", "OK"}));
}

// ---- ISO15693 ----

TEST(BoardVicinity, InventoryInOneOrSixteenSlots) {
    // With sixteen slots, each tag answers in the slot given by its UID's low nibble. The UID
    // ending in 78 lands in slot 8 and the one ending in 21 in slot 1, so the second prints first.
    // One slot puts both tags in slot 0, and two UIDs ending in 1 collide in slot 1. Each
    // collision is reported as resolved, followed by both UIDs.
    const struct {
        const char* scenario;
        const char* command;
        Lines reply;
    } cases[] = {
        {"iso15693 UID=E004015012345678\niso15693 UID=E004015087654321",
         "v -inv16",
         {"UID: 0xE004015087654321", "UID: 0xE004015012345678", "OK"}},
        {"iso15693 UID=E004015012345678\niso15693 UID=E004015087654321",
         "v -inv1",
         {"Collision in slot 0: resolved", "UID: 0xE004015012345678", "UID: 0xE004015087654321",
          "OK"}},
        {"iso15693 UID=E004015012345671\niso15693 UID=E004015087654321",
         "v -inv16",
         {"Collision in slot 1: resolved", "UID: 0xE004015012345671", "UID: 0xE004015087654321",
          "OK"}},
        {"iso15693 UID=e0040150aabbccdd", "v -inv1", {"UID: 0xE0040150AABBCCDD", "OK"}},
        {"typeb PUPI=01020304", "v -inv16", {"ERR: no card"}},
    };
    for (const auto& c : cases) {
        // A scenario without ISO15693 tags answers an inventory with "no card".
        Harness h(ParseOrFail(c.scenario));
        EXPECT_EQ(h(c.command), c.reply) << c.scenario;
    }
}

TEST(BoardVicinity, QuietTagSkipsInventoriesUntilRfResetButAnswersByUid) {
    Harness h;
    // The trailing space after the UID is accepted.
    EXPECT_EQ(h("v -quiet E004015012345678 "), (Lines{"Stay quiet sent", "OK"}));
    EXPECT_EQ(h("v -inv16"), (Lines{"UID: 0xE004015087654321", "OK"}));
    EXPECT_EQ(h("v -setup").back(), "OK");
    // The quiet state survives v -setup and lasts until rf -reset.
    EXPECT_EQ(h("v -inv1"), (Lines{"UID: 0xE004015087654321", "OK"})) << "a set-up is no reset";
    // Addressed read and write still reach the quiet tag. Its blocks end at 1B, so 1C is not
    // available.
    EXPECT_EQ(h("v -wr 1B 01020304 E004015012345678"), (Lines{"Block 1B written", "OK"}));
    EXPECT_EQ(h("v -rd 1b e004015012345678"), (Lines{"Block 1B: 01020304", "OK"}));
    EXPECT_EQ(h("v -rd 1C E004015012345678"), Lines{"ERR: block not available"});
    EXPECT_EQ(h("v -rd 00 E0040150FFFFFFFF"), Lines{"ERR: no card"});
    EXPECT_EQ(h("rf -reset").back(), "OK");
    // After rf -reset, both tags answer the inventory again: two UID lines plus OK.
    EXPECT_EQ(h("v -inv16").size(), 3u) << "both tags again";
}

// ---- MIFARE Classic ----

TEST(BoardClassic, ReadAndWriteWithKeyAOrKeyB) {
    Harness h;
    const std::string key = "3C5A96E10B2D";
    const std::string data = "00112233445566778899AABBCCDDEEFF";
    // The default access bits let key B write data block 5, and key A reads it back.
    EXPECT_EQ(h("mifare -cwrite kb " + key + " 5 " + data), (Lines{"Block 05 written", "OK"}));
    EXPECT_EQ(h("mifare -cread ka " + key + " 05"), (Lines{"Block 05: " + data, "OK"}));
    // Block numbers are hex, and block 0 reads with key A, starting with the Classic's UID.
    EXPECT_EQ(h("mifare -cread ka 3c5a96e10b2d 0")[0],
              "Block 00: 5E2D7A91980804006263646566676869");
    // The trailer prints both key fields as zeros around its access bits.
    EXPECT_EQ(h("mifare -cread ka " + key + " 3"),
              (Lines{"Block 03: 0000000000007F078869000000000000", "OK"}))
        << "keys never read back under these access bits";
    // A successful authentication leaves the Classic, card 1 of the default field, Active.
    EXPECT_EQ(h.board.field().StateA(1), CardState::Active);
}

TEST(BoardClassic, KeysAndAccessConditionsAreEnforced) {
    const std::string k = "3C5A96E10B2D";
    const std::string zeros(32, '0');
    // A null scenario means the default board. The cases cover a wrong key, block 40 past the
    // card's last block, block 0 refusing writes, and the default trailer 7 accepting writes only
    // with key B. The last case, a board without a Classic, gives "no card".
    const struct {
        const char* scenario;
        std::string command;
        Lines reply;
    } cases[] = {
        {nullptr, "mifare -cread ka 000000000000 4", {"ERR: auth failed"}},
        {nullptr, "mifare -cread kb " + k + " 40", {"ERR: block not available"}},
        {nullptr, "mifare -cwrite ka " + k + " 0 " + zeros, {"ERR: write refused"}},
        {nullptr, "mifare -cwrite ka " + k + " 7 " + zeros, {"ERR: access denied"}},
        {nullptr, "mifare -cwrite kb " + k + " 7 " + zeros, {"Block 07 written", "OK"}},
        // Transport configuration FF0780: key B is readable, so it cannot serve as a key.
        {"typea UID=01020304 TAG=classic1k DATA=7:FFFFFFFFFFFFFF078069FFFFFFFFFFFF",
         "mifare -cread kb FFFFFFFFFFFF 4",
         {"ERR: access denied"}},
        {"typea UID=01020304 TAG=classic1k DATA=7:FFFFFFFFFFFFFF078069FFFFFFFFFFFF",
         "mifare -cread ka FFFFFFFFFFFF 7",
         {"Block 07: 000000000000FF078069FFFFFFFFFFFF", "OK"}},
        // Block 4 read-only (C1C2C3 010): reads work, writes do not.
        {"typea UID=01020304 TAG=classic1k DATA=7:FFFFFFFFFFFFEF078169FFFFFFFFFFFF",
         "mifare -cwrite ka FFFFFFFFFFFF 4 " + zeros,
         {"ERR: access denied"}},
        // Access bits that contradict their inverted copies lock the sector.
        {"typea UID=01020304 TAG=classic1k DATA=7:FFFFFFFFFFFF00000000FFFFFFFFFFFF",
         "mifare -cread ka FFFFFFFFFFFF 4",
         {"ERR: access denied"}},
        {"typeb PUPI=01020304", "mifare -cread ka " + k + " 4", {"ERR: no card"}},
    };
    for (const auto& c : cases) {
        Harness h(c.scenario ? ParseOrFail(c.scenario) : DefaultScenario());
        EXPECT_EQ(h(c.command), c.reply) << c.command;
    }
}

// ---- the reader chip ----

TEST(BoardRegisters, ReadWriteAllAndDefaults) {
    Harness h;
    // s0 13 reads 10 by default.
    EXPECT_EQ(h("reg -rd -s0 13"), (Lines{"s0 13: 10", "OK"}));
    EXPECT_EQ(h("reg -wr -s0 3a 5A"), (Lines{"s0 3A: 5A", "OK"}));
    EXPECT_EQ(h("reg -rd -s0 3A"), (Lines{"s0 3A: 5A", "OK"}));
    // s1 2E reads 00 before anything is written to it.
    EXPECT_EQ(h("reg -rd -s1 2E"), (Lines{"s1 2E: 00", "OK"}));
    const auto all = h("reg -rd -all");
    // -all prints one line per existing register, 58 in sector 0 and 19 in sector 1, plus OK.
    ASSERT_EQ(all.size(), 58u + 19u + 1u) << "every address of both sectors";
    EXPECT_EQ(all.front(), "s0 00: 00");
    EXPECT_NE(std::find(all.begin(), all.end(), "s0 3A: 5A"), all.end());
    // Addresses without a register are left out of the dump.
    EXPECT_EQ(std::find(all.begin(), all.end(), "s0 08: 00"), all.end()) << "no such register";
    EXPECT_EQ(all[all.size() - 2], "s1 37: 5A");
    EXPECT_EQ(h("reg -wr -default").back(), "OK");
    // reg -wr -default puts 3A back to 00.
    EXPECT_EQ(h("reg -rd -s0 3A")[0], "s0 3A: 00");
}

TEST(BoardRegisters, SetupTableIsLoadedByItsTechnologysSetup) {
    Harness h;
    // Setup entries are stored per technology and echo back with their letter, sector and address.
    EXPECT_EQ(h("setup -a -s0 13 22"), (Lines{"Setup A s0 13: 22", "OK"}));
    EXPECT_EQ(h("setup -b -s1 11 44"), (Lines{"Setup B s1 11: 44", "OK"}));
    EXPECT_EQ(h("reg -rd -s0 13")[0], "s0 13: 10") << "stored, not yet applied";
    ASSERT_EQ(h("b -setup").back(), "OK");
    // b -setup loads only B's entries, so s0 13 keeps its value while s1 11 changes.
    EXPECT_EQ(h("reg -rd -s0 13")[0], "s0 13: 10");
    EXPECT_EQ(h("reg -rd -s1 11")[0], "s1 11: 44");
    ASSERT_EQ(h("a -setup").back(), "OK");
    EXPECT_EQ(h("reg -rd -s0 13")[0], "s0 13: 22");
    EXPECT_EQ(h("setup -clear"), (Lines{"Setup table cleared", "OK"}));
    // After the table is cleared and the defaults restored, a -setup has nothing to load and s0 13
    // stays at 10.
    ASSERT_EQ(h("reg -wr -default").back(), "OK");
    ASSERT_EQ(h("a -setup").back(), "OK");
    EXPECT_EQ(h("reg -rd -s0 13")[0], "s0 13: 10") << "nothing left to load";
}

TEST(BoardCardDetection, PowerModeWakeUpTimeAndCalibration) {
    Harness h;
    const struct {
        const char* command;
        const char* line;
    } cases[] = {
        {"cd -lpmcu -sleep2", "Power mode: deep sleep"},
        {"cd -lpmcu -sleep1", "Power mode: sleep"},
        {"cd -lpmcu -normal", "Power mode: normal"},
        {"cd -wkuptime 100", "Wake-up time: 100 ms"},
        {"cd -wkuptime 1000", "Wake-up time: 1000 ms"},
        {"cd -cal", "Calibration done, power mode normal, wake-up 1000 ms, reference 40"},
    };
    // Each command answers with one status line. Calibration then reports the settings in force:
    // normal mode and the 1000 ms just set.
    for (const auto& c : cases) {
        EXPECT_EQ(h(c.command), (Lines{c.line, "OK"})) << c.command;
    }
}

// ---- the scan ----

TEST(BoardScan, StreamsProgressAndDetectionsUntilALoneCr) {
    Harness h;
    // An empty NextTick means no tick is pending while idle.
    EXPECT_FALSE(h.board.NextTick());
    EXPECT_EQ(h("scan -start 5"), (Lines{"Scan started, mask 5", "OK"}));
    ASSERT_TRUE(h.board.NextTick());
    // The first tick is due one kTick after the scan starts.
    EXPECT_EQ(*h.board.NextTick(), h.now + Board::kTick);
    // The next 1 ms makes the first tick due, and each later step is one kTick. Over ten ticks,
    // the cards appear only at tick 5, not again at tick 10, so a normal scan reports each card
    // once.
    EXPECT_EQ(h.Advance(milliseconds(99)), "") << "not due yet";
    std::string out;
    for (int tick = 0; tick < 10; ++tick) {
        out += h.Advance(tick == 0 ? milliseconds(1) : Board::kTick);
    }
    // Progress every 100 ms; the cards of the mask (A and V, not B) at the first wake-up (500 ms).
    Lines expected(4, ".");
    expected.insert(
        expected.end(),
        {".", "Card detected: NFC-A 041A2B3C4D5E6F", "Card detected: NFC-A 5E2D7A91",
         "Card detected: NFC-V E004015012345678", "Card detected: NFC-V E004015087654321"});
    expected.insert(expected.end(), 5, ".");
    EXPECT_EQ(SplitLines(out), expected);
    // A lone CR stops the scan, with its own status line and OK.
    EXPECT_EQ(h.Raw("\r"), "Scan stopped\r\nOK\r\n");
    EXPECT_FALSE(h.board.Scanning());
    EXPECT_EQ(h.Raw("\r"), "") << "the second CR of the stop finds no scan";
    // Once stopped, the board produces no output even a second later.
    EXPECT_EQ(h.Advance(std::chrono::seconds(1)), "");
}

TEST(BoardScan, EngineerTestReportsAtEveryWakeUp) {
    Harness h;
    // With a 200 ms wake-up and 100 ms ticks, a detection follows the dot of every second tick.
    // Unlike scan -start, the engineer test repeats it at each wake-up, and mask 2 selects only
    // type B.
    ASSERT_EQ(h("cd -wkuptime 200").back(), "OK");
    EXPECT_EQ(h("scan -l 2"), (Lines{"Engineer test started, mask 2", "OK"}));
    std::string out;
    for (int tick = 0; tick < 4; ++tick) {
        out += h.Advance(Board::kTick);
    }
    EXPECT_EQ(SplitLines(out), (Lines{".", ".", "Card detected: NFC-B 1A2B3C4D", ".", ".",
                                      "Card detected: NFC-B 1A2B3C4D"}));
}

TEST(BoardScan, AnotherCommandEndsTheScanAndRuns) {
    Harness h;
    ASSERT_EQ(h("scan -l 7").back(), "OK");
    // Any other command ends the scan and then runs normally.
    EXPECT_EQ(h("a -reqa"), (Lines{"ATQA: 0044", "OK"}));
    EXPECT_FALSE(h.board.Scanning());
}

TEST(BoardScan, LateTickDoesNotBurstButResumesTheBeat) {
    Harness h;
    ASSERT_EQ(h("scan -start 0").back(), "OK");
    // A tick three seconds late emits one dot, not thirty, and the next tick is due one kTick
    // after that late one.
    EXPECT_EQ(h.Advance(std::chrono::seconds(3)), ".\r\n") << "one line, not thirty";
    EXPECT_EQ(*h.board.NextTick(), h.now + Board::kTick);
}

// ---- faults ----

TEST(BoardFaults, ShapeTheReplies) {
    // The bytes 0x80 through 0xFF in order, the line this fault puts before a reply.
    const std::string high = [] {
        std::string s;
        for (int b = 0x80; b <= 0xFF; ++b) {
            s.push_back(static_cast<char>(b));
        }
        return s;
    }();
    const std::string nul(1, '\0');
    // withholdOk drops the OK line, okInsideWord turns OK into TOKEN, and error replies pass
    // unchanged. insertNulAndHighBytes sends the high-byte line first, then wraps each reply line
    // in NULs before its CR LF.
    const struct {
        const char* name;
        Faults faults;
        const char* command;
        std::string bytes;
    } cases[] = {
        {"none", {}, "a -reqa", "ATQA: 0044\r\nOK\r\n"},
        {"withhold OK", {.withholdOk = true}, "a -reqa", "ATQA: 0044\r\n"},
        {"OK inside a word", {.okInsideWord = true}, "a -reqa", "ATQA: 0044\r\nTOKEN\r\n"},
        {"errors have no OK to change",
         {.okInsideWord = true},
         "bogus",
         "ERR: unknown command\r\n"},
        {"NUL and high bytes",
         {.insertNulAndHighBytes = true},
         "a -anticol 1",
         high + "\r\n" + nul + "ERR: no card" + nul + "\r\n"},
        {"NUL and high bytes",
         {.insertNulAndHighBytes = true},
         "a -reqa",
         high + "\r\n" + nul + "ATQA: 0044" + nul + "\r\n" + nul + "OK" + nul + "\r\n"},
    };
    for (const auto& c : cases) {
        Harness h(ParseOrFail("typea UID=041A2B3C4D5E6F TAG=t2t"));
        h.board.SetFaults(c.faults);
        EXPECT_EQ(h.Raw(std::string(c.command) + "\r"), c.bytes) << c.name;
    }
}

TEST(BoardFaults, NulBytesLeaveTheParsedValuesIntact) {
    Harness h;
    h.board.SetFaults({.insertNulAndHighBytes = true});
    // Each line arrives as NUL, text, NUL, so "OK" is found at index 1.
    ASSERT_EQ(h("a -reqa").back().find("OK"), 1u);
    std::string out = h.Raw("a -anticol 1\r");
    // With the NULs removed, the reply is the ordinary one. Its second-to-last line, the CL1
    // result, ends with the 4 bytes 88041A2B.
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    const auto lines = SplitLines(out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "OK");
    EXPECT_EQ(lines[lines.size() - 2].substr(lines[lines.size() - 2].size() - 8), "88041A2B");
}

TEST(BoardFaults, DelaysSplitTheReplyIntoTimedPieces) {
    Harness h;
    // The reply delay applies to the reply lines, while okDelay makes the OK line a separate piece
    // with its own delay.
    h.board.SetReplyDelay(milliseconds(20));
    h.board.SetFaults({.okDelay = milliseconds(700)});
    h.Raw("a -reqa\r");
    ASSERT_EQ(h.last.pieces.size(), 2u);
    EXPECT_EQ(h.last.pieces[0].bytes, "ATQA: 0044\r\n");
    EXPECT_EQ(h.last.pieces[0].delay, milliseconds(20));
    EXPECT_EQ(h.last.pieces[1].bytes, "OK\r\n");
    EXPECT_EQ(h.last.pieces[1].delay, milliseconds(700));
    // An error has no OK, so it stays a single piece carrying the reply delay.
    h.Raw("bogus\r");
    ASSERT_EQ(h.last.pieces.size(), 1u) << "nothing to delay without an OK";
    EXPECT_EQ(h.last.pieces[0].delay, milliseconds(20));
}

TEST(BoardFaults, FloodStreamsBatchesWithoutWaiting) {
    Harness h;
    h.board.SetFaults({.floodProgress = true});
    ASSERT_EQ(h("scan -start 0").back(), "OK");
    // With flooding, each tick emits kFloodBatch dots and makes the next tick due at the same
    // instant.
    const std::string first = h.Advance(Board::kTick);
    EXPECT_EQ(SplitLines(first), Lines(Board::kFloodBatch, "."));
    EXPECT_EQ(*h.board.NextTick(), h.now) << "due again at once";
    // Advancing by zero therefore yields an identical batch.
    EXPECT_EQ(h.Advance(milliseconds(0)), first);
    // A lone CR still stops the flooded scan.
    EXPECT_EQ(h.Raw("\r"), "Scan stopped\r\nOK\r\n");
}

}  // namespace
}  // namespace sim::test

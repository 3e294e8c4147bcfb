// Annotations of the exchange log: the names of the tool's own command lines,
// what the pages take from the replies, and the exchanges with their
// round-trip times and outcomes.
#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeAnnotator.h"
#include "ExchangeLog.h"
#include <gtest/gtest.h>

namespace {

using Direction = ExchangeLog::Direction;
using Outcome = ExchangeAnnotator::Outcome;

// The time is in milliseconds and defaults to 0, matching the first field of ExchangeLog::Entry.
ExchangeLog::Entry Sent(std::string text, std::int64_t ms = 0) {
    return {ms, Direction::Sent, std::move(text)};
}
ExchangeLog::Entry Got(std::string text, std::int64_t ms = 0) {
    return {ms, Direction::Received, std::move(text)};
}
ExchangeLog::Entry Local(std::string text, std::int64_t ms = 0) {
    return {ms, Direction::Local, std::move(text)};
}

// The annotation of each row in row order, so whole sequences can be compared.
std::vector<std::string> Texts(const Annotation& a) {
    std::vector<std::string> texts;
    for (const auto& row : a.rows) {
        texts.push_back(row.annotation);
    }
    return texts;
}

// Every line the pages, the tab control and the port set-up send, as they send it.
TEST(ExchangeAnnotator, NamesEveryLineTheToolSends) {
    // A trailing "\r" and "\r\n" name the same command. Parameters are copied as typed, and a
    // select of a UID starting with 88 gets the cascade note. Scan masks are listed as
    // technologies: 5 gives NFC-A and NFC-V, 7 all three, 0 none. Lines with extra words, a level
    // 4 anticollision or unknown commands get an empty name.
    const struct {
        std::string line;
        std::string name;
    } cases[] = {
        {"info\r", "reader information"},
        {"rf -off\r", "RF off"},
        {"rf -off\r\n", "RF off"},
        {"rf -reset\r", "RF reset"},
        {"a -setup\r\n", "ISO14443A set-up"},
        {"b -setup\r\n", "ISO14443B set-up"},
        {"v -setup\r", "ISO15693 set-up"},
        {"a -getuid\r", "Scan UID, ISO14443A"},
        {"b -getuid\r", "Scan UID, ISO14443B"},
        {"a -reqa\r", "REQA"},
        {"a -wupa\r", "WUPA"},
        {"a -hlta\r", "HLTA"},
        {"a -anticol 1\r", "ANTICOLLISION CL1"},
        {"a -anticol 3\r", "ANTICOLLISION CL3"},
        {"a -sel 1 5E2D7A91\r", "SELECT CL1; UID CL1 5E2D7A91"},
        {"a -sel 2 88112233\r",
         "SELECT CL2; UID CL2 88112233; cascade tag: UID continues at the next level"},
        {"a -sel 1 \r", "SELECT CL1"},
        {"a -trans -crc 3000\r", "ISO14443A frame, CRC added: 3000"},
        {"b -trans -nocrc 050000\r", "ISO14443B frame, sent as typed: 050000"},
        {"v -trans -crc 260100\r", "ISO15693 frame, CRC added: 260100"},
        {"t2t -rd 04\r", "Type 2 Tag READ, page 04"},
        {"t2t -wr 05 01020304\r", "Type 2 Tag WRITE, page 05, data 01020304"},
        {"b -reqb\r\n", "REQB"},
        {"b -wupb\r", "WUPB"},
        {"b -attrib 1A2B3C4D\r", "ATTRIB, PUPI 1A2B3C4D"},
        {"b -halt 1A2B3C4D\r", "HLTB, PUPI 1A2B3C4D"},
        {"v -inv1\r", "ISO15693 INVENTORY, 1 slot"},
        {"v -inv16\r", "ISO15693 INVENTORY, 16 slots"},
        {"v -quiet E004015012345678 \r", "STAY QUIET, UID E004015012345678"},
        {"v -rd 03 E004015012345678\r", "READ SINGLE BLOCK, block 03, UID E004015012345678"},
        {"v -wr 03 11223344 E004015012345678\r",
         "WRITE SINGLE BLOCK, block 03, data 11223344, UID E004015012345678"},
        {"mifare -cread ka 3C5A96E10B2D 04\r", "MIFARE Classic READ, block 04, key A"},
        {"mifare -cwrite kb 3C5A96E10B2D 05 00112233445566778899AABBCCDDEEFF\r",
         "MIFARE Classic WRITE, block 05, key B"},
        {"cd -lpmcu -sleep2\r", "card detection power mode, deep sleep"},
        {"cd -lpmcu -sleep1\r", "card detection power mode, sleep"},
        {"cd -lpmcu -normal\r", "card detection power mode, normal"},
        {"cd -wkuptime 1000\r", "card detection wake-up time, 1000 ms"},
        {"cd -cal\r", "card detection calibration"},
        {"scan -start 5\r", "scan start: NFC-A, NFC-V"},
        {"scan -start 0\r", "scan start: no technology"},
        {"scan -l 7\r", "engineer test start: NFC-A, NFC-B, NFC-V"},
        {"\r", "empty line: stops a running scan"},
        {"reg -rd -s1 2E\r", "register READ, sector 1, address 2E"},
        {"reg -rd -all\r", "register READ, all"},
        {"reg -wr -default\r", "register WRITE, defaults"},
        {"reg -wr -s0 13 3F\r", "register WRITE, sector 0, address 13, value 3F"},
        {"setup -clear\r", "Config Setup, table cleared"},
        {"setup -a -s0 13 10\r", "Config Setup, NFC-A sector 0 13H = 10"},
        {"setup -b -s1 12 55\r", "Config Setup, NFC-B sector 1 12H = 55"},
        // Not the tool's lines: no guess.
        {"a -reqa now\r", ""},
        {"a -anticol 4\r", ""},
        {"hello\r", ""},
        {"reg -rd -all -s0\r", ""},
    };
    // A new annotator for each line, so no earlier line can affect the name.
    for (const auto& c : cases) {
        SCOPED_TRACE(ExchangeLog::Visible(c.line));
        ExchangeAnnotator annotator;
        // Add returns the row made for the entry; only its annotation is compared.
        EXPECT_EQ(annotator.Add(Sent(c.line)).annotation, c.name);
    }
}

// Each completed SELECT adds its level's UID; a level whose UID starts with 88 is noted as a
// cascade tag and that byte is left out of the assembled UID, so 88041A2B and 3C4D5E6F give
// 041A2B3C4D5E6F, 7 bytes, on the last completion.
TEST(ExchangeAnnotator, TypeAActivationsShowCascadeTagsAndTheAssembledUid) {
    // The note shared by every cascade level.
    const std::string kCascade = "cascade tag: UID continues at the next level";
    // A lower-case UID is named as typed but assembled in upper case. A REQA drops the levels
    // gathered so far, and a SELECT answered with ERR instead of OK adds none. For ANTICOLLISION
    // the UID is the last 8 characters of the line just before the completion: "\nUID CL1:
    // 5E2D7A91" gives 5E2D7A91, while a reply of only OK gives no UID.
    const struct {
        const char* name;
        std::vector<ExchangeLog::Entry> lines;
        std::vector<std::string> annotations;
    } cases[] = {
        {"seven bytes over two levels",
         {Sent("a -reqa\r"), Got("ATQA: 0044"), Got("\nOK"), Sent("a -anticol 1\r"),
          Got("UID CL1: 88041A2B"), Got("\nOK"), Sent("a -sel 1 88041A2B\r"), Got("SAK: 04"),
          Got("\nOK"), Sent("a -anticol 2\r"), Got("UID CL2: 3C4D5E6F"), Got("\nOK"),
          Sent("a -sel 2 3C4D5E6F\r"), Got("SAK: 00"), Got("\nOK")},
         {"REQA", "", "completion", "ANTICOLLISION CL1", "",
          "completion; UID CL1 88041A2B; " + kCascade, "SELECT CL1; UID CL1 88041A2B; " + kCascade,
          "", "completion", "ANTICOLLISION CL2", "", "completion; UID CL2 3C4D5E6F",
          "SELECT CL2; UID CL2 3C4D5E6F", "", "completion; UID 041A2B3C4D5E6F (7 bytes)"}},
        {"four bytes at level 1, typed in lower case",
         {Sent("a -wupa\r"), Got("\nOK"), Sent("a -sel 1 5e2d7a91\r"), Got("SAK: 08"), Got("\nOK")},
         {"WUPA", "completion", "SELECT CL1; UID CL1 5e2d7a91", "",
          "completion; UID 5E2D7A91 (4 bytes)"}},
        {"ten bytes over three levels",
         {Sent("a -sel 1 88010203\r"), Got("OK"), Sent("a -sel 2 88040506\r"), Got("OK"),
          Sent("a -sel 3 0708090A\r"), Got("OK")},
         {"SELECT CL1; UID CL1 88010203; " + kCascade, "completion",
          "SELECT CL2; UID CL2 88040506; " + kCascade, "completion", "SELECT CL3; UID CL3 0708090A",
          "completion; UID 0102030405060708090A (10 bytes)"}},
        {"a new request starts a new activation",
         {Sent("a -sel 1 88041A2B\r"), Got("OK"), Sent("a -reqa\r"), Got("OK"),
          Sent("a -sel 2 3C4D5E6F\r"), Got("OK")},
         {"SELECT CL1; UID CL1 88041A2B; " + kCascade, "completion", "REQA", "completion",
          "SELECT CL2; UID CL2 3C4D5E6F", "completion"}},
        {"a select that got no completion adds no level",
         {Sent("a -sel 1 88041A2B\r"), Got("ERR: no card"), Sent("a -sel 2 3C4D5E6F\r"), Got("OK")},
         {"SELECT CL1; UID CL1 88041A2B; " + kCascade, "", "SELECT CL2; UID CL2 3C4D5E6F",
          "completion"}},
        {"the line before the completion, last 8 characters, as the page takes it",
         {Sent("a -anticol 1\r"), Got("Collision, 2 cards: resolved"), Got("\nUID CL1: 5E2D7A91"),
          Got("\nOK"), Sent("a -anticol 1\r"), Got("OK")},
         {"ANTICOLLISION CL1", "", "", "completion; UID CL1 5E2D7A91", "ANTICOLLISION CL1",
          "completion"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts(Annotate(c.lines)), c.annotations);
    }
}

// While a REQB or type B Scan UID is answered, each "ATQB:" line is annotated with the first word
// after the prefix as its PUPI; the same line after ATTRIB is left blank.
TEST(ExchangeAnnotator, TypeBPupisAndIso15693UidsWithTheirWarnings) {
    // During an inventory each "UID: 0x" line shows its digits; fewer than 16 hex digits or
    // non-hex characters bring one warning, and a value not starting with E0, in either case,
    // another. The 17-digit value is shown cut to 16 digits with only the E0 warning. UID lines
    // after a type A Scan UID get nothing.
    const struct {
        const char* name;
        std::vector<ExchangeLog::Entry> lines;
        std::vector<std::string> annotations;
    } cases[] = {
        {"PUPI of every ATQB line",
         {Sent("b -reqb\r\n"), Got("ATQB: 1A2B3C4D 00000000 008171"), Got("\nATQB: 55667788 01"),
          Got("\nOK")},
         {"REQB", "PUPI 1A2B3C4D", "PUPI 55667788", "completion"}},
        {"Scan UID prints ATQB lines too",
         {Sent("b -getuid\r"), Got("ATQB: 1A2B3C4D 00000000 008171"), Got("PUPI: 1A2B3C4D"),
          Got("OK")},
         {"Scan UID, ISO14443B", "PUPI 1A2B3C4D", "", "completion"}},
        {"ATQB outside a request is not read",
         {Sent("b -attrib 1A2B3C4D\r"), Got("ATQB: 1A2B3C4D 00000000 008171")},
         {"ATTRIB, PUPI 1A2B3C4D", ""}},
        {"inventory UIDs",
         {Sent("v -inv16\r"), Got("Collision in slot 8: resolved"),
          Got("\nUID: 0xE004015012345678"), Got("\nUID: 0xe004015087654321"), Got("\nUID: 0x1234"),
          Got("\nUID: 0xA0040150123456789"), Got("\nUID: 0xE00401501234ZZ78"), Got("\nOK")},
         {"ISO15693 INVENTORY, 16 slots", "", "UID E004015012345678", "UID e004015087654321",
          "UID 1234; warning: not 16 hex digits; warning: does not start with E0",
          "UID A004015012345678; warning: does not start with E0",
          "UID E00401501234ZZ78; warning: not 16 hex digits", "completion"}},
        {"UID lines outside an inventory are not read",
         {Sent("a -getuid\r"), Got("UID: 041A2B3C4D5E6F")},
         {"Scan UID, ISO14443A", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts(Annotate(c.lines)), c.annotations);
    }
}

TEST(ExchangeAnnotator, GroupsExchangesWithRoundTripAndOutcome) {
    // An exchange opens at each sent row and takes the received rows up to the first completing
    // one. The ERR reply at row 6 has no OK, so the send at row 7 turns that exchange TimedOut
    // with no round trip; row 14 never completes and stays Pending.
    const std::vector<ExchangeLog::Entry> lines = {
        Local("/dev/pts/3 ready", 0),
        Sent("info\r", 10),
        Got("Orvanel NFC reader simulator", 14),
        Got("\nOK", 16),
        Got("\nlate line", 20),  // after the completion: no exchange
        Sent("a -anticol 1\r", 100),
        Got("ERR: no card", 103),      // no "OK": the exchange stays open
        Sent("scan -start 7\r", 700),  // before any completion: the anticollision timed out
        Got("Scan started, mask 7", 702),
        Got("\nOK", 702),
        Got("\n.", 800),  // progress outside the exchange
        Local("Please choose a com port first", 900),
        Local("Read: an entry holds a carriage return, line feed or zero byte; nothing was sent",
              901),
        Local("Config Setup: no reply with OK to \"setup -clear\" within 2000 ms; the remaining 16 "
              "lines were not sent",
              902),
        Sent("\r", 1000),
        Got("\n.", 1001),  // progress inside an exchange
    };
    const Annotation a = Annotate(lines);
    // One row per entry, in the same order as the entries.
    ASSERT_EQ(a.rows.size(), lines.size());
    const std::optional<std::uint64_t> none;
    // Local rows, the late line after a completion and the progress line at row 10 belong to no
    // exchange.
    const std::vector<std::optional<std::uint64_t>> exchangeOfRow = {
        none, 0, 0, 0, none, 1, 1, 2, 2, 2, none, none, none, none, 3, 3};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(a.rows[i].row, i);
        EXPECT_EQ(a.rows[i].exchange, exchangeOfRow[i]);
    }
    // A "\n." line reads as progress whether or not an exchange is open.
    EXPECT_EQ(a.rows[10].annotation, "progress: the reader is busy");
    EXPECT_EQ(a.rows[15].annotation, "progress: the reader is busy");
    // Local lines are told apart by their text: the no-port refusal, a refusal before sending and
    // a wait that ran out.
    EXPECT_EQ(a.rows[11].annotation, "refused: no port is open, nothing was sent");
    EXPECT_EQ(a.rows[12].annotation, "refused before sending");
    EXPECT_EQ(a.rows[13].annotation, "timed out: no completion line within the wait");
    EXPECT_EQ(a.rows[0].annotation, "");

    // The round trip is the completion time minus the send time: 16 - 10 = 6 and 702 - 700 = 2.
    const struct {
        std::string command;
        std::uint64_t sentRow, lastRow;
        Outcome outcome;
        std::optional<std::int64_t> roundTripMs;
    } expected[] = {
        {"reader information", 1, 3, Outcome::Completed, 6},
        {"ANTICOLLISION CL1", 5, 6, Outcome::TimedOut, std::nullopt},
        {"scan start: NFC-A, NFC-B, NFC-V", 7, 9, Outcome::Completed, 2},
        {"empty line: stops a running scan", 14, 15, Outcome::Pending, std::nullopt},
    };
    // Four exchanges, with ids from 0 in the order of their sends.
    ASSERT_EQ(a.exchanges.size(), std::size(expected));
    for (std::size_t i = 0; i < a.exchanges.size(); ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i));
        const auto& e = a.exchanges[i];
        EXPECT_EQ(e.id, i);
        EXPECT_EQ(e.command, expected[i].command);
        EXPECT_EQ(e.sentRow, expected[i].sentRow);
        EXPECT_EQ(e.lastRow, expected[i].lastRow);
        EXPECT_EQ(e.outcome, expected[i].outcome);
        EXPECT_EQ(e.roundTripMs, expected[i].roundTripMs);
    }
}

TEST(ExchangeAnnotator, KeepsOnlyTheNewestExchanges) {
    // Room for three exchanges: five sends get ids 0 to 4, and only 2, 3 and 4 are kept.
    ExchangeAnnotator annotator(3);
    for (int i = 0; i < 5; ++i) {
        annotator.Add(Sent("a -reqa\r", i));
    }
    EXPECT_EQ(annotator.Find(1), nullptr);
    ASSERT_NE(annotator.Find(2), nullptr);
    // A send that arrives before any completion turns the previous exchange TimedOut; the newest
    // stays Pending.
    EXPECT_EQ(annotator.Find(2)->outcome, Outcome::TimedOut);
    ASSERT_NE(annotator.Find(4), nullptr);
    EXPECT_EQ(annotator.Find(4)->outcome, Outcome::Pending);
    // Find also returns null for an id never given out, not only for a dropped one.
    EXPECT_EQ(annotator.Find(5), nullptr);
}

}  // namespace

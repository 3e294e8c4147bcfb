// The replies the pages read: anticollision UIDs, the type B PUPI and the
// ISO15693 inventory, with their time-outs and short replies, and the
// fields the user typed while a page waited.
#include "PageTestSupport.h"

namespace {

// One scripted exchange: the page and button pressed, the single line that press must send, the
// board's reply if any, the edits the reply is parsed into, and the text all of those edits must
// hold afterwards.
struct ReplyCase {
    const char* name;
    Kind page;
    int button;
    const char* line;                  // the command the reply answers
    std::optional<std::string> reply;  // none: the board stays silent
    std::vector<int> fields;           // the edits the reply fills
    std::string expected;              // their text afterwards
    // The one wait the press must ask the host for, in milliseconds; every case in this table
    // expects 500.
    int timeoutMs;
};

// The expected texts trace the parsing rules the pages must keep. Type A takes the last eight
// characters of the line before OK, so "BCC ok, CL2 = 11 22 AABBCCDD" gives "AABBCCDD" and "E1F2"
// stays whole. Type B takes up to eight characters after "ATQB: ", so "50A1B2C3D4 ..." gives
// "50A1B2C3" and "1A2" stays "1A2". A silent board, a reply without OK, a lone OK or a reply
// without an ATQB line all expect an empty field.
const std::vector<ReplyCase> kReplyCases = {
    {"AntiCol1LastEightCharacters",
     Kind::TypeA,
     a::kAntiCol1,
     "a -anticol 1\r",
     "UID CL1: 88041A2B\r\nOK\r\n",
     {a::kSel1Edit},
     "88041A2B",
     500},
    {"AntiCol2LastEightOfALongLine",
     Kind::TypeA,
     a::kAntiCol2,
     "a -anticol 2\r",
     "anticollision level 2\r\nBCC ok, CL2 = 11 22 AABBCCDD\r\nOK\r\n",
     {a::kSel2Edit},
     "AABBCCDD",
     500},
    {"AntiCol3ShortLineStoredWhole",
     Kind::TypeA,
     a::kAntiCol3,
     "a -anticol 3\r",
     "E1F2\r\nOK\r\n",
     {a::kSel3Edit},
     "E1F2",
     500},
    // In a CR LF stream the framing's line feed starts the line; it is not
    // part of the UID CLn.
    {"AntiCol3ShortLineInACrLfStreamKeepsNoLineFeed",
     Kind::TypeA,
     a::kAntiCol3,
     "a -anticol 3\r",
     "\r\nE1F2\r\nOK\r\n",
     {a::kSel3Edit},
     "E1F2",
     500},
    {"AntiCol1LinesBehindOkInTheSameChunk",
     Kind::TypeA,
     a::kAntiCol1,
     "a -anticol 1\r",
     "UID CL1: 88041A2B\r\nOK\r\n> ready\r\n",
     {a::kSel1Edit},
     "88041A2B",
     500},
    {"AntiCol1TimeOutEmpties",
     Kind::TypeA,
     a::kAntiCol1,
     "a -anticol 1\r",
     std::nullopt,
     {a::kSel1Edit},
     "",
     500},
    {"AntiCol2WithheldOkEmpties",
     Kind::TypeA,
     a::kAntiCol2,
     "a -anticol 2\r",
     "UID CL2: 11223344\r\n",
     {a::kSel2Edit},
     "",
     500},
    {"AntiCol3OnlyTheOkLineEmpties",
     Kind::TypeA,
     a::kAntiCol3,
     "a -anticol 3\r",
     "OK\r\n",
     {a::kSel3Edit},
     "",
     500},

    {"ReqbEightAfterAtqb",
     Kind::TypeB,
     b::kReqb,
     "b -reqb\r\n",
     "REQB\r\nATQB: 50A1B2C3D4 00000000 807181\r\nOK\r\n",
     {b::kAttribEdit, b::kHaltEdit},
     "50A1B2C3",
     500},
    {"WupbFewerThanEightAfterAtqb",
     Kind::TypeB,
     b::kWupb,
     "b -wupb\r",
     "ATQB: 1A2\r\nOK\r\n",
     {b::kAttribEdit, b::kHaltEdit},
     "1A2",
     500},
    {"ReqbNoAtqbEmpties",
     Kind::TypeB,
     b::kReqb,
     "b -reqb\r\n",
     "No card in the field\r\nOK\r\n",
     {b::kAttribEdit, b::kHaltEdit},
     "",
     500},
    {"WupbTimeOutEmpties",
     Kind::TypeB,
     b::kWupb,
     "b -wupb\r",
     std::nullopt,
     {b::kAttribEdit, b::kHaltEdit},
     "",
     500},
    {"ReqbWithheldOkEmpties",
     Kind::TypeB,
     b::kReqb,
     "b -reqb\r\n",
     "ATQB: 50A1B2C3D4\r\n",
     {b::kAttribEdit, b::kHaltEdit},
     "",
     500},
    {"WupbOnlyTheOkLineEmpties",
     Kind::TypeB,
     b::kWupb,
     "b -wupb\r",
     "OK\r\n",
     {b::kAttribEdit, b::kHaltEdit},
     "",
     500},
};

// Parameterized fixture with no state of its own; each test gets one ReplyCase.
class ReplyParsing : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyParsing, FillsOrEmptiesTheFields) {
    const ReplyCase& c = GetParam();
    FakeHost host;
    auto page = MakePage(c.page, host);
    // Each field starts as "DEADBEEF", so an empty expectation proves the page cleared it and a
    // UID proves the page overwrote it, rather than leaving it alone.
    for (int id : c.fields) {
        SetText(*page, id, std::string("DEADBEEF"));
    }
    // With no scripted reply the board stays silent and the page's wait must run out.
    if (c.reply) {
        host.Reply(c.line, *c.reply);
    }
    // The checks below run right after the click, so the send, the wait and the parsing all have
    // to happen inside it.
    Click(*page, c.button);
    // Exactly one line, the case's own, and exactly one wait with its time-out: no retries and no
    // second command.
    EXPECT_EQ(host.Wire(), std::vector<std::string>{c.line});
    EXPECT_EQ(host.Waits(), std::vector<int>{c.timeoutMs});
    for (int id : c.fields) {
        EXPECT_EQ(Text(*page, id), c.expected) << "field " << id;
    }
}

// Test names come from each case's name, so names must stay unique within the table.
INSTANTIATE_TEST_SUITE_P(Pages, ReplyParsing, ::testing::ValuesIn(kReplyCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The text an anticollision writes into its select edit is what the matching Sel button sends, so
// "UID CL1: 88041A2B" becomes "a -sel 1 88041A2B\r".
TEST(Chains, AntiCollisionFeedsItsSelect) {
    FakeHost host;
    TypeAPage page(host);
    host.Reply("a -anticol 1\r", "UID CL1: 88041A2B\r\nOK\r\n");
    host.Reply("a -anticol 2\r", "UID CL2: 11223344\r\nOK\r\n");
    Click(page, a::kAntiCol1);
    Click(page, a::kSel1);
    Click(page, a::kAntiCol2);
    Click(page, a::kSel2);
    EXPECT_EQ(host.Wire(), (std::vector<std::string>{"a -anticol 1\r", "a -sel 1 88041A2B\r",
                                                     "a -anticol 2\r", "a -sel 2 11223344\r"}));
}

// After the leading CR LF the UID line is "E1F2". The select must send it with no line feed in it,
// and no console line may mention a line feed; if one does, the last console line is printed.
TEST(Chains, AShortCascadeResultInACrLfStreamIsSelectedAsItIs) {
    FakeHost host;
    TypeAPage page(host);
    host.Reply("a -anticol 3\r", "\r\nE1F2\r\nOK\r\n");
    Click(page, a::kAntiCol3);
    Click(page, a::kSel3);
    EXPECT_EQ(host.Wire(), (std::vector<std::string>{"a -anticol 3\r", "a -sel 3 E1F2\r"}));
    EXPECT_FALSE(ConsoleHas(host, "line feed")) << LastConsoleLine(host);
}

// REQB writes "50A1B2C3" into both edits. Overwriting the Halt edit must leave the Attrib edit's
// copy untouched, so Halt sends the typed text and Attrib still sends the parsed one.
TEST(Chains, RequestFeedsAttribAndHaltAsTwoSeparateCopies) {
    FakeHost host;
    TypeBPage page(host);
    host.Reply("b -reqb\r\n", "ATQB: 50A1B2C3D4\r\nOK\r\n");
    Click(page, b::kReqb);
    SetText(page, b::kHaltEdit, std::string("CAFEF00D"));
    Click(page, b::kHalt);
    Click(page, b::kAttrib);
    EXPECT_EQ(host.Wire(), (std::vector<std::string>{"b -reqb\r\n", "b -halt CAFEF00D\r",
                                                     "b -attrib 50A1B2C3\r"}));
}

// A send refused for want of a port leaves the completion flag of the last
// answered command standing; that old reply must not be read as this one's.
TEST(NoPort, AWaitingCommandReadsNoOldReply) {
    // Each case names a page, the waiting button on it and the edit that button fills.
    const struct {
        Kind page;
        int button;
        int field;
    } cases[] = {
        {Kind::TypeA, a::kAntiCol1, a::kSel1Edit},
        {Kind::TypeB, b::kWupb, b::kAttribEdit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        FakeHost host;
        auto page = MakePage(c.page, host);
        // The old reply's last line holds what either page would parse.
        host.Reply("a -getuid\r", "UID: 04A1B2C3\r\nATQB: 11111111 OK\r\n");
        host.SendCommand("a -getuid\r", true);
        host.DeliverAll();
        ASSERT_TRUE(host.Completed());
        // From here sends are refused, and the press below must not treat the standing completion
        // as its own reply.
        host.SetConnected(false);
        // The getuid line is forgotten so that the emptiness check covers only the press.
        host.ClearWire();
        SetText(*page, c.field, std::string("DEADBEEF"));
        Click(*page, c.button);
        EXPECT_TRUE(host.Wire().empty());
        EXPECT_EQ(LastConsoleLine(host), "Please choose a com port first");
        // The field ends empty: it holds neither its typed "DEADBEEF" nor anything parsed from the
        // old reply.
        EXPECT_EQ(Text(*page, c.field), "");
    }
}

// Another command's wait is running: a second wait is not started.
TEST(Waiting, AWaitingCommandDoesNotStartInsideAnotherWait) {
    // The int() conversions give all three pairs one type, which the braced list needs to deduce a
    // single std::initializer_list.
    for (auto [kind, button] :
         {std::pair{Kind::TypeA, int(a::kAntiCol2)}, std::pair{Kind::TypeB, int(b::kReqb)},
          std::pair{Kind::Vicinity, int(v::kInventory)}}) {
        SCOPED_TRACE(button);
        // BusyHost reports another wait as running for the whole test.
        BusyHost host;
        auto page = MakePage(kind, host);
        Click(*page, button);
        // The press must neither send its line nor start a wait of its own.
        EXPECT_TRUE(host.Wire().empty());
        EXPECT_TRUE(host.Waits().empty());
    }
}

// What the user typed, before the press or while the page waited, stays:
// the fields are taken in before a waiting command writes them back.
TEST(LostInput, TypedTextSurvivesTheWriteBack) {
    // Per case: the waiting command, its reply (null means the board stays silent) and two edits,
    // one typed into before the press and one during the wait. When both are the same edit, the
    // two typings must add up.
    const struct {
        const char* name;
        Kind page;
        int button;
        const char* line;
        const char* reply;
        int before;  // edit typed into before the press
        int during;  // edit typed into while the page waits
    } cases[] = {
        {"AntiCol1", Kind::TypeA, a::kAntiCol1, "a -anticol 1\r", "UID CL1: 88041A2B\r\nOK\r\n",
         a::kAddrEdit, a::kDataEdit},
        {"AntiCol1TimeOut", Kind::TypeA, a::kAntiCol1, "a -anticol 1\r", nullptr, a::kSel2Edit,
         a::kTransmitEdit},
        {"AntiCol3", Kind::TypeA, a::kAntiCol3, "a -anticol 3\r", "UID CL3: 01020304\r\nOK\r\n",
         a::kAddrEdit, a::kSel1Edit},
        {"Reqb", Kind::TypeB, b::kReqb, "b -reqb\r\n", "ATQB: 50A1B2C3D4\r\nOK\r\n",
         b::kTransmitEdit, b::kTransmitEdit},
        {"WupbTimeOut", Kind::TypeB, b::kWupb, "b -wupb\r", nullptr, b::kTransmitEdit,
         b::kTransmitEdit},
        {"Inventory", Kind::Vicinity, v::kInventory, "v -inv16\r", kTwoTags.c_str(), v::kAddrEdit,
         v::kDataEdit},
        {"InventoryTimeOut", Kind::Vicinity, v::kInventory, "v -inv16\r", nullptr, v::kTransmitEdit,
         v::kAddrEdit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TypingHost runs duringWait at the start of each wait, standing in for the user acting
        // while the page waits.
        TypingHost host;
        auto page = MakePage(c.page, host);
        if (c.reply != nullptr) {
            host.Reply(c.line, c.reply);
        }
        // Null on a page without a CRC Enable box; the lambda and the checks below then skip it.
        QCheckBox* crc = CrcEnable(*page);
        SetText(*page, c.before, std::string("typed before"));
        // Captures by reference, which works because page and crc outlive the click, the only
        // place the lambda runs.
        host.duringWait = [&] {
            // Appends to whatever the edit holds at that moment, so an edit nobody typed into ends
            // as " and during".
            SetText(*page, c.during, Text(*page, c.during) + " and during");
            if (crc != nullptr) {
                crc->setChecked(false);
            }
        };
        Click(*page, c.button);
        // Reqb and WupbTimeOut type into the transmit edit both times, giving "typed before and
        // during". The other cases use two edits, so the edit typed into before the press must
        // still read "typed before".
        const std::string expectedDuring =
            c.during == c.before ? "typed before and during" : " and during";
        EXPECT_EQ(Text(*page, c.during), expectedDuring);
        if (c.during != c.before) {
            EXPECT_EQ(Text(*page, c.before), "typed before");
        }
        // The check box cleared during the wait must stay cleared after the write-back too.
        if (crc != nullptr) {
            EXPECT_FALSE(crc->isChecked());
        }
    }
}

// Members initialise in declaration order: the host before the page built on it, and the page
// before box_, which refers to one of the page's controls.
class Inventory : public ::testing::Test {
protected:
    FakeHost host_;
    Iso15693Page page_{host_};
    QComboBox& box_ = Control<QComboBox>(page_, v::kInventoryBox);

    // Inventory with the board's reply, or none (the board stays silent).
    void Run(const std::optional<std::string>& reply) {
        // A missing reply is scripted as an empty one; the time-out tests use this as the silent
        // board.
        host_.Reply("v -inv16\r", reply.value_or(""));
        Click(page_, v::kInventory);
    }
};

// kTwoTags gives two entries without their "0x", kept in reply order, with the first selected,
// after one 2000 ms wait.
TEST_F(Inventory, CollectsEveryUidLineInOrderAndSelectsTheFirst) {
    Run(kTwoTags);
    EXPECT_EQ(host_.Waits(), std::vector<int>{2000});
    EXPECT_EQ(Items(box_), (std::vector<std::string>{"E0040150A1B2C3D4", "E0040150D4C3B2A1"}));
    EXPECT_EQ(box_.currentIndex(), 0);
}

TEST_F(Inventory, ShortAndOddUidLines) {
    Run("UID: 0xE004\r\n"                              // short: what there is
        "UID: 0\r\n"                                   // ends within the two skipped: empty entry
        "UID:0xE0040150A1B2C3D4\r\n"                   // no key (no space): skipped
        "UID: 0x0102030405060708090A UID: 0x1111\r\n"  // one entry per line, 16 at most
        "UID: 0x0102030405060708\r\n"                  // duplicates are kept
        "UID: 0x0102030405060708\r\n"
        "OK\r\n");
    // Six UID lines give five entries, with the key-less line dropped. The selection falls on the
    // first entry, "E004".
    EXPECT_EQ(Items(box_), (std::vector<std::string>{"E004", "", "0102030405060708",
                                                     "0102030405060708", "0102030405060708"}));
    EXPECT_EQ(box_.currentIndex(), 0);
}

// The second, answered inventory replaces the two entries with none, leaving no selection (-1).
// Quiet then sends nothing, and the host records a single Boxes() entry.
TEST_F(Inventory, AnsweredWithoutUidsLeavesTheBoxEmptyAndQuietRefuses) {
    Run(kTwoTags);
    Run("No tag found\r\nOK\r\n");
    EXPECT_EQ(box_.count(), 0);
    EXPECT_EQ(box_.currentIndex(), -1);
    host_.ClearWire();
    Click(page_, v::kQuiet);
    EXPECT_TRUE(host_.Wire().empty());
    EXPECT_EQ(host_.Boxes().size(), 1u);
}

// The silent second run still waits its 2000 ms, yet it leaves both entries and the user's pick at
// index 1.
TEST_F(Inventory, TimeOutKeepsThePreviousEntriesAndSelection) {
    Run(kTwoTags);
    box_.setCurrentIndex(1);
    Run(std::nullopt);
    EXPECT_EQ(host_.Waits(), (std::vector<int>{2000, 2000}));
    EXPECT_EQ(Items(box_), (std::vector<std::string>{"E0040150A1B2C3D4", "E0040150D4C3B2A1"}));
    EXPECT_EQ(box_.currentIndex(), 1);
}

// The port is lost after an answered inventory, so the old completion still stands. The refused
// run must neither parse that reply nor touch the entries.
TEST_F(Inventory, WithoutAPortKeepsTheEntriesAndReadsNoOldReply) {
    Run(kTwoTags);
    box_.setCurrentIndex(1);
    host_.SetConnected(false);
    Run(std::nullopt);
    EXPECT_EQ(Items(box_), (std::vector<std::string>{"E0040150A1B2C3D4", "E0040150D4C3B2A1"}));
    EXPECT_EQ(box_.currentIndex(), 1);
    EXPECT_EQ(LastConsoleLine(host_), "Please choose a com port first");
}

}  // namespace

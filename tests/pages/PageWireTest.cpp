// Every button of the four pages: the exact bytes on the wire, terminators
// and RF Rst pauses included, each sent with the console cleared.
#include "PageTestSupport.h"

namespace {

// One button press: the lines it must send in order, an optional setup run before the wire is
// cleared, and the pauses it must take between lines.
struct WireCase {
    const char* name;
    Kind page;
    int button;
    std::vector<std::string> wire;
    Setup setup = {};
    std::vector<int> pauses = {};
};

// A case without setup presses a fresh page, so its line shows the page's starting values. Empty
// edits keep their separators: "t2t -wr  \r" has two blanks where the address and data go, and "v
// -wr   E0040150A1B2C3D4\r" has three before the UID.
const std::vector<WireCase> kCases = {
    // ISO14443A: every line ends in a bare CR.
    {"A_RfOff", Kind::TypeA, a::kRfOff, {"rf -off\r"}},
    {"A_RfRst", Kind::TypeA, a::kRfRst, {"rf -reset\r", "a -setup\r"}, {}, {100}},
    {"A_ScanUid", Kind::TypeA, a::kScanUid, {"a -getuid\r"}},
    {"A_Reqa", Kind::TypeA, a::kReqa, {"a -reqa\r"}},
    {"A_Wupa", Kind::TypeA, a::kWupa, {"a -wupa\r"}},
    {"A_Halt", Kind::TypeA, a::kHalt, {"a -hlta\r"}},
    {"A_AntiCol1", Kind::TypeA, a::kAntiCol1, {"a -anticol 1\r"}},
    {"A_AntiCol2", Kind::TypeA, a::kAntiCol2, {"a -anticol 2\r"}},
    {"A_AntiCol3", Kind::TypeA, a::kAntiCol3, {"a -anticol 3\r"}},
    {"A_Sel1", Kind::TypeA, a::kSel1, {"a -sel 1 88041A2B\r"}, Texts({{a::kSel1Edit, "88041A2B"}})},
    {"A_Sel2LowerCaseAsTyped",
     Kind::TypeA,
     a::kSel2,
     {"a -sel 2 a1b2c3d4\r"},
     Texts({{a::kSel2Edit, "a1b2c3d4"}})},
    {"A_Sel3Empty", Kind::TypeA, a::kSel3, {"a -sel 3 \r"}},
    {"A_Sel1NotHexStillSent",
     Kind::TypeA,
     a::kSel1,
     {"a -sel 1 xyz\r"},
     Texts({{a::kSel1Edit, "xyz"}})},
    {"A_Read", Kind::TypeA, a::kRead, {"t2t -rd 04\r"}, Texts({{a::kAddrEdit, "04"}})},
    {"A_Write",
     Kind::TypeA,
     a::kWrite,
     {"t2t -wr 04 0102A3B4\r"},
     Texts({{a::kAddrEdit, "04"}, {a::kDataEdit, "0102A3B4"}})},
    {"A_WriteEmpty", Kind::TypeA, a::kWrite, {"t2t -wr  \r"}},
    {"A_TransmitCrc",
     Kind::TypeA,
     a::kTransmit,
     {"a -trans -crc 3004\r"},
     Texts({{a::kTransmitEdit, "3004"}})},
    {"A_TransmitNoCrc",
     Kind::TypeA,
     a::kTransmit,
     {"a -trans -nocrc 3004\r"},
     CrcOff(Texts({{a::kTransmitEdit, "3004"}}))},
    {"A_TransmitLatin1OneBytePerCharacter",
     Kind::TypeA,
     a::kTransmit,
     {"a -trans -crc \xE9\xFF\r"},
     Texts({{a::kTransmitEdit, "\xE9\xFF"}})},

    // ISO14443B: RF Off, RF Rst and REQB end in CR LF, the rest in CR.
    {"B_RfRst", Kind::TypeB, b::kRfRst, {"rf -reset\r\n", "b -setup\r\n"}, {}, {100}},
    {"B_RfOff", Kind::TypeB, b::kRfOff, {"rf -off\r\n"}},
    {"B_Reqb", Kind::TypeB, b::kReqb, {"b -reqb\r\n"}},
    {"B_Wupb", Kind::TypeB, b::kWupb, {"b -wupb\r"}},
    {"B_Halt", Kind::TypeB, b::kHalt, {"b -halt 1A2B3C4D\r"}, Texts({{b::kHaltEdit, "1A2B3C4D"}})},
    {"B_HaltEmpty", Kind::TypeB, b::kHalt, {"b -halt \r"}},
    {"B_Attrib",
     Kind::TypeB,
     b::kAttrib,
     {"b -attrib 1a2b3c4d\r"},
     Texts({{b::kAttribEdit, "1a2b3c4d"}})},
    {"B_AttribEmpty", Kind::TypeB, b::kAttrib, {"b -attrib \r"}},
    {"B_ScanUid", Kind::TypeB, b::kScanUid, {"b -getuid\r"}},
    {"B_TransmitCrc",
     Kind::TypeB,
     b::kTransmit,
     {"b -trans -crc 0500\r"},
     Texts({{b::kTransmitEdit, "0500"}})},
    {"B_TransmitNoCrc",
     Kind::TypeB,
     b::kTransmit,
     {"b -trans -nocrc 0500\r"},
     CrcOff(Texts({{b::kTransmitEdit, "0500"}}))},

    // ISO15693: every line ends in a bare CR; Quiet has a space before it.
    {"V_Inventory16", Kind::Vicinity, v::kInventory, {"v -inv16\r"}},
    {"V_Inventory1",
     Kind::Vicinity,
     v::kInventory,
     {"v -inv1\r"},
     [](ProtocolPage& page, FakeHost&) {
         // Index 0 of the time-slot box selects the one-slot inventory line.
         Control<QComboBox>(page, v::kTimeSlots).setCurrentIndex(0);
     }},
    {"V_QuietSecondTag",
     Kind::Vicinity,
     v::kQuiet,
     {"v -quiet E0040150D4C3B2A1 \r"},
     AfterInventory(1)},
    {"V_QuietNonePicked",
     Kind::Vicinity,
     v::kQuiet,
     {"v -quiet None \r"},
     [](ProtocolPage& page, FakeHost&) {
         // No inventory has run, so the line carries "None" where a UID would go.
         Control<QComboBox>(page, v::kInventoryBox).setCurrentIndex(0);
     }},
    {"V_Read",
     Kind::Vicinity,
     v::kRead,
     {"v -rd 05 E0040150A1B2C3D4\r"},
     AfterInventory(0, {{v::kAddrEdit, "05"}})},
    {"V_Write",
     Kind::Vicinity,
     v::kWrite,
     {"v -wr 05 11223344 E0040150D4C3B2A1\r"},
     AfterInventory(1, {{v::kAddrEdit, "05"}, {v::kDataEdit, "11223344"}})},
    {"V_WriteEmptyFields",
     Kind::Vicinity,
     v::kWrite,
     {"v -wr   E0040150A1B2C3D4\r"},
     AfterInventory(0)},
    {"V_TransmitCrc",
     Kind::Vicinity,
     v::kTransmit,
     {"v -trans -crc 0220\r"},
     Texts({{v::kTransmitEdit, "0220"}})},
    {"V_TransmitNoCrc",
     Kind::Vicinity,
     v::kTransmit,
     {"v -trans -nocrc 0220\r"},
     CrcOff(Texts({{v::kTransmitEdit, "0220"}}))},
    {"V_RfOff", Kind::Vicinity, v::kRfOff, {"rf -off\r"}},
    {"V_RfRst", Kind::Vicinity, v::kRfRst, {"rf -reset\r", "v -setup\r"}, {}, {100}},

    // Crypto_M: the type A RF buttons, and the block lines.
    {"M_RfOff", Kind::Mifare, m::kRfOff, {"rf -off\r"}},
    {"M_RfRst", Kind::Mifare, m::kRfRst, {"rf -reset\r", "a -setup\r"}, {}, {100}},
    {"M_ScanUid", Kind::Mifare, m::kScanUid, {"a -getuid\r"}},
    {"M_ReadFresh", Kind::Mifare, m::kReadBlock, {"mifare -cread ka 3C5A96E10B2D 0\r"}},
    {"M_ReadKeyB",
     Kind::Mifare,
     m::kReadBlock,
     {"mifare -cread kb ffffffffffff 7\r"},
     [](ProtocolPage& page, FakeHost& host) {
         // Key A is typed but Key B is chosen below, so the line carries kb and the Key B text.
         Texts({{m::kKeyAEdit, "A0A1A2A3A4A5"},
                {m::kKeyBEdit, "ffffffffffff"},
                {m::kBlockNoEdit, "7"}})(page, host);
         Control<QRadioButton>(page, m::kKeyB).setChecked(true);
     }},
    {"M_Write",
     Kind::Mifare,
     m::kWriteBlock,
     {"mifare -cwrite ka 3C5A96E10B2D 4 00112233445566778899aabbccddeeff\r"},
     Texts({{m::kBlockNoEdit, "4"}, {m::kDataEdit, "00112233445566778899aabbccddeeff"}})},
    {"M_WriteEmptyData", Kind::Mifare, m::kWriteBlock, {"mifare -cwrite ka 3C5A96E10B2D 0 \r"}},
};

class ButtonWire : public ::testing::TestWithParam<WireCase> {};

// The wire is cleared after setup, because AfterInventory sends its own line. A stale console line
// is then added, and the press must wipe it.
TEST_P(ButtonWire, SendsExactlyItsLinesWithTheConsoleCleared) {
    const WireCase& c = GetParam();
    FakeHost host;
    auto page = MakePage(c.page, host);
    if (c.setup) {
        c.setup(*page, host);
    }
    host.ClearWire();
    host.AddConsoleLine("left over");
    Click(*page, c.button);
    EXPECT_EQ(host.Wire(), c.wire);
    // RF Rst cases expect one 100 ms pause between their two lines; every other press expects
    // none.
    EXPECT_EQ(host.Pauses(), c.pauses);
    EXPECT_FALSE(ConsoleHas(host, "left over"));
}

INSTANTIATE_TEST_SUITE_P(Pages, ButtonWire, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The reset's reply arrives during the pause and is handled behind the
// second send's clearing, so the console shows the replies to both.
TEST(RfReset, ConsoleShowsTheRepliesToBothLines) {
    // Each page's RF Rst pair, with the terminators that page uses; type B ends both lines in CR
    // LF.
    const struct {
        Kind page;
        int button;
        const char* reset;
        const char* setup;
    } cases[] = {
        {Kind::TypeA, a::kRfRst, "rf -reset\r", "a -setup\r"},
        {Kind::TypeB, b::kRfRst, "rf -reset\r\n", "b -setup\r\n"},
        {Kind::Vicinity, v::kRfRst, "rf -reset\r", "v -setup\r"},
        {Kind::Mifare, m::kRfRst, "rf -reset\r", "a -setup\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        FakeHost host;
        auto page = MakePage(c.page, host);
        host.Reply(c.reset, "RF field reset\r\nOK\r\n");
        host.Reply(c.setup, "Reader set up\r\nOK\r\n");
        Click(*page, c.button);
        // Delivers the replies still pending after the click returns.
        host.DeliverAll();
        // Both replies must be on the console, so the clearing before the setup line must not
        // erase the reset's reply.
        EXPECT_TRUE(ConsoleHas(host, "RF field reset"));
        EXPECT_TRUE(ConsoleHas(host, "Reader set up"));
    }
}

// One host serves all four pages. Building each page, and destroying it at the end of its
// iteration, must send nothing and write no console line.
TEST(FreshPages, SendNothing) {
    FakeHost host;
    for (Kind kind : {Kind::TypeA, Kind::TypeB, Kind::Vicinity, Kind::Mifare}) {
        auto page = MakePage(kind, host);
    }
    EXPECT_TRUE(host.Wire().empty());
    EXPECT_EQ(host.ConsoleLineCount(), 0);
}

}  // namespace

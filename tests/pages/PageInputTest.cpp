// What the user enters: lines the reader could not take are refused with a
// console line, Enter in a field, the Inventory box without a selection,
// fresh pages, and the hexadecimal hint.
#include <QTest>

#include "HexHint.h"
#include "PageTestSupport.h"

namespace {

// `n` hexadecimal digits.
std::string Digits(std::size_t n) {
    std::string digits;
    for (std::size_t i = 0; i < n; ++i) {
        // Taking `i % 16` repeats the sixteen digits, so Digits(18) is 0123456789ABCDEF01. Every
        // character is hexadecimal, so only the length can decide whether a line is sent or
        // refused.
        digits += "0123456789ABCDEF"[i % 16];
    }
    return digits;
}

// Builds the console line expected for an over-long command. The length counts the trailing
// carriage return. For example, "a -sel 1 " is 9 characters, plus 22 digits and "\r", which makes
// 32 against a limit of 31.
std::string TooLong(const char* command, int length, int limit) {
    return std::string(command) + ": the command line would be " + std::to_string(length) +
           " characters long, the limit is " + std::to_string(limit) + "; nothing was sent";
}
// Builds the console line expected when a field holds a carriage return, line feed or zero byte.
std::string LineBreaker(const char* command) {
    return std::string(command) +
           ": an entry holds a carriage return, line feed or zero byte; nothing was sent";
}
// Builds the console line expected when a field holds a character outside Latin-1.
std::string NotLatin1(const char* command) {
    return std::string(command) +
           ": an entry holds a character that is not Latin-1 text; nothing was sent";
}

// Each case sets exactly one of sent and refusal. The test takes the refusal branch whenever
// refusal is non-empty.
struct LimitCase {
    // Becomes the suffix of the generated test name, so it must be unique and usable as an
    // identifier.
    const char* name;
    Kind page;
    int button;
    // Fills the fields before the click. AfterInventory cases also select an inventory entry,
    // whose E0040150A1B2C3D4 is then appended to the expected Vicinity lines.
    Setup setup;
    std::string sent;     // the line that goes out, or
    std::string refusal;  // the console line when it is refused
};

// Each Longest case lands exactly on its limit. For example, "mifare -cwrite ka 3C5A96E10B2D 4 "
// is 33 characters, plus 93 digits and "\r", which gives 127. The OneTooLong partner adds one
// digit. "-nocrc" is two characters longer than "-crc", so 15 Transmit digits already reach 32
// with CRC off.
const std::vector<LimitCase> kLimitCases = {
    {"A_Sel1Longest", Kind::TypeA, a::kSel1, Texts({{a::kSel1Edit, Digits(21)}}),
     "a -sel 1 " + Digits(21) + "\r", ""},
    {"A_Sel1OneTooLong", Kind::TypeA, a::kSel1, Texts({{a::kSel1Edit, Digits(22)}}), "",
     TooLong("Sel 1", 32, 31)},
    {"A_Sel3OneTooLong", Kind::TypeA, a::kSel3, Texts({{a::kSel3Edit, Digits(22)}}), "",
     TooLong("Sel 3", 32, 31)},
    {"A_ReadLongest", Kind::TypeA, a::kRead, Texts({{a::kAddrEdit, Digits(22)}}),
     "t2t -rd " + Digits(22) + "\r", ""},
    {"A_ReadOneTooLong", Kind::TypeA, a::kRead, Texts({{a::kAddrEdit, Digits(23)}}), "",
     TooLong("Read", 32, 31)},
    {"A_WriteLongest", Kind::TypeA, a::kWrite,
     Texts({{a::kAddrEdit, "04"}, {a::kDataEdit, Digits(19)}}), "t2t -wr 04 " + Digits(19) + "\r",
     ""},
    {"A_WriteOneTooLong", Kind::TypeA, a::kWrite,
     Texts({{a::kAddrEdit, "04"}, {a::kDataEdit, Digits(20)}}), "", TooLong("Write", 32, 31)},
    {"A_TransmitCrcLongest", Kind::TypeA, a::kTransmit, Texts({{a::kTransmitEdit, Digits(16)}}),
     "a -trans -crc " + Digits(16) + "\r", ""},
    {"A_TransmitCrcOneTooLong", Kind::TypeA, a::kTransmit, Texts({{a::kTransmitEdit, Digits(17)}}),
     "", TooLong("Transmit", 32, 31)},
    {"A_TransmitNoCrcOneTooLong", Kind::TypeA, a::kTransmit,
     CrcOff(Texts({{a::kTransmitEdit, Digits(15)}})), "", TooLong("Transmit", 32, 31)},
    {"A_Sel1LineFeed", Kind::TypeA, a::kSel1, Texts({{a::kSel1Edit, "8804\n1A2B"}}), "",
     LineBreaker("Sel 1")},
    {"A_TransmitNotLatin1", Kind::TypeA, a::kTransmit,
     [](ProtocolPage& page, FakeHost&) {
         // U+20AC lies above 0xFF, so this text cannot be encoded as Latin-1.
         SetText(page, a::kTransmitEdit, QStringLiteral("30\u20AC4"));
     },
     "", NotLatin1("Transmit")},

    {"B_AttribLongest", Kind::TypeB, b::kAttrib, Texts({{b::kAttribEdit, Digits(20)}}),
     "b -attrib " + Digits(20) + "\r", ""},
    {"B_AttribOneTooLong", Kind::TypeB, b::kAttrib, Texts({{b::kAttribEdit, Digits(21)}}), "",
     TooLong("Attrib", 32, 31)},
    {"B_HaltLongest", Kind::TypeB, b::kHalt, Texts({{b::kHaltEdit, Digits(22)}}),
     "b -halt " + Digits(22) + "\r", ""},
    {"B_HaltOneTooLong", Kind::TypeB, b::kHalt, Texts({{b::kHaltEdit, Digits(23)}}), "",
     TooLong("Halt", 32, 31)},
    {"B_TransmitNoCrcLongest", Kind::TypeB, b::kTransmit,
     CrcOff(Texts({{b::kTransmitEdit, Digits(14)}})), "b -trans -nocrc " + Digits(14) + "\r", ""},
    {"B_HaltCarriageReturn", Kind::TypeB, b::kHalt, Texts({{b::kHaltEdit, "1A2B\r3C4D"}}), "",
     LineBreaker("Halt")},

    {"V_ReadLongest", Kind::Vicinity, v::kRead, AfterInventory(0, {{v::kAddrEdit, Digits(7)}}),
     "v -rd " + Digits(7) + " E0040150A1B2C3D4\r", ""},
    {"V_ReadOneTooLong", Kind::Vicinity, v::kRead, AfterInventory(0, {{v::kAddrEdit, Digits(8)}}),
     "", TooLong("Read", 32, 31)},
    {"V_WriteLongest", Kind::Vicinity, v::kWrite,
     AfterInventory(0, {{v::kAddrEdit, "05"}, {v::kDataEdit, Digits(36)}}),
     "v -wr 05 " + Digits(36) + " E0040150A1B2C3D4\r", ""},
    {"V_WriteOneTooLong", Kind::Vicinity, v::kWrite,
     AfterInventory(0, {{v::kAddrEdit, "05"}, {v::kDataEdit, Digits(37)}}), "",
     TooLong("Write", 64, 63)},
    {"V_TransmitOneTooLong", Kind::Vicinity, v::kTransmit, Texts({{v::kTransmitEdit, Digits(17)}}),
     "", TooLong("Transmit", 32, 31)},
    {"V_WriteLineFeed", Kind::Vicinity, v::kWrite,
     AfterInventory(0, {{v::kAddrEdit, "05"}, {v::kDataEdit, "11\n22"}}), "", LineBreaker("Write")},

    {"M_ReadLongest", Kind::Mifare, m::kReadBlock, Texts({{m::kBlockNoEdit, Digits(32)}}),
     "mifare -cread ka 3C5A96E10B2D " + Digits(32) + "\r", ""},
    {"M_ReadOneTooLong", Kind::Mifare, m::kReadBlock, Texts({{m::kBlockNoEdit, Digits(33)}}), "",
     TooLong("Read Block", 64, 63)},
    {"M_WriteLongest", Kind::Mifare, m::kWriteBlock,
     Texts({{m::kBlockNoEdit, "4"}, {m::kDataEdit, Digits(93)}}),
     "mifare -cwrite ka 3C5A96E10B2D 4 " + Digits(93) + "\r", ""},
    {"M_WriteOneTooLong", Kind::Mifare, m::kWriteBlock,
     Texts({{m::kBlockNoEdit, "4"}, {m::kDataEdit, Digits(94)}}), "",
     TooLong("Write Block", 128, 127)},
    {"M_ReadZeroByteInKey", Kind::Mifare, m::kReadBlock,
     Texts({{m::kKeyAEdit, std::string("3C5A96\0E10B2D", 13)}}), "", LineBreaker("Read Block")},
    {"M_WriteNotLatin1", Kind::Mifare, m::kWriteBlock,
     [](ProtocolPage& page, FakeHost&) {
         // U+03A9 is above 0xFF as well, which makes this a non-Latin-1 entry on a Mifare page.
         SetText(page, m::kDataEdit, QStringLiteral("00\u03A911"));
     },
     "", NotLatin1("Write Block")},
    {"M_UnchosenKeyIsNotChecked", Kind::Mifare, m::kReadBlock, Texts({{m::kKeyBEdit, "FF\nFF"}}),
     "mifare -cread ka 3C5A96E10B2D 0\r", ""},
};

// Empty fixture; every case comes from kLimitCases through GetParam.
class EntryLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(EntryLimits, SendsUpToTheLimitAndRefusesBeyondIt) {
    const LimitCase& c = GetParam();
    FakeHost host;
    auto page = MakePage(c.page, host);
    c.setup(*page, host);
    // Setup such as an inventory may already have sent lines, so the wire is cleared to compare
    // only the clicked command.
    host.ClearWire();
    // Seeds the console so the test can show that a refusal adds a line rather than replacing what
    // was there.
    host.AddConsoleLine("left over");
    Click(*page, c.button);
    if (c.refusal.empty()) {
        // Exactly one line must go out, and it must match to the byte, including the carriage
        // return.
        EXPECT_EQ(host.Wire(), std::vector<std::string>{c.sent});
    } else {
        EXPECT_TRUE(host.Wire().empty());
        EXPECT_EQ(LastConsoleLine(host), c.refusal);
        EXPECT_TRUE(ConsoleHas(host, "left over")) << "a refusal does not clear the console";
    }
}

// The lambda names each instance after its case, for example
// Pages/EntryLimits.SendsUpToTheLimitAndRefusesBeyondIt/A_Sel1Longest.
INSTANTIATE_TEST_SUITE_P(Pages, EntryLimits, ::testing::ValuesIn(kLimitCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Enter presses the button of the command the field belongs to; in any
// other field it does nothing on the page.
TEST(EnterInAField, PressesThatFieldsCommandOnly) {
    // An empty wire vector marks a field with no command of its own, where Enter must send
    // nothing. Key_Return and Key_Enter are both covered.
    const struct {
        Kind page;
        int edit;
        Qt::Key key;
        std::vector<std::string> wire;
    } cases[] = {
        {Kind::TypeA, a::kSel1Edit, Qt::Key_Return, {"a -sel 1 0A0B\r"}},
        {Kind::TypeA, a::kSel2Edit, Qt::Key_Enter, {"a -sel 2 0A0B\r"}},
        {Kind::TypeA, a::kSel3Edit, Qt::Key_Return, {"a -sel 3 0A0B\r"}},
        {Kind::TypeA, a::kTransmitEdit, Qt::Key_Return, {"a -trans -crc 0A0B\r"}},
        {Kind::TypeA, a::kAddrEdit, Qt::Key_Return, {}},
        {Kind::TypeA, a::kDataEdit, Qt::Key_Return, {}},
        {Kind::TypeB, b::kAttribEdit, Qt::Key_Return, {"b -attrib 0A0B\r"}},
        {Kind::TypeB, b::kHaltEdit, Qt::Key_Enter, {"b -halt 0A0B\r"}},
        {Kind::TypeB, b::kTransmitEdit, Qt::Key_Return, {"b -trans -crc 0A0B\r"}},
        {Kind::Vicinity, v::kTransmitEdit, Qt::Key_Return, {"v -trans -crc 0A0B\r"}},
        {Kind::Vicinity, v::kAddrEdit, Qt::Key_Return, {}},
        {Kind::Vicinity, v::kDataEdit, Qt::Key_Return, {}},
        {Kind::Mifare, m::kKeyAEdit, Qt::Key_Return, {}},
        {Kind::Mifare, m::kBlockNoEdit, Qt::Key_Return, {}},
        {Kind::Mifare, m::kDataEdit, Qt::Key_Return, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        FakeHost host;
        auto page = MakePage(c.page, host);
        // Four digits are the wrong length for the 8-digit fields, yet the line is still expected
        // on the wire, because the hex hint only marks a field and never stops a send.
        SetText(*page, c.edit, std::string("0A0B"));
        QTest::keyClick(&Edit(*page, c.edit), c.key);
        EXPECT_EQ(host.Wire(), c.wire);
        // Enter must not open a message box either, not even in fields that send nothing.
        EXPECT_TRUE(host.Boxes().empty());
    }
}

TEST(EnterInAField, DoesNothingWhileItsButtonIsDisabled) {
    FakeHost host;
    TypeAPage page(host);
    SetText(page, a::kSel1Edit, std::string("88041A2B"));
    // With the commands disabled, Enter must not reach the button, even though the field holds
    // valid text.
    page.SetCommandsEnabled(false);
    QTest::keyClick(&Edit(page, a::kSel1Edit), Qt::Key_Return);
    EXPECT_TRUE(host.Wire().empty());
}

TEST(NoInventorySelection, StopBoxTellsWhatToDoAndNothingIsSent) {
    // These three commands all need a tag picked from the inventory box. On a fresh page that box
    // has no current item.
    for (int button : {v::kQuiet, v::kRead, v::kWrite}) {
        SCOPED_TRACE(button);
        FakeHost host;
        Iso15693Page page(host);
        host.AddConsoleLine("left over");
        Click(page, button);
        EXPECT_TRUE(host.Wire().empty());
        // ASSERT stops the iteration before Boxes()[0] is read if no box, or more than one,
        // appeared. The second member of each entry holds the box text.
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_NE(host.Boxes()[0].second.find("Run Inventory"), std::string::npos);
        // The single line is the seeded "left over", so the stop box writes nothing to the
        // console.
        EXPECT_EQ(host.ConsoleLineCount(), 1) << "the console stays as it was";
    }
}

// One host is shared by every page built here, since only the initial control values are checked.
TEST(FreshPage, InitialValues) {
    FakeHost host;
    const struct {
        Kind page;
        int edit;
        const char* text;
    } edits[] = {
        {Kind::TypeA, a::kSel1Edit, ""},
        {Kind::TypeA, a::kSel2Edit, ""},
        {Kind::TypeA, a::kSel3Edit, ""},
        {Kind::TypeA, a::kDataEdit, ""},
        {Kind::TypeA, a::kAddrEdit, ""},
        {Kind::TypeA, a::kTransmitEdit, ""},
        {Kind::TypeB, b::kAttribEdit, ""},
        {Kind::TypeB, b::kHaltEdit, ""},
        {Kind::TypeB, b::kTransmitEdit, ""},
        {Kind::Vicinity, v::kTransmitEdit, ""},
        {Kind::Vicinity, v::kAddrEdit, ""},
        {Kind::Vicinity, v::kDataEdit, ""},
        {Kind::Mifare, m::kKeyAEdit, "3C5A96E10B2D"},
        {Kind::Mifare, m::kKeyBEdit, "3C5A96E10B2D"},
        {Kind::Mifare, m::kBlockNoEdit, "0"},
        {Kind::Mifare, m::kDataEdit, ""},
    };
    for (const auto& e : edits) {
        auto page = MakePage(e.page, host);
        EXPECT_EQ(Text(*page, e.edit), e.text) << "edit " << e.edit;
    }

    TypeAPage one(host);
    EXPECT_TRUE(Control<QCheckBox>(one, a::kCrcEnable).isChecked());
    TypeBPage two(host);
    EXPECT_TRUE(Control<QCheckBox>(two, b::kCrcEnable).isChecked());
    Iso15693Page three(host);
    EXPECT_TRUE(Control<QCheckBox>(three, v::kCrcEnable).isChecked());
    const auto& timeSlots = Control<QComboBox>(three, v::kTimeSlots);
    EXPECT_EQ(Items(timeSlots), (std::vector<std::string>{"1", "16"}));
    // Index 1 selects "16" of the two time-slot choices.
    EXPECT_EQ(timeSlots.currentIndex(), 1);
    const auto& inventory = Control<QComboBox>(three, v::kInventoryBox);
    EXPECT_EQ(Items(inventory), std::vector<std::string>{"None"});
    // "None" is listed but not current (index -1). That empty selection is what the
    // NoInventorySelection test relies on.
    EXPECT_EQ(inventory.currentIndex(), -1);
    MifareClassicPage four(host);
    EXPECT_TRUE(Control<QRadioButton>(four, m::kKeyA).isChecked());
    EXPECT_FALSE(Control<QRadioButton>(four, m::kKeyB).isChecked());
}

// A text is hinted only when it is non-empty and not exactly `digits` hexadecimal characters.
// Spaces, a 0x prefix, a non-hex letter, or one digit too few or too many all trigger it.
TEST(HexHint, TextForEntry) {
    const struct {
        const char* text;
        int digits;
        bool hinted;
    } cases[] = {
        {"88041A2B", 8, false},
        {"88041a2b", 8, false},  // lower case is hexadecimal too
        {"", 8, false},          // nothing entered yet
        {"88041A2", 8, true},
        {"88041A2B0", 8, true},
        {"88041A2G", 8, true},
        {"8804 1A2B", 8, true},
        {"0x88041A", 8, true},
        {"3C5A96E10B2D", 12, false},
        {"3C5A96E10B2", 12, true},
        {"00112233445566778899AABBCCDDEEFF", 32, false},
        {"00112233445566778899AABBCCDDEEF", 32, true},
    };
    for (const auto& c : cases) {
        // HexHintText returns an empty string when no hint is due. Otherwise its text names the
        // expected digit count.
        const QString hint = HexHintText(QString::fromLatin1(c.text), c.digits, "Entry");
        EXPECT_EQ(!hint.isEmpty(), c.hinted) << c.text;
        if (c.hinted) {
            EXPECT_TRUE(hint.contains(QString::number(c.digits) + " hexadecimal digits"))
                << hint.toStdString();
        }
    }
}

TEST(HexHint, FollowsTheEditAndNeverBlocksTheSend) {
    FakeHost host;
    TypeAPage page(host);
    QLineEdit& sel1 = Edit(page, a::kSel1Edit);
    // Stores the untouched base colour so both the highlight and its later removal can be compared
    // against it.
    const QColor plain = sel1.palette().color(QPalette::Base);
    EXPECT_FALSE(sel1.property("hexHint").toBool());

    sel1.setText("88041A2");
    EXPECT_TRUE(sel1.property("hexHint").toBool());
    EXPECT_NE(sel1.palette().color(QPalette::Base), plain);
    EXPECT_TRUE(sel1.toolTip().contains("8 hexadecimal digits"));
    // The 7-digit value is still sent as typed, hint or not.
    Click(page, a::kSel1);
    EXPECT_EQ(host.Wire(), std::vector<std::string>{"a -sel 1 88041A2\r"});

    // The page writing a fitting value clears it.
    host.Reply("a -anticol 1\r", "UID CL1: 88041A2B\r\nOK\r\n");
    Click(page, a::kAntiCol1);
    EXPECT_FALSE(sel1.property("hexHint").toBool());
    EXPECT_EQ(sel1.palette().color(QPalette::Base), plain);
    EXPECT_TRUE(sel1.toolTip().isEmpty());

    const struct {
        Kind page;
        int edit;
        int digits;
    } hinted[] = {
        {Kind::TypeA, a::kSel2Edit, 8},   {Kind::TypeA, a::kSel3Edit, 8},
        {Kind::TypeB, b::kAttribEdit, 8}, {Kind::TypeB, b::kHaltEdit, 8},
        {Kind::Mifare, m::kKeyAEdit, 12}, {Kind::Mifare, m::kKeyBEdit, 12},
        {Kind::Mifare, m::kDataEdit, 32},
    };
    // Each listed field starts unhinted, turns hinted at one digit over its count, and clears
    // again at exactly its count. A fresh page from MakePage is used for each field.
    for (const auto& h : hinted) {
        auto other = MakePage(h.page, host);
        QLineEdit& edit = Edit(*other, h.edit);
        EXPECT_FALSE(edit.property("hexHint").toBool()) << h.edit;
        // Digits(h.digits + 1) is one hexadecimal digit too many, for example 13 for a 12-digit
        // key.
        edit.setText(QString::fromStdString(Digits(static_cast<std::size_t>(h.digits) + 1)));
        EXPECT_TRUE(edit.property("hexHint").toBool()) << h.edit;
        edit.setText(QString::fromStdString(Digits(static_cast<std::size_t>(h.digits))));
        EXPECT_FALSE(edit.property("hexHint").toBool()) << h.edit;
    }
}

}  // namespace

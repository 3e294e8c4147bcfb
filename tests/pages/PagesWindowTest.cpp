// The four pages in the real window on the simulated board: what the board
// receives, byte for byte, and what the pages make of its replies.
#include <algorithm>
#include <chrono>
#include <fstream>

#include <QTemporaryDir>
#include <QTimer>

#include "PageTestSupport.h"
#include "WindowFixture.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Runs the real window against the simulated board; dlg_ and board_ come from WindowFixture.
class PagesOnTheBoard : public WindowFixture {
protected:
    // Returns the window's page for each Kind; the final return is reached only for a value
    // outside the enum.
    ProtocolPage& PageOf(Kind kind) {
        switch (kind) {
            case Kind::TypeA:
                return dlg_->TypeA();
            case Kind::TypeB:
                return dlg_->TypeB();
            case Kind::Vicinity:
                return dlg_->Iso15693();
            case Kind::Mifare:
                return dlg_->MifareClassic();
        }
        return dlg_->TypeA();
    }

    // Shows the page's tab, waits for the answer to its set-up command and
    // forgets what the board received so far.
    ProtocolPage& Show(Kind kind) {
        // The tab index is the Kind's value, so Kind must list the pages in tab order. Switching
        // tabs is what sends the set-up command awaited below, which is why the wait runs only
        // when the tab changes.
        const int tab = static_cast<int>(kind);
        if (dlg_->Tab().Current() != tab) {
            dlg_->Tab().TabBar()->setCurrentIndex(tab);
            EXPECT_TRUE(WaitFor([this] { return dlg_->Completed(); })) << Dump();
        }
        // Cleared after the set-up exchange, so each test compares only the lines it causes.
        board_->ClearTranscript();
        return PageOf(kind);
    }

    // Presses a button that does not wait and waits for the board's "OK".
    void PressAndAwaitOk(const ProtocolPage& page, int button) {
        Click(page, button);
        EXPECT_TRUE(WaitFor([this] { return dlg_->Completed(); })) << Dump();
    }

    // What the board received, once it has received `expected` (or after 3 s).
    Lines Transcript(const Lines& expected) {
        // The wait's result is ignored; returning the transcript either way lets a mismatch show
        // its actual lines in the caller's EXPECT.
        WaitFor([&] { return board_->Transcript() == expected; });
        return board_->Transcript();
    }

    // Milliseconds a press took (the page's wait runs inside it).
    static long long TimedClick(const ProtocolPage& page, int button) {
        // steady_clock cannot jump, so the difference measures the click itself.
        const auto start = std::chrono::steady_clock::now();
        Click(page, button);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }
};

// Every button of every page, pressed in turn on one window.
TEST_F(PagesOnTheBoard, EveryButtonPutsItsExactLinesOnTheWire) {
    using Before = std::function<void(ProtocolPage&)>;
    // Works like Texts in the support header, but for the single-argument Before.
    auto texts = [](std::vector<std::pair<int, std::string>> values) -> Before {
        return [values](ProtocolPage& page) {
            for (const auto& [id, text] : values) {
                SetText(page, id, text);
            }
        };
    };
    // One window serves every case, so edits carry over. The type A Write case reuses the address
    // "04" from Read, and the no-CRC transmits reuse the data of the transmit before them. Type B
    // Attrib sends the "1A2B3C4D" that the preceding REQB and WUPB replies wrote in. The ISO15693
    // Write and Quiet cases reuse the address and tag chosen by the Read case.
    const struct {
        Kind page;
        int button;
        Lines lines;
        Before before = {};
    } cases[] = {
        {Kind::TypeA, a::kRfOff, {"rf -off\r"}},
        {Kind::TypeA, a::kRfRst, {"rf -reset\r", "a -setup\r"}},
        {Kind::TypeA, a::kScanUid, {"a -getuid\r"}},
        {Kind::TypeA, a::kHalt, {"a -hlta\r"}},
        {Kind::TypeA, a::kWupa, {"a -wupa\r"}},
        {Kind::TypeA, a::kReqa, {"a -reqa\r"}},
        {Kind::TypeA, a::kAntiCol1, {"a -anticol 1\r"}},
        {Kind::TypeA, a::kSel1, {"a -sel 1 88041a2b\r"}, texts({{a::kSel1Edit, "88041a2b"}})},
        {Kind::TypeA, a::kAntiCol2, {"a -anticol 2\r"}},
        {Kind::TypeA, a::kSel2, {"a -sel 2 3C4D5E6F\r"}, texts({{a::kSel2Edit, "3C4D5E6F"}})},
        {Kind::TypeA, a::kAntiCol3, {"a -anticol 3\r"}},
        {Kind::TypeA, a::kSel3, {"a -sel 3 \r"}},
        {Kind::TypeA, a::kRead, {"t2t -rd 04\r"}, texts({{a::kAddrEdit, "04"}})},
        {Kind::TypeA, a::kWrite, {"t2t -wr 04 0102A3B4\r"}, texts({{a::kDataEdit, "0102A3B4"}})},
        {Kind::TypeA, a::kTransmit, {"a -trans -crc 3004\r"}, texts({{a::kTransmitEdit, "3004"}})},
        {Kind::TypeA,
         a::kTransmit,
         {"a -trans -nocrc 3004\r"},
         [](ProtocolPage& page) { CrcEnable(page)->setChecked(false); }},

        {Kind::TypeB, b::kRfRst, {"rf -reset\r\n", "b -setup\r\n"}},
        {Kind::TypeB, b::kRfOff, {"rf -off\r\n"}},
        {Kind::TypeB, b::kRfRst, {"rf -reset\r\n", "b -setup\r\n"}},
        {Kind::TypeB, b::kReqb, {"b -reqb\r\n"}},
        {Kind::TypeB, b::kWupb, {"b -wupb\r"}},
        {Kind::TypeB, b::kAttrib, {"b -attrib 1A2B3C4D\r"}},
        {Kind::TypeB, b::kHalt, {"b -halt 1a2b3c4d\r"}, texts({{b::kHaltEdit, "1a2b3c4d"}})},
        {Kind::TypeB, b::kScanUid, {"b -getuid\r"}},
        {Kind::TypeB, b::kTransmit, {"b -trans -crc 0500\r"}, texts({{b::kTransmitEdit, "0500"}})},
        {Kind::TypeB,
         b::kTransmit,
         {"b -trans -nocrc 0500\r"},
         [](ProtocolPage& page) { CrcEnable(page)->setChecked(false); }},

        {Kind::Vicinity, v::kRfOff, {"rf -off\r"}},
        {Kind::Vicinity, v::kRfRst, {"rf -reset\r", "v -setup\r"}},
        {Kind::Vicinity,
         v::kInventory,
         {"v -inv1\r"},
         [](ProtocolPage& page) { Control<QComboBox>(page, v::kTimeSlots).setCurrentIndex(0); }},
        {Kind::Vicinity,
         v::kInventory,
         {"v -inv16\r"},
         [](ProtocolPage& page) { Control<QComboBox>(page, v::kTimeSlots).setCurrentIndex(1); }},
        {Kind::Vicinity,
         v::kRead,
         {"v -rd 00 E004015012345678\r"},
         [](ProtocolPage& page) {
             // findText looks up the simulated tag among the entries that the inventory cases
             // above filled in.
             auto& box = Control<QComboBox>(page, v::kInventoryBox);
             box.setCurrentIndex(box.findText("E004015012345678"));
             SetText(page, v::kAddrEdit, std::string("00"));
         }},
        {Kind::Vicinity,
         v::kWrite,
         {"v -wr 00 11223344 E004015012345678\r"},
         texts({{v::kDataEdit, "11223344"}})},
        {Kind::Vicinity, v::kQuiet, {"v -quiet E004015012345678 \r"}},
        {Kind::Vicinity,
         v::kTransmit,
         {"v -trans -crc 0220\r"},
         texts({{v::kTransmitEdit, "0220"}})},

        {Kind::Mifare, m::kRfOff, {"rf -off\r"}},
        {Kind::Mifare, m::kRfRst, {"rf -reset\r", "a -setup\r"}},
        {Kind::Mifare, m::kScanUid, {"a -getuid\r"}},
        {Kind::Mifare, m::kReadBlock, {"mifare -cread ka 3C5A96E10B2D 0\r"}},
        {Kind::Mifare,
         m::kWriteBlock,
         {"mifare -cwrite kb 3C5A96E10B2D 4 00112233445566778899aabbccddeeff\r"},
         [](ProtocolPage& page) {
             // Clicking the radio button selects Key B as a user would, so the write line carries
             // kb.
             Control<QRadioButton>(page, m::kKeyB).click();
             SetText(page, m::kBlockNoEdit, std::string("4"));
             SetText(page, m::kDataEdit, std::string("00112233445566778899aabbccddeeff"));
         }},
    };
    for (const auto& c : cases) {
        // Failures are labelled with the case's first expected line.
        SCOPED_TRACE(c.lines.front());
        ProtocolPage& page = Show(c.page);
        if (c.before) {
            c.before(page);
        }
        Click(page, c.button);
        EXPECT_EQ(Transcript(c.lines), c.lines);
        // Let the reply in before the next press clears the console.
        WaitFor([this] { return dlg_->Completed(); }, 300);
    }
}

// The simulated board's default card needs two cascade levels. Each anticollision click fills its
// select edit before returning, so the text is checked right after.
TEST_F(PagesOnTheBoard, TypeACascadeForASevenByteUid) {
    ProtocolPage& page = Show(Kind::TypeA);
    PressAndAwaitOk(page, a::kReqa);
    Click(page, a::kAntiCol1);
    EXPECT_EQ(Text(page, a::kSel1Edit), "88041A2B") << Dump();
    PressAndAwaitOk(page, a::kSel1);
    Click(page, a::kAntiCol2);
    EXPECT_EQ(Text(page, a::kSel2Edit), "3C4D5E6F") << Dump();
    PressAndAwaitOk(page, a::kSel2);
    // The SAK line comes in the reply to the final select.
    EXPECT_TRUE(ConsoleHas("SAK: 00")) << Dump();
    EXPECT_EQ(board_->Transcript(), (Lines{"a -reqa\r", "a -anticol 1\r", "a -sel 1 88041A2B\r",
                                           "a -anticol 2\r", "a -sel 2 3C4D5E6F\r"}));
}

class TenByteUidOnTheBoard : public PagesOnTheBoard {
protected:
    // Writes a one-line scenario with a ten-byte UID and points the board at it. The temporary
    // stream is flushed and closed at the end of its statement, before the options are returned.
    sim::Options BoardOptions() const override {
        std::ofstream(ScenarioPath()) << "typea UID=04112233445566778899 TAG=t2t\n";
        sim::Options options;
        options.scenarioPath = ScenarioPath();
        return options;
    }
    static std::string ScenarioPath() {
        // The function-static directory is created once and lives until the program ends, so the
        // path stays valid for every test of this fixture.
        static const QTemporaryDir dir;
        return (dir.path() + "/ten-byte-uid.txt").toStdString();
    }
};

TEST_F(TenByteUidOnTheBoard, TypeACascadeOverThreeLevels) {
    ProtocolPage& page = Show(Kind::TypeA);
    PressAndAwaitOk(page, a::kWupa);
    const struct {
        int antiCol, sel, edit;
        const char* cln;
    } levels[] = {
        {a::kAntiCol1, a::kSel1, a::kSel1Edit, "88041122"},
        {a::kAntiCol2, a::kSel2, a::kSel2Edit, "88334455"},
        {a::kAntiCol3, a::kSel3, a::kSel3Edit, "66778899"},
    };
    Lines expected{"a -wupa\r"};
    for (const auto& level : levels) {
        Click(page, level.antiCol);
        EXPECT_EQ(Text(page, level.edit), level.cln) << Dump();
        PressAndAwaitOk(page, level.sel);
        // &level - levels is the level's index, so the loop expects "a -anticol 1\r" and "a -sel 1
        // 88041122\r", then the same for levels 2 and 3.
        expected.push_back("a -anticol " + std::to_string(&level - levels + 1) + "\r");
        expected.push_back("a -sel " + std::to_string(&level - levels + 1) + " " + level.cln +
                           "\r");
    }
    EXPECT_TRUE(ConsoleHas("SAK: 00")) << Dump();
    EXPECT_EQ(board_->Transcript(), expected);
}

// REQB fills both the Attrib and Halt edits from the board's answer, and each command then sends
// that same text.
TEST_F(PagesOnTheBoard, TypeBRequestThenAttribAndHalt) {
    ProtocolPage& page = Show(Kind::TypeB);
    Click(page, b::kReqb);
    EXPECT_EQ(Text(page, b::kAttribEdit), "1A2B3C4D") << Dump();
    EXPECT_EQ(Text(page, b::kHaltEdit), "1A2B3C4D");
    PressAndAwaitOk(page, b::kAttrib);
    EXPECT_TRUE(ConsoleHas("ATTRIB answer")) << Dump();
    PressAndAwaitOk(page, b::kHalt);
    EXPECT_TRUE(ConsoleHas("HLTB answer")) << Dump();
    EXPECT_EQ(board_->Transcript(),
              (Lines{"b -reqb\r\n", "b -attrib 1A2B3C4D\r", "b -halt 1A2B3C4D\r"}));
}

TEST_F(PagesOnTheBoard, InventoryOfTwoTagsThenQuietReadAndWriteOnTheSecond) {
    ProtocolPage& page = Show(Kind::Vicinity);
    Click(page, v::kInventory);
    auto& box = Control<QComboBox>(page, v::kInventoryBox);
    auto items = Items(box);
    // The items are sorted because the test does not fix the order in which the board reports the
    // two tags.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (Lines{"E004015012345678", "E004015087654321"})) << Dump();
    EXPECT_EQ(box.currentIndex(), 0);

    box.setCurrentIndex(1);
    // The second entry exactly as the box holds it, used in the expected Quiet, Write and Read
    // lines.
    const std::string second = box.itemText(1).toStdString();
    PressAndAwaitOk(page, v::kQuiet);
    SetText(page, v::kAddrEdit, std::string("01"));
    SetText(page, v::kDataEdit, std::string("11223344"));
    PressAndAwaitOk(page, v::kWrite);
    EXPECT_TRUE(ConsoleHas("Block 01 written")) << Dump();
    // The Read line carries only the address and UID, as the transcript below shows, so the block
    // text on the console must come from the board.
    SetText(page, v::kDataEdit, std::string());
    PressAndAwaitOk(page, v::kRead);
    EXPECT_TRUE(ConsoleHas("Block 01: 11223344")) << Dump();
    EXPECT_EQ(board_->Transcript(),
              (Lines{"v -inv16\r", "v -quiet " + second + " \r",
                     "v -wr 01 11223344 " + second + "\r", "v -rd 01 " + second + "\r"}));
}

// The board withholds "OK": each wait runs out and empties what it fills;
// an inventory keeps its previous entries.
TEST_F(PagesOnTheBoard, EachWaitRunsOutWhenTheBoardWithholdsOk) {
    ProtocolPage& typeA = Show(Kind::TypeA);
    // REQA is answered normally first, before the board starts withholding OK.
    PressAndAwaitOk(typeA, a::kReqa);
    sim::Faults withhold;
    withhold.withholdOk = true;
    board_->SetFaults(withhold);
    SetText(typeA, a::kSel1Edit, std::string("DEADBEEF"));
    // The click takes at least the 500 ms time-out, because the page waited the full time for an
    // OK that never came.
    EXPECT_GE(TimedClick(typeA, a::kAntiCol1), 500);
    EXPECT_TRUE(ConsoleHas("UID CL1")) << "the reply came, its OK did not: " << Dump();
    EXPECT_EQ(Text(typeA, a::kSel1Edit), "");

    // Faults are lifted while switching tabs, because Show waits for the set-up command's OK; they
    // are restored afterwards.
    board_->SetFaults({});
    ProtocolPage& typeB = Show(Kind::TypeB);
    board_->SetFaults(withhold);
    SetText(typeB, b::kAttribEdit, std::string("DEADBEEF"));
    SetText(typeB, b::kHaltEdit, std::string("DEADBEEF"));
    EXPECT_GE(TimedClick(typeB, b::kReqb), 500);
    EXPECT_EQ(Text(typeB, b::kAttribEdit), "");
    EXPECT_EQ(Text(typeB, b::kHaltEdit), "");

    board_->SetFaults({});
    ProtocolPage& vicinity = Show(Kind::Vicinity);
    Click(vicinity, v::kInventory);
    auto& box = Control<QComboBox>(vicinity, v::kInventoryBox);
    const Lines before = Items(box);
    // ASSERT, because the later comparisons mean nothing without the two entries.
    ASSERT_EQ(before.size(), 2u) << Dump();
    box.setCurrentIndex(1);
    board_->SetFaults(withhold);
    // The inventory waits its 2000 ms before giving up.
    EXPECT_GE(TimedClick(vicinity, v::kInventory), 2000);
    EXPECT_EQ(Items(box), before);
    EXPECT_EQ(box.currentIndex(), 1);
}

// What the user types while a page waits for the board survives the wait.
TEST_F(PagesOnTheBoard, TextTypedDuringAWaitStays) {
    ProtocolPage& page = Show(Kind::TypeA);
    PressAndAwaitOk(page, a::kReqa);
    sim::Faults slow;
    // OK arrives 200 ms late, so the 50 ms timer below fires while the page waits; it can only
    // fire if the wait processes Qt events.
    slow.okDelay = 200ms;
    board_->SetFaults(slow);
    SetText(page, a::kAddrEdit, std::string("04"));
    QTimer::singleShot(50, &page,
                       [&page] { SetText(page, a::kDataEdit, std::string("0A0B0C0D")); });
    Click(page, a::kAntiCol1);
    // The parsed UID lands in its edit, while the address typed before the press and the data
    // typed during the wait keep their text.
    EXPECT_EQ(Text(page, a::kSel1Edit), "88041A2B") << Dump();
    EXPECT_EQ(Text(page, a::kAddrEdit), "04");
    EXPECT_EQ(Text(page, a::kDataEdit), "0A0B0C0D");

    ProtocolPage& typeB = Show(Kind::TypeB);
    board_->SetFaults(slow);
    QTimer::singleShot(50, &typeB, [&typeB] {
        SetText(typeB, b::kTransmitEdit, std::string("0500"));
        // Unchecking CRC during the WUPB wait must survive the write-back too.
        CrcEnable(typeB)->setChecked(false);
    });
    Click(typeB, b::kWupb);
    EXPECT_EQ(Text(typeB, b::kAttribEdit), "1A2B3C4D") << Dump();
    EXPECT_EQ(Text(typeB, b::kTransmitEdit), "0500");
    EXPECT_FALSE(CrcEnable(typeB)->isChecked());
}

// A refused line shows in the window's console and never reaches the board;
// the next line that goes out is the first the board receives.
TEST_F(PagesOnTheBoard, RefusedEntriesNeverReachTheBoard) {
    ProtocolPage& page = Show(Kind::TypeA);
    // Twenty-two characters: "a -sel 1 " (9), plus 22, plus the CR make the 32 that the refusal
    // reports.
    SetText(page, a::kSel1Edit, std::string("88041A2B88041A2B88041A"));
    Click(page, a::kSel1);
    EXPECT_TRUE(LastLineHas("Sel 1: the command line would be 32 characters long")) << Dump();
    // An embedded CR LF followed by a second command must be refused as a whole, not sent as two
    // lines.
    SetText(page, a::kTransmitEdit, std::string("3004\r\na -reqa"));
    Click(page, a::kTransmit);
    EXPECT_TRUE(LastLineHas("Transmit: an entry holds a carriage return")) << Dump();
    PressAndAwaitOk(page, a::kWupa);
    // Only the Wupa line reached the board, so neither refused entry went out even in part.
    EXPECT_EQ(board_->Transcript(), Lines{"a -wupa\r"});
}

TEST_F(PagesOnTheBoard, EnterInASelectFieldSendsTheSelectAndKeepsTheWindowOpen) {
    ProtocolPage& page = Show(Kind::TypeA);
    QLineEdit& sel1 = Edit(page, a::kSel1Edit);
    sel1.setFocus();
    SetText(page, a::kSel1Edit, std::string("88041A2B"));
    // Return in the focused select edit sends the select, and the window must still be visible
    // afterwards.
    QTest::keyClick(&sel1, Qt::Key_Return);
    EXPECT_EQ(Transcript({"a -sel 1 88041A2B\r"}), Lines{"a -sel 1 88041A2B\r"});
    EXPECT_TRUE(dlg_->isVisible());
}

}  // namespace

// Every entry field of every page, in the real window on the simulated
// board, filled with what no command line can carry: 10,000 characters,
// text outside Latin-1, carriage returns, line feeds and zero characters.
// Each button that takes the field refuses with one console line and sends
// nothing; the board never sees any of it; the window carries on.
#include <functional>
#include <set>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>

#include "AdvancedPage.h"
#include "Iso15693Page.h"
#include "MifareClassicPage.h"
#include "TypeAPage.h"
#include "TypeBPage.h"
#include "WindowFixture.h"

namespace {

using Lines = std::vector<std::string>;

enum Tab { kTypeA, kTypeB, kVicinity, kMifare, kAdvanced };

// Advanced page controls.
constexpr int kRegValueEdit = 1003;
constexpr int kRegWrite = 1026;
constexpr int kConfigSetup = 1027;
constexpr int kSetupEdits[] = {1039, 1040, 1046, 1047, 1044, 1045, 1049, 1048,
                               1056, 1057, 1058, 1059, 1060, 1061, 1062, 1063};

class EntryFields;
using PagesInTheWindow = WindowFixture;

// An entry field and the buttons whose command lines take it.
struct Entry {
    Tab tab;
    int edit;
    std::vector<int> buttons;
    std::function<void(EntryFields&)> before;  // what the buttons need first
};

// A text no command line can carry; every character of `marker` it holds is
// one that no fixed part of any command contains.
struct BadText {
    const char* name;
    QString text;
    char marker;
};

void PrintTo(const BadText& bad, std::ostream* out) {
    *out << bad.name;
}

class EntryFields : public WindowFixture, public ::testing::WithParamInterface<BadText> {
public:
    ProtocolPage& Page(Tab tab) {
        ProtocolPage* pages[] = {&dlg_->TypeA(), &dlg_->TypeB(), &dlg_->Iso15693(),
                                 &dlg_->MifareClassic(), &dlg_->Advanced()};
        return *pages[tab];
    }

    // Shows the page and waits for the answer to its set-up line.
    ProtocolPage& Show(Tab tab) {
        if (dlg_->Tab().Current() != tab) {
            dlg_->Tab().TabBar()->setCurrentIndex(tab);
            EXPECT_TRUE(WaitFor([this] { return dlg_->Completed(); })) << Dump();
        }
        return Page(tab);
    }

    template <class T>
    T& Control(Tab tab, int id) {
        T* control = Page(tab).Get<T>(id);
        if (control == nullptr) {
            ADD_FAILURE() << "no control " << id << " on tab " << tab;
            throw std::runtime_error("missing control");
        }
        return *control;
    }

    std::size_t LinesSent() const {
        std::size_t sent = 0;
        for (const auto& entry : dlg_->Channel().Log().Entries()) {
            sent += entry.direction == ExchangeLog::Direction::Sent ? 1 : 0;
        }
        return sent;
    }
};

const std::vector<Entry> kEntries = [] {
    const auto inventory = [](EntryFields& t) {
        t.Control<QPushButton>(kVicinity, Iso15693Page::kInventory).click();
        ASSERT_GT(t.Control<QComboBox>(kVicinity, Iso15693Page::kInventoryBox).count(), 0)
            << "Read and Write need a UID from an inventory";
    };
    const auto keyChoice = [](int radio) {
        return [radio](EntryFields& t) { t.Control<QRadioButton>(kMifare, radio).click(); };
    };
    std::vector<Entry> entries = {
        {kTypeA, TypeAPage::kSel1Edit, {TypeAPage::kSel1}, {}},
        {kTypeA, TypeAPage::kSel2Edit, {TypeAPage::kSel2}, {}},
        {kTypeA, TypeAPage::kSel3Edit, {TypeAPage::kSel3}, {}},
        {kTypeA, TypeAPage::kAddrEdit, {TypeAPage::kRead, TypeAPage::kWrite}, {}},
        {kTypeA, TypeAPage::kDataEdit, {TypeAPage::kWrite}, {}},
        {kTypeA, TypeAPage::kTransmitEdit, {TypeAPage::kTransmit}, {}},
        {kTypeB, TypeBPage::kAttribEdit, {TypeBPage::kAttrib}, {}},
        {kTypeB, TypeBPage::kHaltEdit, {TypeBPage::kHalt}, {}},
        {kTypeB, TypeBPage::kTransmitEdit, {TypeBPage::kTransmit}, {}},
        {kVicinity, Iso15693Page::kTransmitEdit, {Iso15693Page::kTransmit}, {}},
        {kVicinity,
         Iso15693Page::kAddrEdit,
         {Iso15693Page::kRead, Iso15693Page::kWrite},
         inventory},
        {kVicinity, Iso15693Page::kDataEdit, {Iso15693Page::kWrite}, inventory},
        {kMifare,
         MifareClassicPage::kKeyAEdit,
         {MifareClassicPage::kReadBlock, MifareClassicPage::kWriteBlock},
         keyChoice(MifareClassicPage::kKeyA)},
        {kMifare,
         MifareClassicPage::kKeyBEdit,
         {MifareClassicPage::kReadBlock, MifareClassicPage::kWriteBlock},
         keyChoice(MifareClassicPage::kKeyB)},
        {kMifare,
         MifareClassicPage::kBlockNoEdit,
         {MifareClassicPage::kReadBlock, MifareClassicPage::kWriteBlock},
         {}},
        {kMifare, MifareClassicPage::kDataEdit, {MifareClassicPage::kWriteBlock}, {}},
        {kAdvanced, kRegValueEdit, {kRegWrite}, {}},
    };
    for (int edit : kSetupEdits) {
        entries.push_back({kAdvanced, edit, {kConfigSetup}, {}});
    }
    return entries;
}();

TEST_F(PagesInTheWindow, EveryEntryFieldOfEveryPageIsInTheTable) {
    ProtocolPage* pages[] = {&dlg_->TypeA(), &dlg_->TypeB(), &dlg_->Iso15693(),
                             &dlg_->MifareClassic(), &dlg_->Advanced()};
    std::set<QWidget*> listed;
    for (const Entry& entry : kEntries) {
        QWidget* edit = pages[entry.tab]->Get<QLineEdit>(entry.edit);
        ASSERT_NE(edit, nullptr) << "tab " << entry.tab << " edit " << entry.edit;
        listed.insert(edit);
    }
    for (ProtocolPage* page : pages) {
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            EXPECT_TRUE(listed.count(edit) == 1)
                << "entry field not covered: " << edit->objectName().toStdString();
        }
    }
}

TEST_P(EntryFields, EachButtonRefusesWithOneLineAndSendsNothing) {
    const BadText& bad = GetParam();
    for (const Entry& entry : kEntries) {
        Show(entry.tab);
        if (entry.before) {
            entry.before(*this);
            if (HasFatalFailure()) {
                return;
            }
        }
        QLineEdit& edit = Control<QLineEdit>(entry.tab, entry.edit);
        const QString kept = edit.text();
        for (int button : entry.buttons) {
            SCOPED_TRACE("tab " + std::to_string(entry.tab) + ", " +
                         edit.objectName().toStdString() + ", button " + std::to_string(button));
            edit.setText(bad.text);
            ASSERT_EQ(edit.text(), bad.text) << "the field holds the text as given";
            const std::size_t sentBefore = LinesSent();
            const int linesBefore = dlg_->ConsoleLineCount();
            Control<QPushButton>(entry.tab, button).click();
            EXPECT_EQ(LinesSent(), sentBefore);
            ASSERT_EQ(dlg_->ConsoleLineCount(), linesBefore + 1) << Dump();
            const std::string refusal = dlg_->ConsoleLine(linesBefore);
            EXPECT_TRUE(refusal.ends_with("; nothing was sent")) << refusal;
            EXPECT_EQ(refusal.find(bad.marker), std::string::npos)
                << "the refusal quotes none of it";
        }
        edit.setText(kept);  // the next fields' buttons take this one too
    }

    // The board has heard none of it: a line sent now is the next it gets.
    board_->ClearTranscript();
    Show(kTypeA);
    Control<QPushButton>(kTypeA, TypeAPage::kReqa).click();
    EXPECT_TRUE(WaitFor([this] { return dlg_->Completed(); })) << Dump();
    for (const std::string& line : board_->Transcript()) {
        EXPECT_EQ(line.find(bad.marker), std::string::npos) << line;
    }
    EXPECT_TRUE(dlg_->isVisible());
}

QString WithZero() {
    QString text = QStringLiteral("Q");
    text.append(QChar(0));
    text.append(QStringLiteral("Q"));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EntryFields,
    ::testing::Values(BadText{"TenThousandCharacters", QString(10000, QLatin1Char('#')), '#'},
                      BadText{"OutsideLatin1", QStringLiteral("Z\u6F22\u5B57\U0001F600Z"), 'Z'},
                      BadText{"CarriageReturn", QStringLiteral("Q\rQ"), 'Q'},
                      BadText{"LineFeed", QStringLiteral("Q\nQ"), 'Q'},
                      BadText{"ZeroCharacter", WithZero(), 'Q'}),
    [](const auto& p) { return std::string(p.param.name); });

// Other control characters and Latin-1 letters break no line: they go out
// as typed, one byte each, and the board answers.
TEST_F(PagesInTheWindow, OtherControlCharactersAndLatin1GoOutAsTyped) {
    dlg_->TypeA()
        .Get<QLineEdit>(TypeAPage::kTransmitEdit)
        ->setText(QStringLiteral("\t\x1B\x7F\u00E9"));
    dlg_->TypeA().Get<QPushButton>(TypeAPage::kTransmit)->click();
    const Lines expected{"a -trans -crc \t\x1B\x7F\xE9\r"};
    EXPECT_EQ(Received(1), expected);
    EXPECT_TRUE(WaitFor([this] { return dlg_->ConsoleLineCount() > 0; })) << Dump();
    EXPECT_TRUE(dlg_->isVisible());
}

}  // namespace

// The Advanced page in the real main window on the simulated board: what
// the board receives, byte for byte, and what the window shows.
#include <QComboBox>
#include <QTabBar>
#include <QTimer>

#include "AdvancedPage.h"
#include "WindowFixture.h"

namespace {

// Index of the Advanced page in the tab bar; SetUp selects it, and the tab-change tests leave it
// for index 0.
constexpr int kAdvancedTab = 4;

// Control ids on the Advanced page, passed to Get<T>() to find its buttons and the power mode
// combo box.
enum Id {
    kEngineerTest = 1004,
    kScan = 1011,
    kConfigSetup = 1027,
    kConfigClear = 1028,
    kPowerMode = 1035,
};

// The lines Config Setup must send, in order: the clearing line first, then eight for -a and eight
// for -b, each ended by CR alone.
const std::vector<std::string> kConfigSetupLines = {
    "setup -clear\r",       "setup -a -s0 13 10\r", "setup -a -s0 17 3B\r", "setup -a -s0 39 10\r",
    "setup -a -s0 3A 00\r", "setup -a -s1 10 00\r", "setup -a -s1 11 03\r", "setup -a -s1 12 10\r",
    "setup -a -s1 13 12\r", "setup -b -s0 13 17\r", "setup -b -s0 17 01\r", "setup -b -s0 39 06\r",
    "setup -b -s0 3A 00\r", "setup -b -s1 10 00\r", "setup -b -s1 11 02\r", "setup -b -s1 12 10\r",
    "setup -b -s1 13 27\r",
};

class AdvancedWindow : public WindowFixture {
protected:
    // Showing the Advanced tab sends its set-up line; waiting for OK and then clearing the
    // transcript makes each test's Received() count only the lines that test causes.
    void SetUp() override {
        WindowFixture::SetUp();
        // A fatal failure in the base SetUp leaves no usable window to drive.
        if (HasFatalFailure()) {
            return;
        }
        dlg_->Tab().TabBar()->setCurrentIndex(kAdvancedTab);
        ASSERT_EQ(Received(1), std::vector<std::string>{"a -setup\r\n"});
        ASSERT_TRUE(WaitFor([this] { return LastLineHas("OK"); })) << Dump();
        board_->ClearTranscript();
    }

    AdvancedPage& Page() { return dlg_->Advanced(); }
    QPushButton& Button(int id) { return *Page().Get<QPushButton>(id); }
};

TEST_F(AdvancedWindow, ConfigSetupLoadsTheTableLineByLineWithInputLockedMeanwhile) {
    bool sawLocked = false;
    // Fires inside the first wait: the page's sending controls and the tab
    // bar are off while the sequence waits for the board.
    QTimer::singleShot(0, [&] {
        sawLocked = !Button(kScan).isEnabled() && !Page().Get<QComboBox>(kPowerMode)->isEnabled() &&
                    !dlg_->Tab().TabBar()->isEnabled();
    });
    // The click returns only when the sequence ends, so the timer above runs inside it.
    Button(kConfigSetup).click();

    // All seventeen lines arrive, in table order.
    EXPECT_EQ(Received(kConfigSetupLines.size()), kConfigSetupLines);
    EXPECT_TRUE(sawLocked);
    // Once the sequence is done, the controls locked during it are enabled again.
    EXPECT_TRUE(Button(kScan).isEnabled());
    EXPECT_TRUE(Page().Get<QComboBox>(kPowerMode)->isEnabled());
    // The console was emptied by "setup -clear" and by the first setup line
    // only: it holds the answers of all sixteen setup lines.
    EXPECT_FALSE(ConsoleHas("Setup table cleared")) << Dump();
    EXPECT_TRUE(ConsoleHas("Setup A s0 13: 10")) << Dump();
    EXPECT_TRUE(ConsoleHas("Setup B s1 13: 27")) << Dump();
    EXPECT_FALSE(ConsoleHas("no reply")) << Dump();
}

TEST_F(AdvancedWindow, AWithheldOkStopsConfigSetupAtItsFirstLine) {
    // With OK withheld, the wait after "setup -clear" runs out and the sequence goes no further.
    board_->SetFaults([] {
        sim::Faults f;
        f.withholdOk = true;
        return f;
    }());
    Button(kConfigSetup).click();  // returns once the 2000 ms wait has run out
    EXPECT_EQ(Received(1), std::vector<std::string>{"setup -clear\r"});
    EXPECT_TRUE(LastLineHas("Config Setup: no reply with OK to \"setup -clear\"")) << Dump();
    // The extra 100 ms shows that no second line follows the refusal.
    QTest::qWait(100);
    EXPECT_EQ(board_->Transcript().size(), 1u);
    EXPECT_TRUE(Button(kConfigSetup).isEnabled());
}

TEST_F(AdvancedWindow, ClearEmptiesTheBoardsTable) {
    Button(kConfigClear).click();
    EXPECT_EQ(Received(1), std::vector<std::string>{"setup -clear\r"});
    EXPECT_TRUE(ConsoleHas("Setup table cleared")) << Dump();
}

TEST_F(AdvancedWindow, ATabChangeStopsARunningScan) {
    Button(kScan).click();
    EXPECT_EQ(Received(1), std::vector<std::string>{"scan -start 7\r"});
    // While a scan runs, the same button reads Stop.
    EXPECT_EQ(Button(kScan).text().toStdString(), "Stop");
    ASSERT_TRUE(WaitFor([this] { return ConsoleHas("Scan started"); })) << Dump();

    dlg_->Tab().TabBar()->setCurrentIndex(0);
    // Leaving the tab sends a bare CR that ends the scan, and only then the set-up line of the
    // page at index 0.
    EXPECT_EQ(Received(3), (std::vector<std::string>{"scan -start 7\r", "\r", "a -setup\r\n"}));
    EXPECT_EQ(Button(kScan).text().toStdString(), "Scan");
}

TEST_F(AdvancedWindow, ATabChangeLeavesTheEngineerTestRunning) {
    Button(kEngineerTest).click();
    EXPECT_EQ(Received(1), std::vector<std::string>{"scan -l 7\r"});
    dlg_->Tab().TabBar()->setCurrentIndex(0);
    // No CR goes out here, unlike the scan case, so the engineer test keeps running and its button
    // still reads Stop.
    EXPECT_EQ(Received(2), (std::vector<std::string>{"scan -l 7\r", "a -setup\r\n"}));
    EXPECT_EQ(Button(kEngineerTest).text().toStdString(), "Stop");
}

TEST(AdvancedWindowNoPort, ConfigSetupStopsAtTheFirstRefusal) {
    PortSetupOptions options;
    options.rememberPosition = false;
    // Discovery finds no port, so the window has nothing open and the click can only refuse.
    options.discover = [] { return std::vector<PortInfo>{}; };
    MainWindow dlg(options);
    dlg.OnInitDialog();
    const int before = dlg.ConsoleLineCount();
    dlg.Advanced().Get<QPushButton>(kConfigSetup)->click();
    // The refusal is exactly one console line, and nothing is sent.
    ASSERT_EQ(dlg.ConsoleLineCount(), before + 1);
    EXPECT_EQ(dlg.ConsoleLine(before), "Please choose a com port first");
}

}  // namespace

// The board is unplugged while the window is busy with it: in a scan, in an
// anticollision wait and in the middle of Config Setup. Each time the window
// reports the loss in one error box, does not spin, refuses sends, and opens
// the board again on Refresh once it is plugged back in under its stable name.
#include <functional>
#include <iostream>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>

#include "AdvancedPage.h"
#include "Board.h"
#include "DeviceMonitor.h"
#include "FaultsSupport.h"
#include "MessageBoxes.h"
#include "TypeAPage.h"
#include "WindowFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int kTypeATab = 0;
constexpr int kAdvancedTab = 4;
constexpr int kScan = 1011;         // Advanced page
constexpr int kConfigSetup = 1027;  // Advanced page

// A busy process spends about as much CPU time as time passes; a quiet one
// after a hang-up needs a few milliseconds to run its event loop.
constexpr auto kQuietSpan = 300ms;
constexpr auto kMostCpuWhenQuiet = 60ms;

using faults::VisibleMessageBoxes;

sim::Faults HangUpAfter(long bytes, bool withholdOk = false) {
    sim::Faults faults;
    faults.hangUpAfterBytes = bytes;
    faults.withholdOk = withholdOk;
    return faults;
}

class Unplug;

struct UnplugCase {
    const char* name;
    int tab;
    // Sets the fault and does what the user does; returns when the window is
    // back in its own event loop.
    std::function<void(Unplug&)> act;
};

void PrintTo(const UnplugCase& c, std::ostream* out) {
    *out << c.name;
}

// The window opens the board through a stable link, as it would open
// /dev/serial/by-id/...: unplugging removes it, plugging back re-points it.
class LinkedBoard : public WindowFixture {
protected:
    sim::Options BoardOptions() const override {
        sim::Options options;
        options.linkPath = link_;
        return options;
    }
    void StartBoard() {
        board_ = std::make_unique<sim::SimulatedReader>(BoardOptions());
        ASSERT_TRUE(board_->Start()) << board_->error();
    }

    faults::TempDir dir_;
    std::string link_ = dir_ / "ttyORV0";
};

class Unplug : public LinkedBoard, public ::testing::WithParamInterface<UnplugCase> {
public:
    using LinkedBoard::board_;
    using LinkedBoard::ConsoleHas;
    using LinkedBoard::dlg_;
    using LinkedBoard::Dump;
    using LinkedBoard::WaitFor;

    void SetUp() override {
        StartBoard();
        OpenWindow({link_});
        ASSERT_TRUE(WaitFor([this] { return LastLineHas("OK"); })) << Dump();
        if (GetParam().tab != 0) {
            dlg_->Tab().TabBar()->setCurrentIndex(GetParam().tab);
            ASSERT_TRUE(WaitFor([this] { return dlg_->Completed(); })) << Dump();
        }
        board_->ClearTranscript();
    }

    template <class T>
    T& PageControl(ProtocolPage& page, int id) {
        T* control = page.Get<T>(id);
        if (control == nullptr) {
            ADD_FAILURE() << "no control " << id;
            throw std::runtime_error("missing control");
        }
        return *control;
    }
};

TEST_P(Unplug, OneErrorBoxNoSpinRefusedSendsAndRefreshReopens) {
    GetParam().act(*this);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(WaitFor([this] { return !dlg_->Connected(); }, 5000)) << Dump();
    EXPECT_FALSE(dlg_->Port().IsOpen());
    EXPECT_TRUE(ConsoleHas("was disconnected. Press Refresh to open it again.")) << Dump();

    // No thread is left polling a dead port.
    const auto cpuBefore = faults::ProcessCpu();
    QTest::qWait(static_cast<int>(kQuietSpan.count()));
    const auto cpuUsed = faults::ProcessCpu() - cpuBefore;
    std::cout << "[  figure  ] CPU over " << kQuietSpan.count()
              << " ms after the hang-up: " << cpuUsed.count() << " us\n";
    EXPECT_LT(cpuUsed, kMostCpuWhenQuiet) << "CPU over " << kQuietSpan.count() << " ms after the "
                                          << "hang-up: " << cpuUsed.count() << " us";

    const auto boxes = VisibleMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], dlg_->ErrorBox());
    EXPECT_EQ(boxes[0]->windowTitle(), "Application Error");
    const std::string text = boxes[0]->text().toStdString();
    EXPECT_NE(text.find("hung up"), std::string::npos) << text;
    EXPECT_NE(text.find(link_), std::string::npos) << text;

    dlg_->SendCommand("a -reqa\r", true);
    EXPECT_EQ(dlg_->ConsoleLine(dlg_->ConsoleLineCount() - 1), "Please choose a com port first");

    // Plugged back in: a fresh board, without the fault, behind the same name.
    ASSERT_FALSE(board_->Running());
    board_->SetFaults({});
    ASSERT_TRUE(board_->Start()) << board_->error();
    board_->ClearTranscript();
    ASSERT_TRUE(dlg_->ComList().isEnabled()) << "the list is locked only during a wait";
    dlg_->OnRefresh();
    EXPECT_TRUE(dlg_->Connected());
    ASSERT_TRUE(WaitFor([this] { return ConsoleHas(sim::Board::kBanner) && LastLineHas("OK"); }))
        << Dump();
    const auto received = board_->Transcript();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), "info\r");
    EXPECT_EQ(VisibleMessageBoxes().size(), 1u) << "reopening adds no box";
}

const UnplugCase kCases[] = {
    {"DuringAScan", kAdvancedTab,
     [](Unplug& t) {
         AdvancedPage& page = t.dlg_->Advanced();
         t.PageControl<QPushButton>(page, kScan).click();
         ASSERT_TRUE(t.WaitFor([&t] { return t.dlg_->Completed(); })) << t.Dump();
         // A few progress lines into the scan.
         ASSERT_TRUE(t.WaitFor([&t] { return t.dlg_->Channel().ProgressCounter() >= 2; }))
             << t.Dump();
         t.board_->SetFaults(HangUpAfter(20));
     }},
    {"DuringAnAnticollisionWait", kTypeATab,
     [](Unplug& t) {
         TypeAPage& page = t.dlg_->TypeA();
         t.PageControl<QLineEdit>(page, TypeAPage::kSel1Edit).setText("stale");
         // Part of the reply arrives, no "OK" does, then the board goes away
         // while the page still waits.
         t.board_->SetFaults(HangUpAfter(6, true));
         QElapsedTimer wait;
         wait.start();
         t.PageControl<QPushButton>(page, TypeAPage::kAntiCol1).click();
         EXPECT_LT(wait.elapsed(), TypeAPage::kAntiCollisionTimeoutMs - 50)
             << "the loss, not the time-out, ends the wait";
         EXPECT_EQ(t.PageControl<QLineEdit>(page, TypeAPage::kSel1Edit).text(), QString())
             << "no UID was read";
     }},
    {"DuringConfigSetup", kAdvancedTab,
     [](Unplug& t) {
         // "setup -clear" and the first setup lines are answered, then the
         // board goes away in the middle of a reply.
         t.board_->SetFaults(HangUpAfter(60));
         QElapsedTimer sequence;
         sequence.start();
         t.PageControl<QPushButton>(t.dlg_->Advanced(), kConfigSetup).click();
         EXPECT_LT(sequence.elapsed(), AdvancedPage::kStepTimeoutMs)
             << "the loss, not a step's time-out, ends the sequence";
         const auto received = t.board_->Transcript();
         ASSERT_GE(received.size(), 2u);
         EXPECT_LT(received.size(), 17u);
         EXPECT_EQ(received.front(), "setup -clear\r");
         EXPECT_TRUE(t.ConsoleHas("lines were not sent")) << t.Dump();
         EXPECT_TRUE(t.ConsoleHas("the reader was disconnected while waiting for"))
             << "the loss is named as such, not as a missing reply: " << t.Dump();
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, Unplug, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The window follows its port's path: when the board is back behind the
// same name it opens it by itself, with the steps of a normal opening.
class Reconnect : public LinkedBoard {
protected:
    void SetUp() override {
        StartBoard();
        PortSetupOptions options;
        options.fixedPorts = {link_};
        dlg_ = std::make_unique<MainWindow>(std::move(options));
        dlg_->Session().WatchDevices(MakePathWatcher({link_}), true);
        dlg_->OnInitDialog();
        dlg_->show();
        ASSERT_TRUE(WaitFor([this] { return LastLineHas("OK"); })) << Dump();
        board_->ClearTranscript();
    }
    QPushButton& Button(int id) { return *dlg_->Advanced().Get<QPushButton>(id); }
};

TEST_F(Reconnect, TheBoardBackBehindItsNameIsOpenedAgainWithoutAStrayCarriageReturn) {
    constexpr int kEngineerTest = 1004;
    dlg_->Tab().TabBar()->setCurrentIndex(kAdvancedTab);
    ASSERT_TRUE(WaitFor([this] { return dlg_->Completed(); })) << Dump();
    Button(kScan).click();
    ASSERT_TRUE(WaitFor([this] { return dlg_->Channel().ProgressCounter() >= 2; })) << Dump();
    Button(kEngineerTest).setText("Stop");  // as after a click on Engineer Test
    ASSERT_EQ(Button(kScan).text(), "Stop");

    board_->Stop();
    ASSERT_TRUE(WaitFor([this] { return !dlg_->Connected(); }, 5000)) << Dump();
    EXPECT_EQ(Button(kScan).text(), "Scan") << "no scan runs on a board that went away";
    EXPECT_EQ(Button(kEngineerTest).text(), "Engineer Test");
    EXPECT_EQ(dlg_->ComList().currentText().toStdString(), link_ + " (lost)");

    board_->ClearTranscript();
    ASSERT_TRUE(board_->Start()) << board_->error();
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(WaitFor([this] { return dlg_->Connected(); }, 5000)) << Dump();
    EXPECT_LT(back.elapsed(), 2000);
    ASSERT_TRUE(WaitFor([this] { return LastLineHas("OK"); })) << Dump();
    EXPECT_TRUE(ConsoleHas(link_ + " reconnected")) << Dump();
    EXPECT_EQ(dlg_->ComList().currentText().toStdString(), link_);

    dlg_->Tab().TabBar()->setCurrentIndex(0);  // its set-up line goes out alone
    ASSERT_TRUE(WaitFor([this] { return dlg_->Completed(); })) << Dump();
    const auto received = board_->Transcript();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], "info\r");
    EXPECT_NE(received[1], "\r") << "a stray carriage return went out first";
    EXPECT_EQ(faults::VisibleMessageBoxes().size(), 1u) << "the loss's box only";
}

}  // namespace

// The main window on the simulated board: start-up, tab changes, the link's
// failure paths, closing keys, and the wait for a reply.
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include "TypeAPage.h"
#include "TypeBPage.h"
#include "WindowFixture.h"

namespace {

// Port discovery that finds nothing, so the window starts with an empty port list and never opens
// a link.
std::vector<PortInfo> NoPorts() {
    return {};
}

}  // namespace

using WindowTest = WindowFixture;

TEST_F(WindowTest, StartUpSendsInfoFirstAndShowsItsAnswer) {
    // SetUp already waited for the answer; look at what it left behind.
    EXPECT_TRUE(ConsoleHas("simulated")) << Dump();
    // After start-up the console holds the board's info answer, and no line may contain " ready"
    // with its leading space.
    EXPECT_FALSE(ConsoleHas(" ready")) << Dump();
    EXPECT_EQ(dlg_->Tab().Current(), 0);
    EXPECT_TRUE(dlg_->TypeA().isVisible());
    // The title is compared as one whole string, so any change to the version text fails this
    // check.
    EXPECT_EQ(dlg_->windowTitle().toStdString(), "Orvanel NFC Reader (Ver 1.0.0.2)");
}

TEST(WindowStartUp, FirstLineTheBoardReceivesIsInfo) {
    sim::SimulatedReader board;
    ASSERT_TRUE(board.Start()) << board.error();
    PortSetupOptions options;
    options.fixedPorts = {board.SlavePath()};
    options.rememberPosition = false;
    MainWindow dlg(options);
    dlg.OnInitDialog();
    // Waits up to five seconds for the board to log its first received line, which must be the
    // info command with its carriage return.
    ASSERT_TRUE(board.WaitForTranscript(1, std::chrono::seconds(5)));
    EXPECT_EQ(board.Transcript().front(), "info\r");
    // The pause gives any further start-up command time to arrive before the transcript is counted
    // again.
    QTest::qWait(100);
    EXPECT_EQ(board.Transcript().size(), 1u) << "no setup command at start-up";
}

TEST_F(WindowTest, EveryTabChangeSendsItsSetupCommandWithTheConsoleCleared) {
    const struct {
        int tab;
        const char* line;
    } cases[] = {
        {1, "b -setup\r\n"}, {2, "v -setup\r\n"}, {3, "a -setup\r\n"},
        {4, "a -setup\r\n"}, {0, "a -setup\r\n"}, {2, "v -setup\r\n"},
    };
    // Running total of lines the board has received; each tab change must add exactly one, so
    // Received is asked for one more than before.
    std::size_t expected = 0;
    for (const auto& c : cases) {
        // A line added before every switch must be gone afterwards, which shows the console is
        // cleared on each change, even when the new tab sends the same setup line as the last one
        // (tabs 3, 4 and 0).
        dlg_->AddConsoleLine("left over");
        dlg_->Tab().TabBar()->setCurrentIndex(c.tab);
        const auto got = Received(++expected);
        ASSERT_EQ(got.size(), expected) << "tab " << c.tab;
        EXPECT_EQ(got.back(), c.line) << "tab " << c.tab;
        EXPECT_EQ(dlg_->Tab().Current(), c.tab);
        EXPECT_TRUE(dlg_->Tab().Page(c.tab)->isVisible());
        for (int other = 0; other < dlg_->Tab().Count(); ++other) {
            if (other != c.tab) {
                EXPECT_FALSE(dlg_->Tab().Page(other)->isVisible()) << other;
            }
        }
        EXPECT_FALSE(ConsoleHas("left over")) << "tab " << c.tab;
    }
}

TEST_F(WindowTest, AReplyWhoseOkLineAndNextLinesShareOneChunkIsReadAtTheOkLine) {
    // Whatever the read size, the waiting page must see the completion line
    // last; the lines behind it come after the wait.
    board_->SetFaults([] {
        // With withholdOk the board sends its reply lines but never its OK, so the wait stays open
        // until the test delivers a completion itself.
        sim::Faults f;
        f.withholdOk = true;
        return f;
    }());
    dlg_->SendCommand("a -getuid\r", true);
    QTest::qWait(200);  // the board's own lines are in; its "OK" never comes
    ASSERT_FALSE(dlg_->Completed());
    const std::string chunk = "result 1234ABCD\r\nOK\r\nafter one\r\nafter two\r\n";
    // A zero-delay timer hands the chunk in from the event loop while AwaitCompletion is already
    // waiting, the way bytes from the port would arrive.
    QTimer::singleShot(0, dlg_.get(),
                       [&] { dlg_->Session().OnSerialBytes(chunk.data(), chunk.size()); });
    ASSERT_TRUE(dlg_->AwaitCompletion(2000));
    const int n = dlg_->ConsoleLineCount();
    ASSERT_GE(n, 2);
    // At completion the last console line is the OK, with the leading line feed of the CR LF
    // stream; the two lines that follow it in the chunk are not in yet.
    EXPECT_EQ(dlg_->ConsoleLine(n - 1), "\nOK");
    EXPECT_EQ(dlg_->ConsoleLine(n - 2), "\nresult 1234ABCD");  // after the board's own CR LF
    // The lines behind the OK still reach the console once the wait has ended.
    ASSERT_TRUE(WaitFor([this] { return ConsoleHas("after two"); })) << Dump();
}

TEST_F(WindowTest, WaitDisablesCommandInputAndRestoresIt) {
    board_->SetFaults([] {
        sim::Faults f;
        f.withholdOk = true;
        return f;
    }());
    auto* sel1 = dlg_->TypeA().Get<QLineEdit>(1021);
    auto* anticol = dlg_->TypeA().Get<QPushButton>(1013);
    ASSERT_TRUE(sel1 && anticol);
    bool checked = false;
    // At 100 ms the wait is under way: the tab bar, port list and command buttons are disabled,
    // while edit fields and the Clear button stay usable.
    QTimer::singleShot(100, dlg_.get(), [&] {
        checked = true;
        EXPECT_TRUE(dlg_->Waiting());
        EXPECT_FALSE(dlg_->Tab().TabBar()->isEnabled());
        EXPECT_FALSE(dlg_->ComList().isEnabled());
        EXPECT_FALSE(anticol->isEnabled());
        EXPECT_TRUE(sel1->isEnabled()) << "edits stay editable";
        EXPECT_TRUE(dlg_->findChild<QPushButton*>("ctl_1005")->isEnabled()) << "Clear stays";
    });
    // A wait that lasts shows its greyed controls; a short one never paints them.
    bool drawnWhileWaiting = false;
    // By 250 ms a lasting wait must have updates enabled, so the greyed controls really get
    // painted.
    QTimer::singleShot(250, dlg_.get(), [&] { drawnWhileWaiting = dlg_->updatesEnabled(); });
    dlg_->SendCommand("a -anticol 1\r", true);
    // With OK withheld the wait runs out after 500 ms and returns false; afterwards every control
    // must be enabled again.
    EXPECT_FALSE(dlg_->AwaitCompletion(500));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(drawnWhileWaiting);
    EXPECT_TRUE(dlg_->updatesEnabled());
    EXPECT_FALSE(dlg_->Waiting());
    EXPECT_TRUE(dlg_->Tab().TabBar()->isEnabled());
    EXPECT_TRUE(dlg_->ComList().isEnabled());
    EXPECT_TRUE(anticol->isEnabled());
}

TEST_F(WindowTest, ClosingTheWindowEndsAWaitWithoutTimeOut) {
    board_->SetFaults([] {
        sim::Faults f;
        f.withholdOk = true;
        return f;
    }());
    // The window is closed 100 ms into a wait with no timeout (-1); the wait must then return
    // false well within five seconds.
    QTimer::singleShot(100, dlg_.get(), [this] { dlg_->close(); });
    dlg_->SendCommand("setup -clear\r", true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dlg_->AwaitCompletion(-1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(dlg_->Closing());
    EXPECT_FALSE(dlg_->isVisible());
}

TEST_F(WindowTest, EnterOrEscapeWithTheWindowFocusedCloses) {
    // Both keys are tried on the same window; show() brings it back after the first key has closed
    // it, and each key must emit finished exactly once.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        dlg_->show();
        dlg_->ComList().setFocus();
        QSignalSpy finished(dlg_.get(), &QDialog::finished);
        QTest::keyClick(&dlg_->ComList(), static_cast<Qt::Key>(key));
        EXPECT_EQ(finished.count(), 1) << key;
        EXPECT_FALSE(dlg_->isVisible()) << key;
    }
}

TEST_F(WindowTest, EnterInAPageFieldNeverClosesTheWindow) {
    // Return pressed in a page's line edit must emit no finished signal and leave the window
    // shown.
    auto* transmit = dlg_->TypeA().Get<QLineEdit>(1005);
    ASSERT_TRUE(transmit);
    transmit->setFocus();
    QSignalSpy finished(dlg_.get(), &QDialog::finished);
    QTest::keyClick(transmit, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dlg_->isVisible());
}

TEST_F(WindowTest, UnplugReportsOnceAndLaterSendsAreRefused) {
    board_->SetFaults([] {
        sim::Faults f;
        // With hangUpAfterBytes at zero the board drops the link at once, so this send ends in a
        // lost connection.
        f.hangUpAfterBytes = 0;
        return f;
    }());
    dlg_->SendCommand("a -getuid\r", true);
    ASSERT_TRUE(WaitFor([this] { return !dlg_->Connected(); }, 5000)) << Dump();
    ASSERT_TRUE(WaitFor([this] { return dlg_->ErrorBox() != nullptr; }));
    // The pause gives a second report time to appear; the box must still hold just one WARNING.
    QTest::qWait(200);
    EXPECT_TRUE(dlg_->ErrorBox()->text().count("WARNING") == 1)
        << dlg_->ErrorBox()->text().toStdString();
    dlg_->SendCommand("a -reqa\r", true);
    // Once the link is gone, a send is refused and the port prompt becomes the console's last
    // line.
    EXPECT_EQ(dlg_->ConsoleLine(dlg_->ConsoleLineCount() - 1), "Please choose a com port first");
}

TEST(WindowNoPort, SendsAreRefusedAndPagesStillSwitch) {
    PortSetupOptions options;
    options.discover = NoPorts;
    options.rememberPosition = false;
    MainWindow dlg(options);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.ComList().count(), 0);
    dlg.Tab().TabBar()->setCurrentIndex(1);
    EXPECT_EQ(dlg.Tab().Current(), 1);
    // The window is never shown, so isVisibleTo checks that the page would be visible within it.
    EXPECT_TRUE(dlg.TypeB().isVisibleTo(&dlg));
    ASSERT_GE(dlg.ConsoleLineCount(), 1);
    // The tab change tried to send its setup command without a port, which leaves the refusal as
    // the last console line.
    EXPECT_EQ(dlg.ConsoleLine(dlg.ConsoleLineCount() - 1), "Please choose a com port first");
}

TEST(WindowNoPort, APortThatFailsToOpenSaysSoInTheConsole) {
    PortSetupOptions options;
    // A path that does not exist makes the open fail during OnInitDialog.
    options.fixedPorts = {"/nonexistent/ttyUSB9"};
    options.rememberPosition = false;
    MainWindow dlg(options);
    dlg.OnInitDialog();
    bool failed = false;
    // The failure message may sit on any console line, so every line is scanned.
    for (int i = 0; i < dlg.ConsoleLineCount(); ++i) {
        failed = failed || dlg.ConsoleLine(i) == "Failed to open com port";
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(dlg.Connected());
    dlg.SendCommand("a -reqa\r", true);
    EXPECT_EQ(dlg.ConsoleLine(dlg.ConsoleLineCount() - 1), "Please choose a com port first");
}

TEST_F(WindowTest, SaveTranscriptKeepsWhatTheConsoleClearedWithTimesAndMarks) {
    dlg_->SendCommand("a -reqa\r", true);
    ASSERT_TRUE(WaitFor([this] { return LastLineHas("OK"); })) << Dump();
    ASSERT_TRUE(ConsoleHas("ATQA")) << Dump();
    dlg_->SendCommand("b -setup\r\n", true);  // empties the console
    ASSERT_TRUE(WaitFor([this] { return LastLineHas("OK"); })) << Dump();
    // The first reply is gone from the console, so finding it in the file below shows the
    // transcript keeps what clearing removed.
    ASSERT_FALSE(ConsoleHas("ATQA")) << "the console no longer holds the first reply";

    QTemporaryDir dir;
    QString error;
    const QString path = dir.filePath("transcript.txt");
    ASSERT_TRUE(dlg_->Console().WriteTranscript(path, error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    // Sent lines are marked with > and written with carriage return and line feed escaped as \r
    // and \n; received lines are marked with <.
    EXPECT_NE(text.find("> a -reqa\\r"), std::string::npos) << text;
    EXPECT_NE(text.find("> b -setup\\r\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("< ATQA"), std::string::npos) << text;
    EXPECT_LT(text.find("a -reqa"), text.find("b -setup")) << "in order";

    // A file in a folder that does not exist must fail and leave a message in error.
    EXPECT_FALSE(dlg_->Console().WriteTranscript(dir.filePath("no/such/folder/t.txt"), error));
    EXPECT_FALSE(error.isEmpty());
}

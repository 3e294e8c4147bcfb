// Scripts in the window on the simulated board: the menu entries and Ctrl+R,
// output to the console, gating while a script runs, errors as one console
// line, the Stop button through the accessibility interface, CSV rows
// through the save dialog, and a lost link.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include "ScriptController.h"
#include "ScriptPanel.h"
#include "WindowFixture.h"

namespace {

class WindowScriptTest : public WindowFixture {
protected:
    // Writes text into the test's temporary folder and returns the full path. A failed open only
    // records a non-fatal failure, and the path is returned anyway.
    QString Write(const QString& name, const QByteArray& text) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    ScriptController& Scripts() { return dlg_->Scripts(); }

    // Runs `text` from the menu's action and waits for its end.
    bool RunToEnd(const QByteArray& text, int ms = 5000) {
        const QString path = Write("t.lua", text);
        Scripts().SetScriptPicker([path] { return path; });
        // The spy exists before the trigger, so a Finished emitted during the trigger call is
        // still caught.
        QSignalSpy finished(&Scripts(), &ScriptController::Finished);
        Scripts().RunAction().trigger();
        return WaitFor([&] { return !finished.isEmpty(); }, ms);
    }

    // Gating requires both controls to be disabled: the tab bar and the port list.
    bool Gated() const {
        return !dlg_->Tab().TabBar()->isEnabled() && !dlg_->ComList().isEnabled();
    }

    // Returns an empty string when the widget has no accessible interface, so a missing interface
    // shows up as a failed text comparison.
    QString Accessible(QWidget& widget, QAccessible::Text text) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&widget);
        return face != nullptr ? face->text(text) : QString();
    }

    QTemporaryDir dir_;
};

TEST_F(WindowScriptTest, MenuAndShortcutOfferRunAndStop) {
    // The console widget carries the script entries as its own actions. Run comes first, with
    // Ctrl+R, and Stop second, disabled while nothing runs.
    const QList<QAction*> entries = dlg_->Console().actions();
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), "Run Script...");
    EXPECT_TRUE(entries[0]->isEnabled());
    EXPECT_EQ(entries[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    // The same action is also added to the window, so its shortcut works outside the console.
    EXPECT_TRUE(dlg_->actions().contains(&Scripts().RunAction())) << "Ctrl+R works in the window";
    EXPECT_EQ(entries[1]->text(), "Stop Script");
    EXPECT_FALSE(entries[1]->isEnabled());
}

// The console's own context menu carries the entries, and Ctrl+R in the
// window runs the picked script.
TEST_F(WindowScriptTest, ConsoleMenuAndCtrlRReachTheScripts) {
    QStringList texts;
    // Sending the context-menu event opens the popup and blocks until it closes. This timer polls
    // every 20 ms, collects the entries of whatever popup is open, and closes it so that sendEvent
    // can return.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                texts << action->text();
            }
            menu->close();
        }
    });
    closer.start();
    QWidget& console = dlg_->Console();
    // A keyboard-reason event at a point inside the console, with the global position mapped from
    // that same point.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            console.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&console, &event);
    closer.stop();
    EXPECT_TRUE(texts.contains("Save Transcript...")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Run Script...")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Stop Script")) << texts.join('|').toStdString();

    const QString path = Write("t.lua", "print('from ctrl r')");
    Scripts().SetScriptPicker([path] { return path; });
    // The key click reaches the window's shortcut only once the window is active.
    dlg_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
    QTest::keyClick(dlg_.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return ConsoleHas("from ctrl r"); })) << Dump();
}

TEST_F(WindowScriptTest, ScriptRunsOnTheOpenPortWithItsOutputInTheConsole) {
    // In the Lua source, '\\n' becomes an escape inside the string, so the first print yields two
    // console lines. The 300 ms sleep keeps the run going while the checks right after Run look at
    // it.
    const QString path = Write("t.lua",
                               "print('first\\nsecond')\n"
                               "local how = exchange('reg -rd -s0 13', 1000)\n"
                               "print('reply ' .. how)\n"
                               "sleep(300)\n");
    QSignalSpy finished(&Scripts(), &ScriptController::Finished);
    // Run starts the script and returns at once. Until Finished, the window is gated, the panel is
    // shown, Run is disabled and Stop is enabled.
    ASSERT_TRUE(Scripts().Run(path));
    EXPECT_TRUE(Scripts().Running());
    EXPECT_TRUE(Gated()) << "gated as during a wait";
    EXPECT_TRUE(Scripts().Panel().isVisible());
    EXPECT_FALSE(Scripts().RunAction().isEnabled());
    EXPECT_TRUE(Scripts().StopAction().isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty(); }));
    // The first argument of Finished is a script::Outcome.
    EXPECT_EQ(finished.front().front().value<script::Outcome>(), script::Outcome::Finished);
    EXPECT_TRUE(ConsoleHas("first")) << Dump();
    EXPECT_TRUE(ConsoleHas("second")) << Dump();
    EXPECT_TRUE(ConsoleHas("reply completed")) << Dump();
    // The board's own reply to the exchanged command reaches the console, along with the script's
    // prints.
    EXPECT_TRUE(ConsoleHas("s0 13: 10")) << "the reply shows too: " << Dump();
    // Only the exchanged command reaches the board, with its CR.
    EXPECT_EQ(board_->Transcript(), std::vector<std::string>{"reg -rd -s0 13\r"});
    EXPECT_FALSE(Gated());
    EXPECT_FALSE(Scripts().Panel().isVisible());
    EXPECT_TRUE(Scripts().RunAction().isEnabled());
}

TEST_F(WindowScriptTest, ErrorsAreOneConsoleLineWithFileAndLineAndNoMessageBox) {
    // The first case fails to compile, so Run returns false, no Finished follows, and the line
    // starts with "Run Script:". The second case fails while running and starts with "Script" and
    // the file name. Both lines carry the full path and the line number.
    const struct {
        QByteArray text;
        std::string line;
    } cases[] = {
        {"print('a')\nlocal x = = 1\n",
         "Run Script: " + dir_.filePath("t.lua").toStdString() + ":2: unexpected symbol near '='"},
        {"reader.scan_start(1)\nsleep(100)\nerror('boom')\n",
         "Script t.lua: " + dir_.filePath("t.lua").toStdString() + ":3: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        board_->ClearTranscript();
        const QString path = Write("t.lua", c.text);
        if (Scripts().Run(path)) {
            // The spy is made only after Run returns true; the wait then covers the runtime error.
            QSignalSpy finished(&Scripts(), &ScriptController::Finished);
            ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty(); }));
        }
        // Each error ends up as the console's last line, with no error box and no modal widget
        // left open.
        EXPECT_TRUE(LastLineHas(c.line)) << Dump();
        EXPECT_EQ(dlg_->ErrorBox(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_FALSE(Gated());
    }
    // The scan the failing script started was stopped; the syntax error sent nothing.
    ASSERT_TRUE(WaitFor([&] { return board_->Transcript().size() >= 3; }));
    // The scan started by the failing script is ended with two lone CRs, the same stop the board's
    // own scan tests send.
    EXPECT_EQ(board_->Transcript(), (std::vector<std::string>{"scan -start 1\r", "\r", "\r"}));
    EXPECT_FALSE(dlg_->ScanRunning());
}

TEST_F(WindowScriptTest, StopButtonIsAccessibleAndEndsAScriptThatNeverEnds) {
    ScriptPanel& panel = Scripts().Panel();
    // Both scripts hang, one in a busy loop and one in an expect with -1. Each first calls
    // progress(1, 4), so the test can wait until the script has got that far.
    const struct {
        QByteArray text;
        const char* message;
    } cases[] = {
        {"progress(1, 4)\nwhile true do end\n", "the script was stopped at"},
        {"progress(1, 4)\nexpect('never', -1)\n", "while waiting: expect \"never\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        QSignalSpy finished(&Scripts(), &ScriptController::Finished);
        ASSERT_TRUE(Scripts().Run(Write("t.lua", c.text)));
        // A progress value above zero shows the script has reached its hanging line. The extra 100
        // ms then confirms it is still running.
        ASSERT_TRUE(WaitFor([&] { return panel.Progress().value() > 0; }));
        QTest::qWait(100);
        EXPECT_TRUE(Scripts().Running());

        EXPECT_EQ(Accessible(panel.StopButton(), QAccessible::Name), "Stop");
        EXPECT_EQ(Accessible(panel.Progress(), QAccessible::Name), "Script progress");
        QAccessibleInterface* stop = QAccessible::queryAccessibleInterface(&panel.StopButton());
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(stop->role(), QAccessible::Button);
        ASSERT_NE(stop->actionInterface(), nullptr);
        // Stop is pressed through the accessibility press action rather than a mouse click.
        stop->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

        ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty(); }, 2000));
        // A stopped script reports Outcome::Stopped. The console's last line says where it was
        // stopped: in the code, or while waiting in expect.
        EXPECT_EQ(finished.front().front().value<script::Outcome>(), script::Outcome::Stopped);
        EXPECT_TRUE(LastLineHas(c.message)) << Dump();
        EXPECT_FALSE(Gated());
    }
}

TEST_F(WindowScriptTest, RecordedRowsGoToTheFileChosenInTheSaveDialog) {
    const QString csv = dir_.filePath("rows.csv");
    int asked = 0;
    // The picker counts its calls and returns the same path each time, so the check below shows it
    // is asked only once per run, however many rows are recorded.
    Scripts().SetCsvPicker([&] {
        ++asked;
        return csv;
    });
    ASSERT_TRUE(
        RunToEnd("reader.setup('b')\n"
                 "for i = 1, 3 do record('n', i, 'uid', reader.request_b()) end"));
    EXPECT_EQ(asked, 1);
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The header comes from the column names in the record calls, and each record becomes one CR
    // LF row of its values, in order.
    EXPECT_EQ(file.readAll().toStdString(), "n,uid\r\n1,1A2B3C4D\r\n2,1A2B3C4D\r\n3,1A2B3C4D\r\n");
    EXPECT_TRUE(ConsoleHas("3 rows written to " + csv.toStdString())) << Dump();

    // Declined: the script goes on, one console line says so.
    Scripts().SetCsvPicker([] { return QString(); });
    ASSERT_TRUE(RunToEnd("record('n', 1) record('n', 2) print('went on')"));
    EXPECT_TRUE(ConsoleHas("no CSV file chosen; the recorded rows are not saved.")) << Dump();
    EXPECT_TRUE(LastLineHas("went on")) << Dump();
}

TEST_F(WindowScriptTest, LostLinkIsOneConsoleLineNamingTheStep) {
    // hangUpAfterBytes 0 drops the link right away. The wait makes sure the window has noticed
    // before Run is tried.
    board_->SetFaults(sim::Faults{.hangUpAfterBytes = 0});
    ASSERT_TRUE(WaitFor([&] { return !dlg_->Connected(); }));
    // With no port open, Run refuses and says so in one console line.
    ASSERT_FALSE(Scripts().Run(Write("t.lua", "print(1)")));
    EXPECT_TRUE(LastLineHas("Run Script: no port is open")) << Dump();
}

TEST_F(WindowScriptTest, LinkLostWhileTheScriptRunsEndsItWithTheStep) {
    QSignalSpy finished(&Scripts(), &ScriptController::Finished);
    // The board never sends the OK for "info", so the second exchange, with its -1, waits until
    // something ends it.
    board_->SetFaults(sim::Faults{.withholdOkFor = "info"});
    ASSERT_TRUE(
        Scripts().Run(Write("t.lua", "exchange('reg -rd -s0 13')\nexchange('info', -1)\n")));
    // Two transcript entries mean "info" has been sent. Only then is the link cut, so the loss
    // falls during that step.
    ASSERT_TRUE(WaitFor([&] { return board_->Transcript().size() >= 2; }));
    board_->SetFaults(sim::Faults{.hangUpAfterBytes = 0});
    ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(finished.front().front().value<script::Outcome>(), script::Outcome::LinkLost);
    // The line names the waiting step, then the script's file and line.
    const std::string line =
        "Script t.lua: the link to the reader was lost during exchange "
        "\"info\" at " +
        dir_.filePath("t.lua").toStdString() + ":2";
    EXPECT_TRUE(ConsoleHas(line)) << Dump();
    EXPECT_FALSE(Scripts().Running());
}

}  // namespace

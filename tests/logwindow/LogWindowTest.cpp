// The exchange log window on the main window and the simulated board: how it
// opens, the rows it shows live, search, copy, the bytes view, the filter,
// the exports, the settings it keeps and what assistive technology reads.
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include "Iso15693Page.h"
#include "LogWindowSupport.h"
#include "Settings.h"
#include "TypeAPage.h"
#include "WindowFixture.h"

namespace {

using namespace logwindow;
using Cells = std::vector<std::string>;

// "12.345" as microseconds.
std::int64_t Micros(const std::string& ms) {
    // Parses a cell of milliseconds with three decimals: "12.345" gives 12 * 1000 + 345 = 12345
    // µs.
    const std::size_t dot = ms.find('.');
    EXPECT_NE(dot, std::string::npos) << ms;
    EXPECT_EQ(ms.size() - dot, 4U) << ms;  // three decimals
    const std::int64_t whole = std::stoll(ms.substr(0, dot));
    const std::int64_t part = std::stoll(ms.substr(dot + 1));
    // The sign is read from the string because "-0.250" parses its whole part as 0. The string
    // check gives 0 - 250 = -250 rather than +250.
    return ms[0] == '-' ? whole * 1000 - part : whole * 1000 + part;
}

// Reads CSV as RFC 4180 writes it.
std::vector<Cells> ParseCsv(const std::string& text) {
    // Starts with one open row. Every CR LF outside quotes closes the current cell and row and
    // opens the next, so text ending in CR LF leaves an empty row for the pop_back below.
    std::vector<Cells> rows(1);
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote and a single one ends the
            // quoting. Anything else, including a comma or line break, is cell text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(cell));
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(std::move(cell));
            cell.clear();
            rows.emplace_back();
            ++i;
        } else {
            cell += c;
        }
    }
    rows.pop_back();  // after the last line end
    return rows;
}

std::string ReadAll(const QString& path) {
    // Binary mode keeps the CR LF line ends byte for byte.
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `action`, reading and closing the message boxes it opens.
std::vector<std::string> Messages(const std::function<void()>& action) {
    std::vector<std::string> messages;
    // The 20 ms timer can only fire while an event loop runs inside `action`, such as a modal
    // box's own. Each time it fires, it records and accepts whatever message box is then modal.
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            messages.push_back(box->text().toStdString());
            box->accept();
        }
    });
    timer.start();
    action();
    timer.stop();
    return messages;
}

// Captions are compared exactly, ampersand mnemonics included. Returns null and records a failure
// when no button matches.
QPushButton* Button(QWidget& window, const QString& caption) {
    for (auto* button : window.findChildren<QPushButton*>()) {
        if (button->text() == caption) {
            return button;
        }
    }
    ADD_FAILURE() << "no button " << caption.toStdString();
    return nullptr;
}

class LogWindowTest : public WindowFixture {
protected:
    // Opens the window through the console's context menu. It throws when none opened, because it
    // returns a reference and has nothing to bind it to.
    ExchangeLogWindow& Open() {
        PickFromConsoleMenu(*dlg_, "Exchange Log");
        ExchangeLogWindow* window = OpenLogWindow();
        if (window == nullptr) {
            throw std::runtime_error("the exchange log window did not open");
        }
        return *window;
    }

    // Clicks and returns at once, leaving any wait to the caller.
    void Press(ProtocolPage& page, int button) { page.Get<QPushButton>(button)->click(); }
    // Presses a button and waits for the board's completion line.
    void PressAndAwaitOk(ProtocolPage& page, int button) {
        Press(page, button);
        EXPECT_TRUE(WaitFor([this] { return dlg_->Completed(); })) << Dump();
    }

    // Waits until the table shows a row with `text` whose exchange has a
    // round trip (or `roundTrip` when given); returns its row.
    static int AwaitExchange(const ExchangeLogModel& model, const std::string& text,
                             const std::string& roundTrip = {}) {
        // Holds the row found at the last look, or -1 when no row held the text by the time the
        // wait ended.
        int row = -1;
        WaitFor([&] {
            row = RowWithText(model, text);
            const std::string shown =
                row < 0 ? std::string()
                        : model.CellText(row, ExchangeLogModel::RoundTrip).toStdString();
            // With no roundTrip given, any shown value other than "no completion" counts, whether
            // a time or "timed out".
            return roundTrip.empty() ? !shown.empty() && shown != "no completion"
                                     : shown == roundTrip;
        });
        return row;
    }
};

TEST_F(LogWindowTest, OpensFromTheConsoleMenuAndWithCtrlLAsAWindowOfItsOwn) {
    const QSize mainSize = dlg_->size();
    const auto captions = PickFromConsoleMenu(*dlg_, "Exchange Log");
    // The console's own entries stay; the window's follows them.
    const auto at = [&captions](const std::string& caption) {
        return std::find(captions.begin(), captions.end(), caption) - captions.begin();
    };
    EXPECT_LT(at("Save Transcript..."), at("Exchange Log")) << ::testing::PrintToString(captions);
    EXPECT_LT(at("Exchange Log"), std::ssize(captions));
    ExchangeLogWindow* log = OpenLogWindow();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isWindow());
    // A top-level window of its own and not a child of the main window, so resizing it leaves the
    // main window's size alone.
    EXPECT_FALSE(dlg_->isAncestorOf(log));
    EXPECT_EQ(log->windowTitle(), "Exchange Log");
    log->resize(1100, 700);
    EXPECT_EQ(log->size(), QSize(1100, 700));  // resizable
    EXPECT_EQ(dlg_->size(), mainSize);
    EXPECT_TRUE(dlg_->Console().isVisible());

    log->close();
    EXPECT_EQ(OpenLogWindow(), nullptr);
    dlg_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
    // Ctrl+L goes to the main window, which must be active to receive it.
    QTest::keyClick(dlg_.get(), Qt::Key_L, Qt::ControlModifier);
    // Closing only hid the window; Ctrl+L shows the same object again with its rows kept.
    EXPECT_EQ(OpenLogWindow(), log);  // the same window, with its rows
    EXPECT_EQ(dlg_->size(), mainSize);
}

TEST_F(LogWindowTest, RowsFollowTheExchangesLiveTimedFromThePortsOpening) {
    ExchangeLogWindow& log = Open();
    const ExchangeLogModel& model = log.Model();
    // What the log held before the window opened: the opening and the info exchange.
    ASSERT_GE(model.rowCount(), 3);
    const Cells ready = RowCells(model, 0);
    EXPECT_EQ(ready[ExchangeLogModel::Text], board_->SlavePath() + " ready");
    // Time counts from the port's opening, so the ready line is at 0 or later.
    EXPECT_GE(Micros(ready[ExchangeLogModel::Time]), 0);
    EXPECT_EQ(ready[ExchangeLogModel::Direction], "local");
    const Cells info = RowCells(model, 1);
    EXPECT_EQ(info[ExchangeLogModel::Text], "info\\r");
    EXPECT_EQ(info[ExchangeLogModel::Direction], "sent");
    EXPECT_EQ(info[ExchangeLogModel::Annotation], "reader information");
    // The info exchange is the session's first, numbered 1.
    EXPECT_EQ(info[ExchangeLogModel::Exchange], "1");

    ProtocolPage& typeA = dlg_->TypeA();
    PressAndAwaitOk(typeA, TypeAPage::kReqa);
    const int reqa = AwaitExchange(model, "a -reqa\\r");
    ASSERT_GE(reqa, 0) << Dump();
    const Cells sent = RowCells(model, reqa);
    EXPECT_EQ(sent[ExchangeLogModel::Annotation], "REQA");
    EXPECT_EQ(sent[ExchangeLogModel::Direction], "sent");

    // The exchange's rows: one number, one band, apart from the rows around them.
    int last = reqa;
    // Walks forward while the next row carries the REQA's exchange number; the last such row must
    // be the completion.
    while (last + 1 < model.rowCount() &&
           model.CellText(last + 1, ExchangeLogModel::Exchange).toStdString() ==
               sent[ExchangeLogModel::Exchange]) {
        ++last;
    }
    ASSERT_GT(last, reqa);
    EXPECT_EQ(model.CellText(last, ExchangeLogModel::Annotation).toStdString(), "completion");
    EXPECT_NE(model.CellText(last, ExchangeLogModel::Text).toStdString().find("OK"),
              std::string::npos);
    // The band is read as the background of the direction column.
    auto band = [&model](int row) {
        return model.data(model.index(row, ExchangeLogModel::Direction), Qt::BackgroundRole);
    };
    for (int row = reqa; row <= last; ++row) {
        EXPECT_EQ(band(row), band(reqa)) << row;
        EXPECT_EQ(model.CellText(row, ExchangeLogModel::Exchange).toStdString(),
                  sent[ExchangeLogModel::Exchange]);
    }
    // The row before the REQA belongs to another exchange, so its band differs.
    EXPECT_NE(band(reqa - 1), band(reqa));

    // Times rise from the opening, each gap is the step from the row before,
    // and the round trip runs from the sent line to the completion line.
    for (int row = 1; row < model.rowCount(); ++row) {
        const Cells cells = RowCells(model, row);
        const std::int64_t step =
            Micros(cells[ExchangeLogModel::Time]) - Micros(RowCells(model, row - 1)[0]);
        EXPECT_GE(step, 0) << row;
        EXPECT_EQ(Micros(cells[ExchangeLogModel::Gap]), step) << row;
    }
    // For example, a sent line at 2.000 and its completion at 5.250 give a round trip of 3.250.
    EXPECT_EQ(Micros(sent[ExchangeLogModel::RoundTrip]),
              Micros(model.CellText(last, ExchangeLogModel::Time).toStdString()) -
                  Micros(sent[ExchangeLogModel::Time]));

    // Closed, it no longer follows; opened again, it takes up what came meanwhile.
    log.close();
    const int rows = model.rowCount();
    PressAndAwaitOk(typeA, TypeAPage::kWupa);
    // Three refresh periods give a following window time to add the WUPA rows; the closed one must
    // add none.
    QTest::qWait(3 * ExchangeLogWindow::kRefreshMs);
    EXPECT_EQ(model.rowCount(), rows);
    Open();
    // Reopening reads what arrived meanwhile and appends it after the rows it already had.
    EXPECT_GE(RowWithText(model, "a -wupa\\r"), rows);
}

TEST_F(LogWindowTest, SearchHighlightsAndMovesThroughMatchesCopyAndBytes) {
    ExchangeLogWindow& log = Open();
    const ExchangeLogModel& model = log.Model();
    PressAndAwaitOk(dlg_->TypeA(), TypeAPage::kReqa);
    PressAndAwaitOk(dlg_->TypeA(), TypeAPage::kWupa);
    ASSERT_GE(AwaitExchange(model, "a -wupa\\r"), 0) << Dump();
    // The REQA and the WUPA each draw one ATQA reply, so there are exactly two.
    std::vector<int> atqa;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.CellText(row, ExchangeLogModel::Text).contains("ATQA")) {
            atqa.push_back(row);
        }
    }
    ASSERT_EQ(atqa.size(), 2U);

    log.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&log));
    QTest::keyClick(&log, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(log.FindField().hasFocus());
    QTest::keyClicks(&log.FindField(), "atqa");
    auto background = [&model](int row, int column) {
        return model.data(model.index(row, column), Qt::BackgroundRole);
    };
    // The matching text cell is highlighted apart from its row's other cells. The row before the
    // first match holds no match and keeps one background across its cells.
    EXPECT_NE(background(atqa[0], ExchangeLogModel::Text),
              background(atqa[0], ExchangeLogModel::Direction));
    EXPECT_EQ(background(atqa[0] - 1, ExchangeLogModel::Text),
              background(atqa[0] - 1, ExchangeLogModel::Direction));

    // Enter and F3 go forward round the end, Shift+F3 back.
    QTest::keyClick(&log.FindField(), Qt::Key_Return);
    EXPECT_EQ(log.Table().currentIndex().row(), atqa[0]);
    QTest::keyClick(&log, Qt::Key_F3);
    EXPECT_EQ(log.Table().currentIndex().row(), atqa[1]);
    QTest::keyClick(&log, Qt::Key_F3);
    EXPECT_EQ(log.Table().currentIndex().row(), atqa[0]);
    QTest::keyClick(&log, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(log.Table().currentIndex().row(), atqa[1]);

    // The bytes of the current row, in hex.
    const std::string bytes = log.BytesView().toPlainText().toStdString();
    const std::string text = model.RowAt(atqa[1])->text;
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(bytes.rfind(std::to_string(text.size()) + " bytes\n0000  ", 0), 0U) << bytes;
    EXPECT_NE(bytes.find("41 54 51 41 3A 20"), std::string::npos) << bytes;  // "ATQA: "

    // The selected rows, copied as text.
    log.Table().selectionModel()->select(
        QItemSelection(model.index(atqa[0], 0), model.index(atqa[0] + 1, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    log.Table().setFocus();
    QTest::keyClick(&log.Table(), Qt::Key_C, Qt::ControlModifier);
    auto line = [&model](int row) {
        QStringList cells;
        for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
            cells << model.CellText(row, column);
        }
        return cells.join('\t');
    };
    // Cells are joined by tabs and rows by a newline, with no newline after the last row.
    EXPECT_EQ(QApplication::clipboard()->text(), line(atqa[0]) + '\n' + line(atqa[0] + 1));

    log.FindField().setText("no such text");
    // FindNext returns false when nothing matches and says so in the status line.
    EXPECT_FALSE(log.FindNext());
    EXPECT_EQ(log.Status().text(), "No row holds \"no such text\".");
}

TEST_F(LogWindowTest, FilterShowsExchangesThatTimedOutOrGotNoCompletion) {
    ExchangeLogWindow& log = Open();
    const ExchangeLogModel& model = log.Model();
    QComboBox& filter = log.FilterBox();
    const int unfinished = filter.findText("Exchanges that timed out or got no completion");
    ASSERT_GE(unfinished, 0);
    filter.setCurrentIndex(unfinished);
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so
    // the signal is emitted here to reach the window's handler.
    emit filter.activated(unfinished);
    EXPECT_EQ(model.Filter(), LogFilter::Unfinished);
    EXPECT_EQ(model.rowCount(), 0);  // the info exchange completed

    // The board withholds its OK, so the REQA's exchange stays open and shows no completion.
    sim::Faults withhold;
    withhold.withholdOk = true;
    board_->SetFaults(withhold);
    Press(dlg_->TypeA(), TypeAPage::kReqa);
    ASSERT_GE(AwaitExchange(model, "a -reqa\\r", "no completion"), 0) << Dump();
    // The open exchange's ATQA reply is shown too, as the last row.
    EXPECT_TRUE(WaitFor([&] {
        return model.CellText(model.rowCount() - 1, ExchangeLogModel::Text).contains("ATQA");
    }));

    // With the faults cleared, sending WUPA ends the still-open REQA exchange as timed out.
    board_->SetFaults({});
    PressAndAwaitOk(dlg_->TypeA(), TypeAPage::kWupa);
    EXPECT_GE(AwaitExchange(model, "a -reqa\\r", "timed out"), 0);
    QTest::qWait(3 * ExchangeLogWindow::kRefreshMs);
    EXPECT_EQ(RowWithText(model, "a -wupa\\r"), -1);  // it completed
    // Every row left belongs to the REQA's single exchange.
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(model.CellText(row, ExchangeLogModel::Exchange),
                  model.CellText(0, ExchangeLogModel::Exchange));
    }
}

TEST_F(LogWindowTest, ExportsCsvAndTheTranscriptAndSaysWhenAPathCannotBeWritten) {
    ExchangeLogWindow& log = Open();
    const ExchangeLogModel& model = log.Model();
    // Switching to the page at index 2 sends its set-up line, whose completion is awaited before
    // the inventory.
    dlg_->Tab().TabBar()->setCurrentIndex(2);  // ISO15693: its set-up line
    ASSERT_TRUE(WaitFor([this] { return dlg_->Completed(); }));
    Press(dlg_->Iso15693(), Iso15693Page::kInventory);
    const int inventory = AwaitExchange(model, "v -inv16\\r");
    ASSERT_GE(inventory, 0) << Dump();
    EXPECT_EQ(model.CellText(inventory, ExchangeLogModel::Annotation),
              "ISO15693 INVENTORY, 16 slots");

    QTemporaryDir dir;
    const QString csvPath = dir.filePath("log.csv");
    QString error;
    ASSERT_TRUE(log.ExportCsv(csvPath, error)) << error.toStdString();
    // One header row plus one row per table row, each equal to the table's cells.
    const std::vector<Cells> csv = ParseCsv(ReadAll(csvPath));
    ASSERT_EQ(csv.size(), static_cast<std::size_t>(model.rowCount()) + 1);
    EXPECT_EQ(csv[0], (Cells{"Time (ms)", "Gap (ms)", "Direction", "Exchange", "Round trip (ms)",
                             "Text", "Annotation"}));
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(csv[static_cast<std::size_t>(row) + 1], RowCells(model, row)) << row;
    }
    // A cell holding a comma is quoted, and rows end in CR LF.
    EXPECT_NE(ReadAll(csvPath).find(",\"ISO15693 INVENTORY, 16 slots\"\r\n"), std::string::npos);

    // The transcript is what Save Transcript writes.
    const QString transcript = dir.filePath("transcript.txt");
    const QString saved = dir.filePath("saved.txt");
    ASSERT_TRUE(log.ExportTranscript(transcript, error)) << error.toStdString();
    ASSERT_TRUE(dlg_->Console().WriteTranscript(saved, error)) << error.toStdString();
    // Byte for byte the same as the console's Save Transcript and as the log's own Render.
    EXPECT_EQ(ReadAll(transcript), ReadAll(saved));
    EXPECT_EQ(ReadAll(transcript), dlg_->Session().Log().Render());

    // A path that cannot be written: a message, and the log and the table keep everything.
    const std::size_t entries = dlg_->Session().Log().Entries().size();
    const int rows = model.rowCount();
    const QString bad = dir.filePath("no-such-folder/log.csv");
    // The path asker stands in for the file dialog and always answers with a path inside a folder
    // that does not exist.
    log.SetPathAsker([&bad](const QString&, const QString&, const QString&) { return bad; });
    // Captions as the buttons carry them, with ampersand mnemonics.
    for (const QString caption : {"&Export CSV...", "Export &Transcript..."}) {
        QPushButton* button = Button(log, caption);
        ASSERT_NE(button, nullptr);
        const auto messages = Messages([button] { button->click(); });
        // Each failed export shows exactly one message, and that message names the path.
        ASSERT_EQ(messages.size(), 1U) << caption.toStdString();
        EXPECT_EQ(messages[0].rfind("Could not write " + bad.toStdString() + ": ", 0), 0U)
            << messages[0];
        EXPECT_FALSE(QFile::exists(bad));
    }
    EXPECT_EQ(dlg_->Session().Log().Entries().size(), entries);
    EXPECT_EQ(model.rowCount(), rows);
    // The same failure through the direct call reports it in the error text instead.
    EXPECT_FALSE(log.ExportCsv(bad, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(LogWindowTest, KeepsItsPlaceAndFilterInASectionOfItsOwn) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("Kestrix.ini").toStdString();
    // A user's file with another section, a comment and a stray line, all of which the window must
    // leave as they are.
    const std::string before =
        "[Setting]\nPosition=3\n; a comment the user wrote\n[Other]\nkey=value\nstray line\n";
    std::ofstream(path) << before;
    const QRect place(40, 50, 700, 400);
    {
        ExchangeLogWindow log(dlg_->Session(), path);
        log.show();
        log.setGeometry(place);
        log.SetFilter(LogFilter::Received);
        log.close();
    }
    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    EXPECT_EQ(ini.Get("ExchangeLog", "Filter"), "received");
    EXPECT_EQ(ini.GetInt("ExchangeLog", "Width", 0), 700);
    EXPECT_EQ(ini.GetInt("ExchangeLog", "Height", 0), 400);
    const std::string after = ReadAll(QString::fromStdString(path));
    EXPECT_EQ(after.rfind(before, 0), 0U) << after;  // what was there stays as it was
    // The earlier text ends in a newline, so the new section follows a blank line.
    EXPECT_EQ(after.substr(before.size()).rfind("\n[ExchangeLog]\n", 0), 0U) << after;

    {
        ExchangeLogWindow log(dlg_->Session(), path);
        EXPECT_EQ(log.Model().Filter(), LogFilter::Received);
        EXPECT_EQ(log.FilterBox().currentText(), "Received lines only");
        EXPECT_EQ(log.geometry(), place);
    }

    // Values it cannot use leave the defaults.
    std::ofstream(path) << "[ExchangeLog]\nFilter=sideways\nLeft=-90000\nTop=0\nWidth=20\n";
    ExchangeLogWindow log(dlg_->Session(), path);
    EXPECT_EQ(log.Model().Filter(), LogFilter::All);
    EXPECT_NE(log.geometry().left(), -90000);
    // The width is raised to at least 320 rather than taken as 20.
    EXPECT_GE(log.width(), 320);

    // Where the main window's set-up says to keep them.
    PortSetupOptions options;
    options.settingsPath = "/given/Kestrix.ini";
    // A given settings path wins, and with none the default settings file is used. With fixed
    // ports, as under --port or --simulator, the path is empty and nothing is kept.
    EXPECT_EQ(ExchangeLogWindow::SettingsPathFor(options), "/given/Kestrix.ini");
    options.settingsPath.clear();
    EXPECT_EQ(ExchangeLogWindow::SettingsPathFor(options), SettingsFilePath());
    options.fixedPorts = {"/dev/ttyUSB0"};  // --port, --simulator
    EXPECT_EQ(ExchangeLogWindow::SettingsPathFor(options), "");
}

TEST_F(LogWindowTest, AssistiveTechnologyReadsRowsColumnsAndEveryControl) {
    ExchangeLogWindow& log = Open();
    const ExchangeLogModel& model = log.Model();
    PressAndAwaitOk(dlg_->TypeA(), TypeAPage::kReqa);
    const int reqa = AwaitExchange(model, "a -reqa\\r");
    ASSERT_GE(reqa, 0);

    // The table's accessible interface must expose rows and columns as the model has them.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&log.Table());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->text(QAccessible::Name), "Exchange log");
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->rowCount(), model.rowCount());
    EXPECT_EQ(cells->columnCount(), ExchangeLogModel::ColumnCount);
    EXPECT_EQ(cells->columnDescription(ExchangeLogModel::Annotation), "Annotation");
    for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
        // Each cell is named by its shown text.
        QAccessibleInterface* cell = cells->cellAt(reqa, column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), model.CellText(reqa, column)) << column;
    }

    auto name = [](QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        // Gives an empty name when the widget has no accessible interface, which the checks below
        // then fail.
        return accessible == nullptr ? QString() : accessible->text(QAccessible::Name);
    };
    // A list box is named by its value; its caption is its label.
    QAccessibleInterface* filter = QAccessible::queryAccessibleInterface(&log.FilterBox());
    // The filter box has exactly one label relation, and its name is the caption.
    const auto labels = filter->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->text(QAccessible::Name), "Show:");
    EXPECT_EQ(name(&log.FindField()), "Find:");
    EXPECT_EQ(name(&log.BytesView()), "Bytes of the current row:");
    // Every button, whatever its caption, must carry an accessible name.
    for (auto* button : log.findChildren<QPushButton*>()) {
        EXPECT_FALSE(name(button).isEmpty()) << button->text().toStdString();
    }
}

}  // namespace

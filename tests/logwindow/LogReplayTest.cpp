// A session recorded through the real window on the simulated board (a type A
// activation over two cascade levels, a Type 2 Tag read, an ISO15693
// inventory), its transcript exported from the exchange log window and
// replayed by a second board: the pages fill the same fields and the log
// window shows the same rows, their times aside.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "Iso15693Page.h"
#include "LogWindowSupport.h"
#include "SimulatedReader.h"
#include "TypeAPage.h"

namespace {

using namespace logwindow;
using Lines = std::vector<std::string>;

struct Session {
    Lines fields;             // every field of the pages used, and the inventory's entries
    std::vector<Lines> rows;  // the log window's rows without their times
    std::string transcript;   // as exported
};

bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// Runs the session on `board` through the window; exports the transcript to `path`.
Session RunSession(sim::SimulatedReader& board, const QString& path) {
    Session out;
    PortSetupOptions options;
    options.fixedPorts = {board.SlavePath()};
    options.rememberPosition = false;
    MainWindow dlg(options);
    dlg.OnInitDialog();
    dlg.show();
    EXPECT_TRUE(WaitFor([&] { return dlg.Completed(); }));

    dlg.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClick(&dlg, Qt::Key_L, Qt::ControlModifier);
    ExchangeLogWindow* log = OpenLogWindow();
    if (log == nullptr) {
        ADD_FAILURE() << "Ctrl+L opened no exchange log window";
        return out;
    }

    auto press = [&dlg](ProtocolPage& page, int button) {
        page.Get<QPushButton>(button)->click();
        EXPECT_TRUE(WaitFor([&] { return dlg.Completed(); }));
    };
    TypeAPage& typeA = dlg.TypeA();
    press(typeA, TypeAPage::kReqa);
    press(typeA, TypeAPage::kAntiCol1);
    press(typeA, TypeAPage::kSel1);
    press(typeA, TypeAPage::kAntiCol2);
    press(typeA, TypeAPage::kSel2);
    typeA.Get<QLineEdit>(TypeAPage::kAddrEdit)->setText("04");
    press(typeA, TypeAPage::kRead);
    dlg.Tab().TabBar()->setCurrentIndex(2);
    EXPECT_TRUE(WaitFor([&] { return dlg.Completed(); }));
    Iso15693Page& vicinity = dlg.Iso15693();
    press(vicinity, Iso15693Page::kInventory);

    const ExchangeLogModel& model = log->Model();
    const ExchangeLog& entries = dlg.Session().Log();
    EXPECT_TRUE(
        WaitFor([&] { return model.rowCount() == static_cast<int>(entries.Entries().size()); }));
    for (ProtocolPage* page : std::initializer_list<ProtocolPage*>{&typeA, &vicinity}) {
        for (const QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            out.fields.push_back(edit->text().toStdString());
        }
        for (const QComboBox* box : page->findChildren<QComboBox*>()) {
            for (int i = 0; i < box->count(); ++i) {
                out.fields.push_back(box->itemText(i).toStdString());
            }
        }
    }
    for (int row = 0; row < model.rowCount(); ++row) {
        Lines cells = RowCells(model, row);
        std::string& text = cells[ExchangeLogModel::Text];
        ReplaceAll(text, board.SlavePath(), "PORT");  // each board has a port of its own
        // Times differ; whether and how an exchange ended does not.
        std::string& roundTrip = cells[ExchangeLogModel::RoundTrip];
        if (!roundTrip.empty() && roundTrip != "timed out" && roundTrip != "no completion") {
            roundTrip = "completed";
        }
        cells.erase(cells.begin() + ExchangeLogModel::Gap);
        cells.erase(cells.begin() + ExchangeLogModel::Time);
        out.rows.push_back(std::move(cells));
    }
    QString error;
    EXPECT_TRUE(log->ExportTranscript(path, error)) << error.toStdString();
    out.transcript = entries.Render();
    return out;
}

TEST(LogReplay, AReplayedTranscriptFillsThePagesAndTheLogAsTheBoardDid) {
    QTemporaryDir dir;
    const QString path = dir.filePath("session.txt");

    sim::SimulatedReader board;
    ASSERT_TRUE(board.Start()) << board.error();
    const Session recorded = RunSession(board, path);
    board.Stop();
    ASSERT_FALSE(recorded.rows.empty());

    // What the window knew about the activation: the cascade tag and the UID.
    auto annotated = [&recorded](const std::string& text) {
        return std::any_of(recorded.rows.begin(), recorded.rows.end(), [&](const Lines& row) {
            return row[ExchangeLogModel::Annotation - 2].find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(annotated("cascade tag: UID continues at the next level"));
    EXPECT_TRUE(annotated("UID 041A2B3C4D5E6F (7 bytes)"));
    EXPECT_TRUE(annotated("Type 2 Tag READ, page 04"));
    EXPECT_TRUE(annotated("UID E004015012345678"));

    sim::Options replay;
    replay.replayPath = path.toStdString();
    replay.replayFullSpeed = true;
    std::mutex mutex;
    Lines notices;
    replay.replayNotice = [&](const std::string& notice) {
        const std::lock_guard<std::mutex> lock(mutex);
        notices.push_back(notice);
    };
    sim::SimulatedReader replayer(replay);
    ASSERT_TRUE(replayer.Start()) << replayer.error();
    const Session replayed = RunSession(replayer, dir.filePath("replayed.txt"));

    EXPECT_EQ(replayed.fields, recorded.fields);
    ASSERT_EQ(replayed.rows.size(), recorded.rows.size()) << recorded.transcript << "\n---\n"
                                                          << replayed.transcript;
    for (std::size_t row = 0; row < recorded.rows.size(); ++row) {
        EXPECT_EQ(replayed.rows[row], recorded.rows[row]) << "row " << row;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& notice : notices) {
        EXPECT_EQ(notice.find("no reply"), std::string::npos) << notice;
    }
}

}  // namespace

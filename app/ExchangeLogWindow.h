// The exchange log window: every line sent and received, with its time since
// the port was opened, the gap to the line before, its direction, its text
// with control characters visible and what the tool knows about it; the
// lines of one exchange grouped with the exchange's round trip. It follows
// the session's log while it is shown (in batches, see kRefreshMs),
// searches, filters, copies, shows a row's bytes in hex and exports CSV or
// the transcript. Its place and filter are kept in the settings file under
// [ExchangeLog].
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QAction>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "ExchangeLogModel.h"
#include "PortSetup.h"
#include "ReaderSession.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

class ExchangeLogWindow : public QWidget, private ISessionListener {
    Q_OBJECT
public:
    // The log is taken up at most every kRefreshMs; every kStreamRefreshMs
    // once it has kept growing for kStreamAfterMs.
    static constexpr int kRefreshMs = 50;
    static constexpr int kStreamRefreshMs = 250;
    static constexpr int kStreamAfterMs = 500;
    static constexpr const char* kSection = "ExchangeLog";

    // `settingsPath` empty: the place and filter are not kept.
    ExchangeLogWindow(ReaderSession& session, std::string settingsPath, QWidget* parent = nullptr);
    ~ExchangeLogWindow() override;

    // Where the window keeps its settings for a main window set up with
    // `options`: the file given there; else the user's settings file when
    // the port list remembers its position too (no --port, no --simulator);
    // else nowhere.
    static std::string SettingsPathFor(const PortSetupOptions& options);

    ExchangeLogModel& Model() { return model_; }
    QTableView& Table() { return *table_; }
    QComboBox& FilterBox() { return *filter_; }
    QLineEdit& FindField() { return *find_; }
    QPlainTextEdit& BytesView() { return *bytes_; }
    QLabel& Status() { return *status_; }

    void SetFilter(LogFilter filter);
    // Moves to the next (or previous) row holding the searched text, round
    // the end; false when no row holds it.
    bool FindNext(bool backwards = false);
    // The selected rows, one line each, the columns apart by tabs.
    QString SelectedText() const;
    // Writes the rows shown (under the filter) as CSV, or the session's
    // transcript as Save Transcript writes it. On failure the file is left
    // as it was and `error` says why.
    bool ExportCsv(const QString& path, QString& error) const;
    bool ExportTranscript(const QString& path, QString& error) const;
    // Asks where to export (title, suggested name, file types); an empty
    // answer exports nothing. A file dialog unless set otherwise.
    using PathAsker =
        std::function<QString(const QString& title, const QString& name, const QString& types)>;
    void SetPathAsker(PathAsker asker) { askPath_ = std::move(asker); }

    // Hex and characters of a row's bytes, 16 a line.
    static QString HexDump(const std::string& bytes);
    // The CSV field: in double quotes, doubled inside, when it needs them.
    static QString CsvField(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // ISessionListener
    void OnPortError(const std::string&) override {}
    void OnPortLost(const std::string&) override {}
    void OnLogChanged() override;

    void Refresh();
    void ApplyFilter(LogFilter filter);
    void ShowBytes();
    void Copy();
    void Export(bool csv);
    void LoadSettings();
    void SaveSettings();

    ReaderSession& session_;
    std::string settingsPath_;
    ExchangeLogModel model_;
    QTableView* table_ = nullptr;
    QComboBox* filter_ = nullptr;
    QLineEdit* find_ = nullptr;
    QPlainTextEdit* bytes_ = nullptr;
    QLabel* status_ = nullptr;
    PathAsker askPath_;
    QTimer refresh_;
    QElapsedTimer sinceRefresh_;
    QElapsedTimer burst_;  // since the log began to grow after a quiet spell
    bool listening_ = false;
    bool shown_ = false;
};

// The "Exchange Log" action (Ctrl+L) of the main window and its console's
// context menu; it opens the window, made on first use. The window goes with
// it, so it must go before the session does.
class ExchangeLogOpener : public QObject {
    Q_OBJECT
public:
    ExchangeLogOpener(QWidget& mainWindow, QWidget& console, ReaderSession& session,
                      std::string settingsPath);
    ~ExchangeLogOpener() override;

    QAction& Action() { return action_; }
    ExchangeLogWindow* Window() const { return window_.get(); }
    void Open();

private:
    QWidget& main_;
    ReaderSession& session_;
    std::string settingsPath_;
    QAction action_;
    std::unique_ptr<ExchangeLogWindow> window_;
};

// The main window: a view of the reader session. It shows the pages in the
// tab control, the COM list, the console and the "Application Error" box,
// hosts the pages (sends, waits in a nested event loop, gating) and wakes
// the session on the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "ConsoleView.h"
#include "DialogBuilder.h"
#include "ExchangeLogWindow.h"
#include "ReaderHost.h"
#include "ReaderSession.h"
#include "ScriptController.h"
#include "TabControl.h"

class QComboBox;
class QEventLoop;
class QPushButton;
class ProtocolPage;
class TypeAPage;
class TypeBPage;
class Iso15693Page;
class MifareClassicPage;
class AdvancedPage;
class ComListAdapter;

class MainWindow : public QDialog, public IReaderHost, private ISessionListener {
    Q_OBJECT
public:
    explicit MainWindow(PortSetupOptions portOptions, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Creates the pages, registers them with the tab control and opens the
    // remembered port.
    void OnInitDialog();

    // IReaderHost
    bool SendCommand(std::string_view text, bool clearConsole) override;
    ExchangeResult Exchange(std::string_view line, int timeoutMs,
                            bool clearConsole = true) override;
    bool Connected() const override;
    bool Waiting() const override { return !waitLoops_.empty(); }
    bool Closing() const override { return closing_; }
    bool ScanRunning() const override;
    void SetScanRunning(bool running) override;
    void AddConsoleLine(const std::string& line) override;
    void BlockingPause(int ms) override;
    void MessageBox(const std::string& caption, const std::string& text, bool error) override;

    // Waits for the last send's completion line in a nested event loop;
    // timeoutMs < 0 waits until completion, a lost link or the window
    // closing. True when the completion line came.
    bool AwaitCompletion(int timeoutMs);
    bool Completed() const;
    int ConsoleLineCount() const;
    std::string ConsoleLine(int index) const;

    // Handlers of the main window's own controls.
    void OnComSelChange();
    void OnRefresh();
    void OnClear();

    ReaderSession& Session() { return *session_; }
    CommandChannel& Channel() { return session_->Channel(); }
    CSerialPort& Port() { return session_->Port(); }
    TabControl& Tab() { return *tab_; }
    ConsoleView& Console() { return *console_; }
    QComboBox& ComList() { return *comList_; }
    TypeAPage& TypeA() { return *typeA_; }
    TypeBPage& TypeB() { return *typeB_; }
    Iso15693Page& Iso15693() { return *iso15693_; }
    MifareClassicPage& MifareClassic() { return *mifareClassic_; }
    AdvancedPage& Advanced() { return *advanced_; }
    ScriptController& Scripts() { return *scripts_; }
    // While a script runs, the command input is gated as during a wait.
    void SetScriptGate(bool gated);
    // The open "Application Error" box, if any.
    QMessageBox* ErrorBox() const { return errorBox_; }

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // ISessionListener
    void OnPortError(const std::string& message) override;
    void OnPortLost(const std::string& message) override;
    void OnExchangeMayHaveEnded() override;
    void OnScanStateChanged(bool running) override;

    // Runs the nested event loop until the exchange of send `serial` ends,
    // the time runs out or the window closes; false when the time ran out.
    bool WaitForExchange(std::uint64_t serial, int timeoutMs);
    void ShowPortError(const QString& message);
    void SetCommandInputEnabled(bool enabled);
    std::vector<ProtocolPage*> Pages() const;

    // Members in the order of construction; destruction runs in reverse.
    QIcon icon_;
    std::unique_ptr<TypeAPage> typeA_;
    std::unique_ptr<TypeBPage> typeB_;
    std::unique_ptr<Iso15693Page> iso15693_;
    std::unique_ptr<MifareClassicPage> mifareClassic_;
    std::unique_ptr<AdvancedPage> advanced_;
    BuiltDialog dialog_;
    TabControl* tab_ = nullptr;
    QComboBox* comList_ = nullptr;
    QPushButton* refresh_ = nullptr;
    ConsoleView* console_ = nullptr;
    std::unique_ptr<ComListAdapter> comListAdapter_;
    std::unique_ptr<ReaderSession> session_;
    std::unique_ptr<ScriptController> scripts_;  // goes before the session
    bool scriptGate_ = false;
    std::unique_ptr<ExchangeLogOpener> exchangeLog_;  // "Exchange Log", Ctrl+L

    std::vector<QEventLoop*> waitLoops_;
    std::uint64_t waitSerial_ = 0;  // the exchange the innermost wait is for
    QTimer showLock_;               // repaints a waiting window once the wait has lasted
    bool closing_ = false;
    QPointer<QMessageBox> errorBox_;
    QStringList errorTexts_;
};

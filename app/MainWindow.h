// The main window: owns the pages, the tab control, the serial port, the
// COM list and the console with its command channel. It is the pages' host
// and the serial port's owner.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QPointer>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TabControl.h"
#include "CommandChannel.h"
#include "ConsoleView.h"
#include "DialogBuilder.h"
#include "PortSetup.h"
#include "ReaderHost.h"
#include "SerialPort.h"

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

class MainWindow : public QDialog, public IReaderHost, public ISerialOwner {
    Q_OBJECT
public:
    explicit MainWindow(PortSetupOptions portOptions, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Creates the pages, registers them with the tab control and opens the
    // remembered port. Returns true.
    bool OnInitDialog();

    // IReaderHost
    void SendCommand(std::string_view text, bool clearConsole) override;
    int ConsoleLineCount() const override;
    std::string ConsoleLine(int index) const override;
    bool Completed() const override;
    bool Connected() const override;
    bool AwaitCompletion(int timeoutMs) override;
    bool Waiting() const override { return !waitLoops_.empty(); }
    bool Closing() const override { return closing_; }
    void AddConsoleLine(const std::string& line) override;
    void BlockingPause(int ms) override;
    void MessageBox(const std::string& caption, const std::string& text, bool error) override;

    // ISerialOwner: called on the monitor thread; they queue and return.
    void OnSerialBytes(const char* data, std::size_t length) override;
    void OnPortError(const std::string& message) override;
    void OnPortLost(const std::string& message) override;

    // Handlers of the main window's own controls.
    void OnComSelChange();
    void OnRefresh();
    void OnClear();

    // For tests and the screenshot renderer.
    CommandChannel& Channel() { return *channel_; }
    TabControl& Tab() { return *tab_; }
    ConsoleView& Console() { return *console_; }
    QComboBox& ComList() { return *comList_; }
    CSerialPort& Port() { return port_; }
    TypeAPage& TypeA() { return *typeA_; }
    TypeBPage& TypeB() { return *typeB_; }
    Iso15693Page& Iso15693() { return *iso15693_; }
    MifareClassicPage& MifareClassic() { return *mifareClassic_; }
    AdvancedPage& Advanced() { return *advanced_; }
    // The open "Application Error" box, if any.
    QMessageBox* ErrorBox() const { return errorBox_; }

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void DrainInbox();
    void PostDrain();
    void PostDrainLocked();  // inboxMutex_ held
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
    CSerialPort port_;
    QComboBox* comList_ = nullptr;
    QPushButton* refresh_ = nullptr;
    ConsoleView* console_ = nullptr;
    std::unique_ptr<CommandChannel> channel_;
    std::unique_ptr<ComListAdapter> comListAdapter_;
    std::unique_ptr<PortSetup> portSetup_;
    PlainScanButton noScanButton_;

    // Bytes from the monitor thread, waiting for the GUI thread.
    std::mutex inboxMutex_;
    std::deque<std::string> inbox_;
    std::size_t inboxBytes_ = 0;
    bool drainPosted_ = false;
    bool lostPending_ = false;
    std::string lostMessage_;

    std::vector<QEventLoop*> waitLoops_;
    QTimer showLock_;  // repaints a waiting window once the wait has lasted
    bool closing_ = false;
    QPointer<QMessageBox> errorBox_;
    QStringList errorTexts_;
};

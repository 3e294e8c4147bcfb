/*
 * A dialog main window that builds its controls from a dialog spec and creates the ReaderSession
 * behind them. It hands that session to the script controller and the exchange log opener, and to
 * the protocol pages through this window. Exchange sends a line and waits for its end in a nested
 * QEventLoop while command input is disabled; OnExchangeMayHaveEnded, OnPortLost and done end such
 * loops. The session's monitor thread reaches the GUI thread only through a queued call to
 * Process. Destruction follows a fixed order: the log window and scripts go before the session.
 */
#include "MainWindow.h"

#include <chrono>
#include <thread>

#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "AdvancedPage.h"
#include "Images.h"
#include "Iso15693Page.h"
#include "MifareClassicPage.h"
#include "TypeAPage.h"
#include "TypeBPage.h"

namespace {

// The console repaints at most every kRefreshMs; a stream that comes in
// batches spaced further apart is painted as each batch arrives (with some
// room, so a batch that comes a little early is not held for a repaint).
static_assert(ConsoleView::kRefreshMs < ReaderSession::kIdleBatchMs);

// Ids of controls looked up in the dialog spec. kMaxErrorTexts caps the messages the error box
// gathers; kShowLockMs is how long a wait runs before its greyed controls are painted.
constexpr int kConsoleId = 1040;
constexpr int kTabId = 1001;
constexpr int kComListId = 1010;
constexpr int kRefreshId = 1004;
constexpr int kClearId = 1005;
constexpr int kMaxErrorTexts = 8;
constexpr int kShowLockMs = 100;

// Sets the window-text, text and button-text roles to pure blue on this widget's palette.
void MakeBlue(QWidget* widget) {
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, QColor(0, 0, 255));
    }
    widget->setPalette(palette);
}

}  // namespace

// The device path of a COM list entry (its text may say more).
constexpr int kPathRole = Qt::UserRole;

// The COM list control seen through the port set-up's interface. Changing
// the selection from code does not count as the user's selection change.
class ComListAdapter : public IComList {
public:
    explicit ComListAdapter(QComboBox& combo) : combo_(combo) {}
    // Each change runs with the combo's signals blocked, so changes made from code reach no
    // handler as a selection change.
    void Reset() override {
        const QSignalBlocker block(&combo_);
        combo_.clear();
    }
    void Add(const PortInfo& port) override {
        const QSignalBlocker block(&combo_);
        // Text and item data both start as the path. MarkLost later changes only the text, so
        // Text() reads the data role to get the bare path.
        combo_.addItem(QString::fromStdString(port.path), QString::fromStdString(port.path));
        if (!port.description.empty()) {
            combo_.setItemData(combo_.count() - 1, QString::fromStdString(port.description),
                               Qt::ToolTipRole);
        }
    }
    int Count() const override { return combo_.count(); }
    int Selection() const override { return combo_.currentIndex(); }
    void SetSelection(int index) override {
        const QSignalBlocker block(&combo_);
        // An out-of-range index, including -1, clears the selection. The combo's tooltip then
        // follows the chosen item's description.
        combo_.setCurrentIndex(index >= 0 && index < combo_.count() ? index : -1);
        combo_.setToolTip(combo_.currentData(Qt::ToolTipRole).toString());
    }
    std::string Text(int index) const override {
        return combo_.itemData(index, kPathRole).toString().toStdString();
    }
    // Appends "(lost)" to the visible text and replaces the tooltip, leaving the path data intact
    // for Text().
    void MarkLost(int index) override {
        const QSignalBlocker block(&combo_);
        const QString path = combo_.itemData(index, kPathRole).toString();
        combo_.setItemText(index, path + QStringLiteral(" (lost)"));
        combo_.setItemData(
            index, QStringLiteral("%1 went away; it is opened again when it is back.").arg(path),
            Qt::ToolTipRole);
        combo_.setToolTip(combo_.currentData(Qt::ToolTipRole).toString());
    }

private:
    QComboBox& combo_;
};

// The factory makes custom widgets only for the tab and console ids and returns nullptr for every
// other control, leaving them to BuildDialog.
MainWindow::MainWindow(PortSetupOptions portOptions, QWidget* parent)
    : QDialog(parent), icon_(AppIcon()) {
    const DialogSpec spec = LoadDialogSpec(QStringLiteral("main-window"));
    setWindowTitle(spec.caption);
    dialog_ =
        BuildDialog(spec, this, [this](const ControlSpec& control, QWidget* root) -> QWidget* {
            if (control.id == kTabId) {
                tab_ = new TabControl(root);
                return tab_;
            }
            if (control.id == kConsoleId) {
                console_ = new ConsoleView(root);
                return console_;
            }
            return nullptr;
        });
    comList_ = dialog_.Get<QComboBox>(kComListId);
    refresh_ = dialog_.Get<QPushButton>(kRefreshId);
    // The widgets used below must exist in the spec; the assert checks this only in debug builds.
    Q_ASSERT(tab_ && console_ && comList_ && refresh_);

    comListAdapter_ = std::make_unique<ComListAdapter>(*comList_);
    // Computed before portOptions is moved into the session.
    const std::string logSettings = ExchangeLogWindow::SettingsPathFor(portOptions);
    // This window is given to the session as its listener through its ISessionListener base.
    ISessionListener* listener = this;
    session_ = std::make_unique<ReaderSession>(*console_, *comListAdapter_, std::move(portOptions),
                                               listener);
    // Called on the monitor thread: one queued call, at most one at a time.
    session_->SetWakeup([this] {
        QMetaObject::invokeMethod(
            this, [this] { session_->Process(); }, Qt::QueuedConnection);
    });
    // The console's transcript is the session log rendered on demand, the same text the log
    // window's transcript export writes.
    console_->SetTranscriptSource([this] { return session_->Log().Render(); });
    ScriptWindowHooks scriptHooks;
    scriptHooks.busy = [this] { return Waiting(); };
    // The script controller gates command input through SetScriptGate and asks Waiting() whether
    // an exchange wait is running.
    scriptHooks.gate = [this](bool gated) { SetScriptGate(gated); };
    scripts_ = std::make_unique<ScriptController>(*session_, std::move(scriptHooks), this);
    console_->addActions({&scripts_->RunAction(), &scripts_->StopAction()});
    // Built after the session and scripts, and reset first in the destructor, because it listens
    // to the session.
    exchangeLog_ = std::make_unique<ExchangeLogOpener>(*this, *console_, *session_, logSettings);

    showLock_.setSingleShot(true);
    showLock_.setInterval(kShowLockMs);
    // When a wait outlasts kShowLockMs, painting is turned back on, so the greyed controls then
    // show.
    connect(&showLock_, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });
    // Lines sent from the tabs clear the console first.
    tab_->SetSender([this](const std::string& line) { SendCommand(line, true); });
    connect(comList_, &QComboBox::activated, this, [this] { OnComSelChange(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(dialog_.Get<QPushButton>(kClearId), &QPushButton::clicked, this, [this] { OnClear(); });

    // Blue text on the window's own controls; the pages draw their own.
    for (QWidget* control : dialog_.All()) {
        // The tab control is skipped; the pages draw their own colours.
        if (control != tab_) {
            MakeBlue(control);
        }
    }
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

MainWindow::~MainWindow() {
    exchangeLog_.reset();  // it listens to the session
    // A running script ends (its scan stopped) while the port is still open.
    scripts_.reset();
    // The monitor thread calls into the session: stop it before anything goes.
    session_.reset();
    // Disconnecting first keeps the box's destroyed signal from running the handler that clears
    // errorTexts_ while this window is being destroyed.
    if (errorBox_) {
        disconnect(errorBox_, nullptr, this, nullptr);
        delete errorBox_;
    }
}

// The five pages are built here rather than in the constructor, and the session starts only once
// all of them are on the tab.
void MainWindow::OnInitDialog() {
    setWindowIcon(icon_);
    typeA_ = std::make_unique<TypeAPage>(*this, this);
    typeB_ = std::make_unique<TypeBPage>(*this, this);
    iso15693_ = std::make_unique<Iso15693Page>(*this, this);
    mifareClassic_ = std::make_unique<MifareClassicPage>(*this, this);
    advanced_ = std::make_unique<AdvancedPage>(*this, this);
    advanced_->FillRegisterAddresses(0);

    tab_->AddPage("ISO14443A", typeA_.get());
    tab_->AddPage("ISO14443B", typeB_.get());
    tab_->AddPage("ISO15693", iso15693_.get());
    tab_->AddPage("Crypto_M", mifareClassic_.get());
    tab_->AddPage("Advanced", advanced_.get());
    tab_->SetCurrentPage(0);

    session_->Start();
}

// Entries are null before OnInitDialog; callers check each one.
std::vector<ProtocolPage*> MainWindow::Pages() const {
    return {typeA_.get(), typeB_.get(), iso15693_.get(), mifareClassic_.get(), advanced_.get()};
}

bool MainWindow::SendCommand(std::string_view text, bool clearConsole) {
    return session_->Send(text, clearConsole);
}

// Returns Refused when Send fails. Otherwise the channel's exchange serial, read right after
// sending, is waited on. Result receives whether the wait timed out and whether the window is
// closing.
ExchangeResult MainWindow::Exchange(std::string_view line, int timeoutMs, bool clearConsole) {
    if (!session_->Send(line, clearConsole)) {
        return ExchangeResult{ExchangeEnd::Refused, {}};
    }
    const std::uint64_t serial = Channel().ExchangeSerial();
    const bool inTime = WaitForExchange(serial, timeoutMs);
    return session_->Result(serial, !inTime, closing_);
}

// Waits on the current exchange serial, then reports Completed() whether or not the wait timed
// out.
bool MainWindow::AwaitCompletion(int timeoutMs) {
    WaitForExchange(Channel().ExchangeSerial(), timeoutMs);
    return Completed();
}

bool MainWindow::Completed() const {
    return session_->Channel().Completed();
}

bool MainWindow::Connected() const {
    return session_->Connected();
}

int MainWindow::ConsoleLineCount() const {
    return session_->Channel().ConsoleLineCount();
}

std::string MainWindow::ConsoleLine(int index) const {
    return session_->Channel().ConsoleLine(index);
}

bool MainWindow::ScanRunning() const {
    return session_->ScanRunning();
}

void MainWindow::SetScanRunning(bool running) {
    session_->SetScanRunning(running);
}

void MainWindow::AddConsoleLine(const std::string& line) {
    session_->AddConsoleLine(line);
}

void MainWindow::BlockingPause(int ms) {
    // Deliberately blocks the GUI thread: bytes received meanwhile queue up
    // and are handled after the handler returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A modal box run with exec: the call returns only after Ok.
void MainWindow::MessageBox(const std::string& caption, const std::string& text, bool error) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    this);
    box.exec();
}

// Returns false only on timeout or when already closing. A loop ended by port loss or done also
// returns true, since only the timer sets timedOut. A negative timeout starts no timer and waits
// until something else ends the loop.
bool MainWindow::WaitForExchange(std::uint64_t serial, int timeoutMs) {
    if (session_->ExchangeEnded(serial)) {
        return true;
    }
    if (closing_) {
        return false;
    }
    QEventLoop loop;
    QTimer timer;
    bool timedOut = false;
    if (timeoutMs >= 0) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, [&loop, &timedOut] {
            timedOut = true;
            loop.exit(0);
        });
        timer.start(timeoutMs);
    }
    // Only the outermost wait disables input. A wait started from inside another wait's event
    // processing finds waitLoops_ non-empty.
    if (waitLoops_.empty()) {
        // Most replies come within a millisecond: the greyed controls are
        // drawn only when the wait lasts, so a short one costs no repaint.
        setUpdatesEnabled(false);
        SetCommandInputEnabled(false);
        showLock_.start();
    }
    // waitSerial_ is saved and restored, so once an inner wait ends, OnExchangeMayHaveEnded checks
    // the outer wait's serial again.
    const std::uint64_t outerSerial = waitSerial_;
    waitSerial_ = serial;
    waitLoops_.push_back(&loop);
    // BeginWait and EndWait bracket the nested loop on the session's side.
    session_->BeginWait();
    loop.exec(QEventLoop::AllEvents);
    session_->EndWait();
    waitLoops_.pop_back();
    waitSerial_ = outerSerial;
    // The outermost wait re-enables input, stops showLock_, and turns painting back on if the lock
    // never fired.
    if (waitLoops_.empty()) {
        SetCommandInputEnabled(true);
        showLock_.stop();
        if (!updatesEnabled()) {
            setUpdatesEnabled(true);
        }
    }
    return !timedOut;
}

// While gated, input stays off even after all waits end, since SetCommandInputEnabled also
// requires scriptGate_ to be clear.
void MainWindow::SetScriptGate(bool gated) {
    scriptGate_ = gated;
    SetCommandInputEnabled(!gated && waitLoops_.empty());
}

void MainWindow::SetCommandInputEnabled(bool enabled) {
    enabled = enabled && !scriptGate_;
    tab_->TabBar()->setEnabled(enabled);
    comList_->setEnabled(enabled);
    refresh_->setEnabled(enabled);
    for (ProtocolPage* page : Pages()) {
        if (page) {
            page->SetCommandsEnabled(enabled);
        }
    }
}

// Only the innermost loop is ended, and only when its own serial has ended.
void MainWindow::OnExchangeMayHaveEnded() {
    if (!waitLoops_.empty() && session_->ExchangeEnded(waitSerial_)) {
        waitLoops_.back()->exit(0);
    }
}

void MainWindow::OnPortLost(const std::string& message) {
    if (advanced_) {
        advanced_->ShowBoardGone();
    }
    ShowPortError(QString::fromStdString(message));
    // Every loop is ended, each then returning through WaitForExchange with its timer not fired.
    for (QEventLoop* loop : waitLoops_) {
        loop->exit(0);  // no reply can come any more
    }
}

void MainWindow::OnPortError(const std::string& message) {
    ShowPortError(QString::fromStdString(message));
}

void MainWindow::OnScanStateChanged(bool running) {
    if (advanced_) {
        advanced_->ShowScanState(running);
    }
}

void MainWindow::ShowPortError(const QString& message) {
    // One non-blocking box at a time; further errors are added to it.
    if (errorTexts_.size() < kMaxErrorTexts || !errorBox_) {
        errorTexts_ << message;
    }
    if (!errorBox_) {
        errorBox_ = new QMessageBox(QMessageBox::Critical, "Application Error", QString(),
                                    QMessageBox::Ok, this);
        errorBox_->setAttribute(Qt::WA_DeleteOnClose);
        errorBox_->setModal(false);
        errorBox_->setWindowModality(Qt::NonModal);
        // A box closed by the user deletes itself, and the gathered texts are dropped so the next
        // box starts empty.
        connect(errorBox_, &QObject::destroyed, this, [this] { errorTexts_.clear(); });
    }
    errorBox_->setText(errorTexts_.join("\n"));
    errorBox_->show();
}

void MainWindow::OnComSelChange() {
    session_->OnComSelChange();
}

void MainWindow::OnRefresh() {
    session_->OnRefresh();
}

void MainWindow::OnClear() {
    session_->ClearConsole();
}

// closing_ is set first, so new waits return at once and Exchange reports closing. Every open wait
// loop is ended before the dialog closes.
void MainWindow::done(int result) {
    closing_ = true;
    for (QEventLoop* loop : waitLoops_) {
        loop->exit(0);
    }
    QDialog::done(result);
}

// Enter inside a protocol page is left to the page. On a focused push button it clicks that
// button; anywhere else it accepts the dialog. Other keys go to QDialog.
void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QWidget* focus = focusWidget();
        for (ProtocolPage* page : Pages()) {
            if (page && focus && page->isAncestorOf(focus)) {
                return;  // the page decides what Enter does in its fields
            }
        }
        if (auto* button = qobject_cast<QPushButton*>(focus)) {
            button->click();
            return;
        }
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

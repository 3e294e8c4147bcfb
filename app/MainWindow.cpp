#include "MainWindow.h"

#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <thread>

#include "AdvancedPage.h"
#include "MifareClassicPage.h"
#include "TypeAPage.h"
#include "Iso15693Page.h"
#include "TypeBPage.h"
#include "Images.h"

namespace {

constexpr int kConsoleId = 1040;
constexpr int kTabId = 1001;
constexpr int kComListId = 1010;
constexpr int kRefreshId = 1004;
constexpr int kClearId = 1005;
// Received bytes handled per pass of the event loop: a flood cannot starve
// user input, and each pass stays far below a frame's time.
constexpr std::size_t kDrainSlice = 64 * 1024;
constexpr std::size_t kInboxChunk = 16 * 1024;
// Flow control: past the high mark the port stops reading (the driver's full
// queue then holds the board back); below the low mark it reads on.
constexpr std::size_t kInboxHigh = 4 * 1024 * 1024;
constexpr std::size_t kInboxLow = 1024 * 1024;
constexpr int kMaxErrorTexts = 8;
constexpr int kShowLockMs = 100;

void MakeBlue(QWidget* widget) {
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, QColor(0, 0, 255));
    }
    widget->setPalette(palette);
}

}  // namespace

// The COM list control seen through the port set-up's interface. Changing
// the selection from code does not count as the user's selection change.
class ComListAdapter : public IComList {
public:
    explicit ComListAdapter(QComboBox& combo) : combo_(combo) {}
    void Reset() override {
        const QSignalBlocker block(&combo_);
        combo_.clear();
    }
    void Add(const PortInfo& port) override {
        const QSignalBlocker block(&combo_);
        combo_.addItem(QString::fromStdString(port.path));
        if (!port.description.empty()) {
            combo_.setItemData(combo_.count() - 1, QString::fromStdString(port.description),
                               Qt::ToolTipRole);
        }
    }
    int Count() const override { return combo_.count(); }
    int Selection() const override { return combo_.currentIndex(); }
    void SetSelection(int index) override {
        const QSignalBlocker block(&combo_);
        combo_.setCurrentIndex(index >= 0 && index < combo_.count() ? index : -1);
        combo_.setToolTip(combo_.currentData(Qt::ToolTipRole).toString());
    }
    std::string Text(int index) const override { return combo_.itemText(index).toStdString(); }

private:
    QComboBox& combo_;
};

MainWindow::MainWindow(PortSetupOptions portOptions, QWidget* parent)
    : QDialog(parent), icon_(AppIcon()) {
    const DialogSpec spec = LoadDialogSpec(QStringLiteral("main-window"));
    setWindowTitle(spec.caption);
    dialog_ = BuildDialog(spec, this, [this](const ControlSpec& control, QWidget* root) -> QWidget* {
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
    Q_ASSERT(tab_ && console_ && comList_ && refresh_);

    channel_ = std::make_unique<CommandChannel>(
        *console_, [this](const char* bytes, std::size_t length) { port_.Write(bytes, length); });
    channel_->SetScanButton(&noScanButton_);
    channel_->SetCompletionListener([this] {
        if (!waitLoops_.empty()) {
            waitLoops_.back()->exit(0);
        }
    });
    console_->SetTranscriptSource([this] { return channel_->Log().Render(); });
    comListAdapter_ = std::make_unique<ComListAdapter>(*comList_);
    portSetup_ = std::make_unique<PortSetup>(*comListAdapter_, port_, *channel_, *this,
                                             std::move(portOptions));

    showLock_.setSingleShot(true);
    showLock_.setInterval(kShowLockMs);
    connect(&showLock_, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });
    tab_->SetSender([this](const std::string& line) { SendCommand(line, true); });
    connect(comList_, &QComboBox::activated, this, [this] { OnComSelChange(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { OnRefresh(); });
    connect(dialog_.Get<QPushButton>(kClearId), &QPushButton::clicked, this, [this] { OnClear(); });

    // Blue text on the window's own controls; the pages draw their own.
    for (QWidget* control : dialog_.All()) {
        if (control != tab_) {
            MakeBlue(control);
        }
    }
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

MainWindow::~MainWindow() {
    // The monitor thread calls into this object: stop it before anything goes.
    port_.Close();
    if (errorBox_) {
        disconnect(errorBox_, nullptr, this, nullptr);
        delete errorBox_;
    }
}

bool MainWindow::OnInitDialog() {
    setWindowIcon(icon_);
    typeA_ = std::make_unique<TypeAPage>(*this, this);
    typeB_ = std::make_unique<TypeBPage>(*this, this);
    iso15693_ = std::make_unique<Iso15693Page>(*this, this);
    mifareClassic_ = std::make_unique<MifareClassicPage>(*this, this);
    advanced_ = std::make_unique<AdvancedPage>(*this, this);
    advanced_->FillRegisterAddresses(0);
    channel_->SetScanButton(advanced_.get());

    tab_->AddPage("ISO14443A", typeA_.get());
    tab_->AddPage("ISO14443B", typeB_.get());
    tab_->AddPage("ISO15693", iso15693_.get());
    tab_->AddPage("Crypto_M", mifareClassic_.get());
    tab_->AddPage("Advanced", advanced_.get());
    tab_->SetCurrentPage(0);

    portSetup_->InitComList();
    return true;
}

std::vector<ProtocolPage*> MainWindow::Pages() const {
    return {typeA_.get(), typeB_.get(), iso15693_.get(), mifareClassic_.get(), advanced_.get()};
}

void MainWindow::SendCommand(std::string_view text, bool clearConsole) {
    channel_->SendCommand(text, clearConsole);
}

int MainWindow::ConsoleLineCount() const { return channel_->ConsoleLineCount(); }

std::string MainWindow::ConsoleLine(int index) const { return channel_->ConsoleLine(index); }

bool MainWindow::Completed() const { return channel_->Completed(); }

bool MainWindow::Connected() const { return channel_->Connected(); }

void MainWindow::AddConsoleLine(const std::string& line) { channel_->AddConsoleLine(line); }

void MainWindow::BlockingPause(int ms) {
    // Deliberately blocks the GUI thread: bytes received meanwhile queue up
    // and are handled after the handler returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void MainWindow::MessageBox(const std::string& caption, const std::string& text, bool error) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    box.exec();
}

bool MainWindow::AwaitCompletion(int timeoutMs) {
    if (channel_->Completed()) {
        return true;
    }
    if (closing_) {
        return false;
    }
    QEventLoop loop;
    QTimer timer;
    if (timeoutMs >= 0) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
        timer.start(timeoutMs);
    }
    if (waitLoops_.empty()) {
        // Most replies come within a millisecond: the greyed controls are
        // drawn only when the wait lasts, so a short one costs no repaint.
        setUpdatesEnabled(false);
        SetCommandInputEnabled(false);
        showLock_.start();
    }
    waitLoops_.push_back(&loop);
    PostDrain();  // bytes that arrived before the wait began
    loop.exec(QEventLoop::AllEvents);
    waitLoops_.pop_back();
    if (waitLoops_.empty()) {
        SetCommandInputEnabled(true);
        showLock_.stop();
        if (!updatesEnabled()) {
            setUpdatesEnabled(true);
        }
    }
    // Bytes behind the completion line are handled once the page has read
    // the console and returned to the event loop.
    PostDrain();
    return channel_->Completed();
}

void MainWindow::SetCommandInputEnabled(bool enabled) {
    tab_->TabBar()->setEnabled(enabled);
    comList_->setEnabled(enabled);
    refresh_->setEnabled(enabled);
    for (ProtocolPage* page : Pages()) {
        if (page) {
            page->SetCommandsEnabled(enabled);
        }
    }
}

void MainWindow::OnSerialBytes(const char* bytes, std::size_t length) {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    inboxBytes_ += length;
    if (inboxBytes_ >= kInboxHigh) {
        port_.PauseReading();
    }
    if (!inbox_.empty() && inbox_.back().size() + length <= kInboxChunk) {
        inbox_.back().append(bytes, length);
    } else {
        inbox_.emplace_back(bytes, length);
    }
    PostDrainLocked();
}

void MainWindow::OnPortLost(const std::string& message) {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    lostPending_ = true;
    lostMessage_ = message;
    PostDrainLocked();
}

void MainWindow::OnPortError(const std::string& message) {
    const QString text = QString::fromStdString(message);
    QMetaObject::invokeMethod(this, [this, text] { ShowPortError(text); }, Qt::QueuedConnection);
}

void MainWindow::PostDrain() {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    if (!inbox_.empty() || lostPending_) {
        PostDrainLocked();
    }
}

void MainWindow::PostDrainLocked() {
    // At most one drain waits in the event queue, however fast bytes come.
    if (!drainPosted_) {
        drainPosted_ = true;
        QMetaObject::invokeMethod(this, &MainWindow::DrainInbox, Qt::QueuedConnection);
    }
}

void MainWindow::DrainInbox() {
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        drainPosted_ = false;
    }
    std::size_t handled = 0;
    while (handled < kDrainSlice) {
        std::string chunk;
        {
            std::lock_guard<std::mutex> lock(inboxMutex_);
            if (inbox_.empty()) {
                break;
            }
            chunk = std::move(inbox_.front());
            inbox_.pop_front();
            inboxBytes_ -= chunk.size();
            if (inboxBytes_ < kInboxLow && port_.IsPaused()) {
                port_.ResumeReading();
            }
        }
        const bool waiting = !waitLoops_.empty();
        const std::size_t used = channel_->OnSerialChar(chunk.data(), chunk.size(), waiting);
        handled += used;
        if (waiting && channel_->Completed()) {
            // A waiting page must find the completion line last in the
            // console: keep the rest until the wait has returned.
            if (used < chunk.size()) {
                std::lock_guard<std::mutex> lock(inboxMutex_);
                inbox_.emplace_front(chunk, used);
                inboxBytes_ += chunk.size() - used;
            }
            return;
        }
    }
    bool lost = false;
    std::string lostMessage;
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        if (!inbox_.empty()) {
            // The monitor thread may have posted one since this pass began:
            // one queued pass at a time, so each pass of the event loop
            // handles one slice and timers and input keep their turn.
            PostDrainLocked();
            return;
        }
        if (lostPending_) {
            lost = true;
            lostPending_ = false;
            lostMessage = std::move(lostMessage_);
        }
    }
    if (lost) {
        portSetup_->OnPortLost();
        ShowPortError(QString::fromStdString(lostMessage));
        for (QEventLoop* loop : waitLoops_) {
            loop->exit(0);  // no reply can come any more
        }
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
        connect(errorBox_, &QObject::destroyed, this, [this] { errorTexts_.clear(); });
    }
    errorBox_->setText(errorTexts_.join("\n"));
    errorBox_->show();
}

void MainWindow::OnComSelChange() { portSetup_->OnComSelChange(); }

void MainWindow::OnRefresh() { portSetup_->OnRefresh(); }

void MainWindow::OnClear() { channel_->OnClear(); }

void MainWindow::done(int result) {
    closing_ = true;
    for (QEventLoop* loop : waitLoops_) {
        loop->exit(0);
    }
    QDialog::done(result);
}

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

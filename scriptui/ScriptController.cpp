/*
 * Runs one Lua script at a time on the window's reader session by resuming the engine from the Qt
 * event loop, never blocking it. Run loads the engine, registers as a session listener, gates the
 * window and posts the first Step. Each Step runs one Continue slice and then either reposts
 * itself, arms the single-shot deadline timer for the engine's next wake-up, or waits for a
 * session callback to call Schedule again. End undoes it all and emits Finished. Rows the script
 * records go to a CSV file chosen in a dialog when the first row arrives.
 */
#include "ScriptController.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QWidget>

#include "ScriptPanel.h"

ScriptController::ScriptController(ReaderSession& session, ScriptWindowHooks hooks, QWidget* window)
    : QObject(window), session_(session), hooks_(std::move(hooks)), window_(window) {
    // The action is added to the window below so that Ctrl+R reaches it. With no window it has no
    // widget to fire from.
    run_ = new QAction(tr("Run Script..."), this);
    run_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    run_->setShortcutContext(Qt::WindowShortcut);
    connect(run_, &QAction::triggered, this, &ScriptController::ChooseAndRun);
    stop_ = new QAction(tr("Stop Script"), this);
    connect(stop_, &QAction::triggered, this, &ScriptController::Stop);
    if (window_ != nullptr) {
        window_->addAction(run_);
    }
    // The panel is parented to the window, not to the controller, so it shows as that window's
    // dialog.
    panel_ = new ScriptPanel(window_);
    connect(panel_, &ScriptPanel::StopRequested, this, &ScriptController::Stop);
    deadline_.setSingleShot(true);
    // A precise timer keeps the resume close to the engine's deadline.
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &ScriptController::Step);
    pickScript_ = [this] {
        return QFileDialog::getOpenFileName(window_, tr("Run Script"), QString(),
                                            tr("Lua scripts (*.lua);;All files (*)"));
    };
    pickCsv_ = [this] {
        return QFileDialog::getSaveFileName(window_, tr("Save Recorded Rows"),
                                            QString::fromStdString(name_) + ".csv",
                                            tr("CSV files (*.csv);;All files (*)"));
    };
    UpdateActions();
}

// No queued Step will run once the window is being destroyed, so the stop is requested and the
// engine is resumed directly. The listener is removed before the engine is dropped.
ScriptController::~ScriptController() {
    if (engine_) {
        // The window is going: end the script now, without the event loop.
        engine_->RequestStop();
        engine_->Continue();
        session_.RemoveListener(this);
        engine_.reset();
    }
}

void ScriptController::UpdateActions() {
    run_->setEnabled(!Running());
    stop_->setEnabled(Running());
}

void ScriptController::ChooseAndRun() {
    if (Running()) {
        return;
    }
    // An empty path means the user cancelled, and nothing starts.
    const QString path = pickScript_();
    if (!path.isEmpty()) {
        Run(path);
    }
}

void ScriptController::Say(const std::string& line) {
    session_.AddConsoleLine(line);
}

// Refuses while a script runs, while the window waits for a reply, or with no open port. Each
// refusal except the first writes a console line. The engine is loaded before any member changes,
// so a load failure leaves the controller idle.
bool ScriptController::Run(const QString& path) {
    if (Running()) {
        return false;
    }
    const std::string name = QFileInfo(path).fileName().toStdString();
    if (hooks_.busy && hooks_.busy()) {
        Say("Run Script: a command is waiting for its reply; run the script once it has ended.");
        return false;
    }
    if (!session_.Connected()) {
        Say("Run Script: no port is open. Choose a com port first.");
        return false;
    }
    script::ScriptIo io;
    io.print = [this](const std::string& text) {
        // One console line per line of the text.
        std::size_t start = 0;
        // Splits the text at each '\n'. "a\nb" gives two lines, and "a\n" gives "a" and then an
        // empty line.
        for (;;) {
            const std::size_t end = text.find('\n', start);
            Say(text.substr(start, end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    };
    io.progress = [this](double done, double total) { panel_->ShowProgress(done, total); };
    io.record = [this](const std::vector<std::string>& columns,
                       const std::vector<std::string>& fields,
                       std::string& error) { return Record(columns, fields, error); };
    script::EngineOptions options;
    options.stopScanAtEnd = false;  // a scan the script left running shows on the Advanced page
    auto engine = std::make_unique<script::ScriptEngine>(session_, io, options);
    std::string error;
    if (!engine->Load(path.toStdString(), {}, error)) {
        Say("Run Script: " + error);
        return false;
    }
    engine_ = std::move(engine);
    name_ = name;
    // Each run asks for its own CSV file on its first recorded row.
    csvDeclined_ = false;
    csv_.Close();
    session_.AddListener(this);
    if (hooks_.gate) {
        hooks_.gate(true);
    }
    UpdateActions();
    panel_->ShowRunning(QString::fromStdString(name_));
    panel_->show();
    // The first slice runs from the event loop after Run has returned.
    Schedule();
    return true;
}

void ScriptController::Stop() {
    if (engine_) {
        engine_->RequestStop();
        Schedule();
    }
}

// posted_ allows at most one queued Step, so a burst of session callbacks leads to a single
// resume.
void ScriptController::Schedule() {
    if (!engine_ || posted_) {
        return;
    }
    posted_ = true;
    QMetaObject::invokeMethod(this, &ScriptController::Step, Qt::QueuedConnection);
}

void ScriptController::Step() {
    // Cleared first, so a Schedule made during Continue queues a fresh Step.
    posted_ = false;
    // stepping_ stops a nested Step. Continue can reach Record, whose file dialog runs its own
    // event loop, where a queued Step could otherwise run.
    if (!engine_ || stepping_) {
        return;
    }
    stepping_ = true;
    // Continue decides the next wait anew, so any pending deadline is dropped.
    deadline_.stop();
    const script::Outcome outcome = engine_->Continue();
    stepping_ = false;
    if (outcome != script::Outcome::Running) {
        End();
        return;
    }
    panel_->ShowStep(engine_->Step().empty() ? tr("Running %1").arg(QString::fromStdString(name_))
                                             : QString::fromStdString(engine_->Step()));
    // When neither branch applies, nothing is armed and the next resume comes from a session
    // callback or Stop.
    if (engine_->ResumeNow()) {
        Schedule();  // after the events that queued up during the slice
    } else if (const auto deadline = engine_->Deadline()) {
        // Rounded up, so the timer never fires before the deadline; 2.3 ms left becomes 3 ms. A
        // deadline already past clamps to 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - script::Clock::now());
        deadline_.start(static_cast<int>(std::clamp<long long>(left.count(), 0, INT32_MAX)));
    }
}

void ScriptController::End() {
    // The result, message and row count are read before the engine is destroyed below.
    const script::Outcome outcome = engine_->Result();
    std::string line;
    switch (outcome) {
        case script::Outcome::Finished:
        case script::Outcome::Running:
            break;
        case script::Outcome::Failed:
        case script::Outcome::Stopped:
        case script::Outcome::LinkLost:
            line = "Script " + name_ + ": " + engine_->Message();
            break;
    }
    const std::uint64_t rows = engine_->RowsRecorded();
    session_.RemoveListener(this);
    engine_.reset();
    deadline_.stop();
    if (csv_.IsOpen()) {
        // The row count line comes before the script's end line.
        Say("Script " + name_ + ": " + std::to_string(rows) + " rows written to " + csv_.Path());
        csv_.Close();
    }
    if (!line.empty()) {
        Say(line);
    }
    panel_->hide();
    if (hooks_.gate) {
        hooks_.gate(false);
    }
    UpdateActions();
    // Emitted last, so handlers see the controller already idle and the actions updated.
    emit Finished(outcome, QString::fromStdString(line));
}

// On the first row a file is asked for. If the user cancels, that run records nothing more and the
// script continues, because true is returned. A file that cannot be opened returns false with
// error set.
bool ScriptController::Record(const std::vector<std::string>& columns,
                              const std::vector<std::string>& fields, std::string& error) {
    if (!csv_.IsOpen()) {
        if (csvDeclined_) {
            return true;
        }
        const QString path = pickCsv_();
        if (path.isEmpty()) {
            csvDeclined_ = true;
            Say("Script " + name_ + ": no CSV file chosen; the recorded rows are not saved.");
            return true;
        }
        if (!csv_.Open(path.toStdString(), error)) {
            return false;
        }
    }
    return csv_.Write(columns, fields, error);
}

// Scripts in the window: "Run Script..." (the console's context menu and
// Ctrl+R) picks a file and runs it on the window's reader session; the
// script panel shows it and stops it. The engine is resumed from the event
// loop: when the session says an exchange may have ended or lines came,
// when the wait's deadline timer fires, and after each time slice. While a
// script runs, the window gates its command input as during a wait. A
// script's end other than a normal one is one console line, with the
// script's file and line; no message box opens.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>
#include <QTimer>

#include "CsvWriter.h"
#include "ReaderSession.h"
#include "ScriptEngine.h"

class QAction;
class QWidget;
class ScriptPanel;

// What the controller needs from the window.
struct ScriptWindowHooks {
    // True while the window waits for a command's reply: no script starts.
    std::function<bool()> busy;
    // Gates (true) or releases the page buttons, tabs, COM list and Refresh.
    std::function<void(bool gated)> gate;
};

class ScriptController : public QObject, private ISessionListener {
    Q_OBJECT
public:
    ScriptController(ReaderSession& session, ScriptWindowHooks hooks, QWidget* window);
    ~ScriptController() override;

    // Run Script... (Ctrl+R) and Stop Script, enabled as the script runs;
    // the console puts them in its context menu.
    QAction& RunAction() { return *run_; }
    QAction& StopAction() { return *stop_; }

    // Runs the script at `path`; false (with a console line) when it cannot start.
    bool Run(const QString& path);
    void Stop();
    bool Running() const { return engine_ != nullptr; }
    ScriptPanel& Panel() { return *panel_; }
    const script::ScriptEngine* Engine() const { return engine_.get(); }

    // The file dialogs, replaceable (tests). Each returns an empty text
    // when the user cancels.
    void SetScriptPicker(std::function<QString()> picker) { pickScript_ = std::move(picker); }
    void SetCsvPicker(std::function<QString()> picker) { pickCsv_ = std::move(picker); }

signals:
    // The script ended (how, and the console line said about it, if any).
    void Finished(script::Outcome outcome, const QString& message);

private:
    // ISessionListener
    void OnPortError(const std::string&) override {}
    void OnPortLost(const std::string&) override { Schedule(); }
    void OnExchangeMayHaveEnded() override { Schedule(); }
    void OnLogChanged() override { Schedule(); }

    void ChooseAndRun();
    void Schedule();
    void Step();
    void End();
    void Say(const std::string& line);
    bool Record(const std::vector<std::string>& columns, const std::vector<std::string>& fields,
                std::string& error);
    void UpdateActions();

    ReaderSession& session_;
    ScriptWindowHooks hooks_;
    QWidget* window_;
    QAction* run_ = nullptr;
    QAction* stop_ = nullptr;
    ScriptPanel* panel_ = nullptr;
    QTimer deadline_;
    std::unique_ptr<script::ScriptEngine> engine_;
    std::string name_;  // the script's file name, for console lines
    bool posted_ = false;
    bool stepping_ = false;
    script::CsvWriter csv_;
    bool csvDeclined_ = false;
    std::function<QString()> pickScript_;
    std::function<QString()> pickCsv_;
};

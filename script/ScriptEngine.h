// The script engine: runs one Lua script against a reader session. No Qt.
//
// The script runs in a Lua coroutine. A call that has to wait for the reader
// (exchange, expect, sleep) sends what it has to send, notes what it waits
// for and yields; the driver resumes it through Continue() once the session
// has news or the wait's deadline has passed. A script that computes for
// long yields every time slice too, so a driver with an event loop keeps it
// running and a stop request is seen within a slice. Two drivers exist: the
// headless one (HeadlessDriver.h) and the window's.
//
// Everything runs on the session's consumer thread; only RequestStop() may
// be called from anywhere (a signal handler included).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ReaderSession.h"

struct lua_State;

namespace script {

using Clock = std::chrono::steady_clock;

// How a run ended, or that it has not yet.
enum class Outcome {
    Running,
    Finished,  // the script returned (or called os.exit with success)
    Failed,    // an error: syntax, run time, a failed check, os.exit with failure
    Stopped,   // RequestStop()
    LinkLost,  // the reader went away while the script used it
};

const char* OutcomeName(Outcome outcome);

// Where the script's output goes; the driver supplies it.
struct ScriptIo {
    // One print() call: its arguments joined by tabs, without a line end.
    std::function<void(const std::string& text)> print;
    // progress(done, total) as the script called it.
    std::function<void(double done, double total)> progress;
    // One recorded row: the columns (fixed by the first row) and this row's
    // fields, already as text. False, with `error`, when it was not kept.
    std::function<bool(const std::vector<std::string>& columns,
                       const std::vector<std::string>& fields, std::string& error)>
        record;
};

struct EngineOptions {
    // Stop a running scan also when the script ends normally (the runner
    // closes the port afterwards); after an error or a stop it always is.
    bool stopScanAtEnd = true;
    // Nobody reads the session's exchange log (the runner): keep it short,
    // so that a long run uses flat memory.
    bool trimLog = false;
    // How long a script may compute before it yields to its driver.
    std::chrono::milliseconds slice{20};
};

class ScriptEngine {
public:
    // Longest script file taken (larger ones are refused, not cut).
    static constexpr std::size_t kMaxScriptBytes = 16 * 1024 * 1024;
    // Received lines are matched by expect() only from the exchange log's
    // newest this many entries at a time.
    static constexpr std::size_t kTrimLogAt = 4096;

    ScriptEngine(ReaderSession& session, ScriptIo io, EngineOptions options = {});
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Reads and compiles the script; nothing runs and nothing is sent yet.
    // False with a one-line `error` (a folder, unreadable, binary, too
    // large, or a syntax error with file and line). `args` become the
    // script's `arg` table (arg[0] is the path) and its `...`.
    bool Load(const std::string& path, const std::vector<std::string>& args, std::string& error);
    // The same from text; `name` stands for the file in messages.
    bool LoadText(const std::string& name, const std::string& text,
                  const std::vector<std::string>& args, std::string& error);

    // Runs the script until it waits again or ends, when what it waits for
    // has come (or its time ran out, or a stop was asked for); otherwise
    // does nothing. Returns Running until the script has ended.
    Outcome Continue();
    // The latest time at which Continue() must be called again, when the
    // script waits with a time-out or sleeps; nullopt when only news from
    // the session (or a stop) can move it on.
    std::optional<Clock::time_point> Deadline() const;
    // The script used up its time slice (or has not started): Continue()
    // at once, after the driver has handled its other events.
    bool ResumeNow() const;
    // What the script waits for, in words (empty when it does not wait).
    const std::string& Step() const { return step_; }

    // Ends the script at its next wait or within a time slice. Safe from
    // any thread and from a signal handler.
    void RequestStop() { stopRequested_.store(true, std::memory_order_relaxed); }
    // The flag RequestStop() sets, for a signal handler that only has this.
    std::atomic<bool>& StopFlag() { return stopRequested_; }

    Outcome Result() const { return outcome_; }
    // After the end: one line saying why it ended other than normally, with
    // the script's file and line where it has them.
    const std::string& Message() const { return message_; }
    // After an error: Lua's traceback of the script.
    const std::string& Traceback() const { return traceback_; }
    // Rows recorded so far.
    std::uint64_t RowsRecorded() const { return rows_; }

    // The longest command line the reader takes for `line` (its terminator
    // included), as the pages compose them.
    static std::size_t LineLimitFor(std::string_view line);

private:
    enum class WaitKind { None, Start, Slice, Exchange, Expect, Sleep, End };
    struct Wait {
        WaitKind kind = WaitKind::None;
        std::uint64_t serial = 0;  // Exchange: the send whose exchange is waited for
        std::optional<Clock::time_point> deadline;
        std::string pattern;    // Expect
        int timeoutMs = -1;     // Exchange
        bool rawLines = false;  // Exchange: the lines as received, framing line feeds kept
    };

    friend struct Binding;

    bool Compile(const std::string& name, const std::string& text,
                 const std::vector<std::string>& args, std::string& error);
    void Resume(int nargs);
    void Finish(Outcome outcome, std::string message);
    void Cleanup();
    // Pushes the results of a finished expect onto the coroutine; false when
    // no new line matches.
    bool MatchNewLines();
    void NoteLinkLost();
    std::string ScriptWhere(lua_State* L) const;
    std::uint64_t LinesReceived() const { return session_.Channel().LinesReceived(); }

    ReaderSession& session_;
    ScriptIo io_;
    EngineOptions options_;
    lua_State* L_ = nullptr;
    lua_State* co_ = nullptr;
    int coRef_ = -1;
    std::string chunkName_;  // "@path"
    Wait wait_;
    bool inSessionWait_ = false;  // BeginWait() without its EndWait() yet
    bool resuming_ = false;       // inside lua_resume: Continue() does nothing
    std::string step_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point resumedAt_ = started_;
    std::atomic<bool> stopRequested_{false};
    // Set by a call that ends the script where it cannot yield (inside a
    // coroutine of the script): the script is ended at the next chance.
    std::optional<Outcome> forcedEnd_;
    std::string forcedMessage_;
    std::string raise_;  // the error a call raises once its C++ objects are gone
    // The link went away during the run: the step it happened at.
    bool linkLost_ = false;
    std::string linkLostStep_;
    std::uint64_t cursor_ = 0;  // received lines up to here are consumed
    int startArgs_ = 0;         // values pushed for the script's `...`
    int waitBase_ = 0;          // the coroutine's stack top before a match's results
    Outcome outcome_ = Outcome::Running;
    std::string message_;
    std::string traceback_;
    std::vector<std::string> columns_;
    std::uint64_t rows_ = 0;
};

}  // namespace script

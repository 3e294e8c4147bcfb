/*
 * Runs one Lua script against a reader session as a coroutine, co_, that a driver resumes step by
 * step. Compile builds the Lua state, installs the script's functions and the bundled reader
 * library, and loads the script into co_. The waiting functions (exchange, expect, sleep) note in
 * wait_ what they wait for and then yield; each Continue checks that wait and resumes co_ with its
 * results. A count hook yields time slices and turns a stop request into an end. Finish records
 * the outcome, and Cleanup then ends a session wait, stops a running scan and releases the thread.
 */
#include "ScriptEngine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "CommandLine.h"
#include "ReaderLibrary.h"
#include "Reply.h"
#include <lua.hpp>
#include <sys/stat.h>

namespace script {
namespace {

// VM instructions between two looks at the clock and the stop flag.
constexpr int kHookCount = 1000;
// exchange() and expect() without a time-out of their own.
constexpr lua_Integer kDefaultTimeoutMs = 2000;
// Longer time-outs are taken as this (about 31 years): the clock's range ends
// not far above.
constexpr lua_Integer kMaxTimeoutMs = 1'000'000'000'000;

// The engine pointer lives in the state's extra space and is set in Compile. Lua gives each new
// thread a copy of the main thread's extra space, so Engine(L) finds the engine from co_ and from
// the script's own coroutines too.
ScriptEngine*& EngineOf(lua_State* L) {
    return *static_cast<ScriptEngine**>(lua_getextraspace(L));
}

// Cuts at the first CR or LF, so "v -r\r" gives "v -r"; a line with neither is returned whole.
std::string_view WithoutTerminator(std::string_view line) {
    return line.substr(0, line.find_first_of("\r\n"));
}

// After such a line, SendLine marks the session's scan as running, and Cleanup later relies on
// that mark to send the stop.
bool IsScanStart(std::string_view line) {
    return line.starts_with("scan -start") || line.starts_with("scan -l");
}

// Compile and runtime messages are reported on one line, so CR and LF become spaces.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// Reads entries 1..#t of the table at `index`. Anything but a table gives no lines, and an entry
// that is neither a string nor a number becomes an empty string. Each entry is pushed and then
// popped, so the stack is left as it was found.
std::vector<std::string> ToLines(lua_State* L, int index) {
    std::vector<std::string> lines;
    if (!lua_istable(L, index)) {
        return lines;
    }
    const lua_Integer n = luaL_len(L, index);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_geti(L, index, i);
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        lines.emplace_back(text != nullptr ? std::string(text, length) : std::string());
        lua_pop(L, 1);
    }
    return lines;
}

void PushString(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

// Builds a Lua array of the lines, each passed through WithoutFramingLineFeed unless `raw` is set.
// The library's exchange asks for raw lines; the script's exchange gets trimmed ones.
void PushLines(lua_State* L, const std::vector<std::string>& lines, bool raw) {
    lua_createtable(L, static_cast<int>(lines.size()), 0);
    lua_Integer i = 0;
    for (const std::string& line : lines) {
        PushString(L, raw ? std::string_view(line) : WithoutFramingLineFeed(line));
        lua_rawseti(L, -2, ++i);
    }
}

// A recorded value as CSV text; false for a value that has no text form.
bool CellText(lua_State* L, int index, std::string& text) {
    // nil gives an empty cell, and a boolean gives true or false. Numbers and strings go through
    // luaL_tolstring, so 3 gives "3", and the copy it pushes is popped. Tables, functions and the
    // other types are refused.
    switch (lua_type(L, index)) {
        case LUA_TNIL:
            text.clear();
            return true;
        case LUA_TBOOLEAN:
            text = lua_toboolean(L, index) != 0 ? "true" : "false";
            return true;
        case LUA_TNUMBER:
        case LUA_TSTRING: {
            std::size_t length = 0;
            const char* s = luaL_tolstring(L, index, &length);
            text.assign(s, length);
            lua_pop(L, 1);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Running:
            return "running";
        case Outcome::Finished:
            return "finished";
        case Outcome::Failed:
            return "failed";
        case Outcome::Stopped:
            return "stopped";
        case Outcome::LinkLost:
            return "link lost";
    }
    return "unknown";
}

// The first matching prefix wins, so "mifare -cwrite ..." gets 127 and any unlisted line gets 31.
// The result becomes the limit that SendLine hands to CommandLineProblem.
std::size_t ScriptEngine::LineLimitFor(std::string_view line) {
    // The reader takes longer lines for these commands (the pages' block
    // writes and the MIFARE Classic lines); 31 characters for all others.
    static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> kLonger{{
        {"mifare -cwrite", 127},
        {"mifare -cread", 63},
        {"v -wr", 63},
    }};
    for (const auto& [prefix, limit] : kLonger) {
        if (line.starts_with(prefix)) {
            return limit;
        }
    }
    return 31;
}

// The functions the script calls. Each is a few lines over the session.
//
// Lua raises errors and yields from C functions with longjmp, which skips
// C++ destructors: each function does its work in a part that returns what
// to do (return values, raise, yield, end the script), with the texts kept
// in the engine, and only then, with no C++ object alive, Act() does it.
struct Binding {
    // Return leaves `results` values on the stack for Lua; Raise throws raise_; Yield suspends the
    // thread; EndRun ends the script through forcedEnd_.
    enum class Do { Return, Raise, Yield, EndRun };
    struct Action {
        Do what = Do::Return;
        int results = 0;
    };

    static ScriptEngine& Engine(lua_State* L) { return *EngineOf(L); }

    static Action Results(int count) { return {Do::Return, count}; }
    // The message is kept in the engine, not in the Action, so no C++ string owns it when Act's
    // lua_error unwinds.
    static Action Raise(lua_State* L, std::string message) {
        Engine(L).raise_ = std::move(message);
        return {Do::Raise, 0};
    }
    static Action Yield() { return {Do::Yield, 0}; }

    // Ends the script from inside a call: by a yield the driver never
    // resumes, which no pcall of the script can catch; where the script
    // cannot yield, by an error, and again at its next chance.
    static Action EndRun(lua_State* L, Outcome outcome, std::string message) {
        // Only the first end counts: a later one, such as os.exit after a stop has already been
        // noted, keeps the earlier outcome and message.
        ScriptEngine& e = Engine(L);
        if (!e.forcedEnd_) {
            e.forcedEnd_ = outcome;
            e.forcedMessage_ = std::move(message);
        }
        return {Do::EndRun, 0};
    }

    // Runs after the Work function has returned, so its strings and vectors are already destroyed
    // when lua_yield or lua_error jumps. Raise puts the position of the calling Lua code in front
    // of the message, as luaL_where gives it, for example "t.lua:12: ".
    static int Act(lua_State* L, Action action) {
        ScriptEngine& e = Engine(L);
        switch (action.what) {
            case Do::Return:
                break;
            case Do::Yield:
                return lua_yield(L, 0);
            case Do::Raise:
                luaL_where(L, 1);
                lua_pushlstring(L, e.raise_.data(), e.raise_.size());
                lua_concat(L, 2);
                return lua_error(L);
            case Do::EndRun:
                // Only co_, in a frame that can yield, can be suspended for good; WaitKind::End
                // then makes Resume call Finish with forcedEnd_. Anywhere else the message is
                // raised, and because forcedEnd_ stays set, Hook ends the script again on its next
                // run even if a pcall caught the error.
                if (L == e.co_ && lua_isyieldable(L) != 0) {
                    e.wait_.kind = ScriptEngine::WaitKind::End;
                    e.wait_.deadline.reset();
                    return lua_yield(L, 0);
                }
                lua_pushlstring(L, e.forcedMessage_.data(), e.forcedMessage_.size());
                return lua_error(L);
        }
        return action.results;
    }

    // Why a call that has to wait may not, or nothing.
    static std::optional<Action> Refused(lua_State* L, const char* name, bool waits) {
        ScriptEngine& e = Engine(L);
        if (e.outcome_ != Outcome::Running) {
            return Raise(L, "the script has ended");
        }
        if (waits && L != e.co_) {
            return Raise(L, std::string(name) +
                                " cannot wait inside a coroutine of the script; call it outside");
        }
        if (waits && lua_isyieldable(L) == 0) {
            return Raise(L, std::string(name) +
                                " cannot wait here (inside a function called from C, such as a "
                                "table.sort comparison or a metamethod)");
        }
        return std::nullopt;
    }

    static Action LinkLostEnd(lua_State* L) {
        ScriptEngine& e = Engine(L);
        return EndRun(L, Outcome::LinkLost,
                      "the link to the reader was lost during " + e.linkLostStep_);
    }

    // Sends `line` (terminator included) after the pages' check; `entries`
    // are the parts that came from the script. Nothing on success; else
    // the refusal, or the script's end when the link is gone.
    static std::optional<Action> SendLine(lua_State* L, std::string_view caption, std::size_t limit,
                                          const std::string& line,
                                          const std::vector<std::string_view>& entries) {
        // step_ is set before the link check, so a loss found here is blamed on this command; it
        // holds the caption, the visible form of the line in quotes and the script position. After
        // the send, cursor_ moves to the current received count, so a later expect sees only the
        // lines that came after it.
        ScriptEngine& e = Engine(L);
        std::string problem = CommandLineProblem(caption, line, limit, entries);
        if (!problem.empty()) {
            return Raise(L, std::move(problem));
        }
        const std::string where = e.ScriptWhere(L);
        e.step_ = std::string(caption) + " \"" +
                  ExchangeLog::Visible(std::string(WithoutTerminator(line))) + "\"" +
                  (where.empty() ? "" : " at " + where);
        if (e.linkLost_ || !e.session_.Connected()) {
            e.NoteLinkLost();
            return LinkLostEnd(L);
        }
        e.session_.Send(line, false);
        if (IsScanStart(line)) {
            e.session_.SetScanRunning(true);
        }
        e.cursor_ = e.LinesReceived();
        return std::nullopt;
    }

    // The terminator argument of send and exchange, or null when it is none.
    static const char* Terminator(lua_State* L, int index) {
        // Defaults to "\r". Any text other than "\r" or "\r\n" gives null, and the caller then
        // raises BadTerminator.
        const char* term = luaL_optstring(L, index, "\r");
        return std::strcmp(term, "\r") == 0 || std::strcmp(term, "\r\n") == 0 ? term : nullptr;
    }
    static Action BadTerminator(lua_State* L, int index, const char* name) {
        return Raise(L, "bad argument #" + std::to_string(index) + " to '" + name +
                            "' (the terminator must be \"\\r\" or \"\\r\\n\")");
    }

    // Sends and yields until the exchange ends; Continue() pushes how it
    // ended and the reply lines.
    static Action StartExchange(lua_State* L, std::string_view caption, std::size_t limit,
                                const std::string& line,
                                const std::vector<std::string_view>& entries, lua_Integer timeoutMs,
                                bool rawLines) {
        // The serial is read after Send, so it identifies the exchange this line began, and
        // Continue waits for that serial to end. A negative time-out sets no deadline; a long one
        // is capped at kMaxTimeoutMs, and at INT32_MAX for the int field. BeginWait is matched by
        // EndWait in Continue, Cleanup or the destructor, as inSessionWait_ records.
        ScriptEngine& e = Engine(L);
        if (auto refused = SendLine(L, caption, limit, line, entries)) {
            return *refused;
        }
        e.wait_ = {};
        e.wait_.kind = ScriptEngine::WaitKind::Exchange;
        e.wait_.serial = e.session_.Channel().ExchangeSerial();
        e.wait_.rawLines = rawLines;
        if (timeoutMs >= 0) {
            timeoutMs = std::min(timeoutMs, kMaxTimeoutMs);
            e.wait_.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            e.wait_.timeoutMs = static_cast<int>(std::min<lua_Integer>(timeoutMs, INT32_MAX));
        }
        e.session_.BeginWait();
        e.inSessionWait_ = true;
        return Yield();
    }

    // send(line [, terminator])
    static int Send(lua_State* L) { return Act(L, SendWork(L)); }
    // All luaL argument checks come first, while no C++ object exists, because they raise by
    // longjmp. The script's text is the only entry, and on success send returns true.
    static Action SendWork(lua_State* L) {
        std::size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        const char* term = Terminator(L, 2);
        if (term == nullptr) {
            return BadTerminator(L, 2, "send");
        }
        if (auto refused = Refused(L, "send", false)) {
            return *refused;
        }
        const std::string body(text, length);
        const std::string line = body + term;
        if (auto refused = SendLine(L, "send", ScriptEngine::LineLimitFor(line), line, {body})) {
            return *refused;
        }
        lua_pushboolean(L, 1);
        return Results(1);
    }

    // exchange(line [, timeout_ms [, terminator]]) -> how, lines
    static int Exchange(lua_State* L) { return Act(L, ExchangeWork(L)); }
    static Action ExchangeWork(lua_State* L) {
        std::size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        // A negative time-out waits with no deadline, so the call ends only when the session ends
        // the exchange.
        const lua_Integer timeout = luaL_optinteger(L, 2, kDefaultTimeoutMs);
        const char* term = Terminator(L, 3);
        if (term == nullptr) {
            return BadTerminator(L, 3, "exchange");
        }
        if (auto refused = Refused(L, "exchange", true)) {
            return *refused;
        }
        const std::string body(text, length);
        const std::string line = body + term;
        return StartExchange(L, "exchange", ScriptEngine::LineLimitFor(line), line, {body}, timeout,
                             false);
    }

    // The bundled library's exchange: (caption, limit, timeout_ms, line,
    // entry...) -> how, lines as received (framing line feeds kept).
    static int LibraryExchange(lua_State* L) { return Act(L, LibraryExchangeWork(L)); }
    static Action LibraryExchangeWork(lua_State* L) {
        const char* caption = luaL_checkstring(L, 1);
        const lua_Integer limit = luaL_checkinteger(L, 2);
        const lua_Integer timeout = luaL_checkinteger(L, 3);
        luaL_checkstring(L, 4);
        for (int i = 5; i <= lua_gettop(L); ++i) {
            luaL_checkstring(L, i);  // before anything of C++ is made
        }
        if (auto refused = Refused(L, "exchange", true)) {
            return *refused;
        }
        std::size_t length = 0;
        // The entries are views into the Lua strings at argument 5 and up, which stay on the stack
        // while SendLine uses them. A negative limit is taken as 0.
        const char* text = lua_tolstring(L, 4, &length);
        const std::string line(text, length);
        std::vector<std::string_view> entries;
        for (int i = 5; i <= lua_gettop(L); ++i) {
            std::size_t size = 0;
            const char* entry = lua_tolstring(L, i, &size);
            entries.emplace_back(entry, size);
        }
        return StartExchange(L, caption, static_cast<std::size_t>(std::max<lua_Integer>(limit, 0)),
                             line, entries, timeout, true);
    }

    // The bundled library's send: (caption, line) for the fixed lines.
    static int LibrarySend(lua_State* L) { return Act(L, LibrarySendWork(L)); }
    static Action LibrarySendWork(lua_State* L) {
        const char* caption = luaL_checkstring(L, 1);
        std::size_t length = 0;
        const char* text = luaL_checklstring(L, 2, &length);
        if (auto refused = Refused(L, "send", false)) {
            return *refused;
        }
        // There are no entries, because the whole line is the library's own, and the call returns
        // nothing.
        const std::string line(text, length);
        if (auto refused = SendLine(L, caption, ScriptEngine::LineLimitFor(line), line, {})) {
            return *refused;
        }
        return Results(0);
    }

    // Lets the library read the session's scan flag and keep it in step with the lines it sends;
    // Cleanup sends the stop only while that flag is set.
    static int ScanRunning(lua_State* L) {
        lua_pushboolean(L, Engine(L).session_.ScanRunning() ? 1 : 0);
        return 1;
    }

    static int SetScanRunning(lua_State* L) {
        Engine(L).session_.SetScanRunning(lua_toboolean(L, 1) != 0);
        return 0;
    }

    // expect(pattern [, timeout_ms]) -> line, match... | nil, why
    static int Expect(lua_State* L) { return Act(L, ExpectWork(L)); }
    static Action ExpectWork(lua_State* L) {
        std::size_t length = 0;
        const char* pattern = luaL_checklstring(L, 1, &length);
        const lua_Integer timeout = luaL_optinteger(L, 2, kDefaultTimeoutMs);
        // A malformed pattern fails here, at the script's line.
        lua_getglobal(L, "string");
        // string.find on an empty subject compiles the pattern. Its results are dropped (0
        // results) and the string table is popped, leaving the arguments as they were.
        lua_getfield(L, -1, "find");
        lua_pushliteral(L, "");
        lua_pushvalue(L, 1);
        lua_call(L, 2, 0);
        lua_pop(L, 1);
        if (auto refused = Refused(L, "expect", true)) {
            return *refused;
        }
        ScriptEngine& e = Engine(L);
        const std::string where = e.ScriptWhere(L);
        e.step_ = "expect \"" + std::string(pattern, length) + "\"" +
                  (where.empty() ? "" : " at " + where);
        if (e.linkLost_ || !e.session_.Connected()) {
            e.NoteLinkLost();
            return LinkLostEnd(L);
        }
        // Unlike exchange, nothing is sent and no session wait begins: Continue matches the lines
        // received after cursor_. A negative time-out waits with no deadline.
        e.wait_ = {};
        e.wait_.kind = ScriptEngine::WaitKind::Expect;
        e.wait_.pattern.assign(pattern, length);
        if (timeout >= 0) {
            e.wait_.deadline =
                Clock::now() + std::chrono::milliseconds(std::min(timeout, kMaxTimeoutMs));
        }
        return Yield();
    }

    // sleep(ms)
    static int Sleep(lua_State* L) { return Act(L, SleepWork(L)); }
    static Action SleepWork(lua_State* L) {
        // Fractional times are kept, so sleep(2.5) waits 2500 microseconds; anything above 1e12 ms
        // is capped, as kMaxTimeoutMs caps the other waits.
        const lua_Number ms = luaL_checknumber(L, 1);
        luaL_argcheck(L, ms >= 0, 1, "a time in milliseconds, not negative");
        if (auto refused = Refused(L, "sleep", true)) {
            return *refused;
        }
        ScriptEngine& e = Engine(L);
        e.wait_ = {};
        e.wait_.kind = ScriptEngine::WaitKind::Sleep;
        e.wait_.deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double, std::milli>(std::min(ms, 1e12)));
        return Yield();
    }

    // now_ms() -> milliseconds since the script started, microsecond resolution
    static int NowMs(lua_State* L) {
        // Counted from started_, which is set at the end of Compile; 1234 microseconds give 1.234.
        const auto elapsed = Clock::now() - Engine(L).started_;
        lua_pushnumber(L,
                       static_cast<lua_Number>(
                           std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) /
                           1000.0);
        return 1;
    }

    static int Print(lua_State* L) {
        // Joined in a Lua buffer: a __tostring that fails leaves nothing behind.
        const int n = lua_gettop(L);
        luaL_Buffer buffer;
        luaL_buffinit(L, &buffer);
        for (int i = 1; i <= n; ++i) {
            if (i > 1) {
                luaL_addchar(&buffer, '\t');
            }
            luaL_tolstring(L, i, nullptr);
            luaL_addvalue(&buffer);
        }
        luaL_pushresult(&buffer);
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        ScriptEngine& e = Engine(L);
        // Without a print handler the text is dropped.
        if (e.io_.print) {
            e.io_.print(std::string(text, length));
        }
        return 0;
    }

    // progress(done, total)
    static int Progress(lua_State* L) {
        const lua_Number done = luaL_checknumber(L, 1);
        const lua_Number total = luaL_checknumber(L, 2);
        ScriptEngine& e = Engine(L);
        // done and total reach the handler unchecked; without a handler, progress does nothing.
        if (e.io_.progress) {
            e.io_.progress(done, total);
        }
        return 0;
    }

    // record{name = value, ...} or record(name, value, name, value, ...)
    static int Record(lua_State* L) { return Act(L, RecordWork(L)); }
    static Action NotAValue(lua_State* L, const std::string& name, int index) {
        return Raise(L, "record: the value of \"" + name + "\" is a " + luaL_typename(L, index) +
                            ", not a number, string or boolean");
    }
    // Both forms build name-value cells. A table's pairs come in no fixed order and are sorted by
    // name, so record{b = 1, a = 2} as a first row makes the columns a, b. The paired form keeps
    // the order of its arguments.
    static Action RecordWork(lua_State* L) {
        std::vector<std::pair<std::string, std::string>> cells;
        std::string text;
        if (lua_gettop(L) == 1 && lua_istable(L, 1)) {
            lua_pushnil(L);
            while (lua_next(L, 1) != 0) {
                // The key's type is checked before lua_tostring, because converting a number key
                // in place would break lua_next.
                if (lua_type(L, -2) != LUA_TSTRING) {
                    lua_pop(L, 2);
                    return Raise(L, "record: column names must be strings");
                }
                std::string name = lua_tostring(L, -2);
                if (!CellText(L, -1, text)) {
                    Action refused = NotAValue(L, name, -1);
                    lua_pop(L, 2);
                    return refused;
                }
                cells.emplace_back(std::move(name), text);
                lua_pop(L, 1);
            }
            std::sort(cells.begin(), cells.end());
        } else {
            const int n = lua_gettop(L);
            if (n == 0 || n % 2 != 0) {
                return Raise(L, "record: give a table, or names and values in pairs");
            }
            for (int i = 1; i <= n; i += 2) {
                if (lua_type(L, i) != LUA_TSTRING) {
                    return Raise(L, "record: column names must be strings");
                }
                std::string name = lua_tostring(L, i);
                if (!CellText(L, i + 1, text)) {
                    return NotAValue(L, name, i + 1);
                }
                cells.emplace_back(std::move(name), text);
            }
        }
        ScriptEngine& e = Engine(L);
        // The first row fixes the columns. Names can repeat only in the paired form, and a repeat
        // clears the columns so the next record starts over.
        if (e.columns_.empty()) {
            if (cells.empty()) {
                return Raise(L, "record: the first row needs at least one column");
            }
            for (const auto& cell : cells) {
                if (std::find(e.columns_.begin(), e.columns_.end(), cell.first) !=
                    e.columns_.end()) {
                    e.columns_.clear();
                    return Raise(L, "record: column \"" + cell.first + "\" is named twice");
                }
                e.columns_.push_back(cell.first);
            }
        }
        // Columns that a row leaves out are written empty. A name outside the first row's raises
        // with the known list, for example column "x" is not one of the first row's (a, b).
        std::vector<std::string> fields(e.columns_.size());
        for (const auto& [name, value] : cells) {
            const auto at = std::find(e.columns_.begin(), e.columns_.end(), name);
            if (at == e.columns_.end()) {
                std::string known;
                for (const std::string& column : e.columns_) {
                    known += (known.empty() ? "" : ", ") + column;
                }
                return Raise(L, "record: column \"" + name + "\" is not one of the first row's (" +
                                    known + ")");
            }
            fields[static_cast<std::size_t>(at - e.columns_.begin())] = value;
        }
        std::string error;
        // With no record handler the row is only counted; a handler's failure becomes the script's
        // error.
        if (e.io_.record && !e.io_.record(e.columns_, fields, error)) {
            return Raise(L, "record: " + error);
        }
        ++e.rows_;
        return Results(0);
    }

    // check(value, message) -> value; a false value ends the script
    static int Check(lua_State* L) {
        // A true value is returned alone. A false one raises an ordinary error, which the script's
        // pcall can catch, unlike os.exit.
        if (lua_toboolean(L, 1) != 0) {
            lua_settop(L, 1);
            return 1;
        }
        const char* message = luaL_optstring(L, 2, "a check failed");
        return luaL_error(L, "check failed: %s", message);
    }

    // os.exit([code]): ends the script, not the program that runs it.
    static int Exit(lua_State* L) { return Act(L, ExitWork(L)); }
    // os.exit() and os.exit(true) finish the script, and false counts as code 1. Any nonzero
    // integer fails, so os.exit(3) gives "t.lua:9: the script called os.exit(3)". A value that is
    // not a boolean, nil or an integer raises in luaL_optinteger.
    static Action ExitWork(lua_State* L) {
        bool success = true;
        long long code = 0;
        if (lua_isboolean(L, 1)) {
            success = lua_toboolean(L, 1) != 0;
            code = success ? 0 : 1;
        } else {
            code = luaL_optinteger(L, 1, 0);
            success = code == 0;
        }
        if (success) {
            return EndRun(L, Outcome::Finished, {});
        }
        const std::string where = Engine(L).ScriptWhere(L);
        return EndRun(L, Outcome::Failed,
                      (where.empty() ? std::string() : where + ": ") +
                          "the script called os.exit(" + std::to_string(code) + ")");
    }

    // The pages' reply helpers, so that the library reads replies as they do.
    static int BeforeCompletion(lua_State* L) {
        ExchangeResult result;
        // Any end name other than the completed one is taken as a time-out.
        result.end =
            std::string_view(luaL_checkstring(L, 1)) == ExchangeEndName(ExchangeEnd::Completed)
                ? ExchangeEnd::Completed
                : ExchangeEnd::TimedOut;
        result.lines = ToLines(L, 2);
        const auto line = LineBeforeCompletion(result);
        if (!line) {
            lua_pushnil(L);
        } else {
            PushString(L, *line);
        }
        return 1;
    }
    static int WithoutLf(lua_State* L) {
        std::size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        PushString(L, WithoutFramingLineFeed(std::string_view(text, length)));
        return 1;
    }
    static int LastCharsOf(lua_State* L) {
        std::size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        const lua_Integer count = luaL_checkinteger(L, 2);
        // Negative counts become 0 before the size_t cast, so -1 is not read as a huge count.
        PushString(L, LastChars(std::string_view(text, length),
                                static_cast<std::size_t>(std::max<lua_Integer>(count, 0))));
        return 1;
    }
    static int AfterKeyOf(lua_State* L) {
        std::size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        std::size_t keyLength = 0;
        const char* key = luaL_checklstring(L, 2, &keyLength);
        const lua_Integer skip = luaL_checkinteger(L, 3);
        const lua_Integer count = luaL_checkinteger(L, 4);
        const auto found =
            AfterKey(std::string_view(text, length), std::string_view(key, keyLength),
                     static_cast<std::size_t>(std::max<lua_Integer>(skip, 0)),
                     static_cast<std::size_t>(std::max<lua_Integer>(count, 0)));
        if (!found) {
            lua_pushnil(L);
        } else {
            PushString(L, *found);
        }
        return 1;
    }

    // Runs every kHookCount VM instructions. With no stop and no forced end, it yields a time
    // slice once co_ has run longer than options_.slice since resumedAt_; WaitKind::Slice makes
    // ResumeNow true, so the driver resumes at once. A stop becomes a forced Stopped end with the
    // script's position. Then, like Act's EndRun, it yields End where it can and raises where it
    // cannot.
    static void Hook(lua_State* L, lua_Debug*) {
        ScriptEngine& e = Engine(L);
        const bool stop = e.stopRequested_.load(std::memory_order_relaxed);
        if (!stop && !e.forcedEnd_) {
            if (L == e.co_ && lua_isyieldable(L) != 0 &&
                Clock::now() - e.resumedAt_ >= e.options_.slice) {
                e.wait_ = {};
                e.wait_.kind = ScriptEngine::WaitKind::Slice;
                lua_yield(L, 0);
            }
            return;
        }
        if (stop && !e.forcedEnd_) {
            const std::string where = e.ScriptWhere(L);
            e.forcedEnd_ = Outcome::Stopped;
            e.forcedMessage_ = "the script was stopped" + (where.empty() ? "" : " at " + where);
        }
        if (L == e.co_ && lua_isyieldable(L) != 0) {
            e.wait_ = {};
            e.wait_.kind = ScriptEngine::WaitKind::End;
            lua_yield(L, 0);
            return;
        }
        // Outside co_, or in a frame that cannot yield, it raises an error instead. forcedEnd_
        // stays set, so the next hook tries again if a pcall catches it.
        luaL_error(L, "the script was stopped");
    }
};

ScriptEngine::ScriptEngine(ReaderSession& session, ScriptIo io, EngineOptions options)
    : session_(session), io_(std::move(io)), options_(options) {}

// Ends a session wait that an exchange left open; lua_close also frees co_ and everything else of
// the script.
ScriptEngine::~ScriptEngine() {
    if (inSessionWait_) {
        session_.EndWait();
    }
    if (L_ != nullptr) {
        lua_close(L_);
    }
}

// Each failure gets its own message (missing, a folder, not a regular file, or larger than
// kMaxScriptBytes), and all are checked before any byte is read.
bool ScriptEngine::Load(const std::string& path, const std::vector<std::string>& args,
                        std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + " is a folder, not a script file";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxScriptBytes) {
        error = path + " is too large for a script (" + std::to_string(info.st_size) +
                " bytes, at most " + std::to_string(kMaxScriptBytes) + ")";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return LoadText(path, text.str(), args, error);
}

bool ScriptEngine::LoadText(const std::string& name, const std::string& text,
                            const std::vector<std::string>& args, std::string& error) {
    // L_ is set by Compile, so a second load on the same engine is refused.
    if (L_ != nullptr) {
        error = "a script is loaded already";
        return false;
    }
    // Only text is accepted: a NUL byte, or Lua's binary chunk signature at the start, refuses the
    // file, and Compile loads in "t" mode as well.
    if (text.find('\0') != std::string::npos || text.starts_with(LUA_SIGNATURE)) {
        error = name + " is not a Lua script: it holds binary data";
        return false;
    }
    std::string source = text;
    if (source.starts_with("\xEF\xBB\xBF")) {
        source.erase(0, 3);  // a UTF-8 byte order mark
    }
    // Everything before the first LF is removed and the LF stays; a file that is a single "#" line
    // becomes empty.
    if (source.starts_with('#')) {
        // A "#!" first line: kept as an empty line, so line numbers hold.
        source.erase(0, source.find('\n') == std::string::npos ? source.size() : source.find('\n'));
    }
    return Compile(name, source, args, error);
}

bool ScriptEngine::Compile(const std::string& name, const std::string& text,
                           const std::vector<std::string>& args, std::string& error) {
    // The engine pointer is stored before any function is registered or the library runs, because
    // every binding reads it through EngineOf.
    L_ = luaL_newstate();
    if (L_ == nullptr) {
        error = "not enough memory for the script";
        return false;
    }
    EngineOf(L_) = this;
    luaL_openlibs(L_);

    static const luaL_Reg kGlobals[] = {
        {"print", Binding::Print},       {"send", Binding::Send},
        {"exchange", Binding::Exchange}, {"expect", Binding::Expect},
        {"sleep", Binding::Sleep},       {"now_ms", Binding::NowMs},
        {"progress", Binding::Progress}, {"record", Binding::Record},
        {"check", Binding::Check},       {nullptr, nullptr},
    };
    // print and the other script functions go into the global table, replacing the standard print.
    lua_pushglobaltable(L_);
    luaL_setfuncs(L_, kGlobals, 0);
    lua_pop(L_, 1);
    lua_getglobal(L_, "os");
    lua_pushcfunction(L_, Binding::Exit);
    lua_setfield(L_, -2, "exit");
    lua_pop(L_, 1);

    // The script's own folder first on the module path.
    const std::size_t slash = name.rfind('/');
    // "scripts/t.lua" puts "scripts/?.lua;" in front of the module path; a name without a slash
    // uses "./".
    const std::string folder = slash == std::string::npos ? "./" : name.substr(0, slash + 1);
    lua_getglobal(L_, "package");
    lua_getfield(L_, -1, "path");
    const std::string path = folder + "?.lua;" + lua_tostring(L_, -1);
    lua_pop(L_, 1);
    lua_pushstring(L_, path.c_str());
    lua_setfield(L_, -2, "path");
    lua_pop(L_, 1);

    // The bundled library, given its core functions.
    if (luaL_loadbufferx(L_, kReaderLibrary, kReaderLibrarySize, "=reader", "t") != LUA_OK) {
        error = std::string("the bundled reader library does not compile: ") + lua_tostring(L_, -1);
        return false;
    }
    static const luaL_Reg kCore[] = {
        {"exchange", Binding::LibraryExchange},
        {"send", Binding::LibrarySend},
        {"scan_running", Binding::ScanRunning},
        {"set_scan_running", Binding::SetScanRunning},
        {"before_completion", Binding::BeforeCompletion},
        {"without_lf", Binding::WithoutLf},
        {"last_chars", Binding::LastCharsOf},
        {"after_key", Binding::AfterKeyOf},
        {nullptr, nullptr},
    };
    // The library chunk is called with the core table as its one argument, in L_ rather than co_,
    // and its one result becomes the global reader.
    luaL_newlib(L_, kCore);
    if (lua_pcall(L_, 1, 1, 0) != LUA_OK) {
        error = std::string("the bundled reader library failed: ") + lua_tostring(L_, -1);
        return false;
    }
    lua_setglobal(L_, "reader");

    // arg[0] is the script, arg[1..] its arguments.
    lua_createtable(L_, static_cast<int>(args.size()), 1);
    lua_pushstring(L_, name.c_str());
    lua_rawseti(L_, -2, 0);
    for (std::size_t i = 0; i < args.size(); ++i) {
        lua_pushstring(L_, args[i].c_str());
        lua_rawseti(L_, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setglobal(L_, "arg");

    // The thread is anchored in the registry through coRef_, and luaL_ref also pops it, so it is
    // not collected while only C++ holds it.
    co_ = lua_newthread(L_);
    coRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    chunkName_ = "@" + name;
    if (luaL_loadbufferx(co_, text.data(), text.size(), chunkName_.c_str(), "t") != LUA_OK) {
        // The compiler message becomes the error on one line. co_ is cleared, so ResumeNow and
        // Continue have nothing to run.
        error = OneLine(lua_tostring(co_, -1));
        co_ = nullptr;
        return false;
    }
    // The arguments are pushed as the chunk's varargs, and the first Resume hands them over
    // through startArgs_.
    for (const std::string& a : args) {
        lua_pushstring(co_, a.c_str());
    }
    startArgs_ = static_cast<int>(args.size());
    // The hook is set on co_, so slices and stops are checked while the script runs.
    lua_sethook(co_, Binding::Hook, LUA_MASKCOUNT, kHookCount);
    wait_ = {};
    wait_.kind = WaitKind::Start;
    started_ = Clock::now();
    return true;
}

// Walks outward from the innermost frame to the first one in the script's own chunk. A call made
// inside the bundled library or a C function therefore still reports the script line that led to
// it, for example "t.lua:12". The result is empty when no frame belongs to the script.
std::string ScriptEngine::ScriptWhere(lua_State* L) const {
    lua_Debug ar{};
    for (int level = 0; lua_getstack(L, level, &ar) != 0; ++level) {
        if (lua_getinfo(L, "Sl", &ar) != 0 && ar.currentline > 0 && ar.source != nullptr &&
            chunkName_ == ar.source) {
            return std::string(ar.short_src) + ":" + std::to_string(ar.currentline);
        }
    }
    return {};
}

// There is no deadline once the script has ended, so a driver does not wake for it.
std::optional<Clock::time_point> ScriptEngine::Deadline() const {
    if (outcome_ != Outcome::Running) {
        return std::nullopt;
    }
    return wait_.deadline;
}

// True when Continue would resume without waiting for input: at the start, after a slice, after
// the script's own coroutine.yield, or with a stop pending, so that the stop is handled at once.
bool ScriptEngine::ResumeNow() const {
    return outcome_ == Outcome::Running && co_ != nullptr &&
           (wait_.kind == WaitKind::Start || wait_.kind == WaitKind::Slice ||
            wait_.kind == WaitKind::None || stopRequested_.load(std::memory_order_relaxed));
}

void ScriptEngine::NoteLinkLost() {
    if (!linkLost_) {
        linkLost_ = true;
        linkLostStep_ = step_.empty() ? std::string("the script") : step_;
    }
}

Outcome ScriptEngine::Continue() {
    // A driver's nested event loop (a dialog the script opened) may call
    // this while the script runs: it goes on once the call returns.
    if (outcome_ != Outcome::Running || co_ == nullptr || resuming_) {
        return outcome_;
    }
    // A stop during a wait names the step, for example "the script was stopped while waiting:
    // expect "OK" at t.lua:5". During a slice, or with no step recorded, the message gives only
    // the position.
    if (stopRequested_.load(std::memory_order_relaxed)) {
        const std::string where = ScriptWhere(co_);
        Finish(Outcome::Stopped,
               "the script was stopped" + (step_.empty() || wait_.kind == WaitKind::Slice
                                               ? (where.empty() ? std::string() : " at " + where)
                                               : " while waiting: " + step_));
        return outcome_;
    }
    const auto now = Clock::now();
    const bool late = wait_.deadline && now >= *wait_.deadline;
    switch (wait_.kind) {
        case WaitKind::Start:
            Resume(startArgs_);
            break;
        case WaitKind::None:
        case WaitKind::Slice:
            Resume(0);
            break;
        case WaitKind::Exchange: {
            // Taken when the session ended the exchange or the deadline passed; Result gets
            // !ended, which is true when the deadline ended the wait.
            const bool ended = session_.ExchangeEnded(wait_.serial);
            if (!ended && !late) {
                break;
            }
            const ExchangeResult result = session_.Result(wait_.serial, !ended);
            session_.EndWait();
            inSessionWait_ = false;
            // cursor_ moves past the exchange's replies, so a later expect cannot match them.
            cursor_ = LinesReceived();
            if (result.end == ExchangeEnd::LinkLost) {
                NoteLinkLost();
            }
            lua_pushstring(co_, ExchangeEndName(result.end));
            PushLines(co_, result.lines, wait_.rawLines);
            Resume(2);
            break;
        }
        case WaitKind::Expect:
            // Matching comes first, so a line received along with a disconnect, or just at the
            // deadline, still counts. The results are the line and its captures, counted from
            // waitBase_.
            if (MatchNewLines()) {
                Resume(lua_gettop(co_) - waitBase_);
            } else if (!session_.Connected()) {
                NoteLinkLost();
                lua_pushnil(co_);
                lua_pushliteral(co_, "link lost");
                Resume(2);
            } else if (late) {
                lua_pushnil(co_);
                lua_pushliteral(co_, "timed out");
                Resume(2);
            }
            break;
        case WaitKind::Sleep:
            if (late) {
                Resume(0);
            }
            break;
        case WaitKind::End:
            break;
    }
    // The log is cleared only when no received line is waiting unmatched (cursor_ equals the
    // received count), so expect never loses a line it still needs.
    if (options_.trimLog && cursor_ == LinesReceived() &&
        session_.Log().Entries().size() > kTrimLogAt) {
        session_.Log().Clear();
    }
    return outcome_;
}

// Finds the lines received after cursor_ and matches them in order against the pattern. The match
// runs in L_ under a pcall, so a failure only skips that line.
bool ScriptEngine::MatchNewLines() {
    const std::uint64_t fresh = LinesReceived() - cursor_;
    if (fresh == 0) {
        return false;
    }
    // The newest `fresh` received lines, found from the log's end.
    const auto& entries = session_.Log().Entries();
    std::vector<const std::string*> lines;
    for (auto it = entries.rbegin(); it != entries.rend() && lines.size() < fresh; ++it) {
        if (it->direction == ExchangeLog::Direction::Received) {
            lines.push_back(&it->text);
        }
    }
    std::reverse(lines.begin(), lines.end());
    // Lines the log no longer holds count as seen.
    const std::uint64_t skipped = fresh - lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = WithoutFramingLineFeed(*lines[i]);
        const int top = lua_gettop(L_);
        lua_getglobal(L_, "string");
        lua_getfield(L_, -1, "match");
        PushString(L_, line);
        lua_pushlstring(L_, wait_.pattern.data(), wait_.pattern.size());
        if (lua_pcall(L_, 2, LUA_MULTRET, 0) != LUA_OK || lua_isnil(L_, top + 2)) {
            lua_settop(L_, top);
            continue;
        }
        // Lines before the match are consumed along with it; later lines stay for the next expect.
        cursor_ += skipped + i + 1;
        // waitBase_ is noted before the line and captures are pushed, so Continue resumes with
        // exactly those values. The captures move to co_ after lua_checkstack makes room.
        waitBase_ = lua_gettop(co_);
        PushString(co_, line);
        const int results = lua_gettop(L_) - (top + 1);
        lua_checkstack(co_, results + 1);
        lua_xmove(L_, co_, results);
        lua_settop(L_, top);
        return true;
    }
    return false;
}

void ScriptEngine::Resume(int nargs) {
    // wait_ is cleared before resuming, so a yield that sets no wait (the script's own
    // coroutine.yield) leaves WaitKind::None, which ResumeNow treats as ready. resuming_ stops a
    // nested Continue from resuming the thread while it runs.
    wait_ = {};
    resumedAt_ = Clock::now();
    int results = 0;
    resuming_ = true;
    const int status = lua_resume(co_, L_, nargs, &results);
    resuming_ = false;
    if (status == LUA_YIELD) {
        lua_pop(co_, results);
        if (wait_.kind == WaitKind::End) {
            Finish(*forcedEnd_, forcedMessage_);
        }
        // WaitKind::None: a coroutine.yield() of the script's own main
        // flow; it simply goes on.
        return;
    }
    if (status == LUA_OK) {
        // A normal return after a forced end whose error a pcall caught still reports the forced
        // outcome.
        Finish(forcedEnd_.value_or(Outcome::Finished), forcedEnd_ ? forcedMessage_ : "");
        return;
    }
    // A non-string error object is named by its type, so error{} gives "error object is a table
    // value". The traceback is kept in traceback_. The message gets the script position in front
    // unless it already starts with the script's name or with the position's file.
    std::string message;
    if (const char* text = lua_tostring(co_, -1)) {
        message = text;
    } else {
        message = std::string("error object is a ") + luaL_typename(co_, -1) + " value";
    }
    const std::string where = ScriptWhere(co_);
    luaL_traceback(L_, co_, message.c_str(), 0);
    traceback_ = lua_tostring(L_, -1);
    lua_pop(L_, 1);
    message = OneLine(message);
    const std::string shortName = chunkName_.substr(1);
    if (!where.empty() && message.find(shortName) != 0 &&
        message.find(where.substr(0, where.rfind(':'))) != 0) {
        message = where + ": " + message;
    }
    // An error caused by a forced end reports that end, not Failed.
    if (forcedEnd_) {
        Finish(*forcedEnd_, forcedMessage_);
    } else {
        Finish(Outcome::Failed, message);
    }
}

void ScriptEngine::Finish(Outcome outcome, std::string message) {
    // A lost link overrides every outcome except Stopped, so an error that followed the loss is
    // reported as the loss.
    if (linkLost_ && outcome != Outcome::Stopped) {
        outcome = Outcome::LinkLost;
        message = "the link to the reader was lost during " + linkLostStep_;
    }
    outcome_ = outcome;
    message_ = std::move(message);
    Cleanup();
}

void ScriptEngine::Cleanup() {
    if (inSessionWait_) {
        session_.EndWait();
        inSessionWait_ = false;
    }
    // The scan is stopped after any end other than Finished, and after Finished too when
    // stopScanAtEnd is set, provided the scan is running and the link is up.
    const bool stopScan = outcome_ != Outcome::Finished || options_.stopScanAtEnd;
    if (stopScan && session_.ScanRunning() && session_.Connected()) {
        // What the Advanced page's Stop button sends.
        session_.Send("\r", false);
        session_.SetScanRunning(false);
    }
    if (co_ != nullptr) {
        // The hook is removed first, so it cannot yield or raise while lua_resetthread runs the
        // close handlers. The unref lets the thread be collected, and a null co_ leaves Continue
        // and ResumeNow inert.
        lua_sethook(co_, nullptr, 0, 0);
        lua_resetthread(co_);  // closes the script's to-be-closed variables
        luaL_unref(L_, LUA_REGISTRYINDEX, coRef_);
        coRef_ = LUA_NOREF;
        co_ = nullptr;
    }
    wait_ = {};
    step_.clear();
}

}  // namespace script

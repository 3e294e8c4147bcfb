// The script engine on the simulated board, driven headless: the bytes the
// bundled library sends, what it reads back, refusals, errors, stops, time-
// outs and a lost link. The board runs on its own thread (label "threaded").
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "HeadlessDriver.h"
#include "ReaderSession.h"
#include "ScriptEngine.h"
#include "SimulatedReader.h"
#include "TailConsole.h"
#include <gtest/gtest.h>
#include <sys/eventfd.h>

namespace {

using namespace std::chrono_literals;
using script::Outcome;

// Wraps each line in brackets before joining, so a failed comparison shows where lines split and
// which are empty: {"a", "", "b"} gives "[a][][b]", which cannot be mistaken for {"a", "b"} giving
// "[a][b]".
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "[" + line + "]";
    }
    return text;
}

// Each test gets its own simulated board, a session bound to that board's slave path, and an
// eventfd that a second thread can write to end a run.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The board must be running before the session is created, because the session opens its
        // slave path.
        ASSERT_TRUE(board_.Start()) << board_.error();
        PortSetupOptions options;
        // Fixing the port list keeps the session on the simulated board's slave path and no other
        // port.
        options.fixedPorts = {board_.SlavePath()};
        session_ = std::make_unique<ReaderSession>(console_, list_, options, nullptr);
        session_->Start();
        ASSERT_TRUE(session_->Connected());
        // Waits until the session's opening exchange (the message calls it info) has completed, so
        // its reply lines cannot land in a test's expectations.
        ASSERT_TRUE(session_->Await(5000).Completed()) << "no answer to info";
        // Clearing only after that wait leaves each test's transcript holding its own lines;
        // ExchangeReturnsHowItEnded relies on this when it reads "a -setup" at index 1.
        board_.ClearTranscript();
        // The counter starts at zero; RunHeadless watches this descriptor, StopLater adds 1 to it,
        // and the stop cases read it back to zero.
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    }
    void TearDown() override {
        // The engine was built on *session_, so it is destroyed before the session it refers to.
        engine_.reset();
        session_.reset();
        ::close(stopFd_);
    }

    // Replaces any earlier engine with a new one built from `options`, so the next Run uses that
    // engine and keeps its options.
    script::ScriptEngine& Engine(script::EngineOptions options = {}) {
        script::ScriptIo io;
        // One entry per print call; several arguments arrive as one tab-separated text, as in
        // "true\tnil".
        io.print = [this](const std::string& text) { printed_.push_back(text); };
        // Keeps only the latest column list but appends every row, so rows_ can be compared row by
        // row after a run.
        io.record = [this](const std::vector<std::string>& columns,
                           const std::vector<std::string>& fields, std::string&) {
            columns_ = columns;
            rows_.push_back(fields);
            // Accepting every row and leaving the error text untouched means recording never fails
            // in these tests unless the engine itself refuses a row.
            return true;
        };
        engine_ = std::make_unique<script::ScriptEngine>(*session_, io, options);
        return *engine_;
    }

    // Creates a default engine only when none exists; this is how an engine set up earlier with
    // Engine(options) keeps its options.
    Outcome Run(const std::string& text, std::vector<std::string> args = {}) {
        std::string error;
        if (!engine_) {
            Engine();
        }
        // Loading under the name "t.lua" is why the expected messages name "t.lua:N". A load
        // failure is reported here and the script never runs.
        if (!engine_->LoadText("t.lua", text, args, error)) {
            ADD_FAILURE() << error;
            return Outcome::Failed;
        }
        // Blocks until the script ends; the outcome tells whether it finished, failed, was stopped
        // or lost the link.
        return script::RunHeadless(*engine_, *session_, stopFd_);
    }

    // Stops the run from another thread once `sent` lines reached the board
    // (0: after `after`), as Ctrl-C or Stop would.
    std::thread StopLater(std::size_t sent, std::chrono::milliseconds after) {
        // The thread captures `this`, so the caller must join it before the fixture is torn down.
        return std::thread([this, sent, after] {
            if (sent > 0) {
                // The wait's result is ignored: if the lines do not come within 5 s, the stop is
                // still sent, just later.
                board_.WaitForTranscript(sent, 5s);
            }
            std::this_thread::sleep_for(after);
            // An eventfd write must be an 8-byte counter; adding 1 makes the descriptor readable,
            // which RunHeadless takes as a stop.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
        });
    }

    // Only valid once an engine exists, that is, after Run or Engine.
    std::string Message() const { return engine_->Message(); }

    // Members are destroyed in reverse order, so the board, the console and the port list the
    // session was given all outlive session_ and engine_.
    sim::SimulatedReader board_;
    script::TailConsole console_;
    PlainComList list_;
    std::unique_ptr<ReaderSession> session_;
    std::unique_ptr<script::ScriptEngine> engine_;
    int stopFd_ = -1;
    std::vector<std::string> printed_;
    std::vector<std::string> columns_;
    // One entry per accepted record call, with fields in the order the engine passes them.
    std::vector<std::vector<std::string>> rows_;
};

// Each library call sends what the page's button sends, and reads the reply
// the way the page does.
TEST_F(EngineTest, LibrarySendsThePagesLinesAndReadsTheirReplies) {
    // `sent` lists each line the board must receive, terminator included: the setup lines end in
    // "\r\n", the others in "\r".
    const struct {
        const char* script;
        std::vector<std::string> sent;
        std::vector<std::string> printed;
    } cases[] = {
        {"reader.setup('a') print(reader.activate_a())",
         {"a -setup\r\n", "a -reqa\r", "a -anticol 1\r", "a -sel 1 88041A2B\r", "a -anticol 2\r",
          "a -sel 2 3C4D5E6F\r"},
         {"041A2B3C4D5E6F\t00"}},
        // The card is still selected from the case before.
        {"print(reader.halt_a()) print(reader.activate_a(true))",
         {"a -hlta\r", "a -wupa\r", "a -anticol 1\r", "a -sel 1 88041A2B\r", "a -anticol 2\r",
          "a -sel 2 3C4D5E6F\r"},
         {"true\tnil", "041A2B3C4D5E6F\t00"}},
        {"reader.setup('b') print(reader.request_b()) print(reader.request_b(true))",
         {"b -setup\r\n", "b -reqb\r\n", "b -wupb\r"},
         {"1A2B3C4D", "1A2B3C4D"}},
        {"reader.setup('v') print(table.concat(reader.inventory(), ' '))"
         " print(#reader.inventory(true))",
         {"v -setup\r\n", "v -inv1\r", "v -inv16\r"},
         {"E004015012345678 E004015087654321", "2"}},
        {"reader.setup('a') reader.halt_a() print(reader.activate_a(true))"
         " print(reader.t2t_write(4, 'CAFEF00D'))"
         " print(reader.t2t_read(4):sub(1, 8)) print(reader.t2t_read('05'):sub(1, 8))",
         {"a -setup\r\n", "a -hlta\r", "a -wupa\r", "a -anticol 1\r", "a -sel 1 88041A2B\r",
          "a -anticol 2\r", "a -sel 2 3C4D5E6F\r", "t2t -wr 04 CAFEF00D\r", "t2t -rd 04\r",
          "t2t -rd 05\r"},
         {"041A2B3C4D5E6F\t00", "true\tnil", "CAFEF00D", "0A540265"}},
        {"reader.setup('a') print(reader.classic_read(1, '3C5A96E10B2D', 'b'))"
         " print(reader.classic_write(1, string.rep('11', 16), '3C5A96E10B2D'))",
         {"a -setup\r\n", "mifare -cread kb 3C5A96E10B2D 01\r",
          "mifare -cwrite ka 3C5A96E10B2D 01 11111111111111111111111111111111\r"},
         {"00000000000000000000000000000000", "true\tnil"}},
        {"print(reader.reg_read(0, 0x13)) print(reader.reg_write(1, 0x11, 5))"
         " print(reader.reg_read(1, 0x11)) print(#reader.reg_read_all())",
         {"reg -rd -s0 13\r", "reg -wr -s1 11 05\r", "reg -rd -s1 11\r", "reg -rd -all\r"},
         {"16", "true\tnil", "5", "77"}},
        {"reader.rf_reset('b') reader.rf_off()",
         {"rf -reset\r\n", "b -setup\r\n", "rf -off\r"},
         {}},
        // A running scan is stopped as the Stop button does: its "\r" and the
        // line's own.
        {"reader.scan_start(5) print(expect('Card detected: NFC%-V (%x+)', 3000))"
         " reader.scan_stop()",
         {"scan -start 5\r", "\r", "\r"},
         {"Card detected: NFC-V E004015012345678\tE004015012345678"}},
    };
    // Every case gets a new engine but keeps the same session and board, so the board's state
    // carries over; the second case relies on the card the first one selected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        board_.ClearTranscript();
        printed_.clear();
        // Dropping the engine makes Run build a new default one for this case.
        engine_.reset();
        ASSERT_EQ(Run(c.script), Outcome::Finished) << Message();
        // Waits until at least as many lines as expected have arrived.
        ASSERT_TRUE(board_.WaitForTranscript(c.sent.size(), 2s));
        // The extra pause lets any surplus line arrive, so that line would show up in the
        // comparison below instead of slipping by.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(Joined(board_.Transcript()), Joined(c.sent));
        // printed_ may hold more lines than listed, and each listed line only has to start the
        // printed one: "16" passes for any printed line that starts with "16".
        ASSERT_GE(printed_.size(), c.printed.size());
        for (std::size_t i = 0; i < c.printed.size(); ++i) {
            EXPECT_EQ(printed_[i].substr(0, c.printed[i].size()), c.printed[i]);
        }
    }
}

TEST_F(EngineTest, ExchangeReturnsHowItEndedAndTheReplyLines) {
    // The board leaves out the OK after "a -reqa", so that exchange can only end by its time-out.
    board_.SetFaults(sim::Faults{.withholdOkFor = "a -reqa"});
    ASSERT_EQ(Run("local how, lines = exchange('info', 1000)\n"
                  "print(how, #lines, lines[1], lines[#lines])\n"
                  "print(exchange('a -setup', 1000, '\\r\\n'))\n"
                  "local how2, lines2 = exchange('a -reqa', 200)\n"
                  "print(how2, lines2[#lines2])\n"
                  "print(exchange('info', math.maxinteger))\n"),
              Outcome::Finished)
        << Message();
    // Four print calls give exactly four entries; a fifth would mean an extra print somewhere.
    ASSERT_EQ(printed_.size(), 4u);
    // math.maxinteger as the time-out must still lead to a completed exchange rather than one that
    // ends at once or fails.
    EXPECT_EQ(printed_[3].substr(0, 10), "completed\t") << "a huge time-out is a long one";
    // print(how, #lines, lines[1], lines[#lines]) gives "completed", 3 reply lines, the banner
    // line and the closing "OK".
    EXPECT_EQ(printed_[0],
              "completed\t3\tOrvanel NFC reader simulator, firmware 1.0.0 (simulated board)\tOK");
    EXPECT_EQ(printed_[1].substr(0, 10), "completed\t");
    // With the OK withheld, the 200 ms exchange ends "timed out" and its last line is the ATQA.
    EXPECT_EQ(printed_[2], "timed out\tATQA: 0044");
    // Index 0 is the first "info"; "\r\n" here shows that exchange's third argument became the
    // terminator.
    EXPECT_EQ(board_.Transcript().at(1), "a -setup\r\n");
}

// A time-out injected at one step: the library says which step, which line
// and what came last.
TEST_F(EngineTest, ActivationNamesTheStepThatTimedOut) {
    // Withholding the OK after the second anticollision makes activate_a fail at that step after
    // the earlier steps succeeded.
    board_.SetFaults(sim::Faults{.withholdOkFor = "a -anticol 2"});
    ASSERT_EQ(Run("reader.setup('a') print(reader.activate_a())"), Outcome::Finished) << Message();
    ASSERT_EQ(printed_.size(), 1u);
    // The script gives no time-out, so the 500 ms in the message is the library's own limit for
    // this step, and the last line is the UID the step did receive.
    EXPECT_EQ(printed_[0],
              "nil\tAntiCol 2 \"a -anticol 2\": no reply with OK within 500 ms; last line "
              "\"UID CL2: 3C4D5E6F\"");
}

TEST_F(EngineTest, LinesTheBoardWouldNotTakeAreRefusedAndNothingIsSent) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"send('a -reqa\\r')",
         "t.lua:1: send: an entry holds a carriage return, line feed or zero"},
        {"send('a\\nb')", "t.lua:1: send: an entry holds"},
        {"exchange('a\\0b')", "t.lua:1: exchange: an entry holds"},
        {"send(string.rep('x', 31))",
         "send: the command line would be 32 characters long, the "
         "limit is 31; nothing was sent"},
        {"send('mifare -cwrite ' .. string.rep('x', 112))",
         "the command line would be 128 characters long, the limit is 127"},
        {"send('info', '\\n')", "the terminator must be"},
        {"reader.t2t_write(4, '00\\r')", "Write: an entry holds a carriage return"},
        {"reader.reg_write(2, 0, 0)", "t.lua:1: the sector must be 0 or 1"},
        {"reader.t2t_read(300)", "t.lua:1: the page must be 0 to 255"},
        {"\n\nreader.classic_read(1, 'K', 'c')", "t.lua:3: the key type must be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        engine_.reset();
        // Each refused line must fail the run; the expected text only has to occur somewhere in
        // the message.
        EXPECT_EQ(Run(c.script), Outcome::Failed);
        EXPECT_NE(Message().find(c.message), std::string::npos) << Message();
    }
    // Lines right at their limits go out.
    engine_.reset();
    // These lines sit exactly at their limits: 30 characters plus the terminator make 31, and
    // "mifare -cwrite " (15) plus 111 plus the terminator make 127. The refused cases above are
    // one character longer: 32 and 128.
    EXPECT_EQ(Run("send(string.rep('x', 30)) send('mifare -cwrite ' .. string.rep('x', 111))"),
              Outcome::Finished)
        << Message();
    ASSERT_TRUE(board_.WaitForTranscript(2, 2s));
    // The transcript was cleared only in SetUp, so exactly two lines shows that none of the
    // refused cases sent anything.
    EXPECT_EQ(board_.Transcript().size(), 2u);
}

TEST_F(EngineTest, ScriptFilesThatAreNoScriptsAreRefusedClearly) {
    char folder[] = "/tmp/orv-script-XXXXXX";
    // mkdtemp replaces the X's in place, so `folder` then holds the new folder's name.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // Writes the bytes into the temporary folder and returns the full path, which each case then
    // passes to Load.
    auto write = [&](const std::string& name, const std::string& bytes) {
        FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return dir + "/" + name;
    };
    // The binary case builds its string with an explicit length so the embedded zero bytes are
    // kept, and splits the literal so the hex escape does not take the following letters as hex
    // digits.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir, dir + " is a folder, not a script file"},
        {dir + "/missing.lua", "cannot read " + dir + "/missing.lua: No such file"},
        {write("bin.lua", std::string("\x7f"
                                      "ELF\0\0\1",
                                      7)),
         "holds binary data"},
        {write("compiled.lua", "\x1bLua\x54"), "holds binary data"},
        {write("syntax.lua", "print(1)\nlocal = 2\n"), "syntax.lua:2: <name> expected near '='"},
        {"/dev/null", "/dev/null is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each engine only loads, with default io and no options; Load must refuse the path and
        // say why.
        script::ScriptEngine engine(*session_, {});
        std::string error;
        EXPECT_FALSE(engine.Load(c.path, {}, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // A "#!" line is allowed and line numbers still count it.
    const std::string shebang = write("run.lua", "#!/usr/bin/env cvelmar-run\nerror('x')\n");
    script::ScriptEngine engine(*session_, {});
    std::string error;
    // Loading must accept a script whose first line starts with "#!".
    ASSERT_TRUE(engine.Load(shebang, {}, error)) << error;
    // -1 gives RunHeadless no stop descriptor, which is fine because this script ends on its own.
    EXPECT_EQ(script::RunHeadless(engine, *session_, -1), Outcome::Failed);
    EXPECT_EQ(engine.Message(), dir + "/run.lua:2: x");
    std::filesystem::remove_all(dir);
    // Every case above was refused at load or failed without touching the reader, so the board saw
    // no lines at all.
    EXPECT_TRUE(board_.Transcript().empty()) << "nothing reaches the board";
}

TEST_F(EngineTest, RuntimeErrorNamesFileAndLineAndStopsARunningScan) {
    ASSERT_EQ(Run("reader.scan_start(1)\nsleep(150)\nlocal t = nil\nprint(t.x)\n"),
              Outcome::Failed);
    EXPECT_EQ(Message(), "t.lua:4: attempt to index a nil value (local 't')");
    // The traceback is kept apart from the one-line message.
    EXPECT_NE(engine_->Traceback().find("stack traceback:"), std::string::npos);
    EXPECT_FALSE(session_->ScanRunning());
    ASSERT_TRUE(board_.WaitForTranscript(3, 2s));
    // The failure still stops the scan the same way Stop does: the scan's own "\r" and then the
    // line's own.
    EXPECT_EQ(Joined(board_.Transcript()), Joined({"scan -start 1\r", "\r", "\r"}));
}

TEST_F(EngineTest, FailedChecksAndExitsEndTheScriptWhateverItCatches) {
    const struct {
        const char* script;
        Outcome outcome;
        const char* message;
    } cases[] = {
        {"check(1 == 2, 'one is two')", Outcome::Failed, "t.lua:1: check failed: one is two"},
        {"print(check(5))", Outcome::Finished, ""},
        {"\nos.exit(3)", Outcome::Failed, "t.lua:2: the script called os.exit(3)"},
        {"pcall(os.exit, false) print('after')", Outcome::Failed, "os.exit(1)"},
        {"pcall(os.exit) print('after')", Outcome::Finished, ""},
        {"error({})", Outcome::Failed, "t.lua:1: error object is a table value"},
        {"coroutine.wrap(function() exchange('info') end)()", Outcome::Failed,
         "exchange cannot wait inside a coroutine of the script"},
        {"table.sort({3, 2, 1}, function(a, b) sleep(1) return a < b end)", Outcome::Failed,
         "sleep cannot wait here"},
        {"record{a = 1} record{b = 2}", Outcome::Failed,
         "record: column \"b\" is not one of the first row's (a)"},
        {"record{a = {}}", Outcome::Failed, "the value of \"a\" is a table"},
        {"expect('(', 10)", Outcome::Failed, "t.lua:1: "},
    };
    // Each case starts with a new engine and an empty print list, so neither an earlier message
    // nor an earlier "after" leaks into it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        engine_.reset();
        printed_.clear();
        EXPECT_EQ(Run(c.script), c.outcome) << Message();
        // An empty expected message matches any message, so the Finished cases check only the
        // outcome and that nothing after os.exit printed.
        EXPECT_NE(Message().find(c.message), std::string::npos) << Message();
        // In both pcall(os.exit) cases the script ends inside the pcall, whether the run counts as
        // failed or finished, so "after" must never be printed.
        for (const std::string& line : printed_) {
            EXPECT_NE(line, "after");
        }
    }
}

// Stop ends the script wherever it is: computing, computing inside pcall,
// waiting for a line that never comes, sleeping, waiting for a reply.
TEST_F(EngineTest, StopEndsTheScriptWhileItComputesOrWaits) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"while true do end", "the script was stopped at t.lua:1"},
        {"while true do pcall(function() while true do end end) end", "the script was stopped"},
        {"reader.scan_start(1)\nexpect('never', -1)", "while waiting: expect \"never\" at t.lua:2"},
        {"sleep(1e9)", "the script was stopped"},
        {"while true do end\n", "t.lua:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        engine_.reset();
        board_.ClearTranscript();
        // 0 lines means the stop does not wait for the board; it fires 150 ms after the thread
        // starts.
        std::thread stopper = StopLater(0, 150ms);
        EXPECT_EQ(Run(c.script), Outcome::Stopped);
        stopper.join();
        // Reading the eventfd resets its counter to zero; otherwise the next case would see a stop
        // already pending.
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t n = ::read(stopFd_, &drained, sizeof drained);
        EXPECT_NE(Message().find(c.message), std::string::npos) << Message();
        // Whatever the script was doing when stopped, no scan may be left running.
        EXPECT_FALSE(session_->ScanRunning());
    }
    // The scan started by the third case was stopped with its carriage return.
    board_.ClearTranscript();
    engine_.reset();
    // This time the stop waits for the first line, the scan start, so the stop's "\r" has to come
    // after it.
    std::thread stopper = StopLater(1, 100ms);
    EXPECT_EQ(Run("reader.scan_start(2) expect('never', -1)"), Outcome::Stopped);
    stopper.join();
    ASSERT_TRUE(board_.WaitForTranscript(2, 2s));
    EXPECT_EQ(board_.Transcript().at(1), "\r");
}

TEST_F(EngineTest, StopWhileWaitingForAReplyEndsTheWait) {
    // With the OK for "info" withheld and the time-out -1, the exchange can only end through the
    // stop.
    board_.SetFaults(sim::Faults{.withholdOkFor = "info"});
    std::thread stopper = StopLater(1, 50ms);
    EXPECT_EQ(Run("exchange('info', -1)"), Outcome::Stopped);
    stopper.join();
    EXPECT_NE(Message().find("while waiting: exchange \"info\" at t.lua:1"), std::string::npos)
        << Message();
    // The session has to stop waiting as well, not just the engine.
    EXPECT_FALSE(session_->Waiting()) << "the session's wait was ended too";
}

TEST_F(EngineTest, ExpectMatchesNewLinesOnlyAndTimesOut) {
    // "%-" escapes the hyphen, which Lua patterns otherwise read as a lazy repetition.
    ASSERT_EQ(Run("reader.scan_start(1)\n"
                  "print(expect('^Card detected: NFC%-A (%x+)$', 3000))\n"
                  "print(expect('^Card detected: NFC%-A (%x+)$', 3000))\n"
                  "print(expect('Scan started', 200))\n"  // before the matches: consumed
                  "reader.scan_stop()\n"
                  "print(exchange('info'))\n"
                  "print(expect('OK', 100))\n"),  // the exchange's own reply
              Outcome::Finished)
        << Message();
    // Five prints: two cards, one time-out, the info exchange and the final expect.
    ASSERT_EQ(printed_.size(), 5u);
    EXPECT_EQ(printed_[0], "Card detected: NFC-A 041A2B3C4D5E6F\t041A2B3C4D5E6F");
    EXPECT_EQ(printed_[1], "Card detected: NFC-A 5E2D7A91\t5E2D7A91");
    // "Scan started" came before the matches and had been consumed by then, so waiting for it
    // again times out.
    EXPECT_EQ(printed_[2], "nil\ttimed out");
    // The "OK" this expect looks for belonged to the exchange's reply, which the exchange already
    // took, so it times out too.
    EXPECT_EQ(printed_[4], "nil\ttimed out");
}

TEST_F(EngineTest, LinkLostMidScriptEndsItNamingTheStep) {
    // The first reply goes out whole; the board hangs up inside the second.
    ASSERT_EQ(Run("print(exchange('info', 2000))"), Outcome::Finished);
    // Reply bytes are counted only through this constant: 113 for one whole info reply.
    const std::size_t firstReply = 113;  // the banner, the chip line and OK
    // With the limit at 113 + 20 = 133, the second run's first exchange gets its whole reply and
    // its second is cut 20 bytes in.
    board_.SetFaults(sim::Faults{.hangUpAfterBytes = static_cast<long>(firstReply + 20)});
    engine_.reset();
    printed_.clear();
    EXPECT_EQ(Run("local how = exchange('info', 2000)\nprint(how)\n"
                  "how = exchange('info', 2000)\nprint(how)\nsend('info')\nprint('after')\n"),
              Outcome::LinkLost);
    EXPECT_EQ(Joined(printed_), "[completed][link lost]");
    // The message names the exchange that lost the link and its line, 3.
    EXPECT_EQ(Message(), "the link to the reader was lost during exchange \"info\" at t.lua:3");
}

TEST_F(EngineTest, RecordedRowsKeepTheFirstRowsColumns) {
    ASSERT_EQ(Run("record{uid = 'A', n = 1, ok = true}\n"
                  "record{n = 2.5}\n"
                  "record('ok', false, 'uid', 'x,\"y\"')\n"),
              Outcome::Finished)
        << Message();
    // Columns come from the first row's table in name order: n, ok, uid.
    EXPECT_EQ(Joined(columns_), "[n][ok][uid]");  // a table's columns in name order
    ASSERT_EQ(rows_.size(), 3u);
    // Values reach the record callback as text: the integer 1 as "1" and true as "true".
    EXPECT_EQ(Joined(rows_[0]), "[1][true][A]");
    // A row that leaves out columns gets empty fields for them.
    EXPECT_EQ(Joined(rows_[1]), "[2.5][][]");
    // The name-value form fills the same columns; the comma and quotes arrive unchanged, because
    // quoting is left to whatever writes the rows.
    EXPECT_EQ(Joined(rows_[2]), "[][false][x,\"y\"]");
    EXPECT_EQ(engine_->RowsRecorded(), 3u);
}

TEST_F(EngineTest, ArgumentsReachTheScript) {
    // arg[0] is the loaded name, the arguments follow as arg[1] and arg[2], and the same two
    // arrive as the script's "...", so select('#', ...) is 2.
    ASSERT_EQ(Run("print(arg[0], arg[1], arg[2], select('#', ...), ...)", {"5", "wupa"}),
              Outcome::Finished);
    EXPECT_EQ(Joined(printed_), "[t.lua\t5\twupa\t2\t5\twupa]");
}

// The runner keeps the session's log short; received lines are matched
// all the same.
TEST_F(EngineTest, TrimmedLogStaysShortOverManyExchanges) {
    script::EngineOptions options;
    options.trimLog = true;
    // The engine is built before Run, so Run keeps this engine and its trimLog option.
    Engine(options);
    ASSERT_EQ(Run("for i = 1, 3000 do check(exchange('reg -rd -s0 13') == 'completed') end\n"
                  "reader.scan_start(1) print(expect('NFC%-A', 3000)) reader.scan_stop()"),
              Outcome::Finished)
        << Message();
    // After 3000 exchanges the log must hold no more than kTrimLogAt + 8 entries, yet the expect
    // above still saw the scan line.
    EXPECT_LE(session_->Log().Entries().size(), script::ScriptEngine::kTrimLogAt + 8);
    EXPECT_EQ(printed_.size(), 1u);
}

// The limit depends on which command the line starts with; an empty line gets 31, the smallest
// here.
TEST(LineLimit, FollowsTheCommandAsThePagesCompose) {
    const struct {
        const char* line;
        std::size_t limit;
    } cases[] = {
        {"a -reqa\r", 31},        {"t2t -wr 04 00000000\r", 31}, {"v -wr 01 00000000 E0\r", 63},
        {"mifare -cread ka", 63}, {"mifare -cwrite ka", 127},    {"", 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(script::ScriptEngine::LineLimitFor(c.line), c.limit) << c.line;
    }
}

}  // namespace

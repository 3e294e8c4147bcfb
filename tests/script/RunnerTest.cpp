// cvelmar-run as a process: its exit statuses, Ctrl-C and SIGTERM (a scan
// stopped, CSV rows kept whole), a lost board, and the example scripts
// under faults and across runs on one simulated board.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SimulatedReader.h"
#include <gtest/gtest.h>
#include <sys/wait.h>

// environ is declared for posix_spawn, which hands the test's environment to the runner.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both paths come from macros that the build must define.
const std::string kRunner = CVELMAR_RUN_PATH;
const std::string kScripts = EXAMPLE_SCRIPTS_DIR;

// A missing or unreadable file gives an empty string; SignalsStopCleanly treats that as no rows
// written.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Ran {
    int status = -1;  // the exit status, or 128 + the signal that killed it
    std::string out;
    std::string err;
};

// Each test gets its own temporary folder, and the folder is removed with everything in it
// afterwards.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/orv-runner-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir_ = folder;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Overwrites any earlier file of that name, so tests can reuse "t.lua" case after case.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
        return dir_ + "/" + name;
    }

    // Runs cvelmar-run with `args`; `during` gets the process while it runs.
    Ran Start(std::vector<std::string> args, const std::function<void(pid_t)>& during = {}) {
        // The runner's path becomes argv[0]; argv points into `args`, which lives until the spawn
        // returns.
        args.insert(args.begin(), kRunner);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const std::string out = dir_ + "/stdout";
        const std::string err = dir_ + "/stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin is /dev/null so the runner cannot wait for input; stdout and stderr go to files
        // that are truncated on every start, so each Ran holds only that run's output.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        Ran run;
        const int spawned =
            ::posix_spawn(&pid, kRunner.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << kRunner;
            return run;
        }
        if (during) {
            // `during` runs on this thread while the runner is alive; waitpid only comes after it
            // returns.
            during(pid);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A signal death maps to 128 plus the signal number, the same number as an exit with that
        // code, so tests cannot tell the two apart.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadAll(out);
        run.err = ReadAll(err);
        return run;
    }

    std::string dir_;
};

// A board in this process, which outlives the runs and keeps its state.
class RunnerOnBoardTest : public RunnerTest {
protected:
    // The board lives in the test process, so it keeps its registers and transcript across several
    // runs in one test.
    void SetUp() override {
        RunnerTest::SetUp();
        ASSERT_TRUE(board_.Start()) << board_.error();
    }
    // Waits for the board to have received a line equal to `line`.
    bool Received(const std::string& line) {
        // Up to 100 rounds, each waiting at most 50 ms for one more line; the whole transcript is
        // searched again each round because the line may already have arrived.
        for (int i = 0; i < 100; ++i) {
            for (const std::string& got : board_.Transcript()) {
                if (got == line) {
                    return true;
                }
            }
            board_.WaitForTranscript(board_.Transcript().size() + 1, 50ms);
        }
        return false;
    }
    sim::SimulatedReader board_;
};

// Exit status 0 is a finished run, 1 a usage, load or script failure, and 2 a port that cannot be
// opened or a link that is lost.
TEST_F(RunnerTest, ExitStatusSaysHowTheRunEnded) {
    const struct {
        std::vector<std::string> args;
        std::string script;
        int status;
        std::string err;
        std::string out;
    } cases[] = {
        {{"--help"}, "", 0, "", "Usage: cvelmar-run"},
        {{"--simulator"}, "", 1, "cvelmar-run: no script given", ""},
        {{"--bogus"}, "", 1, "unknown option --bogus", ""},
        {{"--simulator", "--port", "/dev/x"}, "", 1, "no script given", ""},
        {{"--simulator", "t.lua", "7"}, "print(exchange('info'), ...)", 0, "", "completed\t7\n"},
        {{"--simulator", "t.lua"},
         "print('a')\nerror('boom')",
         1,
         "t.lua:2: boom\nstack traceback:",
         "a\n"},
        {{"--simulator", "t.lua"}, "x = = 1", 1, "t.lua:1: unexpected symbol", ""},
        {{"--simulator", "t.lua"},
         "check(false, 'no card')",
         1,
         "t.lua:1: check failed: no card",
         ""},
        {{"--simulator", "t.lua"}, "os.exit(0) print('not here')", 0, "", ""},
        {{"--simulator", "t.lua"}, "record('a', 1)", 0, "recorded 1 rows; give --csv FILE", ""},
        {{"--simulator", "."}, "", 1, " is a folder, not a script file", ""},
        {{"--simulator", "missing-scenario", "t.lua"}, "", 1, "scenario missing-scenario:", ""},
        {{"--port", "/nonexistent/ttyUSB9", "t.lua"}, "print(1)", 2, "Failed to open com port", ""},
        {{"--csv", "/nonexistent/rows.csv", "--simulator", "t.lua"},
         "",
         1,
         "cannot write /nonexistent/rows.csv",
         ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            // "t.lua" becomes a freshly written file holding the case's script, and "." the test's
            // folder.
            if (a == "t.lua") {
                a = Write("t.lua", c.script);
            } else if (a == ".") {
                a = dir_;
            }
        }
        const Ran run = Start(args);
        SCOPED_TRACE(c.err + c.out);
        EXPECT_EQ(run.status, c.status) << run.err;
        // An empty expected text matches any stderr.
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // Only the start of stdout is compared; "" accepts anything.
        EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    }
}

// Ctrl-C and SIGTERM while the script computes, sleeps or waits: the scan it
// started is stopped, the port closed and the rows written so far are whole.
TEST_F(RunnerOnBoardTest, SignalsStopCleanly) {
    const std::string csv = dir_ + "/rows.csv";
    const struct {
        int signal;
        std::string script;
    } cases[] = {
        {SIGINT, "reader.scan_start(1)\nwhile true do end\n"},
        {SIGTERM, "reader.scan_start(1)\nsleep(1e9)\n"},
        {SIGINT, "reader.scan_start(1)\nexpect('never', -1)\n"},
        {SIGINT,
         "for i = 1, 1e9 do record('i', i, 'text', 'a,\"b\"') sleep(1) "
         "if i == 20 then reader.scan_start(1) end end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        board_.ClearTranscript();
        const std::string path = Write("t.lua", c.script);
        // The signal goes out only after the board has received the scan start and another 150 ms
        // have passed, so the script is already computing, sleeping or waiting.
        const Ran run = Start({"--port", board_.SlavePath(), "--csv", csv, path}, [&](pid_t pid) {
            ASSERT_TRUE(Received("scan -start 1\r"));
            std::this_thread::sleep_for(150ms);
            ::kill(pid, c.signal);
        });
        // Either a death by the signal or an exit with 128 + signal satisfies this.
        EXPECT_EQ(run.status, 128 + c.signal) << run.err;
        EXPECT_NE(run.err.find("the script was stopped"), std::string::npos) << run.err;
        // Waits for at least four lines, then requires the last one to be the "\r" that stops the
        // scan.
        ASSERT_TRUE(board_.WaitForTranscript(4, 2s));
        const auto lines = board_.Transcript();
        EXPECT_EQ(lines.back(), "\r") << "the scan was stopped";
        // Whole rows only: the header and then "i,text" rows, each with its line end.
        const std::string rows = ReadAll(csv);
        if (!rows.empty()) {
            std::istringstream in(rows);
            std::string line;
            int n = 0;
            while (std::getline(in, line)) {
                // getline drops only the "\n", so each line still ends in "\r"; a,"b" is written
                // quoted, with its quotes doubled.
                EXPECT_EQ(line, n == 0 ? "i,text\r" : std::to_string(n) + ",\"a,\"\"b\"\"\"\r");
                ++n;
            }
            // The scan starts at i == 20 and the signal comes only after that, so the header plus
            // at least 20 rows makes n at least 21.
            EXPECT_GE(n, 21);
            // A final "\n" shows the last row was written whole, not cut off by the signal.
            EXPECT_EQ(rows.back(), '\n');
        }
    }
}

TEST_F(RunnerOnBoardTest, BoardGoneMidScriptExitsWithTwoNamingTheStep) {
    const std::string path =
        Write("t.lua", "send('info')\nwhile true do\n  exchange('reg -rd -s0 13', 1000)\nend\n");
    const Ran run = Start({"--port", board_.SlavePath(), path}, [&](pid_t) {
        // After 50 lines have arrived, the loop is surely inside its repeated exchanges when the
        // hang-up fault is set.
        ASSERT_TRUE(board_.WaitForTranscript(50, 5s));
        board_.SetFaults(sim::Faults{.hangUpAfterBytes = 0});
    });
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(
        run.err.find("the link to the reader was lost during exchange \"reg -rd -s0 13\" at " +
                     path + ":3"),
        std::string::npos)
        << run.err;
}

// The activation statistics stop at an injected time-out and name the step.
TEST_F(RunnerOnBoardTest, ActivationStatisticsNameTheStepThatTimedOut) {
    board_.SetFaults(sim::Faults{.withholdOkFor = "a -anticol 2"});
    // The example script gets "5" as its argument; the withheld OK makes the very first activation
    // fail.
    const Ran run = Start({"--port", board_.SlavePath(), kScripts + "/activation_stats.lua", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("activation 1 of 5: AntiCol 2 \"a -anticol 2\": no reply with OK within "
                           "500 ms; last line \"UID CL2: 3C4D5E6F\""),
              std::string::npos)
        << run.err;
}

// Two snapshots around register writes on the same board: the diff lists
// exactly the registers written, with old and new value.
TEST_F(RunnerOnBoardTest, SnapshotDiffListsExactlyTheChangedRegisters) {
    const std::string before = dir_ + "/before.csv";
    const std::string after = dir_ + "/after.csv";
    const std::string port = board_.SlavePath();
    // All four runs use the same board, so the register writes made by the second run are still
    // there for the third.
    ASSERT_EQ(Start({"--port", port, "--csv", before, kScripts + "/reg_snapshot.lua"}).status, 0);
    const std::string change = Write("change.lua",
                                     "check(reader.reg_write(0, 0x13, 0x22))\n"
                                     "check(reader.reg_write(1, 0x11, 0x7F))\n"
                                     "check(reader.reg_write(0, 0x17, 0x3B))\n");  // unchanged
    ASSERT_EQ(Start({"--port", port, change}).status, 0);
    ASSERT_EQ(Start({"--port", port, "--csv", after, kScripts + "/reg_snapshot.lua"}).status, 0);
    // The snapshot CSV has a header and lines ending in "\r\n", starting at sector 0, address 00.
    EXPECT_EQ(ReadAll(before).substr(0, 31), "sector,address,value\r\n0,00,00\r\n");
    const Ran diff = Start({"--port", port, kScripts + "/reg_diff.lua", before, after});
    EXPECT_EQ(diff.status, 0) << diff.err;
    // Only the two registers whose values changed are listed, each with its old and new value,
    // followed by the count.
    EXPECT_EQ(diff.out, "s0 13: 10 -> 22\ns1 11: 03 -> 7F\n2 registers changed\n");
}

}  // namespace

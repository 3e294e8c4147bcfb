// The script engine's cost, against baselines in the same run, on the
// simulated board without pacing:
//
//   script_bench [exchanges-per-round] [rounds] [long-run]
//
// 1. An exchange from Lua (exchange() in a loop, run by the headless driver)
//    against the same exchange from C++ (ReaderSession::Exchange in a loop),
//    rounds interleaved; the median time per exchange of each and their ratio.
// 2. A loop of `long-run` exchanges from Lua as the runner sets the engine up:
//    resident memory after a tenth of them and at the end, and their ratio.
// 3. How long a stop takes to end a script that computes, and one that waits.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "HeadlessDriver.h"
#include "ReaderSession.h"
#include "ScriptEngine.h"
#include "SimulatedReader.h"
#include "TailConsole.h"
#include <sys/eventfd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Longer than a short string's 15 characters, so that the line is allocated per call.
constexpr const char* kLine = "reg -wr -s0 13 10";

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Bench {
    sim::SimulatedReader board;
    script::TailConsole console;
    PlainComList list;
    std::unique_ptr<ReaderSession> session;

    bool Open() {
        if (!board.Start()) {
            std::fprintf(stderr, "script_bench: %s\n", board.error().c_str());
            return false;
        }
        PortSetupOptions options;
        options.fixedPorts = {board.SlavePath()};
        session = std::make_unique<ReaderSession>(console, list, options, nullptr);
        session->Start();
        return session->Connected() && session->Await(5000).Completed();
    }

    // Seconds for `count` exchanges from C++.
    double Native(int count) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (!session->Exchange(std::string(kLine) + "\r", 2000).Completed()) {
                std::fprintf(stderr, "script_bench: an exchange from C++ failed\n");
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Runs `text` headless; returns the seconds it took.
    double Script(const std::string& text, script::EngineOptions options = {},
                  script::ScriptIo io = {}, int stopFd = -1) {
        script::ScriptEngine engine(*session, io, options);
        std::string error;
        if (!engine.LoadText("bench.lua", text, {}, error)) {
            std::fprintf(stderr, "script_bench: %s\n", error.c_str());
            return 0;
        }
        const auto start = Clock::now();
        const script::Outcome outcome = script::RunHeadless(engine, *session, stopFd);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (outcome != script::Outcome::Finished && outcome != script::Outcome::Stopped) {
            std::fprintf(stderr, "script_bench: the script ended: %s\n", engine.Message().c_str());
        }
        return seconds;
    }

    // Milliseconds from a stop request to the end of a script that runs `text`.
    double StopLatency(const std::string& text) {
        const int stopFd = ::eventfd(0, EFD_CLOEXEC);
        Clock::time_point stopped;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stopped = Clock::now();
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(stopFd, &one, sizeof one);
        });
        Script(text, {}, {}, stopFd);
        const auto ended = Clock::now();
        stopper.join();
        ::close(stopFd);
        return std::chrono::duration<double, std::milli>(ended - stopped).count();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const int longRun = argc > 3 ? std::atoi(argv[3]) : 100000;
    Bench bench;
    if (!bench.Open()) {
        std::fprintf(stderr, "script_bench: the simulated board did not answer\n");
        return 1;
    }

    // 1. Lua against C++, rounds interleaved so that both see the same machine.
    const std::string loop = "for i = 1, " + std::to_string(perRound) + " do if exchange('" +
                             kLine + "', 2000) ~= 'completed' then error('failed') end end";
    bench.Native(perRound / 10);  // warm-up
    bench.Script(loop);
    std::vector<double> native;
    std::vector<double> lua;
    for (int r = 0; r < rounds; ++r) {
        native.push_back(bench.Native(perRound) / perRound * 1e6);
        lua.push_back(bench.Script(loop) / perRound * 1e6);
    }
    const double nativeUs = Median(native);
    const double luaUs = Median(lua);
    std::printf("Exchange \"%s\" on the simulated board without pacing, %d rounds of %d:\n", kLine,
                rounds, perRound);
    std::printf("  from C++ (ReaderSession::Exchange)  %8.1f us per exchange (median)\n", nativeUs);
    std::printf("  from Lua (exchange(), headless)     %8.1f us per exchange (median)\n", luaUs);
    std::printf("  Lua / C++                           %8.3f   (goal: at most 1.2)\n",
                luaUs / nativeUs);

    // 2. Memory over a long loop, set up as cvelmar-run sets the engine up.
    long at10 = 0;
    long atEnd = 0;
    script::ScriptIo io;
    io.progress = [&](double done, double total) {
        if (done == total / 10) {
            at10 = ResidentKiB();
        } else if (done == total) {
            atEnd = ResidentKiB();
        }
    };
    script::EngineOptions runner;
    runner.trimLog = true;
    const double seconds =
        bench.Script("local n = " + std::to_string(longRun) +
                         "\nfor i = 1, n do\n  local how, lines = exchange('" + kLine +
                         "', 2000)\n  if how ~= 'completed' then error('failed at ' .. i) end\n" +
                         "  if i % (n // 10) == 0 then progress(i, n) end\nend",
                     runner, io);
    std::printf("\nA loop of %d exchanges from Lua (%.1f s):\n", longRun, seconds);
    std::printf("  resident memory after %6d  %8ld KiB\n", longRun / 10, at10);
    std::printf("  resident memory after %6d  %8ld KiB\n", longRun, atEnd);
    std::printf("  end / tenth                  %8.3f   (goal: within 1.1)\n",
                at10 > 0 ? static_cast<double>(atEnd) / static_cast<double>(at10) : 0.0);

    // 3. Stops.
    std::printf("\nFrom a stop request to the script's end (goal: within 100 ms):\n");
    std::printf("  computing (while true do end)      %8.2f ms\n",
                bench.StopLatency("while true do end"));
    std::printf("  waiting (expect without time-out)  %8.2f ms\n",
                bench.StopLatency("expect('never', -1)"));
    return 0;
}

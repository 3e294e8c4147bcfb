// reader-sim: the simulated reader board on a pseudo-terminal for the tool or
// a terminal program. Prints the port to open as its first line and serves
// until SIGINT or SIGTERM. With --replay it answers from a saved transcript
// and says on the standard error what it could not answer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <string>
#include <unistd.h>

#include "Hex.h"
#include "Scenario.h"
#include "SimulatedReader.h"

namespace {

// The write end of the pipe that main() creates; OnSignal writes to it, and it stays -1 until
// main() sets it, before any handler is installed.
int gSignalPipe = -1;

// Writes one byte to the pipe so that the main thread's blocking read() returns; write() is
// async-signal-safe, and a failed write is ignored.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe, &byte, 1);
}

// Prints the option text and then the built-in scenario text, to stdout for --help and to stderr
// after a bad option.
void Usage(std::FILE* out) {
    std::fputs(
        "Usage: reader-sim [--scenario FILE | --replay FILE [--full-speed]] [--pace]\n"
        "                  [--delay MS] [--link PATH] [--help]\n"
        "Runs the simulated Orvanel NFC reader board on a pseudo-terminal and prints\n"
        "the port to open as its first line. Serves until SIGINT or SIGTERM.\n"
        "  --scenario FILE  cards in the field (default: the built-in scenario below)\n"
        "  --replay FILE    answer each command with the reply a saved transcript holds\n"
        "                   for it, in order, at the recorded pace; a command it does not\n"
        "                   hold gets an error line (and a note on the standard error)\n"
        "  --full-speed     with --replay: every reply at once\n"
        "  --pace           pace the output at 115200 baud (11,520 bytes per second)\n"
        "  --delay MS       wait MS milliseconds before each reply (not with --replay)\n"
        "  --link PATH      keep a symbolic link at PATH pointing at the port\n"
        "  --help           this text\n"
        "\n"
        "Scenario file: one card per line, '#' starts a comment:\n"
        "  typea UID=<8|14|20 hex> TAG=t2t [PAGES=<16..256>] [DATA=<page>:<hex>]...\n"
        "  typea UID=<8|14|20 hex> TAG=classic1k [KEYA=<12 hex>] [KEYB=<12 hex>] "
        "[DATA=<block>:<hex>]...\n"
        "  typeb PUPI=<8 hex> [APP=<8 hex>] [PROTO=<6 hex>]\n"
        "  iso15693 UID=<16 hex> [BLOCKS=<1..256>] [DSFID=<2 hex>] [DATA=<block>:<hex>]...\n"
        "\n"
        "Built-in scenario:\n",
        out);
    std::fputs(sim::kDefaultScenarioText, out);
}

}  // namespace

// Parses the options, rejects clashing combinations with exit status 2, starts the board, prints
// its slave path as the first line of output and waits for SIGINT or SIGTERM before Stop().
int main(int argc, char** argv) {
    sim::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that takes a value matches only when a value follows; "--link" as the last
        // argument falls through to the unknown-or-incomplete branch and exits with status 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--pace") {
            options.pace115200 = true;
        } else if (arg == "--scenario" && hasValue) {
            options.scenarioPath = argv[++i];
        } else if (arg == "--replay" && hasValue) {
            options.replayPath = argv[++i];
        } else if (arg == "--full-speed") {
            options.replayFullSpeed = true;
        } else if (arg == "--link" && hasValue) {
            options.linkPath = argv[++i];
        } else if (arg == "--delay" && hasValue) {
            // A value that ParseDecimal rejects ends the program with status 2, naming the text as
            // given.
            const auto ms = sim::ParseDecimal(argv[++i]);
            if (!ms) {
                std::fprintf(stderr, "reader-sim: --delay needs milliseconds, not '%s'\n", argv[i]);
                return 2;
            }
            options.replyDelay = std::chrono::milliseconds(*ms);
        } else {
            std::fprintf(stderr, "reader-sim: unknown or incomplete option '%s'\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // Only the first clash found is reported. A --delay of 0 with --replay passes, since only a
    // positive delay counts as a clash.
    const char* clash = nullptr;
    if (!options.replayPath.empty() && !options.scenarioPath.empty()) {
        clash = "--replay answers from the transcript: it takes no --scenario";
    } else if (!options.replayPath.empty() && options.replyDelay.count() > 0) {
        clash = "--replay keeps the recorded pace: it takes no --delay";
    } else if (options.replayPath.empty() && options.replayFullSpeed) {
        clash = "--full-speed goes with --replay";
    }
    if (clash != nullptr) {
        std::fprintf(stderr, "reader-sim: %s\n", clash);
        return 2;
    }
    // Called from Start() and from the board thread, so a notice can reach stderr at any time
    // while the board serves.
    options.replayNotice = [](const std::string& notice) {
        std::fprintf(stderr, "reader-sim: %s\n", notice.c_str());
    };

    // SIGINT and SIGTERM are blocked while the board thread starts, so that it
    // inherits the mask and only this thread takes them; the handler writes to
    // a pipe that this thread waits on.
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("reader-sim: pipe");
        return 1;
    }
    gSignalPipe = fds[1];
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // sa_flags stays zero, so there is no SA_RESTART, and the read() below can fail with EINTR;
    // the loop retries it.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    sim::SimulatedReader board(options);
    // On failure the board's error text goes to stderr with exit status 1; the board's destructor
    // still runs Stop().
    if (!board.Start()) {
        std::fprintf(stderr, "reader-sim: %s\n", board.error().c_str());
        return 1;
    }
    // The flush matters when stdout is a pipe, where it is fully buffered: a parent process
    // reading the first line would otherwise not see the path.
    std::printf("%s\n", board.SlavePath().c_str());
    std::fflush(stdout);

    // The signals are unblocked only after the path is printed. A signal that arrived earlier
    // stays pending, is delivered here and writes its byte to the pipe.
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    char byte = 0;
    // The loop goes on only while read() is interrupted by a signal; a byte, end of file or any
    // other error ends the wait.
    while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // Joins the board thread before the process exits.
    board.Stop();
    return 0;
}

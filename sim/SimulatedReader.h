// The simulated reader board on a pseudo-terminal, run on a thread of its own
// in-process (tests, `cvelmar --simulator`) or by the reader-sim program.
// A test double and a demo: it is never presented as the real board.
//
// The board thread blocks in poll() on the pty master and a wake-up pipe; it
// keeps its own descriptor of the slave open (and never reads it), so the tool
// may close and reopen the port without the master hanging up. Start, Stop,
// Restart and SetFaults are meant for one controlling thread; the transcript
// calls may come from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct Faults {
    bool withholdOk = false;  // replies end without their "OK" line
    // Only the replies to command lines that start with this text end without
    // their "OK" line (empty: none): a time-out at one step of a sequence.
    std::string withholdOkFor{};
    std::chrono::milliseconds okDelay{0};  // "OK" line sent this much later
    bool insertNulAndHighBytes = false;    // sprinkle 0x00 and 0x80..0xFF into replies
    bool okInsideWord = false;             // completion line reads "TOKEN" instead of "OK"
    // Close the master (the slave path disappears) after N bytes sent, counted
    // from SetFaults (-1: never; 0: at once), leaving the tool 100 ms to read
    // the last of them. It fires once and then resets itself to -1, so that
    // Start() or Restart() plugs a working board back in.
    long hangUpAfterBytes = -1;
    bool floodProgress = false;  // a scan streams progress lines without pacing
};

struct Options {
    std::string scenarioPath{};               // empty: the built-in default scenario
    bool pace115200 = false;                  // pace output at 11,520 bytes per second
    std::chrono::milliseconds replyDelay{0};  // delay before each reply
    // When not empty: a symbolic link at this path points at the current slave;
    // it is made by Start(), re-pointed by a restart and removed by Stop() and
    // by a hang-up.
    std::string linkPath{};
    // When not empty: instead of interpreting commands, the board replays the
    // transcript saved at this path (no scenario then; see Replay.h).
    std::string replayPath{};
    bool replayFullSpeed = false;  // replies at once rather than at the recorded pace
    // Hears what the replay took from the transcript (from Start()) and each
    // command it could not answer (from the board thread).
    std::function<void(const std::string&)> replayNotice{};
};

class SimulatedReader {
public:
    explicit SimulatedReader(Options options = {});
    ~SimulatedReader();  // Stop()
    SimulatedReader(const SimulatedReader&) = delete;
    SimulatedReader& operator=(const SimulatedReader&) = delete;

    // Opens the pseudo-terminal and starts serving. False, with error(), on
    // failure, among them a scenario or a transcript to replay that cannot be read.
    // After a hang-up it plugs a fresh board in on a new pseudo-terminal; while
    // the board serves it does nothing and returns true.
    bool Start();
    void Stop();           // joins the thread
    bool Restart();        // Stop(), then Start(): a new pseudo-terminal and a fresh board
    bool Running() const;  // serving: started, not stopped, not hung up
    const std::string& SlavePath() const;  // the port the tool opens
    const std::string& error() const;

    void SetFaults(const Faults& faults);

    // Every command line received, bytes exactly as they came (terminators
    // included); a line over 4 KiB keeps its first 4 KiB and its terminator,
    // and only the latest 100,000 lines are kept.
    std::vector<std::string> Transcript() const;
    void ClearTranscript();
    // Blocks until the transcript holds at least `count` entries or the time runs out.
    bool WaitForTranscript(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim

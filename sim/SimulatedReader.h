// The simulated reader board on a pseudo-terminal, run on a thread of its own
// in-process (tests, `cvelmar --simulator`) or by the reader-sim program.
// A test double and a demo: it is never presented as the real board.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct Faults {
    bool withholdOk = false;                       // replies end without their "OK" line
    std::chrono::milliseconds okDelay{0};          // "OK" line sent this much later
    bool insertNulAndHighBytes = false;            // sprinkle 0x00 and 0x80..0xFF into replies
    bool okInsideWord = false;                     // completion line reads "TOKEN" instead of "OK"
    long hangUpAfterBytes = -1;                    // close the master after N bytes sent (-1: never)
    bool floodProgress = false;                    // a scan streams progress lines without pacing
};

struct Options {
    std::string scenarioPath;                      // empty: the built-in default scenario
    bool pace115200 = false;                       // pace output at 11,520 bytes per second
    std::chrono::milliseconds replyDelay{0};       // delay before each reply
};

class SimulatedReader {
public:
    explicit SimulatedReader(Options options = {});
    ~SimulatedReader();  // Stop()
    SimulatedReader(const SimulatedReader&) = delete;
    SimulatedReader& operator=(const SimulatedReader&) = delete;

    // Opens the pseudo-terminal and starts serving. False, with error(), on failure.
    bool Start();
    void Stop();                                   // joins the thread
    const std::string& SlavePath() const;          // the port the tool opens
    const std::string& error() const;

    void SetFaults(const Faults& faults);

    // Every command line received, bytes exactly as they came (terminators included).
    std::vector<std::string> Transcript() const;
    void ClearTranscript();
    // Blocks until the transcript holds at least `count` entries or the time runs out.
    bool WaitForTranscript(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim

// What the board thread serves on the pseudo-terminal: a responder takes the
// bytes the tool writes and gives the bytes to write back, now or later. The
// simulated board's interpreter (Board) and the replay of a saved transcript
// (Replay) are the two. Neither does I/O or owns a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SimulatedReader.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// A stretch of output, to be written `delay` after the stretch before it has gone out.
struct Piece {
    std::string bytes;
    std::chrono::milliseconds delay{0};
};

struct BoardOutput {
    std::vector<Piece> pieces;
    // Command lines finished by these bytes, exactly as received (terminators included).
    std::vector<std::string> entries;
    // The bytes began with the "\n" that ends the line finished by an earlier call.
    bool lfForEarlierEntry = false;
};

class Responder {
public:
    virtual ~Responder() = default;
    virtual BoardOutput Receive(std::string_view bytes, Clock::time_point now) = 0;
    // When the responder next has output of its own; nullopt when it has none.
    virtual std::optional<Clock::time_point> NextTick() const = 0;
    // The output due at `now` (nothing when none is due).
    virtual std::vector<Piece> Tick(Clock::time_point now) = 0;
    virtual void SetFaults(const Faults&) {}
};

// Cuts the bytes the tool writes into command lines as the board reads them:
// a line ends at "\r", and a "\n" right after the "\r" belongs to the same
// line (so "\r" and "\r\n" both end a command). A line longer than kMaxLine
// keeps its first kMaxLine bytes and is marked overlong.
class LineFramer {
public:
    static constexpr std::size_t kMaxLine = 4096;

    // Calls onLine(line, overlong) for each line the bytes finish, the line
    // without its terminator, and adds each to out.entries as received.
    template <class OnLine>
    void Feed(std::string_view bytes, BoardOutput& out, OnLine&& onLine) {
        bool crHere = false;  // the "\r" before this byte was received in this call
        for (const char c : bytes) {
            if (c == '\n' && lastWasCr_) {
                if (crHere) {
                    out.entries.back().push_back('\n');
                } else {
                    out.lfForEarlierEntry = true;
                }
                lastWasCr_ = false;
                continue;
            }
            lastWasCr_ = false;
            if (c == '\r') {
                out.entries.push_back(line_ + '\r');
                onLine(std::string_view(line_), overlong_);
                line_.clear();
                overlong_ = false;
                lastWasCr_ = true;
                crHere = true;
                continue;
            }
            if (line_.size() < kMaxLine) {
                line_.push_back(c);
            } else {
                overlong_ = true;  // the rest of the line is dropped, here and in the entries
            }
        }
    }

private:
    std::string line_;
    bool overlong_ = false;
    bool lastWasCr_ = false;
};

}  // namespace sim

// The board replaying a saved transcript instead of interpreting commands:
// each command line it receives is answered with the reply the transcript
// recorded for that command (the lines received after it was sent, up to the
// next line sent), the first time with the first such reply, the next time
// with the next, at the recorded pace or at once. A command the transcript
// does not hold, or holds no further reply to, gets one error line without
// "OK" that names it, and the notice callback hears the same.
//
// The bytes of a reply are the recorded lines, each followed by "\r": the
// line feeds are part of the recorded lines, as the tool logged them. Zero
// bytes, which the tool drops before it logs a line, cannot be replayed.
// A new command line drops what is left of the previous reply, as a command
// ends the board's scan.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ExchangeLog.h"
#include "Responder.h"

namespace sim {

class Replay : public Responder {
public:
    using Notice = std::function<void(const std::string&)>;

    // `fullSpeed`: every reply at once instead of at the recorded pace.
    Replay(const std::vector<ExchangeLog::Entry>& entries, bool fullSpeed, Notice notice = {});

    BoardOutput Receive(std::string_view bytes, Clock::time_point now) override;
    std::optional<Clock::time_point> NextTick() const override;
    std::vector<Piece> Tick(Clock::time_point now) override;

    // What was taken from the transcript, in words: replies, commands, and
    // received lines that answer no command (before the first one sent).
    const std::string& Summary() const { return summary_; }

private:
    struct Recorded {
        std::deque<std::vector<Piece>> replies;  // in the order recorded
        std::size_t used = 0;
    };
    void Answer(std::string_view line, bool overlong, Clock::time_point now);
    void Refuse(const std::string& why, Clock::time_point now);

    std::map<std::string, Recorded, std::less<>> commands_;
    bool fullSpeed_;
    Notice notice_;
    std::string summary_;
    LineFramer framer_;
    std::deque<Piece> pending_;  // the rest of the reply being replayed
    Clock::time_point due_{};    // when pending_.front() goes out
};

}  // namespace sim

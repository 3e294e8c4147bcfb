#include "Replay.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace sim {
namespace {

constexpr std::size_t kShownCommand = 64;  // characters of a command an error line shows
// A recorded pause longer than this (a hand-edited time) is replayed as this.
constexpr std::chrono::milliseconds kLongestPause = std::chrono::hours(24);

// A command as an error line names it: in quotes, control bytes visible,
// shortened, and with "OK" written so that the error line cannot complete
// the tool's wait.
std::string Named(std::string_view line) {
    std::string shown = ExchangeLog::Visible(std::string(line.substr(0, kShownCommand)));
    if (line.size() > kShownCommand) {
        shown += "...";
    }
    for (std::size_t at = shown.find("OK"); at != std::string::npos; at = shown.find("OK", at)) {
        shown.replace(at, 2, "O\\x4B");
    }
    return "\"" + shown + "\"";
}

// From `from` to `to` in milliseconds, none when time went backwards, capped.
std::chrono::milliseconds Pause(std::int64_t from, std::int64_t to) {
    if (to <= from) {
        return {};
    }
    // Unsigned: the difference of any two times fits, though not in an int64.
    const std::uint64_t ms = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(ms, kLongestPause.count())));
}

std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Replay::Replay(const std::vector<ExchangeLog::Entry>& entries, bool fullSpeed, Notice notice)
    : fullSpeed_(fullSpeed), notice_(std::move(notice)) {
    LineFramer recorder;
    std::vector<Piece>* reply = nullptr;  // the reply of the command sent last
    std::int64_t last = 0;                // when the last line was sent or received
    bool pieceOpen = false;               // reply->back() may take more lines
    std::int64_t pieceTime = 0;           // when the lines of reply->back() came
    std::size_t replies = 0;
    std::size_t leftOut = 0;
    for (const ExchangeLog::Entry& entry : entries) {
        if (entry.direction == ExchangeLog::Direction::Sent) {
            BoardOutput lines;
            recorder.Feed(entry.text, lines, [&](std::string_view line, bool overlong) {
                last = entry.timeMs;
                pieceOpen = false;
                reply = nullptr;
                if (!overlong) {
                    reply = &commands_[std::string(line)].replies.emplace_back();
                    ++replies;
                }
            });
        } else if (entry.direction == ExchangeLog::Direction::Received) {
            if (reply == nullptr) {
                ++leftOut;
            } else if (pieceOpen && pieceTime == entry.timeMs) {
                reply->back().bytes += entry.text + '\r';  // the lines came together
            } else {
                reply->push_back(Piece{entry.text + '\r', Pause(last, entry.timeMs)});
                pieceOpen = true;
                pieceTime = entry.timeMs;
            }
            last = entry.timeMs;
        }
    }
    summary_ = Count(replies, "reply", "replies") + " to " +
               Count(commands_.size(), "command", "different commands") +
               (fullSpeed_ ? ", at full speed" : ", at the recorded pace");
    if (leftOut > 0) {
        summary_ += "; " + Count(leftOut, "line", "lines") +
                    " received before any command was sent, or after an overlong one, left out";
    }
}

BoardOutput Replay::Receive(std::string_view bytes, Clock::time_point now) {
    BoardOutput out;
    framer_.Feed(bytes, out,
                 [&](std::string_view line, bool overlong) { Answer(line, overlong, now); });
    return out;
}

void Replay::Answer(std::string_view line, bool overlong, Clock::time_point now) {
    pending_.clear();
    if (overlong) {
        return Refuse("a line over " + std::to_string(LineFramer::kMaxLine) +
                          " bytes is not in the transcript",
                      now);
    }
    const auto found = commands_.find(line);
    if (found == commands_.end()) {
        return Refuse(Named(line) + " is not in the transcript", now);
    }
    Recorded& recorded = found->second;
    if (recorded.used == recorded.replies.size()) {
        return Refuse("the transcript holds no further reply to " + Named(line) + " (it holds " +
                          std::to_string(recorded.replies.size()) + ")",
                      now);
    }
    const std::vector<Piece>& reply = recorded.replies[recorded.used++];
    pending_.assign(reply.begin(), reply.end());
    if (fullSpeed_) {
        for (Piece& piece : pending_) {
            piece.delay = {};
        }
    }
    due_ = now + (pending_.empty() ? std::chrono::milliseconds{} : pending_.front().delay);
}

void Replay::Refuse(const std::string& why, Clock::time_point now) {
    if (notice_) {
        notice_(why);
    }
    pending_.assign(1, Piece{"ERR: replay: " + why + "\r\n", {}});
    due_ = now;
}

std::optional<Clock::time_point> Replay::NextTick() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return due_;
}

std::vector<Piece> Replay::Tick(Clock::time_point now) {
    std::vector<Piece> out;
    while (!pending_.empty() && now >= due_) {
        out.push_back(Piece{std::move(pending_.front().bytes), {}});
        pending_.pop_front();
        if (!pending_.empty()) {
            due_ += pending_.front().delay;  // paced from the schedule, not from this late wake-up
        }
    }
    return out;
}

}  // namespace sim

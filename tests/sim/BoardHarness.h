// Drives a Board the way the pseudo-terminal would, with a clock the test moves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Board.h"
#include <gtest/gtest.h>

namespace sim::test {

inline Scenario ParseOrFail(const char* text) {
    std::string error;
    auto s = ParseScenario(text, error);
    EXPECT_TRUE(s.has_value()) << error;
    return s ? std::move(*s) : Scenario{};
}

// Splits board output at "\r\n"; a trailing piece without one is kept too.
inline std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at));
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

struct Harness {
    explicit Harness(Scenario s = DefaultScenario()) : board(std::move(s)) {}

    // Feeds raw bytes; returns everything the board answers, delays ignored.
    std::string Raw(std::string_view bytes) {
        last = board.Receive(bytes, now);
        std::string out;
        for (const auto& p : last.pieces) {
            out += p.bytes;
        }
        return out;
    }
    // Sends `command` with its "\r" and returns the reply's lines.
    std::vector<std::string> operator()(std::string_view command) {
        return SplitLines(Raw(std::string(command) + "\r"));
    }
    // Moves the clock on and returns the scan output due then.
    std::string Advance(std::chrono::milliseconds by) {
        now += by;
        std::string out;
        for (const auto& p : board.Tick(now)) {
            out += p.bytes;
        }
        return out;
    }

    Board board;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    BoardOutput last;
};

using Lines = std::vector<std::string>;

}  // namespace sim::test

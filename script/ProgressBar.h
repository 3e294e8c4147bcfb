// The runner's progress bar on a terminal: done/total, rate and time left,
// redrawn in place at most every kRedrawMs. Quiet when not enabled (the
// stream is not a terminal).
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace script {

class ProgressBar {
public:
    static constexpr int kRedrawMs = 100;
    static constexpr int kWidth = 30;
    using Clock = std::chrono::steady_clock;

    ProgressBar(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

    void Update(double done, double total);
    // Takes the bar off the line, before other output to the terminal.
    void Clear();
    // Draws the last state and ends its line.
    void Finish();

    // The bar's text for `done` of `total` after `seconds`.
    static std::string Text(double done, double total, double seconds);

private:
    void Draw();

    std::FILE* out_;
    bool enabled_;
    bool shown_ = false;
    double done_ = 0;
    double total_ = 0;
    std::optional<Clock::time_point> first_;
    std::optional<Clock::time_point> drawn_;
};

}  // namespace script

/*
 * Shows a one-line progress bar. Update stores the latest counts and draws them at most every
 * kRedrawMs; Draw rewrites the line after a carriage return and erases the rest of it; Clear
 * blanks it for other output; Finish ends the line. The rate is measured from first_, the time of
 * the first update.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>

namespace script {
namespace {

// Whole seconds as M:SS, or as H:MM:SS from one hour up; 3725 s gives 1:02:05.
std::string Duration(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace

std::string ProgressBar::Text(double done, double total, double seconds) {
    std::string text;
    if (total > 0) {
        const double share = std::clamp(done / total, 0.0, 1.0);
        // Cells are truncated: 7 of 20 is 0.35 of 30 cells, which is 10.5, so 10 '#' and 20 '-'.
        const int filled = static_cast<int>(share * kWidth);
        text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(kWidth - filled), '-') + "] ";
    }
    text += Number(done);
    if (total > 0) {
        text += "/" + Number(total);
    }
    if (seconds > 0 && done > 0) {
        const double rate = done / seconds;
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "  %.1f/s", rate);
        text += buffer;
        // 20 of 100 after 10 s is 2/s, so the 80 left take 40 s, shown as 0:40 left.
        if (total > done) {
            text += "  " + Duration((total - done) / rate) + " left";
        }
    }
    return text;
}

void ProgressBar::Update(double done, double total) {
    if (!enabled_) {
        return;
    }
    const auto now = Clock::now();
    if (!first_) {
        first_ = now;
    }
    done_ = done;
    total_ = total;
    // A skipped draw still keeps the counts, and an update with done at or past total is always
    // drawn.
    if (drawn_ && now - *drawn_ < std::chrono::milliseconds(kRedrawMs) && done < total) {
        return;
    }
    drawn_ = now;
    Draw();
}

void ProgressBar::Draw() {
    const double seconds =
        first_ ? std::chrono::duration<double>(Clock::now() - *first_).count() : 0.0;
    std::fprintf(out_, "\r%s\033[K", Text(done_, total_, seconds).c_str());
    std::fflush(out_);
    shown_ = true;
}

void ProgressBar::Clear() {
    if (shown_) {
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
        shown_ = false;
        drawn_.reset();  // drawn again at the next update
    }
}

void ProgressBar::Finish() {
    if (enabled_ && first_) {
        Draw();
        std::fputc('\n', out_);
        std::fflush(out_);
        shown_ = false;
    }
}

}  // namespace script

#include "TailConsole.h"

#include <algorithm>

namespace script {

std::string TailConsole::Line(int index) const {
    return index >= 0 && index < Count() ? lines_[static_cast<std::size_t>(index)] : std::string();
}

void TailConsole::AddLine(const std::string& line) {
    lines_.push_back(line);
    if (echo_) {
        echo_(line);
    }
    if (Count() > kKeep) {
        RemoveFront(Count() - kKeep);
    }
}

void TailConsole::DeleteLine(int index) {
    if (index < 0 || index >= Count()) {
        return;
    }
    lines_.erase(lines_.begin() + index);
    if (selection_ == index) {
        selection_ = -1;
    } else if (selection_ > index) {
        --selection_;
    }
}

void TailConsole::RemoveFront(int count) {
    count = std::clamp(count, 0, Count());
    lines_.erase(lines_.begin(), lines_.begin() + count);
    if (selection_ >= 0) {
        selection_ = selection_ < count ? -1 : selection_ - count;
    }
}

void TailConsole::Reset() {
    lines_.clear();
    selection_ = -1;
}

void TailConsole::SetSelection(int index) {
    selection_ = index >= 0 && index < Count() ? index : -1;
}

}  // namespace script

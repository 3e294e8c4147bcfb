#include "Console.h"

#include <algorithm>

int PlainConsole::Count() const {
    return static_cast<int>(lines_.size());
}

std::string PlainConsole::Line(int index) const {
    if (index < 0 || index >= Count()) {
        return {};
    }
    return lines_[static_cast<std::size_t>(index)];
}

void PlainConsole::AddLine(const std::string& line) {
    lines_.push_back(line);
}

// Like a list box: deleting the selected line leaves no selection, deleting
// one above it moves the selection up with its line.
void PlainConsole::DeleteLine(int index) {
    if (index < 0 || index >= Count()) {
        return;
    }
    if (index == Count() - 1) {
        lines_.pop_back();  // the spinner's usual case
    } else {
        lines_.erase(lines_.begin() + index);
    }
    if (index == selection_) {
        selection_ = -1;
    } else if (index < selection_) {
        --selection_;
    }
}

void PlainConsole::RemoveFront(int count) {
    count = std::clamp(count, 0, Count());
    if (count == 1) {
        lines_.pop_front();  // the console cap's usual case
    } else {
        lines_.erase(lines_.begin(), lines_.begin() + count);
    }
    if (selection_ >= 0) {
        selection_ = selection_ < count ? -1 : selection_ - count;
    }
}

void PlainConsole::Reset() {
    lines_.clear();
    selection_ = -1;
}

void PlainConsole::SetSelection(int index) {
    selection_ = (index >= 0 && index < Count()) ? index : -1;
}

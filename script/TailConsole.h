// A console for a consumer that shows none (the headless runner): it keeps
// only its newest lines, which is all the command channel reads back, so a
// long run does not hold every reply line in memory. Each line added can be
// handed to an echo (the runner's --echo).
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "Console.h"

namespace script {

class TailConsole : public IConsole {
public:
    static constexpr int kKeep = 64;

    void SetEcho(std::function<void(const std::string&)> echo) { echo_ = std::move(echo); }

    int Count() const override { return static_cast<int>(lines_.size()); }
    std::string Line(int index) const override;
    void AddLine(const std::string& line) override;
    void DeleteLine(int index) override;
    void RemoveFront(int count) override;
    void Reset() override;
    int Selection() const override { return selection_; }
    void SetSelection(int index) override;

private:
    std::deque<std::string> lines_;
    int selection_ = -1;
    std::function<void(const std::string&)> echo_;
};

}  // namespace script

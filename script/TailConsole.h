// A console for a consumer that shows none (the headless runner): it keeps
// only its newest lines, which is all the command channel reads back, so a
// long run does not hold every reply line in memory. Each line added can be
// handed to an echo (the runner's --echo).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "Console.h"

namespace script {

class TailConsole : public PlainConsole {
public:
    static constexpr int kKeep = 64;

    void SetEcho(std::function<void(const std::string&)> echo) { echo_ = std::move(echo); }
    void AddLine(const std::string& line) override;

private:
    std::function<void(const std::string&)> echo_;
};

}  // namespace script

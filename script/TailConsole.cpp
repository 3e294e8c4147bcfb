/*
 * Appends each line, hands it to the echo if one is set, then drops the oldest lines so that at
 * most kKeep remain.
 */
#include "TailConsole.h"

namespace script {

void TailConsole::AddLine(const std::string& line) {
    PlainConsole::AddLine(line);
    if (echo_) {
        echo_(line);
    }
    if (Count() > kKeep) {
        RemoveFront(Count() - kKeep);
    }
}

}  // namespace script

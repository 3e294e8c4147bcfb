// Runs a script without an event loop: blocks in poll() on the session's
// wake-up descriptor and a stop descriptor, with the script's nearest
// deadline as the time-out. No polling loop: it wakes only for received
// bytes, a deadline, a stop or a script's time slice.
#pragma once

#include "ReaderSession.h"
#include "ScriptEngine.h"

namespace script {

// Runs `engine` (loaded) on `session` (without a wake-up hook) until the
// script ends. `stopFd` turning readable stops it (-1: none).
Outcome RunHeadless(ScriptEngine& engine, ReaderSession& session, int stopFd);

}  // namespace script

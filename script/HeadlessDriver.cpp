/*
 * Drives a loaded script to its end without an event loop. Each pass resumes the engine, then
 * blocks in poll() on the session's wake-up descriptor and, when one is given, the stop
 * descriptor. Received bytes go to session.Process(), and a stop descriptor that is readable, hung
 * up or failed goes to RequestStop().
 */
#include "HeadlessDriver.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>

namespace script {

Outcome RunHeadless(ScriptEngine& engine, ReaderSession& session, int stopFd) {
    for (;;) {
        const Outcome outcome = engine.Continue();
        if (outcome != Outcome::Running) {
            return outcome;
        }
        // -1 blocks until a descriptor is ready, for a wait that has no deadline.
        int timeoutMs = -1;
        if (engine.ResumeNow()) {
            timeoutMs = 0;  // a time slice: only look at what is there
        } else if (const auto deadline = engine.Deadline()) {
            // Rounded up: waking before the deadline would only loop again.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
        pollfd fds[2] = {{session.WakeFd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0) {
            // A poll error other than a signal interruption stops the script rather than retrying
            // forever.
            if (errno != EINTR) {
                engine.RequestStop();
            }
            continue;
        }
        if (stopFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            engine.RequestStop();
        }
        if ((fds[0].revents & POLLIN) != 0) {
            session.Process();
        }
    }
}

}  // namespace script

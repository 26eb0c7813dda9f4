// Turns brenvoctl's signals into what the main loop should do: SIGINT,
// SIGTERM and SIGQUIT into a stop with their outcome, SIGTSTP and SIGWINCH
// into a terminal signal. Nothing else happens on the signal thread; while
// nothing is routed (before the main loop exists or after it has gone), a
// stop ends the process with its outcome.
#pragma once

#include "cli/Exit.h"

#include <functional>

namespace Stopper {

// Blocks SIGINT, SIGTERM, SIGQUIT, SIGTSTP and SIGWINCH for every thread
// made afterwards and takes them on a thread of its own; ignores SIGPIPE.
// Call before any other thread.
void Start();

// Where stops and terminal signals go from now on; both empty: nowhere.
// Called on the signal thread (or the stopping one) under a lock that
// Route also takes, so a handler is never called once it is routed away.
struct TRoute {
    std::function<void(TOutcome Outcome)> Stop;
    std::function<void(int Signal)> Terminal; // SIGTSTP, SIGWINCH
};
void Route(TRoute To);

// A stop from any thread (a signal, or the output whose reader has gone).
void Stop(TOutcome Outcome);

} // namespace Stopper

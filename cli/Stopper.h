// Turns brenvoctl's signals into what the main loop should do: SIGINT,
// SIGTERM and SIGQUIT into a stop with their outcome, SIGTSTP and SIGWINCH
// into a terminal signal. Nothing else happens on the signal thread; before
// the main loop exists or after it has gone, a stop ends the process with
// its outcome.
#pragma once

#include "cli/Exit.h"

class TMainLoop;

namespace Stopper {

// Blocks SIGINT, SIGTERM, SIGQUIT, SIGTSTP and SIGWINCH for every thread
// made afterwards and takes them on a thread of its own; ignores SIGPIPE.
// Call before any other thread.
void Start();

// Where stops and terminal signals go from now on; null: nowhere. Main
// thread.
void Route(TMainLoop *Loop);

// A stop from any thread (a signal, or the output whose reader has gone).
void Stop(TOutcome Outcome);

} // namespace Stopper

// Ending brenvoctl early, from any thread: on SIGINT or SIGTERM, or when its
// output has gone. An open client connection is interrupted, so that the
// main thread leaves a blocked exchange or wait, tears it down and still
// writes out every line taken in. With none open there is nothing to tear
// down: what is pending is written out (within the drain bound) and the
// process ends at once. A second signal always ends it at once.
#pragma once

#include "cli/Exit.h"

class TBrenvoClient;
class TOutput;
struct termios;

namespace Stopper {

// How long the output may take nothing, after a stop, before the program
// gives up on writing out what was taken in.
constexpr int DrainIdleMs = 2000;

// Blocks SIGINT, SIGTERM, SIGQUIT, SIGTSTP and SIGWINCH for every thread
// made afterwards and takes them on a thread of its own; ignores SIGPIPE.
// Call before any other thread. SIGQUIT stops as the other two do; SIGTSTP
// suspends the process and SIGWINCH is ignored, unless a terminal session
// takes them (SetTerminal).
void Start();

// An interactive terminal session: SIGTSTP and SIGWINCH are written as one
// byte (the signal number) to Fd, for its main thread to handle; Saved are
// the terminal settings to put back on every way out, the quick ones too.
// Fd -1 ends it.
void SetTerminal(int Fd, const termios *Saved);

// The connection to interrupt, and the output to release and drain; null to
// detach. Main thread.
void Attach(TBrenvoClient *Client);
void SetOutput(TOutput *Output);

// The first call wins; its outcome is what the program ends with.
void Stop(TOutcome Outcome);

bool Stopped();
// Valid once Stopped().
TOutcome Outcome();

// Readable once stopped, for poll loops.
int WakeFd();

// Waits up to Ms; false when a stop came first.
bool Sleep(int Ms);

} // namespace Stopper

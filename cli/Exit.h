// How a run of brenvoctl ends, and the one mapping of that onto the exit
// code that scripts and service managers read.
#pragma once

enum class TOutcome {
    Success,     // 0
    Failure,     // 1: the network, the instance or the output failed
    Usage,       // 2: a command line that cannot be carried out
    TimedOut,    // 124: --timeout ran out, as timeout(1) ends
    Interrupted, // 130: SIGINT (Ctrl+C)
    Quit,        // 131: SIGQUIT (Ctrl+\ in the shell)
    Terminated,  // 143: SIGTERM
    ReaderGone,  // 141: the reader of the output has gone, as SIGPIPE ends a pipeline's member
};

int ExitCodeOf(TOutcome Outcome);

// The outcome of a stop signal; Failure for any other.
TOutcome SignalOutcome(int Signal);

#include "cli/Exit.h"

#include <csignal>

int ExitCodeOf(TOutcome Outcome)
{
    switch (Outcome) {
    case TOutcome::Success: return 0;
    case TOutcome::Failure: return 1;
    case TOutcome::Usage: return 2;
    case TOutcome::TimedOut: return 124;
    case TOutcome::Interrupted: return 128 + SIGINT;
    case TOutcome::Quit: return 128 + SIGQUIT;
    case TOutcome::Terminated: return 128 + SIGTERM;
    case TOutcome::ReaderGone: return 128 + SIGPIPE;
    }
    return 1;
}

TOutcome SignalOutcome(int Signal)
{
    switch (Signal) {
    case SIGINT: return TOutcome::Interrupted;
    case SIGQUIT: return TOutcome::Quit;
    case SIGTERM: return TOutcome::Terminated;
    case SIGPIPE: return TOutcome::ReaderGone;
    default: return TOutcome::Failure;
    }
}

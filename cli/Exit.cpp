/*
 * Maps an outcome to its exit code by searching the Outcomes table, and a stop signal to its
 * outcome: SIGTERM (15) becomes Terminated, which exits with 143.
 */
#include "cli/Exit.h"

int ExitCodeOf(TOutcome Outcome)
{
    for (const TOutcomeEntry &Entry : Outcomes)
        if (Entry.Outcome == Outcome)
            return Entry.Code;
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

// How a run of brenvoctl ends, and the one mapping of that onto the exit
// code that scripts and service managers read.
#pragma once

#include <csignal>

enum class TOutcome {
    Success,
    Failure, // the network, the instance or the output failed
    Usage,   // a command line that cannot be carried out
    TimedOut,
    Interrupted,
    Quit,
    Terminated,
    ReaderGone, // the reader of the output has gone
};

// Each outcome once: its exit code and the words --help gives it, in the
// order of the codes.
struct TOutcomeEntry {
    TOutcome Outcome;
    int Code;
    const char *Help; // German
};

inline constexpr TOutcomeEntry Outcomes[] = {
    {TOutcome::Success, 0, "Erfolg"},
    {TOutcome::Failure, 1, "Netz- oder Instanzfehler"},
    {TOutcome::Usage, 2, "falscher Aufruf"},
    // As timeout(1) ends.
    {TOutcome::TimedOut, 124, "Zeit abgelaufen (--timeout)"},
    // A stop signal ends with 128 and its number, as a shell reports it.
    {TOutcome::Interrupted, 128 + SIGINT, "abgebrochen (Strg+C)"},
    {TOutcome::Quit, 128 + SIGQUIT, "beendet (Strg+\\ in der Shell)"},
    {TOutcome::ReaderGone, 128 + SIGPIPE, "Leser der Ausgabe fort"},
    {TOutcome::Terminated, 128 + SIGTERM, "beendet (SIGTERM)"},
};

int ExitCodeOf(TOutcome Outcome);

// The outcome of a stop signal; Failure for any other.
TOutcome SignalOutcome(int Signal);

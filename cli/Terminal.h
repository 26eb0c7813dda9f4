// How brenvoctl meets a terminal, decided once at start for the whole run:
// what an instance sends never drives the operator's terminal, and nothing
// meant for a person (prompt, redraw) goes into a pipe or a file.
#pragma once

#include <QString>

struct TTerminalPolicy {
    // Prompt, line editing and redraw: only when both standard input and
    // standard output are terminals.
    bool Interactive = false;
    // Standard output (error output) is a terminal: control characters in
    // text from the instance are shown visibly there, never written raw.
    bool OutputVisible = false;
    bool ErrorsVisible = false;
};

// Decides the policy from the three standard descriptors; call once, before
// any output.
void DecideTerminalPolicy();
const TTerminalPolicy &TerminalPolicy();

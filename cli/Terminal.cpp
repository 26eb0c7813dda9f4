#include "cli/Terminal.h"

#include <unistd.h>

namespace {

TTerminalPolicy Policy;

} // namespace

void DecideTerminalPolicy()
{
    Policy.OutputVisible = isatty(STDOUT_FILENO) == 1;
    Policy.ErrorsVisible = isatty(STDERR_FILENO) == 1;
    Policy.Interactive = isatty(STDIN_FILENO) == 1 && Policy.OutputVisible;
}

const TTerminalPolicy &TerminalPolicy()
{
    return Policy;
}

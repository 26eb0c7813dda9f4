#include "cli/Terminal.h"

#include <unistd.h>

namespace {

TTerminalPolicy Policy;

// The bidirectional embeddings, overrides and isolates: raw on a terminal
// they make a line show its text in another order than it came.
bool IsBidiControl(char16_t U)
{
    return (U >= 0x202A && U <= 0x202E) || (U >= 0x2066 && U <= 0x2069);
}

bool IsControl(char16_t U)
{
    return (U < 0x20 && U != u'\t') || (U >= 0x7F && U < 0xA0) || IsBidiControl(U);
}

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

bool HasControls(QStringView Text)
{
    for (const QChar C : Text)
        if (IsControl(C.unicode()))
            return true;
    return false;
}

QString Visible(const QString &Text)
{
    if (!HasControls(Text))
        return Text;
    QString Out;
    Out.reserve(Text.size() + 8);
    for (const QChar C : Text) {
        char16_t U = C.unicode();
        if (!IsControl(U)) {
            Out += C;
            continue;
        }
        if (IsBidiControl(U)) {
            Out += QStringLiteral("<U+%1>").arg(int(U), 4, 16, QChar(u'0')).toUpper();
            continue;
        }
        if (U >= 0x80) {
            Out += QStringLiteral("M-");
            U -= 0x80;
        }
        Out += u'^';
        Out += U == 0x7F ? QChar(u'?') : QChar(char16_t(U + 0x40));
    }
    return Out;
}

#include "cli/Patterns.h"

QRegularExpression CompiledPattern(const QString &Pattern, QString &Fault)
{
    QRegularExpression Compiled(Pattern);
    if (!Compiled.isValid()) {
        Fault = QStringLiteral("„%1“ ist kein gültiger regulärer Ausdruck: %2 (bei Zeichen %3)")
                    .arg(Pattern, Compiled.errorString())
                    .arg(Compiled.patternErrorOffset() + 1);
        return Compiled;
    }
    Fault.clear();
    // Compiled now, on this thread: the listeners only match.
    Compiled.optimize();
    return Compiled;
}

bool Matches(const QRegularExpression &Pattern, const QString &Text)
{
    return Pattern.match(Text).hasMatch();
}

bool TEventFilter::Passes(const QString &Text) const
{
    if (!Match.empty()) {
        bool Any = false;
        for (const QRegularExpression &Pattern : Match)
            if ((Any = Matches(Pattern, Text)))
                break;
        if (!Any)
            return false;
    }
    for (const QRegularExpression &Pattern : Exclude)
        if (Matches(Pattern, Text))
            return false;
    return true;
}

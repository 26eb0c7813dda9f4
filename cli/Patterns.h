// Regular expressions given to brenvoctl (options, a shell's wait lines):
// PCRE through QRegularExpression, each compiled once when it is read (JIT
// where the system has it), then only matched.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <vector>

// The pattern compiled; Fault says why it is none (the position of the fault
// counted from 1), empty when it is valid.
QRegularExpression CompiledPattern(const QString &Pattern, QString &Fault);

// Which event lines are printed: those that match any of Match (every line
// when there is none) and none of Exclude.
struct TEventFilter {
    std::vector<QRegularExpression> Match, Exclude;

    bool Passes(const QString &Text) const;
    bool Filters() const { return !Match.empty() || !Exclude.empty(); }
};

bool Matches(const QRegularExpression &Pattern, const QString &Text);

// Regular expressions given to brenvoctl (options, a shell's wait lines):
// PCRE, each compiled once when it is read (JIT where the system has it),
// then only matched, from any thread.
#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

struct pcre2_real_code_16;

class TPattern {
public:
    // The pattern compiled, or null with Fault saying why (in the words of
    // QRegularExpression, which checks it, and the position of the fault
    // counted from 1).
    static std::shared_ptr<const TPattern> Compile(const QString &Pattern, QString &Fault);
    ~TPattern();
    TPattern(const TPattern &) = delete;
    TPattern &operator=(const TPattern &) = delete;

    // Whether it matches anywhere in Text. A match that PCRE gives up on
    // (its limits) counts as none.
    bool Matches(QStringView Text) const;

private:
    TPattern(pcre2_real_code_16 *Code, bool Jit, const QString &Literal) : FCode(Code), FJit(Jit), FLiteral(Literal) {}
    pcre2_real_code_16 *FCode;
    bool FJit;        // compiled to machine code
    QString FLiteral; // a pattern without any special character: searched as text
};

using TPatternPtr = std::shared_ptr<const TPattern>;

// Which event lines are printed: those that match any of Match (every line
// when there is none) and none of Exclude.
struct TEventFilter {
    std::vector<TPatternPtr> Match, Exclude;

    bool Passes(QStringView Text) const;
    bool Filters() const { return !Match.empty() || !Exclude.empty(); }
};

// Regular expressions matched against lines of text (brenvoctl's options
// and wait lines, the event viewer's filter): PCRE, each compiled once (JIT
// where the system has it), then only matched, from any thread.
#pragma once

#include <QString>
#include <QStringView>

#include <memory>

struct pcre2_real_code_16;

class TPattern {
public:
    // The pattern compiled, or null with Fault saying why (in the words of
    // QRegularExpression, which checks it, and the position of the fault
    // counted from 1).
    static std::shared_ptr<const TPattern> Compile(const QString &Pattern, QString &Fault);
    // A plain text, found without regard to case (as QString's
    // case-insensitive search folds it); never fails.
    static std::shared_ptr<const TPattern> Text(const QString &Text);
    ~TPattern();
    TPattern(const TPattern &) = delete;
    TPattern &operator=(const TPattern &) = delete;

    // Whether it matches anywhere in Text. A match that PCRE gives up on
    // (its limits) counts as none.
    bool Matches(QStringView Text) const;
    // Where the first match at or after From starts in Text, or -1; Length
    // is its length then.
    qsizetype Find(QStringView Text, qsizetype From, qsizetype &Length) const;

private:
    TPattern(pcre2_real_code_16 *Code, bool Jit, const QString &Literal) : FCode(Code), FJit(Jit), FLiteral(Literal) {}
    // pcre2_match's result; Span gets the match's start and end.
    int Run(QStringView Text, qsizetype From, std::size_t *Span) const;
    static std::shared_ptr<const TPattern> Build(const QString &Pattern, unsigned Options, const QString &Literal,
                                                 QString &Fault);
    pcre2_real_code_16 *FCode;
    bool FJit;        // compiled to machine code
    QString FLiteral; // a pattern without any special character: searched as text
};

using TPatternPtr = std::shared_ptr<const TPattern>;

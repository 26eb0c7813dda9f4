// Regular expressions matched against lines of text (brenvoctl's options
// and wait lines, the event viewer's filter): PCRE, each compiled once (JIT
// where the system has it), then only matched, from any thread.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_16;
struct TPatternBytes;

// What a match came to. PCRE gives up on a line past its limits (an
// expression that would backtrack without end, such as (a+)+$ against
// "aaa…!"): that line counts as no match, and the caller says so.
enum class TMatchOutcome { None, Match, TooCostly };

// The bounds of one match: so many steps a start position, growing with the
// line's length (a long line may need more for the same expression, and
// costs its length anyway); PCRE's heap for backtracking at most 64 MiB.
std::uint32_t PatternStepLimit(std::size_t Length);
constexpr std::uint32_t PatternHeapLimitKiB = 65536;
// What a rule, filter or wait says, once, of the first line (its index from
// 0) that its pattern gave up on: "zu aufwendig für Zeile N", N from 1.
QString TooCostlyText(qsizetype Line);
// The whole of it, of Who (a filter, an option and its pattern): "Who ist
// zu aufwendig für Zeile N; sie gilt als kein Treffer."
QString TooCostlySaid(const QString &Who, qsizetype Line);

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

    // What it was made from, as given.
    const QString &Source() const { return FSource; }

    // Whether it matches anywhere in Text; TooCostly counts as none.
    bool Matches(QStringView Text) const { return Test(Text) == TMatchOutcome::Match; }
    TMatchOutcome Test(QStringView Text) const;
    // Where the first match at or after From starts in Text, or -1; Length
    // is its length then.
    qsizetype Find(QStringView Text, qsizetype From, qsizetype &Length) const;

    // The first match at or after From with its groups: the start and end
    // of the whole match, then of each group in order (-1, -1 for a group
    // that took no part); empty for no match.
    std::vector<qsizetype> FindGroups(QStringView Text, qsizetype From) const;
    // The names of the named groups, with their numbers.
    std::vector<std::pair<QString, int>> GroupNames() const;

    // The same match over valid UTF-8.
    bool MatchesUtf8(std::string_view Line) const { return TestUtf8(Line) == TMatchOutcome::Match; }
    TMatchOutcome TestUtf8(std::string_view Line) const;
    TMatchOutcome Test(std::string_view Utf8) const { return TestUtf8(Utf8); }
    // Appends to Found the index of every line of Lines that matches, in
    // order: Lines holds Count lines, each followed by '\n', line I from
    // Starts[I] (Starts has Count + 1 entries). Searches all of it at once
    // where the pattern's meaning allows, else line by line. The lines PCRE
    // gave up on go to TooCostly, when given.
    void MatchingLines(std::string_view Lines, const std::uint32_t *Starts, std::size_t Count,
                       std::vector<std::uint32_t> &Found, std::vector<std::uint32_t> *TooCostly = nullptr) const;

private:
    TPattern(pcre2_real_code_16 *Code, const QString &Source, bool Jit, const QString &Literal,
             std::shared_ptr<const TPatternBytes> Bytes)
        : FCode(Code), FSource(Source), FJit(Jit), FLiteral(Literal), FBytes(std::move(Bytes))
    {
    }
    // pcre2_match's result; Span gets the match's start and end.
    int Run(QStringView Text, qsizetype From, std::size_t *Span) const;
    static std::shared_ptr<const TPattern> Build(const QString &Source, const QString &Pattern, unsigned Options,
                                                 const QString &Literal, QString &Fault);
    pcre2_real_code_16 *FCode;
    QString FSource;
    bool FJit;                                   // compiled to machine code
    QString FLiteral;                            // a pattern without any special character: searched as text
    std::shared_ptr<const TPatternBytes> FBytes; // the same, compiled for UTF-8
};

using TPatternPtr = std::shared_ptr<const TPattern>;

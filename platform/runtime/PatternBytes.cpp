#include "runtime/PatternBytes.h"
#include "runtime/Pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>

struct TPatternBytes {
    pcre2_code *Code = nullptr; // multi-line: ^ and $ at every line's ends
    bool Jit = false;
    // The same for one line: ^ anchors at its start only, so a line that
    // does not match there is given up at once.
    pcre2_code *LineCode = nullptr;
    bool LineJit = false;
    std::string Literal; // searched as bytes
    // Whether a match over many lines at once finds exactly the lines that
    // match one by one. Not for what looks at the subject's ends (\A, \z,
    // \Z, \G), behind a match (lookbehind, \K), or changes options inside
    // the pattern: for those, one line at a time.
    bool WholeText = true;
    ~TPatternBytes()
    {
        pcre2_code_free(Code);
        pcre2_code_free(LineCode);
    }
};

namespace {

bool WholeTextSafe(const QString &Pattern)
{
    for (qsizetype I = 0; I + 1 < Pattern.size(); ++I) {
        const QChar C = Pattern[I], Next = Pattern[I + 1];
        if (C == u'\\') {
            if (QStringView(u"AzZGK").contains(Next))
                return false;
            ++I; // an escaped character
        } else if (C == u'(' && Next == u'?' && !(I + 2 < Pattern.size() && Pattern[I + 2] == u':'))
            return false;
        else if (C == u'(' && Next == u'*')
            return false; // a verb, or an option at the start
    }
    return true;
}

// As the UTF-16 matches have theirs: one block and one set of limits a
// thread.
struct TMatchData8 {
    pcre2_match_data *Data = pcre2_match_data_create(1, nullptr);
    pcre2_match_context *Context = pcre2_match_context_create(nullptr);
    std::uint32_t Steps = 0; // what the context is bounded to now
    TMatchData8()
    {
        if (Context)
            pcre2_set_heap_limit(Context, PatternHeapLimitKiB);
    }
    ~TMatchData8()
    {
        pcre2_match_data_free(Data);
        pcre2_match_context_free(Context);
    }
};

// pcre2_match's result from Start in Subject; Span gets the match. Limits is
// the line's length its bounds are for.
int Run8(pcre2_code *Code, bool Jit, std::string_view Subject, std::size_t Start, std::size_t *Span, std::size_t Limits)
{
    thread_local TMatchData8 Match;
    if (!Match.Data || !Match.Context)
        return PCRE2_ERROR_NOMEMORY;
    if (const std::uint32_t Wanted = PatternStepLimit(Limits); Wanted != Match.Steps) {
        pcre2_set_match_limit(Match.Context, Wanted);
        pcre2_set_depth_limit(Match.Context, Wanted);
        Match.Steps = Wanted;
    }
    const auto *S = reinterpret_cast<PCRE2_SPTR>(Subject.data());
    // The log keeps valid UTF-8 only (its blocks are checksummed), so PCRE's
    // own check of it is left out.
    const int Rc = Jit ? pcre2_jit_match(Code, S, Subject.size(), Start, 0, Match.Data, Match.Context)
                       : pcre2_match(Code, S, Subject.size(), Start, PCRE2_NO_UTF_CHECK, Match.Data, Match.Context);
    if (Rc >= 0 && Span) {
        const PCRE2_SIZE *V = pcre2_get_ovector_pointer(Match.Data);
        Span[0] = V[0];
        Span[1] = V[1];
    }
    return Rc;
}

TMatchOutcome OutcomeOf8(int Rc)
{
    if (Rc >= 0)
        return TMatchOutcome::Match;
    return Rc == PCRE2_ERROR_NOMATCH ? TMatchOutcome::None : TMatchOutcome::TooCostly;
}

} // namespace

std::shared_ptr<const TPatternBytes> CompileBytes(const QString &Pattern, bool Caseless, const QString &Literal)
{
    auto P = std::make_shared<TPatternBytes>();
    if (!Literal.isEmpty()) {
        P->Literal = Literal.toStdString();
        return P;
    }
    const QByteArray Utf8 = Pattern.toUtf8();
    const auto Compiled = [&](std::uint32_t Options, bool &Jit) {
        int Error = 0;
        PCRE2_SIZE Offset = 0;
        pcre2_code *Code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Utf8.constData()), PCRE2_SIZE(Utf8.size()),
                          PCRE2_UTF | Options | (Caseless ? PCRE2_CASELESS : 0), &Error, &Offset, nullptr);
        Jit = Code && pcre2_jit_compile(Code, PCRE2_JIT_COMPLETE) == 0;
        return Code;
    };
    P->Code = Compiled(PCRE2_MULTILINE, P->Jit);
    P->LineCode = Compiled(0, P->LineJit);
    if (!P->Code || !P->LineCode)
        return nullptr;
    P->WholeText = WholeTextSafe(Pattern);
    return P;
}

TMatchOutcome TPattern::TestUtf8(std::string_view Line) const
{
    if (!FBytes)
        return Test(QString::fromUtf8(Line.data(), qsizetype(Line.size())));
    if (!FBytes->Literal.empty())
        return Line.find(FBytes->Literal) != std::string_view::npos ? TMatchOutcome::Match : TMatchOutcome::None;
    return OutcomeOf8(Run8(FBytes->LineCode, FBytes->LineJit, Line, 0, nullptr, Line.size()));
}

void TPattern::MatchingLines(std::string_view Lines, const std::uint32_t *Starts, std::size_t Count,
                             std::vector<std::uint32_t> &Found, std::vector<std::uint32_t> *TooCostly) const
{
    auto LineText = [&](std::size_t I) { return Lines.substr(Starts[I], Starts[I + 1] - Starts[I] - 1); };
    // Line by line from From on.
    auto OneByOne = [&](std::size_t From) {
        for (std::size_t I = From; I < Count; ++I) {
            const TMatchOutcome Outcome = TestUtf8(LineText(I));
            if (Outcome == TMatchOutcome::Match)
                Found.push_back(std::uint32_t(I));
            else if (Outcome == TMatchOutcome::TooCostly && TooCostly)
                TooCostly->push_back(std::uint32_t(I));
        }
    };
    if (!FBytes || (!FBytes->Literal.empty() ? false : !FBytes->WholeText)) {
        OneByOne(0);
        return;
    }
    const std::uint32_t *End = Starts + Count;
    std::size_t Line = 0;
    // The bounds of the longest line in reach, not of all of them together.
    std::size_t Longest = 0;
    for (std::size_t I = 0; I < Count; ++I)
        Longest = std::max<std::size_t>(Longest, Starts[I + 1] - Starts[I]);
    while (Line < Count) {
        std::size_t Span[2];
        if (!FBytes->Literal.empty()) {
            // No line break in the literal: a find never spans two lines.
            const std::size_t At = Lines.find(FBytes->Literal, Starts[Line]);
            if (At == std::string_view::npos || At >= Starts[Count])
                return;
            Span[0] = At;
            Span[1] = At + FBytes->Literal.size();
        } else if (const int Rc =
                       Run8(FBytes->Code, FBytes->Jit, Lines.substr(0, Starts[Count]), Starts[Line], Span, Longest);
                   Rc < 0) {
            // No further match; or PCRE gave up on one of the lines, which
            // the lines one by one then find.
            if (Rc != PCRE2_ERROR_NOMATCH)
                OneByOne(Line);
            return;
        }
        // The line of the match: mostly this one or the next, so looked for
        // from here in growing steps.
        std::size_t Low = Line, Step = 1;
        while (Low + Step < Count && Starts[Low + Step] <= Span[0]) {
            Low += Step;
            Step *= 2;
        }
        const std::size_t Hit =
            std::size_t(std::upper_bound(Starts + Low, std::min(End, Starts + Low + Step), std::uint32_t(Span[0])) -
                        Starts) -
            1;
        // A match that takes in the line's break reaches into the next line:
        // the line itself is asked alone.
        if (Span[1] < Starts[Hit + 1])
            Found.push_back(std::uint32_t(Hit));
        else if (const TMatchOutcome Outcome = TestUtf8(LineText(Hit)); Outcome == TMatchOutcome::Match)
            Found.push_back(std::uint32_t(Hit));
        else if (Outcome == TMatchOutcome::TooCostly && TooCostly)
            TooCostly->push_back(std::uint32_t(Hit));
        Line = Hit + 1;
    }
}

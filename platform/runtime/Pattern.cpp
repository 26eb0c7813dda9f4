#include "runtime/Pattern.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "runtime/PatternBytes.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Whether the pattern means itself, character for character: no character
// that PCRE gives a meaning (without the extended option, which is never
// set here, white space and # stand for themselves).
bool IsLiteral(const QString &Pattern)
{
    static const QString Special = QStringLiteral("\\^$.|?*+()[]{}");
    for (const QChar C : Pattern)
        if (Special.contains(C))
            return false;
    return !Pattern.isEmpty();
}

// Whether the text holds any UTF-16 surrogate, paired or lone.
bool HasSurrogates(const char16_t *Units, qsizetype Size)
{
#ifdef __SSE2__
    if (Size >= 8) {
        const __m128i Mask = _mm_set1_epi16(short(0xF800)), Surrogate = _mm_set1_epi16(short(0xD800));
        auto Hits = [&](qsizetype At) {
            const __m128i Eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Units + At));
            return _mm_cmpeq_epi16(_mm_and_si128(Eight, Mask), Surrogate);
        };
        // The last eight may overlap the ones before: any hit counts once.
        __m128i Any = Hits(Size - 8);
        for (qsizetype I = 0; I + 8 < Size; I += 8)
            Any = _mm_or_si128(Any, Hits(I));
        return _mm_movemask_epi8(Any) != 0;
    }
#endif
    unsigned Any = 0;
    for (qsizetype I = 0; I < Size; ++I)
        Any |= unsigned((Units[I] & 0xF800) == 0xD800);
    return Any != 0;
}

// One match block and one set of limits per thread, for every pattern: a
// match needs no allocation (QRegularExpression makes several per match,
// which costs more than the match itself on an event line).
struct TMatchData {
    pcre2_match_data *Data = pcre2_match_data_create(1, nullptr);
    pcre2_match_context *Context = pcre2_match_context_create(nullptr);
    TMatchData()
    {
        if (Context)
            pcre2_set_heap_limit(Context, PatternHeapLimitKiB);
    }
    ~TMatchData()
    {
        pcre2_match_data_free(Data);
        pcre2_match_context_free(Context);
    }
    std::uint32_t Steps = 0; // what the context is bounded to now
    // The context bounded for a subject of Length units (set again only
    // when the bound changes: lines mostly come in a few lengths).
    pcre2_match_context *For(std::size_t Length)
    {
        if (const std::uint32_t Wanted = PatternStepLimit(Length); Wanted != Steps) {
            pcre2_set_match_limit(Context, Wanted);
            pcre2_set_depth_limit(Context, Wanted);
            Steps = Wanted;
        }
        return Context;
    }
};

// This thread's, reached once a match (a thread_local at namespace scope
// would be reached through its initialisation check at every use).
TMatchData &ThreadMatch()
{
    thread_local TMatchData Match;
    return Match;
}

TMatchOutcome OutcomeOf(int Rc)
{
    if (Rc >= 0)
        return TMatchOutcome::Match;
    return Rc == PCRE2_ERROR_NOMATCH || Rc == PCRE2_ERROR_PARTIAL || Rc == PCRE2_ERROR_UTF16_ERR1 ||
                   Rc == PCRE2_ERROR_UTF16_ERR2 || Rc == PCRE2_ERROR_UTF16_ERR3 || Rc == PCRE2_ERROR_BADUTFOFFSET
               ? TMatchOutcome::None
               : TMatchOutcome::TooCostly; // a limit, the JIT's stack, or no memory for it
}

} // namespace

std::shared_ptr<const TPattern> TPattern::Compile(const QString &Pattern, QString &Fault)
{
    // The same syntax and options QRegularExpression gives PCRE (UTF), and
    // its words for a fault.
    const QRegularExpression Checked(Pattern);
    if (!Checked.isValid()) {
        Fault = QStringLiteral("„%1“ ist kein gültiger regulärer Ausdruck: %2 (bei Zeichen %3)")
                    .arg(Pattern, Checked.errorString())
                    .arg(Checked.patternErrorOffset() + 1);
        return nullptr;
    }
    return Build(Pattern, Pattern, PCRE2_UTF, IsLiteral(Pattern) ? Pattern : QString(), Fault);
}

QString TooCostlyText(qsizetype Line)
{
    return QStringLiteral("zu aufwendig für Zeile %1").arg(QLocale(QLocale::German).toString(qlonglong(Line) + 1));
}

QString TooCostlySaid(const QString &Who, qsizetype Line)
{
    return QStringLiteral("%1 ist %2; sie gilt als kein Treffer.").arg(Who, TooCostlyText(Line));
}

std::uint32_t PatternStepLimit(std::size_t Length)
{
    // Ample for any expression that does not backtrack without end (a few
    // steps a character), and still a fraction of a millisecond a line for
    // one that does.
    constexpr std::uint64_t Base = 100000, PerUnit = 16;
    return std::uint32_t(std::min<std::uint64_t>(Base + PerUnit * Length, UINT32_MAX));
}

std::shared_ptr<const TPattern> TPattern::Text(const QString &Text)
{
    QString Fault;
    return Build(Text, QRegularExpression::escape(Text), PCRE2_UTF | PCRE2_CASELESS, QString(), Fault);
}

std::shared_ptr<const TPattern> TPattern::Build(const QString &Source, const QString &Pattern, unsigned Options,
                                                const QString &Literal, QString &Fault)
{
    int Error = 0;
    PCRE2_SIZE Offset = 0;
    pcre2_code *Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.utf16()), PCRE2_SIZE(Pattern.size()), Options,
                                     &Error, &Offset, nullptr);
    if (!Code) {
        PCRE2_UCHAR Message[256];
        pcre2_get_error_message(Error, Message, std::size(Message));
        Fault = QStringLiteral("„%1“ ist kein gültiger regulärer Ausdruck: %2 (bei Zeichen %3)")
                    .arg(Pattern, QString::fromUtf16(reinterpret_cast<const char16_t *>(Message)))
                    .arg(qulonglong(Offset) + 1);
        return nullptr;
    }
    const bool Jit = pcre2_jit_compile(Code, PCRE2_JIT_COMPLETE) == 0; // else the interpreter
    Fault.clear();
    return std::shared_ptr<const TPattern>(
        new TPattern(Code, Source, Jit, Literal, CompileBytes(Pattern, (Options & PCRE2_CASELESS) != 0, Literal)));
}

TPattern::~TPattern()
{
    pcre2_code_free(FCode);
}

int TPattern::Run(QStringView Text, qsizetype From, std::size_t *Span) const
{
    TMatchData &Match = ThreadMatch();
    if (!Match.Data || !Match.Context)
        return PCRE2_ERROR_NOMEMORY;
    const auto *Subject = reinterpret_cast<PCRE2_SPTR>(Text.utf16());
    const auto Size = PCRE2_SIZE(Text.size());
    const auto Start = PCRE2_SIZE(From);
    int Rc;
    // PCRE's own check of the subject's UTF-16 costs more than the match;
    // text without surrogates (nearly every line) is valid as it is, so it
    // goes to the fast path that skips the check. Any surrogate, paired or
    // lone, takes the checked path: a lone one is no match, never undefined
    // behaviour.
    pcre2_match_context *Bounds = Match.For(Size);
    if (HasSurrogates(Text.utf16(), Text.size()))
        Rc = pcre2_match(FCode, Subject, Size, Start, 0, Match.Data, Bounds);
    else if (FJit)
        Rc = pcre2_jit_match(FCode, Subject, Size, Start, 0, Match.Data, Bounds);
    else
        Rc = pcre2_match(FCode, Subject, Size, Start, PCRE2_NO_UTF_CHECK, Match.Data, Bounds);
    if (Rc >= 0 && Span) {
        const PCRE2_SIZE *Vector = pcre2_get_ovector_pointer(Match.Data);
        Span[0] = Vector[0];
        Span[1] = Vector[1];
    }
    return Rc;
}

TMatchOutcome TPattern::Test(QStringView Text) const
{
    if (!FLiteral.isEmpty()) // what PCRE would find, without its set-up
        return Text.contains(FLiteral) ? TMatchOutcome::Match : TMatchOutcome::None;
    return OutcomeOf(Run(Text, 0, nullptr));
}

std::vector<qsizetype> TPattern::FindGroups(QStringView Text, qsizetype From) const
{
    std::vector<qsizetype> Spans;
    if (!FLiteral.isEmpty()) {
        const qsizetype At = Text.indexOf(FLiteral, From);
        if (At >= 0)
            Spans = {At, At + FLiteral.size()};
        return Spans;
    }
    if (From > Text.size())
        return Spans;
    // Asked once a found line, so its own match data: the shared one holds
    // the whole match only.
    pcre2_match_data *Data = pcre2_match_data_create_from_pattern(FCode, nullptr);
    TMatchData &Match = ThreadMatch();
    if (!Data || !Match.Context) {
        pcre2_match_data_free(Data);
        return Spans;
    }
    const int Rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(Text.utf16()), PCRE2_SIZE(Text.size()),
                               PCRE2_SIZE(From), 0, Data, Match.For(std::size_t(Text.size())));
    if (Rc >= 0) {
        const PCRE2_SIZE *Vector = pcre2_get_ovector_pointer(Data);
        const std::uint32_t Pairs = pcre2_get_ovector_count(Data);
        for (std::uint32_t I = 0; I < Pairs; ++I)
            for (int End = 0; End < 2; ++End)
                Spans.push_back(Vector[2 * I + End] == PCRE2_UNSET ? -1 : qsizetype(Vector[2 * I + End]));
    }
    pcre2_match_data_free(Data);
    return Spans;
}

std::vector<std::pair<QString, int>> TPattern::GroupNames() const
{
    std::vector<std::pair<QString, int>> Names;
    if (!FLiteral.isEmpty())
        return Names;
    std::uint32_t Count = 0, EntrySize = 0;
    PCRE2_SPTR Table = nullptr;
    pcre2_pattern_info(FCode, PCRE2_INFO_NAMECOUNT, &Count);
    pcre2_pattern_info(FCode, PCRE2_INFO_NAMEENTRYSIZE, &EntrySize);
    pcre2_pattern_info(FCode, PCRE2_INFO_NAMETABLE, &Table);
    // Each entry: the group's number in one unit, then its name ending in 0.
    for (std::uint32_t I = 0; I < Count && Table; ++I) {
        const PCRE2_SPTR Entry = Table + std::size_t(I) * EntrySize;
        Names.emplace_back(QString::fromUtf16(reinterpret_cast<const char16_t *>(Entry + 1)), int(Entry[0]));
    }
    return Names;
}

qsizetype TPattern::Find(QStringView Text, qsizetype From, qsizetype &Length) const
{
    if (!FLiteral.isEmpty()) {
        Length = FLiteral.size();
        return Text.indexOf(FLiteral, From);
    }
    std::size_t Span[2];
    if (From > Text.size() || Run(Text, From, Span) < 0)
        return -1;
    Length = qsizetype(Span[1] - Span[0]);
    return qsizetype(Span[0]);
}

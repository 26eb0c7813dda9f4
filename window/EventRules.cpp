/*
 * Runs arriving lines through the operator's list of rules and turns a match into a count, a row
 * colour, a bell or a desktop report. Add, Change, Remove and Read edit FRules and end in
 * CombineRules, which rebuilds the screen and empties the row cache, since both go by a rule's
 * position in the list. Arrived does the matching; what falls into a quiet time is held, and one
 * shared single-shot timer brings it out through ReportPending. Highlight answers a repaint from
 * the cache that Arrived fills, and matches again on a miss.
 */
#include "window/EventRules.h"

#include "events/EventText.h"
#include "runtime/SysUtils.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <limits>

TEventRules::TEventRules(QObject *Parent) : QObject(Parent)
{
    FPending.setSingleShot(true);
    connect(&FPending, &QTimer::timeout, this, &TEventRules::ReportPending);
}

std::int64_t TEventRules::NowMs() const
{
    return Clock ? Clock() : QDateTime::currentMSecsSinceEpoch();
}

// Only brings the shared timer forward: a later due time is left to ReportPending, which sets the
// timer again for what is still held. A due time already past becomes 0, and one too long for an
// int is cut, which ReportPending bears because it checks the quiet times itself.
void TEventRules::SchedulePending(std::int64_t InMs)
{
    InMs = std::max<std::int64_t>(InMs, 0);
    if (!FPending.isActive() || FPending.remainingTime() > InMs)
        FPending.start(int(std::min<std::int64_t>(InMs, std::numeric_limits<int>::max())));
}

namespace {

} // namespace

void TEventRules::Compile(TEventRule &Rule)
{
    Rule.Fault.clear();
    Rule.Compiled = Rule.Expression ? TPattern::Compile(Rule.Pattern, Rule.Fault) : TPattern::Text(Rule.Pattern);
    if (Rule.Pattern.isEmpty())
        Rule.Compiled = nullptr; // an empty pattern would match every line
}

namespace {

QString RuleNumber(qlonglong N)
{
    return QLocale(QLocale::German).toString(N);
}

void CheckPatternLength(const QString &Pattern)
{
    if (Pattern.size() > TEventRules::MostPatternLength)
        throw Exception(QStringLiteral("Das Muster ist %1 Zeichen lang; eine Regel nimmt höchstens %2.")
                            .arg(RuleNumber(Pattern.size()), RuleNumber(TEventRules::MostPatternLength)));
}

} // namespace

// Both checks come before anything is stored, so an Exception leaves the list as it was. Lines,
// the count so far, is also the index of the next line, the first one the rule marks.
void TEventRules::Add(TEventRule Rule, qsizetype Lines)
{
    if (FRules.size() >= MostRules)
        throw Exception(QStringLiteral("Es gibt schon %1 Regeln, mehr sind nicht möglich.").arg(RuleNumber(MostRules)));
    CheckPatternLength(Rule.Pattern);
    Compile(Rule);
    Rule.FromLine = Lines;
    FRules.push_back(std::move(Rule));
    CombineRules();
    emit Changed();
}

void TEventRules::ForgetMarked()
{
    std::fill(FMarked.begin(), FMarked.end(), TMarked());
}

void TEventRules::Change(std::size_t I, TEventRule Rule, qsizetype Lines)
{
    TEventRule &Old = FRules.at(I);
    CheckPatternLength(Rule.Pattern);
    // With pattern and kind unchanged, the rule passed in keeps its own Compiled, counts and
    // FromLine, so it has to start as a copy of the stored rule. ReportedMs is not reset, so a new
    // pattern still waits out a running quiet time.
    if (Rule.Pattern != Old.Pattern || Rule.Expression != Old.Expression) {
        Compile(Rule);
        Rule.FromLine = Lines;
        Rule.Count = 0;
        Rule.LastAt = -1;
        Rule.Unreported = 0;
        Rule.TooCostlyLine = -1;
    }
    Old = std::move(Rule);
    CombineRules();
    emit Changed();
}

void TEventRules::Remove(std::size_t I)
{
    FRules.erase(FRules.begin() + std::ptrdiff_t(I));
    CombineRules();
    emit Changed();
}

// The patterns stay the same, so the screen needs no rebuilding; only the cached answers are
// stale, as they were found with the old FromLine.
void TEventRules::ApplyToExisting()
{
    for (TEventRule &Rule : FRules)
        Rule.FromLine = 0;
    ForgetMarked();
    emit Changed();
}

void TEventRules::CombineRules()
{
    std::vector<TPatternScreen::TSource> Sources;
    for (const TEventRule &Rule : FRules)
        Sources.push_back(Rule.Compiled ? TPatternScreen::TSource{Rule.Pattern, Rule.Expression}
                                        : TPatternScreen::TSource{});
    FScreen.Set(Sources);
    ForgetMarked(); // every change of the rules comes here
}

void TEventRules::Arrived(qsizetype Line, QStringView Text, std::int64_t At)
{
    bool Matched = false;
    int Marking = -1;
    if (FScreen.Screens())
        FScreen.NewLine(FScreened);
    for (std::size_t I = 0; I < FRules.size(); ++I) {
        TEventRule &Rule = FRules[I];
        if (!Rule.Compiled || !FScreen.MayMatch(FScreened, I, Text))
            continue;
        const TMatchOutcome Outcome = Rule.Compiled->Test(Text);
        if (Outcome == TMatchOutcome::TooCostly && Rule.TooCostlyLine < 0) {
            Rule.TooCostlyLine = Line; // said once, in the rules' list
            Matched = true;            // for Changed
        }
        if (Outcome != TMatchOutcome::Match)
            continue;
        // The loop goes on after the first marking rule, since later rules still count, ring and
        // report; only the colour belongs to the first.
        if (Marking < 0 && Rule.Highlight && Line >= Rule.FromLine)
            Marking = int(I);
        Matched = true;
        ++Rule.Count;
        Rule.LastAt = At;
        if (Rule.Bell) {
            const std::int64_t Now = NowMs();
            // With QuietMs at 10000, a bell at 1000 and a match at 4000, the match is held and the
            // timer asked for 1000 + 10000 - 4000 = 7000 ms.
            if (FBellMs < 0 || Now - FBellMs >= QuietMs) {
                // Rings for this match and any held back before it: once.
                FBellMs = Now;
                FBellHeld = false;
                if (RingBell)
                    RingBell();
            } else if (!FBellHeld) {
                FBellHeld = true;
                SchedulePending(FBellMs + QuietMs - Now);
            }
        }
        // Only for an operator who looks away.
        if (Rule.Report && !(AnyWindowActive && AnyWindowActive())) {
            const std::int64_t Now = NowMs();
            if (Rule.ReportedMs < 0 || Now - Rule.ReportedMs >= QuietMs) {
                // The newest, with those held back before it that the timer
                // has not told yet.
                Report(Rule, Line, Text.toString(), At, Rule.Unreported);
            } else {
                ++Rule.Unreported;
                Rule.UnreportedLine = Line;
                Rule.UnreportedText = Text.toString();
                Rule.UnreportedAt = At;
                SchedulePending(Rule.ReportedMs + QuietMs - Now);
            }
        }
    }
    FMarked[std::size_t(Line) % MarkedSlots] = {Line, Marking};
    if (Matched)
        emit Changed();
}

// Text may be the rule's own UnreportedText, so that must stay untouched until the body is built.
// The quiet time starts whether or not the notification is shown.
void TEventRules::Report(TEventRule &Rule, qsizetype Line, const QString &Text, std::int64_t At, std::int64_t More)
{
    Rule.ReportedMs = NowMs();
    Rule.Unreported = 0;
    // The click or the failure may come after this call has returned, so the callbacks hold copies
    // of the two functions instead of this object.
    const auto Show = ShowLine;
    const auto Attention = AskForAttention;
    const bool Shown = Reporter && Reporter->Notify(
                                       QStringLiteral("Brenvo-Control"), ReportBody(Text, At, More),
                                       [Show, Line] {
                                           if (Show)
                                               Show(Line);
                                       },
                                       [Attention] {
                                           if (Attention)
                                               Attention();
                                       });
    // Without a notification service the window asks for attention; never
    // an error box.
    if (!Shown && AskForAttention)
        AskForAttention();
}

// With three matches held, the report shows the third line and says that 2 more came. Arrived
// passes the full count instead, because its own line is not among the held ones.
void TEventRules::ReportPending()
{
    const std::int64_t Now = NowMs();
    // The largest value stands for nothing due; otherwise Next ends as the shortest wait left
    // among the rules and the bell.
    std::int64_t Next = std::numeric_limits<std::int64_t>::max();
    for (TEventRule &Rule : FRules) {
        if (Rule.Unreported == 0)
            continue;
        if (Now - Rule.ReportedMs >= QuietMs)
            // The newest of them, and how many came besides.
            Report(Rule, Rule.UnreportedLine, Rule.UnreportedText, Rule.UnreportedAt, Rule.Unreported - 1);
        else
            Next = std::min(Next, Rule.ReportedMs + QuietMs - Now);
    }
    if (FBellHeld) {
        if (Now - FBellMs >= QuietMs) {
            FBellMs = Now;
            FBellHeld = false;
            if (RingBell)
                RingBell();
        } else {
            Next = std::min(Next, FBellMs + QuietMs - Now);
        }
    }
    if (Next != std::numeric_limits<std::int64_t>::max())
        SchedulePending(Next);
}

int TEventRules::FirstMarking(qsizetype Line, QStringView Text) const
{
    for (std::size_t I = 0; I < FRules.size(); ++I) {
        const TEventRule &Rule = FRules[I];
        if (Rule.Highlight && Rule.Compiled && Line >= Rule.FromLine && Rule.Compiled->Matches(Text))
            return int(I);
    }
    return -1;
}

QColor TEventRules::Highlight(qsizetype Line, QStringView Text) const
{
    // Slot.Rule is an index into FRules, so it holds only until that list changes, when the slots
    // are emptied.
    TMarked &Slot = FMarked[std::size_t(Line) % MarkedSlots];
    if (Slot.Line != Line)
        Slot = {Line, FirstMarking(Line, Text)};
    return Slot.Rule < 0 ? QColor() : FRules[std::size_t(Slot.Rule)].Colour;
}

// Writes the settings alone; counts, held reports and FromLine stay out, and Read starts them
// afresh.
QByteArray TEventRules::Written() const
{
    QJsonArray List;
    for (const TEventRule &Rule : FRules)
        List.append(QJsonObject{{QStringLiteral("pattern"), Rule.Pattern},
                                {QStringLiteral("expression"), Rule.Expression},
                                {QStringLiteral("colour"), Rule.Colour.name()},
                                {QStringLiteral("highlight"), Rule.Highlight},
                                {QStringLiteral("report"), Rule.Report},
                                {QStringLiteral("bell"), Rule.Bell}});
    return QJsonDocument(QJsonObject{{QStringLiteral("rules"), List}}).toJson();
}

void TEventRules::Read(const QByteArray &Json, qsizetype Lines)
{
    // An editor's byte-order mark is no part of the JSON.
    const bool Marked = Json.startsWith("\xEF\xBB\xBF");
    QJsonParseError Error{};
    const QJsonDocument Doc = QJsonDocument::fromJson(Marked ? Json.mid(3) : Json, &Error);
    if (Error.error != QJsonParseError::NoError)
        throw Exception(QStringLiteral("Die Datei enthält keine Regeln: %1.").arg(Error.errorString()));
    const QJsonValue List = Doc.object().value(QLatin1String("rules"));
    if (!List.isArray())
        throw Exception(QStringLiteral("Die Datei enthält keine Regeln: es fehlt „rules“."));
    if (std::size_t(List.toArray().size()) > MostRules)
        throw Exception(QStringLiteral("Die Datei enthält %1 Regeln; höchstens %2 sind möglich.")
                            .arg(RuleNumber(List.toArray().size()), RuleNumber(MostRules)));
    // Gathered apart and moved in only after the last rule has passed, so a file refused halfway
    // leaves the current rules untouched.
    std::vector<TEventRule> Read;
    for (const QJsonValue Item : List.toArray()) {
        const QJsonObject O = Item.toObject();
        if (!O.value(QLatin1String("pattern")).isString())
            throw Exception(QStringLiteral("Die Datei enthält keine Regeln: eine Regel ohne „pattern“."));
        TEventRule Rule;
        Rule.Pattern = O.value(QLatin1String("pattern")).toString();
        try {
            CheckPatternLength(Rule.Pattern);
        } catch (const Exception &E) {
            throw Exception(QStringLiteral("Regel %1: %2").arg(RuleNumber(qlonglong(Read.size()) + 1), E.Message()));
        }
        Rule.Expression = O.value(QLatin1String("expression")).toBool(false);
        // A missing or unreadable colour keeps the default instead of refusing the file.
        const QColor Colour(O.value(QLatin1String("colour")).toString());
        if (Colour.isValid())
            Rule.Colour = Colour;
        Rule.Highlight = O.value(QLatin1String("highlight")).toBool(true);
        Rule.Report = O.value(QLatin1String("report")).toBool(false);
        Rule.Bell = O.value(QLatin1String("bell")).toBool(false);
        Compile(Rule);
        Rule.FromLine = Lines;
        Read.push_back(std::move(Rule));
    }
    FRules = std::move(Read);
    CombineRules();
    emit Changed();
}

QString ReportBody(const QString &Text, std::int64_t At, std::int64_t More)
{
    QString Body = EventTimeText(At, false) + QStringLiteral("  ") + Text;
    if (More > 0)
        Body += QStringLiteral("\nund %1 weitere").arg(QLocale(QLocale::German).toString(qlonglong(More)));
    return Body;
}

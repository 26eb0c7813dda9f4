#include "cli/Patterns.h"

#include "cli/Records.h"

#include <algorithm>
#include <mutex>

namespace {

// Whether any of List matches Text, in order, the screen passing over
// those that surely do not.
template <class TText>
bool AnyMatches(const std::vector<TPatternPtr> &List, const TPatternScreen &Screen, const TText &Text,
                const char *Option, TTooCostly &TooCostly)
{
    // One pattern, or a few that stand alone, need no screen's state.
    TPatternScreen::TLine *Line = nullptr;
    if (Screen.Screens()) {
        thread_local TPatternScreen::TLine Kept;
        Line = &Kept;
        Screen.NewLine(Kept);
    }
    for (std::size_t I = 0; I < List.size(); ++I) {
        if (Line && !Screen.MayMatch(*Line, I, Text))
            continue;
        const TMatchOutcome Outcome = List[I]->Test(Text);
        if (Outcome == TMatchOutcome::TooCostly && !TooCostly.Pattern)
            TooCostly = {List[I].get(), Option};
        if (Outcome == TMatchOutcome::Match)
            return true;
    }
    return false;
}

} // namespace

void TEventFilter::Add(std::vector<TPatternPtr> TEventFilter::*List, TPatternPtr Pattern)
{
    (this->*List).push_back(std::move(Pattern));
    std::vector<TPatternScreen::TSource> Sources;
    for (const TPatternPtr &P : this->*List)
        Sources.push_back({P->Source(), true});
    (List == &TEventFilter::Match ? FMatchScreen : FExcludeScreen).Set(Sources);
}

bool TEventFilter::Passes(QStringView Text, TTooCostly &TooCostly) const
{
    if (!Match.empty() && !AnyMatches(Match, FMatchScreen, Text, "--match", TooCostly))
        return false;
    return !AnyMatches(Exclude, FExcludeScreen, Text, "--exclude", TooCostly);
}

bool TEventFilter::Passes(std::string_view Utf8, TTooCostly &TooCostly) const
{
    if (!Match.empty() && !AnyMatches(Match, FMatchScreen, Utf8, "--match", TooCostly))
        return false;
    return !AnyMatches(Exclude, FExcludeScreen, Utf8, "--exclude", TooCostly);
}

void SayTooCostly(const TRecordWriter &Records, const TTooCostly &TooCostly, qsizetype Line)
{
    // The patterns live as long as the run: each is said once, from
    // whichever instance's listener meets it first.
    static std::mutex Mutex;
    static std::vector<const TPattern *> Told;
    {
        std::lock_guard Lock(Mutex);
        if (std::find(Told.begin(), Told.end(), TooCostly.Pattern) != Told.end())
            return;
        Told.push_back(TooCostly.Pattern);
    }
    Records.Note(TooCostlySaid(
        QStringLiteral("%1 „%2“").arg(QLatin1String(TooCostly.Option), TooCostly.Pattern->Source()), Line));
}

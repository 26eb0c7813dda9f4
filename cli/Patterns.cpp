#include "cli/Patterns.h"

#include "cli/Records.h"

#include <algorithm>
#include <mutex>

bool TEventFilter::Passes(QStringView Text, TTooCostly &TooCostly) const
{
    const auto Matches = [&](const TPatternPtr &Pattern, const char *Option) {
        const TMatchOutcome Outcome = Pattern->Test(Text);
        if (Outcome == TMatchOutcome::TooCostly && !TooCostly.Pattern)
            TooCostly = {Pattern.get(), Option};
        return Outcome == TMatchOutcome::Match;
    };
    if (!Match.empty() &&
        std::none_of(Match.begin(), Match.end(), [&](const TPatternPtr &P) { return Matches(P, "--match"); }))
        return false;
    return std::none_of(Exclude.begin(), Exclude.end(), [&](const TPatternPtr &P) { return Matches(P, "--exclude"); });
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

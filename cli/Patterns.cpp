#include "cli/Patterns.h"

#include "cli/Records.h"

#include <algorithm>
#include <mutex>

namespace {

template <class TText>
bool FilterPasses(const TEventFilter &Filter, TText Text, TTooCostly &TooCostly)
{
    const auto Matches = [&](const TPatternPtr &Pattern, const char *Option) {
        const TMatchOutcome Outcome = Pattern->Test(Text);
        if (Outcome == TMatchOutcome::TooCostly && !TooCostly.Pattern)
            TooCostly = {Pattern.get(), Option};
        return Outcome == TMatchOutcome::Match;
    };
    if (!Filter.Match.empty() && std::none_of(Filter.Match.begin(), Filter.Match.end(),
                                              [&](const TPatternPtr &P) { return Matches(P, "--match"); }))
        return false;
    return std::none_of(Filter.Exclude.begin(), Filter.Exclude.end(),
                        [&](const TPatternPtr &P) { return Matches(P, "--exclude"); });
}

} // namespace

bool TEventFilter::Passes(QStringView Text, TTooCostly &TooCostly) const
{
    return FilterPasses(*this, Text, TooCostly);
}

bool TEventFilter::Passes(std::string_view Utf8, TTooCostly &TooCostly) const
{
    return FilterPasses(*this, Utf8, TooCostly);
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

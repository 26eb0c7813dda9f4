// Which event lines brenvoctl prints.
#pragma once

#include "runtime/Pattern.h"

#include <vector>

// Which event lines are printed: those that match any of Match (every line
// when there is none) and none of Exclude.
struct TEventFilter {
    std::vector<TPatternPtr> Match, Exclude;

    bool Passes(QStringView Text) const;
    bool Filters() const { return !Match.empty() || !Exclude.empty(); }
};

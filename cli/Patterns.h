// Which event lines brenvoctl prints.
#pragma once

#include "runtime/Pattern.h"
#include "runtime/PatternScreen.h"

#include <vector>

class TRecordWriter;

// A pattern that gave up on a line (PCRE's limits), and the option it came
// with.
struct TTooCostly {
    const TPattern *Pattern = nullptr;
    const char *Option = nullptr;
};

// Which event lines are printed: those that match any of Match (every line
// when there is none) and none of Exclude.
struct TEventFilter {
    std::vector<TPatternPtr> Match, Exclude;
    // Adds Pattern (an expression) to Match or Exclude.
    void Add(std::vector<TPatternPtr> TEventFilter::*List, TPatternPtr Pattern);

    // A pattern that gives up on the line counts as no match for it, and is
    // named in TooCostly (the first such).
    bool Passes(QStringView Text, TTooCostly &TooCostly) const;
    // The same for a line as well-formed UTF-8.
    bool Passes(std::string_view Utf8, TTooCostly &TooCostly) const;
    bool Filters() const { return !Match.empty() || !Exclude.empty(); }

private:
    // Many patterns of a list cost one search for a line none of them
    // matches.
    TPatternScreen FMatchScreen, FExcludeScreen;
};

// Says on standard error, once for each pattern in the run, the first line
// (its index among the lines received) that it gave up on.
void SayTooCostly(const TRecordWriter &Records, const TTooCostly &TooCostly, qsizetype Line);

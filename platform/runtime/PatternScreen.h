// Many patterns asked of each line: their alternatives joined into a few
// patterns, one a group, so that a line none of a group's patterns matches
// (most lines) costs one search for the group, not one a pattern. It only
// skips: every pattern a line may match is still asked on its own, so what
// each one answers, and in what order, is what one search a pattern gives.
#pragma once

#include "runtime/Pattern.h"

#include <algorithm>
#include <cstddef>
#include <vector>

class TPatternScreen {
public:
    // Patterns in one group's alternation at most: PCRE takes a pattern of
    // some size only, and a group matched by one line stays a few searches.
    static constexpr std::size_t GroupSize = 64;

    // What a pattern is made from: an expression, or a plain text found
    // without case (TPattern::Text); empty: a pattern that is never asked.
    struct TSource {
        QString Pattern;
        bool Expression = true;
    };
    // The patterns, in order; any earlier screen goes.
    void Set(const std::vector<TSource> &Patterns);

    // What one line's groups answered, kept by whoever asks (a screen is
    // asked from many threads at once).
    class TLine {
        friend class TPatternScreen;
        std::vector<signed char> FAsked; // -1 not asked yet, else whether it matched
    };
    // Whether any pattern is screened (else each is simply asked).
    bool Screens() const { return !FGroups.empty(); }
    // Before the patterns are asked of a new line.
    void NewLine(TLine &Line) const
    {
        if (Line.FAsked.size() == FGroups.size())
            std::fill(Line.FAsked.begin(), Line.FAsked.end(), -1);
        else
            Line.FAsked.assign(FGroups.size(), -1);
    }
    // Whether pattern I (of those Set) may match Text (QStringView or
    // well-formed UTF-8):
    // false only when its group surely does not. A group PCRE gives up on
    // leaves each of its patterns to be asked.
    template <class TText>
    bool MayMatch(TLine &Line, std::size_t I, const TText &Text) const
    {
        const int G = FGroupOf[I];
        if (G < 0)
            return true;
        signed char &Asked = Line.FAsked[std::size_t(G)];
        if (Asked < 0)
            Asked = FGroups[std::size_t(G)]->Test(Text) == TMatchOutcome::None ? 0 : 1;
        return Asked == 1;
    }

private:
    std::vector<TPatternPtr> FGroups;
    std::vector<int> FGroupOf; // by pattern: its group, or -1 for one asked alone
};

/*
 * Decides whether a line is printed: one matching pattern is enough to admit it, and one excluding
 * pattern overrules that.
 */
#include "cli/Patterns.h"

bool TEventFilter::Passes(QStringView Text) const
{
    if (!Match.empty()) {
        bool Any = false;
        for (const TPatternPtr &Pattern : Match)
            if ((Any = Pattern->Matches(Text)))
                break;
        if (!Any)
            return false;
    }
    for (const TPatternPtr &Pattern : Exclude)
        if (Pattern->Matches(Text))
            return false;
    return true;
}

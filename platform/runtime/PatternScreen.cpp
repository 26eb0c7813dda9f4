#include "runtime/PatternScreen.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Whether an expression means the same as one alternative among others:
// not when it names groups by number (which the others shift), calls
// itself, tests a group, or steers the backtracking of the whole match
// ((*COMMIT), (*SKIP) ...). A pattern this lets through that still
// cannot stand there fails the group's compile, and the group's patterns
// are then asked alone.
bool Combinable(const QString &Expression)
{
    static const QRegularExpression Refers(
        QStringLiteral(R"(\\[0-9gk]|\(\?P[=>]|\(\?&|\(\?R|\(\?[0-9+-]|\(\?\(|\(\*)"));
    return !Expression.contains(Refers);
}

// The pattern as one alternative among others, or empty: asked alone.
QString Alternative(const TPatternScreen::TSource &Source)
{
    if (Source.Pattern.isEmpty())
        return QString();
    if (!Source.Expression)
        return QStringLiteral("(?i:") + QRegularExpression::escape(Source.Pattern) + u')';
    if (!Combinable(Source.Pattern))
        return QString();
    // Only what stands as one alternative on its own (a comment or a \Q to
    // the end would take in the next ones).
    QString Fault;
    if (!TPattern::Compile(QStringLiteral("(?:") + Source.Pattern + QStringLiteral(")|(?:x)"), Fault))
        return QString();
    return QStringLiteral("(?:") + Source.Pattern + u')';
}

} // namespace

void TPatternScreen::Set(const std::vector<TSource> &Patterns)
{
    FGroups.clear();
    FGroupOf.assign(Patterns.size(), -1);
    QStringList Alternatives;
    std::vector<std::size_t> Members;
    const auto Close = [&] {
        QString Fault;
        TPatternPtr Any = Members.size() < 2 ? nullptr : TPattern::Compile(Alternatives.join(u'|'), Fault);
        if (Any) {
            for (const std::size_t I : Members)
                FGroupOf[I] = int(FGroups.size());
            FGroups.push_back(std::move(Any));
        }
        Alternatives.clear();
        Members.clear();
    };
    for (std::size_t I = 0; I < Patterns.size(); ++I) {
        const QString A = Alternative(Patterns[I]);
        if (A.isEmpty())
            continue;
        Alternatives << A;
        Members.push_back(I);
        if (std::size_t(Alternatives.size()) == GroupSize)
            Close();
    }
    Close();
}

// A search over many lines at once finds exactly the lines that a search
// of each line alone finds, whatever the pattern does at a line's ends.
#include "runtime/Pattern.h"

#include <gtest/gtest.h>

#include <QStringList>

TEST(Pattern, AllLinesAtOnceFindWhatEachLineAloneFinds)
{
    const QStringList Lines = {
        QStringLiteral("Ereignis 0001"),
        QString(),
        QStringLiteral("ab"),
        QStringLiteral("b Ende"),
        QStringLiteral("ÄRGER ärger"),
        QStringLiteral("a"),
        QStringLiteral("   b"),
        QStringLiteral("x😀y"),
        QStringLiteral("Ereignis 12345 Ereignis 9"),
        QStringLiteral("z"),
        QStringLiteral("qqqq"),
        QStringLiteral("q"),
    };
    std::string Text;
    std::vector<std::uint32_t> Starts{0};
    for (const QString &L : Lines) {
        Text += L.toStdString() + '\n';
        Starts.push_back(std::uint32_t(Text.size()));
    }
    const struct {
        const char *Pattern;
        bool Expression;
    } Cases[] = {
        {"Ereignis [0-9]{4}", true},
        {"Ereignis", true},
        {"a\\s+b", true},
        {"a\\s*b", true},
        {"^b", true},
        {"Ende$", true},
        {"^$", true},
        {"^", true},
        {"x*", true},
        {"\\z", true},
        {"\\Ab", true},
        {"(?s)a.b", true},
        {"(?<=a)b", true},
        {"(?i)ärger", true},
        {"[^q]{3}", true},
        {"ärger", false},
        {"EREIGNIS 1", false},
        {"😀", false},
        {"b", true},
        {"q$", true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Pattern);
        QString Fault;
        const TPatternPtr P = C.Expression ? TPattern::Compile(QString::fromUtf8(C.Pattern), Fault)
                                           : TPattern::Text(QString::fromUtf8(C.Pattern));
        ASSERT_TRUE(P) << Fault.toStdString();
        std::vector<std::uint32_t> Alone, Together;
        for (qsizetype I = 0; I < Lines.size(); ++I) {
            if (P->Matches(Lines[I]))
                Alone.push_back(std::uint32_t(I));
            EXPECT_EQ(P->MatchesUtf8(Lines[I].toStdString()), P->Matches(Lines[I])) << "line " << I;
        }
        P->MatchingLines(Text, Starts.data(), std::size_t(Lines.size()), Together);
        EXPECT_EQ(Together, Alone);
    }
}

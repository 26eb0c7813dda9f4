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
    // Several expressions would match across a break in the joined text: "a\s+b" fits the line "a"
    // together with "   b" after it, and "[^q]{3}" fits "z" with the breaks around it. Neither may
    // count, as no line alone holds such a match there.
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
            // The UTF-8 search must agree with the UTF-16 one on each line before the joined
            // search is compared.
            EXPECT_EQ(P->MatchesUtf8(Lines[I].toStdString()), P->Matches(Lines[I])) << "line " << I;
        }
        P->MatchingLines(Text, Starts.data(), std::size_t(Lines.size()), Together);
        EXPECT_EQ(Together, Alone);
    }
}

TEST(Pattern, GroupsOfTheFirstMatchAndTheirNames)
{
    struct Case {
        const char *Pattern;
        const char *Text;
        // Start and end of the whole match, then of each group, counted in QString units: "xää"
        // gives 1 to 3, though its UTF-8 bytes would end at 5. A group that took no part has -1
        // twice, and no match gives an empty list.
        std::vector<qsizetype> Spans;
    } Cases[] = {
        {"Auftrag (\\d+)(?: mit (Fehler))?", "x Auftrag 42", {2, 12, 10, 12, -1, -1}},
        {"(?<wer>[a-z]+)=(?<was>\\d)", "-- a=1 b=2", {3, 6, 3, 4, 5, 6}},
        {"fertig", "nicht fertig", {6, 12}},
        {"(ä+)", "xää", {1, 3, 1, 3}},
        {"(nie)", "immer", {}},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Pattern);
        QString Fault;
        const TPatternPtr P = TPattern::Compile(QString::fromUtf8(C.Pattern), Fault);
        ASSERT_TRUE(P) << Fault.toStdString();
        EXPECT_EQ(P->FindGroups(QString::fromUtf8(C.Text), 0), C.Spans);
    }
    QString Fault;
    const auto Names = TPattern::Compile(QStringLiteral("(?<wer>a)(b)(?<was>c)"), Fault)->GroupNames();
    // The group (b) has no name: it is left out, yet still takes number 2, which makes "was"
    // number 3.
    ASSERT_EQ(Names.size(), 2u);
    // In the table's order (by name), each with its number.
    EXPECT_EQ(Names[0], std::make_pair(QStringLiteral("was"), 3));
    EXPECT_EQ(Names[1], std::make_pair(QStringLiteral("wer"), 1));
}

TEST(Pattern, AnExpressionThatBacktracksWithoutEndGivesUpOnItsLineOnly)
{
    // For "(a+)+$" the run of 3000 letters can be split between the two repeats in 2^2999 ways,
    // and each one fails at the "!".
    const std::string Costly = std::string(3000, 'a') + '!';
    // A long line that a sound expression needs many steps for (its .*
    // backtracks over a MiB), and lines around the costly one.
    const std::string Long = "kopf rumpf " + std::string(1 << 20, 'x') + " 42";
    const struct {
        const char *Pattern;
        std::vector<std::string> Lines;
        std::vector<TMatchOutcome> Outcomes;
    } Cases[] = {
        {"(a+)+$",
         {"aaa", Costly, "b", "aa", Costly},
         {TMatchOutcome::Match, TMatchOutcome::TooCostly, TMatchOutcome::None, TMatchOutcome::Match,
          TMatchOutcome::TooCostly}},
        {"^(\\w+\\s?)*$", {"ein Wort", Costly}, {TMatchOutcome::Match, TMatchOutcome::TooCostly}},
        {"^(\\S+) (\\S+) (.*) (\\d+)$", {Long, Long + "!"}, {TMatchOutcome::Match, TMatchOutcome::None}},
        // A plain text never gives up.
        {"aaaa", {Costly}, {TMatchOutcome::Match}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Pattern);
        QString Fault;
        const TPatternPtr P = TPattern::Compile(QString::fromUtf8(C.Pattern), Fault);
        ASSERT_TRUE(P) << Fault.toStdString();
        std::string Text;
        std::vector<std::uint32_t> Starts{0}, Found, TooCostly, WantFound, WantCostly;
        for (std::size_t I = 0; I < C.Lines.size(); ++I) {
            // Each line is first tried alone, in both encodings, which sets apart a wrong outcome
            // from a fault in the joined search.
            EXPECT_EQ(P->Test(QString::fromStdString(C.Lines[I])), C.Outcomes[I]) << "line " << I;
            EXPECT_EQ(P->TestUtf8(C.Lines[I]), C.Outcomes[I]) << "line " << I;
            Text += C.Lines[I] + '\n';
            Starts.push_back(std::uint32_t(Text.size()));
            if (C.Outcomes[I] == TMatchOutcome::Match)
                WantFound.push_back(std::uint32_t(I));
            if (C.Outcomes[I] == TMatchOutcome::TooCostly)
                WantCostly.push_back(std::uint32_t(I));
        }
        // Many lines at once: the same lines found, and each line given up
        // on named.
        P->MatchingLines(Text, Starts.data(), C.Lines.size(), Found, &TooCostly);
        EXPECT_EQ(Found, WantFound);
        EXPECT_EQ(TooCostly, WantCostly);
    }
    // The index counts from 0 and the message from 1, with a German thousands point: 1233 becomes
    // 1.234.
    EXPECT_EQ(TooCostlyText(0), QStringLiteral("zu aufwendig für Zeile 1"));
    EXPECT_EQ(TooCostlyText(1233), QStringLiteral("zu aufwendig für Zeile 1.234"));
}

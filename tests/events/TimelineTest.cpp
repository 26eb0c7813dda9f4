// The timeline's counts over a log built with known times: lines at the
// edges of buckets, an empty stretch, a clock that goes back, one line and
// none; with a filter, two rules and marks; blocks counted by the workers,
// the open block's lines as they are taken in, and blocks that closed
// unseen.
#include "events/Timeline.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t T0 = 1'700'000'000'000; // a whole second

bool WaitUntil(const std::function<bool()> &Done)
{
    QElapsedTimer T;
    T.start();
    while (!Done() && T.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return Done();
}

struct TLine {
    std::int64_t At; // ms after T0
    const char *Text;
};

struct TExpected {
    qsizetype Lines, Passing, Red, Blue, Marks;
};

TTimeline::TBucket Bucket(std::int64_t From, std::int64_t Width, const TExpected &E, bool TwoRules)
{
    TTimeline::TBucket B;
    B.From = T0 + From;
    B.To = B.From + Width;
    B.Lines = E.Lines;
    B.Passing = E.Passing;
    if (TwoRules)
        B.Hits = {E.Red, E.Blue};
    B.Marks = E.Marks;
    return B;
}

} // namespace

TEST(Timeline, EachBucketCountsItsLinesTheFiltersTheRulesAndTheMarksExactly)
{
    const struct TCase {
        const char *Name;
        std::vector<TLine> Lines;
        std::vector<std::int64_t> Marks; // ms after T0, each after the lines before it in time
        const char *Filter;              // a text, or null
        bool TwoRules;                   // "rot" and "blau"
        std::int64_t From, Width;        // ms after T0
        std::vector<TExpected> Expected;
    } Cases[] = {
        {"none", {}, {}, nullptr, false, 0, 1000, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"one line", {{1500, "a"}}, {}, nullptr, false, 0, 1000, {{0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}}},
        {"lines at the edges of buckets",
         {{0, "a"}, {999, "b"}, {1000, "c"}, {1999, "d"}, {2000, "e"}},
         {},
         nullptr,
         false,
         0,
         1000,
         {{2, 2, 0, 0, 0}, {2, 2, 0, 0, 0}, {1, 1, 0, 0, 0}}},
        {"an empty stretch, buckets of ten seconds",
         {{0, "a"}, {5000, "b"}, {61000, "c"}},
         {},
         nullptr,
         false,
         0,
         10000,
         {{2, 2, 0, 0, 0},
          {0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0},
          {1, 1, 0, 0, 0}}},
        // The log keeps a time that goes back at the time before it.
        {"a clock that goes back",
         {{2500, "a"}, {500, "b"}, {3100, "c"}},
         {},
         nullptr,
         false,
         0,
         1000,
         {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {2, 2, 0, 0, 0}, {1, 1, 0, 0, 0}}},
        {"a filter and two rules",
         {{0, "rot Störung"}, {100, "blau"}, {200, "rot blau Störung"}, {1100, "grün"}, {1200, "Störung"}},
         {},
         "Störung",
         true,
         0,
         1000,
         {{3, 2, 2, 2, 0}, {2, 1, 0, 0, 0}}},
        {"marks",
         {{0, "a"}, {1500, "b"}, {2500, "c"}},
         {100, 2600, 2700},
         nullptr,
         false,
         0,
         1000,
         {{1, 1, 0, 0, 1}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 2}}},
        {"a range that starts inside",
         {{0, "a"}, {1500, "b"}, {2500, "c"}, {3500, "d"}},
         {},
         nullptr,
         false,
         1000,
         2000,
         {{2, 2, 0, 0, 0}, {1, 1, 0, 0, 0}}},
    };
    for (const TCase &C : Cases)
        for (const int Step : {0, 1, 2}) {
            // Step 0: every block with the workers; 1: the lines taken in as
            // they come, the blocks closing under the timeline; 2: the last
            // lines arrived unseen, in blocks that closed meanwhile.
            SCOPED_TRACE(std::string(C.Name) + ", step " + std::to_string(Step));
            QTemporaryDir Folder;
            TEventLog::TSettings S;
            S.BlockBytes = 8; // a block every line or two
            S.Folders = {Folder.path()};
            TEventLog Log(S);
            std::size_t NextMark = 0;
            const auto Add = [&](const TLine &L) {
                while (NextMark < C.Marks.size() && C.Marks[NextMark] < L.At)
                    Log.AddMark({0, T0 + C.Marks[NextMark++], QStringLiteral("Marke"), TEventMark::TKind::Ended, {}});
                Log.Add(QString::fromUtf8(L.Text), T0 + L.At);
            };
            const std::size_t Before = Step == 0 ? C.Lines.size() : Step == 1 ? 0 : C.Lines.size() / 2;
            for (std::size_t I = 0; I < Before; ++I)
                Add(C.Lines[I]);
            TTimeline Line(Log);
            std::vector<TPatternPtr> Rules;
            if (C.TwoRules)
                Rules = {TPattern::Text(QStringLiteral("rot")), TPattern::Text(QStringLiteral("blau"))};
            Line.SetSeries(C.Filter ? TPattern::Text(QString::fromUtf8(C.Filter)) : nullptr, Rules);
            for (std::size_t I = Before; I < C.Lines.size(); ++I) {
                Add(C.Lines[I]);
                if (Step == 1)
                    Line.TakeInArrivals();
            }
            while (NextMark < C.Marks.size())
                Log.AddMark({0, T0 + C.Marks[NextMark++], QStringLiteral("Marke"), TEventMark::TKind::Ended, {}});
            Line.TakeInArrivals();
            ASSERT_TRUE(WaitUntil([&] { return !Line.Counting(); }));
            std::vector<TTimeline::TBucket> Want;
            for (std::size_t I = 0; I < C.Expected.size(); ++I)
                Want.push_back(Bucket(C.From + std::int64_t(I) * C.Width, C.Width, C.Expected[I], C.TwoRules));
            const std::vector<TTimeline::TBucket> Got = Line.Buckets(T0 + C.From, C.Width, int(C.Expected.size()));
            ASSERT_EQ(Got.size(), Want.size());
            for (std::size_t I = 0; I < Want.size(); ++I) {
                SCOPED_TRACE(I);
                EXPECT_EQ(Got[I].From, Want[I].From);
                EXPECT_EQ(Got[I].To, Want[I].To);
                EXPECT_EQ(Got[I].Lines, Want[I].Lines);
                EXPECT_EQ(Got[I].Passing, Want[I].Passing);
                EXPECT_EQ(Got[I].Hits, Want[I].Hits);
                EXPECT_EQ(Got[I].Marks, Want[I].Marks);
            }
            std::int64_t First = 0, Last = 0;
            ASSERT_EQ(Line.Span(First, Last), !C.Lines.empty());
            if (!C.Lines.empty()) {
                EXPECT_EQ(First, T0 + C.Lines.front().At);
            }
        }
}

// Past what 16 bits count: a second of 70,000 lines, its filter's and its
// rule's counts too; a rule made at a line counts its hits from that line
// on, as the rows are coloured, in the closed blocks the workers count and
// in the open one alike.
TEST(Timeline, ASecondOfManyLinesAndARuleFromALineOnCountExactly)
{
    QTemporaryDir Folder;
    TEventLog::TSettings S;
    S.BlockBytes = 64 * 1024;
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    constexpr int Many = 70'000, RuleFrom = 40'000;
    for (int I = 0; I < Many; ++I)
        Log.Add(I % 4 == 0 ? QStringLiteral("rot %1").arg(I) : QStringLiteral("grau %1").arg(I), T0 + 2000 + I % 1000);
    ASSERT_GT(Log.Blocks().Count(), 2u);
    TTimeline Line(Log);
    Line.SetSeries(TPattern::Text(QStringLiteral(" ")), {TPattern::Text(QStringLiteral("rot"))}, {RuleFrom});
    Line.TakeInArrivals();
    ASSERT_TRUE(WaitUntil([&] { return !Line.Counting(); }));
    const std::vector<TTimeline::TBucket> Got = Line.Buckets(T0 + 1000, 1000, 3);
    ASSERT_EQ(Got.size(), 3u);
    EXPECT_EQ(Got[0].Lines, 0);
    EXPECT_EQ(Got[1].Lines, Many);
    EXPECT_EQ(Got[1].Passing, Many);
    int Red = 0;
    for (int I = RuleFrom; I < Many; ++I)
        Red += I % 4 == 0;
    EXPECT_EQ(Got[1].Hits, std::vector<qsizetype>{Red});
    EXPECT_EQ(Got[2].Lines, 0);
    // Wider buckets sum the same seconds: across a page of them, and over
    // pages whole.
    for (const auto &[From, Width] : {std::pair<std::int64_t, std::int64_t>{T0, 60'000}, {T0 - 3'600'000, 7'200'000}}) {
        SCOPED_TRACE(Width);
        const TTimeline::TBucket B = Line.Buckets(From, Width, 1)[0];
        EXPECT_EQ(B.Lines, Many);
        EXPECT_EQ(B.Passing, Many);
        EXPECT_EQ(B.Hits, std::vector<qsizetype>{Red});
    }
}

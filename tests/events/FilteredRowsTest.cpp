// The rows of a filtered view over the log, without a window: a pass over
// a million lines in blocks while lines keep arriving (now and then many
// blocks at once, which the workers catch up on) gives exact counts, the
// newest rows first, and no row lost or doubled at a block's edge.
#include "events/FilteredRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

QString Numbered(qsizetype I)
{
    return QStringLiteral("Ereignis %1").arg(I, 7, 10, QLatin1Char('0'));
}

struct TFilterCase {
    const char *Name;
    const char *Filter; // null: no filter
    bool Expression;
    bool (*Matches)(qsizetype Line);
};

} // namespace

TEST(FilteredRows, APassOverAMillionLinesWhileLinesArriveIsExactAndShowsTheNewestFirst)
{
    const TFilterCase Cases[] = {
        {"no filter", nullptr, false, [](qsizetype) { return true; }},
        {"a text every line has", "EREIGNIS", false, [](qsizetype) { return true; }},
        {"an expression", "Ereignis [0-9]{6}7$", true, [](qsizetype I) { return I % 10 == 7; }},
        {"every second line", "[02468]$", true, [](qsizetype I) { return I % 2 == 0; }},
        {"a text no line has", "kommt nicht vor", false, [](qsizetype) { return false; }},
    };
    QTemporaryDir Folder;
    TEventLog::TSettings S;
    S.BlockBytes = 8192;
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    qsizetype Lines = 0;
    auto Add = [&](qsizetype N) {
        for (qsizetype End = Lines + N; Lines < End; ++Lines) {
            if (Lines % 100'003 == 0)
                Log.AddMark({0, Lines, QStringLiteral("Marke %1").arg(Lines), TEventMark::TKind::Ended, {}});
            Log.Add(Numbered(Lines), Lines);
        }
    };
    Add(1'000'000);
    ASSERT_GT(Log.Blocks().Count(), 1000u);

    for (const TFilterCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        TFilteredRows Rows(Log);
        // Where each insertion at the top began: the lines must go back.
        std::vector<qsizetype> TopInsertions;
        QObject::connect(&Rows, &TFilteredRows::RowsInserted, [&](qsizetype First, qsizetype) {
            if (First == 0 && Rows.Scanning())
                TopInsertions.push_back(Rows.LineOf(0));
        });
        QString Fault;
        Rows.SetPattern(!C.Filter      ? nullptr
                        : C.Expression ? TPattern::Compile(QString::fromLatin1(C.Filter), Fault)
                                       : TPattern::Text(QString::fromLatin1(C.Filter)));
        ASSERT_TRUE(Fault.isEmpty());
        if (C.Filter) {
            ASSERT_TRUE(Rows.Scanning());
        }
        QElapsedTimer Bound;
        Bound.start();
        for (int Round = 0; Rows.Scanning() && Bound.elapsed() < 120'000; ++Round) {
            // Arrivals across block edges; twice many blocks at once, as a
            // hidden viewer finds them when it is shown again. (The lines'
            // numbers stay below 10,000,000, which the patterns take.)
            // A slow machine makes many rounds: past 9,000,000 lines no more
            // come, so that the patterns' seven digits still hold.
            Add(std::min<qsizetype>(Round == 1 || Round == 4 ? 60'013 : 997, 9'000'000 - Lines));
            Rows.TakeInArrivals();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ASSERT_FALSE(Rows.Scanning()) << "the pass did not end";
        // Blocks that closed unseen once more, with or without a filter.
        Add(20'011);
        Rows.TakeInArrivals();
        while (Rows.Scanning() && Bound.elapsed() < 120'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(Rows.Scanning()) << "the catch-up did not end";

        qsizetype Expected = 0;
        for (qsizetype I = 0; I < Lines; ++I)
            Expected += C.Matches(I);
        EXPECT_EQ(Rows.Matching(), Expected);
        EXPECT_EQ(Rows.LookedAt(), Lines);
        const qsizetype Marks = qsizetype(Log.Marks().size());
        ASSERT_EQ(Rows.RowCount(), Expected + Marks);
        // Every row once, in the log's order, each mark before the line
        // after it.
        qsizetype Previous = -1, MarkSeen = 0;
        for (qsizetype Row = 0; Row < Rows.RowCount(); ++Row) {
            if (Rows.IsMark(Row)) {
                const TEventMark &M = Log.Marks()[std::size_t(MarkSeen++)];
                ASSERT_EQ(Rows.Text(Row), QStringLiteral("— ") + M.Text + QStringLiteral(" —")) << Row;
                ASSERT_GT(M.After, Previous) << Row;
                continue;
            }
            const qsizetype Line = Rows.LineOf(Row);
            ASSERT_GT(Line, Previous) << "row " << Row;
            ASSERT_TRUE(C.Matches(Line)) << "row " << Row << " line " << Line;
            if (MarkSeen < Marks) {
                ASSERT_LT(Line, Log.Marks()[std::size_t(MarkSeen)].After) << "row " << Row;
            }
            if (Row % 9973 == 0) {
                ASSERT_EQ(Rows.RowOf(Line), Row);
            }
            Previous = Line;
        }
        EXPECT_EQ(MarkSeen, Marks);
        // The rows walked in order are the rows found one by one, from any
        // row on: stretches of them at the start (with a mark), a third of
        // the way and the end, each across ten blocks or more (all of them
        // would take minutes under a sanitizer).
        const qsizetype Stretch = std::min<qsizetype>(Rows.RowCount(), 5'000);
        for (const qsizetype From : {qsizetype(0), Rows.RowCount() / 3, Rows.RowCount() - Stretch}) {
            const qsizetype To = std::min(From + Stretch, Rows.RowCount()) - 1;
            qsizetype Row = From, Wrong = -1;
            Rows.ForEachRow(From, To, [&](qsizetype Line, qsizetype Mark) {
                const qsizetype Found = Rows.LineOf(Row); // -1 for a mark
                if (Wrong < 0 && (Line != Found || (Mark >= 0) != (Found < 0) ||
                                  (Mark >= 0 && Rows.Text(Row) != MarkRowText(Log.Marks()[std::size_t(Mark)]))))
                    Wrong = Row;
                ++Row;
            });
            EXPECT_EQ(Wrong, -1) << "from row " << From;
            EXPECT_EQ(Row, To + 1) << "from row " << From;
        }
        if (Expected > 0) {
            qsizetype Newest = Lines - 1;
            while (!C.Matches(Newest))
                --Newest;
            EXPECT_EQ(Rows.LineOf(Rows.RowCount() - 1), Newest);
            EXPECT_EQ(Rows.Text(Rows.RowCount() - 1), Numbered(Newest));
        }
        if (C.Filter && Expected > 0) {
            ASSERT_FALSE(TopInsertions.empty());
            // How far back the first insertion reaches depends on how far
            // the workers got before the loop turned; its order does not.
            EXPECT_TRUE(std::is_sorted(TopInsertions.rbegin(), TopInsertions.rend())) << "the newest blocks first";
        }
        // What the rows cost beyond a little for each block: nothing where
        // every line or none passes, at most a bit a line otherwise.
        const bool AllOrNone = Expected == Lines || Expected == 0;
        const std::size_t Blocks = Log.Blocks().Count() + 1;
        EXPECT_LE(Rows.MemoryBytes(), Blocks * 256 + (AllOrNone ? 0 : std::size_t(Lines) / 8 + Blocks * 8));
    }
}

// A block's rows built as the tail grows: every line in runs (no filter),
// a gap among them, or single lines, each sealed into its smallest form.
TEST(LineSet, RunsSingleLinesAndGapsGiveTheMembersAddedInAnyForm)
{
    using TStep = std::function<void(TLineSet &)>;
    const struct {
        const char *Name;
        TStep Build;
        std::uint32_t Lines;
        std::vector<std::uint32_t> Members;
    } Cases[] = {
        {"runs of every line", [](TLineSet &S) { S.AddAll(0, 5), S.AddAll(5, 9); }, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"runs with a gap", [](TLineSet &S) { S.AddAll(0, 3), S.AddAll(5, 7); }, 9, {0, 1, 2, 5, 6}},
        {"a run, not from the start", [](TLineSet &S) { S.AddAll(2, 4); }, 6, {2, 3}},
        {"every line, fewer than the block", [](TLineSet &S) { S.AddAll(0, 4); }, 9, {0, 1, 2, 3}},
        {"single lines, many",
         [](TLineSet &S) {
             for (std::uint32_t L = 0; L < 300; L += 2)
                 S.Add(L);
         },
         300,
         [] {
             std::vector<std::uint32_t> M;
             for (std::uint32_t L = 0; L < 300; L += 2)
                 M.push_back(L);
             return M;
         }()},
        {"none", [](TLineSet &) {}, 9, {}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        for (const bool Sealed : {false, true}) {
            TLineSet S;
            C.Build(S);
            if (Sealed)
                S.Seal(C.Lines);
            ASSERT_EQ(S.Count(), C.Members.size());
            for (std::uint32_t K = 0; K < S.Count(); ++K)
                EXPECT_EQ(S.Select(K), C.Members[K]) << K;
            for (std::uint32_t L = 0; L < C.Lines; ++L) {
                const bool In = std::find(C.Members.begin(), C.Members.end(), L) != C.Members.end();
                EXPECT_EQ(S.Has(L), In) << L;
            }
        }
    }
}

// More blocks closed unseen than a turn takes: the rows catch up over
// several turns of the loop, and end exact, with and without a filter.
TEST(FilteredRows, BlocksClosedUnseenPastATurnsShareAreTakenInOverTheNextTurns)
{
    QTemporaryDir Folder;
    TEventLog::TSettings S;
    S.BlockBytes = 32; // two lines a block
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    for (const bool Filtered : {false, true}) {
        SCOPED_TRACE(Filtered ? "a filter" : "no filter");
        TFilteredRows Rows(Log);
        if (Filtered)
            Rows.SetPattern(TPattern::Text(QStringLiteral("7")));
        while (Rows.Scanning())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qsizetype From = Log.Count();
        const std::size_t Closed = Log.Blocks().Count();
        for (qsizetype I = From; Log.Blocks().Count() < Closed + 3 * TFilteredRows::MostBlocksATurn; ++I) {
            Log.Add(Numbered(I), I);
            if (I % 5000 == 0)
                Log.AddMark({0, I, QStringLiteral("Marke %1").arg(I), TEventMark::TKind::Note, {}});
        }
        Rows.TakeInArrivals();
        EXPECT_TRUE(Rows.Scanning()) << "all of them in one turn";
        EXPECT_LT(Rows.LookedAt(), Log.Count()) << "all of them in one turn";
        QElapsedTimer Bound;
        Bound.start();
        while (Rows.Scanning() && Bound.elapsed() < 120'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(Rows.Scanning());
        qsizetype Expected = 0;
        for (qsizetype I = 0; I < Log.Count(); ++I)
            Expected += !Filtered || Numbered(I).contains(u'7');
        EXPECT_EQ(Rows.Matching(), Expected);
        ASSERT_EQ(Rows.RowCount(), Expected + qsizetype(Log.Marks().size()));
        // In order, each mark before the line after it.
        qsizetype Previous = -1;
        std::size_t Mark = 0;
        for (qsizetype Row = 0; Row < Rows.RowCount(); ++Row) {
            if (Rows.IsMark(Row)) {
                ASSERT_GT(Log.Marks()[Mark++].After, Previous) << Row;
                continue;
            }
            ASSERT_GT(Rows.LineOf(Row), Previous) << Row;
            Previous = Rows.LineOf(Row);
        }
        EXPECT_EQ(Mark, Log.Marks().size());
    }
}

TEST(FilteredRows, AFilterThatGivesUpOnALineCountsItAsNoRowAndNamesALineItGaveUpOn)
{
    // Lines the expression gives up on in closed blocks and in the open one.
    QTemporaryDir Folder;
    TEventLog::TSettings S;
    S.BlockBytes = 8192;
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    const QString Costly = QString(3000, u'a') + u'!';
    std::vector<qsizetype> CostlyLines;
    qsizetype Lines = 0, Matching = 0;
    auto Add = [&](qsizetype N) {
        for (qsizetype End = Lines + N; Lines < End; ++Lines) {
            const bool Hard = Lines % 97 == 5;
            if (Hard)
                CostlyLines.push_back(Lines);
            Matching += !Hard && Lines % 3 == 0;
            Log.Add(Hard ? Costly : Lines % 3 == 0 ? QStringLiteral("aaa") : QStringLiteral("b"), Lines);
        }
    };
    Add(5000);
    ASSERT_GT(Log.Blocks().Count(), 3u);
    TFilteredRows Rows(Log);
    QString Fault;
    Rows.SetPattern(TPattern::Compile(QStringLiteral("(a+)+$"), Fault));
    QElapsedTimer Bound;
    Bound.start();
    while (Rows.Scanning() && Bound.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(Rows.Scanning()) << "the pass did not end";
    Add(200); // more blocks, and the open block's lines, matched as they come
    Rows.TakeInArrivals();
    while (Rows.Scanning() && Bound.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(Rows.Matching(), Matching);
    EXPECT_EQ(Rows.LookedAt(), Lines);
    EXPECT_NE(std::find(CostlyLines.begin(), CostlyLines.end(), Rows.TooCostlyLine()), CostlyLines.end())
        << Rows.TooCostlyLine();
    // A new filter starts afresh.
    Rows.SetPattern(TPattern::Compile(QStringLiteral("^b$"), Fault));
    EXPECT_EQ(Rows.TooCostlyLine(), -1);
}

// A range of lines limits the rows, the counts and the marks to exactly its
// lines, with or without a filter, across block edges, for lines that
// arrive (seen or in blocks that closed unseen), and clearing it gives
// every row back.
TEST(FilteredRows, ARangeLimitsTheRowsTheCountsAndTheMarksToItsLines)
{
    QTemporaryDir Folder;
    TEventLog::TSettings S;
    S.BlockBytes = 512; // some 30 lines a block
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    qsizetype Lines = 0;
    const auto Add = [&](qsizetype N) {
        for (const qsizetype End = Lines + N; Lines < End; ++Lines) {
            if (Lines % 97 == 0)
                Log.AddMark({0, Lines, QStringLiteral("Marke %1").arg(Lines), TEventMark::TKind::Ended, {}});
            Log.Add(Numbered(Lines), Lines);
        }
    };
    Add(2000);
    const struct {
        const char *Name;
        TFilteredRows::TLineRange Range;
        const char *Filter; // an expression, or null
    } Cases[] = {
        {"inside, at block edges", {300, 1200}, nullptr},
        {"inside, filtered", {300, 1200}, "7$"},
        {"from a line on, with what comes", {1940, -1}, "[13579]$"},
        {"a mark's line at each end", {97, 194}, nullptr},
        {"one line", {1500, 1501}, nullptr},
        {"none", {600, 600}, "7$"},
        {"past the end", {5000, 6000}, nullptr},
        {"everything", {}, "7$"},
    };
    for (const auto &C : Cases)
        for (const bool Unseen : {false, true}) {
            SCOPED_TRACE(std::string(C.Name) + (Unseen ? ", arrivals unseen" : ", arrivals seen"));
            TFilteredRows Rows(Log);
            QString Fault;
            Rows.SetPattern(C.Filter ? TPattern::Compile(QString::fromLatin1(C.Filter), Fault) : nullptr);
            Rows.SetRange(C.Range);
            for (int Round = 0; Round < 3; ++Round) {
                Add(Unseen ? 400 : 7);
                if (!Unseen)
                    Rows.TakeInArrivals();
            }
            Rows.TakeInArrivals();
            QElapsedTimer Bound;
            Bound.start();
            while (Rows.Scanning() && Bound.elapsed() < 60'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_FALSE(Rows.Scanning());

            const qsizetype End = C.Range.End < 0 ? Lines : std::min(C.Range.End, Lines);
            const auto Matches = [&](qsizetype L) {
                return !C.Filter || QRegularExpression(QString::fromLatin1(C.Filter)).match(Numbered(L)).hasMatch();
            };
            QStringList Want;
            qsizetype Matching = 0;
            std::size_t M = 0;
            const std::vector<TEventMark> &Marks = Log.Marks();
            for (qsizetype L = C.Range.First; L <= End; ++L) {
                while (M < Marks.size() && Marks[M].After < L)
                    ++M;
                for (; M < Marks.size() && Marks[M].After == L && (C.Range.End < 0 || L <= C.Range.End); ++M)
                    Want << QStringLiteral("— ") + Marks[M].Text + QStringLiteral(" —");
                if (L < End && Matches(L)) {
                    Want << Numbered(L);
                    ++Matching;
                }
            }
            QStringList Got;
            for (qsizetype Row = 0; Row < Rows.RowCount(); ++Row)
                Got << Rows.Text(Row);
            EXPECT_EQ(Got, Want);
            EXPECT_EQ(Rows.Matching(), Matching);
            EXPECT_EQ(Rows.LookedAt(), std::max<qsizetype>(0, End - std::min(C.Range.First, End)));
            if (Matching > 0) {
                const qsizetype Row = Rows.RowCount() - 1 - (Rows.IsMark(Rows.RowCount() - 1) ? 1 : 0);
                EXPECT_EQ(Rows.RowOf(Rows.LineOf(Row)), Row);
            }
            // Cleared: every line's row again.
            Rows.SetRange({});
            while (Rows.Scanning() && Bound.elapsed() < 60'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_EQ(Rows.LookedAt(), Lines);
            qsizetype All = 0;
            for (qsizetype L = 0; L < Lines; ++L)
                All += Matches(L);
            EXPECT_EQ(Rows.Matching(), All);
            EXPECT_EQ(Rows.RowCount(), All + qsizetype(Marks.size()));
        }
}

int main(int Argc, char **Argv)
{
    QCoreApplication App(Argc, Argv);
    testing::InitGoogleTest(&Argc, Argv);
    return RUN_ALL_TESTS();
}

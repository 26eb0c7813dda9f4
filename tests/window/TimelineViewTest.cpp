// The viewer's timeline over a log with known times: a click on a bucket
// shows its first line and holds the view; a range chosen by a drag limits
// the rows, the counts, F3, copy and save to exactly its lines, and
// clearing it gives them back; zoom keeps the focused bucket's time in
// place; each bucket reads, for a screen reader, as its words.
#include "window/TimelineView.h"
#include "window/EventRules.h"
#include "window/EventViewer.h"

#include "fixtures/ViewerControls.h"
#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// 14:00:00 local time, and a line a second for ten minutes.
const std::int64_t T0 = QDateTime(QDate(2027, 1, 4), QTime(14, 0, 0)).toMSecsSinceEpoch();
constexpr int Lines = 600;

QString Numbered(int I)
{
    return QStringLiteral("Ereignis %1").arg(I);
}

struct ShownTimeline {
    QTemporaryDir Folder;
    TEventLog Log{[this] {
        TEventLog::TSettings S;
        S.Folders = {Folder.path()};
        S.BlockBytes = 1024; // blocks for the workers
        return S;
    }()};
    TEventViewer V{Log};
    TTimelineView *Strip = nullptr;

    ShownTimeline()
    {
        for (int I = 0; I < Lines; ++I)
            Log.Add(Numbered(I), T0 + std::int64_t(I) * 1000);
        V.resize(720, 480);
        V.show();
        Strip = Controls(&V).TimelineView;
    }
    // Once every block is counted and every row is in.
    bool Settled()
    {
        return WaitUntil([&] {
            V.TakeInArrivals();
            return !V.Timeline()->Counting() && !V.Scanning();
        });
    }
    // Once settled, the strip with the focus on its first bucket.
    TTimelineView *AtFirstBucket()
    {
        if (!Settled())
            return nullptr;
        Strip->setFocus();
        QTest::keyClick(Strip, Qt::Key_Home);
        return Strip;
    }
    // Lines whose time lies in [From, To).
    static std::pair<int, int> LinesIn(std::int64_t From, std::int64_t To)
    {
        const auto Index = [](std::int64_t At) {
            return int(std::clamp<std::int64_t>((At - T0 + 999) / 1000, 0, Lines));
        };
        return {Index(From), Index(To)};
    }
};

QPoint Centre(TTimelineView *Strip, int Bucket)
{
    return Strip->BucketRect(Bucket).center();
}

} // namespace

TEST(Timeline, AClickOnABucketShowsItsFirstLineAndHoldsTheView)
{
    ShownTimeline S;
    ASSERT_TRUE(S.Settled());
    TTimelineView *Strip = S.Strip;
    ASSERT_GT(Strip->Count(), 10);
    // Following, the whole span in view while it fits, from the left.
    EXPECT_LE(Strip->Buckets().front().From, T0);
    EXPECT_GT(Strip->Buckets().front().To, T0);
    EXPECT_GT(Strip->Buckets().back().To, T0 + (Lines - 1) * 1000);
    // A bucket with lines, not the first in view.
    int Bucket = -1;
    for (int I = Strip->Count() / 2; I < Strip->Count() && Bucket < 0; ++I)
        if (Strip->Buckets()[std::size_t(I)].Lines > 0)
            Bucket = I;
    ASSERT_GE(Bucket, 0);
    const TTimeline::TBucket B = Strip->Buckets()[std::size_t(Bucket)];
    ASSERT_TRUE(Controls(&S.V).FollowBox->isChecked());
    QTest::mouseClick(Strip, Qt::LeftButton, {}, Centre(Strip, Bucket));
    EXPECT_FALSE(Controls(&S.V).FollowBox->isChecked());
    const qsizetype Row = Controls(&S.V).RowsView->Current();
    ASSERT_GE(Row, 0);
    EXPECT_EQ(S.V.Rows()->LineOf(Row), S.LinesIn(B.From, B.To).first);
    EXPECT_EQ(S.V.Rows()->Text(Row), Numbered(S.LinesIn(B.From, B.To).first));
    EXPECT_EQ(Strip->Focused(), Bucket);
}

TEST(Timeline, ARangeLimitsTheRowsTheCountsF3CopyAndSaveToItsLinesAndClearingGivesThemBack)
{
    ShownTimeline S;
    ASSERT_TRUE(S.Settled());
    TTimelineView *Strip = S.Strip;
    // A drag over a few buckets in the middle.
    const int From = Strip->Count() / 3, To = From + 4;
    QTest::mousePress(Strip, Qt::LeftButton, {}, Centre(Strip, From));
    QMouseEvent Move(QEvent::MouseMove, QPointF(Centre(Strip, To)), Strip->mapToGlobal(QPointF(Centre(Strip, To))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Strip, &Move);
    QTest::mouseRelease(Strip, Qt::LeftButton, {}, Centre(Strip, To));
    ASSERT_TRUE(Strip->HasRange());
    EXPECT_EQ(Strip->RangeFrom(), Strip->Buckets()[std::size_t(From)].From);
    EXPECT_EQ(Strip->RangeTo(), Strip->Buckets()[std::size_t(To)].To);
    const auto [First, End] = S.LinesIn(Strip->RangeFrom(), Strip->RangeTo());
    ASSERT_LT(First, End);
    ASSERT_TRUE(S.Settled());
    EXPECT_TRUE(Controls(&S.V).RangeLabel->isVisible());
    EXPECT_EQ(Controls(&S.V).RangeLabel->text(),
              QStringLiteral("Zeitraum %1 – %2")
                  .arg(QDateTime::fromMSecsSinceEpoch(Strip->RangeFrom()).toString(QStringLiteral("HH:mm:ss")),
                       QDateTime::fromMSecsSinceEpoch(Strip->RangeTo()).toString(QStringLiteral("HH:mm:ss"))));
    ASSERT_EQ(S.V.Rows()->RowCount(), End - First);
    EXPECT_EQ(S.V.Rows()->Text(0), Numbered(First));
    EXPECT_EQ(S.V.Rows()->Text(End - First - 1), Numbered(End - 1));
    EXPECT_EQ(Controls(&S.V).CountLabel->text(), QStringLiteral("%1 von %1 Zeilen").arg(End - First));
    // For a screen reader: the strip's description, and its buckets in it
    // selected.
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(Strip);
    ASSERT_TRUE(Face);
    EXPECT_EQ(Face->text(QAccessible::Description), Controls(&S.V).RangeLabel->text());
    for (int I = From - 1; I <= To + 1; ++I)
        EXPECT_EQ(Face->child(I)->state().selected, I >= From && I <= To) << I;

    // A filter within it, and F3 through its rows.
    Controls(&S.V).FilterEdit->setText(QStringLiteral("7"));
    ASSERT_TRUE(S.Settled());
    QStringList Want;
    for (int I = First; I < End; ++I)
        if (Numbered(I).contains(u'7'))
            Want << Numbered(I);
    ASSERT_FALSE(Want.isEmpty());
    ASSERT_EQ(S.V.Rows()->RowCount(), Want.size());
    EXPECT_EQ(Controls(&S.V).CountLabel->text(), QStringLiteral("%1 von %2 Zeilen").arg(Want.size()).arg(End - First));
    TRowsView *Rows = Controls(&S.V).RowsView;
    Rows->setFocus();
    QTest::keyClick(Rows, Qt::Key_Home);
    QTest::keyClick(Rows, Qt::Key_F3);
    EXPECT_EQ(S.V.Rows()->Text(Rows->Current()), Want.size() > 1 ? Want[1] : Want[0]);

    // Copy and save: exactly its rows.
    Rows->SelectAll();
    S.V.CopySelected(false);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Want.join(u'\n') + u'\n');
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("zeitraum.txt"));
    ASSERT_TRUE(S.V.SaveRows(Path));
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    QStringList Saved;
    for (const QByteArray &Line : F.readAll().split('\n'))
        if (!Line.isEmpty())
            Saved << QString::fromUtf8(Line.mid(Line.indexOf('\t') + 1));
    EXPECT_EQ(Saved, Want);

    // Cleared: every line's row again.
    Controls(&S.V).FilterEdit->clear();
    QTest::mouseClick(Controls(&S.V).ClearRangeButton, Qt::LeftButton);
    ASSERT_TRUE(S.Settled());
    EXPECT_FALSE(Strip->HasRange());
    EXPECT_FALSE(Controls(&S.V).RangeLabel->isVisible());
    EXPECT_TRUE(Face->text(QAccessible::Description).isEmpty());
    EXPECT_FALSE(Face->child(From)->state().selected);
    EXPECT_EQ(S.V.Rows()->RowCount(), Lines);
    EXPECT_EQ(Controls(&S.V).CountLabel->text(), QStringLiteral("%1 von %1 Zeilen").arg(Lines));
}

// What a screen reader is told last without the focus: the window's
// notification.
QString Announced(QWidget &Window)
{
    for (QObject *Child : Window.children())
        if (QAccessibleInterface *I = QAccessible::queryAccessibleInterface(Child);
            I && I->role() == QAccessible::Notification)
            return I->text(QAccessible::Name);
    return {};
}

// Shift with the arrows from the first bucket, past the strip's start: the
// strip moves, the range still begins at the bucket it began at, and it is
// said with its count; the place the focus is at holds another item once
// the strip moved, so that a screen reader reads it anew.
TEST(Timeline, ShiftWithTheArrowsChoosesARangeFromWhereItBeganAlsoWhenTheStripMoves)
{
    ShownTimeline S;
    TTimelineView *Strip = S.AtFirstBucket();
    ASSERT_TRUE(Strip);
    ASSERT_EQ(Strip->Focused(), 0);
    const std::int64_t W = Strip->BucketWidth();
    ASSERT_EQ(Strip->Buckets().front().From, T0); // the log's start, left-aligned
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(Strip);
    QAccessibleInterface *Before = Face->child(0);

    const auto Expect = [&](std::int64_t From, std::int64_t To) {
        ASSERT_TRUE(S.Settled());
        ASSERT_TRUE(Strip->HasRange());
        EXPECT_EQ(Strip->RangeFrom(), From);
        EXPECT_EQ(Strip->RangeTo(), To);
        const auto [First, End] = S.LinesIn(From, To);
        EXPECT_EQ(S.V.Rows()->RowCount(), End - First);
        const QString Count = QStringLiteral("%1 von %1 Zeilen").arg(End - First);
        EXPECT_EQ(Controls(&S.V).CountLabel->text(), Count);
        EXPECT_EQ(Announced(S.V), Controls(&S.V).RangeLabel->text() + QStringLiteral(": ") + Count);
    };
    QTest::keyClick(Strip, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(Strip->Buckets().front().From, T0 - W) << "the strip moved a bucket";
    EXPECT_EQ(Strip->Focused(), 0);
    Expect(T0 - W, T0 + W);
    QAccessibleInterface *After = Face->focusChild();
    ASSERT_TRUE(After);
    EXPECT_NE(After, Before);
    EXPECT_EQ(Face->indexOfChild(After), 0);
    EXPECT_TRUE(After->text(QAccessible::Name).endsWith(QStringLiteral(": 0 Zeilen")))
        << After->text(QAccessible::Name).toStdString();
    EXPECT_EQ(Face->indexOfChild(Before), 1) << "the first bucket's item, a place further on";

    QTest::keyClick(Strip, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(Strip, Qt::Key_Right, Qt::ShiftModifier);
    Expect(T0, T0 + 2 * W);
}

// The axis at every width: labels on round times of the local clock, far
// enough apart to be read.
TEST(Timeline, TheAxisIsLabelledAtRoundTimes)
{
    ShownTimeline S;
    TTimelineView *Strip = S.AtFirstBucket();
    ASSERT_TRUE(Strip);
    for (std::size_t I = 0; I < TTimelineView::Widths().size(); ++I)
        QTest::keyClick(Strip, Qt::Key_Plus);
    ASSERT_EQ(Strip->BucketWidth(), TTimelineView::Widths().front());
    const QRegularExpression Round[] = {
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:[0-5][05]$")), // seconds: whole fives at least
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$")),
        QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}$"))};
    for (int Step = 0; Step < int(TTimelineView::Widths().size()); ++Step) {
        const std::int64_t W = Strip->BucketWidth();
        SCOPED_TRACE(W);
        const auto Labels = Strip->AxisLabels();
        EXPECT_FALSE(Labels.empty());
        for (std::size_t L = 0; L < Labels.size(); ++L) {
            const auto &[I, Text] = Labels[L];
            EXPECT_TRUE(Round[W < 60'000 ? 0 : W < 86'400'000 ? 1 : 2].match(Text).hasMatch()) << Text.toStdString();
            const QTime T = QDateTime::fromMSecsSinceEpoch(Strip->Buckets()[std::size_t(I)].From).time();
            if (W >= 60'000) {
                EXPECT_EQ(T.second(), 0) << Text.toStdString();
            }
            if (W >= 3'600'000) {
                EXPECT_EQ(T.minute(), 0) << Text.toStdString();
            }
            if (L > 0) {
                EXPECT_GE((I - Labels[L - 1].first) * TTimelineView::BucketPixels, 96);
            }
        }
        QTest::keyClick(Strip, Qt::Key_Minus);
    }
    EXPECT_EQ(Strip->BucketWidth(), TTimelineView::Widths().back());
}

TEST(Timeline, ZoomKeepsTheFocusedBucketsTimeInPlace)
{
    ShownTimeline S;
    ASSERT_TRUE(S.Settled());
    TTimelineView *Strip = S.Strip;
    Strip->setFocus();
    Strip->SetFocused(Strip->Count() / 2);
    for (const Qt::Key Key : {Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus}) {
        SCOPED_TRACE(int(Key));
        const TTimeline::TBucket Before = Strip->Buckets()[std::size_t(Strip->Focused())];
        const std::int64_t Width = Strip->BucketWidth();
        const int X = Strip->BucketRect(Strip->Focused()).center().x();
        QTest::keyClick(Strip, Key);
        ASSERT_NE(Strip->BucketWidth(), Width);
        const TTimeline::TBucket &After = Strip->Buckets()[std::size_t(Strip->Focused())];
        // The time the focus was on is in the focused bucket still, near
        // where it was across the strip.
        EXPECT_LE(After.From, Before.From);
        EXPECT_GT(After.To, Before.From);
        EXPECT_LE(std::abs(Strip->BucketRect(Strip->Focused()).center().x() - X), 2 * TTimelineView::BucketPixels);
    }
}

TEST(Timeline, EachBucketReadsAsItsWordsForAScreenReader)
{
    ShownTimeline S;
    TEventRules Rules;
    TEventRule Rule;
    Rule.Pattern = QStringLiteral("5");
    Rule.Colour = QColor(255, 0, 0);
    Rules.Add(Rule, 0);
    S.V.SetRules(&Rules);
    Controls(&S.V).FilterEdit->setText(QStringLiteral("1"));
    ASSERT_TRUE(S.Settled());
    TTimelineView *Strip = S.Strip;
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(Strip);
    ASSERT_TRUE(Face);
    EXPECT_EQ(Face->role(), QAccessible::List);
    EXPECT_EQ(Face->text(QAccessible::Name), QStringLiteral("Zeitleiste"));
    ASSERT_EQ(Face->childCount(), Strip->Count());
    const std::int64_t W = Strip->BucketWidth();
    ASSERT_LT(W, 60'000); // seconds in the words
    int Checked = 0;
    for (int I = 0; I < Strip->Count(); ++I) {
        const TTimeline::TBucket &B = Strip->Buckets()[std::size_t(I)];
        const auto [First, End] = ShownTimeline::LinesIn(B.From, B.To);
        int Passing = 0, Hits = 0;
        for (int L = First; L < End; ++L) {
            Passing += Numbered(L).contains(u'1');
            Hits += Numbered(L).contains(u'5');
        }
        QString Want = QDateTime::fromMSecsSinceEpoch(B.From).toString(QStringLiteral("HH:mm:ss")) +
                       QStringLiteral(" – ") +
                       QDateTime::fromMSecsSinceEpoch(B.To).toString(QStringLiteral("HH:mm:ss")) +
                       QStringLiteral(": %1 %2, %3 Treffer")
                           .arg(End - First)
                           .arg(End - First == 1 ? QStringLiteral("Zeile") : QStringLiteral("Zeilen"))
                           .arg(Passing);
        if (Hits > 0)
            Want += QStringLiteral(", Regel „5“ %1").arg(Hits);
        QAccessibleInterface *Item = Face->child(I);
        ASSERT_TRUE(Item);
        EXPECT_EQ(Item->role(), QAccessible::ListItem);
        EXPECT_EQ(Item->text(QAccessible::Name), Want) << I;
        ASSERT_TRUE(Item->valueInterface());
        EXPECT_EQ(Item->valueInterface()->currentValue().toLongLong(), End - First) << I;
        Checked += End > First;
    }
    EXPECT_GT(Checked, 10);
    // The focus comes to the newest bucket with lines, not to one still to
    // come; the focused bucket is the caret's item, with the status line's
    // words.
    Strip->setFocus();
    ASSERT_GE(Strip->Focused(), 0);
    const TTimeline::TBucket &Newest = Strip->Buckets()[std::size_t(Strip->Focused())];
    const std::int64_t Last = T0 + std::int64_t(Lines - 1) * 1000;
    EXPECT_TRUE(Newest.From <= Last && Last < Newest.To) << Strip->Focused();
    QTest::keyClick(Strip, Qt::Key_Left);
    QAccessibleInterface *Focused = Face->focusChild();
    ASSERT_TRUE(Focused);
    EXPECT_EQ(Face->indexOfChild(Focused), Strip->Focused());
    EXPECT_TRUE(Focused->state().focused);
    EXPECT_EQ(S.V.statusBar()->currentMessage(), Focused->text(QAccessible::Name));
}

int main(int Argc, char **Argv)
{
    return RunWindowTests(Argc, Argv);
}

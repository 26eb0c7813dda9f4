/*
 * Drives the list of lines with key and mouse events and reads back its text, caret, selection,
 * scroll range and accessible text. MemoOf shows and focuses a list of four lines before each of
 * its tests, while the plain tests build their own list or store. The list itself places things by
 * line and column, but a screen reader counts characters over the whole text with one break after
 * each line, so several checks convert between the two. Adding a line puts the caret on the empty
 * line after the last break and cancels a selection, which many of the expected positions rest on.
 * Tests that read a scroll range call Refresh first.
 */
#include "ui/Memo.h"
#include "ui/Forms.h"

#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>

#include <tuple>
#include <vector>

namespace {

// A list whose reports to a screen reader are kept for the test.
class TListenedMemo : public TMemo {
public:
    // A caret entry has -1 as its third value; a selection that has gone is told with -1 for both
    // ends.
    std::vector<std::tuple<int, int, int>> Told; // event, caret or selection start, selection end

protected:
    // Answers yes whether or not a screen reader runs, so the reports are made on a machine
    // without one too.
    bool Listening() const override { return true; }
    // Records the event and doesn't pass it on. The type is checked before each cast, as only that
    // type of event has the fields read here.
    void Tell(QAccessibleEvent &E) override
    {
        if (E.type() == QAccessible::TextCaretMoved)
            Told.emplace_back(E.type(), static_cast<QAccessibleTextCursorEvent &>(E).cursorPosition(), -1);
        else if (E.type() == QAccessible::TextSelectionChanged)
            Told.emplace_back(E.type(), static_cast<QAccessibleTextSelectionEvent &>(E).selectionStart(),
                              static_cast<QAccessibleTextSelectionEvent &>(E).selectionEnd());
    }
};

// A list with four lines, shown and focused.
template <class TList>
struct MemoOf : ::testing::Test {
    TList M;
    void SetUp() override
    {
        M.resize(421, 254);
        M.show();
        // Events and focus need a window that is really shown; if it isn't within the time, this
        // failure in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&M));
        M.setFocus();
        for (const char *L : {"erste Zeile", "", "dritte Zeile mit Wort", "vierte"})
            M.LinesAdd(QString::fromUtf8(L));
        M.Refresh();
    }
    // The point in the viewport where column Col of a line begins, at half the line's height: 2
    // pixels of margin plus the width of the text before it. It counts lines from the top, so it
    // holds only while the list is not scrolled.
    QPoint At(qsizetype Line, qsizetype Col) const
    {
        const QFontMetrics F = M.fontMetrics();
        const QString S = M.Line(Line);
        return QPoint(2 + F.horizontalAdvance(S.left(Col)), int(Line) * F.lineSpacing() + F.lineSpacing() / 2);
    }
};
using Memo = MemoOf<TMemo>;

TEST_F(Memo, AddingALineActsLikeLinesAdd)
{
    EXPECT_EQ(M.LinesCount(), 4);
    EXPECT_EQ(LinesOf(M), (QStringList{"erste Zeile", "", "dritte Zeile mit Wort", "vierte"}));
    EXPECT_EQ(M.Text(), QStringLiteral("erste Zeile\n\ndritte Zeile mit Wort\nvierte\n"));
    EXPECT_EQ(M.Caret(), (TMemo::TPos{4, 0}));

    M.SetSelection({0, 0}, {2, 6});
    ASSERT_TRUE(M.HasSelection());
    M.LinesAdd(QString());
    EXPECT_FALSE(M.HasSelection()) << "adding cancels a selection";
    EXPECT_EQ(M.Caret(), (TMemo::TPos{5, 0}));
    EXPECT_EQ(LinesOf(M).last(), QString()) << "an empty event gives an empty line";
}

TEST_F(Memo, KeyboardSelectsAndCopies)
{
    QTest::keyClick(&M, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(M.Caret(), (TMemo::TPos{0, 0}));
    QTest::keyClick(&M, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(M.SelectedText(), QStringLiteral("er"));
    QTest::keyClick(&M, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(M.SelectedText(), QStringLiteral("erste Zeile\n\ndritte Zeile mit Wort"));
    QTest::keyClick(&M, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("erste Zeile\n\ndritte Zeile mit Wort"));

    QTest::keyClick(&M, Qt::Key_Left);
    EXPECT_FALSE(M.HasSelection());
    QTest::keyClick(&M, Qt::Key_A, Qt::ControlModifier);
    // Selecting everything includes the break after the last line, which the selection made by
    // keys above did not reach.
    EXPECT_EQ(M.SelectedText(), M.Text());
    QTest::keyClick(&M, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(M.Caret().Line, 0);
    QTest::keyClick(&M, Qt::Key_PageDown);
    EXPECT_EQ(M.Caret().Line, 4);
    EXPECT_FALSE(M.HasSelection());
}

TEST_F(Memo, MouseSelectsByDragShiftClickAndDoubleClick)
{
    QWidget *V = M.viewport();
    QTest::mousePress(V, Qt::LeftButton, {}, At(0, 0));
    QTest::mouseMove(V, At(0, 5));
    // A drag is known by the button held during the move, so this event names the left one among
    // its pressed buttons; its own button is NoButton, since a move presses none.
    QMouseEvent Move(QEvent::MouseMove, At(0, 5), V->mapToGlobal(At(0, 5)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(V, &Move);
    QTest::mouseRelease(V, Qt::LeftButton, {}, At(0, 5));
    EXPECT_EQ(M.SelectedText(), QStringLiteral("erste"));

    // Shift extends from where the drag began, {0, 0}, and not from its end, so "erste" is still
    // included.
    QTest::mouseClick(V, Qt::LeftButton, Qt::ShiftModifier, At(2, 6));
    EXPECT_EQ(M.SelectedText(), QStringLiteral("erste Zeile\n\ndritte"));

    // "Wort" covers columns 17 to 20, so column 18 lies inside it and both ends of the word have
    // to be found.
    QTest::mouseDClick(V, Qt::LeftButton, {}, At(2, 18));
    EXPECT_EQ(M.SelectedText(), QStringLiteral("Wort"));
}

// The list's own entries in German; an owner's entry after them with its
// key, which calls it from the list as well.
TEST_F(Memo, ContextMenuIsGermanAndCarriesTheOwnersEntries)
{
    int Called = 0;
    M.AddAction({QStringLiteral("Ereignisse speichern …"), QKeySequence::Save, [&] { ++Called; }});
    const MenuSeen Menu = ContextMenuAt(M.viewport(), At(0, 1));
    EXPECT_EQ(Menu.Texts, (QStringList{"&Kopieren", "Alles auswählen", "Ereignisse speichern …"}));
    EXPECT_EQ(Menu.Keys, (QStringList{"Ctrl+C", "Ctrl+A", "Ctrl+S"}));
    // Opening the menu and reading its entries must not run the owner's action; the key then calls
    // it once with no menu open.
    EXPECT_EQ(Called, 0);
    QTest::keyClick(&M, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Called, 1);
}

TEST_F(Memo, VeryLongLineWidensTheScrollRange)
{
    M.LinesAdd(QString(100000, u'w'));
    M.Refresh();
    const int Wide = M.horizontalScrollBar()->maximum();
    const int LineWidth = M.fontMetrics().horizontalAdvance(QString(100000, u'w'));
    // The 4 is the left margin of 2 pixels that At adds, and as much again. The 400 allows the
    // list's own sum to differ from the font's width of the whole string by 0.004 pixels a
    // character.
    EXPECT_NEAR(Wide, LineWidth + 4 - M.viewport()->width(), 400);
    EXPECT_EQ(M.horizontalScrollBar()->value(), 0) << "the view follows the caret to the start of the last line";
    EXPECT_EQ(M.verticalScrollBar()->value(), M.verticalScrollBar()->maximum());
}

// The scroll range is the widest line's width, summed from each
// character's advance: in whatever steps the sum goes, a character outside
// the font's first 256 at any place counts its own advance.
TEST(MemoWidth, TheScrollRangeIsTheSumOfTheCharactersAdvancesWhereverAnOddOneIs)
{
    // U+00DC still lies within the first 256 characters; U+20AC and U+0101 lie outside. The places
    // 0 to 24 run from before the "a" to after the "x".
    for (const QChar Odd : {QChar(u'\u00DC'), QChar(u'\u20AC'), QChar(u'\u0101')})
        for (int At = 0; At <= 24; ++At) {
            TMemo M;
            M.resize(300, 200);
            // The 300 wide letters make the line wider than the window, so that the scroll range
            // isn't 0 and shows a change in the sum.
            QString Line = QString(300, u'w') + QStringLiteral("abcdefghijklmnopqrstuvwx");
            Line.insert(300 + At, Odd);
            M.LinesAdd(Line);
            M.Refresh();
            const QFontMetricsF F(M.font());
            // Each advance is rounded to 1/64 pixel before it is added, and only the total is
            // rounded up to whole pixels: 129 gives (129 + 63) / 64 = 3, 128 gives 2. Rounding
            // each character to a pixel would drift over a long line.
            std::int64_t Sum = 0;
            for (const QChar C : std::as_const(Line))
                Sum += std::lround(F.horizontalAdvance(C) * 64);
            const int Width = int((Sum + 63) / 64);
            EXPECT_EQ(M.horizontalScrollBar()->maximum(), std::max(0, Width + 4 - M.viewport()->width()))
                << "U+" << std::hex << int(Odd.unicode()) << std::dec << " at " << At;
        }
}

TEST_F(Memo, AccessibleTextIsTheLinesWithTheirBreaks)
{
    QAccessibleInterface *A = QAccessible::queryAccessibleInterface(&M);
    ASSERT_NE(A, nullptr);
    QAccessibleTextInterface *T = A->textInterface();
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->characterCount(), M.Text().size());
    EXPECT_EQ(T->text(0, T->characterCount()), LinesOf(M).join(u'\n') + u'\n');
    EXPECT_EQ(T->cursorPosition(), T->characterCount());
    M.SetSelection({2, 7}, {2, 12});
    int S = -1, E = -1;
    T->selection(0, &S, &E);
    EXPECT_EQ(T->text(S, E), QStringLiteral("Zeile"));
    EXPECT_TRUE(A->state().readOnly);
}

// Reading the list with the arrow keys: each caret move and each change of
// the selection is told, as Qt's own text controls tell them; lines that
// arrive are not (a screen reader would speak each one).
using ListenedMemo = MemoOf<TListenedMemo>;

TEST_F(ListenedMemo, TellsEveryCaretAndSelectionMoveButNotArrivingLines)
{
    ASSERT_TRUE(M.Told.empty());
    // The text has 42 characters with its breaks; "vierte" and its break take the last 7, so End -
    // 7 = 35 is where that line starts.
    const int End = int(M.CharacterCount()); // the caret stands on the empty line after the last break
    const int Caret = QAccessible::TextCaretMoved, Selection = QAccessible::TextSelectionChanged;
    using T = std::vector<std::tuple<int, int, int>>;
    // Hands over what was told and leaves the list empty, so each check sees only the reports
    // since the one before.
    auto Got = [&] { return std::exchange(M.Told, {}); };

    QTest::keyClick(&M, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Got(), T{}) << "the caret did not move";
    QTest::keyClick(&M, Qt::Key_Up);
    EXPECT_EQ(Got(), (T{{Caret, End - 7, -1}})) << "to the start of \"vierte\"";
    QTest::keyClick(&M, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_Right, Qt::ShiftModifier);
    // Each step tells the caret first and the selection after it, and the selection's start stays
    // at End - 7 while its end follows the caret.
    EXPECT_EQ(
        Got(),
        (T{{Caret, End - 6, -1}, {Selection, End - 7, End - 6}, {Caret, End - 5, -1}, {Selection, End - 7, End - 5}}));
    QTest::keyClick(&M, Qt::Key_Left);
    // Left goes one character back from the caret, End - 5 to End - 6, and not to the selection's
    // start.
    EXPECT_EQ(Got(), (T{{Caret, End - 6, -1}, {Selection, -1, -1}})) << "the selection goes";
    QTest::mouseClick(M.viewport(), Qt::LeftButton, {}, this->At(0, 2));
    // Nothing was selected before the click, so no change of a selection is told with it.
    EXPECT_EQ(Got(), (T{{Caret, 2, -1}}));

    for (int I = 0; I < 100; ++I)
        M.LinesAdd(QStringLiteral("neu"));
    EXPECT_EQ(Got(), T{}) << "arriving lines move the caret untold";
    M.SetSelection({0, 0}, {0, 5});
    EXPECT_EQ(Got(), (T{{Caret, 5, -1}, {Selection, 0, 5}}));
    M.LinesAdd(QStringLiteral("neu"));
    M.LinesAdd(QStringLiteral("neu"));
    // The first line cancels the selection and the second finds none to cancel. The caret's jump
    // to the end stays untold even though the selection is told.
    EXPECT_EQ(Got(), (T{{Selection, -1, -1}})) << "a selection that an arriving line cancels is told once";
}

TEST_F(Memo, AccessibleTextHasNoAttributesAnywhere)
{
    QAccessibleTextInterface *T = QAccessible::queryAccessibleInterface(&M)->textInterface();
    // The start, the middle of the first line and the final break must all give the same run.
    for (const int Offset : {0, 5, T->characterCount() - 1}) {
        int Start = -1, End = -1;
        EXPECT_EQ(T->attributes(Offset, &Start, &End), QString());
        // One run over all of it: a screen reader reads a line in attribute
        // runs, and empty runs would leave it nothing to say.
        EXPECT_EQ(Start, 0) << Offset;
        EXPECT_EQ(End, T->characterCount()) << Offset;
    }
}

// Qt's own answers on the whole text: what the list's accessible text must
// equal, however it finds them.
class WholeText : public QAccessibleTextInterface {
public:
    // Qt's own functions for the text at, before and after an offset are not overridden here, and
    // they work from text and characterCount alone. The other members only fill in what the
    // interface requires.
    explicit WholeText(QString Text) : FText(std::move(Text)) {}
    QString text(int Start, int End) const override { return FText.mid(Start, End - Start); }
    int characterCount() const override { return int(FText.size()); }
    void selection(int, int *Start, int *End) const override { *Start = *End = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *Start, int *End) const override
    {
        *Start = *End = 0;
        return QString();
    }

private:
    QString FText;
};

TEST(MemoAccessible, AnswersEveryTextQueryAsTheWholeTextWould)
{
    TMemo M;
    // The lines hold what makes boundaries hard: empty lines in a row, several sentences in one
    // line, runs of spaces, a one-letter line and a character of two QString units.
    for (const char *L : {"Erste Zeile. Zweiter Satz!", "", "", "ein Wort", "Ende \xf0\x9f\x98\x80 hier. Und",
                          "noch  zwei   Wörter", "a", "", "letzte Zeile mit Punkt."})
        M.LinesAdd(QString::fromUtf8(L));
    QAccessibleTextInterface *T = QAccessible::queryAccessibleInterface(&M)->textInterface();
    ASSERT_NE(T, nullptr);
    // A copy of the text as it is now; a line added later would be missing from it.
    const WholeText Ref(M.Text());
    const int Count = Ref.characterCount();
    ASSERT_EQ(T->characterCount(), Count);

    using Query = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int *, int *) const;
    // Calling through these pointers is still virtual, so the same entry runs the list's own
    // version on T, where it has one, and Qt's on Ref.
    const std::pair<const char *, Query> Queries[] = {{"at", &QAccessibleTextInterface::textAtOffset},
                                                      {"before", &QAccessibleTextInterface::textBeforeOffset},
                                                      {"after", &QAccessibleTextInterface::textAfterOffset}};
    for (const auto Type : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                            QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary}) {
        for (const auto &[Name, Q] : Queries) {
            for (int Offset = 0; Offset < Count; ++Offset) {
                // -7 is neither an offset nor the -1 for nothing, so an end that only one side
                // fills in shows up as a difference.
                int S1 = -7, E1 = -7, S2 = -7, E2 = -7;
                const QString Ours = (T->*Q)(Offset, Type, &S1, &E1);
                const QString Theirs = (Ref.*Q)(Offset, Type, &S2, &E2);
                EXPECT_EQ(Ours, Theirs) << Name << " type " << int(Type) << " offset " << Offset;
                EXPECT_EQ(S1, S2) << Name << " type " << int(Type) << " offset " << Offset;
                EXPECT_EQ(E1, E2) << Name << " type " << int(Type) << " offset " << Offset;
            }
            // At the end: nothing at or after it, the last item before it
            // (where Qt's own rules would loop for ever).
            int S = 0, E = 0;
            const QString AtEnd = (T->*Q)(Count, Type, &S, &E);
            if (Q == &QAccessibleTextInterface::textBeforeOffset) {
                int S2 = 0, E2 = 0;
                // The item before the end is the one that holds the last character, so Ref is
                // asked at Count - 1, where its own search ends.
                EXPECT_EQ(AtEnd, Ref.textAtOffset(Count - 1, Type, &S2, &E2)) << Name << int(Type);
                EXPECT_EQ(S, S2);
                EXPECT_EQ(E, E2);
            } else {
                EXPECT_EQ(AtEnd, QString()) << Name << int(Type);
                EXPECT_EQ(S, Count);
                EXPECT_EQ(E, Count);
            }
            // Outside the text there is nothing, and no answer hangs.
            for (const int Offset : {-1, Count + 1}) {
                // Here both ends must become -1, unlike at Count itself, which is still a place in
                // the text and gives Count for both.
                int S = 0, E = 0;
                EXPECT_EQ((T->*Q)(Offset, Type, &S, &E), QString()) << Name << " " << Offset;
                EXPECT_EQ(S, -1);
                EXPECT_EQ(E, -1);
            }
        }
    }
    // The steps of 3 and 5 take a sample of all ranges; each start is also tried with itself as
    // the end, an empty range.
    for (int Start = 0; Start <= Count; Start += 3)
        for (int End = Start; End <= Count; End += 5)
            EXPECT_EQ(T->text(Start, End), Ref.text(Start, End)) << Start << ".." << End;
    EXPECT_EQ(T->text(0, -1), Ref.text(0, Count)) << "-1 as the end";
}

TEST_F(Memo, AppendingRepaintsAtMostOncePerFrame)
{
    int Paints = 0;
    struct Counter : QObject {
        // A local class can't use the test's own variables, so the count is reached through a
        // pointer, which must be set before the filter is installed.
        int *N;
        bool eventFilter(QObject *, QEvent *E) override
        {
            if (E->type() == QEvent::Paint)
                ++*N;
            // False lets the event go on to the viewport; true would swallow the paint that is
            // being counted.
            return false;
        }
    } Filter;
    Filter.N = &Paints;
    M.viewport()->installEventFilter(&Filter);
    QElapsedTimer T;
    T.start();
    for (int I = 0; I < 500; ++I) {
        M.LinesAdd(QStringLiteral("Zeile %1").arg(I));
        QCoreApplication::processEvents(); // one hand-over's turn of the event loop
    }
    const qint64 Ms = T.elapsed();
    // One paint for each 16 ms that passed and two more: 500 lines added within 80 ms may cause at
    // most 2 + 5 = 7 paints. The bound grows with the time taken, so a slow machine doesn't fail
    // it.
    EXPECT_LE(Paints, 2 + Ms / 16) << Paints << " paints in " << Ms << " ms";
    M.viewport()->removeEventFilter(&Filter);
}

TEST(LineStore, HoldsLinesCompactly)
{
    TLineStore S;
    const QString Line = QStringLiteral("Ereignis 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQ");
    ASSERT_EQ(Line.size(), 64);
    for (int I = 0; I < 200000; ++I)
        S.Add(Line, I);
    EXPECT_EQ(S.Line(123456), Line);
    EXPECT_EQ(S.Time(123456), 123456);
    // The bound is 160 bytes a line with everything the store needs beside the text; 64 characters
    // held as UTF-16 would take 128 of them.
    EXPECT_LE(S.MemoryBytes() / 200000, std::size_t(2 * 64 + 32));
    // A clock set back: the line keeps the time of the one before.
    S.Add(QStringLiteral("\u00DC") + QString(QChar(0xD800)), 0);
    // A surrogate without its partner comes back as U+FFFD, while the character before it is kept.
    EXPECT_EQ(S.Line(S.Count() - 1), QStringLiteral("\u00DC") + QChar(0xFFFD));
    // The line came with time 0 but gets 199999, the time of the line before it, so times don't
    // run backwards through the store.
    EXPECT_EQ(S.Time(S.Count() - 1), 199999);
}

} // namespace

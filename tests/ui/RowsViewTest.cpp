// The rows' view over sources of any size: the caret and the selection by
// keys and the mouse, as ranges that move with rows coming in above; past
// what an int holds, the scroll bar, the rows and the screen reader's table
// still land on the row meant.
#include "ui/RowsView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <climits>
#include <functional>

namespace {

QString Name(qsizetype Row)
{
    return QStringLiteral("Zeile %1").arg(Row);
}

// Listens as a screen reader would, and keeps the names of the cells it
// was told took the focus.
class TListenedView : public TRowsView {
public:
    QStringList Focused;

protected:
    bool Listening() const override { return true; }
    void Tell(QAccessibleEvent &Event) override
    {
        if (Event.type() == QAccessible::Focus && Event.child() >= 0)
            if (QAccessibleInterface *Cell = Event.accessibleInterface())
                Focused << Cell->text(QAccessible::Name);
    }
};

struct TShownView {
    qsizetype Count;
    TListenedView View;
    explicit TShownView(qsizetype Rows) : Count(Rows)
    {
        View.SetSource({[this] { return Count; }, Name, [](QPainter &, const QRect &, qsizetype, bool) {}});
        View.resize(300, 10 * View.RowHeight() + 4);
        View.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&View));
        View.setFocus();
    }
};

TRowsView::TSpans Spans(std::initializer_list<TRowsView::TSpan> L)
{
    return TRowsView::TSpans(L);
}

TEST(RowsView, KeysAndTheMouseSelectAsRangesThatMoveWithRowsComingInAbove)
{
    TShownView S(100);
    TRowsView &V = S.View;
    const auto Click = [&](qsizetype Row, Qt::KeyboardModifiers Mods = {}) {
        QTest::mouseClick(V.viewport(), Qt::LeftButton, Mods,
                          QPoint(10, int(Row - V.TopRow()) * V.RowHeight() + V.RowHeight() / 2));
    };
    const struct {
        const char *Step;
        std::function<void()> Do;
        qsizetype Current;
        TRowsView::TSpans Selection;
    } Steps[] = {
        {"the focus: the caret on the first row shown, nothing selected", [] {}, 0, Spans({})},
        {"Down", [&] { QTest::keyClick(&V, Qt::Key_Down); }, 1, Spans({{1, 1}})},
        {"Shift+Down twice",
         [&] {
             QTest::keyClick(&V, Qt::Key_Down, Qt::ShiftModifier);
             QTest::keyClick(&V, Qt::Key_Down, Qt::ShiftModifier);
         },
         3, Spans({{1, 3}})},
        {"Ctrl+Down moves the caret only", [&] { QTest::keyClick(&V, Qt::Key_Down, Qt::ControlModifier); }, 4,
         Spans({{1, 3}})},
        {"Ctrl+Space adds its row, which joins the span",
         [&] { QTest::keyClick(&V, Qt::Key_Space, Qt::ControlModifier); }, 4, Spans({{1, 4}})},
        {"Ctrl+click takes a row out", [&] { Click(2, Qt::ControlModifier); }, 2, Spans({{1, 1}, {3, 4}})},
        {"Ctrl+click adds one apart", [&] { Click(7, Qt::ControlModifier); }, 7, Spans({{1, 1}, {3, 4}, {7, 7}})},
        {"a click selects its row alone", [&] { Click(5); }, 5, Spans({{5, 5}})},
        {"Shift+click reaches from the anchor", [&] { Click(8, Qt::ShiftModifier); }, 8, Spans({{5, 8}})},
        {"ten rows come in above: everything moves with its rows", [&] { S.Count += 10, V.RowsInserted(0, 10); }, 18,
         Spans({{15, 18}})},
        {"rows at the end move nothing", [&] { S.Count += 5, V.RowsInserted(110, 5); }, 18, Spans({{15, 18}})},
        {"Shift+End", [&] { QTest::keyClick(&V, Qt::Key_End, Qt::ShiftModifier); }, 114, Spans({{15, 114}})},
        {"Ctrl+A", [&] { QTest::keyClick(&V, Qt::Key_A, Qt::ControlModifier); }, 114, Spans({{0, 114}})},
        {"Home", [&] { QTest::keyClick(&V, Qt::Key_Home); }, 0, Spans({{0, 0}})},
        {"Page down", [&] { QTest::keyClick(&V, Qt::Key_PageDown); }, 10, Spans({{10, 10}})},
        {"a reset clears both", [&] { V.RowsReset(); }, -1, Spans({})},
    };
    for (const auto &Step : Steps) {
        SCOPED_TRACE(Step.Step);
        Step.Do();
        EXPECT_EQ(V.Current(), Step.Current);
        EXPECT_EQ(V.Selection(), Step.Selection);
        if (V.Current() >= 0) {
            EXPECT_FALSE(V.RowRect(V.Current()).isEmpty()) << "the caret's row is out of view";
        }
    }
}

// Three thousand million rows: the bar maps onto them, the end and the
// start are reached, and the table is a window of rows around the caret
// whose cells read the rows meant, before and after the caret leaves it.
TEST(RowsView, PastWhatAnIntHoldsTheBarTheKeysAndTheTableLandOnTheRowMeant)
{
    constexpr qsizetype Rows = 3'000'000'000;
    static_assert(Rows > INT_MAX);
    TShownView S(Rows);
    TRowsView &V = S.View;
    QScrollBar *Bar = V.verticalScrollBar();
    QTest::keyClick(&V, Qt::Key_End);
    EXPECT_EQ(V.Current(), Rows - 1);
    EXPECT_TRUE(V.AtBottom());
    EXPECT_EQ(Bar->value(), Bar->maximum());
    EXPECT_EQ(V.RowAt(V.RowRect(Rows - 1).center()), Rows - 1);
    Bar->setValue(Bar->maximum() / 2);
    EXPECT_NEAR(double(V.TopRow()), double(Rows) / 2, double(Rows) / 1e6);
    Bar->setValue(0);
    EXPECT_EQ(V.TopRow(), 0);

    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(&V);
    ASSERT_TRUE(Face);
    QAccessibleTableInterface *Table = Face->tableInterface();
    ASSERT_TRUE(Table);
    const qsizetype Wanted[] = {Rows - 1, 2'500'000'000, qsizetype(INT_MAX) + 7, 12, Rows - 2};
    for (const qsizetype Row : Wanted) {
        SCOPED_TRACE(Row);
        V.SetCurrent(Row);
        ASSERT_GT(Table->rowCount(), 0);
        QAccessibleInterface *Caret = Face->focusChild();
        ASSERT_TRUE(Caret);
        EXPECT_EQ(Caret->text(QAccessible::Name), Name(Row));
        EXPECT_TRUE(Caret->state().focused);
        EXPECT_TRUE(Caret->state().selected);
        const int Local = Caret->tableCellInterface()->rowIndex();
        ASSERT_GE(Local, 0);
        ASSERT_LT(Local, Table->rowCount());
        EXPECT_EQ(Table->cellAt(Local, 0), Caret);
        EXPECT_EQ(Face->indexOfChild(Caret), Local);
        EXPECT_TRUE(Table->isRowSelected(Local));
        EXPECT_EQ(Table->selectedRows(), QList<int>{Local});
        // The row under a point, as a screen reader's mouse review asks.
        const QRect R = Caret->rect();
        ASSERT_FALSE(R.isEmpty());
        QAccessibleInterface *Under = Face->childAt(R.center().x(), R.center().y());
        ASSERT_TRUE(Under);
        EXPECT_EQ(Under->text(QAccessible::Name), Name(Row));
        // The next row, read through the table's own numbering.
        if (Local + 1 < Table->rowCount()) {
            EXPECT_EQ(Table->cellAt(Local + 1, 0)->text(QAccessible::Name), Name(Row + 1));
        }
    }
}

// A move of the caret is told to the screen reader as the focus on the
// cell that holds the row (as Orca reads a table's rows).
TEST(RowsView, TheCaretsMoveIsToldAsTheFocusOnItsCell)
{
    TShownView S(50);
    TListenedView &V = S.View;
    // Told once the loop turns: each move, and moves at once as one.
    QCoreApplication::processEvents();
    QTest::keyClick(&V, Qt::Key_Down);
    QCoreApplication::processEvents();
    QTest::keyClick(&V, Qt::Key_Down);
    QCoreApplication::processEvents();
    QTest::keyClick(&V, Qt::Key_Down);
    QTest::keyClick(&V, Qt::Key_End);
    QCoreApplication::processEvents();
    EXPECT_EQ(V.Focused, (QStringList{Name(0), Name(1), Name(2), Name(49)}));
}

} // namespace

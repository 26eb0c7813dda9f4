// The rows on the accessibility bus: a table of one column, each cell a row
// read as its owner names it. Cells are made as they are asked for and kept
// (a few thousand at most), and they stay on their rows as rows come in
// above them.
#include "ui/Accessible.h"
#include "ui/RowsView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace {

class TRowsAccessible;

// One row as a cell. It holds only the view and a row number and reads the rest from the view at
// each question; the number is moved by Inserted through SetRow. The QPointer turns null with the
// view, after which isValid is false.
class TRowCell : public TAccessibleLeaf, public QAccessibleTableCellInterface {
public:
    TRowCell(TRowsView *View, qsizetype Row) : FView(View), FRow(Row) {}

    qsizetype Row() const { return FRow; }
    void SetRow(qsizetype Row) { FRow = Row; }

    void *interface_cast(QAccessible::InterfaceType T) override
    {
        return T == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this) : nullptr;
    }
    bool isValid() const override { return FView && FRow >= 0 && FRow < FView->RowCount(); }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(FView.data()); }
    QString text(QAccessible::Text T) const override
    {
        if (T != QAccessible::Name || !isValid())
            return QString();
        return FView->RowName(FRow);
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // RowRect is in viewport coordinates, the bus wants screen ones. A row scrolled out keeps
        // its empty rect and is not mapped.
        const QRect R = FView->RowRect(FRow);
        return R.isEmpty() ? QRect() : QRect(FView->viewport()->mapToGlobal(R.topLeft()), R.size());
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        // An invalid cell stops here, as the lines below follow FView, which may be null by then.
        QAccessible::State S = ItemState(isValid());
        if (S.invalid)
            return S;
        S.multiSelectable = true;
        S.extSelectable = true;
        S.selected = FView->IsSelected(FRow);
        S.focused = FView->hasFocus() && FView->Current() == FRow;
        S.invisible = FView->RowRect(FRow).isEmpty();
        S.offscreen = S.invisible;
        return S;
    }

    bool isSelected() const override { return isValid() && FView->IsSelected(FRow); }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    QPointer<TRowsView> FView;
    qsizetype FRow;
};

// The table face of the view. Callers come with table indexes, which Base turns into the view's
// rows; Local goes the other way. FCells maps a view row to the id under which Qt keeps its cell.
// It and FBase are mutable because const queries change them.
class TRowsAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TRowsAccessible(TRowsView *V) : QAccessibleWidget(V, QAccessible::Table) {}
    // Qt's cache owns the cells apart from the table, so they would outlast it if not dropped
    // here.
    ~TRowsAccessible() override { DropCells(); }
    TRowsView *View() const { return static_cast<TRowsView *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType T) override
    {
        if (T == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(T);
    }

    // Rows are ints here. Past what an int holds, the table is a window of
    // rows around the caret, the same for every query until the caret
    // leaves its middle half.
    static constexpr qsizetype WindowRows = qsizetype(1) << 30;
    qsizetype Base() const
    {
        // The last start goes in along with the caret, and the new one is kept for the next query.
        // No caret (-1) counts as row 0.
        FBase = WindowAround(View()->RowCount(), std::max<qsizetype>(0, View()->Current()), WindowRows, FBase);
        return FBase;
    }
    // A view row as a table index, or -1 outside the table's rows: with Base at 1000, row 1005 is
    // 5 and row 999 is -1. The range is tested before the cast to int.
    int Local(qsizetype Row) const
    {
        const qsizetype L = Row - Base();
        return L < 0 || L >= rowCount() ? -1 : int(L);
    }

    // A row asked for again gets the cell already kept for it. Out of range gives null, so callers
    // may pass on a -1 from RowAt or Current.
    TRowCell *Cell(qsizetype Row) const
    {
        if (Row < 0 || Row >= View()->RowCount())
            return nullptr;
        if (const auto It = FCells.constFind(Row); It != FCells.constEnd())
            return static_cast<TRowCell *>(QAccessible::accessibleInterface(*It));
        // Tested before the new cell goes in, so the map holds 4096 at most. The caret's cell is
        // spared.
        if (FCells.size() >= MostCells)
            DropCells(View()->Current());
        auto *C = new TRowCell(View(), Row);
        // Registering hands the cell to Qt, which owns it from here on; the table keeps the id.
        FCells.insert(Row, QAccessible::registerAccessibleInterface(C));
        return C;
    }
    // Drops the cells kept, all but Keep's.
    void DropCells(qsizetype Keep = -1) const
    {
        // Deleting by id destroys the cell object too. The default Keep, -1, matches no key, since
        // Cell refuses negative rows, and so drops them all.
        QHash<qsizetype, QAccessible::Id> Kept;
        for (auto It = FCells.cbegin(); It != FCells.cend(); ++It)
            if (It.key() == Keep)
                Kept.insert(It.key(), It.value());
            else
                QAccessible::deleteAccessibleInterface(It.value());
        FCells.swap(Kept);
    }
    // The map's key and the cell's own row must move together. A new map is built because a key
    // moved in place could land on one not yet moved: with Count 1, row 5 would overwrite row 6.
    // Two rows in at 5 take cell 7 to 9 and leave cell 4.
    void Inserted(qsizetype At, qsizetype Count)
    {
        QHash<qsizetype, QAccessible::Id> Moved;
        for (auto It = FCells.cbegin(); It != FCells.cend(); ++It) {
            qsizetype Row = It.key();
            if (Row >= At) {
                Row += Count;
                static_cast<TRowCell *>(QAccessible::accessibleInterface(It.value()))->SetRow(Row);
            }
            Moved.insert(Row, It.value());
        }
        FCells.swap(Moved);
    }

    QAccessible::State state() const override
    {
        QAccessible::State S = QAccessibleWidget::state();
        S.multiSelectable = true;
        S.extSelectable = true;
        return S;
    }
    int childCount() const override { return rowCount(); }
    QAccessibleInterface *child(int Index) const override { return cellAt(Index, 0); }
    int indexOfChild(const QAccessibleInterface *Child) const override
    {
        // Null and whatever is no cell are left to QAccessibleWidget. A cell of another class
        // fails the cast below and gives -1.
        if (!Child || Child->role() != QAccessible::Cell)
            return QAccessibleWidget::indexOfChild(Child);
        const auto *C = dynamic_cast<const TRowCell *>(Child);
        return C ? Local(C->Row()) : -1;
    }
    QAccessibleInterface *childAt(int X, int Y) const override
    {
        // The point comes in screen coordinates. Where no row lies, RowAt's -1 makes Cell return
        // null.
        const QPoint At = View()->viewport()->mapFromGlobal(QPoint(X, Y));
        return Cell(View()->RowAt(At));
    }
    QAccessibleInterface *focusChild() const override { return View()->hasFocus() ? Cell(View()->Current()) : nullptr; }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int Row, int Column) const override
    {
        if (Column != 0 || Row < 0 || Row >= rowCount())
            return nullptr;
        return Cell(Base() + Row);
    }
    int rowCount() const override
    {
        // The view's own count up to 2147483647; with 3000000000 rows it is WindowRows,
        // 1073741824.
        return int(std::min<qsizetype>(View()->RowCount(), View()->RowCount() > std::numeric_limits<int>::max()
                                                               ? WindowRows
                                                               : std::numeric_limits<int>::max()));
    }
    int columnCount() const override { return 1; }
    QString columnDescription(int) const override { return QString(); }
    QString rowDescription(int) const override { return QString(); }

    // Selected rows within the table's rows, at most a bounded many listed.
    static constexpr int MostListed = 4096;
    QList<int> selectedRows() const override
    {
        QList<int> Rows;
        // Spans include their Last while End is one past the table, hence End - 1. With Base 0 and
        // ten rows, spans 2 to 4 and 8 to 8 list 2, 3, 4, 8.
        const qsizetype B = Base(), End = B + rowCount();
        for (const auto &[First, Last] : View()->Selection())
            for (qsizetype R = std::max(First, B); R <= std::min(Last, End - 1) && Rows.size() < MostListed; ++R)
                Rows << int(R - B);
        return Rows;
    }
    int selectedRowCount() const override
    {
        // Worked out from the ends of the spans, so MostListed does not bound it. A span outside
        // the table's rows would count below zero and is held at 0: 2 to 4 against a Base of 10
        // gives 4 - 10 + 1 = -5.
        qsizetype N = 0;
        const qsizetype B = Base(), End = B + rowCount();
        for (const auto &[First, Last] : View()->Selection())
            N += std::max<qsizetype>(0, std::min(Last, End - 1) - std::max(First, B) + 1);
        return int(std::min<qsizetype>(N, std::numeric_limits<int>::max()));
    }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> Cells;
        for (const int R : selectedRows())
            Cells << cellAt(R, 0);
        return Cells;
    }
    int selectedColumnCount() const override { return 0; }
    QList<int> selectedColumns() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int Row) const override { return View()->IsSelected(Base() + Row); }
    bool selectRow(int Row) override
    {
        if (Row < 0 || Row >= rowCount())
            return false;
        // Not alone: the row joins what is selected, and Select leaves the caret where it is.
        View()->Select(Base() + Row, Base() + Row, false);
        return true;
    }
    bool unselectRow(int Row) override
    {
        if (Row < 0 || Row >= rowCount() || !View()->IsSelected(Base() + Row))
            return false;
        View()->Unselect(Base() + Row);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

private:
    static constexpr qsizetype MostCells = 4096;
    mutable QHash<qsizetype, QAccessible::Id> FCells;
    mutable qsizetype FBase = 0;
};

// Defined down here because it needs TRowsAccessible complete. The index is counted from Base, so
// it can change with the window while FRow stays.
int TRowCell::rowIndex() const
{
    auto *Table = static_cast<TRowsAccessible *>(parent());
    return Table ? Table->Local(FRow) : -1;
}

// Qt makes the view's interface if there is none yet. The const_cast is there because Qt takes a
// plain QObject pointer. Null or another kind of interface comes out as null, and the callers
// below then do nothing or answer -1.
TRowsAccessible *TableOf(const TRowsView *View)
{
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(const_cast<TRowsView *>(View));
    return dynamic_cast<TRowsAccessible *>(Face);
}

} // namespace

void RowsAccessibleInserted(TRowsView *View, qsizetype At, qsizetype Count)
{
    if (TRowsAccessible *T = TableOf(View))
        T->Inserted(At, Count);
}

void RowsAccessibleReset(TRowsView *View)
{
    if (TRowsAccessible *T = TableOf(View))
        T->DropCells();
}

// The number a focus event carries for Row, counted as child counts; -1 when Row is outside the
// table's rows.
int RowsAccessibleChild(const TRowsView *View, qsizetype Row)
{
    TRowsAccessible *T = TableOf(View);
    return T ? T->Local(Row) : -1;
}

void InstallRowsAccessible()
{
    // Registered under TRowsView's own meta object, which is what the static_cast relies on.
    RegisterAccessible(TRowsView::staticMetaObject, [](QObject *O) -> QAccessibleInterface * {
        return new TRowsAccessible(static_cast<TRowsView *>(O));
    });
}

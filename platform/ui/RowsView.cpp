/*
 * Shows and scrolls rows that their owner holds, asking it for the count, the names and the
 * painting. Input ends in SetSelection for the selection, MoveCaret for the caret and SetTop for
 * the first row shown; the scroll bar follows through SyncBar and leads through BarMoved. All of
 * this state is plain row numbers, so the owner has to report what its rows did, after its count
 * has changed: RowsInserted shifts the numbers, RowsReset forgets them. Caret and selection
 * changes are also told to a screen reader while one listens.
 */
#include "ui/RowsView.h"

#include "ui/Accessible.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

// Beside the view, in RowsAccessible.cpp: the table's cells follow rows
// that came in above them, and are dropped with a reset.
void RowsAccessibleInserted(TRowsView *View, qsizetype At, qsizetype Count);
void RowsAccessibleReset(TRowsView *View);
int RowsAccessibleChild(const TRowsView *View, qsizetype Row);
void InstallRowsAccessible();

TRowsView::TRowsView(QWidget *Parent) : QAbstractScrollArea(Parent)
{
    InstallRowsAccessible();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    FRowHeight = fontMetrics().height() + 2;
    // SyncBar's own writes can fire this signal too; FSettingBar tells them from the operator's.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TRowsView::BarMoved);
}

TRowsView::~TRowsView() = default;

void TRowsView::SetSource(TSource Source)
{
    FSource = std::move(Source);
    RowsReset();
}

qsizetype TRowsView::RowCount() const
{
    return FSource.Count ? FSource.Count() : 0;
}

qsizetype TRowsView::PageRows() const
{
    return std::max<qsizetype>(1, viewport()->height() / std::max(1, FRowHeight));
}

// ---------------------------------------------------------------- where it stands

qsizetype TRowsView::LastTop() const
{
    // The top row that leaves the last page in view: 20 rows with 5 to a page give 15. Fewer rows
    // than a page give 0.
    return std::max<qsizetype>(0, RowCount() - PageRows());
}

bool TRowsView::AtBottom() const
{
    return FTop >= LastTop();
}

// The bar is synced even when the top stays, since the page size may have changed. Moved is left
// to the input handlers.
void TRowsView::SetTop(qsizetype Top)
{
    Top = std::clamp<qsizetype>(Top, 0, LastTop());
    if (Top != FTop) {
        FTop = Top;
        viewport()->update();
    }
    SyncBar();
}

void TRowsView::SyncBar()
{
    // The bar's steps are rows while they fit an int, else a share of them.
    const qsizetype Last = LastTop();
    const bool Scaled = Last > std::numeric_limits<int>::max() - 1;
    const int Max = Scaled ? BarSteps : int(Last);
    // With Last at 4000000000 and FTop at 1000000000 the bar stands at 268435456, a quarter of
    // BarSteps. A large FTop takes the product past 64 bits, hence __int128.
    const int Value = Scaled ? int((static_cast<__int128>(FTop) * BarSteps) / Last) : int(FTop);
    // setRange and setValue can fire valueChanged. Without the flag BarMoved would take that for
    // the operator, round a scaled FTop to a bar step and emit Moved.
    FSettingBar = true;
    QScrollBar *Bar = verticalScrollBar();
    Bar->setRange(0, Max);
    Bar->setPageStep(Scaled ? 1 : int(PageRows()));
    Bar->setSingleStep(1);
    Bar->setValue(Value);
    FSettingBar = false;
    // FLastTop is set before the signal, so a listener that scrolls the view does not set it off
    // again.
    if (Last != FLastTop) {
        FLastTop = Last;
        emit RangeChanged();
    }
}

void TRowsView::BarMoved(int Value)
{
    if (FSettingBar)
        return;
    const qsizetype Last = LastTop();
    const QScrollBar *Bar = verticalScrollBar();
    // The reverse of SyncBar's share. SetTop is not used, as it would sync the bar again: with
    // Last at 4000000000, step 1 is row 3, but row 3 rounds down to step 0, and the bar would slip
    // back.
    if (Last > std::numeric_limits<int>::max() - 1)
        FTop = Value >= Bar->maximum() ? Last : qsizetype((static_cast<__int128>(Value) * Last) / BarSteps);
    else
        FTop = std::clamp<qsizetype>(Value, 0, Last);
    viewport()->update();
    emit Moved();
}

qsizetype TRowsView::RowAt(const QPoint &Point) const
{
    if (Point.y() < 0 || Point.x() < 0 || Point.x() >= viewport()->width())
        return -1;
    const qsizetype Row = FTop + Point.y() / std::max(1, FRowHeight);
    return Row < RowCount() ? Row : -1;
}

QRect TRowsView::RowRect(qsizetype Row) const
{
    // One row past the whole ones is let in, the one cut by the lower edge: in 100 pixels at 18 a
    // row, FTop + 5 has its place at y 90. The test also keeps the cast below within an int.
    if (Row < FTop || Row >= RowCount() || Row - FTop > viewport()->height() / std::max(1, FRowHeight))
        return {};
    return QRect(0, int(Row - FTop) * FRowHeight, viewport()->width(), FRowHeight);
}

void TRowsView::ScrollTo(qsizetype Row)
{
    if (Row < 0)
        return;
    if (Row < FTop)
        SetTop(Row);
    else if (Row >= FTop + PageRows())
        SetTop(Row - PageRows() + 1);
}

void TRowsView::ScrollToBottom()
{
    SetTop(LastTop());
}

// ---------------------------------------------------------------- caret and selection

bool TRowsView::IsSelected(qsizetype Row) const
{
    // Spans are sorted and apart, so only the last one that starts at or before Row can hold it.
    // With 2 to 4 and 8 to 9, row 6 finds 2 to 4, which ends too early.
    const auto It = std::upper_bound(FSelection.begin(), FSelection.end(), Row,
                                     [](qsizetype R, const TSpan &S) { return R < S.first; });
    return It != FSelection.begin() && std::prev(It)->second >= Row;
}

// Spans may come in any order, overlapping or empty (first past last). What is kept is sorted and
// merged, and both IsSelected's search and the comparison below rest on that.
void TRowsView::SetSelection(TSpans Spans)
{
    // In order, merged where they touch or overlap.
    std::sort(Spans.begin(), Spans.end());
    TSpans Merged;
    for (const TSpan &S : Spans) {
        if (S.first > S.second)
            continue;
        // The + 1 joins neighbours: 2 to 4 and 5 to 7 become 2 to 7. The max is for a span that
        // lies inside the one before.
        if (!Merged.empty() && S.first <= Merged.back().second + 1)
            Merged.back().second = std::max(Merged.back().second, S.second);
        else
            Merged.push_back(S);
    }
    if (Merged == FSelection)
        return;
    FSelection = std::move(Merged);
    viewport()->update();
    TellSelection();
    emit SelectionChanged();
}

// Rows out of range are cut off, not refused. If none are left, Alone still clears the selection,
// as SelectAll does on an empty view.
void TRowsView::Select(qsizetype First, qsizetype Last, bool Alone)
{
    const qsizetype Count = RowCount();
    First = std::max<qsizetype>(0, First);
    Last = std::min(Last, Count - 1);
    TSpans Spans = Alone ? TSpans{} : FSelection;
    if (First <= Last)
        Spans.emplace_back(First, Last);
    SetSelection(std::move(Spans));
}

void TRowsView::SelectAll()
{
    Select(0, RowCount() - 1);
}

void TRowsView::ClearSelection()
{
    SetSelection({});
}

QString TRowsView::RowName(qsizetype Row) const
{
    return FSource.Name && Row >= 0 && Row < RowCount() ? FSource.Name(Row) : QString();
}

void TRowsView::Toggle(qsizetype Row)
{
    if (IsSelected(Row))
        Unselect(Row);
    else
        Select(Row, Row, false);
}

void TRowsView::Unselect(qsizetype Row)
{
    TSpans Spans;
    for (const TSpan &S : FSelection) {
        if (Row < S.first || Row > S.second) {
            Spans.push_back(S);
            continue;
        }
        // The span splits around Row: 2 to 6 without 4 leaves 2 to 3 and 5 to 6. Without 2, the
        // first half is 2 to 1, which SetSelection drops as empty.
        Spans.emplace_back(S.first, Row - 1);
        Spans.emplace_back(Row + 1, S.second);
    }
    SetSelection(std::move(Spans));
}

void TRowsView::MoveCaret(qsizetype Row)
{
    // On an empty view the count less one is -1, so the caret goes there too.
    Row = Row < 0 ? -1 : std::min(Row, RowCount() - 1);
    if (Row == FCurrent)
        return;
    FCurrent = Row;
    viewport()->update();
    TellFocus();
    emit CurrentChanged(Row);
}

// Out of range is ignored here, where Go clamps. The selection changes first, so a listener to
// SelectionChanged still sees the old caret.
void TRowsView::SetCurrent(qsizetype Row)
{
    if (Row < 0 || Row >= RowCount())
        return;
    FAnchor = Row;
    Select(Row, Row);
    MoveCaret(Row);
    ScrollTo(Row);
}

void TRowsView::Go(qsizetype Row, Qt::KeyboardModifiers Mods)
{
    const qsizetype Count = RowCount();
    if (Count == 0)
        return;
    Row = std::clamp<qsizetype>(Row, 0, Count - 1);
    if (Mods & Qt::ShiftModifier) {
        // The anchor stays while Shift extends: from 5, Shift to 8 selects 5 to 8, then Shift to 6
        // leaves 5 to 6, since the old range is replaced unless Ctrl is down. Without a usable
        // anchor the caret's row serves, or else Row.
        if (FAnchor < 0 || FAnchor >= Count)
            FAnchor = FCurrent >= 0 ? FCurrent : Row;
        Select(std::min(FAnchor, Row), std::max(FAnchor, Row), !(Mods & Qt::ControlModifier));
    } else if (!(Mods & Qt::ControlModifier)) {
        FAnchor = Row;
        Select(Row, Row);
    }
    MoveCaret(Row);
    ScrollTo(Row);
}

// The owner's count must include the new rows already. If it equals Count the view was empty, and
// the top stays 0; otherwise 3 rows in at 0 take a top of 10 to 13. A caret or anchor of -1 lies
// before At and stays.
void TRowsView::RowsInserted(qsizetype At, qsizetype Count)
{
    if (Count <= 0)
        return;
    // Everything at or below At moves down with its rows.
    auto Shift = [&](qsizetype &Row) {
        if (Row >= At)
            Row += Count;
    };
    Shift(FCurrent);
    Shift(FAnchor);
    for (TSpan &S : FSelection) {
        if (S.first >= At)
            S.first += Count;
        if (S.second >= At)
            S.second += Count;
    }
    // Rows that come in above the first shown keep the view on the rows it
    // showed.
    if (At <= FTop && RowCount() > Count)
        FTop += Count;
    // The kept cells shift as well, or they would read the names of the rows that took their
    // numbers.
    if (Listening())
        RowsAccessibleInserted(this, At, Count);
    SyncBar();
    viewport()->update();
}

void TRowsView::RowsReset()
{
    // Read before the clearing. The signals go out only if there was a caret or selection to lose,
    // and after all of the state is reset.
    const bool Had = FCurrent >= 0 || !FSelection.empty();
    FTop = 0;
    FCurrent = FAnchor = -1;
    FSelection.clear();
    if (Listening())
        RowsAccessibleReset(this);
    SyncBar();
    viewport()->update();
    if (Had) {
        emit SelectionChanged();
        emit CurrentChanged(-1);
    }
}

// ---------------------------------------------------------------- drawing

void TRowsView::paintEvent(QPaintEvent *)
{
    QPainter P(viewport());
    const qsizetype Count = RowCount();
    if (!FSource.Paint)
        return;
    const int Width = viewport()->width();
    const bool Focused = hasFocus();
    for (qsizetype Row = FTop, Y = 0; Row < Count && Y < viewport()->height(); ++Row, Y += FRowHeight) {
        const QRect Rect(0, int(Y), Width, FRowHeight);
        // Keeps the owner's pen, clip or transform from reaching the next row and the focus frame.
        P.save();
        FSource.Paint(P, Rect, Row, IsSelected(Row));
        P.restore();
        if (Focused && Row == FCurrent) {
            QStyleOptionFocusRect O;
            O.initFrom(this);
            O.rect = Rect.adjusted(0, 0, -1, -1);
            O.backgroundColor = palette().color(IsSelected(Row) ? QPalette::Highlight : QPalette::Base);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &O, &P, this);
        }
    }
}

void TRowsView::resizeEvent(QResizeEvent *E)
{
    const bool Bottom = AtBottom();
    QAbstractScrollArea::resizeEvent(E);
    // Standing at the end, it stays there; else the first row stays.
    SetTop(Bottom ? LastTop() : FTop);
}

void TRowsView::changeEvent(QEvent *E)
{
    QAbstractScrollArea::changeEvent(E);
    if (E->type() == QEvent::FontChange) {
        FRowHeight = fontMetrics().height() + 2;
        // Another number of rows fits now, so the top is clamped again and the bar's range
        // follows.
        SetTop(FTop);
    }
}

// ---------------------------------------------------------------- input

void TRowsView::keyPressEvent(QKeyEvent *E)
{
    const qsizetype Count = RowCount();
    const Qt::KeyboardModifiers Mods = E->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    // Without a caret the keys start from the top row, and the first Up or Down lands on it, not
    // beside it. Steps past either end are clamped by Go.
    const qsizetype From = FCurrent >= 0 ? FCurrent : FTop;
    const qsizetype Page = PageRows();
    if (E == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    switch (E->key()) {
    case Qt::Key_Up: Go(FCurrent >= 0 ? From - 1 : From, Mods); break;
    case Qt::Key_Down: Go(FCurrent >= 0 ? From + 1 : From, Mods); break;
    case Qt::Key_PageUp: Go(From - Page, Mods); break;
    case Qt::Key_PageDown: Go(From + Page, Mods); break;
    case Qt::Key_Home: Go(0, Mods); break;
    case Qt::Key_End: Go(Count - 1, Mods); break;
    case Qt::Key_Space:
        if (FCurrent < 0)
            return QAbstractScrollArea::keyPressEvent(E);
        if (Mods & Qt::ControlModifier)
            Toggle(FCurrent);
        else
            Select(FCurrent, FCurrent, false);
        break;
    default: return QAbstractScrollArea::keyPressEvent(E);
    }
    emit Moved();
}

void TRowsView::mousePressEvent(QMouseEvent *E)
{
    const qsizetype Row = RowAt(E->position().toPoint());
    const Qt::KeyboardModifiers Mods = E->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    if (E->button() == Qt::RightButton) {
        // The menu acts on the row under it, unless that is selected.
        if (Row >= 0 && !IsSelected(Row))
            Go(Row, {});
        return;
    }
    if (E->button() != Qt::LeftButton)
        return;
    if (Row < 0) {
        ClearSelection();
        return;
    }
    // Ctrl alone toggles the row and makes it the anchor for later Shift ranges. Go would only
    // move the caret, as it does for Ctrl with the arrow keys.
    if ((Mods & Qt::ControlModifier) && !(Mods & Qt::ShiftModifier)) {
        FAnchor = Row;
        Toggle(Row);
        MoveCaret(Row);
    } else
        Go(Row, Mods);
    emit Moved();
}

void TRowsView::mouseMoveEvent(QMouseEvent *E)
{
    if (!(E->buttons() & Qt::LeftButton) || FAnchor < 0)
        return;
    // Dragging past an edge scrolls a row at a time.
    const int Y = E->position().toPoint().y();
    // A negative Y needs its own case: -5 / 18 is 0 in ints, which would be the top row and scroll
    // nothing. At the very top FTop - 1 is -1, which Go clamps to 0.
    qsizetype Row = FTop + std::max(0, Y) / std::max(1, FRowHeight);
    if (Y < 0)
        Row = FTop - 1;
    Go(Row, Qt::ShiftModifier);
    emit Moved();
}

void TRowsView::mouseReleaseEvent(QMouseEvent *E)
{
    E->accept(); // the press did it all
}

void TRowsView::wheelEvent(QWheelEvent *E)
{
    const int Steps = E->angleDelta().y() / 40; // three rows a notch
    if (Steps == 0)
        return;
    // A wheel turned away from the user gives a positive delta and moves up: 120 is 3 steps, and
    // top 10 becomes 7.
    SetTop(FTop - Steps);
    emit Moved();
    E->accept();
}

void TRowsView::focusInEvent(QFocusEvent *E)
{
    QAbstractScrollArea::focusInEvent(E);
    // The caret on a row, so that the screen reader has one to read.
    if (FCurrent < 0 && RowCount() > 0)
        MoveCaret(FTop);
    viewport()->update();
    TellFocus();
}

void TRowsView::focusOutEvent(QFocusEvent *E)
{
    QAbstractScrollArea::focusOutEvent(E);
    viewport()->update();
}

// ---------------------------------------------------------------- the screen reader

void TRowsView::TellFocus()
{
    // Once the loop turns: after the table's own focus, which Qt tells once
    // the focus has moved, and once for moves that come at once.
    if (FTellQueued || !Listening())
        return;
    FTellQueued = true;
    // With this as context the call is dropped if the view goes first. The flag falls before the
    // telling, so a move made meanwhile can queue another.
    QTimer::singleShot(0, this, [this] {
        FTellQueued = false;
        TellFocusNow();
    });
}

void TRowsView::TellFocusNow()
{
    // Asked again here, as focus, caret or visibility may have changed while the call waited.
    if (!Listening() || !hasFocus() || FCurrent < 0 || !isVisible())
        return;
    const int Child = RowsAccessibleChild(this, FCurrent);
    if (Child < 0)
        return;
    // The event names the view and the cell's number, which the table's child turns back into the
    // cell.
    QAccessibleEvent Event(this, QAccessible::Focus);
    Event.setChild(Child);
    Tell(Event);
}

void TRowsView::TellSelection()
{
    if (!Listening() || !isVisible())
        return;
    QAccessibleEvent Event(this, QAccessible::SelectionWithin);
    Tell(Event);
}

bool TRowsView::Listening() const
{
    return QAccessible::isActive();
}

void TRowsView::Tell(QAccessibleEvent &Event)
{
    QAccessible::updateAccessibility(&Event);
}

#include "moc_RowsView.cpp"

// The list's input and selection: keys, mouse, the context menu and focus,
// and what a screen reader is told of the caret and the selection.
#include "ui/Memo.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

namespace {

// Turns keys, clicks, drags and double-clicks into a caret and an anchor, whose span is the
// selection, and builds the context menu. Navigation keys and single clicks go through MoveCaret,
// double-clicks and SelectAll through SetSelection. Both take the old pair first, store a clamped
// new one, scroll to the caret, repaint and call ReportMoves last, since that compares the old
// pair with the fields as they now stand.
bool WordChar(QChar C)
{
    return C.isLetterOrNumber() || C == u'_';
}

} // namespace

void TMemo::SetSelection(TPos Anchor, TPos Caret)
{
    const TPos OldCaret = FCaret, OldAnchor = FAnchor;
    FAnchor = ClampPos(*FStore, Anchor);
    FCaret = ClampPos(*FStore, Caret);
    FFollowEnd = false;
    EnsureCaretVisible();
    viewport()->update();
    ReportMoves(OldCaret, OldAnchor);
}

void TMemo::ReportMoves(TPos Caret, TPos Anchor)
{
    if (!Listening())
        return;
    if (FCaret != Caret) {
        QAccessibleTextCursorEvent Moved(this, int(OffsetOf(FCaret)));
        Tell(Moved);
    }
    const bool Had = Caret != Anchor, Has = HasSelection();
    if (Had || Has) {
        // Compares the ordered ends, so a caret and anchor that merely swap places give a caret
        // event but no selection event. A selection that has gone is told as -1, -1.
        if (Had != Has || std::min(Caret, Anchor) != std::min(FCaret, FAnchor) ||
            std::max(Caret, Anchor) != std::max(FCaret, FAnchor)) {
            const qsizetype A = OffsetOf(FAnchor), C = OffsetOf(FCaret);
            QAccessibleTextSelectionEvent Changed(this, Has ? int(std::min(A, C)) : -1, Has ? int(std::max(A, C)) : -1);
            Tell(Changed);
        }
    }
}

// ---------------------------------------------------------------- input

void TMemo::MoveCaret(TPos To, bool Extend)
{
    const TPos OldCaret = FCaret, OldAnchor = FAnchor;
    To.Line = std::clamp<qsizetype>(To.Line, 0, FStore->Count());
    To.Col = std::clamp<qsizetype>(To.Col, 0, LineLength(To.Line));
    FCaret = To;
    if (!Extend)
        FAnchor = To;
    FFollowEnd = false;
    EnsureCaretVisible();
    viewport()->update();
    ReportMoves(OldCaret, OldAnchor);
}

void TMemo::keyPressEvent(QKeyEvent *E)
{
    if (E == QKeySequence::Copy) {
        CopyToClipboard();
        return;
    }
    if (E == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    for (const TMemoAction &Action : FActions)
        if (E == Action.Key) {
            Action.Do();
            return;
        }
    const bool Shift = E->modifiers() & Qt::ShiftModifier;
    const bool Ctrl = E->modifiers() & Qt::ControlModifier;
    TPos P = FCaret;
    switch (E->key()) {
    case Qt::Key_Left:
        if (P.Col > 0)
            --P.Col;
        else if (P.Line > 0)
            P = TPos{P.Line - 1, LineLength(P.Line - 1)};
        break;
    case Qt::Key_Right:
        if (P.Col < LineLength(P.Line))
            ++P.Col;
        else if (P.Line < FStore->Count())
            P = TPos{P.Line + 1, 0};
        break;
    case Qt::Key_Up: --P.Line; break;
    case Qt::Key_Down: ++P.Line; break;
    case Qt::Key_PageUp: P.Line -= VisibleLines(); break;
    case Qt::Key_PageDown: P.Line += VisibleLines(); break;
    case Qt::Key_Home: P = Ctrl ? TPos{0, 0} : TPos{P.Line, 0}; break;
    case Qt::Key_End: P = Ctrl ? TPos{FStore->Count(), 0} : TPos{P.Line, LineLength(P.Line)}; break;
    default: QAbstractScrollArea::keyPressEvent(E); return;
    }
    MoveCaret(P, Shift);
}

void TMemo::mousePressEvent(QMouseEvent *E)
{
    if (E->button() == Qt::LeftButton)
        MoveCaret(HitTest(E->position().toPoint()), E->modifiers() & Qt::ShiftModifier);
    QAbstractScrollArea::mousePressEvent(E);
}

void TMemo::mouseMoveEvent(QMouseEvent *E)
{
    if (E->buttons() & Qt::LeftButton)
        MoveCaret(HitTest(E->position().toPoint()), true);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *E)
{
    if (E->button() != Qt::LeftButton)
        return;
    const TPos At = HitTest(E->position().toPoint());
    const QString S = LineText(At.Line);
    // Grows both ways from the hit column: in "ab_1 cd", column 2 gives 0 to 4, "ab_1". With no
    // word character on either side the ends stay equal and nothing is selected.
    qsizetype B = At.Col, End = At.Col;
    while (B > 0 && WordChar(S[B - 1]))
        --B;
    while (End < S.size() && WordChar(S[End]))
        ++End;
    SetSelection(TPos{At.Line, B}, TPos{At.Line, End});
}

void TMemo::contextMenuEvent(QContextMenuEvent *E)
{
    QMenu Menu(this);
    QAction *Copy =
        Menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, &TMemo::CopyToClipboard);
    Copy->setShortcut(QKeySequence::Copy);
    Copy->setEnabled(HasSelection());
    Menu.addSeparator();
    QAction *All =
        Menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, &TMemo::SelectAll);
    All->setShortcut(QKeySequence::SelectAll);
    All->setEnabled(FStore->Count() > 0);
    if (!FActions.empty())
        Menu.addSeparator();
    for (const TMemoAction &Action : FActions)
        Menu.addAction(Action.Text, this, Action.Do)->setShortcut(Action.Key);
    if (FOnContextMenu)
        FOnContextMenu(Menu);
    Menu.exec(E->globalPos());
}

void TMemo::focusInEvent(QFocusEvent *E)
{
    QAbstractScrollArea::focusInEvent(E);
    // The caret is painted only while the list has focus, so a change of focus needs a repaint.
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent *E)
{
    QAbstractScrollArea::focusOutEvent(E);
    viewport()->update();
}

#include "ui/Memo.h"

#include "ui/Accessible.h"
#include "ui/EventsFile.h"
#include "ui/Forms.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace {

constexpr int Margin = 2;        // left text margin, as an edit control has
constexpr int FrameMs = 16;      // at most one refresh per display frame
constexpr qsizetype Piece = 256; // long lines are measured and drawn in pieces

bool WordChar(QChar C)
{
    return C.isLetterOrNumber() || C == u'_';
}

} // namespace

TMemo::TMemo(QWidget *Parent) : QAbstractScrollArea(Parent)
{
    InstallAccessibleInterfaces();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    FRefresh.setSingleShot(true);
    FRefresh.setInterval(FrameMs);
    connect(&FRefresh, &QTimer::timeout, this, &TMemo::Refresh);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

// ---------------------------------------------------------------- content

void TMemo::LinesAdd(const QString &Line)
{
    LinesAdd(Line, QDateTime::currentMSecsSinceEpoch());
}

void TMemo::LinesAdd(const QString &Line, std::int64_t At)
{
    const bool HadSelection = HasSelection();
    FStore.Add(Line, At);
    FMaxWidth = std::max(FMaxWidth, ApproxWidth(Line));
    FCaret = FAnchor = TPos{FStore.Count(), 0};
    FFollowEnd = true;
    ScheduleRefresh();
    // A caret that follows arriving lines is not reported: a screen reader
    // would speak each line (it reads a caret move as the last navigation
    // key would), so a flood of events would flood the speech; it asks for
    // the caret when the operator moves it. A selection that goes is said
    // once.
    if (HadSelection && Listening()) {
        QAccessibleTextSelectionEvent Gone(this, -1, -1);
        Tell(Gone);
    }
}

QStringList TMemo::Lines() const
{
    QStringList L;
    L.reserve(FStore.Count());
    for (qsizetype I = 0; I < FStore.Count(); ++I)
        L << FStore.Line(I);
    return L;
}

QString TMemo::Text() const
{
    QString T;
    for (qsizetype I = 0; I < FStore.Count(); ++I) {
        T += FStore.Line(I);
        T += u'\n';
    }
    return T;
}

qsizetype TMemo::CharacterCount() const
{
    return ::CharacterCount(FStore);
}

qsizetype TMemo::OffsetOf(TPos P) const
{
    return ::OffsetOf(FStore, P);
}

TMemo::TPos TMemo::PosOf(qsizetype Offset) const
{
    return ::PosOf(FStore, Offset);
}

QString TMemo::SelectedText() const
{
    return TextBetween(FAnchor, FCaret);
}

void TMemo::SelectAll()
{
    SetSelection(TPos{0, 0}, TPos{FStore.Count(), 0});
}

void TMemo::CopyToClipboard() const
{
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

void TMemo::SaveLines(const QString &Path) const
{
    // Runs on the main thread, so no line is handed over meanwhile: those
    // that arrive are all after the file's last line.
    WriteEventsFile(Path, [this](QIODevice &File) {
        for (qsizetype I = 0; I < FStore.Count(); ++I) {
            const std::string_view Line = FStore.Utf8(I);
            if (File.write(Line.data(), qint64(Line.size())) != qint64(Line.size()) || !File.putChar('\n'))
                return false;
        }
        return true;
    });
}

void TMemo::SaveAs(QString Path)
{
    SaveEventsAs(this, Path, [this](const QString &Chosen) { SaveLines(Chosen); });
}

void TMemo::SetSelection(TPos Anchor, TPos Caret)
{
    const TPos OldCaret = FCaret, OldAnchor = FAnchor;
    FAnchor = ClampPos(FStore, Anchor);
    FCaret = ClampPos(FStore, Caret);
    FFollowEnd = false;
    EnsureCaretVisible();
    viewport()->update();
    ReportMoves(OldCaret, OldAnchor);
}

bool TMemo::Listening() const
{
    return QAccessible::isActive();
}

void TMemo::Tell(QAccessibleEvent &Event)
{
    QAccessible::updateAccessibility(&Event);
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
        if (Had != Has || std::min(Caret, Anchor) != std::min(FCaret, FAnchor) ||
            std::max(Caret, Anchor) != std::max(FCaret, FAnchor)) {
            const qsizetype A = OffsetOf(FAnchor), C = OffsetOf(FCaret);
            QAccessibleTextSelectionEvent Changed(this, Has ? int(std::min(A, C)) : -1, Has ? int(std::max(A, C)) : -1);
            Tell(Changed);
        }
    }
}

// ---------------------------------------------------------------- geometry

int TMemo::LineHeight() const
{
    return fontMetrics().lineSpacing();
}

int TMemo::VisibleLines() const
{
    return std::max(1, viewport()->height() / LineHeight());
}

int TMemo::TextWidth(const QString &S, qsizetype Cols) const
{
    const QFontMetrics M = fontMetrics();
    int W = 0;
    for (qsizetype I = 0; I < Cols; I += Piece)
        W += M.horizontalAdvance(QStringView(S).mid(I, std::min(Piece, Cols - I)).toString());
    return W;
}

int TMemo::ApproxWidth(QStringView S)
{
    // Runs once for every line that arrives: a sum of whole 64ths of a pixel
    // from a table of the font's first 256 characters, measured once per
    // font; only other characters are measured each time.
    if (!FAdvancesKnown) {
        const QFontMetricsF M(font());
        for (int U = 0; U < 256; ++U)
            FAdvance[std::size_t(U)] = std::uint16_t(std::lround(M.horizontalAdvance(QChar(char16_t(U))) * 64));
        FAdvancesKnown = true;
    }
    const char16_t *P = S.utf16();
    const qsizetype N = S.size();
    std::uint64_t W = 0;
    qsizetype I = 0;
    for (; I < N && P[I] < 256; ++I)
        W += FAdvance[P[I]];
    if (I < N) {
        const QFontMetricsF M(font());
        for (; I < N; ++I)
            W += P[I] < 256 ? FAdvance[P[I]] : std::uint64_t(std::lround(M.horizontalAdvance(QChar(P[I])) * 64));
    }
    return int((W + 63) / 64);
}

void TMemo::changeEvent(QEvent *E)
{
    QAbstractScrollArea::changeEvent(E);
    if (E->type() == QEvent::FontChange) {
        FAdvancesKnown = false;
        FMaxWidth = 0;
        for (qsizetype I = 0; I < FStore.Count(); ++I)
            FMaxWidth = std::max(FMaxWidth, ApproxWidth(FStore.Line(I)));
        ScheduleRefresh();
    }
}

TMemo::TPos TMemo::HitTest(QPoint P) const
{
    const qsizetype L = std::clamp<qsizetype>(verticalScrollBar()->value() + P.y() / LineHeight(), 0, FStore.Count());
    const QString S = LineText(L);
    const int X = P.x() + horizontalScrollBar()->value() - Margin;
    const QFontMetrics M = fontMetrics();
    int W = 0;
    qsizetype C = 0;
    for (; C < S.size(); ++C) {
        const int Cw = M.horizontalAdvance(S[C]);
        if (X < W + Cw / 2)
            break;
        W += Cw;
    }
    return TPos{L, C};
}

void TMemo::ScheduleRefresh()
{
    if (!FRefresh.isActive())
        FRefresh.start();
}

void TMemo::UpdateScrollBars()
{
    const int Total = int(std::min<qsizetype>(FStore.Count() + 1, INT32_MAX));
    QScrollBar *V = verticalScrollBar();
    V->setRange(0, std::max(0, Total - VisibleLines()));
    V->setPageStep(VisibleLines());
    V->setSingleStep(1);
    QScrollBar *H = horizontalScrollBar();
    H->setRange(0, std::max(0, FMaxWidth + 2 * Margin - viewport()->width()));
    H->setPageStep(viewport()->width());
    H->setSingleStep(fontMetrics().averageCharWidth());
}

void TMemo::Refresh()
{
    FRefresh.stop();
    UpdateScrollBars();
    if (FFollowEnd) {
        FFollowEnd = false;
        EnsureCaretVisible();
    }
    viewport()->update();
}

void TMemo::EnsureCaretVisible()
{
    UpdateScrollBars();
    QScrollBar *V = verticalScrollBar();
    if (FCaret.Line < V->value())
        V->setValue(int(FCaret.Line));
    else if (FCaret.Line >= V->value() + VisibleLines())
        V->setValue(int(FCaret.Line) - VisibleLines() + 1);
    QScrollBar *H = horizontalScrollBar();
    const int X = TextWidth(LineText(FCaret.Line), FCaret.Col);
    if (X < H->value())
        H->setValue(X);
    else if (X > H->value() + viewport()->width() - 2 * Margin)
        H->setValue(X - viewport()->width() + 2 * Margin);
}

void TMemo::resizeEvent(QResizeEvent *E)
{
    QAbstractScrollArea::resizeEvent(E);
    UpdateScrollBars();
}

// ---------------------------------------------------------------- painting

void TMemo::paintEvent(QPaintEvent *)
{
    QPainter P(viewport());
    const QFontMetrics M = fontMetrics();
    const int H = LineHeight();
    const int First = verticalScrollBar()->value();
    const int Scroll = horizontalScrollBar()->value();
    const int Width = viewport()->width();
    const TPos A = std::min(FCaret, FAnchor), B = std::max(FCaret, FAnchor);
    const QPalette &Pal = palette();

    for (qsizetype L = First; L <= FStore.Count() && (L - First) * H < viewport()->height(); ++L) {
        const int Y = int(L - First) * H;
        const QString S = LineText(L);
        // Skip the pieces left of the view and stop right of it, so that a
        // very long line costs only what shows.
        qsizetype From = 0;
        int X = Margin - Scroll;
        while (From + Piece < S.size()) {
            const int W = M.horizontalAdvance(S.mid(From, Piece));
            if (X + W >= 0)
                break;
            X += W;
            From += Piece;
        }
        qsizetype To = From;
        for (int Right = X; To < S.size() && Right <= Width; To = std::min(S.size(), To + Piece))
            Right += M.horizontalAdvance(S.mid(To, Piece));
        const QString Shown = S.mid(From, To - From);

        P.setPen(Pal.color(QPalette::Text));
        P.drawText(X, Y + M.ascent(), Shown);

        if (A < B && L >= A.Line && L <= B.Line) {
            const qsizetype C0 = L == A.Line ? A.Col : 0;
            const qsizetype C1 = L == B.Line ? B.Col : S.size();
            const int X0 = C0 <= From ? X : X + M.horizontalAdvance(S.mid(From, C0 - From));
            int X1 = C1 <= From ? X : X + M.horizontalAdvance(S.mid(From, std::min(C1, To) - From));
            if (L < B.Line)
                X1 += M.averageCharWidth(); // the line break is selected too
            const QRect Sel(X0, Y, std::max(0, X1 - X0), H);
            P.fillRect(Sel, Pal.color(QPalette::Highlight));
            P.save();
            P.setClipRect(Sel);
            P.setPen(Pal.color(QPalette::HighlightedText));
            P.drawText(X, Y + M.ascent(), Shown);
            P.restore();
        }
        if (L == FCaret.Line && hasFocus()) {
            const int Cx = X + M.horizontalAdvance(S.mid(From, std::max<qsizetype>(0, FCaret.Col - From)));
            P.fillRect(QRect(Cx, Y, 1, H), Pal.color(QPalette::Text));
        }
    }
}

// ---------------------------------------------------------------- input

void TMemo::MoveCaret(TPos To, bool Extend)
{
    const TPos OldCaret = FCaret, OldAnchor = FAnchor;
    To.Line = std::clamp<qsizetype>(To.Line, 0, FStore.Count());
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
    if (E == QKeySequence::Save) {
        SaveAs();
        return;
    }
    if (FOnBrowse && E == QKeySequence::Find) {
        Browse();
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
        else if (P.Line < FStore.Count())
            P = TPos{P.Line + 1, 0};
        break;
    case Qt::Key_Up: --P.Line; break;
    case Qt::Key_Down: ++P.Line; break;
    case Qt::Key_PageUp: P.Line -= VisibleLines(); break;
    case Qt::Key_PageDown: P.Line += VisibleLines(); break;
    case Qt::Key_Home: P = Ctrl ? TPos{0, 0} : TPos{P.Line, 0}; break;
    case Qt::Key_End: P = Ctrl ? TPos{FStore.Count(), 0} : TPos{P.Line, LineLength(P.Line)}; break;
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
    All->setEnabled(FStore.Count() > 0);
    Menu.addSeparator();
    QAction *Save = Menu.addAction(QStringLiteral("Ereignisse speichern …"), this, [this] { SaveAs(); });
    Save->setShortcut(QKeySequence::Save);
    if (FOnBrowse) {
        QAction *Open = Menu.addAction(BrowseText(), this, FOnBrowse);
        Open->setShortcut(QKeySequence::Find);
    }
    Menu.exec(E->globalPos());
}

void TMemo::focusInEvent(QFocusEvent *E)
{
    QAbstractScrollArea::focusInEvent(E);
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent *E)
{
    QAbstractScrollArea::focusOutEvent(E);
    viewport()->update();
}

// The list's view: its geometry, scrolling and painting.
#include "ui/Memo.h"

#include <QPainter>
#include <QScrollBar>

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Maps between stored lines and pixels, keeps the scroll bars in step and paints what shows. The
// vertical bar counts lines, the horizontal one pixels. Added lines merely start a timer; when it
// fires, Refresh renews the ranges, scrolls to the caret if the end is being followed, and
// repaints. Hit testing, scrolling and painting all accept the line index Count(), the empty line
// after the last break, where the caret rests after an addition.
constexpr int Margin = 2;        // left text margin, as an edit control has
constexpr qsizetype Piece = 256; // long lines are measured and drawn in pieces

} // namespace

// ---------------------------------------------------------------- geometry

int TMemo::LineHeight() const
{
    return fontMetrics().lineSpacing();
}

int TMemo::VisibleLines() const
{
    // Counts whole lines: 100 pixels at 15 a line give 6. The minimum of 1 keeps the page keys
    // moving in a very low window.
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
#if defined(__SSE2__)
    // Sixteen, then eight at a time while all of them are in the table,
    // with one test of them in vectors: most lines are all in it.
    const auto InTable = [P](qsizetype At, __m128i Also) {
        const __m128i Units = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(P + At)), Also);
        return _mm_movemask_epi8(
                   _mm_cmpeq_epi16(_mm_and_si128(Units, _mm_set1_epi16(short(0xFF00))), _mm_setzero_si128())) == 0xFFFF;
    };
    // Unsigned throughout: eight advances fit 32 bits.
    const auto Eight = [&](qsizetype At) {
        return (std::uint32_t(FAdvance[P[At]]) + FAdvance[P[At + 1]]) +
               (std::uint32_t(FAdvance[P[At + 2]]) + FAdvance[P[At + 3]]) +
               (std::uint32_t(FAdvance[P[At + 4]]) + FAdvance[P[At + 5]]) +
               (std::uint32_t(FAdvance[P[At + 6]]) + FAdvance[P[At + 7]]);
    };
    for (; I + 16 <= N && InTable(I, _mm_loadu_si128(reinterpret_cast<const __m128i *>(P + I + 8))); I += 16)
        W += std::uint64_t(Eight(I)) + Eight(I + 8);
    for (; I + 8 <= N && InTable(I, _mm_setzero_si128()); I += 8)
        W += Eight(I);
#endif
    // Four at a time while all four are in the table, with one test for
    // them.
    for (; I + 4 <= N && (P[I] | P[I + 1] | P[I + 2] | P[I + 3]) < 256; I += 4)
        W += std::uint64_t(FAdvance[P[I]] + FAdvance[P[I + 1]]) + (FAdvance[P[I + 2]] + FAdvance[P[I + 3]]);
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
        // The widest line measured anew, not every line: the list may hold
        // far more than memory does.
        FMaxWidth = FWidest >= 0 && FWidest < FStore->Count() ? ApproxWidth(FStore->Line(FWidest)) : 0;
        ScheduleRefresh();
    }
}

TMemo::TPos TMemo::HitTest(QPoint P) const
{
    const qsizetype L = std::clamp<qsizetype>(verticalScrollBar()->value() + P.y() / LineHeight(), 0, FStore->Count());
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
    // A running timer is not restarted, or a steady stream of lines would keep putting the refresh
    // off.
    if (!FRefresh.isActive())
        FRefresh.start();
}

void TMemo::UpdateScrollBars()
{
    const int Total = int(std::min<qsizetype>(FStore->Count() + 1, INT32_MAX));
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
    // Lines added since the last refresh are not in the range yet, and setValue would stop at the
    // old maximum.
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

    for (qsizetype L = First; L <= FStore->Count() && (L - First) * H < viewport()->height(); ++L) {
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

/*
 * Draws one row in layers, each over the one before: the background, the dimmed time, the boxes
 * behind the pattern's matches and last the text. The left edge moves past the time once, and
 * boxes and text both measure from there, so a box lies behind its own characters.
 */
#include "window/RowPainter.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

void PaintEventRow(QPainter &P, const QRect &Rect, const TFilteredRows &Rows, qsizetype Row, const TRowLook &Look)
{
    const bool Mark = Rows.IsMark(Row);
    QColor Back;
    // The first that applies wins: selection hides a rule's colour, and that hides the alternate
    // background of a mark row. With none, Back stays invalid and nothing is filled.
    if (Look.Selected)
        Back = Look.Colours.color(Look.Group, QPalette::Highlight);
    else if (Look.Rule.isValid())
        Back = Look.Rule;
    else if (Mark)
        Back = Look.Colours.color(Look.Group, QPalette::AlternateBase);
    if (Back.isValid())
        P.fillRect(Rect, Back);
    QFont Font = Look.Font;
    Font.setItalic(Mark);
    P.setFont(Font);
    const QFontMetrics M(Font);
    const QColor Ink = Look.Colours.color(Look.Group, Look.Selected ? QPalette::HighlightedText : QPalette::Text);
    QRect R = Rect.adjusted(4, 0, -4, 0);
    const QString Time = EventTimeText(Rows.Time(Row), Rows.WithDate());
    QColor Dim = Ink;
    Dim.setAlphaF(0.6f);
    P.setPen(Dim);
    P.drawText(R, Qt::AlignLeft | Qt::AlignVCenter, Time);
    R.setLeft(R.left() + M.horizontalAdvance(Time + QStringLiteral("  ")));
    const QString Text = Rows.Text(Row);
    if (const TPatternPtr &Pattern = Rows.Pattern(); !Mark && Pattern) {
        // The marks behind the text, at most a screen's width of them.
        qsizetype From = 0, Length = 0;
        for (int I = 0; I < 64; ++I) {
            const qsizetype At = Pattern->Find(Text, From, Length);
            if (At < 0 || (Length == 0 && At >= Text.size()))
                break;
            const int X = R.left() + M.horizontalAdvance(Text.left(At));
            const int W = std::max(1, M.horizontalAdvance(Text.mid(At, Length)));
            if (X > R.right())
                break;
            P.fillRect(QRect(X, R.top(), W, R.height()), QColor(255, 214, 0, 160));
            // An empty match still moves on by one, or the search would find it at the same place
            // again.
            From = At + std::max<qsizetype>(Length, 1);
        }
    }
    P.setPen(Ink);
    P.drawText(R, Qt::AlignLeft | Qt::AlignVCenter, Text);
}

// How a row of the event viewer looks: its time dimmed, then its text with
// every match of the filter marked; a rule's colour behind it, a mark row
// in italics on the alternate background.
#pragma once

#include "events/FilteredRows.h"

#include <QColor>
#include <QFont>
#include <QPalette>

class QPainter;
class QRect;

struct TRowLook {
    bool Selected = false;
    QColor Rule; // the first marking rule's colour, or none
    QPalette Colours;
    QPalette::ColorGroup Group = QPalette::Active;
    QFont Font;
};

void PaintEventRow(QPainter &P, const QRect &Rect, const TFilteredRows &Rows, qsizetype Row, const TRowLook &Look);

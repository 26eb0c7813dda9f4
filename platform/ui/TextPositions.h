// Positions in a list of lines seen as one text, each line followed by a
// line break: the arithmetic behind the event list's caret, selection and
// accessible text, without a widget.
#pragma once

#include "runtime/LineList.h"

#include <QString>

struct TTextPos {
    qsizetype Line = 0; // 0..Count(); Count() is the empty line after the last break
    qsizetype Col = 0;  // UTF-16 offset in the line
    auto operator<=>(const TTextPos &) const = default;
};

// UTF-16 length of line L; 0 for the empty line after the last break.
qsizetype LineLengthAt(const TLineList &Lines, qsizetype L);
// Characters of the whole text, line breaks included.
qsizetype CharacterCount(const TLineList &Lines);
// Offset of P in the whole text.
qsizetype OffsetOf(const TLineList &Lines, TTextPos P);
// The position at Offset; offsets past the end give the end.
TTextPos PosOf(const TLineList &Lines, qsizetype Offset);
// P moved inside the text: line and column cut to what exists.
TTextPos ClampPos(const TLineList &Lines, TTextPos P);
// The text between two positions, in either order, line breaks as "\n".
QString TextBetween(const TLineList &Lines, TTextPos A, TTextPos B);

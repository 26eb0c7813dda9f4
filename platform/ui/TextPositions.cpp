#include "ui/TextPositions.h"

#include "runtime/TextEncoding.h"

#include <algorithm>

qsizetype LineLengthAt(const TLineList &Lines, qsizetype L)
{
    return L >= 0 && L < Lines.Count() ? Lines.Length(L) : 0;
}

qsizetype CharacterCount(const TLineList &Lines)
{
    return Lines.Start(Lines.Count());
}

qsizetype OffsetOf(const TLineList &Lines, TTextPos P)
{
    return Lines.Start(std::clamp<qsizetype>(P.Line, 0, Lines.Count())) + P.Col;
}

TTextPos PosOf(const TLineList &Lines, qsizetype Offset)
{
    Offset = std::max<qsizetype>(Offset, 0);
    if (Offset >= CharacterCount(Lines))
        return TTextPos{Lines.Count(), 0};
    const qsizetype L = Lines.LineAt(Offset);
    // An offset on a line break stays at the end of its line.
    return TTextPos{L, std::min(Offset - Lines.Start(L), Lines.Length(L))};
}

TTextPos ClampPos(const TLineList &Lines, TTextPos P)
{
    P.Line = std::clamp<qsizetype>(P.Line, 0, Lines.Count());
    P.Col = std::clamp<qsizetype>(P.Col, 0, LineLengthAt(Lines, P.Line));
    return P;
}

QString TextBetween(const TLineList &Lines, TTextPos A, TTextPos B)
{
    if (B < A)
        std::swap(A, B);
    if (A == B)
        return QString();
    auto LineText = [&](qsizetype L) { return L < Lines.Count() ? Lines.Line(L) : QString(); };
    if (A.Line == B.Line)
        return LineText(A.Line).mid(A.Col, B.Col - A.Col);
    QString T;
    T.reserve(OffsetOf(Lines, B) - OffsetOf(Lines, A));
    T += LineText(A.Line).mid(A.Col);
    T += u'\n';
    // The lines between go as the store keeps them, many at a time: a large
    // selection's copy is then a few decodes, not one string a line.
    Lines.ForEachText(A.Line + 1, B.Line, [&](std::string_view Text) {
        T += IndyTextEncoding_UTF8().GetString(Text.data(), qsizetype(Text.size()));
        return true;
    });
    T += LineText(B.Line).left(B.Col);
    return T;
}

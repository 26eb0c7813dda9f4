#include "ui/TextPositions.h"

#include <algorithm>

qsizetype LineLengthAt(const TLineStore &Lines, qsizetype L)
{
    return L >= 0 && L < Lines.Count() ? Lines.Length(L) : 0;
}

qsizetype CharacterCount(const TLineStore &Lines)
{
    qsizetype N = 0;
    for (qsizetype I = 0; I < Lines.Count(); ++I)
        N += Lines.Length(I) + 1;
    return N;
}

qsizetype OffsetOf(const TLineStore &Lines, TTextPos P)
{
    qsizetype N = 0;
    for (qsizetype I = 0; I < P.Line; ++I)
        N += Lines.Length(I) + 1;
    return N + P.Col;
}

TTextPos PosOf(const TLineStore &Lines, qsizetype Offset)
{
    qsizetype L = 0;
    Offset = std::max<qsizetype>(Offset, 0);
    while (L < Lines.Count() && Offset > Lines.Length(L)) {
        Offset -= Lines.Length(L) + 1;
        ++L;
    }
    return TTextPos{L, std::clamp<qsizetype>(Offset, 0, LineLengthAt(Lines, L))};
}

TTextPos ClampPos(const TLineStore &Lines, TTextPos P)
{
    P.Line = std::clamp<qsizetype>(P.Line, 0, Lines.Count());
    P.Col = std::clamp<qsizetype>(P.Col, 0, LineLengthAt(Lines, P.Line));
    return P;
}

QString TextBetween(const TLineStore &Lines, TTextPos A, TTextPos B)
{
    if (B < A)
        std::swap(A, B);
    if (A == B)
        return QString();
    auto LineText = [&](qsizetype L) { return L < Lines.Count() ? Lines.Line(L) : QString(); };
    if (A.Line == B.Line)
        return LineText(A.Line).mid(A.Col, B.Col - A.Col);
    QString T = LineText(A.Line).mid(A.Col);
    for (qsizetype L = A.Line + 1; L < B.Line; ++L)
        T += u'\n' + LineText(L);
    T += u'\n' + LineText(B.Line).left(B.Col);
    return T;
}

// Caret, selection and accessible-text arithmetic over lines, without a widget.
#include "ui/TextPositions.h"

#include <gtest/gtest.h>

namespace {

TLineStore Store(std::initializer_list<const char *> Lines)
{
    TLineStore S;
    for (const char *L : Lines)
        S.Add(QString::fromUtf8(L), 0);
    return S;
}

TEST(TextPositions, OffsetsAndPositionsRoundTripOverLinesAndBreaks)
{
    // The text "ab\n\nÜcd\n": offsets 0..7, the end is the empty line 3.
    const TLineStore S = Store({"ab", "",
                                "\xC3\x9C"
                                "cd"});
    EXPECT_EQ(CharacterCount(S), 8);
    const struct {
        qsizetype Offset;
        TTextPos Pos;
    } Cases[] = {{0, {0, 0}}, {2, {0, 2}}, {3, {1, 0}}, {4, {2, 0}}, {7, {2, 3}}, {8, {3, 0}}};
    for (const auto &C : Cases) {
        EXPECT_EQ(PosOf(S, C.Offset), C.Pos) << C.Offset;
        EXPECT_EQ(OffsetOf(S, C.Pos), C.Offset) << C.Offset;
    }
    EXPECT_EQ(PosOf(S, 99), (TTextPos{3, 0})) << "past the end is the end";
    EXPECT_EQ(PosOf(S, -5), (TTextPos{0, 0}));
}

TEST(TextPositions, ClampAndTextBetweenInEitherOrder)
{
    const TLineStore S = Store({"erste", "zweite", "dritte"});
    EXPECT_EQ(ClampPos(S, {1, 99}), (TTextPos{1, 6}));
    EXPECT_EQ(ClampPos(S, {9, 4}), (TTextPos{3, 0}));
    EXPECT_EQ(ClampPos(S, {-1, -1}), (TTextPos{0, 0}));
    EXPECT_EQ(TextBetween(S, {0, 2}, {0, 4}), QStringLiteral("st"));
    EXPECT_EQ(TextBetween(S, {2, 3}, {0, 3}), QStringLiteral("te\nzweite\ndri"));
    EXPECT_EQ(TextBetween(S, {1, 0}, {3, 0}), QStringLiteral("zweite\ndritte\n"));
    EXPECT_EQ(TextBetween(S, {1, 2}, {1, 2}), QString());
}

} // namespace

// Lines of very uneven length, so that the guess from the average is far
// off: every offset still finds its line.
TEST(LineStore, FindsTheLineOfEveryOffset)
{
    TLineStore S;
    std::vector<qsizetype> Starts;
    qsizetype End = 0;
    for (int I = 0; I < 3000; ++I) {
        const int Length = I % 97 == 0 ? 5000 : (I * 37) % 11; // a few long lines among short and empty ones
        Starts.push_back(End);
        S.Add(QString(Length, u'x'), I);
        End += Length + 1;
    }
    ASSERT_EQ(S.Start(S.Count()), End);
    qsizetype Line = 0;
    for (qsizetype Offset = 0; Offset < End; ++Offset) {
        while (Line + 1 < qsizetype(Starts.size()) && Starts[std::size_t(Line + 1)] <= Offset)
            ++Line;
        ASSERT_EQ(S.LineAt(Offset), Line) << Offset;
    }
}

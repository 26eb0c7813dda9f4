// Caret, selection and accessible-text arithmetic over lines, without a widget.
#include "ui/TextPositions.h"

#include <gtest/gtest.h>

namespace {

TLineStore Store(std::initializer_list<const char *> Lines)
{
    TLineStore S;
    for (const char *L : Lines)
        S.Add(QString::fromUtf8(L));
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

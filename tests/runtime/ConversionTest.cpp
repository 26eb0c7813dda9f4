/*
 * Checks number parsing, number writing and the text shown for a failure. StrToInt and the full
 * stop rule are run over tables whose loops carry on after a mismatch, so one run reports all bad
 * rows. Refused input has to raise EConvertError with the German message, and nested exceptions
 * are built by hand to see which message FailureText picks.
 */
#include "runtime/SysUtils.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Case {
    const char *Text;
    std::optional<std::int32_t> Value; // nullopt: refused
};

// Leading blanks are skipped, but a trailing blank or a tab is refused. Decimal input is held to
// the signed 32-bit range, while hexadecimal input may fill all 32 bits, so $FFFFFFFF reads as -1.
// Leading zeros do not count towards the limit: $000000001 is 1, $100000000 is refused.
TEST(StrToInt, FollowsRuntimeRules)
{
    const Case Cases[] = {
        {"31285", 31285},
        {" 31285", 31285},
        {"   -12", -12},
        {"+7", 7},
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$7A35", 31285},
        {"0x7A35", 31285},
        {"0X7a35", 31285},
        {"x10", 16},
        {"X10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"$000000001", 1},
        {"31285 ", std::nullopt},
        {"\t1", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"+-1", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$100000000", std::nullopt},
        {"12a", std::nullopt},
        {"abc", std::nullopt},
        {"1 2", std::nullopt},
        {"\xd9\xa1", std::nullopt}, // Arabic-Indic digit one
    };
    for (const Case &C : Cases) {
        const QString Text = QString::fromUtf8(C.Text);
        if (C.Value) {
            EXPECT_EQ(StrToInt(Text), *C.Value) << C.Text;
        } else {
            try {
                StrToInt(Text);
                ADD_FAILURE() << "accepted: '" << C.Text << "'";
            } catch (const EConvertError &E) {
                // The message quotes the input unchanged, blanks included.
                EXPECT_EQ(E.Message(), QStringLiteral("'%1' ist kein gültiger Integerwert").arg(Text));
            }
        }
    }
}

TEST(IntToStr, WritesPlainDecimal)
{
    EXPECT_EQ(IntToStr(0), QStringLiteral("0"));
    EXPECT_EQ(IntToStr(-5), QStringLiteral("-5"));
    // The lowest value has no positive counterpart in 32 bits, so it cannot be written by negating
    // it first.
    EXPECT_EQ(IntToStr(INT32_MIN), QStringLiteral("-2147483648"));
    EXPECT_EQ(IntToStr(1234567), QStringLiteral("1234567"));
}

TEST(FailureText, FullStopRule)
{
    // In this table a full stop is added just when the last character's code is above that of the
    // full stop itself, as for digits, letters, colon and question mark. The literals with \x9f
    // are split because a hex escape would swallow the following e.
    const struct {
        const char *Message;
        const char *Shown;
    } Cases[] = {
        {"Fehler", "Fehler."},
        {"Code 7", "Code 7."},
        {"Achtung:", "Achtung:."},
        {"Wirklich?", "Wirklich?."},
        {"Fertig.", "Fertig."},
        {"Halt!", "Halt!"},
        {"(so)", "(so)"},
        {"eins,", "eins,"},
        {"Ende ", "Ende "},
        {"", ""},
        {"Zeile\r\n", "Zeile\r\n"},
        {"Stra\xc3\x9f"
         "e",
         "Stra\xc3\x9f"
         "e."},
    };
    for (const auto &C : Cases) {
        const auto Failure = std::make_exception_ptr(Exception(QString::fromUtf8(C.Message)));
        EXPECT_EQ(FailureText(Failure), QString::fromUtf8(C.Shown)) << C.Message;
    }
}

TEST(FailureText, InnermostNonEmptyMessage)
{
    Exception Outer(QStringLiteral("außen"));
    Exception Middle(QStringLiteral("mitte"));
    // The inner exception must be set before the next line, since make_exception_ptr takes a copy
    // of Middle.
    Middle.SetInnerException(std::make_exception_ptr(Exception(QStringLiteral("innen"))));
    Outer.SetInnerException(std::make_exception_ptr(Middle));
    EXPECT_EQ(FailureText(std::make_exception_ptr(Outer)), QStringLiteral("innen."));

    Exception EmptyInner(QStringLiteral("außen"));
    EmptyInner.SetInnerException(std::make_exception_ptr(Exception(QString())));
    EXPECT_EQ(FailureText(std::make_exception_ptr(EmptyInner)), QStringLiteral("außen."));
}

} // namespace

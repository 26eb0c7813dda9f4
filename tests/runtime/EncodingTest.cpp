/*
 * Checks how text becomes bytes and bytes become text in the UTF-8 and ASCII encodings, above all
 * for input that is malformed. Each table pairs a text with its bytes; Utf8 is run over the tables
 * for encoding and FromUtf8 over the one for decoding. Both directions replace what they can't
 * represent by U+FFFD, so a pair from one table need not hold in the other direction.
 */
#include "runtime/TextEncoding.h"

#include <gtest/gtest.h>

namespace {

QByteArray Utf8(const QString &S)
{
    return IndyTextEncoding_UTF8().GetBytes(S);
}

QString FromUtf8(const QByteArray &B)
{
    return IndyTextEncoding_UTF8().GetString(B.constData(), B.size());
}

struct EncodeCase {
    const char *Name;
    QString Text;
    QByteArray Bytes;
};

TEST(Utf8Encoding, EncodesWithoutMarkAndReplacesLoneSurrogates)
{
    // A surrogate without its partner becomes U+FFFD, the bytes EF BF BD, and its neighbour
    // survives: D800 followed by "x" gives EF BF BD 78.
    const EncodeCase Cases[] = {
        {"empty", QString(), QByteArray()},
        {"A and U umlaut", QStringLiteral("A\u00DC"), QByteArray::fromHex("41C39C")},
        {"euro sign", QStringLiteral("\u20AC"), QByteArray::fromHex("E282AC")},
        {"surrogate pair", QString::fromUtf16(u"\U0001F600"), QByteArray::fromHex("F09F9880")},
        {"lone high surrogate", QString(QChar(0xD800)) + u'x', QByteArray::fromHex("EFBFBD78")},
        {"lone low surrogate", QString(QChar(0xDC00)), QByteArray::fromHex("EFBFBD")},
        {"high surrogate at end", u'a' + QString(QChar(0xDBFF)), QByteArray::fromHex("61EFBFBD")},
        {"control characters kept", QStringLiteral("a\r\nb"), QByteArray("a\r\nb")},
        {"byte-order mark character kept", QString(QChar(0xFEFF)), QByteArray::fromHex("EFBBBF")},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(Utf8(C.Text).toHex(' '), C.Bytes.toHex(' ')) << C.Name;
}

// Runs of ASCII go many units at a time: a character that is not ASCII at
// every place of a run, at its ends and across the steps, is encoded as a
// character by itself is.
TEST(Utf8Encoding, ACharacterOutsideAsciiAtAnyPlaceOfARunIsEncodedWhole)
{
    // The values lie on both sides of the ASCII limit, 7F and 80. U+0100 has a low byte of 00, so
    // a check that looked at low bytes alone would take it for ASCII.
    const EncodeCase Odd[] = {
        {"U umlaut", QStringLiteral("\u00DC"), QByteArray::fromHex("C39C")},
        {"DEL stays ASCII", QString(QChar(0x7F)), QByteArray::fromHex("7F")},
        {"U+0080", QString(QChar(0x80)), QByteArray::fromHex("C280")},
        {"U+0100, past a byte", QString(QChar(0x100)), QByteArray::fromHex("C480")},
        {"euro sign", QStringLiteral("\u20AC"), QByteArray::fromHex("E282AC")},
        {"surrogate pair", QString::fromUtf16(u"\U0001F600"), QByteArray::fromHex("F09F9880")},
        {"lone high surrogate", QString(QChar(0xD800)), QByteArray::fromHex("EFBFBD")},
    };
    // Lengths 0 to 40 with each place from 0 to Length give 861 texts for each odd character.
    for (const auto &C : Odd)
        for (int Length = 0; Length <= 40; ++Length)
            for (int At = 0; At <= Length; ++At) {
                QString Text;
                QByteArray Want;
                for (int I = 0; I < Length; ++I) {
                    const char A = char('a' + I % 26);
                    if (I == At) {
                        Text += C.Text;
                        Want += C.Bytes;
                    }
                    Text += QLatin1Char(A);
                    Want += A;
                }
                if (At == Length) {
                    Text += C.Text;
                    Want += C.Bytes;
                }
                ASSERT_EQ(Utf8(Text).toHex(' '), Want.toHex(' ')) << C.Name << ", length " << Length << ", at " << At;
            }
}

TEST(Utf8Encoding, DecodesKeepingMarkAndReplacingMalformedSequences)
{
    // One U+FFFD stands for each broken piece, not for each byte: E2 82 at the end is one valid
    // beginning and gives one. In ED A0 80 the A0 can't follow ED, so all three bytes stand alone
    // and give three. C3 41 gives one and keeps the "A".
    const QString R(QChar(0xFFFD));
    const EncodeCase Cases[] = {
        {"empty", QString(), QByteArray()},
        {"A and U umlaut", QStringLiteral("A\u00DC"), QByteArray::fromHex("41C39C")},
        {"mark at start stays", QString(QChar(0xFEFF)) + u'A', QByteArray::fromHex("EFBBBF41")},
        {"four-byte sequence", QString::fromUtf16(u"\U0001F600"), QByteArray::fromHex("F09F9880")},
        {"truncated two-byte", R + u'A', QByteArray::fromHex("C341")},
        {"truncated at end", u'a' + R, QByteArray::fromHex("61E282")},
        {"stray continuation", R + R, QByteArray::fromHex("8080")},
        {"invalid byte FF", R, QByteArray::fromHex("FF")},
        {"overlong NUL", R + R, QByteArray::fromHex("C080")},
        {"encoded surrogate", R + R + R, QByteArray::fromHex("EDA080")},
        {"beyond U+10FFFF", R + R + R + R, QByteArray::fromHex("F4908080")},
        {"NUL byte kept", QString(QChar(0)) + u'x', QByteArray::fromHex("0078")},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(FromUtf8(C.Bytes), C.Text) << C.Name;
}

TEST(Utf8Encoding, RoundTripsEveryBmpCharacterOutsideSurrogates)
{
    QString All;
    // The counter is wider than 16 bits because a char16_t would wrap from FFFF to 0 and the loop
    // would not end. Without the 2048 surrogates 63488 characters remain, NUL and U+FEFF among
    // them.
    for (char32_t U = 0; U < 0x10000; ++U)
        if (U < 0xD800 || U > 0xDFFF)
            All += QChar(char16_t(U));
    EXPECT_EQ(FromUtf8(Utf8(All)), All);
    EXPECT_EQ(Utf8(All), All.toUtf8());
}

TEST(AsciiEncoding, MapsHighBytesToReplacementAndKeepsNul)
{
    const QByteArray Bytes = QByteArray::fromHex("41007F80FF");
    // 7F is the last ASCII value and stays; 80 and FF each become one U+FFFD.
    const QString Expected = QStringLiteral("A") + QChar(0) + QChar(0x7F) + QChar(0xFFFD) + QChar(0xFFFD);
    EXPECT_EQ(IndyTextEncoding_ASCII().GetString(Bytes.constData(), Bytes.size()), Expected);
    EXPECT_EQ(IndyTextEncoding_ASCII().GetBytes(QStringLiteral("{AB}")), QByteArray("{AB}"));
}

} // namespace

/*
 * Converts between numbers and text, and turns failures into the words a user sees. One scanner
 * parses integers and reports by its result; the raising form wraps it. A failure's text comes
 * from following its inner exceptions to the end of the chain, then goes through the full-stop
 * rule. The functions share no changing state, so they can be called in any order.
 */
#include "runtime/SysUtils.h"

#include <cstring>

Exception::Exception(const QString &Msg) : FMessage(Msg), FWhat(Msg.toStdString()) {}

Exception::~Exception() = default;

QString IntToStr(std::int32_t Value)
{
    return QString::number(Value);
}

namespace {

int HexDigit(QChar C)
{
    const char16_t U = C.unicode();
    if (U >= u'0' && U <= u'9')
        return U - u'0';
    if (U >= u'a' && U <= u'f')
        return U - u'a' + 10;
    if (U >= u'A' && U <= u'F')
        return U - u'A' + 10;
    return -1;
}

} // namespace

// Value is written only on success. Blanks are skipped in front only: "12 " fails.
bool TryStrToInt(const QString &S, std::int32_t &Value)
{
    const qsizetype N = S.size();
    qsizetype I = 0;
    while (I < N && S[I] == u' ')
        ++I;
    bool Negative = false;
    if (I < N && (S[I] == u'+' || S[I] == u'-')) {
        Negative = S[I] == u'-';
        ++I;
    }
    bool Hex = false;
    if (I < N && (S[I] == u'$' || S[I] == u'x' || S[I] == u'X')) {
        Hex = true;
        ++I;
    } else if (I + 1 < N && S[I] == u'0' && (S[I + 1] == u'x' || S[I + 1] == u'X')) {
        Hex = true;
        I += 2;
    }
    if (I >= N)
        return false; // empty, blanks, a sign or a prefix alone

    if (Hex) {
        std::uint32_t Bits = 0;
        int Significant = 0;
        for (; I < N; ++I) {
            const int D = HexDigit(S[I]);
            if (D < 0)
                return false;
            // Leading zeros are not counted: "$000000001" is 1, while "$100000000" has nine digits
            // and is refused before a bit is shifted out.
            if (Significant > 0 || D != 0)
                ++Significant;
            if (Significant > 8)
                return false;
            Bits = (Bits << 4) | std::uint32_t(D);
        }
        // Hex digits are a bit pattern: "$FFFFFFFF" gives -1, and "-$1" wraps to the same.
        if (Negative)
            Bits = 0u - Bits;
        Value = std::int32_t(Bits);
        return true;
    }

    std::int64_t Magnitude = 0;
    // Tested after each digit, so Magnitude stays far below the 64-bit limit.
    const std::int64_t Limit = Negative ? 2147483648LL : 2147483647LL;
    for (; I < N; ++I) {
        const char16_t U = S[I].unicode();
        if (U < u'0' || U > u'9')
            return false;
        Magnitude = Magnitude * 10 + (U - u'0');
        if (Magnitude > Limit)
            return false;
    }
    Value = std::int32_t(Negative ? -Magnitude : Magnitude);
    return true;
}

std::int32_t StrToInt(const QString &S)
{
    std::int32_t Value = 0;
    if (!TryStrToInt(S, Value))
        throw EConvertError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(S));
    return Value;
}

QString WithFullStop(const QString &Text)
{
    if (!Text.isEmpty() && Text.back().unicode() > u'.')
        return Text + u'.';
    return Text;
}

// Failure must not be null, as rethrowing a null pointer is undefined.
QString FailureText(const std::exception_ptr &Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const Exception &E) {
        QString Text = E.Message();
        // Walk to the innermost inner exception.
        std::exception_ptr Inner = E.InnerException();
        QString Innermost;
        bool HasInner = false;
        while (Inner) {
            try {
                std::rethrow_exception(Inner);
            } catch (const Exception &I) {
                Innermost = I.Message();
                HasInner = true;
                // The exception being handled lives until its handler ends, so Inner can be
                // replaced here.
                Inner = I.InnerException();
            } catch (const std::exception &I) {
                Innermost = QString::fromLocal8Bit(I.what());
                HasInner = true;
                Inner = nullptr;
            } catch (...) {
                Inner = nullptr;
            }
        }
        // An empty innermost message leaves the outer text, even if one between them had words.
        if (HasInner && !Innermost.isEmpty())
            Text = Innermost;
        return WithFullStop(Text);
    } catch (const std::exception &E) {
        return WithFullStop(QString::fromLocal8Bit(E.what()));
    } catch (...) {
        return QString();
    }
}

QString SystemErrorWords(int Errno)
{
    char Buf[256];
    // The GNU form returns the text's address, which need not be Buf.
    return QString::fromLocal8Bit(strerror_r(Errno, Buf, sizeof Buf));
}

QString SecondsText(int Ms)
{
    // Ten significant digits suffice for any int: 2147483647 gives "2147483,647".
    return QString::number(Ms / 1000.0, 'g', 10).replace(u'.', u',');
}

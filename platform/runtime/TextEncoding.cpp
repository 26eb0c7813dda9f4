#include "runtime/TextEncoding.h"

#include "runtime/ByteScan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char16_t Replacement = 0xFFFD;

// Writes one code point as one to four bytes and returns the position behind them. The caller
// provides the room and has already sorted out surrogates. For example, U+20AC takes the
// three-byte branch and gives E2 82 AC.
char *PutUtf8(char *O, char32_t Cp)
{
    if (Cp < 0x80) {
        *O++ = char(Cp);
    } else if (Cp < 0x800) {
        *O++ = char(0xC0 | (Cp >> 6));
        *O++ = char(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        *O++ = char(0xE0 | (Cp >> 12));
        *O++ = char(0x80 | ((Cp >> 6) & 0x3F));
        *O++ = char(0x80 | (Cp & 0x3F));
    } else {
        *O++ = char(0xF0 | (Cp >> 18));
        *O++ = char(0x80 | ((Cp >> 12) & 0x3F));
        *O++ = char(0x80 | ((Cp >> 6) & 0x3F));
        *O++ = char(0x80 | (Cp & 0x3F));
    }
    return O;
}

} // namespace

std::size_t Utf8EncodeTo(QStringView Text, char *Out)
{
    char *O = Out;
    const qsizetype N = Text.size();
    const char16_t *S = Text.utf16();
    for (qsizetype I = 0; I < N; ++I) {
#if defined(__SSE2__)
        // Runs of ASCII go sixteen units at a time where the processor
        // has the vectors for it (every x86-64 does), then four at a time.
        // A run's last units go as the sixteen that end the text, once the
        // run reaches back that far: those before them are ASCII already
        // written, and are written again as they are.
        const qsizetype Run = I;
        while (I < N && N - Run >= 16) {
            const qsizetype At = std::min(I, N - 16);
            const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i *>(S + At));
            const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i *>(S + At + 8));
            const __m128i High = _mm_and_si128(_mm_or_si128(A, B), _mm_set1_epi16(short(0xFF80)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(High, _mm_setzero_si128())) != 0xFFFF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(O - (I - At)), _mm_packus_epi16(A, B));
            O += 16 - (I - At);
            I = At + 16;
        }
        if (I >= N)
            break;
#endif
        // Runs of ASCII go four units at a time.
        while (I + 4 <= N) {
            std::uint64_t Four;
            std::memcpy(&Four, S + I, 8);
            if (Four & 0xFF80FF80FF80FF80ull)
                break;
            O[0] = char(S[I]);
            O[1] = char(S[I + 1]);
            O[2] = char(S[I + 2]);
            O[3] = char(S[I + 3]);
            O += 4;
            I += 4;
        }
        if (I >= N)
            break;
        const char16_t U = S[I];
        if (U < 0x80) {
            *O++ = char(U);
        } else if (U >= 0xD800 && U <= 0xDBFF && I + 1 < N && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
            O = PutUtf8(O, 0x10000 + ((char32_t(U) - 0xD800) << 10) + (S[I + 1] - 0xDC00));
            ++I;
        } else if (U >= 0xD800 && U <= 0xDFFF) {
            O = PutUtf8(O, Replacement); // lone surrogate half
        } else {
            O = PutUtf8(O, U);
        }
    }
    return std::size_t(O - Out);
}

QByteArray TIdUTF8Encoding::GetBytes(QStringView Text) const
{
    // Three bytes per unit are enough: a single unit needs at most three, and a surrogate pair
    // needs four for its two units.
    QByteArray Out(Text.size() * 3, Qt::Uninitialized);
    Out.truncate(qsizetype(Utf8EncodeTo(Text, Out.data())));
    return Out;
}

namespace {

// A sequence's first byte: how many bytes follow it, and the range the
// first of them must lie in (no overlong form, no surrogate, nothing past
// U+10FFFF); false for a byte no sequence begins with.
bool LeadByte(std::uint8_t B, int &Need, std::uint8_t &Lo, std::uint8_t &Hi)
{
    Lo = 0x80;
    Hi = 0xBF;
    if (B >= 0xC2 && B <= 0xDF)
        Need = 1;
    else if (B >= 0xE0 && B <= 0xEF) {
        Need = 2;
        if (B == 0xE0)
            Lo = 0xA0;
        else if (B == 0xED)
            Hi = 0x9F; // no encoded surrogates
    } else if (B >= 0xF0 && B <= 0xF4) {
        Need = 3;
        if (B == 0xF0)
            Lo = 0x90;
        else if (B == 0xF4)
            Hi = 0x8F;
    } else
        return false;
    return true;
}

} // namespace

bool Utf8WellFormed(std::string_view Bytes)
{
    const auto *S = reinterpret_cast<const std::uint8_t *>(Bytes.data());
    const std::size_t Count = Bytes.size();
    std::size_t I = 0;
    for (;;) {
        // To the next byte beyond ASCII.
        I = FirstMarked(Bytes, I, [](__m128i Sixteen) { return _mm_movemask_epi8(Sixteen); });
        if (I >= Count)
            break;
        const std::uint8_t B = S[I];
        int Need;
        std::uint8_t Lo, Hi;
        if (!LeadByte(B, Need, Lo, Hi) || I + std::size_t(Need) >= Count)
            return false; // no such sequence, or cut short
        for (int K = 1; K <= Need; ++K, Lo = 0x80, Hi = 0xBF)
            if (S[I + std::size_t(K)] < Lo || S[I + std::size_t(K)] > Hi)
                return false;
        I += std::size_t(Need) + 1;
    }
    return true;
}

QString TIdUTF8Encoding::GetString(const char *Bytes, qsizetype Count) const
{
    // A line of plain ASCII reads the same as Latin-1, which Qt widens with
    // vector instructions: most event lines take this path.
    {
        std::uint64_t High = 0;
        qsizetype I = 0;
        for (; I + 8 <= Count; I += 8) {
            std::uint64_t Eight;
            std::memcpy(&Eight, Bytes + I, 8);
            High |= Eight;
        }
        for (; I < Count; ++I)
            High |= std::uint8_t(Bytes[I]);
        if (!(High & 0x8080808080808080ull))
            return QString::fromLatin1(Bytes, Count);
    }
    QString Out;
    Out.resize(Count); // never more UTF-16 units than bytes
    char16_t *D = reinterpret_cast<char16_t *>(Out.data());
    qsizetype O = 0;
    const auto *S = reinterpret_cast<const std::uint8_t *>(Bytes);
    qsizetype I = 0;
    while (I < Count) {
        // Runs of ASCII go eight bytes at a time.
        while (I + 8 <= Count) {
            std::uint64_t Eight;
            std::memcpy(&Eight, S + I, 8);
            if (Eight & 0x8080808080808080ull)
                break;
            for (int K = 0; K < 8; ++K)
                D[O + K] = S[I + K];
            O += 8;
            I += 8;
        }
        if (I >= Count)
            break;
        const std::uint8_t B = S[I];
        if (B < 0x80) {
            D[O++] = B;
            ++I;
            continue;
        }
        int Need;
        std::uint8_t Lo, Hi;
        if (!LeadByte(B, Need, Lo, Hi)) {
            D[O++] = Replacement;
            ++I;
            continue;
        }
        char32_t Cp = B & (Need == 1 ? 0x1F : Need == 2 ? 0x0F : 0x07);
        qsizetype J = I + 1;
        int Got = 0;
        while (Got < Need && J < Count && S[J] >= Lo && S[J] <= Hi) {
            Cp = (Cp << 6) | (S[J] & 0x3F);
            Lo = 0x80;
            Hi = 0xBF;
            ++J;
            ++Got;
        }
        I = J;
        if (Got < Need) {
            D[O++] = Replacement; // one per maximal malformed subsequence
        } else if (Cp >= 0x10000) {
            Cp -= 0x10000;
            D[O++] = char16_t(0xD800 + (Cp >> 10));
            D[O++] = char16_t(0xDC00 + (Cp & 0x3FF));
        } else {
            D[O++] = char16_t(Cp);
        }
    }
    Out.truncate(O);
    return Out;
}

// Works unit by unit, so the result has as many bytes as the text has units, and a surrogate pair
// gives two question marks.
QByteArray TIdASCIIEncoding::GetBytes(QStringView Text) const
{
    QByteArray Out(Text.size(), Qt::Uninitialized);
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t U = Text[I].unicode();
        Out[I] = U < 0x80 ? char(U) : '?';
    }
    return Out;
}

QString TIdASCIIEncoding::GetString(const char *Bytes, qsizetype Count) const
{
    QString Out(Count, Qt::Uninitialized);
    for (qsizetype I = 0; I < Count; ++I) {
        const auto B = std::uint8_t(Bytes[I]);
        Out[I] = B < 0x80 ? QChar(B) : QChar(Replacement);
    }
    return Out;
}

// Plain static objects: stateless, and never destroyed while a thread might
// still use them at process exit.
const IIdTextEncoding &IndyTextEncoding_UTF8()
{
    static const auto *Enc = new TIdUTF8Encoding;
    return *Enc;
}

const IIdTextEncoding &IndyTextEncoding_ASCII()
{
    static const auto *Enc = new TIdASCIIEncoding;
    return *Enc;
}

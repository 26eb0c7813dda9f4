// Finding the first byte of a kind in a text sixteen bytes at a time: a
// line's bytes are mostly ones that need nothing, and looking at each of
// them alone costs more than what is done with the few that do.
#pragma once

#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <string_view>

// The first byte at or after From that Marks marks, or Text.size(). Marks
// takes sixteen bytes and gives a mask of them (bit I for byte I), as
// _mm_movemask_epi8 of a comparison does. Nothing past the text is read:
// the last bytes are looked at as the text's last sixteen, or from a copy
// of a shorter text.
template <class TMarks>
std::size_t FirstMarked(std::string_view Text, std::size_t From, TMarks Marks)
{
    const char *S = Text.data();
    const std::size_t Size = Text.size();
    for (; From + 16 <= Size; From += 16)
        if (const unsigned M = unsigned(Marks(_mm_loadu_si128(reinterpret_cast<const __m128i *>(S + From)))))
            return From + std::size_t(__builtin_ctz(M));
    if (From >= Size)
        return Size;
    if (Size >= 16) { // the last sixteen, of which the first were looked at
        const unsigned M = unsigned(Marks(_mm_loadu_si128(reinterpret_cast<const __m128i *>(S + Size - 16)))) & 0xFFFFu;
        const unsigned Rest = M >> (16 - (Size - From));
        return Rest ? From + std::size_t(__builtin_ctz(Rest)) : Size;
    }
    alignas(16) char Last[16] = {};
    std::memcpy(Last, S + From, Size - From);
    const unsigned M =
        unsigned(Marks(_mm_load_si128(reinterpret_cast<const __m128i *>(Last)))) & ((1u << (Size - From)) - 1);
    return M ? From + std::size_t(__builtin_ctz(M)) : Size;
}

// Sixteen bytes' mask of those at most Bound (unsigned).
inline int BytesAtMost(__m128i Bytes, unsigned char Bound)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(Bytes, _mm_set1_epi8(char(Bound))), Bytes));
}

// Sixteen bytes' mask of those equal to B.
inline int BytesEqual(__m128i Bytes, unsigned char B)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, _mm_set1_epi8(char(B))));
}

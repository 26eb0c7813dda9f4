#include "events/LogBlock.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// At most 10 bytes; the caller has the room.
char *PutVarint(char *Out, std::uint64_t V)
{
    while (V >= 0x80) {
        *Out++ = char(V | 0x80);
        V >>= 7;
    }
    *Out++ = char(V);
    return Out;
}

bool GetVarint(std::string_view &In, std::uint64_t &V)
{
    V = 0;
    for (int Shift = 0; Shift < 64; Shift += 7) {
        if (In.empty())
            return false;
        const auto B = std::uint8_t(In.front());
        In.remove_prefix(1);
        V |= std::uint64_t(B & 0x7f) << Shift;
        if (!(B & 0x80))
            return true;
    }
    return false;
}

std::uint64_t ZigZag(std::int64_t V)
{
    return (std::uint64_t(V) << 1) ^ std::uint64_t(V >> 63);
}

std::int64_t UnZigZag(std::uint64_t V)
{
    return std::int64_t(V >> 1) ^ -std::int64_t(V & 1);
}

// Whether Text is well-formed UTF-8 (no surrogates, nothing overlong or
// past U+10FFFF), as the searches over a block take it unchecked. Runs of
// ASCII go eight bytes at a time.
bool ValidUtf8(std::string_view Text)
{
    const auto *P = reinterpret_cast<const unsigned char *>(Text.data());
    const unsigned char *End = P + Text.size();
    while (P < End) {
        if (End - P >= 32) {
            std::uint64_t Four[4];
            std::memcpy(Four, P, 32);
            if (!((Four[0] | Four[1] | Four[2] | Four[3]) & 0x8080808080808080ull)) {
                P += 32;
                continue;
            }
        }
        const unsigned char B = *P;
        if (B < 0x80) {
            ++P;
            continue;
        }
        int N;
        char32_t Cp, Least;
        if ((B & 0xE0) == 0xC0)
            N = 1, Cp = B & 0x1F, Least = 0x80;
        else if ((B & 0xF0) == 0xE0)
            N = 2, Cp = B & 0x0F, Least = 0x800;
        else if ((B & 0xF8) == 0xF0)
            N = 3, Cp = B & 0x07, Least = 0x10000;
        else
            return false;
        if (End - P <= N)
            return false;
        for (int K = 1; K <= N; ++K) {
            if ((P[K] & 0xC0) != 0x80)
                return false;
            Cp = (Cp << 6) | (P[K] & 0x3F);
        }
        if (Cp < Least || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
            return false;
        P += N + 1;
    }
    return true;
}

} // namespace

void TLogBlock::Add(std::string_view Utf8, std::uint64_t Chars, std::int64_t At)
{
    Text.append(Utf8);
    Text += '\n';
    Starts.push_back(std::uint32_t(Text.size()));
    CharStarts.push_back(CharStarts.back() + Chars + 1);
    Times.push_back(At);
}

std::size_t TLogBlock::MemoryBytes() const noexcept
{
    return sizeof(*this) + Text.capacity() + Starts.capacity() * sizeof(std::uint32_t) +
           CharStarts.capacity() * sizeof(std::uint64_t) + Times.capacity() * sizeof(std::int64_t);
}

void TLogBlock::Trim()
{
    Text.shrink_to_fit();
    Starts.shrink_to_fit();
    CharStarts.shrink_to_fit();
    Times.shrink_to_fit();
}

TBlockFacts FactsOf(const TLogBlock &Block, std::uint64_t FirstLine, std::uint64_t Sequence)
{
    return {std::uint32_t(Block.Count()),
            Block.Chars(),
            std::uint32_t(Block.Text.size()),
            Block.Count() ? Block.Times.front() : 0,
            FirstLine,
            Sequence};
}

// Packed: the text, then per line the bytes without the break, bytes
// minus UTF-16 units (0 for ASCII), and the time since the line before,
// then the block's place. Only the first time is absolute, and it is in the
// index. The text comes first so that it is unpacked where it stays.
std::string PackBlock(const TLogBlock &Block, const TBlockFacts &Facts, int Level)
{
    // Three numbers of at most 10 bytes a line, two for the place: written
    // into room made once for each thread, not appended byte by byte.
    thread_local std::vector<char> Room;
    Room.resize(std::max(Room.size(), Block.Count() * 30 + 20));
    char *End = Room.data();
    std::int64_t Before = Block.Count() ? Block.Times.front() : 0;
    for (std::size_t I = 0; I < Block.Count(); ++I) {
        const std::uint64_t Bytes = Block.Starts[I + 1] - Block.Starts[I] - 1;
        const std::uint64_t Chars = Block.CharStarts[I + 1] - Block.CharStarts[I] - 1;
        End = PutVarint(End, Bytes);
        End = PutVarint(End, Bytes - Chars);
        End = PutVarint(End, ZigZag(Block.Times[I] - Before));
        Before = Block.Times[I];
    }
    End = PutVarint(End, Facts.FirstLine);
    End = PutVarint(End, Facts.Sequence);
    const std::string_view Meta(Room.data(), std::size_t(End - Room.data()));
    thread_local const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> Context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!Context)
        return {};
    ZSTD_CCtx *C = Context.get();
    ZSTD_CCtx_reset(C, ZSTD_reset_session_only);
    ZSTD_CCtx_setParameter(C, ZSTD_c_compressionLevel, Level);
    // With a checksum, so that a block damaged on the disk is told apart,
    // and its size in the frame, which the reader checks against the index.
    ZSTD_CCtx_setParameter(C, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setPledgedSrcSize(C, Block.Text.size() + Meta.size());
    // The text and the numbers in one frame, without a copy of the text.
    thread_local std::string Out;
    Out.resize(ZSTD_compressBound(Block.Text.size() + Meta.size()));
    ZSTD_outBuffer To{Out.data(), Out.size(), 0};
    ZSTD_inBuffer Text{Block.Text.data(), Block.Text.size(), 0};
    ZSTD_inBuffer Numbers{Meta.data(), Meta.size(), 0};
    std::size_t Left = ZSTD_compressStream2(C, &To, &Text, ZSTD_e_continue);
    if (!ZSTD_isError(Left) && Text.pos == Text.size)
        Left = ZSTD_compressStream2(C, &To, &Numbers, ZSTD_e_end);
    if (ZSTD_isError(Left) || Left != 0 || Numbers.pos != Numbers.size)
        return {}; // only with too little memory; the caller keeps the block
    return std::string(Out.data(), To.pos);
}

bool UnpackBlock(std::string_view Packed, const TBlockFacts &Facts, TLogBlock &Out)
{
    const unsigned long long Size = ZSTD_getFrameContentSize(Packed.data(), Packed.size());
    // At most 30 bytes of lengths and time a line, and 20 of the place,
    // beside the text.
    const unsigned long long Most = std::uint64_t(Facts.TextBytes) + std::uint64_t(Facts.Lines) * 30 + 20;
    if (Size == ZSTD_CONTENTSIZE_ERROR || Size == ZSTD_CONTENTSIZE_UNKNOWN || Size > Most || Size < Facts.TextBytes)
        return false;
    std::string &Raw = Out.Text;
    Raw.resize(std::size_t(Size));
    thread_local const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> Context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!Context)
        return false;
    const std::size_t Got = ZSTD_decompressDCtx(Context.get(), Raw.data(), Raw.size(), Packed.data(), Packed.size());
    if (ZSTD_isError(Got) || Got != Size)
        return false;
    std::string_view In(Raw);
    const std::string_view Text = In.substr(0, Facts.TextBytes);
    In.remove_prefix(Facts.TextBytes);
    Out.Starts.resize(Facts.Lines + 1);
    Out.CharStarts.resize(Facts.Lines + 1);
    Out.Times.resize(Facts.Lines);
    Out.Starts[0] = 0;
    Out.CharStarts[0] = 0;
    std::int64_t At = Facts.FirstTime;
    std::uint64_t Offset = 0, Chars = 0;
    for (std::uint32_t I = 0; I < Facts.Lines; ++I) {
        std::uint64_t Bytes, Extra, Delta;
        if (In.size() >= 3 && !((In[0] | In[1] | In[2]) & 0x80)) {
            // Nearly every line: three one-byte numbers.
            Bytes = std::uint8_t(In[0]), Extra = std::uint8_t(In[1]), Delta = std::uint8_t(In[2]);
            In.remove_prefix(3);
        } else if (!GetVarint(In, Bytes) || !GetVarint(In, Extra) || !GetVarint(In, Delta))
            return false;
        if (Extra > Bytes || Bytes >= Text.size() - Offset || Text[std::size_t(Offset + Bytes)] != '\n')
            return false;
        At += UnZigZag(Delta);
        Offset += Bytes + 1;
        Chars += Bytes - Extra + 1;
        Out.Starts[I + 1] = std::uint32_t(Offset);
        Out.CharStarts[I + 1] = Chars;
        Out.Times[I] = At;
    }
    std::uint64_t FirstLine, Sequence;
    if (!GetVarint(In, FirstLine) || !GetVarint(In, Sequence) || FirstLine != Facts.FirstLine ||
        Sequence != Facts.Sequence)
        return false; // a block of another place, or a stale one
    if (!In.empty() || Offset != Text.size() || Chars != Facts.Chars || !ValidUtf8(Text))
        return false;
    Raw.resize(Facts.TextBytes);
    return true;
}

// A block of the event log: lines, their lengths and their times, as the
// readers use them, and packed (delta-coded, zstd-compressed) as the spill
// file keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TLogBlock {
    // Each line's UTF-8 followed by '\n', so that a search can run over the
    // whole block at once.
    std::string Text;
    // Byte and UTF-16 offsets of each line from the block's start (each
    // line with its break), and one past the last.
    std::vector<std::uint32_t> Starts{0};
    std::vector<std::uint64_t> CharStarts{0};
    std::vector<std::int64_t> Times;

    std::size_t Count() const noexcept { return Times.size(); }
    std::string_view Utf8(std::size_t I) const noexcept
    {
        return {Text.data() + Starts[I], std::size_t(Starts[I + 1] - Starts[I] - 1)};
    }
    std::uint64_t Chars() const noexcept { return CharStarts.back(); }
    void Add(std::string_view Utf8, std::uint64_t Chars, std::int64_t At);
    std::size_t MemoryBytes() const noexcept;
    // Gives back what growing left unused (a long line's room).
    void Trim();
};

// What the index knows of a block, against which an unpacked one is
// checked: its size, and its place (the first line's index in the log, and
// the block's), so that a block read from another place is told apart.
struct TBlockFacts {
    std::uint32_t Lines = 0;
    std::uint64_t Chars = 0;
    std::uint32_t TextBytes = 0;
    std::int64_t FirstTime = 0;
    std::uint64_t FirstLine = 0;
    std::uint64_t Sequence = 0;
};

TBlockFacts FactsOf(const TLogBlock &Block, std::uint64_t FirstLine, std::uint64_t Sequence);

// The block delta-coded and compressed (Level: zstd's), with its place
// from Facts inside what the frame's checksum covers.
std::string PackBlock(const TLogBlock &Block, const TBlockFacts &Facts, int Level);
// The block back from Packed; false when it is damaged or not the block
// Facts describes, in size or in place (Out then holds nothing usable).
bool UnpackBlock(std::string_view Packed, const TBlockFacts &Facts, TLogBlock &Out);

// Which lines of one block are rows of a filtered view: all of them, a
// list, or a bit per line when the list would take more, so that what a
// filter keeps costs at most an eighth of a byte a line.
#pragma once

#include <cstdint>
#include <vector>

class TLineSet {
public:
    // Members are added in ascending order, then sealed.
    void Add(std::uint32_t Line)
    {
        FList.push_back(Line);
        ++FCount;
    }
    void AddAll(std::uint32_t From, std::uint32_t To);
    // Every one of Lines lines, sealed.
    void SetAll(std::uint32_t Lines)
    {
        FForm = TForm::All;
        FCount = Lines;
        std::vector<std::uint32_t>().swap(FList); // its room too
    }
    // Picks the smallest form for a block of Lines lines.
    void Seal(std::uint32_t Lines);
    std::uint32_t Count() const noexcept { return FCount; }
    // Members below P.
    std::uint32_t Rank(std::uint32_t P) const noexcept;
    // The K-th member (K < Count()).
    std::uint32_t Select(std::uint32_t K) const noexcept;
    bool Has(std::uint32_t Line) const noexcept { return Rank(Line + 1) != Rank(Line); }
    std::size_t MemoryBytes() const noexcept
    {
        return FList.capacity() * sizeof(std::uint32_t) + FBits.capacity() * sizeof(std::uint64_t);
    }

private:
    enum class TForm : std::uint8_t { List, All, Bits };
    TForm FForm = TForm::List;
    std::uint32_t FCount = 0;
    std::vector<std::uint32_t> FList;
    std::vector<std::uint64_t> FBits;
};

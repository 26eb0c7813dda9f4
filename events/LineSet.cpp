#include "events/LineSet.h"

#include <algorithm>
#include <bit>
#include <numeric>

void TLineSet::AddAll(std::uint32_t From, std::uint32_t To)
{
    if (FForm == TForm::List && FCount == 0 && From == 0)
        FForm = TForm::All; // every line so far: no list to grow
    if (FForm == TForm::All && FCount == From) {
        FCount = To; // still every line
        return;
    }
    if (FForm == TForm::All) {
        // A gap after every line so far: a list from here on.
        FList.resize(FCount);
        std::iota(FList.begin(), FList.end(), 0u);
        FForm = TForm::List;
    }
    for (std::uint32_t L = From; L < To; ++L)
        Add(L);
}

void TLineSet::Seal(std::uint32_t Lines)
{
    if (FCount == Lines && (FForm == TForm::All || FList.size() == Lines)) {
        FForm = TForm::All;
        std::vector<std::uint32_t>().swap(FList); // its room too
        return;
    }
    if (FForm != TForm::List)
        return;
    if (FList.size() * 32 > Lines) {
        FBits.assign((Lines + 63) / 64, 0);
        for (std::uint32_t L : FList)
            FBits[L / 64] |= std::uint64_t(1) << (L % 64);
        std::vector<std::uint32_t>().swap(FList); // its room too
        FForm = TForm::Bits;
    } else
        FList.shrink_to_fit();
}

std::uint32_t TLineSet::Rank(std::uint32_t P) const noexcept
{
    switch (FForm) {
    case TForm::All: return std::min(P, FCount);
    case TForm::List: return std::uint32_t(std::lower_bound(FList.begin(), FList.end(), P) - FList.begin());
    case TForm::Bits: break;
    }
    std::uint32_t N = 0;
    const std::size_t Words = std::min<std::size_t>(P / 64, FBits.size());
    for (std::size_t W = 0; W < Words; ++W)
        N += std::uint32_t(std::popcount(FBits[W]));
    if (Words < FBits.size() && P % 64)
        N += std::uint32_t(std::popcount(FBits[Words] & ((std::uint64_t(1) << (P % 64)) - 1)));
    return N;
}

std::uint32_t TLineSet::Select(std::uint32_t K) const noexcept
{
    switch (FForm) {
    case TForm::All: return K;
    case TForm::List: return FList[K];
    case TForm::Bits: break;
    }
    for (std::size_t W = 0; W < FBits.size(); ++W) {
        std::uint64_t Word = FBits[W];
        const auto Here = std::uint32_t(std::popcount(Word));
        if (K >= Here) {
            K -= Here;
            continue;
        }
        for (; K > 0; --K)
            Word &= Word - 1; // drops the lowest member
        return std::uint32_t(W * 64 + std::uint64_t(std::countr_zero(Word)));
    }
    return 0;
}

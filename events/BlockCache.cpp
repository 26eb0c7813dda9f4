/*
 * Keeps the few blocks used last in a vector ordered by use, small enough that a linear search and
 * shifting its entries cost little.
 */
#include "events/BlockCache.h"

const TLogBlock *TBlockCache::Find(std::size_t B)
{
    for (auto It = FBlocks.begin(); It != FBlocks.end(); ++It)
        if (It->first == B) {
            if (It + 1 != FBlocks.end())
                std::rotate(It, It + 1, FBlocks.end()); // now the newest
            return FBlocks.back().second.get();
        }
    return nullptr;
}

const TLogBlock &TBlockCache::Put(std::size_t B, std::shared_ptr<const TLogBlock> Lines)
{
    // Evicting can free a block, so a reference from an earlier call may end here.
    if (FBlocks.size() >= FCapacity)
        FBlocks.erase(FBlocks.begin());
    FBlocks.emplace_back(B, std::move(Lines));
    return *FBlocks.back().second;
}

std::size_t TBlockCache::MemoryBytes() const
{
    std::size_t Bytes = FBlocks.capacity() * sizeof(FBlocks[0]);
    for (const auto &C : FBlocks)
        Bytes += C.second->MemoryBytes();
    return Bytes;
}

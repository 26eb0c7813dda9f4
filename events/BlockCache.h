// Blocks read back for the event log's own reads on the window's thread
// (painting, a screen reader's queries): the few used last, so that rows
// shown again are not unpacked again.
#pragma once

#include "events/LogBlock.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

class TBlockCache final {
public:
    explicit TBlockCache(std::size_t Capacity) : FCapacity(std::max<std::size_t>(Capacity, 1)) {}

    // Block B's lines if they are kept (then the newest), else null.
    const TLogBlock *Find(std::size_t B);
    // Keeps Lines as block B's, the oldest going when there is no room.
    const TLogBlock &Put(std::size_t B, std::shared_ptr<const TLogBlock> Lines);
    std::size_t MemoryBytes() const;

private:
    std::size_t FCapacity;
    std::vector<std::pair<std::size_t, std::shared_ptr<const TLogBlock>>> FBlocks; // the newest last
};

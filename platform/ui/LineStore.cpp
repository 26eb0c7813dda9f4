/*
 * Packs each line as UTF-8 into one chunk and records its place and running UTF-16 start in an
 * index, which the lookups read.
 */
#include "ui/LineStore.h"

#include "runtime/TextEncoding.h"

#include <algorithm>

void TLineStore::Add(QStringView Text)
{
    // Worst case: a UTF-16 unit needs at most 3 bytes, a surrogate pair 4 for its two.
    const std::size_t Room = std::size_t(Text.size()) * 3;
    if (FChunks.empty() || FChunks.back().Size - FUsed < Room) {
        // A line larger than a chunk gets a chunk of its own size.
        const std::size_t Size = std::max(ChunkSize, Room);
        FChunks.push_back({std::make_unique<char[]>(Size), Size});
        FUsed = 0;
    }
    Chunk &C = FChunks.back();
    const std::size_t Bytes = Utf8EncodeTo(Text, C.Data.get() + FUsed);
    FIndex.push_back({std::uint32_t(FChunks.size() - 1), std::uint32_t(FUsed), std::uint32_t(Bytes),
                      std::uint32_t(Text.size()), std::uint64_t(FEnd)});
    FUsed += Bytes;
    // The 1 counts the line break, so even empty lines get distinct starts: "ab", "c" start at 0
    // and 3.
    FEnd += Text.size() + 1;
}

qsizetype TLineStore::LineAt(qsizetype Offset) const noexcept
{
    const auto After = std::upper_bound(FIndex.begin(), FIndex.end(), std::uint64_t(Offset),
                                        [](std::uint64_t O, const Entry &E) { return O < E.Start; });
    return qsizetype(After - FIndex.begin()) - 1;
}

QString TLineStore::Line(qsizetype I) const
{
    const Entry &E = FIndex[std::size_t(I)];
    return IndyTextEncoding_UTF8().GetString(FChunks[E.Chunk].Data.get() + E.Offset, qsizetype(E.Bytes));
}

std::size_t TLineStore::MemoryBytes() const noexcept
{
    std::size_t Bytes = FIndex.capacity() * sizeof(Entry) + FChunks.capacity() * sizeof(Chunk);
    for (const Chunk &C : FChunks)
        Bytes += C.Size;
    return Bytes;
}

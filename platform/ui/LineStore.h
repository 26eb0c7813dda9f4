// An append-only list of text lines kept compactly: UTF-8 bytes in large
// chunks and a small index entry per line. Adding is O(1) whatever it holds.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TLineStore {
public:
    void Add(QStringView Text);
    qsizetype Count() const noexcept { return qsizetype(FIndex.size()); }
    QString Line(qsizetype I) const;
    // UTF-16 length of line I.
    qsizetype Length(qsizetype I) const noexcept { return FIndex[std::size_t(I)].Chars; }
    // Bytes held, chunks and index included (capacity, not use).
    std::size_t MemoryBytes() const noexcept;

private:
    static constexpr std::size_t ChunkSize = 64 * 1024;
    struct Entry {
        std::uint32_t Chunk;
        std::uint32_t Offset;
        std::uint32_t Bytes;
        std::uint32_t Chars;
    };
    struct Chunk {
        std::unique_ptr<char[]> Data;
        std::size_t Size;
    };
    std::vector<Chunk> FChunks;
    std::size_t FUsed = 0; // bytes used in the last chunk
    std::vector<Entry> FIndex;
};

// Lines kept in memory, compactly: UTF-8 bytes in large chunks and a small
// index entry per line, which holds the line's time. Adding is O(1) whatever
// it holds, and so is finding where a line starts in the whole text.
#pragma once

#include "runtime/LineList.h"

#include <memory>
#include <vector>

class TLineStore final : public TLineList {
public:
    void Add(QStringView Text, std::int64_t At) override;
    qsizetype Count() const override { return qsizetype(FIndex.size()); }
    QString Line(qsizetype I) const override;
    std::int64_t Time(qsizetype I) const override { return FIndex[std::size_t(I)].At; }
    qsizetype Length(qsizetype I) const override { return FIndex[std::size_t(I)].Chars; }
    qsizetype Start(qsizetype I) const override { return I < Count() ? qsizetype(FIndex[std::size_t(I)].Start) : FEnd; }
    // Logarithmic in the number of lines.
    qsizetype LineAt(qsizetype Offset) const override;
    bool ForEachUtf8(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const override;
    // Chunks and index included (capacity, not use).
    std::size_t MemoryBytes() const override;
    // Line I as it is kept: UTF-8, valid until the next Add.
    std::string_view Utf8(qsizetype I) const noexcept;

private:
    static constexpr std::size_t ChunkSize = 64 * 1024;
    struct Entry {
        std::uint32_t Chunk;
        std::uint32_t Offset;
        std::uint32_t Bytes;
        std::uint32_t Chars;
        std::uint64_t Start;
        std::int64_t At;
    };
    struct Chunk {
        std::unique_ptr<char[]> Data;
        std::size_t Size;
    };
    std::vector<Chunk> FChunks;
    std::size_t FUsed = 0; // bytes used in the last chunk
    std::vector<Entry> FIndex;
    qsizetype FEnd = 0; // characters of all lines, each with its break
};

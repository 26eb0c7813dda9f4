// An append-only list of text lines kept compactly: UTF-8 bytes in large
// chunks and a small index entry per line, which holds the line's time. Adding is O(1) whatever it holds,
// and so is finding where a line starts in the text of all lines, each
// followed by a line break (what the accessible text interface counts in).
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class TLineStore {
public:
    // At: when the line came, in milliseconds since the epoch (UTC). Times
    // never go back along the list: a clock set back gives the time of the
    // line before.
    void Add(QStringView Text, std::int64_t At);
    qsizetype Count() const noexcept { return qsizetype(FIndex.size()); }
    QString Line(qsizetype I) const;
    // Line I as it is kept: UTF-8, valid until the next Add.
    std::string_view Utf8(qsizetype I) const noexcept;
    std::int64_t Time(qsizetype I) const noexcept { return FIndex[std::size_t(I)].At; }
    // UTF-16 length of line I.
    qsizetype Length(qsizetype I) const noexcept { return FIndex[std::size_t(I)].Chars; }
    // UTF-16 offset of line I in the whole text; I == Count() gives the end.
    qsizetype Start(qsizetype I) const noexcept { return I < Count() ? qsizetype(FIndex[std::size_t(I)].Start) : FEnd; }
    // The line holding text offset Offset (0 <= Offset < the end): the last
    // line starting at or before it. Logarithmic in the number of lines.
    qsizetype LineAt(qsizetype Offset) const noexcept;
    // Bytes held, chunks and index included (capacity, not use).
    std::size_t MemoryBytes() const noexcept;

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

/*
 * Encodes each added line as UTF-8 into the last chunk and records in an index entry where its
 * bytes lie and at which UTF-16 offset it starts. Reads go through that entry to the chunk, so no
 * stored text is searched. Offsets in the whole text are turned back into lines by searching the
 * entries' starts. The base list's reader removal and its joining of lines into large pieces are
 * here too, the latter built on ForEachUtf8.
 */
#include "runtime/LineStore.h"

#include "runtime/TextEncoding.h"

#include <algorithm>

void TLineStore::Add(QStringView Text, std::int64_t At)
{
    if (!FIndex.empty())
        At = std::max(At, FIndex.back().At);
    // A UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair four for its two), so the
    // encoder can write straight into the chunk without measuring first.
    const std::size_t Room = std::size_t(Text.size()) * 3;
    if (FChunks.empty() || FChunks.back().Size - FUsed < Room) {
        // A line larger than a chunk gets a chunk of its own, cut to what it
        // holds once it is encoded.
        const std::size_t Size = std::max(ChunkSize, Room);
        FChunks.push_back({std::make_unique<char[]>(Size), Size});
        FUsed = 0;
    }
    Chunk &C = FChunks.back();
    const std::size_t Bytes = Utf8EncodeTo(Text, C.Data.get() + FUsed);
    // 30000 ASCII characters reserve 90000 bytes and are cut to 30000. The chunk is then full, so
    // the next line with text opens a new one.
    if (FUsed == 0 && C.Size > ChunkSize && Bytes < C.Size) {
        auto Exact = std::make_unique<char[]>(std::max<std::size_t>(Bytes, 1));
        std::copy_n(C.Data.get(), Bytes, Exact.get());
        C = {std::move(Exact), Bytes};
    }
    FIndex.push_back({std::uint32_t(FChunks.size() - 1), std::uint32_t(FUsed), std::uint32_t(Bytes),
                      std::uint32_t(Text.size()), std::uint64_t(FEnd), At});
    FUsed += Bytes;
    // The 1 is the line break: "abc" and "de" start at 0 and 4, and the end is 7. Even empty lines
    // thus have distinct, rising starts, which LineAt's search relies on.
    FEnd += Text.size() + 1;
    TellAdded(qsizetype(FIndex.size()) - 1, Text, FIndex.back().At);
}

qsizetype TLineStore::LineAt(qsizetype Offset) const
{
    // Event lines are much alike in length: a guess from the average lands
    // on or near the line, and a search that widens from there finds it in a
    // few probes, where a plain binary search over a million lines would
    // take twenty, each a cache miss.
    const std::size_t N = FIndex.size();
    if (N == 0)
        return -1;
    const std::uint64_t O = std::uint64_t(std::max<qsizetype>(Offset, 0));
    std::size_t Guess = std::min(N - 1, std::size_t(double(O) / double(FEnd) * double(N)));
    std::size_t Low, High; // the line is in [Low, High)
    if (FIndex[Guess].Start <= O) {
        std::size_t Step = 1;
        Low = Guess;
        High = Guess + 1;
        // Low always starts at or before O; the stride doubles until High starts after it or is N.
        while (High < N && FIndex[High].Start <= O) {
            Low = High;
            High = std::min(N, High + Step);
            Step *= 2;
        }
    } else {
        std::size_t Step = 1;
        High = Guess;
        Low = Guess;
        while (Low > 0 && FIndex[Low].Start > O) {
            High = Low;
            Low = Low > Step ? Low - Step : 0;
            Step *= 2;
        }
        High = std::max(High, Low + 1);
    }
    // The first line starting after O, less one, is the line holding it; a break's offset belongs
    // to the line it ends.
    const auto After = std::upper_bound(FIndex.begin() + std::ptrdiff_t(Low), FIndex.begin() + std::ptrdiff_t(High), O,
                                        [](std::uint64_t V, const Entry &E) { return V < E.Start; });
    return qsizetype(After - FIndex.begin()) - 1;
}

QString TLineStore::Line(qsizetype I) const
{
    const Entry &E = FIndex[std::size_t(I)];
    return IndyTextEncoding_UTF8().GetString(FChunks[E.Chunk].Data.get() + E.Offset, qsizetype(E.Bytes));
}

std::size_t TLineStore::MemoryBytes() const
{
    std::size_t Bytes = FIndex.capacity() * sizeof(Entry) + FChunks.capacity() * sizeof(Chunk);
    for (const Chunk &C : FChunks)
        Bytes += C.Size;
    return Bytes;
}

std::string_view TLineStore::Utf8(qsizetype I) const noexcept
{
    const Entry &E = FIndex[std::size_t(I)];
    return {FChunks[E.Chunk].Data.get() + E.Offset, E.Bytes};
}

bool TLineStore::ForEachUtf8(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const
{
    for (qsizetype I = std::max<qsizetype>(First, 0); I < std::min(Last, Count()); ++I)
        if (!Take(Utf8(I)))
            return false;
    return true;
}

void TLineList::Unsubscribe(ILineReader *Reader) const
{
    // Must not be called from within LineAdded or MarkAdded: the list is being walked then.
    FReaders.erase(std::remove(FReaders.begin(), FReaders.end(), Reader), FReaders.end());
}

bool TLineList::ForEachText(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const
{
    std::string Piece;
    const bool Whole = ForEachUtf8(First, Last, [&](std::string_view Line) {
        Piece.append(Line);
        Piece += '\n';
        // Checked only after a whole line, so no line is split and a piece may exceed 256 KiB.
        if (Piece.size() < 256 * 1024)
            return true;
        const bool Taken = Take(Piece);
        Piece.clear();
        return Taken;
    });
    // The rest is handed over only if no earlier piece was refused; an empty range never calls
    // Take and gives true.
    return Whole && (Piece.empty() || Take(Piece));
}

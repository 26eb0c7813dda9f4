// The event log's blocks as its readers see them: the rows' workers, a
// save and the continuous log. Read-only; the log alone adds to them.
//
// A TBlockRef is one closed block taken by value: its place, its facts, and
// its lines while memory holds them, else where the spill file has them.
// A reader takes refs on the log's thread and carries them to a thread of
// its own, where Read gives the lines back while the log goes on adding.
#pragma once

#include "events/LogBlock.h"
#include "events/Spiller.h"

#include <QtGlobal>

#include <memory>
#include <vector>

struct TBlockRef {
    qsizetype FirstLine = 0;
    std::uint64_t FirstChar = 0; // UTF-16 units before it, with the breaks
    TBlockFacts Facts;
    std::shared_ptr<const TLogBlock> Held; // while not (only) in the file
    std::uint64_t Offset = 0;
    std::uint32_t Packed = 0;

    qsizetype EndLine() const { return FirstLine + qsizetype(Facts.Lines); }
};

class TLogBlocks final {
public:
    // On the log's thread.
    std::size_t Count() const noexcept { return FRefs.size(); }
    const TBlockRef &Block(std::size_t B) const { return FRefs[B]; }
    // Lines and UTF-16 units (with the breaks) in the closed blocks.
    qsizetype Lines() const noexcept { return FLines; }
    std::uint64_t Chars() const noexcept { return FChars; }
    // The block that holds line I (I < Lines()), or character C (C < Chars()).
    std::size_t BlockOf(qsizetype I) const;
    std::size_t BlockAtChar(std::uint64_t C) const;
    // The lines after the closed blocks; copied by a reader that keeps them.
    const TLogBlock &Open() const noexcept { return FOpen; }

    // On any thread while the log lives: the block's lines from memory or
    // the file; a damaged block, or one from another place, gives null.
    std::shared_ptr<const TLogBlock> Read(const TBlockRef &Ref) const;
    // The same, a damaged block as the list shows it: lines of U+FFFD of
    // the lengths the index knows, so that every offset after it stays.
    std::shared_ptr<const TLogBlock> ReadOrReplacement(const TBlockRef &Ref) const;
    static std::shared_ptr<const TLogBlock> Replacement(const TBlockFacts &Facts);

private:
    friend class TEventLog;
    explicit TLogBlocks(const TSpiller &Spiller) : FSpiller(Spiller) {}

    const TSpiller &FSpiller;
    std::vector<TBlockRef> FRefs;
    TLogBlock FOpen;
    qsizetype FLines = 0;
    std::uint64_t FChars = 0;
};

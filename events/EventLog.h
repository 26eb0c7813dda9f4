// The event log: every event line with the time it came, and the marks of
// the event channel's ends, in one order. It keeps the open block and the
// index of the closed ones (TLogBlocks, which its readers read through);
// full blocks are packed and written to a private spill file by a thread of
// their own (TSpiller), and the few read back for the window's own reads
// are kept (TBlockCache). So memory holds the newest block, a small index
// entry per block and a few blocks, however many lines there are.
#pragma once

#include "events/BlockCache.h"
#include "events/LogBlocks.h"
#include "events/Spiller.h"
#include "runtime/LineList.h"

#include <QString>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// A row set apart from the lines: the event channel opened or ended, or the
// log's own state. After is the number of lines that came before it.
struct TEventMark {
    // What it marks, for a file that keeps the stream as it comes: the
    // channel opened (Detail: the host), or ended (Detail: why); or a note
    // of the program's own, which no JSON record stands for.
    enum class TKind { Connected, Ended, Note };
    qsizetype After;
    std::int64_t At;
    QString Text;
    TKind Kind = TKind::Ended;
    QString Detail;
};

class TEventLog final : public TLineList {
public:
    struct TSettings {
        // A block is closed once its text reaches this; a longer line is a
        // block of its own.
        std::size_t BlockBytes = 256 * 1024;
        std::size_t CachedBlocks = 8; // read back for the window's reads
        int Level = 1;                // zstd's
        // Where the spill file may go, in order; empty: SpillFolders().
        std::vector<QString> Folders;
        // How long blocks that could not be written wait before another try.
        int RetryMs = 1000;
    };

    TEventLog();
    explicit TEventLog(TSettings Settings);
    ~TEventLog() override = default;
    TEventLog(const TEventLog &) = delete;
    TEventLog &operator=(const TEventLog &) = delete;

    // Adding and reading belong to one thread (the window's). Adding never
    // waits for the disk.
    void Add(QStringView Text, std::int64_t At) override;
    // A line already in well-formed UTF-8, of Chars UTF-16 units, without
    // its break (a log read back, a test's large log).
    void AddUtf8(std::string_view Line, std::uint64_t Chars, std::int64_t At);
    // A closed block made elsewhere, after the lines there are, held in
    // memory as it is and never spilled: one block shared many times builds
    // a log of thousands of millions of lines in little memory (a test's, a
    // benchmark's). No reader may be subscribed yet.
    void AddBlock(std::shared_ptr<const TLogBlock> Lines);
    qsizetype Count() const override { return FBlocks.Lines() + qsizetype(FBlocks.Open().Count()); }
    QString Line(qsizetype I) const override;
    std::int64_t Time(qsizetype I) const override;
    qsizetype Length(qsizetype I) const override;
    qsizetype Start(qsizetype I) const override;
    qsizetype LineAt(qsizetype Offset) const override;
    bool ForEachUtf8(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const override;
    // Whole blocks at a time, as they are kept.
    bool ForEachText(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const override;
    std::size_t MemoryBytes() const override;

    // Hands Take each block's part of lines First to Last (exclusive), as
    // the block and the lines of it (From to To, exclusive), in order;
    // stops at the first false and returns it.
    bool ForEachBlock(qsizetype First, qsizetype Last,
                      const std::function<bool(const TLogBlock &, std::size_t, std::size_t)> &Take) const;

    // The first line whose time is At or later (Count() when none is);
    // the times never go back, so it is a search.
    qsizetype FirstLineAt(std::int64_t At) const;

    // What readers on other threads read through.
    const TLogBlocks &Blocks() const noexcept { return FBlocks; }

    // A mark after the lines there are now.
    void AddMark(TEventMark Mark);
    const std::vector<TEventMark> &Marks() const { return FMarks; }
    // Where the marks sit: each before the line after it (After), so the
    // marks before line Line are the first MarksBefore(Line) of them; those
    // among lines First to Last (exclusive) are MarksBefore(First) to
    // MarksBefore(Last), the ones after Last's line going with it.
    std::size_t MarksBefore(qsizetype Line) const
    {
        return std::size_t(std::lower_bound(FMarks.begin(), FMarks.end(), Line,
                                            [](const TEventMark &M, qsizetype L) { return M.After < L; }) -
                           FMarks.begin());
    }

    // Told on the log's thread (from Add, a read or Poll) when the spill
    // file fails (Words: why, in German with the system's words; the lines
    // stay in memory) and when it takes blocks again (Words empty).
    void SetOnSpillChange(std::function<void(const QString &Words)> Changed) { FOnSpillChange = std::move(Changed); }
    // Called on the spill thread when it has finished a block, so that the
    // owner can have Poll run on the log's thread soon.
    void SetOnSpillDone(std::function<void()> Done) { FSpiller.SetOnDone(std::move(Done)); }
    // Takes in the blocks the spill thread has finished, and tries again
    // those that could not be written, when it is time to.
    void Poll();
    // Whether every closed block is in the file or on its way there.
    bool Spilling() const { return !FFailing; }
    std::size_t BlocksInMemory() const;
    std::uint64_t SpilledBytes() const { return FSpilledBytes; }

private:
    void MakeRoom(std::size_t Bytes);
    void Added(std::uint64_t Chars, std::int64_t At);
    void Close();
    void Seal(std::shared_ptr<const TLogBlock> Lines);
    // Block B's lines, through the cache; a damaged block reads as lines of
    // U+FFFD of the lengths the index knows, and is said once.
    const TLogBlock &Lines(std::size_t B) const;
    void Report(const QString &Words) const;

    TSettings FSettings;
    TSpiller FSpiller;
    TLogBlocks FBlocks; // the index and the open block
    mutable TBlockCache FCache;
    mutable std::vector<bool> FDamaged;
    std::int64_t FLastTime = std::numeric_limits<std::int64_t>::min();
    std::vector<TEventMark> FMarks;
    std::function<void(const QString &)> FOnSpillChange;

    // Blocks the spill file did not take, tried again later.
    std::vector<std::size_t> FKept;
    bool FFailing = false;
    std::int64_t FFailedAt = 0;
    std::uint64_t FSpilledBytes = 0;
};

// The event log: every event line with the time it came, and the marks of
// the event channel's ends, in one order. Full blocks of lines are
// compressed and written to a private spill file by a thread of their own,
// so memory holds the newest block, a small index per block and a few
// blocks read back for the readers, however many lines there are.
#pragma once

#include "events/LogBlock.h"
#include "events/SpillFile.h"
#include "runtime/LineList.h"

#include <QString>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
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
        std::size_t CachedBlocks = 8; // read back for the readers
        int Level = 1;                // zstd's
        // Where the spill file may go, in order; empty: SpillFolders().
        std::vector<QString> Folders;
        // How long blocks that could not be written wait before another try.
        int RetryMs = 1000;
    };

    TEventLog();
    explicit TEventLog(TSettings Settings);
    ~TEventLog() override;
    TEventLog(const TEventLog &) = delete;
    TEventLog &operator=(const TEventLog &) = delete;

    // Adding and reading belong to one thread (the window's). Adding never
    // waits for the disk.
    void Add(QStringView Text, std::int64_t At) override;
    // A line already in well-formed UTF-8, of Chars UTF-16 units, without
    // its break (a log read back, a test's large log).
    void AddUtf8(std::string_view Line, std::uint64_t Chars, std::int64_t At);
    qsizetype Count() const override { return FSealedLines + qsizetype(FOpen.Count()); }
    QString Line(qsizetype I) const override;
    std::int64_t Time(qsizetype I) const override;
    qsizetype Length(qsizetype I) const override;
    qsizetype Start(qsizetype I) const override;
    qsizetype LineAt(qsizetype Offset) const override;
    bool ForEachUtf8(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const override;
    // Whole blocks at a time, as they are kept.
    bool ForEachText(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const override;
    std::size_t MemoryBytes() const override;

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
    void SetOnSpillDone(std::function<void()> Done);
    // Takes in the blocks the spill thread has finished, and tries again
    // those that could not be written, when it is time to.
    void Poll();
    // Whether every closed block is in the file or on its way there.
    bool Spilling() const { return !FFailing; }
    std::size_t BlocksInMemory() const;
    std::uint64_t SpilledBytes() const { return FSpilledBytes; }

    // The closed blocks, for readers on other threads.
    struct TBlockRef {
        qsizetype FirstLine = 0;
        TBlockFacts Facts;
        std::shared_ptr<const TLogBlock> Held; // while not (only) in the file
        std::uint64_t Offset = 0;
        std::uint32_t Packed = 0;
    };
    std::size_t ClosedBlocks() const { return FBlocks.size(); }
    TBlockRef Block(std::size_t B) const;
    qsizetype ClosedLines() const { return FSealedLines; }
    // The block's lines, from memory or from the file, on any thread while
    // the log lives; a damaged block gives null.
    std::shared_ptr<const TLogBlock> ReadBlock(const TBlockRef &Ref) const;
    // The same, a damaged block as the list shows it: lines of U+FFFD of
    // the lengths the index knows (the list says why once it reads it).
    std::shared_ptr<const TLogBlock> ReadBlockOrReplacement(const TBlockRef &Ref) const;
    // The lines after the closed blocks.
    const TLogBlock &OpenBlock() const { return FOpen; }

private:
    struct TEntry {
        qsizetype FirstLine;
        std::uint64_t FirstChar;
        TBlockFacts Facts;
        std::shared_ptr<const TLogBlock> Held;
        std::uint64_t Offset = 0;
        std::uint32_t Packed = 0;
    };
    struct TJob {
        std::size_t Block;
        std::shared_ptr<const TLogBlock> Lines;
        TBlockFacts Facts;
    };
    struct TResult {
        std::size_t Block;
        bool Written;
        std::uint64_t Offset;
        std::uint32_t Packed;
        QString Words;
    };

    void MakeRoom(std::size_t Bytes);
    void Added(std::uint64_t Chars, std::int64_t At);
    void Close();
    void Submit(std::size_t Block);
    void RunSpill();
    // Block B's lines, through the cache; a damaged block reads as lines of
    // U+FFFD of the lengths the index knows, and is said once.
    const TLogBlock &Lines(std::size_t B) const;
    // Hands Take each block's part of lines First to Last.
    bool ForEachBlock(qsizetype First, qsizetype Last,
                      const std::function<bool(const TLogBlock &, std::size_t, std::size_t)> &Take) const;
    // The block holding line I (I < FSealedLines).
    std::size_t BlockOf(qsizetype I) const;
    void Report(const QString &Words) const;

    TSettings FSettings;
    TLogBlock FOpen;
    qsizetype FSealedLines = 0;
    std::uint64_t FSealedChars = 0;
    std::int64_t FLastTime = std::numeric_limits<std::int64_t>::min();
    std::vector<TEntry> FBlocks;
    std::vector<TEventMark> FMarks;

    mutable std::vector<std::pair<std::size_t, std::shared_ptr<const TLogBlock>>> FCache; // newest last
    mutable std::vector<bool> FDamaged;
    std::function<void(const QString &)> FOnSpillChange;

    // Between the log's thread and the spill thread.
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<TJob> FJobs;
    std::vector<TResult> FResults;
    std::atomic<bool> FHaveResults{false};
    std::function<void()> FOnSpillDone;
    bool FStop = false;

    // The log's thread only.
    std::vector<std::size_t> FKept; // not written; tried again later
    bool FFailing = false;
    std::int64_t FFailedAt = 0;
    std::uint64_t FSpilledBytes = 0;

    // The spill thread only (the file is read from any thread).
    TSpillFile FFile;
    std::uint64_t FFileEnd = 0;
    std::thread FThread;
};

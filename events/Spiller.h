// The event log's spill thread and its file: closed blocks are packed and
// written on a thread of their own, so that adding a line never waits for
// the disk; what is written is read back from any thread.
#pragma once

#include "events/LogBlock.h"
#include "events/SpillFile.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TSpiller final {
public:
    // How a block went: written at Offset, Packed bytes long; or not, with
    // Words (the system's, in German).
    struct TResult {
        std::size_t Block;
        bool Written;
        std::uint64_t Offset;
        std::uint32_t Packed;
        QString Words;
    };

    // Folders: where the file may go, in order; Level: zstd's.
    TSpiller(std::vector<QString> Folders, int Level);
    ~TSpiller();
    TSpiller(const TSpiller &) = delete;
    TSpiller &operator=(const TSpiller &) = delete;

    // Block (the owner's number for it) with its lines and its facts, which
    // the packed block carries inside its checksum.
    void Submit(std::size_t Block, std::shared_ptr<const TLogBlock> Lines, const TBlockFacts &Facts);
    // Whether results wait; cheap enough to ask before each line.
    bool HaveResults() const { return FHaveResults.load(std::memory_order_relaxed); }
    std::vector<TResult> TakeResults();
    // Called on the spill thread when it has finished a block, so that the
    // owner can take the results on its own thread soon.
    void SetOnDone(std::function<void()> Done);
    // Size bytes at Offset of the file, on any thread.
    bool Read(std::uint64_t Offset, std::size_t Size, std::string &Out) const { return FFile.Read(Offset, Size, Out); }

private:
    struct TJob {
        std::size_t Block;
        std::shared_ptr<const TLogBlock> Lines;
        TBlockFacts Facts;
    };

    void Run();

    const std::vector<QString> FFolders;
    const int FLevel;

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<TJob> FJobs;
    std::vector<TResult> FResults;
    std::atomic<bool> FHaveResults{false};
    std::function<void()> FOnDone;
    bool FStop = false;

    // The spill thread only (the file is read from any thread).
    TSpillFile FFile;
    std::uint64_t FFileEnd = 0;
    std::thread FThread;
};

// Work over the event log's closed blocks on threads of their own, for a
// reader on the window's thread (the rows, the timeline): jobs are taken
// the newest first, each block is read back and handed to the pass's
// Compute there, and the results reach the owner's thread a few at a time
// through its event loop. A new pass drops what is left of the last.
// Without a thread to be had, the owner's thread does the jobs, a few a
// turn.
#pragma once

#include "events/LogBlocks.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

template <typename TResult>
class TBlockWorkers final {
public:
    // A block's result on a worker: Lines is null for a block that cannot
    // be read back.
    using TCompute = std::function<TResult(const TLogBlock *Lines, const TBlockRef &Ref)>;
    // Each result with the slot its job was given.
    using TTake = std::function<void(std::vector<std::pair<std::size_t, TResult>> &Results)>;
    // Jobs on the window's thread, a turn, when no thread could be started.
    static constexpr int JobsATurnHere = 16;

    TBlockWorkers(QObject *Owner, const TLogBlocks &Blocks, TTake Take)
        : FOwner(Owner), FBlocks(Blocks), FTake(std::move(Take))
    {
    }
    ~TBlockWorkers()
    {
        {
            std::lock_guard Lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        for (std::thread &W : FWorkers)
            W.join();
    }
    TBlockWorkers(const TBlockWorkers &) = delete;
    TBlockWorkers &operator=(const TBlockWorkers &) = delete;

    // A new pass with this work (null: none); the last one's jobs and the
    // results not yet taken go.
    void NewPass(TCompute Compute)
    {
        std::lock_guard Lock(FMutex);
        ++FPass;
        FJobs.clear();
        FResults.clear();
        FCompute = Compute ? std::make_shared<const TCompute>(std::move(Compute)) : nullptr;
    }
    // Jobs for this pass: closed blocks (read on the log's thread), each its
    // own slot; the last is done first.
    void Add(const std::vector<std::size_t> &Blocks)
    {
        if (Blocks.empty())
            return;
        std::vector<std::pair<TBlockRef, std::size_t>> Jobs;
        Jobs.reserve(Blocks.size());
        for (const std::size_t B : Blocks)
            Jobs.emplace_back(FBlocks.Block(B), B);
        {
            std::lock_guard Lock(FMutex);
            if (FJobs.empty())
                FJobs = std::move(Jobs);
            else
                FJobs.insert(FJobs.end(), std::make_move_iterator(Jobs.begin()), std::make_move_iterator(Jobs.end()));
        }
        Start();
        FWake.notify_all();
    }

private:
    void Start()
    {
        if (!FWorkers.empty() || FWorkingHere)
            return;
        // One a core this process may use (not every core the machine
        // has), at most 8, each at the lowest priority: the window's thread
        // takes a core from them whenever it has input to handle.
        const int Cores = std::max(1, QThread::idealThreadCount());
        try {
            for (int I = 0; I < Cores && I < 8; ++I)
                FWorkers.emplace_back([this] { Work(); });
        } catch (const std::system_error &) {
            // No thread to be had (the address space or the threads a user
            // may have are used up): those there are go on; with none, the
            // window's thread takes the jobs, a few a turn.
            if (FWorkers.empty()) {
                FWorkingHere = true;
                QMetaObject::invokeMethod(
                    FOwner, [this] { WorkHere(); }, Qt::QueuedConnection);
            }
        }
    }

    void Work()
    {
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19); // this thread only, on Linux
        std::unique_lock Lock(FMutex);
        for (;;) {
            FWake.wait(Lock, [this] { return FStop || !FJobs.empty(); });
            if (FStop)
                return;
            WorkOne(Lock);
        }
    }

    void WorkHere()
    {
        std::unique_lock Lock(FMutex);
        for (int I = 0; I < JobsATurnHere && !FJobs.empty(); ++I)
            WorkOne(Lock);
        const bool More = !FJobs.empty();
        Lock.unlock();
        if (More)
            QMetaObject::invokeMethod(
                FOwner, [this] { WorkHere(); }, Qt::QueuedConnection);
        else
            FWorkingHere = false; // the next jobs try for threads again
    }

    // One job (there is one), computed with Lock released.
    void WorkOne(std::unique_lock<std::mutex> &Lock)
    {
        const std::pair<TBlockRef, std::size_t> Job = std::move(FJobs.back());
        FJobs.pop_back();
        const std::uint64_t Pass = FPass;
        const std::shared_ptr<const TCompute> Compute = FCompute;
        Lock.unlock();
        std::shared_ptr<const TLogBlock> Lines = FBlocks.Read(Job.first);
        TResult Result = (*Compute)(Lines.get(), Job.first);
        Lines.reset();
        Lock.lock();
        if (Pass != FPass)
            return;
        FResults.emplace_back(Job.second, std::move(Result));
        if (!FResultsPosted) {
            FResultsPosted = true;
            QMetaObject::invokeMethod(
                FOwner, [this] { TakeResults(); }, Qt::QueuedConnection);
        }
    }

    void TakeResults()
    {
        std::vector<std::pair<std::size_t, TResult>> Results;
        {
            std::lock_guard Lock(FMutex);
            Results.swap(FResults);
            FResultsPosted = false;
        }
        if (!Results.empty())
            FTake(Results);
    }

    QObject *const FOwner;
    const TLogBlocks &FBlocks;
    const TTake FTake;
    bool FWorkingHere = false; // the owner's thread only

    std::mutex FMutex;
    std::condition_variable FWake;
    std::vector<std::pair<TBlockRef, std::size_t>> FJobs; // the newest last
    std::vector<std::pair<std::size_t, TResult>> FResults;
    std::shared_ptr<const TCompute> FCompute;
    std::uint64_t FPass = 0;
    bool FResultsPosted = false;
    bool FStop = false;
    std::vector<std::thread> FWorkers;
};

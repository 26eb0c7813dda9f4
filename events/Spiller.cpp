/*
 * Passes jobs from the owner to one background thread and results back, both in containers guarded
 * by FMutex. Submit queues a block and wakes the thread, Run packs and writes it with the lock
 * released, and TakeResults collects the outcome. FFileEnd is touched by Run alone and needs no
 * lock.
 */
#include "events/Spiller.h"

TSpiller::TSpiller(std::vector<QString> Folders, int Level) : FFolders(std::move(Folders)), FLevel(Level)
{
    FThread = std::thread([this] { Run(); });
}

TSpiller::~TSpiller()
{
    {
        std::lock_guard Lock(FMutex);
        FStop = true;
        // Jobs not yet begun are dropped; one under way is still finished, and join waits for it.
        FJobs.clear();
    }
    FWake.notify_one();
    FThread.join();
}

void TSpiller::Submit(std::size_t Block, std::shared_ptr<const TLogBlock> Lines, const TBlockFacts &Facts)
{
    {
        std::lock_guard Lock(FMutex);
        FJobs.push_back({Block, std::move(Lines), Facts});
    }
    FWake.notify_one();
}

std::vector<TSpiller::TResult> TSpiller::TakeResults()
{
    std::vector<TResult> Results;
    std::lock_guard Lock(FMutex);
    Results.swap(FResults);
    FHaveResults.store(false, std::memory_order_relaxed);
    return Results;
}

void TSpiller::SetOnDone(std::function<void()> Done)
{
    // Run calls Done with this mutex held, so Done must not call Submit, TakeResults or SetOnDone:
    // each would deadlock.
    std::lock_guard Lock(FMutex);
    FOnDone = std::move(Done);
}

void TSpiller::Run()
{
    std::unique_lock Lock(FMutex);
    for (;;) {
        FWake.wait(Lock, [this] { return FStop || !FJobs.empty(); });
        if (FStop)
            return;
        TJob Job = std::move(FJobs.front());
        FJobs.pop_front();
        Lock.unlock();
        TResult R{Job.Block, false, 0, 0, {}};
        // A failed Open leaves the file closed, so the next block tries the folders again.
        if (FFile.IsOpen() || FFile.Open(FFolders, R.Words)) {
            const std::string Packed = PackBlock(*Job.Lines, Job.Facts, FLevel);
            if (Packed.empty())
                R.Words = QStringLiteral("kein Speicher zum Packen");
            else if (FFile.Write(FFileEnd, Packed, R.Words)) {
                // The end moves only after a full write, so the next block overwrites what a
                // failed one left. The fresh result also drops Words that Open may have set for a
                // folder it passed over.
                R = {Job.Block, true, FFileEnd, std::uint32_t(Packed.size()), {}};
                FFileEnd += Packed.size();
            }
        }
        Job.Lines.reset();
        Lock.lock();
        FResults.push_back(std::move(R));
        FHaveResults.store(true, std::memory_order_relaxed);
        // Under the lock, so that once the owner has taken its callback away
        // no call of it is still on its way.
        if (FOnDone)
            FOnDone();
    }
}

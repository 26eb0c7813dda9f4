// A handler slot that one thread installs while another calls through it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Holds a handler pair (object part and code part). Store and Load are
// atomic towards each other: a reader sees the old pair or the complete new
// one, never the object of one with the code of the other. Each pair stored
// is kept, unchanged, until the slot goes, so a Load (once a line) is one
// atomic read and a copy, with no lock; handlers are stored a few times in a
// connection's life.
template <class TProc>
class TAtomicHandler {
public:
    TProc Load() const
    {
        const TProc *Proc = FCurrent.load(std::memory_order_acquire);
        return Proc ? *Proc : TProc{};
    }

    void Store(const TProc &Proc)
    {
        std::lock_guard Lock(FMutex);
        FStored.push_back(std::make_unique<const TProc>(Proc));
        FCurrent.store(FStored.back().get(), std::memory_order_release);
    }

private:
    std::atomic<const TProc *> FCurrent{nullptr};
    std::mutex FMutex; // between those who store
    std::vector<std::unique_ptr<const TProc>> FStored;
};

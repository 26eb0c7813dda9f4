// A handler slot that one thread installs while another calls through it.
#pragma once

#include <mutex>

// Holds a handler pair (object part and code part). Store and Load are
// atomic towards each other: a reader sees the old pair or the complete new
// one, never the object of one with the code of the other.
template <class TProc>
class TAtomicHandler {
public:
    TProc Load() const
    {
        std::lock_guard Lock(FMutex);
        return FProc;
    }

    void Store(const TProc &Proc)
    {
        std::lock_guard Lock(FMutex);
        FProc = Proc;
    }

private:
    mutable std::mutex FMutex;
    TProc FProc{};
};

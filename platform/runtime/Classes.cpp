#include "runtime/Classes.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

namespace {

struct SyncCall {
    std::function<void()> Method;
    std::exception_ptr Error;
    bool Done = false;
};

// One queue of handed-over calls for the whole process. Allocated once and
// never destroyed: threads still blocked in it at process exit must not see
// it torn down.
struct SyncState {
    std::mutex Mutex;
    std::condition_variable Changed; // a call done, a call queued, a thread finished, a release
    std::deque<std::shared_ptr<SyncCall>> Queue;
    std::function<void()> Wake;
    bool Shutdown = false;
};

SyncState &Sync()
{
    static SyncState *State = new SyncState;
    return *State;
}

const std::thread::id MainThreadId = std::this_thread::get_id();

std::atomic<int> FailNextCreation{0};

} // namespace

void TThreadFailNextCreation(int Errno)
{
    FailNextCreation.store(Errno);
}

bool TThread::IsMainThread() noexcept
{
    return std::this_thread::get_id() == MainThreadId;
}

TThread::TThread()
{
    Sync(); // make the queue before any thread can use it
    try {
        if (const int Err = FailNextCreation.exchange(0))
            throw std::system_error(Err, std::generic_category());
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error &E) {
        char Buf[256];
        const char *Text = strerror_r(E.code().value(), Buf, sizeof Buf);
        throw EThread(QStringLiteral("Fehler beim Erzeugen des Thread: %1").arg(QString::fromLocal8Bit(Text)));
    }
}

TThread::~TThread()
{
    TerminateAndWait();
    if (FThread.joinable())
        FThread.join();
}

void TThread::AfterConstruction()
{
    Release();
}

void TThread::Release()
{
    SyncState &S = Sync();
    {
        std::lock_guard Lock(S.Mutex);
        FReleased = true;
    }
    S.Changed.notify_all();
}

void TThread::TerminateAndWait() noexcept
{
    if (!FThread.joinable())
        return;
    Terminate();
    bool Held;
    {
        std::lock_guard Lock(Sync().Mutex);
        Held = !FReleased;
    }
    if (Held)
        Release(); // construction failed: let the thread see the request and end
    if (!Finished())
        WaitFor();
}

void TThread::Run()
{
    SyncState &S = Sync();
    {
        std::unique_lock Lock(S.Mutex);
        S.Changed.wait(Lock, [this] { return FReleased; });
    }
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            // a thread ends silently on any failure; its owner may ask for it
            FFatalException = std::current_exception();
        }
    }
    {
        std::lock_guard Lock(S.Mutex);
        FFinished.store(true, std::memory_order_release);
    }
    S.Changed.notify_all();
}

void TThread::WaitFor()
{
    SyncState &S = Sync();
    const bool OnMain = IsMainThread();
    std::unique_lock Lock(S.Mutex);
    while (!Finished()) {
        if (OnMain && !S.Queue.empty() && !S.Shutdown) {
            Lock.unlock();
            CheckSynchronize();
            Lock.lock();
            continue;
        }
        S.Changed.wait(Lock);
    }
}

void TThread::Synchronize(TThread *, const std::function<void()> &Method)
{
    if (IsMainThread()) {
        Method();
        return;
    }
    SyncState &S = Sync();
    auto Call = std::make_shared<SyncCall>();
    Call->Method = Method;
    std::unique_lock Lock(S.Mutex);
    S.Queue.push_back(Call);
    // Woken under the lock, so that once ShutdownSynchronize has returned no
    // wake-up can reach an event loop that is being torn down.
    if (!S.Shutdown && S.Wake)
        S.Wake();
    S.Changed.notify_all();
    S.Changed.wait(Lock, [&] { return Call->Done; });
    // Taken out under the lock: the failure then belongs to this thread alone.
    std::exception_ptr Error = std::move(Call->Error);
    Lock.unlock();
    if (Error)
        std::rethrow_exception(Error);
}

bool TThread::CheckSynchronize()
{
    if (!IsMainThread())
        return false;
    SyncState &S = Sync();
    std::deque<std::shared_ptr<SyncCall>> Pending;
    {
        std::lock_guard Lock(S.Mutex);
        if (S.Shutdown)
            return false;
        Pending.swap(S.Queue);
    }
    for (auto &Call : Pending) {
        std::exception_ptr Error;
        try {
            Call->Method();
        } catch (...) {
            Error = std::current_exception();
        }
        {
            std::lock_guard Lock(S.Mutex);
            Call->Error = std::move(Error);
            Call->Done = true;
        }
        S.Changed.notify_all();
    }
    return !Pending.empty();
}

void TThread::SetWakeMainThread(std::function<void()> Wake)
{
    std::lock_guard Lock(Sync().Mutex);
    Sync().Wake = std::move(Wake);
}

void TThread::ShutdownSynchronize()
{
    std::lock_guard Lock(Sync().Mutex);
    Sync().Shutdown = true;
    Sync().Wake = nullptr;
}

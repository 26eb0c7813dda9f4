// Thread class stand-in and the hand-over of calls to the main thread.
#pragma once

#include "SysUtils.h"

#include <atomic>
#include <functional>
#include <thread>

// A thread object. The thread is created held by the constructor and runs
// Execute only once the most derived constructor calls AfterConstruction;
// if termination was requested before then, Execute never runs. An
// exception leaving Execute ends the thread silently. Freeing requests
// termination and waits unless the thread has finished. A derived class
// must call TerminateAndWait() first thing in its own destructor, so that
// Execute never runs on a half-destroyed object.
class TThread : public TObject {
public:
    ~TThread() override;

    void Terminate() noexcept { FTerminated.store(true, std::memory_order_release); }
    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
    bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }

    // Waits until the thread has ended. On the main thread it keeps running
    // the calls that other threads hand over meanwhile, so a thread that
    // waits in Synchronize can finish.
    void WaitFor();

    // Runs Method on the main thread and waits until it has run; an
    // exception it raises is raised again in the caller. On the main thread
    // itself Method runs at once. The thread argument is informational.
    static void Synchronize(TThread *AThread, const std::function<void()> &Method);

    // Runs the calls handed over so far; main thread only. True if any ran.
    static bool CheckSynchronize();

    // Called (from any thread) whenever a call is handed over, so that the
    // main thread's event loop can run CheckSynchronize. Empty: no wake-up.
    static void SetWakeMainThread(std::function<void()> Wake);

    // After this, handed-over calls are never run again: a thread that hands
    // one over stays blocked until the process ends. Used when the event
    // loop has ended and the program is leaving.
    static void ShutdownSynchronize();

    static bool IsMainThread() noexcept;

protected:
    TThread();
    virtual void Execute() = 0;
    void AfterConstruction();
    void TerminateAndWait() noexcept;

private:
    void Run();
    void Release();

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FReleased = false;
};

// Test seam: the next thread creation fails with this system error number.
void TThreadFailNextCreation(int Errno);

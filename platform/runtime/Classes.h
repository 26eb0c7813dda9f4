// Thread class stand-in and the hand-over of calls to the main thread.
//
// The threading contract of the whole program, in one place:
//
// Who owns what. The main (GUI) thread creates, uses and frees every object:
// the window and its controls, the client connection (TBrenvoClient) with its
// two channels (TIdTCPClient) and its listener (TBrenvoEventThread). The
// listener thread owns nothing; it borrows the event channel and only reads
// it, and calls the installed handler.
//
// What crosses threads. Only this, nothing else:
//   - Disconnect/Close of the event channel, called by the main thread while
//     the listener may be blocked reading it (it shuts the socket down, which
//     wakes the read; the descriptor is closed only when the channel is freed);
//   - the termination request (an atomic flag) and the handler pair (swapped
//     as one atomic unit, see TAtomicHandler);
//   - the event text, read by the main thread while the listener waits for
//     its hand-over;
//   - TBrenvoClient::Interrupt, the one call on a client connection that any
//     thread may make while the object exists: it sets the listener's
//     termination flag and shuts both channels down, which is safe beside a
//     read or a write in another thread, and frees nothing. The thread that
//     owns the connection then leaves its blocked exchange or wait and
//     tears it down in the order below. The caller must keep the object
//     alive across the call (the command line's main loop holds a lock that
//     the owner's detach takes before the teardown).
//
// The command line (brenvoctl) differs in one point: its main thread runs
// the main loop (cli/MainLoop.h), which owns every wake-up source and the
// order of a stop, and never blocks in the client. The subcommand's session
// runs on a thread of its own and owns the connections it opens, attached
// to the loop while they stand; a stop from the signal thread only tells
// the loop, which interrupts what is attached. Handed-over calls
// (Synchronize) run on the main loop: the interactive shell hands its event
// lines and replies over to it, since only it draws on the terminal.
//
// Synchronize blocks. A thread that hands a call over waits until the main
// thread has run it (or for ever, after ShutdownSynchronize). So a listener
// reads its next line only after the previous one has been taken, and a
// value captured by the call is never shared with the caller.
//
// Teardown order. Shut both channels down, then free the listener: freeing
// requests termination and joins, and on the main thread the join keeps
// running handed-over calls, so a listener waiting in Synchronize is
// released and ends. Only then are the channels freed and their descriptors
// closed.
//
// At exit. When the event loop has ended, TApplication::Run calls
// ShutdownSynchronize: no handed-over call runs any more and no wake-up is
// sent to the event loop being torn down, and a listener that hands one over
// stays blocked until the process ends, so it can never touch a window or an
// application object that is being destroyed (the one guard against a
// listener still running while Qt goes; test:
// Synchronize.AfterShutdownNoCallRunsAndNoWakeUpIsSent). A window freed
// while the event loop still runs closes its connection in its destructor,
// as "Trennen" does: the wait carries out a line already handed over while
// the window's controls still exist (test:
// WindowGoes.WhileConnectedWithALineOnItsWay).
#pragma once

#include "runtime/SysUtils.h"

#include <atomic>
#include <exception>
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
    // The failure that ended Execute, once the thread has finished; null when
    // Execute returned.
    std::exception_ptr FatalException() const noexcept { return Finished() ? FFatalException : nullptr; }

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
    std::exception_ptr FFatalException; // written before FFinished is set
    bool FReleased = false;
};

// Test seam: the next thread creation fails with this system error number.
void TThreadFailNextCreation(int Errno);

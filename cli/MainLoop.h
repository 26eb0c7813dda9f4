// brenvoctl's one main loop, on the main thread: it owns every source of
// wake-ups of the program (a wake pipe each) and the order of a stop, while
// the subcommand's session runs on a thread of its own and blocks in the
// client as long as it likes.
//
// A stop (Ctrl+C, SIGTERM, Ctrl+\, the output's reader gone) is carried out
// here, in this order: the output no longer holds any writer back; every
// session wait ends; every attached connection is interrupted, so that the
// session leaves its blocked exchange or wait, tears the connection down and
// ends. With no connection attached (a connect, a discovery, a pause between
// connections) nothing is waited for. Then the terminal is put back, and
// what was taken in is still written out, unless the consumer takes nothing
// for DrainIdleMs. A second stop ends the process at once, with the terminal
// put back.
#pragma once

#include "cli/Exit.h"
#include "runtime/WakePipe.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TBrenvoClient;
class TOutput;
struct termios;

// An interactive terminal session, served by the loop on the main thread.
class ITerminalSession {
public:
    virtual ~ITerminalSession() = default;
    virtual int InputFd() const = 0;
    virtual void Input() = 0;   // the input is readable
    virtual void Suspend() = 0; // Ctrl+Z
    virtual void Resized() = 0;
    // Puts the terminal back; nothing is drawn afterwards.
    virtual void Leave() = 0;
    // The settings the terminal came with, for a quick exit; may be null.
    virtual const termios *Saved() const = 0;
};

class TMainLoop {
public:
    // How long the output may take nothing, after a stop, before the program
    // gives up on writing out what was taken in.
    static constexpr int DrainIdleMs = 2000;

    explicit TMainLoop(TOutput &Output);
    ~TMainLoop(); // the hand-over hook is reset, the pipes closed
    TMainLoop(const TMainLoop &) = delete;
    TMainLoop &operator=(const TMainLoop &) = delete;

    // Any thread, the signal thread included. The first stop's outcome is
    // what the program ends with.
    void Stop(TOutcome Outcome) noexcept;
    // A stop with TimedOut once Ms have passed from now (--timeout); 0 takes
    // the bound away. Any thread.
    void SetDeadline(int Ms);
    // SIGTSTP or SIGWINCH: the terminal session's, when there is one;
    // otherwise Ctrl+Z stops the process and a resize is nothing.
    void Signal(int Sig) noexcept;

    // The session's side, from any thread.
    bool Stopped() const noexcept { return FStopRequested.load(); }
    // A connection to interrupt on a stop while it is attached; one attached
    // after a stop is interrupted at once. The caller keeps it alive until
    // it is detached again.
    void Attach(TBrenvoClient *Client);
    void Detach(TBrenvoClient *Client);
    // Interrupts every attached connection without a stop: the command has
    // what it wanted (its count of event lines).
    void InterruptAttached();
    // Waits until Fd is readable (-1: none) or Ms have passed (-1: no limit);
    // false once a stop has come.
    bool Wait(int Fd, int Ms) const;
    bool Sleep(int Ms) const { return Wait(-1, Ms); }

    // Main thread: an interactive terminal session from now on; the loop
    // serves its input and signals, leaves it in its order, and keeps it
    // until the loop goes.
    void BeginTerminal(std::unique_ptr<ITerminalSession> Session);

    // Runs Session on a thread of its own and serves the sources until it
    // has ended, or, after a stop, until nothing it waits for can be
    // interrupted any more; then leaves the terminal and waits until the
    // output is written. The session's outcome, or the first stop's.
    TOutcome Run(std::function<TOutcome()> Session);
    // Whether the session's thread has ended; if not, the process must end
    // without unwinding (std::_Exit), since it still runs.
    bool SessionEnded() const { return FSessionEnded; }

private:
    // One poll of every source, and what each asks for; whether ExtraFd
    // became readable.
    bool Serve(int TimeoutMs, int ExtraFd = -1);
    // Milliseconds until the deadline (-1: none); a deadline that has passed
    // is a stop.
    int UntilDeadline();
    void BeginStop();
    [[noreturn]] void QuitNow();
    bool AnyAttached();
    void WaitForOutput();

    TOutput &FOutput;
    TWakePipe FStopRequest{"Stopp"};
    TWakePipe FStopped{"angehalten"}; // notified once and never taken: stays readable
    TWakePipe FSession{"Sitzung"};    // ended, or a connection detached
    TWakePipe FHandOver{"Übergabe"};
    TWakePipe FSignals{"Signale"};

    std::atomic<bool> FStopRequested{false};
    std::atomic<int> FStopRequests{0};
    std::atomic<TOutcome> FOutcome{TOutcome::Success};
    std::atomic<std::int64_t> FDeadlineNs{0}; // on the steady clock; 0: none
    bool FStopBegun = false;

    std::mutex FMutex; // guards FAttached against their teardown
    std::vector<TBrenvoClient *> FAttached;

    std::unique_ptr<ITerminalSession> FTerminal;
    bool FTerminalLeft = false;

    std::thread FThread;
    std::atomic<bool> FThreadDone{false};
    bool FSessionEnded = false;
    TOutcome FResult = TOutcome::Success;
};

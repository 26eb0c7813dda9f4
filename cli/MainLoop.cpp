/*
 * Runs the session on a thread of its own while the calling thread waits in poll for everything
 * else: stop requests, signals, work handed over by other threads, terminal input and the
 * deadline. Other threads only set state and notify a wake pipe; Serve does the actual work, one
 * round per call. Run repeats Serve until the session ends or a stop leaves no client attached,
 * then leaves the terminal and waits for the output. The first stop interrupts the attached
 * clients; a second one ends the process at once.
 */
#include "cli/MainLoop.h"

#include "cli/Output.h"
#include "cli/Stopper.h"
#include "client/BrenvoClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

TMainLoop::TMainLoop(TOutput &Output) : FOutput(Output)
{
    // Work that other threads queue for the main thread runs only in CheckSynchronize; this wakes
    // the poll so that Serve gets there.
    TThread::SetWakeMainThread([this] { FHandOver.Notify(); });
    Stopper::Route({[this](TOutcome Outcome) { Stop(Outcome); }, [this](int Signal) { this->Signal(Signal); }});
}

TMainLoop::~TMainLoop()
{
    // Both callbacks capture this, so they are withdrawn before the members they use are
    // destroyed.
    Stopper::Route({});
    TThread::SetWakeMainThread({});
    if (FThread.joinable())
        FThread.join();
}

void TMainLoop::Stop(TOutcome Outcome) noexcept
{
    // Only the first request sets the outcome; later ones just raise the count, by which Serve
    // knows to quit at once. The outcome is stored before the flag, so whoever sees the flag finds
    // the outcome in place.
    if (FStopRequests.fetch_add(1) == 0) {
        FOutcome.store(Outcome);
        FStopRequested.store(true);
    }
    FStopRequest.Notify();
}

namespace {

std::int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void TMainLoop::SetDeadline(int Ms)
{
    FDeadlineNs.store(Ms > 0 ? SteadyNs() + std::int64_t(Ms) * 1000000 : 0);
    FSession.Notify(); // the loop waits for the new bound
}

int TMainLoop::UntilDeadline()
{
    std::int64_t Deadline = FDeadlineNs.load();
    if (Deadline == 0)
        return -1;
    const std::int64_t Left = Deadline - SteadyNs();
    // Rounded up to whole milliseconds: with 1 ns left, rounding down would give 0 and the loop
    // would spin until the deadline. The cap keeps the value within int; the rest is worked out
    // anew each round.
    if (Left > 0)
        return int(std::min<std::int64_t>((Left + 999999) / 1000000, 1 << 30));
    // Unless the session moved the bound meanwhile (its step was done).
    if (FDeadlineNs.compare_exchange_strong(Deadline, 0))
        Stop(TOutcome::TimedOut);
    // A zero timeout makes the next poll return at once, and it then finds the stop just
    // requested.
    return 0;
}

void TMainLoop::Signal(int Sig) noexcept
{
    FSignals.Notify(char(Sig));
}

void TMainLoop::Attach(TBrenvoClient *Client)
{
    // BeginStop marks the stop before it takes this mutex. A client added around that moment is
    // therefore either in the list it walks or interrupted here, and cannot slip between the two.
    std::lock_guard Lock(FMutex);
    FAttached.push_back(Client);
    if (Stopped())
        Client->Interrupt(); // stopped while it was being made
}

void TMainLoop::Detach(TBrenvoClient *Client)
{
    {
        std::lock_guard Lock(FMutex);
        std::erase(FAttached, Client);
    }
    FSession.Notify(); // a stopping loop may have nothing left to wait for
}

void TMainLoop::InterruptAttached()
{
    std::lock_guard Lock(FMutex);
    for (TBrenvoClient *Client : FAttached)
        Client->Interrupt();
}

bool TMainLoop::AnyAttached()
{
    std::lock_guard Lock(FMutex);
    return !FAttached.empty();
}

bool TMainLoop::Wait(int Fd, int Ms) const
{
    // The stop pipe is only polled, not emptied, so a single notification wakes every thread
    // waiting here. With a negative Fd this is a pause of Ms that a stop cuts short.
    pollfd Fds[2] = {{FStopped.Fd(), POLLIN, 0}, {Fd, POLLIN, 0}};
    while (::poll(Fds, Fd >= 0 ? 2 : 1, Ms) < 0 && errno == EINTR) {
    }
    return !Stopped();
}

void TMainLoop::BeginTerminal(std::unique_ptr<ITerminalSession> Session)
{
    FTerminal = std::move(Session);
    FTerminalLeft = false;
}

void TMainLoop::BeginStop()
{
    FStopBegun = true;
    FOutput.Release();
    FStopped.Notify();
    std::lock_guard Lock(FMutex);
    for (TBrenvoClient *Client : FAttached)
        Client->Interrupt();
}

void TMainLoop::QuitNow()
{
    if (FTerminal && !FTerminalLeft && FTerminal->Saved())
        tcsetattr(STDIN_FILENO, TCSANOW, FTerminal->Saved());
    // _Exit runs no destructors or exit handlers, which is why the terminal's saved mode is put
    // back by hand just before.
    std::_Exit(ExitCodeOf(FOutcome.load()));
}

bool TMainLoop::Serve(int TimeoutMs, int ExtraFd)
{
    enum { StopSlot, SessionSlot, HandOverSlot, SignalsSlot, InputSlot, ExtraSlot };
    const bool Typing = FTerminal && !FTerminalLeft;
    // The order must match the enum above. poll ignores a negative descriptor, so an input that is
    // not in use keeps its slot and the indexes stay fixed.
    pollfd Fds[] = {{FStopRequest.Fd(), POLLIN, 0},
                    {FSession.Fd(), POLLIN, 0},
                    {FHandOver.Fd(), POLLIN, 0},
                    {FSignals.Fd(), POLLIN, 0},
                    {Typing ? FTerminal->InputFd() : -1, POLLIN, 0},
                    {ExtraFd, POLLIN, 0}};
    if (::poll(Fds, std::size(Fds), TimeoutMs) < 0)
        return false; // EINTR: the caller looks again
    if (Fds[StopSlot].revents & POLLIN) {
        FStopRequest.Take();
        if (FStopBegun || FStopRequests.load() > 1)
            QuitNow(); // the second one: no more waiting for anything
        BeginStop();
    }
    if (Fds[SessionSlot].revents & POLLIN) {
        FSession.Take();
        // SetDeadline and Detach notify this pipe too, so waking up alone does not mean that the
        // session has ended.
        if (FThreadDone.load() && FThread.joinable()) {
            FThread.join();
            FSessionEnded = true;
        }
    }
    if (Fds[HandOverSlot].revents & POLLIN) {
        FHandOver.Take();
        TThread::CheckSynchronize();
    }
    if (Fds[SignalsSlot].revents & POLLIN) {
        for (const char Sig : FSignals.Take()) {
            const bool Terminal = FTerminal && !FTerminalLeft;
            if (Sig == SIGTSTP && Terminal)
                FTerminal->Suspend();
            else if (Sig == SIGTSTP)
                ::kill(::getpid(), SIGSTOP); // no terminal mode of ours to undo
            else if (Sig == SIGWINCH && Terminal)
                FTerminal->Resized();
        }
    }
    // poll can report a hangup or an error without POLLIN; unless they count as input, the end of
    // the terminal would go unnoticed and the loop would spin.
    if (Typing && !FTerminalLeft && (Fds[InputSlot].revents & (POLLIN | POLLHUP | POLLERR)))
        FTerminal->Input();
    // True only when the extra descriptor is ready; a timeout or any other event gives false.
    return ExtraFd >= 0 && (Fds[ExtraSlot].revents & (POLLIN | POLLHUP | POLLERR));
}

TOutcome TMainLoop::Run(std::function<TOutcome()> Session)
{
    FThread = std::thread([this, Session = std::move(Session)] {
        // Stored before FThreadDone is set, and read by Run only after the thread has been joined.
        FResult = Session();
        FThreadDone.store(true);
        FSession.Notify();
    });
    // After a stop, a session that holds no connection only waits (for a
    // connect, a discovery or a pause) and is not waited for.
    while (!FSessionEnded && !(FStopBegun && !AnyAttached()))
        Serve(FStopBegun ? -1 : UntilDeadline());
    if (FTerminal && !FTerminalLeft) {
        FTerminal->Leave();
        FTerminalLeft = true;
    }
    WaitForOutput();
    // After a stop the session may still be running and writing FResult, so the stop's outcome is
    // returned without looking at it.
    return FStopBegun ? FOutcome.load() : FResult;
}

void TMainLoop::WaitForOutput()
{
    using Clock = std::chrono::steady_clock;
    const TWakePipe &Progressed = FOutput.Progressed();
    unsigned long Seen = 0;
    auto Since = Clock::now();
    for (bool First = true;; First = false) {
        const TOutput::TProgress P = FOutput.Progress();
        if (P.State != TOutput::TState::Writing)
            return;
        // Each change in the count of writes restarts the idle time, so a slow reader that keeps
        // taking data is not given up on, however long the whole takes.
        if (First || P.Writes != Seen) {
            Seen = P.Writes;
            Since = Clock::now();
        }
        // Without a stop there is no limit, but Serve still handles signals and stop requests
        // during the wait.
        int Timeout = -1;
        if (FStopBegun) {
            // Once stopped, a consumer that takes nothing for a while is
            // given up on.
            const auto Idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Since).count();
            if (Idle >= DrainIdleMs)
                return;
            // Only the remainder: after 100 ms without progress, the wait is DrainIdleMs less 100.
            Timeout = int(DrainIdleMs - Idle);
        }
        if (Serve(Timeout, Progressed.Fd()))
            Progressed.Take();
    }
}

#include "cli/Stopper.h"

#include "cli/Output.h"
#include "client/BrenvoClient.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex Mutex; // guards Client against its teardown
TBrenvoClient *Client = nullptr;
std::atomic<TOutput *> Output{nullptr};
std::atomic<bool> IsStopped{false};
std::atomic<TOutcome> StopOutcome{TOutcome::Success};
int Wake[2] = {-1, -1};
std::atomic<int> TerminalFd{-1};
termios SavedTerminal{};
std::atomic<bool> HasSavedTerminal{false};

sigset_t TakenSignals()
{
    sigset_t Set;
    sigemptyset(&Set);
    for (int Signal : {SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGWINCH})
        sigaddset(&Set, Signal);
    return Set;
}

[[noreturn]] void ExitNow(TOutcome Outcome)
{
    if (HasSavedTerminal.load())
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    std::_Exit(ExitCodeOf(Outcome));
}

void Take(int Signal)
{
    if (Signal == SIGTSTP || Signal == SIGWINCH) {
        const int Fd = TerminalFd.load();
        if (Fd >= 0) {
            const char Byte = char(Signal);
            (void)!::write(Fd, &Byte, 1);
        } else if (Signal == SIGTSTP) {
            ::kill(::getpid(), SIGSTOP); // no terminal mode of ours to undo
        }
        return;
    }
    if (Stopper::Stopped()) // the second one: no more waiting for anything
        ExitNow(Stopper::Outcome());
    Stopper::Stop(SignalOutcome(Signal));
}

} // namespace

void Stopper::Start()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("brenvoctl");
        std::_Exit(1);
    }
    const sigset_t Set = TakenSignals();
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    std::thread([Set] {
        for (;;) {
            int Signal = 0;
            if (sigwait(&Set, &Signal) == 0)
                Take(Signal);
        }
    }).detach();
}

void Stopper::SetTerminal(int Fd, const termios *Saved)
{
    if (Saved) {
        SavedTerminal = *Saved;
        HasSavedTerminal.store(true);
    } else if (Fd < 0) {
        HasSavedTerminal.store(false);
    }
    TerminalFd.store(Fd);
}

void Stopper::Attach(TBrenvoClient *NewClient)
{
    std::lock_guard Lock(Mutex);
    Client = NewClient;
    if (Client && Stopped())
        Client->Interrupt(); // stopped while it was being made
}

void Stopper::SetOutput(TOutput *NewOutput)
{
    Output.store(NewOutput);
}

void Stopper::Stop(TOutcome Outcome)
{
    bool Expected = false;
    if (!IsStopped.compare_exchange_strong(Expected, true))
        return;
    StopOutcome.store(Outcome);
    (void)!::write(Wake[1], "x", 1);
    TOutput *Out = Output.load();
    if (Out)
        Out->Release();
    std::lock_guard Lock(Mutex);
    if (Client) {
        Client->Interrupt();
    } else if (Outcome != TOutcome::Failure) {
        // Nothing open: a connect, a discovery or a pause between
        // connections only waits. What was printed before still goes out.
        if (Out)
            Out->Drain(DrainIdleMs);
        ExitNow(Outcome);
    }
}

bool Stopper::Stopped()
{
    return IsStopped.load();
}

TOutcome Stopper::Outcome()
{
    return StopOutcome.load();
}

int Stopper::WakeFd()
{
    return Wake[0];
}

bool Stopper::Sleep(int Ms)
{
    pollfd P{Wake[0], POLLIN, 0};
    while (::poll(&P, 1, Ms) < 0 && errno == EINTR) {
    }
    return !Stopped();
}

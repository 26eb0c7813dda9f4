#include "cli/Stopper.h"

#include "cli/MainLoop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex Mutex; // guards Loop against its going
TMainLoop *Loop = nullptr;

sigset_t TakenSignals()
{
    sigset_t Set;
    sigemptyset(&Set);
    for (int Signal : {SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGWINCH})
        sigaddset(&Set, Signal);
    return Set;
}

void Take(int Signal)
{
    std::lock_guard Lock(Mutex);
    if (Signal == SIGTSTP || Signal == SIGWINCH) {
        if (Loop)
            Loop->Signal(Signal);
        else if (Signal == SIGTSTP)
            ::kill(::getpid(), SIGSTOP);
        return;
    }
    if (Loop)
        Loop->Stop(SignalOutcome(Signal));
    else
        std::_Exit(ExitCodeOf(SignalOutcome(Signal)));
}

} // namespace

void Stopper::Start()
{
    std::signal(SIGPIPE, SIG_IGN);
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

void Stopper::Route(TMainLoop *NewLoop)
{
    std::lock_guard Lock(Mutex);
    Loop = NewLoop;
}

void Stopper::Stop(TOutcome Outcome)
{
    std::lock_guard Lock(Mutex);
    if (Loop)
        Loop->Stop(Outcome);
}

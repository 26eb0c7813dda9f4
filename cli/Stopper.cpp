/*
 * A detached thread loops on sigwait and passes each signal to the routed handlers under one
 * mutex, which Route and Stop take too.
 */
#include "cli/Stopper.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex Mutex; // guards the route against its going
Stopper::TRoute Routed;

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
        // SIGTSTP is blocked and taken here, so its default action never happens; without a
        // terminal handler, SIGSTOP, which cannot be blocked, suspends the process.
        if (Routed.Terminal)
            Routed.Terminal(Signal);
        else if (Signal == SIGTSTP)
            ::kill(::getpid(), SIGSTOP);
        return;
    }
    if (Routed.Stop)
        Routed.Stop(SignalOutcome(Signal));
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

void Stopper::Route(TRoute To)
{
    std::lock_guard Lock(Mutex);
    Routed = std::move(To);
}

void Stopper::Stop(TOutcome Outcome)
{
    // The handler runs with this non-recursive mutex held, so it must not call Route or Stop
    // itself.
    std::lock_guard Lock(Mutex);
    if (Routed.Stop)
        Routed.Stop(Outcome);
}

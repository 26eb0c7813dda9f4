#include "cli/Stopper.h"

#include "cli/Output.h"
#include "client/BrenvoClient.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex Mutex; // guards Client against its teardown
TBrenvoClient *Client = nullptr;
std::atomic<TOutput *> Output{nullptr};
std::atomic<int> Code{0};
int Wake[2] = {-1, -1};

sigset_t StopSignals()
{
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    return Set;
}

} // namespace

void Stopper::Start()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("brenvoctl");
        std::_Exit(1);
    }
    const sigset_t Set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    std::thread([Set] {
        for (;;) {
            int Signal = 0;
            if (sigwait(&Set, &Signal) == 0)
                Stop(128 + Signal);
        }
    }).detach();
}

void Stopper::Attach(TBrenvoClient *NewClient)
{
    std::lock_guard Lock(Mutex);
    Client = NewClient;
    if (Client && Code.load() != 0)
        Client->Interrupt(); // stopped while it was being made
}

void Stopper::SetOutput(TOutput *NewOutput)
{
    Output.store(NewOutput);
}

void Stopper::Stop(int ExitCode)
{
    int Expected = 0;
    if (!Code.compare_exchange_strong(Expected, ExitCode))
        return;
    (void)!::write(Wake[1], "x", 1);
    if (TOutput *Out = Output.load())
        Out->Abort();
    std::lock_guard Lock(Mutex);
    if (Client)
        Client->Interrupt();
    else if (ExitCode >= 128)
        std::_Exit(ExitCode); // nothing open: a connect or a discovery only waits
}

int Stopper::ExitCode()
{
    return Code.load();
}

int Stopper::WakeFd()
{
    return Wake[0];
}

// brenvo-peer: a simulated Brenvo instance for trying BrenvoControl, for
// training and for end-to-end tests; one for each --bind address. It shares
// nothing with the client but the discovery GUID and the defaults.
#include "peer/EventSource.h"
#include "peer/Peer.h"
#include "peer/PeerOptions.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int StopPipe[2] = {-1, -1};

// Makes the stop pipe readable for every instance's loop (never read).
void OnSignal(int)
{
    const char B = 0;
    [[maybe_unused]] auto R = write(StopPipe[1], &B, 1);
}

} // namespace

int main(int Argc, char **Argv)
{
    const TPeerOptions O = ParsePeerOptions(Argc, Argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        FailWithSystemError("pipe");
    struct sigaction Sa {};
    Sa.sa_handler = OnSignal;
    sigaction(SIGINT, &Sa, nullptr);
    sigaction(SIGTERM, &Sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const std::unique_ptr<IEventSource> Events = MakeEventSource(O);
    std::vector<std::unique_ptr<TPeer>> Instances;
    for (const std::string &Bind : O.Binds)
        Instances.push_back(std::make_unique<TPeer>(O, *Events, Bind));
    std::vector<std::thread> Threads;
    for (std::size_t I = 1; I < Instances.size(); ++I)
        Threads.emplace_back([&, I] { Instances[I]->Run(StopPipe[0]); });
    Instances[0]->Run(StopPipe[0]);
    for (std::thread &T : Threads)
        T.join();
    Instances.clear();
    Say(O, "brenvo-peer beendet\n");
    return 0;
}

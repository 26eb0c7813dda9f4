// brenvo-peer: a simulated Brenvo instance for trying BrenvoControl, for
// training and for end-to-end tests; one for each --bind address. It shares
// nothing with the client but the discovery GUID, the defaults and the
// runtime's wake pipe.
#include "peer/EventSource.h"
#include "peer/Peer.h"
#include "peer/PeerOptions.h"
#include "runtime/SysUtils.h"
#include "runtime/WakePipe.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Readable once a stop signal came, for every instance's loop (never read).
const TWakePipe *Stop = nullptr;

void OnSignal(int)
{
    Stop->Notify();
}

} // namespace

int main(int Argc, char **Argv)
{
    const TPeerOptions O = ParsePeerOptions(Argc, Argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        Stop = new TWakePipe("stop"); // kept to the process's end: a signal may come until then
    } catch (const Exception &) {
        FailWithSystemError("pipe");
    }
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
        Threads.emplace_back([&, I] { Instances[I]->Run(Stop->Fd()); });
    Instances[0]->Run(Stop->Fd());
    for (std::thread &T : Threads)
        T.join();
    Instances.clear();
    Say(O, "brenvo-peer beendet\n");
    return 0;
}

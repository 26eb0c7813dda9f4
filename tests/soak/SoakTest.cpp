// A thousand client connections made, used and destroyed against brenvo-peer:
// nothing may be left behind and no cycle may hang.
#include "client/BrenvoClient.h"

#include "fixtures/ChildProcess.h"
#include "fixtures/ProcessStatus.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace std::chrono_literals;

namespace {

class TCounter : public TObject {
public:
    std::atomic<int> Lines{0};
    void EventReceived(TObject *, const QString &) { ++Lines; }
};

TEST(Soak, ThousandCyclesLeaveNoDescriptorOrThreadBehind)
{
    ChildProcess Peer(BRENVO_PEER_PATH,
                      {"--command-port", "0", "--event-port", "0", "--event-interval", "1", "--quiet"});
    const PeerPorts Ports = ParsePeerPorts(Peer.ReadLine());
    ASSERT_NE(Ports.Command, 0);

    int Descriptors = 0;
    std::set<int> Threads;
    for (int Cycle = 0; Cycle < 1000; ++Cycle) {
        if (Cycle == 1) {
            // Counted after the first cycle: a sanitizer starts a helper
            // thread of its own when the process makes its first thread.
            Descriptors = OpenDescriptorCount();
            Threads = ThreadIds();
        }
        Watchdog Dog(10s, "soak cycle " + std::to_string(Cycle));
        TCounter Counter;
        auto Client = std::make_unique<TBrenvoClient>(QStringLiteral("127.0.0.1"), Ports.Command, Ports.Event);
        Client->SetOnEventReceived(TBrenvoEventProc::Bind<TCounter, &TCounter::EventReceived>(&Counter));
        for (int I = 0; I < 3; ++I)
            ASSERT_EQ(Client->SendCommand(7, {QString::number(Cycle), QString::number(I)}),
                      (QStringList{"OK", "7", QString::number(Cycle), QString::number(I)}));
        while (Counter.Lines == 0)
            std::this_thread::sleep_for(100us); // each request pushes an event line
        Client.reset();
    }
    EXPECT_EQ(OpenDescriptorCount(), Descriptors);
    // The ids, not the count: the count taken after cycle 0 may still include
    // that cycle's listener, which was joined but not yet gone from /proc.
    EXPECT_TRUE(OnlyThreadsOf(Threads)) << "a thread started in a cycle is still running";
    std::printf("soak: descriptors %d before and %d after, threads %zu before and %d after\n", Descriptors,
                OpenDescriptorCount(), Threads.size(), ThreadCount());
}

} // namespace

/*
 * Runs TBrenvoClient against a real brenvo-peer process: first commands mixed with numbered
 * events, then repeated destruction while events pour in. The handler is installed after
 * connecting, so the checks allow for lines missed at the start.
 */
#include "client/BrenvoClient.h"

#include "fixtures/EventRecorder.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include "fixtures/PeerProcess.h"

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

using Peer = PeerProcess;

TEST(EndToEnd, CommandsAndEventsAgainstBrenvoPeer)
{
    Peer P({"--event-interval", "10", "--event-count", "5", "--quiet"});
    Watchdog Dog(30s, "end-to-end run");
    auto Client = std::make_unique<TBrenvoClient>(QStringLiteral("localhost"), P.CommandPort, P.EventPort);
    TEventRecorder L;
    Client->SetOnEventReceived(L.Proc());

    EXPECT_EQ(Client->SendCommand(QStringLiteral("1;\u00DCbung")), QStringLiteral("OK;1;\u00DCbung"));
    // The peer answers "OK" followed by the request, so the empty middle parameter has to survive
    // both directions.
    EXPECT_EQ(Client->SendCommand(7, {"a", "", "b"}), (QStringList{"OK", "7", "a", "", "b"}));

    // Timed events arrive numbered and in order; the two commands add one
    // line each. Early lines may have been dropped before the handler existed.
    ASSERT_TRUE(L.WaitFor(2));
    std::this_thread::sleep_for(200ms); // a pause: the command lines arrive among the timed ones
    std::lock_guard Lock(L.M);
    int LastNumber = 0;
    int Commands = 0;
    for (const QString &Line : L.Lines) {
        if (Line.startsWith(QStringLiteral("Ereignis "))) {
            // The prefix has nine characters, so "Ereignis 5" gives 5. Text that is no number
            // gives 0 and fails the next check.
            const int N = Line.mid(9).toInt();
            EXPECT_GT(N, LastNumber) << Line.toStdString();
            LastNumber = N;
        } else {
            EXPECT_TRUE(Line.startsWith(QStringLiteral("Kommando: "))) << Line.toStdString();
            ++Commands;
        }
    }
    EXPECT_EQ(Commands, 2);
    EXPECT_EQ(LastNumber, 5);
    Client.reset();
}

TEST(EndToEnd, DestroyWhilePeerFloodsEvents)
{
    Peer P({"--event-interval", "0", "--quiet"});
    for (int I = 0; I < 20; ++I) {
        auto Client = std::make_unique<TBrenvoClient>(QStringLiteral("127.0.0.1"), P.CommandPort, P.EventPort);
        TEventRecorder L;
        Client->SetOnEventReceived(L.Proc());
        // A hundred lines prove that the stream is running before the client is destroyed; the
        // same peer then serves the next round.
        ASSERT_TRUE(L.WaitFor(100));
        Watchdog Dog(5s, "destroy during a flood");
        Client.reset();
    }
}

} // namespace

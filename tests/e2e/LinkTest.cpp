// A second host on a network link: this test's process moves into a network
// namespace of its own, brenvo-peer runs in another, and a veth pair joins
// the two. Addresses come from the documentation range 192.0.2.0/24 and live
// only on that link; both namespaces, and the link with them, end with the
// test (the peer's with the peer, ours with this process).
#include "client/BrenvoClient.h"

#include "fixtures/ChildProcess.h"
#include "fixtures/EventRecorder.h"
#include "fixtures/NumberedLines.h"
#include "fixtures/PrivateNetwork.h"
#include "fixtures/Watchdog.h"
#include "fixtures/XServer.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char *ClientAddress = "192.0.2.1";
constexpr const char *PeerAddress = "192.0.2.2";
constexpr const char *SecondPeerAddress = "192.0.2.3";

bool Shell(const std::string &Command)
{
    return std::system(Command.c_str()) == 0;
}

// What a namespace link under /proc names ("net:[4026531840]"), or empty.
std::string NamespaceOf(const std::string &Link)
{
    std::error_code Error;
    const auto Target = std::filesystem::read_symlink(Link, Error);
    return Error ? std::string() : Target.string();
}

class Link : public ::testing::Test {
protected:
    // Starts the peer with Extra in a namespace of its own, reachable over
    // the link; Second: the peer's side gets SecondPeerAddress as well.
    // A skip or a failure here only leaves Start: the test returns then.
    void Start(const std::vector<std::string> &Extra, bool Second = false)
    {
        SKIP_UNLESS_PRIVATE_NETWORK("makes network namespaces and links");
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "no network namespace can be made here";
        ASSERT_TRUE(Shell("ip link set lo up"));
        // The peer's side waits for its end of the link, gives it its
        // addresses, then becomes brenvo-peer.
        const std::string Script =
            std::string("while ! ip link show veth-p >/dev/null 2>&1; do sleep 0.02; done; ") +
            "ip link set lo up && ip addr add " + PeerAddress + "/24 dev veth-p && " +
            (Second ? std::string("ip addr add ") + SecondPeerAddress + "/24 dev veth-p && " : "") +
            "ip link set veth-p up && exec \"$0\" \"$@\"";
        std::vector<std::string> Args{
            "-n", "sh", "-c", Script, BRENVO_PEER_PATH, "--bind", "0.0.0.0", "--discovery-bind", "0.0.0.0"};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        Peer = std::make_unique<ChildProcess>(Which("unshare"), Args);
        // The link's far end goes into the peer's namespace, so wait until
        // the peer has left ours.
        const std::string Ours = NamespaceOf("/proc/thread-self/ns/net");
        const std::string Theirs = "/proc/" + std::to_string(Peer->Pid()) + "/ns/net";
        bool Apart = false;
        for (int I = 0; I < 500 && !(Apart = NamespaceOf(Theirs) != Ours && !NamespaceOf(Theirs).empty()); ++I)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(Apart) << "the peer's namespace did not come up";
        ASSERT_TRUE(Shell("ip link add veth-c type veth peer name veth-p netns " + std::to_string(Peer->Pid())));
        // Everything this namespace sends, the limited broadcast included,
        // can only go over the link.
        ASSERT_TRUE(Shell(std::string("ip addr add ") + ClientAddress + "/24 dev veth-c && ip link set veth-c up && " +
                          "ip route add default dev veth-c"));
        ASSERT_NE(Peer->ReadLine(10000).find("Kommando-Port 31285"), std::string::npos) << "the peer did not start";
    }
    void TearDown() override
    {
        Shell("ip link del veth-c 2>/dev/null");
        Peer.reset();
    }
    std::unique_ptr<ChildProcess> Peer;
};

TEST_F(Link, FindConnectCommandEventsAndDisconnectAcrossTheLink)
{
    Start({"--event-interval", "5", "--event-count", "40", "--no-command-events"});
    if (IsSkipped() || HasFatalFailure())
        return;
    Watchdog Dog(60s, "the link run");
    EXPECT_EQ(TBrenvoClient::FindHost(31285), QString::fromLatin1(PeerAddress));
    ASSERT_TRUE(WaitForLine(*Peer, std::string("Suche von ") + ClientAddress));

    auto Client = std::make_unique<TBrenvoClient>(QString::fromLatin1(PeerAddress), 31285, 31286);
    TEventRecorder Events;
    Client->SetOnEventReceived(Events.Proc());
    const QString Text = QStringLiteral("1;Grüße über die Leitung \u2713");
    EXPECT_EQ(Client->SendCommand(Text), QStringLiteral("OK;") + Text);

    // Timed events numbered 1 to 40; the first may have come before the
    // handler, the rest arrive complete and in order.
    ASSERT_TRUE(Events.WaitFor(20));
    EXPECT_TRUE(IsNumberedRun(Events.Snapshot(), QStringLiteral("Ereignis ")));

    Client.reset(); // "Trennen"
    EXPECT_TRUE(WaitForLine(*Peer, "Kommando-Verbindung geschlossen"));
    EXPECT_TRUE(WaitForLine(*Peer, "Ereignis-Verbindung geschlossen"));
}

TEST_F(Link, DiscoveryReportsTheAddressTheAnswerCameFrom)
{
    Start({"--discovery-reply-from", SecondPeerAddress}, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    Watchdog Dog(30s, "discovery over the link");
    EXPECT_EQ(TBrenvoClient::FindHost(31285), QString::fromLatin1(SecondPeerAddress));
}

TEST_F(Link, TheWindowSearchesConnectsSendsAndDisconnectsAcrossTheLink)
{
    Start({"--event-interval", "20", "--no-command-events"});
    if (IsSkipped() || HasFatalFailure())
        return;
    if (Which("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed";
    XServer X;
    ASSERT_TRUE(X.Up());
    const auto Env = X.Env();
    ChildProcess Program(BRENVO_PROGRAM_PATH, {}, Env);
    auto Keys = [&](std::vector<std::string> K) {
        K.insert(K.begin(), {"key", "Brenvo-Control"});
        return RunToEnd(BRENVO_XDRIVE_PATH, K, Env);
    };
    // The focus starts on "Verbinden"; eight Tabs lead to "Suchen".
    ASSERT_EQ(Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}), 0);
    ASSERT_TRUE(WaitForLine(*Peer, std::string("Suche von ") + ClientAddress));
    // From "Suchen" one Tab leads back to "Verbinden", which connects to the
    // address the search put into the host field.
    ASSERT_EQ(Keys({"Tab", "space"}), 0);
    ASSERT_TRUE(WaitForLine(*Peer, "Ereignis-Verbindung geöffnet"));
    // "Verbinden" is gone: from the host field five Tabs lead to "Senden".
    ASSERT_EQ(Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "space"}), 0);
    ASSERT_TRUE(WaitForLine(*Peer, "Kommando: 1;"));
    // From "Senden" three Tabs lead to "Trennen".
    ASSERT_EQ(Keys({"Tab", "Tab", "Tab", "space"}), 0);
    EXPECT_TRUE(WaitForLine(*Peer, "Kommando-Verbindung geschlossen"));
    EXPECT_TRUE(WaitForLine(*Peer, "Ereignis-Verbindung geschlossen"));
    ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH, {"close", "Brenvo-Control"}, Env), 0);
    EXPECT_EQ(Program.Wait(10000), 0);
}

} // namespace

// brenvoctl on an operator's real network: several instances from one
// command, and an instance whose host vanishes without a word. Addresses
// 127.0.0.2 and up are instances of their own (loopback, any namespace).
#include "client/DiscoveryGuid.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/CtlProcess.h"
#include "fixtures/JsonLines.h"
#include "fixtures/PeerProcess.h"
#include "fixtures/PrivateNetwork.h"
#include "fixtures/ScriptedInstance.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/SynDrop.h"
#include "fixtures/UdpResponder.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <thread>

namespace {

// Drives the command line client as a child process against scripted servers, simulated peers and
// UDP responders, and checks its output, standard error and exit code. The Fleet tests give one
// client several loopback addresses that share one port pair. Lines from different instances may
// interleave freely, so results are either sorted or checked per address. The Vanished tests drop
// packets on an established connection, so that only the client's own time limits can reveal the
// loss. There the order matters: connect first, then drop, then end the peer or send the request.
Strings Sorted(Strings S)
{
    std::sort(S.begin(), S.end());
    return S;
}

// Two answering instances (127.0.0.2 and .3) and a refusing one (.4).
struct Three {
    // Declared first because CommandPort is initialised from it, and members are initialised in
    // declaration order.
    ScriptedServer First{"127.0.0.2"};
    std::uint16_t CommandPort = First.Port(), EventPort = UnusedPort();
    std::unique_ptr<ScriptedInstance> A, B;
    Three()
    {
        // Has to happen before A is built, which takes over the same address and port.
        First.StopListening(); // only its port was wanted
        A = std::make_unique<ScriptedInstance>("127.0.0.2", CommandPort, EventPort);
        B = std::make_unique<ScriptedInstance>("127.0.0.3", CommandPort, EventPort);
    }
    // One port pair serves the whole fleet, since -p and -e are given once for all -H addresses.
    // That is why A and B differ only in their address.
    Strings Ports() const { return {"-p", std::to_string(CommandPort), "-e", std::to_string(EventPort)}; }
};

TEST(Fleet, SendGivesEachInstanceItsRequestAndNamesEachReplyAndFailure)
{
    for (const bool AsJson : {false, true}) {
        SCOPED_TRACE(AsJson ? "JSON Lines" : "plain");
        Three T;
        Strings Args = Concat(T.Ports(), {"-H", "127.0.0.2", "-H", "127.0.0.3", "-H", "127.0.0.4", "send", "5", "a b"});
        if (AsJson)
            Args.insert(Args.begin(), "--json");
        CtlProcess Ctl(Args);
        // A is served completely before B, whatever order the client connected in. The replies'
        // order on output is left open and sorted below.
        for (auto [I, Name] : {std::pair{T.A.get(), "A"}, std::pair{T.B.get(), "B"}}) {
            ASSERT_TRUE(I->Accept());
            EXPECT_EQ(I->C.RecvLine(), "5;a b\r\n"); // exactly its request, once
            I->C.Send(std::string("R;") + Name + "\r\n");
        }
        Strings Replies;
        for (const std::string &Line : ReadAll(Ctl)) {
            if (!AsJson) {
                Replies.push_back(Line);
                continue;
            }
            EXPECT_EQ(JsonField(Line, "kind"), "reply");
            Replies.push_back(JsonField(Line, "address") + ": " + JsonField(Line, "text"));
        }
        EXPECT_EQ(Sorted(Replies), (Strings{"127.0.0.2: R;A", "127.0.0.3: R;B"}));
        EXPECT_EQ(Ctl.Wait(), 1); // one instance failed
        // Standard error is the same plain text in both passes; --json changes only standard
        // output.
        EXPECT_EQ(Ctl.ErrorOutput(), "127.0.0.4: Socket-Fehler # 10061Verbindung abgelehnt.\n");
        for (ScriptedInstance *I : {T.A.get(), T.B.get()}) {
            EXPECT_TRUE(I->C.WaitEof());
            EXPECT_EQ(I->C.RecvAll(200), "") << "a second request";
        }
    }
}

TEST(Fleet, OneHostGivesTheOutputOfOneInstance)
{
    PeerProcess P({"--quiet", "--no-command-events"});
    CtlProcess Ctl(
        {"-H", "127.0.0.1", "-p", std::to_string(P.CommandPort), "-e", std::to_string(P.EventPort), "send", "2", "x"});
    EXPECT_EQ(ReadAll(Ctl), Strings{"OK;2;x"});
    EXPECT_EQ(Ctl.Wait(), 0);
}

TEST(Fleet, EventsMergeAndKeepEachInstancesOrder)
{
    const std::string CommandPort = std::to_string(UnusedPort()), EventPort = std::to_string(UnusedPort());
    ChildProcess Peer(BRENVO_PEER_PATH,
                      {"--quiet", "--no-command-events", "--event-interval", "0", "--event-count", "500", "--bind",
                       "127.0.0.2", "--bind", "127.0.0.3", "--command-port", CommandPort, "--event-port", EventPort});
    // The peer prints a line for each bound address. Reading both first means the client starts
    // only once the two instances have been announced.
    Peer.ReadLine();
    Peer.ReadLine();
    // The count of 1000 is 500 events from each of two instances, so the client ends by itself
    // just when both have sent everything.
    CtlProcess Ctl({"--json", "-p", CommandPort, "-e", EventPort, "-H", "127.0.0.2", "-H", "127.0.0.3", "events",
                    "--count", "1000"});
    std::map<std::string, int> Last; // per instance, the number of its last line
    int Lines = 0;
    for (const std::string &Line : ReadAll(Ctl)) {
        ++Lines;
        const std::string Address = JsonField(Line, "address"), Text = JsonField(Line, "text");
        ASSERT_EQ(Text.rfind("Ereignis ", 0), 0u) << Line;
        // "Ereignis " is nine characters long, so the number starts at index 9. The assertion
        // above keeps stoi from being given some other text.
        const int N = std::stoi(Text.substr(9));
        // operator[] creates a missing address with 0, so the first number from an instance must
        // be 1. After 41 only 42 passes: 43 would mean a lost line, 41 a repeated one.
        EXPECT_EQ(N, Last[Address] + 1) << Line; // none lost, none twice, in order
        Last[Address] = N;
    }
    EXPECT_EQ(Lines, 1000); // the count is over both
    EXPECT_EQ(Last, (std::map<std::string, int>{{"127.0.0.2", 500}, {"127.0.0.3", 500}}));
    EXPECT_EQ(Ctl.Wait(), 0);
}

TEST(Fleet, AllAddressesExactlyTheInstancesThatAnswerDiscovery)
{
    SKIP_UNLESS_PRIVATE_NETWORK("discovery broadcasts");
    Three T;
    const std::string Guid = BrenvoDiscoveryGuid;
    // .2 and .3 answer, .5 listens but does not answer.
    UdpResponder AnswerA({{Guid, 0, false, "127.0.0.2"}}, T.CommandPort, true);
    UdpResponder AnswerB({{Guid, 100, false, "127.0.0.3"}}, T.CommandPort, true);
    // It has to be listening: a connection wrongly made to it then shows up as pending instead of
    // being refused unnoticed.
    ScriptedInstance Silent("127.0.0.5", T.CommandPort, T.EventPort);
    CtlProcess Ctl(Concat(T.Ports(), {"--all", "send", "1"}));
    for (ScriptedInstance *I : {T.A.get(), T.B.get()}) {
        ASSERT_TRUE(I->Accept());
        EXPECT_EQ(I->C.RecvLine(), "1\r\n");
        I->C.Send("OK\r\n");
    }
    EXPECT_EQ(Sorted(ReadAll(Ctl)), (Strings{"127.0.0.2: OK", "127.0.0.3: OK"}));
    EXPECT_EQ(Ctl.Wait(), 0);
    // Checked after the client has ended, when it can open no further connection.
    EXPECT_FALSE(Silent.Command.HasPending(200)) << "an instance that did not answer was addressed";

    // No responder is set up on this port, so the search itself fails, with exit code 1 as for a
    // failed instance and not 2 as for wrong usage.
    CtlProcess Nobody({"-p", std::to_string(UnusedPort()), "--all", "events"});
    EXPECT_EQ(Nobody.Wait(10000), 1);
    EXPECT_EQ(Nobody.ErrorOutput(), "Kein aktives Brenvo gefunden.\n");
}

// Wrong combinations and values end with exit code 2 and a message naming the option. The host
// names x, a and b are mere placeholders: the complaint is about the options, not about a name
// that cannot be resolved.
TEST(Fleet, UsageErrors)
{
    const struct {
        Strings Args;
        std::string Message;
    } Cases[] = {
        {{"--all", "-H", "x", "send", "1"},
         "Die Option --all sucht die Instanzen selbst; -H/--host geht nicht mit ihr zusammen."},
        {{"--all", "--find", "events"},
         "Die Option --all sucht die Instanzen selbst; --find geht nicht mit ihr zusammen."},
        {{"--find", "-H", "a", "-H", "b", "events"},
         "Die Option --find sucht eine Instanz; mehrere -H/--host gehen nicht mit ihr zusammen."},
        {{"-H", "a", "-H", "b", "shell"}, "„shell“ spricht mit einer Instanz: -H/--host nur einmal."},
        {{"--all", "shell"}, "Die Option --all gilt nur für „find“, „send“ und „events“."},
        {{"--parallel", "0", "send", "1"}, "--parallel: '0' ist keine gültige Anzahl (1 bis 1024)."},
        {{"--keepalive", "-1", "events"}, "--keepalive: '-1' ist keine gültige Zeit in Sekunden (0 bis 65534)."},
    };
    for (const auto &Case : Cases) {
        CtlProcess Ctl(Case.Args);
        EXPECT_EQ(Ctl.Wait(), 2) << Case.Message;
        const std::string Error = Ctl.ErrorOutput();
        // Only the first line is compared, so more text may follow it. Without a line break find
        // gives npos and substr takes the whole output.
        EXPECT_EQ(Error.substr(0, Error.find('\n')), Case.Message);
    }
}

// ---------------------------------------------------------------- a vanished instance

std::unique_ptr<ChildProcess> StartPeer(const std::string &CommandPort, const std::string &EventPort)
{
    auto P = std::make_unique<ChildProcess>(BRENVO_PEER_PATH,
                                            Strings{"--quiet", "--no-command-events", "--event-interval", "100",
                                                    "--command-port", CommandPort, "--event-port", EventPort});
    // Waiting for this line keeps a client from being started before the peer has announced its
    // ports. EXPECT is used because ASSERT returns without a value, which a function with a result
    // does not allow.
    EXPECT_NE(P->ReadLine().find("Kommando-Port"), std::string::npos);
    return P;
}

TEST(Vanished, AFollowerNoticesItAndReconnectsWhenTheInstanceIsBack)
{
    const std::uint16_t CommandPort = UnusedPort(), EventPort = UnusedPort();
    const std::string CP = std::to_string(CommandPort), EP = std::to_string(EventPort);
    auto Peer = StartPeer(CP, EP);
    CtlProcess Ctl({"-p", CP, "-e", EP, "--json", "--keepalive", "2", "--connect-timeout", "1", "events", "--follow"});
    std::string Line;
    // Skips records of other kinds and leaves the matching one in Line, where the caller can look
    // at its text. The limit applies to each line read, not to the whole search.
    auto ReadUntil = [&](const std::string &Kind) {
        while (Ctl.ReadLine(Line, 20000))
            if (JsonField(Line, "kind") == Kind)
                return true;
        return false;
    };
    ASSERT_TRUE(ReadUntil("connected"));
    ASSERT_TRUE(ReadUntil("event"));
    {
        // The inner block sets how long packets are lost: the destructor at its end has to lift
        // the filter before the instance is started again.
        TrafficDrop Drop({CommandPort, EventPort});
        if (!Drop.Active) {
            GTEST_SKIP() << "nft cannot filter here (it needs the test's own network namespace and root in it)";
        }
        // The filter must already be in place here. Otherwise the kernel's closing packets would
        // reach the client, and it would see an ordinary end of stream.
        Peer.reset(); // the instance goes; its end of stream never arrives
        ASSERT_TRUE(ReadUntil("disconnected")) << "a follower stayed connected to a vanished instance";
        EXPECT_EQ(JsonField(Line, "text"), "Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.");
    }
    Peer = StartPeer(CP, EP); // the instance is back
    // Attempts made in the meantime may have left more "disconnected" records; ReadUntil passes
    // over them.
    ASSERT_TRUE(ReadUntil("connected"));
    ASSERT_TRUE(ReadUntil("event"));
    Ctl.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(Ctl.Wait(), 130);
}

TEST(Vanished, ARequestInFlightFailsInsteadOfHanging)
{
    // The cases need different time limits in TCP. A request already acknowledged leaves the line
    // idle, where keepalive probes find the loss. A request sent into the void is unacknowledged
    // data, and while that is outstanding the kernel retransmits instead of probing. --keepalive 2
    // has to bound both.
    const struct {
        const char *Name;
        Strings Args;
        bool DropBeforeRequest;
    } Cases[] = {
        {"send waiting for its reply", {"send", "1"}, false},
        {"a shell request that is never acknowledged", {"shell"}, true},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ScriptedServer CommandServer, EventServer;
        CtlProcess Ctl(Concat(
            {"-p", std::to_string(CommandServer.Port()), "-e", std::to_string(EventServer.Port()), "--keepalive", "2"},
            Case.Args));
        // Both channels are accepted before the filter is set, or the handshake itself would be
        // lost and a connect failure tested instead.
        ScriptedConn C = CommandServer.Accept(), E = EventServer.Accept();
        ASSERT_TRUE(C.Valid() && E.Valid());
        if (!Case.DropBeforeRequest) {
            // Reading the request first proves that it arrived, so the client is now waiting for
            // nothing but the reply.
            EXPECT_EQ(C.RecvLine(), "1\r\n");
        }
        TrafficDrop Drop({CommandServer.Port(), EventServer.Port()});
        if (!Drop.Active) {
            GTEST_SKIP() << "nft cannot filter here (it needs the test's own network namespace and root in it)";
        }
        if (Case.DropBeforeRequest)
            Ctl.Type("1;x\n");
        EXPECT_EQ(Ctl.Wait(20000), 1) << "still waiting for a vanished instance";
        EXPECT_EQ(Ctl.ErrorOutput(), "Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\n");
    }
}

// The counterpart of the tests above: silence alone must not count as a loss. Neither channel
// carries data during the pause, and the event afterwards must still come through on the same
// connection.
TEST(Vanished, ALiveButQuietInstanceStaysConnected)
{
    ScriptedServer CommandServer, EventServer;
    CtlProcess Ctl({"-p", std::to_string(CommandServer.Port()), "-e", std::to_string(EventServer.Port()), "--keepalive",
                    "1", "events", "--count", "1"});
    ScriptedConn C = CommandServer.Accept(), E = EventServer.Accept();
    ASSERT_TRUE(C.Valid() && E.Valid());
    // Three times the bound without a byte: the instance's system answers
    // the probes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    E.Send("endlich\r\n");
    std::string Line;
    ASSERT_TRUE(Ctl.ReadLine(Line));
    EXPECT_EQ(Line, "endlich");
    EXPECT_EQ(Ctl.Wait(), 0);
}

} // namespace

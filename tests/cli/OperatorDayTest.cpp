// An operator's day with brenvoctl and brenvo-peer: every instance on the
// network, an instance that restarts under a logger, and a session recorded
// and replayed without the instance.
#include "client/DiscoveryGuid.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/CtlProcess.h"
#include "fixtures/JsonLines.h"
#include "fixtures/PeerProcess.h"
#include "fixtures/PrivateNetwork.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/UdpResponder.h"
#include "peer/Replay.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the client and the simulated instance as separate processes on loopback and checks the
// lines they print, their exit codes and, through TimeMs, the times in their JSON records. The
// replay test is a full circle: the client's records go into a file, a peer serves that file, and
// a second client's records are compared with the first. The malformed recordings go straight to
// ParseReplay, and one of them also to the peer itself. Where a client must find an instance, the
// test first reads the peer's opening line; the follow test starts the client first on purpose.
qint64 TimeMs(const std::string &Line)
{
    return QDateTime::fromString(JsonRecord(Line).value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// Checks the length of the search as well as its order: an answer after 1500 ms counts, one after
// 3600 ms does not. Found is compared unsorted, because the order is part of what is tested.
TEST(FindAll, ListsEveryInstanceThatAnswersInTimeOnceInArrivalOrder)
{
    SKIP_UNLESS_PRIVATE_NETWORK("discovery broadcasts");
    const std::string Guid = BrenvoDiscoveryGuid;
    for (const bool AsJson : {false, true}) {
        SCOPED_TRACE(AsJson ? "JSON Lines" : "plain");
        const std::uint16_t Port = UnusedPort();
        // Four instances share the port, each answering from an address of
        // its own: one twice and after a foreign datagram, one too late.
        UdpResponder A({{Guid, 600, false, "127.0.0.2"}}, Port, true);
        UdpResponder B(
            {{"HALLO", 50, false, "127.0.0.3"}, {Guid, 150, false, "127.0.0.3"}, {Guid, 100, false, "127.0.0.3"}}, Port,
            true);
        UdpResponder C({{Guid, 1500, false, "127.0.0.4"}}, Port, true);
        UdpResponder Late({{Guid, 3600, false, "127.0.0.5"}}, Port, true);
        Strings Args = {"-p", std::to_string(Port), "find", "--all"};
        if (AsJson)
            Args.insert(Args.begin(), "--json");
        CtlProcess Ctl(Args);
        Strings Found;
        for (const std::string &Line : ReadAll(Ctl)) {
            if (!AsJson) {
                Found.push_back(Line);
                continue;
            }
            // QJsonObject gives its keys sorted, so this compares the exact set of fields: an
            // instance record has no "text".
            EXPECT_EQ(JsonRecord(Line).keys(), (QStringList{"address", "kind", "time"})) << Line;
            EXPECT_EQ(JsonField(Line, "kind"), "instance");
            EXPECT_GT(TimeMs(Line), 0) << Line;
            Found.push_back(JsonField(Line, "address"));
        }
        EXPECT_EQ(Found, (Strings{"127.0.0.3", "127.0.0.2", "127.0.0.4"}));
        EXPECT_EQ(Ctl.Wait(), 0);
    }

    // With nobody answering, the search runs out and ends with exit code 1, not with an empty list
    // and 0.
    CtlProcess Nobody({"-p", std::to_string(UnusedPort()), "find", "--all"});
    EXPECT_EQ(Nobody.Wait(10000), 1);
    EXPECT_EQ(Nobody.ErrorOutput(), "Kein aktives Brenvo gefunden.\n");
}

TEST(Follow, EventsGoOnAcrossRestartsOfTheInstance)
{
    // Chosen once and passed to each new peer, because the client looks for the restarted instance
    // on the same ports.
    const std::string CommandPort = std::to_string(UnusedPort()), EventPort = std::to_string(UnusedPort());
    const Strings PeerArgs = {
        "--quiet",        "--no-command-events", "--event-interval", "0",      "--event-count", "3",
        "--command-port", CommandPort,           "--event-port",     EventPort};
    auto StartPeer = [&] {
        auto P = std::make_unique<ChildProcess>(BRENVO_PEER_PATH, PeerArgs);
        EXPECT_NE(P->ReadLine().find("Kommando-Port"), std::string::npos);
        return P;
    };
    // Started before there is a peer, so that the first attempt is refused and the first record is
    // "disconnected".
    CtlProcess Ctl({"-p", CommandPort, "-e", EventPort, "--json", "events", "--follow"});
    Strings Seen; // kind, and the text of events

    // Reads records until one of Kind has come after Count events in a row.
    auto ReadUntil = [&](const std::string &Kind) {
        std::string Line;
        while (Ctl.ReadLine(Line, 15000)) {
            const std::string K = JsonField(Line, "kind");
            // Records passed over are kept too, so the sequence at the end also shows lines that
            // came where none was expected.
            Seen.push_back(K == "event" ? JsonField(Line, "text") : K);
            if (K == Kind)
                return true;
        }
        return false;
    };
    auto ThreeEvents = [&] {
        for (int I = 0; I < 3; ++I)
            if (!ReadUntil("event"))
                return false;
        return true;
    };

    // The instance is down at first; then up, down and up again twice.
    ASSERT_TRUE(ReadUntil("disconnected"));
    for (int Round = 0; Round < 3; ++Round) {
        auto Peer = StartPeer();
        // Attempts are repeated with pauses between them, so more "disconnected" records may come
        // before this one.
        ASSERT_TRUE(ReadUntil("connected")) << Round;
        ASSERT_TRUE(ThreeEvents()) << Round;
        Peer.reset(); // SIGTERM: both channels close
        ASSERT_TRUE(ReadUntil("disconnected")) << Round;
    }
    Ctl.Signal(SIGINT);
    EXPECT_EQ(Ctl.Wait(), 130);

    // Refused attempts while the instance is down each say so; apart from
    // them, every line sent while a connection stood came once and in order.
    Strings Collapsed;
    // Keeps a "disconnected" only if the one before it is something else: disconnected,
    // disconnected, connected becomes disconnected, connected. Everything else stays, so a
    // repeated event would still show.
    for (const std::string &S : Seen)
        if (S != "disconnected" || Collapsed.empty() || Collapsed.back() != "disconnected")
            Collapsed.push_back(S);
    // One "disconnected" at the start and five entries for each of three rounds, sixteen in all.
    Strings Expected = {"disconnected"};
    for (int Round = 0; Round < 3; ++Round)
        for (const char *S : {"connected", "Ereignis 1", "Ereignis 2", "Ereignis 3", "disconnected"})
            Expected.push_back(S);
    EXPECT_EQ(Collapsed, Expected);
    // Even with --json the connection's state is also told in words on standard error, with the
    // pause before the next attempt.
    const std::string Said = Ctl.ErrorOutput();
    EXPECT_NE(Said.find("Verbunden mit 127.0.0.1."), std::string::npos) << Said;
    EXPECT_NE(Said.find("Getrennt: Socket-Fehler # 10061Verbindung abgelehnt. Neuer Versuch in 0,5 s."),
              std::string::npos)
        << Said;
}

// An instance whose events come at uneven intervals, recorded by brenvoctl.
TEST(Replay, ARecordedSessionIsServedAgainWithItsSpacingAndReplies)
{
    QTemporaryDir Dir;
    const std::string Recording = Dir.filePath("sitzung.jsonl").toStdString();
    // Stays open over both sessions, so the events and the shell's requests and replies end up in
    // one recording.
    std::ofstream File(Recording);

    constexpr int Count = 50;
    {
        ScriptedServer CommandServer, EventServer;
        CtlProcess Recorder({"-p", std::to_string(CommandServer.Port()), "-e", std::to_string(EventServer.Port()),
                             "--json", "events", "--count", std::to_string(Count)});
        ScriptedConn C = CommandServer.Accept(), E = EventServer.Accept();
        ASSERT_TRUE(E.Valid());
        for (int I = 0; I < Count; ++I) {
            // Events 3, 10, 17 and so on carry a two-byte UTF-8 letter and an escape sequence,
            // which have to survive being written as JSON and read again.
            E.Send("Ereignis " + std::to_string(I) + (I % 7 == 3 ? " \xc3\xbc\x1b[1m" : "") + "\r\n");
            // Events 9, 19, 29 and 39 are followed by a pause of 150 ms, the others by 0 to 2 ms.
            // The pause after event 49 comes after the last event and so is no gap in the
            // recording.
            std::this_thread::sleep_for(std::chrono::milliseconds(I % 10 == 9 ? 150 : I % 3));
        }
        for (const std::string &Line : ReadAll(Recorder))
            File << Line << '\n';
        ASSERT_EQ(Recorder.Wait(), 0);
    }
    {
        // A shell session: one request text twice, a raw one.
        ScriptedServer CommandServer, EventServer;
        CtlProcess Recorder(
            {"-p", std::to_string(CommandServer.Port()), "-e", std::to_string(EventServer.Port()), "--json", "shell"});
        ScriptedConn C = CommandServer.Accept(), E = EventServer.Accept();
        // The repeated "5;a" gets two different replies below, so the recording has to keep a list
        // of replies per request, not just one.
        Recorder.Type("5;a\n5;a\n!roh zeile\n");
        for (const char *Reply : {"R;a;1\r\n", "R;a;2\r\n", "R;roh\r\n"}) {
            // Each request is read before its reply goes out. That keeps the pairs together in the
            // recording, as a reply belongs to the request before it.
            EXPECT_NE(C.RecvLine(), "");
            C.Send(Reply);
        }
        Recorder.CloseInput();
        for (const std::string &Line : ReadAll(Recorder))
            File << Line << '\n';
        ASSERT_EQ(Recorder.Wait(), 0);
    }
    // Writes out what is still buffered; both the reading below and the peer need the complete
    // file.
    File.close();
    std::ifstream Back(Recording);
    Strings Recorded;
    for (std::string Line; std::getline(Back, Line);)
        if (JsonField(Line, "kind") == "event")
            Recorded.push_back(Line);
    ASSERT_EQ(Recorded.size(), std::size_t(Count));

    PeerProcess Peer({"--quiet", "--replay", Recording});
    CtlProcess Player({"-p", std::to_string(Peer.CommandPort), "-e", std::to_string(Peer.EventPort), "--json", "events",
                       "--count", std::to_string(Count)});
    const Strings Replayed = ReadAll(Player);
    // Must hold before the loops below, which use the same index for both lists.
    ASSERT_EQ(Replayed.size(), std::size_t(Count));
    EXPECT_EQ(Player.Wait(), 0);
    for (int I = 0; I < Count; ++I)
        EXPECT_EQ(JsonField(Replayed[I], "text"), JsonField(Recorded[I], "text")) << I;
    // The spacing, within generous bounds: the long pauses are kept, and the
    // whole takes about as long as the recording.
    for (int I = 1; I < Count; ++I) {
        const qint64 Was = TimeMs(Recorded[I]) - TimeMs(Recorded[I - 1]);
        // Only the long pauses are compared, as gaps of a few milliseconds vary with scheduling. A
        // recorded 150 ms has to come back as at least 90.
        if (Was >= 100) {
            EXPECT_GE(TimeMs(Replayed[I]) - TimeMs(Replayed[I - 1]), Was * 6 / 10) << I;
        }
    }
    const qint64 WasSpan = TimeMs(Recorded.back()) - TimeMs(Recorded.front());
    const qint64 Span = TimeMs(Replayed.back()) - TimeMs(Replayed.front());
    // At least 80 percent of the recorded time rules out a replay that rushes through. The upper
    // bound is a fixed 3000 ms more, to leave room for a busy machine.
    EXPECT_GE(Span, WasSpan * 8 / 10);
    EXPECT_LE(Span, WasSpan + 3000);

    // Requests get the recorded replies, in order, then the default one.
    CtlProcess Shell({"-p", std::to_string(Peer.CommandPort), "-e", std::to_string(Peer.EventPort), "shell"});
    // The third "5;a" finds both recorded replies used up, and "7" was never recorded. Both get
    // the default reply, "OK;" followed by the request.
    Shell.Type("5;a\n5;a\n5;a\n!roh zeile\n7\n");
    Shell.CloseInput();
    Strings Replies;
    for (const std::string &Line : ReadAll(Shell))
        if (Line.rfind("Ereignis", 0) != 0) // the replayed events come too
            Replies.push_back(Line);
    EXPECT_EQ(Replies, (Strings{"R;a;1", "R;a;2", "OK;5;a", "R;roh", "OK;7"}));
    EXPECT_EQ(Shell.Wait(), 0);
}

TEST(Replay, AMalformedRecordingIsRefusedWithItsLineNumber)
{
    // A valid line to put in front of a broken one, so that the reported number shows which line
    // was meant and not just the first.
    const std::string Event = R"({"time":"2026-12-14T13:05:01.123+01:00","kind":"event","text":"a"})";
    const struct {
        std::string Content;
        const char *Message;
    } Cases[] = {
        {Event + "\n{\"kind\":\"event\"\n", "Zeile 2: kein JSON-Objekt"},
        {Event + "\n\n[1]\n", "Zeile 3: kein JSON-Objekt"},
        {R"({"time":"2026-12-14T13:05:01.123+01:00","text":"a"})", "Zeile 1: \"kind\" fehlt"},
        {R"({"kind":"reply","text":5})", "Zeile 1: \"text\" fehlt"},
        {R"({"time":"gestern","kind":"event","text":"a"})", "Zeile 1: \"time\" fehlt oder ist keine Zeit"},
        {Event + "\n" + R"({"time":"2026-12-14T13:05:00.000+01:00","kind":"event","text":"b"})",
         "Zeile 2: Ereignis vor dem vorigen"},
    };
    for (const auto &Case : Cases) {
        try {
            ParseReplay(Case.Content);
            // Reached only if the parser threw nothing; an exception of another type leaves the
            // test body and fails the test as well.
            ADD_FAILURE() << "accepted: " << Case.Content;
        } catch (const EReplayFormat &E) {
            EXPECT_EQ(std::string(E.what()), Case.Message);
        }
    }

    // What the peer says, and that it serves nothing.
    QTemporaryDir Dir;
    const std::string Path = Dir.filePath("kaputt.jsonl").toStdString();
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // peer opens it.
    std::ofstream(Path) << Event << "\nkein json\n";
    ChildProcess Peer(BRENVO_PEER_PATH, {"--command-port", "0", "--event-port", "0", "--replay", Path});
    EXPECT_EQ(Peer.ReadLine(), ""); // no ports: nothing listens
    // The same exit code as for a wrong command line.
    EXPECT_EQ(Peer.Wait(5000), 2);

    // Other kinds and blank lines are passed over; replies pair with the
    // request before them.
    const TReplay R = ParseReplay(Event + "\n\n" + R"({"time":"x","kind":"connected","text":"h"})" + "\n" +
                                  R"({"kind":"request","text":"1;a"})" + "\n" + R"({"kind":"reply","text":"A"})");
    ASSERT_EQ(R.Events.size(), 1u);
    EXPECT_EQ(R.Events[0].Text, "a");
    // at throws if the request is missing, which also fails the test.
    EXPECT_EQ(R.Replies.at("1;a"), Strings{"A"});
}

TEST(Peer, AReplyToARequestJustBeforeTheClientsHalfCloseIsStillSent)
{
    PeerProcess P({"--quiet"});
    // Repeated because the outcome depends on timing: the peer may see the request and the end of
    // stream together or one after the other.
    for (int Round = 0; Round < 20; ++Round) {
        const int Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(P.CommandPort);
        To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(Fd, reinterpret_cast<sockaddr *>(&To), sizeof To), 0);
        // As printf '1;x\r\n' | nc -N: the request and the end of stream at once.
        ASSERT_EQ(send(Fd, "1;x\r\n", 5, MSG_NOSIGNAL), 5);
        // Closes only the sending direction; the socket can still receive the reply. A peer that
        // took the end of stream for a full close would drop it.
        shutdown(Fd, SHUT_WR);
        ScriptedConn Conn(Fd);
        EXPECT_EQ(Conn.RecvAll(5000), "OK;1;x\r\n") << Round;
    }
}

TEST(Peer, ALoopedReplayStartsAgainAfterItsLastEvent)
{
    QTemporaryDir Dir;
    const std::string Recording = Dir.filePath("kurz.jsonl").toStdString();
    std::ofstream(Recording) << R"({"time":"2026-12-14T13:05:01.000+01:00","kind":"event","text":"a"})" << '\n'
                             << R"({"time":"2026-12-14T13:05:01.050+01:00","kind":"event","text":"b"})" << '\n';
    PeerProcess P({"--quiet", "--replay", Recording, "--replay-loop"});
    // Six events are three passes over a recording of two. The output has to begin with "a", so
    // the client must also get the recording from its start.
    CtlProcess Ctl({"-p", std::to_string(P.CommandPort), "-e", std::to_string(P.EventPort), "events", "--count", "6"});
    EXPECT_EQ(ReadAll(Ctl), (Strings{"a", "b", "a", "b", "a", "b"}));
    EXPECT_EQ(Ctl.Wait(), 0);
}

// One process, an instance on each address: each has its own connections,
// and a request's event line reaches only its own instance's clients.
TEST(Peer, EachAddressIsAnInstanceOfItsOwn)
{
    // The instances differ only in their address, so a mix-up between them cannot be hidden by
    // different ports.
    const std::string CommandPort = std::to_string(UnusedPort()), EventPort = std::to_string(UnusedPort());
    ChildProcess Peer(BRENVO_PEER_PATH, {"--quiet", "--event-interval", "100000", "--bind", "127.0.0.2", "--bind",
                                         "127.0.0.3", "--command-port", CommandPort, "--event-port", EventPort});
    // The two reads happen in the order written, so First is the line for the address given first.
    const std::string First = Peer.ReadLine(), Second = Peer.ReadLine();
    EXPECT_NE(First.find("Adresse 127.0.0.2"), std::string::npos) << First;
    EXPECT_NE(Second.find("Adresse 127.0.0.3"), std::string::npos) << Second;
    // The first timed event comes at once, the next in 100 s: once it is
    // there, the event channel stands.
    CtlProcess Second3({"-H", "127.0.0.3", "-p", CommandPort, "-e", EventPort, "events", "--count", "2"});
    std::string Line;
    ASSERT_TRUE(Second3.ReadLine(Line));
    EXPECT_EQ(Line, "Ereignis 1");
    CtlProcess Send2({"-H", "127.0.0.2", "-p", CommandPort, "-e", EventPort, "send", "1", "zwei"});
    EXPECT_EQ(ReadAll(Send2), Strings{"OK;1;zwei"});
    EXPECT_EQ(Send2.Wait(), 0);
    CtlProcess Send3({"-H", "127.0.0.3", "-p", CommandPort, "-e", EventPort, "send", "1", "drei"});
    EXPECT_EQ(ReadAll(Send3), Strings{"OK;1;drei"});
    EXPECT_EQ(Send3.Wait(), 0);
    // The first line was already read above, so this is what remains until the client ends at its
    // count.
    EXPECT_EQ(ReadAll(Second3), Strings{"Kommando: 1;drei"}); // not the request to 127.0.0.2
    EXPECT_EQ(Second3.Wait(), 0);
}

TEST(Peer, SpeaksGermanAboutItsCommandLine)
{
    ChildProcess Help(BRENVO_PEER_PATH, {"--help"});
    EXPECT_EQ(Help.ReadLine(), "brenvo-peer: eine simulierte Brenvo-Instanz");
    EXPECT_EQ(Help.Wait(5000), 0);
    // A missing value and one that is no number get different messages, and exit code 2 in both
    // cases.
    const struct {
        Strings Args;
        std::string Said;
    } Cases[] = {
        {{"--bogus"}, "brenvo-peer: unbekannte Option --bogus (siehe --help)"},
        {{"--event-rate"}, "brenvo-peer: --event-rate braucht einen Wert"},
        {{"--event-rate", "viel"}, "brenvo-peer: --event-rate braucht eine Zahl"},
        {{"--discovery", "laut"}, "brenvo-peer: unbekannte --discovery-Art: laut"},
        {{"--bind", "irgendwo"}, "brenvo-peer: keine IPv4-Adresse: irgendwo"},
    };
    for (const auto &Case : Cases) {
        // Only standard output is read here, so the shell joins standard error to it. exec
        // replaces the shell with the peer, so the exit code waited for is the peer's own. Port 0
        // lets the system choose free ports.
        Strings Args = {"-c", "exec \"$0\" \"$@\" 2>&1", BRENVO_PEER_PATH, "--command-port", "0", "--event-port", "0"};
        // The faulty option comes last, after complete and valid ones, so the first line printed
        // is about that option.
        Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
        ChildProcess Peer("/bin/sh", Args);
        EXPECT_EQ(Peer.ReadLine(), Case.Said);
        EXPECT_EQ(Peer.Wait(5000), 2) << Case.Said;
    }
}

} // namespace

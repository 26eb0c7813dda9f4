/*
 * Drives a TIdTCPClient over loopback sockets against scripted peers and pins how lines are
 * framed, what stays in the input buffer and which failure ends a read, write or connect. Cases
 * built on Channel start with a connected pair: the test scripts bytes on the peer's side, then
 * checks ReadLn, WriteLn, Connected or the buffer size. MessageOf turns the expected exception
 * into its text, so a wrong type or a missing failure shows as a mismatch. Where a call can block,
 * the other side runs in a second thread, which is joined before its results are read. Connect
 * failures, host text and error numbers are checked without Channel.
 */
#include "net/HostText.h"
#include "net/IdTCPClient.h"
#include "net/SocketErrors.h"

#include "fixtures/NxDomainServer.h"
#include "fixtures/PrivateNetwork.h"
#include "fixtures/ProcessStatus.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/SynDrop.h"
#include "fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Counted in bytes, not characters: 1 MiB before the line feed.
constexpr int Limit = 1048576;
const IIdTextEncoding &Utf8 = IndyTextEncoding_UTF8();

// A channel connected to a scripted peer.
struct Channel {
    ScriptedServer Server;
    std::unique_ptr<TIdTCPClient> Client = std::make_unique<TIdTCPClient>();
    ScriptedConn Peer;

    Channel()
    {
        Client->Host = QStringLiteral("127.0.0.1");
        Client->Port = Server.Port();
        // Connect returns before Accept is called, because the kernel completes the handshake for
        // a listening socket by itself. One thread can therefore do both.
        Client->Connect();
        // Set only after Connect, since the handler belongs to a connection: the tests below find
        // it null after a failed attempt.
        Client->IOHandler()->MaxLineLength = Limit;
        Peer = Server.Accept();
        EXPECT_TRUE(Peer.Valid());
    }
    QString ReadLn() { return Client->IOHandler()->ReadLn(Utf8); }
    void WriteLn(const QString &S) { Client->IOHandler()->WriteLn(S, Utf8); }
};

// Runs Fn and returns the message of the E it throws. E is named by the caller and F is deduced. A
// class derived from E is accepted too.
template <class E, class F>
QString MessageOf(F &&Fn)
{
    try {
        Fn();
    } catch (const E &Ex) {
        return Ex.Message();
    } catch (const std::exception &Ex) {
        return QStringLiteral("other exception: ") + QString::fromUtf8(Ex.what());
    }
    // A text of its own, so that a call that does not throw differs from one whose message is
    // empty, as with a missing host.
    return QStringLiteral("no exception");
}

const QString Closed = QStringLiteral("Die Verbindung wurde erfolgreich geschlossen.");
const QString TooLong = QStringLiteral("Max. Zeilenlänge überschritten.");

TEST(WriteLn, SendsUtf8TextAndCrLfUnchanged)
{
    struct Case {
        const char *Name;
        QString Text;
        QByteArray Wire;
    } Cases[] = {
        {"A and U umlaut", QStringLiteral("A\u00DC"), QByteArray::fromHex("41C39C0D0A")},
        {"empty", QString(), QByteArray::fromHex("0D0A")},
        {"line feed inside", QStringLiteral("a\nb"), QByteArray("a\nb\r\n")},
        {"lone surrogate", QString(QChar(0xD800)), QByteArray::fromHex("EFBFBD0D0A")},
    };
    Channel C;
    for (const auto &Cs : Cases) {
        C.WriteLn(Cs.Text);
        std::string Got;
        // Text with a line feed inside comes back in pieces, "a\n" and then "b\r\n", so lines are
        // gathered until the expected number of bytes is there.
        while (Got.size() < std::size_t(Cs.Wire.size())) {
            const std::string Line = C.Peer.RecvLine();
            // An empty result adds nothing to Got; without this stop the loop would not end.
            ASSERT_FALSE(Line.empty()) << Cs.Name;
            Got += Line;
        }
        EXPECT_EQ(QByteArray::fromStdString(Got).toHex(' '), Cs.Wire.toHex(' ')) << Cs.Name;
    }
}

TEST(ReadLn, FramesLinesAsReceived)
{
    const QString Fffd(QChar(0xFFFD));
    // One CR before the LF is dropped and any other is kept. Bytes are decoded after framing: in
    // 61 FF 62 C3 the FF and the cut-off C3 each become one U+FFFD, and the C3 does not swallow
    // the line feed behind it.
    struct Case {
        const char *Name;
        QByteArray Wire;
        QStringList Lines;
    } Cases[] = {
        {"CR LF", QByteArray("abc\r\n"), {"abc"}},
        {"LF only", QByteArray("abc\n"), {"abc"}},
        {"CR CR LF keeps one CR", QByteArray("a\r\r\n"), {"a\r"}},
        {"CR inside", QByteArray("a\rb\n"), {"a\rb"}},
        {"empty CR LF", QByteArray("\r\n"), {""}},
        {"empty LF", QByteArray("\n"), {""}},
        {"two lines in one segment", QByteArray("one\r\ntwo\n"), {"one", "two"}},
        {"UTF-8", QByteArray::fromHex("41C39C0D0A"), {QStringLiteral("A\u00DC")}},
        {"byte-order mark kept", QByteArray::fromHex("EFBBBF410A"), {QString(QChar(0xFEFF)) + u'A'}},
        {"malformed UTF-8", QByteArray::fromHex("61FF62C30A"), {u'a' + Fffd + u'b' + Fffd}},
    };
    Channel C;
    for (const auto &Cs : Cases) {
        C.Peer.Send(Cs.Wire.toStdString());
        for (const QString &Expected : Cs.Lines)
            EXPECT_EQ(C.ReadLn(), Expected) << Cs.Name;
        // All cases share one channel, so a byte left over here would become the start of the next
        // case's line.
        EXPECT_EQ(C.Client->IOHandler()->InputBufferSize(), 0) << Cs.Name;
    }
}

TEST(ReadLn, JoinsSegmentsAndKeepsTheRestForNextRead)
{
    Channel C;
    std::thread Sender([&] {
        // The cuts fall at the awkward places: between the two bytes of U+00DC, between CR and LF,
        // and with one segment holding the end of the first line and the start of the second.
        const std::string Parts[] = {"fi", "rst line", "\xC3", "\x9C\r", "\nsec", "ond\n"};
        for (const auto &P : Parts) {
            C.Peer.Send(P);
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(C.ReadLn(), QStringLiteral("first line\u00DC"));
    EXPECT_EQ(C.ReadLn(), QStringLiteral("second"));
    Sender.join();
}

TEST(ReadLn, LineLimitCountsBytesBeforeLineFeed)
{
    Channel C;
    // Exactly Limit bytes before the line feed are still accepted.
    const std::string Longest(Limit, 'x');
    C.Peer.Send(Longest + "\n");
    EXPECT_EQ(C.ReadLn().size(), Limit);

    // Limit - 1 letters and the CR make Limit bytes, which just fits; the text returned is one
    // shorter because the CR is dropped.
    C.Peer.Send(std::string(Limit - 1, 'y') + "\r\n"); // the CR counts too
    EXPECT_EQ(C.ReadLn().size(), Limit - 1);

    C.Peer.Send(std::string(Limit + 1, 'z') + "\nnext\n");
    EXPECT_EQ(MessageOf<EIdReadLnMaxLineLengthExceeded>([&] { C.ReadLn(); }), TooLong);
    // Nothing is consumed: every later read fails the same way.
    EXPECT_EQ(MessageOf<EIdReadLnMaxLineLengthExceeded>([&] { C.ReadLn(); }), TooLong);
    // A refused line is not a lost connection: the channel still counts as connected.
    EXPECT_TRUE(C.Client->Connected());
}

TEST(ReadLn, EndlessLineIsRefusedEarlyWithBoundedBuffer)
{
    Channel C;
    std::atomic<bool> Stop{false};
    std::thread Flood([&] {
        const std::string Chunk(65536, 'q');
        // An exception that left the thread function would end the whole program, so one from Send
        // only ends the flood.
        try {
            while (!Stop)
                C.Peer.Send(Chunk);
        } catch (...) {
        }
    });
    Watchdog Dog(30s, "reading an endless line");
    EXPECT_EQ(MessageOf<EIdReadLnMaxLineLengthExceeded>([&] { C.ReadLn(); }), TooLong);
    const qsizetype Held = C.Client->IOHandler()->InputBufferSize();
    // The reader can refuse only once more than Limit bytes are held, and it takes at most one
    // receive at a time, so the buffer ends between Limit + 1 and Limit + RecvBufferSize.
    EXPECT_GT(Held, Limit);
    EXPECT_LE(Held, Limit + TIdIOHandlerStack::RecvBufferSize);
    EXPECT_EQ(MessageOf<EIdReadLnMaxLineLengthExceeded>([&] { C.ReadLn(); }), TooLong);
    EXPECT_EQ(C.Client->IOHandler()->InputBufferSize(), Held) << "a refused line must not keep growing";
    // Stop is set first so that no further chunk is begun. Closing the client and shutting down
    // the peer then release a send that is blocked because nobody reads, which the join depends
    // on.
    Stop = true;
    C.Client->Disconnect();
    C.Peer.Shutdown();
    Flood.join();
}

TEST(ReadLn, CompleteLinesSurviveThePeersClose)
{
    Channel C;
    // The second line has no line feed, so it is never delivered, and each later read reports the
    // close again.
    C.Peer.Send("last\r\nunfinished");
    C.Peer.Close();
    EXPECT_EQ(C.ReadLn(), QStringLiteral("last"));
    EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { C.ReadLn(); }), Closed);
    EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { C.ReadLn(); }), Closed);
    // The unfinished rest stays in the buffer, so the channel still answers true.
    EXPECT_TRUE(C.Client->Connected());
    // Connected answering true here means only that bytes are left; a write fails all the same.
    EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { C.WriteLn(QStringLiteral("x")); }), Closed);
}

// Calls Connected until Done holds; false if it never does within 5 s.
template <class F>
[[nodiscard]] bool ConnectedUntil(Channel &C, F &&Done)
{
    for (int I = 0; I < 2500; ++I) {
        // This call is what takes in bytes or notices a close; Done only looks at the state. It is
        // repeated because data sent on the peer's side may not have arrived yet.
        C.Client->Connected();
        if (Done())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Connected polls the socket whether or not the input buffer already holds
// bytes: each case runs with an empty buffer and with an unread line in it.
class ConnectedPolls : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            C.Peer.Send("waiting\n");
            // The buffer holds raw bytes: "waiting" and its line feed make 8. Waiting for exactly
            // that count puts the line in the buffer before the case begins.
            ASSERT_TRUE(ConnectedUntil(C, [&] { return C.Client->IOHandler()->InputBufferSize() == 8; }));
        }
    }
    // The lines that were in the buffer before the case began.
    void ExpectEarlierLine()
    {
        if (GetParam()) {
            EXPECT_EQ(C.ReadLn(), QStringLiteral("waiting"));
        }
    }
    Channel C;
};

TEST_P(ConnectedPolls, TakesInALineThatADisconnectThenKeeps)
{
    const qsizetype Before = C.Client->IOHandler()->InputBufferSize();
    C.Peer.Send("arrived\r\n");
    // "arrived" with CR and LF makes 9 bytes, on top of 0 or 8 already there.
    ASSERT_TRUE(ConnectedUntil(C, [&] { return C.Client->IOHandler()->InputBufferSize() == Before + 9; }));
    // The line has left the socket by now, so closing cannot lose it. Reads then give the buffered
    // lines in order before they report the close.
    C.Client->Disconnect();
    ExpectEarlierLine();
    EXPECT_EQ(C.ReadLn(), QStringLiteral("arrived"));
    EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { C.ReadLn(); }), Closed);
}

TEST_P(ConnectedPolls, SeesThePeersEndOfStreamAndClosesTheSocket)
{
    // Only the peer's sending side ends, so the peer can still watch for the client's own close
    // afterwards.
    C.Peer.HalfClose();
    ASSERT_TRUE(ConnectedUntil(C, [&] { return C.Client->IOHandler()->ClosedGracefully(); }));
    EXPECT_FALSE(C.Client->IOHandler()->Opened());
    EXPECT_TRUE(C.Peer.WaitEof()) << "the socket must be closed at that call";
    // True while unread bytes remain, then false.
    EXPECT_EQ(C.Client->Connected(), GetParam());
    ExpectEarlierLine();
    EXPECT_FALSE(C.Client->Connected());
}

TEST_P(ConnectedPolls, ReportsAReset)
{
    C.Peer.Reset();
    int Code = 0;
    // Connected throws here instead of returning false. The loop repeats until the reset has
    // arrived and ends at the first code.
    for (int I = 0; I < 2500 && Code == 0; ++I) {
        try {
            C.Client->Connected();
            std::this_thread::sleep_for(2ms);
        } catch (const EIdSocketError &E) {
            Code = E.LastError();
        }
    }
    EXPECT_EQ(Code, 10054);
    EXPECT_TRUE(C.Client->IOHandler()->Opened()) << "a failing call leaves the channel open";
    // The reset does not discard what was already in the buffer.
    ExpectEarlierLine();
}

TEST(Connected, TakesInNoMoreThanOneReceiveBeyondWhatWaitsUnread)
{
    // A peer far ahead of the reader: the buffer stays bounded however often
    // Connected is asked, and every line still comes, in order.
    Channel C;
    std::string Lines;
    for (int I = 0; I < 20000; ++I)
        Lines += "Zeile " + std::to_string(I) + "\n";
    // The lines come to 228,890 bytes. They are sent from another thread, because the send can
    // block while the reader lags behind.
    std::thread Flood([&] { C.Peer.Send(Lines); });
    int Read = 0;
    // 2000 rounds of 10 lines are exactly the 20,000 sent, so the loop has no round to spare.
    for (int Round = 0; Round < 2000 && Read < 20000; ++Round) {
        // Fifty polls for ten lines read: if each poll took in more regardless of what waits, the
        // buffer would soon pass the two receive sizes allowed below.
        for (int K = 0; K < 50; ++K)
            EXPECT_TRUE(C.Client->Connected());
        EXPECT_LE(C.Client->IOHandler()->InputBufferSize(), 2 * TIdIOHandlerStack::RecvBufferSize);
        for (int K = 0; K < 10 && Read < 20000; ++K, ++Read)
            ASSERT_EQ(C.ReadLn(), QStringLiteral("Zeile %1").arg(Read));
    }
    EXPECT_EQ(Read, 20000);
    Flood.join();
}

// Runs each case of ConnectedPolls twice; the lambda puts the buffer state in the test's name in
// place of an index.
INSTANTIATE_TEST_SUITE_P(BufferState, ConnectedPolls, ::testing::Values(false, true),
                         [](const auto &Info) { return Info.param ? "LineInBuffer" : "EmptyBuffer"; });

TEST(Disconnect, ClosesLocallyButKeepsCompleteLines)
{
    Channel C;
    C.Peer.Send("kept\n");
    EXPECT_TRUE(C.Peer.RecvAll(50).empty());
    // Let the line arrive in the input buffer before the close.
    ASSERT_TRUE(C.Client->Connected());
    C.Client->Disconnect();
    EXPECT_TRUE(C.Peer.WaitEof()) << "the peer must see the end of stream";
    // A local close does not drop buffered lines. Connected turns false only once this last one
    // has been read.
    EXPECT_EQ(C.ReadLn(), QStringLiteral("kept"));
    EXPECT_FALSE(C.Client->Connected());
    EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { C.ReadLn(); }), Closed);
    EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { C.WriteLn(QStringLiteral("nothing")); }), Closed);
    C.Client->Disconnect(); // a second time is harmless
}

TEST(Disconnect, HarmlessBeforeConnectAndAfterFailedConnect)
{
    TIdTCPClient Fresh;
    Fresh.Disconnect();
    EXPECT_FALSE(Fresh.Connected());

    TIdTCPClient Failed;
    Failed.Host = QStringLiteral("127.0.0.1");
    Failed.Port = UnusedPort();
    EXPECT_THROW(Failed.Connect(), EIdSocketError);
    // A failed attempt leaves no handler behind, so Disconnect and Connected must both cope with a
    // null one.
    EXPECT_EQ(Failed.IOHandler(), nullptr);
    Failed.Disconnect();
    EXPECT_FALSE(Failed.Connected());
}

TEST(Disconnect, EndsReadBlockedInAnotherThreadAtOnce)
{
    Channel C;
    std::atomic<bool> Ended{false};
    QString Failure;
    // Failure is a plain string written by the reader and looked at only after the join. Ended is
    // atomic because it is read while the thread still runs.
    std::thread Reader([&] {
        try {
            C.ReadLn();
        } catch (const EIdException &E) {
            Failure = E.Message();
        }
        Ended = true;
    });
    std::this_thread::sleep_for(50ms); // the reader is blocked on a silent, open peer
    EXPECT_FALSE(Ended);
    // Without a time limit, a read that Disconnect does not wake would leave the join below
    // waiting forever.
    Watchdog Dog(5s, "a read blocked across Disconnect");
    C.Client->Disconnect();
    Reader.join();
    EXPECT_EQ(Failure, Closed);
    EXPECT_TRUE(C.Peer.WaitEof());
}

TEST(Disconnect, StressOfConnectBlockDisconnectLeavesNoDescriptorBehind)
{
    ScriptedServer Server;
    // Counted after the server is open, so that its own descriptor is in both counts and only
    // those of the 200 rounds can differ.
    const int Before = OpenDescriptorCount();
    Watchdog Dog(60s, "connect/block/disconnect stress");
    for (int I = 0; I < 200; ++I) {
        auto Client = std::make_unique<TIdTCPClient>();
        Client->Host = QStringLiteral("127.0.0.1");
        Client->Port = Server.Port();
        Client->Connect();
        ScriptedConn Peer = Server.Accept();
        const std::string Tag = std::to_string(I);
        Peer.Send(Tag + "\n");
        std::string Got;
        std::thread Reader([&] {
            try {
                Got = Client->IOHandler()->ReadLn(Utf8).toStdString();
                Client->IOHandler()->ReadLn(Utf8); // blocks until the disconnect
            } catch (const EIdException &) {
            }
        });
        // Odd rounds give the reader time to block in its second read; even rounds let the
        // disconnect race with the first one.
        if (I % 2)
            std::this_thread::sleep_for(1ms);
        Client->Disconnect();
        // The reader uses the client through its pointer, so it must have ended before the client
        // is destroyed. The join also makes Got readable here.
        Reader.join();
        // The line came from this connection's own descriptor, or not at all.
        EXPECT_TRUE(Got.empty() || Got == Tag) << Got << " in round " << I;
        Client.reset();
    }
    EXPECT_EQ(OpenDescriptorCount(), Before);
}

TEST(Connect, FailuresCarryTheirExactMessages)
{
    TIdTCPClient NoHost;
    NoHost.Port = 1;
    // The expected message is empty: the exception type alone tells what is missing.
    EXPECT_EQ(MessageOf<EIdHostRequired>([&] { NoHost.Connect(); }), QString());

    TIdTCPClient NoPort;
    NoPort.Host = QStringLiteral("127.0.0.1");
    EXPECT_EQ(MessageOf<EIdPortRequired>([&] { NoPort.Connect(); }), QString());
    EXPECT_EQ(NoPort.IOHandler(), nullptr) << "nothing may touch the network";

    TIdTCPClient Refused;
    Refused.Host = QStringLiteral("127.0.0.1");
    Refused.Port = UnusedPort();
    try {
        Refused.Connect();
        FAIL() << "connected to a closed port";
    } catch (const EIdSocketError &E) {
        EXPECT_EQ(E.LastError(), 10061);
        // The text follows the number without a space, and the message ends in CR LF; both are
        // part of what is pinned.
        EXPECT_EQ(E.Message(), QStringLiteral("Socket-Fehler # 10061Verbindung abgelehnt.\r\n"));
    }
}

TEST(Connect, UnknownNameAndOutOfRangeQuadGoToTheResolver)
{
    NxDomainServer Dns;
    // The expected failure depends on a resolver that answers from the test's own name server, so
    // the case is skipped elsewhere.
    if (!Dns.Active())
        GTEST_SKIP() << "needs the test namespace, whose resolver asks 127.0.0.1";
    for (const char *Name : {"no-such-host.invalid", "1.2.3.256"}) {
        TIdTCPClient C;
        C.Host = QString::fromLatin1(Name);
        C.Port = 31285;
        try {
            C.Connect();
            ADD_FAILURE() << Name << " connected";
        } catch (const EIdSocketError &E) {
            EXPECT_EQ(E.LastError(), 11001) << Name;
            EXPECT_EQ(E.Message(), QStringLiteral("Socket-Fehler # 11001Host nicht gefunden.\r\n")) << Name;
        }
        EXPECT_EQ(C.IOHandler(), nullptr);
    }
}

TEST(Connect, LocalhostInAnyCaseAndDottedQuadWithBlanks)
{
    ScriptedServer Server;
    // Blanks and tabs around each field are ignored, and so are leading zeros: both odd spellings
    // mean 127.0.0.1.
    for (const char *Host : {"localhost", "LocalHost", "LOCALHOST", " 127 . 0 .0. 1\t", "127.000.0.001"}) {
        TIdTCPClient C;
        C.Host = QString::fromLatin1(Host);
        C.Port = Server.Port();
        EXPECT_NO_THROW(C.Connect()) << Host;
        ScriptedConn Peer = Server.Accept();
        EXPECT_TRUE(Peer.Valid()) << Host;
        // A second Connect is refused while the first connection stands; it does not replace it.
        EXPECT_EQ(MessageOf<EIdAlreadyConnected>([&] { C.Connect(); }), QStringLiteral("Verbindung besteht bereits."));
    }
}

// Gives 0 when the connect succeeds, which no expected code equals. An exception of another type
// passes through to the test.
int ConnectFailureCode(TIdTCPClient &C)
{
    try {
        C.Connect();
    } catch (const EIdSocketError &E) {
        return E.LastError();
    }
    return 0;
}

TEST(Connect, AnAttemptThatGetsNoAnswerEndsWithTheTimeoutFailure)
{
    SKIP_UNLESS_PRIVATE_NETWORK("changes the packet filter");
    const std::uint16_t Port = UnusedPort();
    // The filter lasts as long as this object, so it must outlive both attempts.
    SynDrop Drop(Port);
    if (!Drop.Active)
        GTEST_SKIP() << "nft cannot filter here";

    // With a time limit of its own, the attempt ends then.
    TIdTCPClient Bounded;
    Bounded.Host = QString::fromLatin1(SynDrop::Address);
    Bounded.Port = Port;
    Bounded.ConnectTimeout = 300;
    {
        // The inner block ends this watchdog after the first attempt; otherwise its 10 s would go
        // on running during the much slower second one.
        Watchdog Dog(10s, "connect with a time limit");
        EXPECT_EQ(ConnectFailureCode(Bounded), WSAETIMEDOUT);
    }
    EXPECT_EQ(Bounded.IOHandler(), nullptr);

    // Without one, the system's attempt for this socket gives up in well
    // under a minute instead of after about two.
    TIdTCPClient Unbounded;
    Unbounded.Host = QString::fromLatin1(SynDrop::Address);
    Unbounded.Port = Port;
    Watchdog Dog(60s, "connect without a time limit");
    try {
        Unbounded.Connect();
        ADD_FAILURE() << "connected through a SYN drop";
    } catch (const EIdSocketError &E) {
        EXPECT_EQ(E.LastError(), WSAETIMEDOUT);
        EXPECT_EQ(E.Message(), QStringLiteral("Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\r\n"));
    }
}

TEST(HostText, DottedQuadRules)
{
    struct Case {
        const char *Text;
        std::optional<std::uint32_t> Address;
    } Cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {" 10 .\t0.0 .1 ", 0x0A000001u},
        {"1.2.3.256", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..3.4", std::nullopt},
        {"1.2.3.x", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(ParseDottedQuad(QString::fromLatin1(C.Text)), C.Address) << C.Text;
}

TEST(SocketErrors, MessageFormAndMapping)
{
    EXPECT_EQ(SocketErrorMessage(10054),
              QStringLiteral("Socket-Fehler # 10054Die Verbindung wurde von Peer zurückgesetzt.\r\n"));
    // A number without a text of its own still gives a message: the number and CR LF.
    EXPECT_EQ(SocketErrorMessage(11002), QStringLiteral("Socket-Fehler # 11002\r\n"));
    EXPECT_EQ(SocketErrorMessage(10066), QStringLiteral("Socket-Fehler # 10066Verzeichnis ist nicht leer\r\n"));
    // System error numbers are reported as their Windows socket counterparts, so callers compare
    // with the same codes whatever values errno has here.
    EXPECT_EQ(WsaFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(WsaFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(WsaFromErrno(ETIMEDOUT), 10060);
    EXPECT_EQ(WsaFromErrno(EHOSTUNREACH), 10065);
    // Some codes raise a class of their own, which callers can catch separately.
    EXPECT_THROW(RaiseSocketError(10038), EIdNotASocket);
}

TEST(ReadLn, ResetInMiddleOfLineRaisesSocketErrorAndKeepsChannelOpen)
{
    Channel C;
    C.Peer.Send("half a li");
    std::this_thread::sleep_for(20ms); // a pause: the bytes arrive before the reset
    C.Peer.Reset();
    try {
        C.ReadLn();
        FAIL() << "no failure";
    } catch (const EIdSocketError &E) {
        // The reset is reported as a socket error, and the partial line is not returned. Unlike an
        // orderly close by the peer, it leaves the channel open.
        EXPECT_EQ(E.LastError(), 10054);
    }
    EXPECT_TRUE(C.Client->IOHandler()->Opened());
}

} // namespace

// Command round trip, event throughput, long lines, teardown and discovery,
// each against the simplest honest code for the same work, in one run.
#include "BenchUtil.h"

#include "client/BrenvoClient.h"
#include "client/DiscoveryGuid.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>

using namespace bench;
using namespace std::chrono_literals;

namespace {

// Echoes every line it receives, on every connection, until closed.
struct EchoPeer {
    // Member order matters: Listen binds whatever port Port holds, here 0 so that the system picks
    // a free one, and writes the choice back. Acceptor stays last because its thread starts at
    // once and uses Fd and Threads.
    std::uint16_t Port = 0;
    int Fd = Listen(Port);
    std::vector<std::thread> Threads;
    std::thread Acceptor{[this] {
        for (;;) {
            const int C = accept(Fd, nullptr, nullptr);
            if (C < 0)
                return;
            // C is captured by copy because the loop's variable is gone after each turn while the
            // thread lives on.
            Threads.emplace_back([C] {
                std::vector<char> B(1 << 16);
                for (;;) {
                    const ssize_t N = recv(C, B.data(), B.size(), 0);
                    // Zero means the client closed its side and a negative result is an error;
                    // either ends this connection's thread.
                    if (N <= 0)
                        break;
                    SendAll(C, B.data(), std::size_t(N));
                }
                close(C);
            });
        }
    }};
    ~EchoPeer()
    {
        // The shutdown wakes the blocked accept, which then fails and ends the acceptor, so the
        // join returns. Only after that is Threads no longer growing and fit to be walked. Each
        // echo thread ends when its client closes, so clients must be gone before this destructor
        // runs.
        shutdown(Fd, SHUT_RDWR);
        close(Fd);
        Acceptor.join();
        for (auto &T : Threads)
            T.join();
    }
};

// Accepts connections and keeps them open and silent.
struct SilentPeer {
    std::uint16_t Port = 0;
    int Fd = Listen(Port);
    std::vector<int> Conns;
    std::thread Acceptor{[this] {
        for (int C; (C = accept(Fd, nullptr, nullptr)) >= 0;)
            Conns.push_back(C);
    }};
    ~SilentPeer()
    {
        // Same wake-up as in EchoPeer. Conns is filled by the acceptor thread without a lock and
        // is read only after the join.
        shutdown(Fd, SHUT_RDWR);
        close(Fd);
        Acceptor.join();
        for (int C : Conns)
            close(C);
    }
};

// Bytes counts the line ending, so it must be at least 2: for 16 the text is 14 characters plus CR
// and LF. The client is given the text alone, the two baselines the finished line.
void CommandRoundTrip(const std::string &Name, std::size_t Bytes)
{
    EchoPeer Echo;
    SilentPeer Events;
    const std::string Text(Bytes - 2, 'c');
    const std::string Line = Text + "\r\n";
    constexpr int N = 2000;

    TBrenvoClient Client(QStringLiteral("127.0.0.1"), Echo.Port, Events.Port);
    const QString QText = QString::fromStdString(Text);
    auto Ours = [&] {
        const auto T0 = Clock::now();
        for (int I = 0; I < N; ++I)
            Client.SendCommand(QText);
        // Average microseconds per round trip: 0.05 s for 2000 commands gives 25 us.
        return Seconds(Clock::now() - T0) / N * 1e6;
    };

    // Both baselines connect before the timing and keep one connection for all turns, so no
    // connection set-up is in their figures.
    const int Raw = Connect(Echo.Port);
    std::vector<char> Buf(1 << 16);
    auto RawUs = [&] {
        const auto T0 = Clock::now();
        for (int I = 0; I < N; ++I) {
            SendAll(Raw, Line.data(), Line.size());
            std::size_t Got = 0;
            for (;;) {
                const ssize_t K = recv(Raw, Buf.data() + Got, Buf.size() - Got, 0);
                Got += std::size_t(K);
                // Only the K new bytes are searched, starting at Got - K because Got has already
                // moved on. A 1024-byte echo arriving as 600 and 424 bytes is searched from 0 and
                // then from 600. The test of K comes first so that memchr never sees a length made
                // from a negative result.
                if (K <= 0 || std::memchr(Buf.data() + Got - std::size_t(K), '\n', std::size_t(K)))
                    break;
            }
        }
        return Seconds(Clock::now() - T0) / N * 1e6;
    };

    QTcpSocket Qt;
    Qt.connectToHost(QStringLiteral("127.0.0.1"), Echo.Port);
    Qt.waitForConnected();
    const QByteArray QLine = QByteArray::fromStdString(Line);
    auto QtUs = [&] {
        const auto T0 = Clock::now();
        for (int I = 0; I < N; ++I) {
            Qt.write(QLine);
            // Hands the buffered line to the socket now rather than leaving it to the wait below.
            Qt.flush();
            // An echo may arrive in pieces, so the wait repeats until a whole line is buffered; -1
            // means no time limit.
            while (!Qt.canReadLine())
                Qt.waitForReadyRead(-1);
            Qt.readLine();
        }
        return Seconds(Clock::now() - T0) / N * 1e6;
    };

    const auto F = Interleaved(25, {Ours, RawUs, QtUs});
    // Lets the echo thread of this connection finish; otherwise ~EchoPeer would wait for it
    // forever. Qt and Client are declared after Echo and so are destroyed before it.
    close(Raw);
    Row(Name + " round trip", F[0], "us", "raw socket ping-pong", F[1]);
    Row(Name + " round trip", F[0], "us", "QTcpSocket waitForReadyRead", F[2]);
}

// The event stream: Count lines of Width bytes, built once, so that sending
// is one copy from memory and never the pace of a consumer.
const std::string &EventStream()
{
    // A local static is built once, on the first call; later calls return the same string.
    static const std::string Stream = [] {
        // 62 letters plus CR and LF make 64 bytes, 64,000,000 in all. Reserving that up front
        // avoids copying while the string grows.
        constexpr std::size_t Count = 1000000, Width = 64;
        std::string Line(Width - 2, 'e');
        Line += "\r\n";
        std::string S;
        S.reserve(Count * Width);
        for (std::size_t I = 0; I < Count; ++I)
            S += Line;
        return S;
    }();
    return Stream;
}
// Must equal Count in EventStream: the throughput loop waits for this many lines and would never
// end if fewer were sent.
constexpr std::size_t EventLines = 1000000;

// Sends the event stream on one accepted connection once told to go.
struct Blaster {
    // Runs no thread of its own. AcceptOne must have returned before Go is called, since Go sends
    // on the Conn it stored.
    std::uint16_t Port = 0;
    int Fd = Listen(Port);
    int Conn = -1;
    void AcceptOne() { Conn = accept(Fd, nullptr, nullptr); }
    void Go()
    {
        SendAll(Conn, EventStream().data(), EventStream().size());
        // Closing gives the consumer its end of stream, which is what ends the loop in
        // RawConsumer.
        close(Conn);
    }
    ~Blaster() { close(Fd); }
};

class TCounter : public TObject {
public:
    // Relaxed order is enough because the count is the only thing passed between threads.
    std::atomic<std::size_t> Lines{0};
    void EventReceived(TObject *, const QString &) { Lines.fetch_add(1, std::memory_order_relaxed); }
};

// A raw consumer: receives the whole stream and hands every chunk to Scan;
// lines per second.
double RawConsumer(const std::function<std::size_t(const char *, std::size_t)> &Scan, int Flags = 0)
{
    Blaster B;
    const int C = Connect(B.Port);
    // Connecting first and accepting afterwards on the same thread works because the listening
    // socket's queue completes the connection.
    B.AcceptOne();
    const auto T0 = Clock::now();
    std::thread Send([&] { B.Go(); });
    std::vector<char> Buf(32768);
    std::size_t Lines = 0;
    // Chunks end wherever recv stops, not at line ends, so Scan must cope with a line cut in two.
    for (ssize_t K; (K = recv(C, Buf.data(), Buf.size(), Flags)) > 0;)
        Lines += Scan(Buf.data(), std::size_t(K));
    const double Rate = double(Lines) / Seconds(Clock::now() - T0);
    Send.join();
    close(C);
    return Rate;
}

void EventThroughput()
{
    EventStream(); // built before anything is timed
    auto Ours = [] {
        SilentPeer Command;
        Blaster B;
        // Accepting on another thread lets the client's constructor and the accept proceed
        // together, whichever comes first.
        std::thread Accept([&] { B.AcceptOne(); });
        TBrenvoClient Client(QStringLiteral("127.0.0.1"), Command.Port, B.Port);
        TCounter Counter;
        Client.SetOnEventReceived(TBrenvoEventProc::Bind<TCounter, &TCounter::EventReceived>(&Counter));
        // Conn is set and the handler is bound before the first event is sent; an event that
        // missed the counter would leave the loop below waiting forever.
        Accept.join();
        const auto T0 = Clock::now();
        std::thread Send([&] { B.Go(); });
        while (Counter.Lines.load(std::memory_order_relaxed) < EventLines)
            std::this_thread::sleep_for(100us);
        const double Rate = EventLines / Seconds(Clock::now() - T0);
        Send.join();
        return Rate;
    };
    // Counts line feeds only.
    auto Raw = [] {
        return RawConsumer([](const char *P, std::size_t N) {
            std::size_t Lines = 0;
            // Each hit moves P one past the line feed; the search yields null when none is left,
            // including at length zero. "a\nb\n" gives 2.
            for (const char *E = P + N; (P = static_cast<const char *>(std::memchr(P, '\n', std::size_t(E - P)))); ++P)
                ++Lines;
            return Lines;
        });
    };
    // What a Qt program cannot go below: split into lines, one QString each.
    auto RawQString = [] {
        std::string Partial;
        std::size_t Chars = 0;
        const double Rate = RawConsumer([&](const char *P, std::size_t N) {
            std::size_t Lines = 0;
            const char *E = P + N;
            for (const char *Lf; (Lf = static_cast<const char *>(std::memchr(P, '\n', std::size_t(E - P))));
                 P = Lf + 1) {
                // Partial may already hold the start of this line from the previous chunk. The CR
                // is removed only after joining, so a CR ending one chunk and an LF opening the
                // next are still handled.
                Partial.append(P, std::size_t(Lf - P));
                if (!Partial.empty() && Partial.back() == '\r')
                    Partial.pop_back();
                Chars += std::size_t(QString::fromUtf8(Partial.data(), qsizetype(Partial.size())).size());
                Partial.clear();
                ++Lines;
            }
            // The unfinished tail is kept for the next chunk.
            Partial.append(P, std::size_t(E - P));
            return Lines;
        });
        // Making the result depend on Chars keeps the string conversions from being optimised away
        // as unused.
        return Chars > 0 ? Rate : 0.0;
    };
    // The producer alone, into a consumer that discards without copying.
    auto Producer = [] { return RawConsumer([](const char *, std::size_t N) { return N; }, MSG_TRUNC) / 64; };
    // Producer's Scan returns bytes, so its rate is divided by the 64 bytes of a line: 640,000,000
    // bytes/s become 10,000,000 lines/s. MSG_TRUNC leaves the buffer unfilled, so only the length
    // may be used there.
    const auto F = Interleaved(25, {Ours, Raw, RawQString, Producer});
    Row("events, 1,000,000 lines of 64 B", F[0], "lines/s", "raw recv + memchr", F[1]);
    Row("events, 1,000,000 lines of 64 B", F[0], "lines/s", "raw recv + split + QString per line", F[2]);
    // The producer is set against the consumer with the highest median. A ratio near 1 would mean
    // that the sender, not the consumer, sets the pace.
    const Figure &Fastest =
        std::max({F[0], F[1], F[2]}, [](const Figure &A, const Figure &B) { return A.Median < B.Median; });
    Row("event producer alone (discarding consumer)", F[3], "lines/s", "fastest consumer", Fastest);
}

// Sends one line of Bytes bytes for every line feed it receives.
struct LongLinePeer {
    std::uint16_t Port = 0;
    int Fd = Listen(Port);
    std::string Line;
    std::thread Server;
    explicit LongLinePeer(std::size_t Bytes) : Line(std::string(Bytes, 'L') + "\n")
    {
        // Started in the constructor's body, when Line is complete. It serves one connection at a
        // time and takes the next only after the current client has closed.
        Server = std::thread([this] {
            for (int C; (C = accept(Fd, nullptr, nullptr)) >= 0;) {
                char B[256];
                for (ssize_t K; (K = recv(C, B, sizeof B, 0)) > 0;)
                    for (ssize_t I = 0; I < K; ++I)
                        if (B[I] == '\n')
                            SendAll(C, Line.data(), Line.size());
                close(C);
            }
        });
    }
    ~LongLinePeer()
    {
        shutdown(Fd, SHUT_RDWR);
        close(Fd);
        Server.join();
    }
};

// One round of reading a line of Bytes bytes, ours and raw, each the median
// of 21 reads; connections are made once per call.
std::function<double()> LongLineOurs(std::size_t Bytes)
{
    // Bytes is captured by value because the returned function runs after this call has ended.
    return [Bytes] {
        LongLinePeer Peer(Bytes);
        TIdTCPClient C;
        C.Host = QStringLiteral("127.0.0.1");
        C.Port = Peer.Port;
        C.Connect();
        C.IOHandler()->MaxLineLength = TBrenvoClient::LineLimit;
        const double T = Median(41, [&] {
            const auto T0 = Clock::now();
            // An empty line is the request: its line feed makes the peer send one long line.
            C.IOHandler()->WriteLn(QString(), IndyTextEncoding_UTF8());
            C.IOHandler()->ReadLn(IndyTextEncoding_UTF8());
            return Seconds(Clock::now() - T0) * 1e3;
        });
        // Ends the peer's inner loop, without which ~LongLinePeer would block in its join.
        C.Disconnect();
        return T;
    };
}

std::function<double()> LongLineRaw(std::size_t Bytes)
{
    return [Bytes] {
        LongLinePeer Peer(Bytes);
        const int C = Connect(Peer.Port);
        // The reply is Bytes + 1 long, so Got is at most Bytes when another read begins, and a
        // full 32768-byte read still fits.
        std::vector<char> Buf(Bytes + 65536);
        const double T = Median(41, [&] {
            const auto T0 = Clock::now();
            SendAll(C, "\r\n", 2);
            std::size_t Got = 0;
            for (;;) {
                const ssize_t K = recv(C, Buf.data() + Got, 32768, 0);
                if (K <= 0)
                    break;
                Got += std::size_t(K);
                // Looking at the last byte is enough, since the peer sends one line per request
                // and nothing follows its line feed.
                if (Buf[Got - 1] == '\n')
                    break;
            }
            return Seconds(Clock::now() - T0) * 1e3;
        });
        close(C);
        return T;
    };
}

void LongLines()
{
    const auto F = Interleaved(25, {LongLineOurs(1048576), LongLineRaw(1048576), LongLineOurs(65536)});
    Row("ReadLn of a 1,048,576 B line", F[0], "ms", "raw recv of the same bytes", F[1]);
    std::vector<double> Ratios;
    // Each ratio pairs two samples of the same turn: 3.2 ms against 0.2 ms gives 16, as 1,048,576
    // / 65,536 does.
    for (std::size_t I = 0; I < F[0].Samples.size(); ++I)
        Ratios.push_back(F[0].Samples[I] / F[2].Samples[I]);
    // The ideal has a single sample, so PairedRatio finds unequal counts and falls back to
    // dividing the medians.
    Row("ReadLn 1 MiB / 64 KiB (linear: about 16)", FigureOf(Ratios), "x", "ideal ratio", FigureOf({16.0}));
}

void Teardown()
{
    SilentPeer Command, Events;
    auto Ours = [&] {
        return Median(31, [&] {
            auto Client = std::make_unique<TBrenvoClient>(QStringLiteral("127.0.0.1"), Command.Port, Events.Port);
            std::this_thread::sleep_for(1ms); // the listener blocks in its read
            // Construction and the pause stay outside the timing; only the destruction counts.
            const auto T0 = Clock::now();
            Client.reset();
            return Seconds(Clock::now() - T0) * 1e6;
        });
    };
    auto Raw = [&] {
        return Median(31, [&] {
            const int C = Connect(Events.Port);
            // SilentPeer never sends, so this read blocks until the shutdown below makes it
            // return.
            std::thread Reader([C] {
                char B;
                recv(C, &B, 1, 0);
            });
            std::this_thread::sleep_for(1ms);
            const auto T0 = Clock::now();
            shutdown(C, SHUT_RDWR);
            Reader.join();
            const double Us = Seconds(Clock::now() - T0) * 1e6;
            // Closed only after the join, so the descriptor's number cannot be reused while the
            // reader still holds it.
            close(C);
            return Us;
        });
    };
    const auto F = Interleaved(11, {Ours, Raw});
    Row("teardown with a blocked listener", F[0], "us", "raw shutdown + join of a blocked reader", F[1]);
}

void Discovery()
{
    std::uint16_t Port = 0;
    const int Responder = Listen(Port, SOCK_DGRAM, INADDR_ANY);
    std::atomic<bool> Stop{false};
    std::thread Answer([&] {
        char B[512];
        while (!Stop) {
            // The 50 ms limit lets the thread look at Stop again; a plain recvfrom would block for
            // good once requests cease.
            pollfd P{Responder, POLLIN, 0};
            if (poll(&P, 1, 50) <= 0)
                continue;
            sockaddr_in From{};
            socklen_t L = sizeof From;
            const ssize_t N = recvfrom(Responder, B, sizeof B, 0, reinterpret_cast<sockaddr *>(&From), &L);
            if (N > 0)
                sendto(Responder, BrenvoDiscoveryGuid, 38, 0, reinterpret_cast<sockaddr *>(&From), L);
        }
    });
    auto Ours = [&] {
        return Median(31, [&] {
            const auto T0 = Clock::now();
            const QString Found = TBrenvoClient::FindHost(Port);
            const double Us = Seconds(Clock::now() - T0) * 1e6;
            // An empty result counts as 3 seconds so that a failed search cannot pass for a fast
            // one. With 31 runs it takes 16 failures to move the median there.
            return Found.isEmpty() ? 3e6 : Us;
        });
    };
    auto Raw = [&] {
        return Median(31, [&] {
            const int S = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in To{};
            To.sin_family = AF_INET;
            To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            To.sin_port = htons(Port);
            char B[512];
            const auto T0 = Clock::now();
            sendto(S, BrenvoDiscoveryGuid, 38, 0, reinterpret_cast<sockaddr *>(&To), sizeof To);
            recv(S, B, sizeof B, 0);
            const double Us = Seconds(Clock::now() - T0) * 1e6;
            close(S);
            return Us;
        });
    };
    const auto F = Interleaved(7, {Ours, Raw});
    // Stop comes before the join, which then takes about 50 ms at most, and the socket is closed
    // once no thread uses it.
    Stop = true;
    Answer.join();
    close(Responder);
    Row("discovery (FindHost, answered)", F[0], "us", "raw UDP datagram pair", F[1]);
}

} // namespace

int main(int Argc, char **Argv)
{
    // Qt's socket classes expect an application object, so it is created before any benchmark
    // runs.
    QCoreApplication App(Argc, Argv);
    CommandRoundTrip("command 16 B", 16);
    CommandRoundTrip("command 1 KiB", 1024);
    EventThroughput();
    LongLines();
    Teardown();
    Discovery();
    return 0;
}

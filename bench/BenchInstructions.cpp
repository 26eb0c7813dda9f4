// Instruction counts under callgrind: one measured part per run, with
// counting switched on only around its loop (client requests), so that the
// figure is what our code and its baseline cost in user space, whatever the
// machine's load. Each peer runs in a forked child whose counts do not
// mix with the parent's. Run by scripts/bench --instructions.
//
// Usage: bench_instr CASE N
//        bench_instr serve N     (a stream of N event lines for brenvoctl;
//                                 prints "PORTS command event")
#include "BenchUtil.h"

#include "client/BrenvoClient.h"
#include "client/DiscoveryGuid.h"
#include "runtime/LineStore.h"
#include "ui/Forms.h"

#include "window/Unit1.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTemporaryDir>

#include <valgrind/callgrind.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>

using namespace bench;

namespace {

const std::string Line64 = "Ereignis 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOP\n"; // 64 B with LF
const QString Text64 = QString::fromStdString(Line64.substr(0, 63));

// Counting on for the measured loop only.
struct Counted {
    Counted()
    {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
    }
    ~Counted()
    {
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS;
    }
};

// A peer in a child process; its ports are known before the fork.
struct Child {
    pid_t Pid = -1;
    template <class F>
    explicit Child(F Serve)
    {
        Pid = fork();
        if (Pid == 0) {
            Serve();
            _exit(0);
        }
    }
    ~Child()
    {
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
    }
};

int AcceptOne(int Listener)
{
    const int C = accept(Listener, nullptr, nullptr);
    close(Listener);
    return C;
}

// N lines on the event port from one pre-built buffer, then the end of
// stream; the command port is accepted and kept open.
void ServeEvents(int CommandListen, int EventListen, long N)
{
    const int C = AcceptOne(CommandListen);
    const int E = AcceptOne(EventListen);
    std::string Block;
    for (int I = 0; I < 512; ++I)
        Block += Line64;
    const long PerBlock = 512;
    for (long Sent = 0; Sent < N; Sent += PerBlock)
        SendAll(E, Block.data(), std::size_t(std::min(PerBlock, N - Sent)) * Line64.size());
    shutdown(E, SHUT_WR);
    char B[64];
    while (recv(E, B, sizeof B, 0) > 0) {
    }
    close(E);
    close(C);
}

// Echoes every byte on the one connection it takes.
void ServeEcho(int Listen)
{
    const int C = AcceptOne(Listen);
    std::vector<char> B(1 << 16);
    for (ssize_t K; (K = recv(C, B.data(), B.size(), 0)) > 0;)
        SendAll(C, B.data(), std::size_t(K));
    close(C);
}

struct EventPorts {
    std::uint16_t Command = 0, Event = 0;
    int CommandFd = Listen(Command), EventFd = Listen(Event);
};

long EventsOurs(long N)
{
    EventPorts P;
    Child Peer([&] { ServeEvents(P.CommandFd, P.EventFd, N); });
    close(P.CommandFd);
    close(P.EventFd);
    struct Counter : TObject {
        long Lines = 0;
        void EventReceived(TObject *, const QString &) { ++Lines; }
    } Count;
    Counted On;
    TBrenvoClient Client(QStringLiteral("127.0.0.1"), P.Command, P.Event,
                         TBrenvoEventProc::Bind<Counter, &Counter::EventReceived>(&Count));
    Client.WaitForEvents();
    return Count.Lines;
}

template <class PerLine>
long EventsRaw(long N, PerLine Line)
{
    EventPorts P;
    Child Peer([&] { ServeEvents(P.CommandFd, P.EventFd, N); });
    close(P.CommandFd);
    close(P.EventFd);
    Counted On;
    const int C = Connect(P.Command), E = Connect(P.Event);
    std::vector<char> B(32768);
    std::string Partial;
    long Lines = 0;
    for (ssize_t K; (K = recv(E, B.data(), B.size(), 0)) > 0;) {
        const char *P0 = B.data(), *End = B.data() + K;
        for (const char *Lf; (Lf = static_cast<const char *>(std::memchr(P0, '\n', std::size_t(End - P0))));
             P0 = Lf + 1) {
            if (!Partial.empty()) {
                Partial.append(P0, Lf);
                Line(Partial.data(), Partial.size());
                Partial.clear();
            } else {
                Line(P0, std::size_t(Lf - P0));
            }
            ++Lines;
        }
        Partial.append(P0, End);
    }
    close(E);
    close(C);
    return Lines;
}

long CommandOurs(long N)
{
    std::uint16_t Port = 0, Ignored = 0;
    const int L = Listen(Port), EventL = Listen(Ignored);
    Child Peer([&] {
        const int Ev = AcceptOne(EventL);
        ServeEcho(L);
        close(Ev);
    });
    close(L);
    close(EventL);
    TBrenvoClient Client(QStringLiteral("127.0.0.1"), Port, Ignored);
    const QString Request = QStringLiteral("1;abcdefghijklm"); // 16 B with CR LF... and the echo is the reply
    Counted On;
    for (long I = 0; I < N; ++I)
        (void)Client.SendCommand(Request);
    return N;
}

long CommandRaw(long N)
{
    std::uint16_t Port = 0;
    const int L = Listen(Port);
    Child Peer([&] { ServeEcho(L); });
    close(L);
    const int C = Connect(Port);
    const std::string Request = "1;abcdefghijklm\r\n";
    char B[256];
    Counted On;
    for (long I = 0; I < N; ++I) {
        SendAll(C, Request.data(), Request.size());
        std::size_t Got = 0;
        while (Got < Request.size()) {
            const ssize_t K = recv(C, B + Got, sizeof B - Got, 0);
            if (K <= 0)
                return I;
            Got += std::size_t(K);
        }
    }
    close(C);
    return N;
}

// K lines of 1 MiB each, read by ReadLn or by a raw receive of the same bytes.
constexpr std::size_t MiB = 1 << 20;

void ServeLongLines(int CommandListen, int EventListen, long K)
{
    const int C = AcceptOne(CommandListen);
    const int E = AcceptOne(EventListen);
    std::string Line(MiB - 1, 'x');
    Line += '\n';
    for (long I = 0; I < K; ++I)
        SendAll(C, Line.data(), Line.size());
    char B[64];
    while (recv(C, B, sizeof B, 0) > 0) {
    }
    close(C);
    close(E);
}

long ReadLnOurs(long K)
{
    EventPorts P;
    Child Peer([&] { ServeLongLines(P.CommandFd, P.EventFd, K); });
    close(P.CommandFd);
    close(P.EventFd);
    TIdTCPClient Command;
    Command.Host = QStringLiteral("127.0.0.1");
    Command.Port = P.Command;
    Command.Connect();
    Command.IOHandler()->MaxLineLength = TBrenvoClient::LineLimit + 16;
    const int E = Connect(P.Event);
    long Bytes = 0;
    {
        Counted On;
        for (long I = 0; I < K; ++I)
            Bytes += Command.IOHandler()->ReadLn(IndyTextEncoding_UTF8()).size() + 1;
    }
    close(E);
    return Bytes;
}

long ReadLnRaw(long K)
{
    EventPorts P;
    Child Peer([&] { ServeLongLines(P.CommandFd, P.EventFd, K); });
    close(P.CommandFd);
    close(P.EventFd);
    const int C = Connect(P.Command), E = Connect(P.Event);
    std::vector<char> B(32768);
    long Bytes = 0;
    {
        Counted On;
        long Lines = 0; // the least any line reader does: find each line feed
        while (Bytes < long(K * MiB)) {
            const ssize_t N = recv(C, B.data(), B.size(), 0);
            if (N <= 0)
                break;
            Lines += std::memchr(B.data(), '\n', std::size_t(N)) != nullptr;
            Bytes += N;
        }
        if (Lines != K)
            return -1;
    }
    close(C);
    close(E);
    return Bytes;
}

// Answers every discovery datagram on the port with the GUID.
void ServeDiscovery(int Udp)
{
    char B[512];
    for (;;) {
        sockaddr_in From{};
        socklen_t L = sizeof From;
        const ssize_t N = recvfrom(Udp, B, sizeof B, 0, reinterpret_cast<sockaddr *>(&From), &L);
        if (N < 0)
            return;
        sendto(Udp, BrenvoDiscoveryGuid, std::strlen(BrenvoDiscoveryGuid), 0, reinterpret_cast<sockaddr *>(&From), L);
    }
}

long DiscoveryOurs(long N)
{
    std::uint16_t Port = 0;
    const int Udp = Listen(Port, SOCK_DGRAM, INADDR_ANY);
    Child Peer([&] { ServeDiscovery(Udp); });
    close(Udp);
    long Found = 0;
    Counted On;
    for (long I = 0; I < N; ++I)
        Found += TBrenvoClient::FindHost(Port).isEmpty() ? 0 : 1;
    return Found;
}

long DiscoveryRaw(long N)
{
    std::uint16_t Port = 0;
    const int Udp = Listen(Port, SOCK_DGRAM, INADDR_ANY);
    Child Peer([&] { ServeDiscovery(Udp); });
    close(Udp);
    long Found = 0;
    Counted On;
    for (long I = 0; I < N; ++I) {
        const int S = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int On1 = 1;
        setsockopt(S, SOL_SOCKET, SO_BROADCAST, &On1, sizeof On1);
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        To.sin_port = htons(Port);
        sendto(S, BrenvoDiscoveryGuid, std::strlen(BrenvoDiscoveryGuid), 0, reinterpret_cast<sockaddr *>(&To),
               sizeof To);
        pollfd P{S, POLLIN, 0};
        char B[8192];
        sockaddr_in From{};
        socklen_t L = sizeof From;
        if (poll(&P, 1, 3000) == 1 && recvfrom(S, B, sizeof B, 0, reinterpret_cast<sockaddr *>(&From), &L) > 0)
            ++Found;
        close(S);
    }
    return Found;
}

// Hand-overs from a listener-like thread while the main thread runs Qt's
// event loop: to the window (not shown, so nothing paints), or empty ones.
template <class F>
long HandOvers(long N, F Each, bool Count = true)
{
    QEventLoop Loop;
    std::optional<Counted> On;
    if (Count)
        On.emplace();
    std::thread T([&] {
        for (long I = 0; I < N; ++I)
            Each();
        QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    Loop.exec();
    T.join();
    return N;
}

// One line handed over before the count: what only the first line does
// (the font's files looked up and loaded for the list's widths, some
// 3.8 M instructions) is no part of a line's cost.
void WarmUp(TForm1 &Form)
{
    HandOvers(
        1, [&] { Form.EventReceived(nullptr, Text64); }, false);
    QCoreApplication::processEvents();
}

long StoreAdd(long N)
{
    TLineStore Store;
    Counted On;
    for (long I = 0; I < N; ++I)
        Store.Add(Text64, I);
    return Store.Count();
}

// The event log's own share of a line: blocks closed and handed to the
// spill thread (whose packing and writing are counted too).
long LogAdd(long N)
{
    QTemporaryDir Folder;
    TEventLog::TSettings S;
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    {
        Counted On;
        for (long I = 0; I < N; ++I)
            Log.Add(Text64, I);
        while (Log.BlocksInMemory() > 0) {
            Log.Poll();
            std::this_thread::yield();
        }
    }
    return Log.Count();
}

// For brenvoctl, which runs whole under callgrind: serves N lines to one
// client and ends.
int Serve(long N)
{
    EventPorts P;
    std::printf("PORTS %u %u\n", unsigned(P.Command), unsigned(P.Event));
    std::fflush(stdout);
    ServeEvents(P.CommandFd, P.EventFd, N);
    return 0;
}

} // namespace

int main(int Argc, char **Argv)
{
    if (Argc != 3) {
        std::fprintf(stderr, "usage: bench_instr CASE N\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::string Case = Argv[1];
    const long N = std::atol(Argv[2]);
    if (Case == "serve")
        return Serve(N);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(Argc, Argv);
    Application.Initialize(Argc, Argv);
    long Units = -1;
    if (Case == "events-ours")
        Units = EventsOurs(N);
    else if (Case == "events-raw")
        Units = EventsRaw(N, [](const char *, std::size_t) {});
    else if (Case == "events-qstring")
        Units = EventsRaw(N, [](const char *P, std::size_t L) { (void)QString::fromUtf8(P, qsizetype(L)); });
    else if (Case == "command-ours")
        Units = CommandOurs(N);
    else if (Case == "command-raw")
        Units = CommandRaw(N);
    else if (Case == "readln-ours")
        Units = ReadLnOurs(N);
    else if (Case == "readln-raw")
        Units = ReadLnRaw(N);
    else if (Case == "discovery-ours")
        Units = DiscoveryOurs(N);
    else if (Case == "discovery-raw")
        Units = DiscoveryRaw(N);
    else if (Case == "window-ours") {
        TForm1 Form; // not shown: the hand-over and the list, no painting
        WarmUp(Form);
        Units = HandOvers(N, [&] { Form.EventReceived(nullptr, Text64); });
        if (Form.EventMemo->LinesCount() != N + 1)
            Units = -1;
    } else if (Case.rfind("window-rules-", 0) == 0 || Case == "window-log") {
        // The same hand-over with rules that mark (none of them matches
        // the line, as most lines pass most rules), or the continuous log on.
        TForm1 Form;
        const bool Expression = Case.find("regex") != std::string::npos;
        const int Rules = Case == "window-log" ? 0 : Case.back() == '0' ? 10 : 1;
        for (int I = 0; I < Rules; ++I) {
            TEventRule Rule;
            Rule.Pattern = Expression ? QStringLiteral("^Fehler %1 \\d+").arg(I) : QStringLiteral("Fehler %1").arg(I);
            Rule.Expression = Expression;
            Form.Rules.Add(Rule, 0);
        }
        QTemporaryDir Dir;
        if (Case == "window-log")
            Form.StartLogFile(Dir.filePath(QStringLiteral("ereignisse.txt")), false);
        WarmUp(Form);
        Units = HandOvers(N, [&] { Form.EventReceived(nullptr, Text64); });
        if (Form.EventMemo->LinesCount() != N + 1)
            Units = -1;
        Form.StopLogFile();
    } else if (Case == "window-bare")
        Units = HandOvers(N, [] { TThread::Synchronize(nullptr, [] {}); });
    else if (Case == "store")
        Units = StoreAdd(N);
    else if (Case == "log")
        Units = LogAdd(N);
    else if (Case == "clock") { // the arrival time each line is given
        std::int64_t Sum = 0;
        {
            Counted On;
            for (long I = 0; I < N; ++I)
                Sum += QDateTime::currentMSecsSinceEpoch();
        }
        Units = Sum != 0 ? N : -1;
    }
    TThread::ShutdownSynchronize();
    // The units the count is divided by: lines, round trips, bytes, finds.
    std::printf("UNITS %ld\n", Units);
    return Units > 0 ? 0 : 1;
}

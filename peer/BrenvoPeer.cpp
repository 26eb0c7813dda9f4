// brenvo-peer: a simulated Brenvo instance for trying BrenvoControl and for
// end-to-end tests. One poll loop serves the command port, the event port
// and discovery; it shares nothing with the client but the discovery GUID.
#include "client/DiscoveryGuid.h"
#include "peer/Replay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char *Usage = R"(brenvo-peer: simulated Brenvo instance

Usage: brenvo-peer [options]

  --bind ADDR            TCP address to listen on (default 127.0.0.1)
  --command-port N       command port (default 31285; 0 picks a free port)
  --event-port N         event port (default 31286; 0 picks a free port)
  --reply-file FILE      reply lines, used in order for the requests; after
                         the last one the default reply is used again
  --event-interval MS    push an event line every MS milliseconds on every
                         event connection (default 1000; 0 = as fast as the
                         client reads)
  --event-rate N         push N event lines per second instead (0 = as fast
                         as the client reads)
  --event-count N        stop pushing timed events after N per connection
                         (default 0 = no limit)
  --event-text TEXT      text of a timed event, %n is its number
                         (default "Ereignis %n")
  --no-command-events    do not push an event line for each request
  --discovery-bind ADDR  UDP address for discovery (default: --bind; use
                         0.0.0.0 to hear broadcasts, only in a private
                         network namespace)
  --discovery MODE       answer discovery: normal, lower (GUID in lower
                         case), silent, foreign-first (a foreign datagram,
                         then the GUID), oversize (8193 bytes), off
  --discovery-reply-from ADDR
                         answer discovery from this local address (a second
                         address of the host) instead of the one the request
                         reached
  --discovery-delay MS   wait MS milliseconds before answering (default 0)
  --replay FILE          serve a recorded session (JSON Lines as written by
                         brenvoctl --json): its events on every event
                         connection with their recorded spacing, and for
                         each request the reply recorded for the same text
                         (in order when recorded more than once; the
                         default reply when none was). Timed events and
                         command events are off. At the end of the file the
                         connections stay open.
  --replay-speed X       scale the spacing: 2 is twice as fast, 0 as fast as
                         the client reads (default 1)
  --replay-loop          start the events again after the last one
  --quiet                do not print what is received
  --help                 this text

Default reply to a request line R is "OK;R". Each request also pushes the
event line "Kommando: R" (unless --no-command-events). The ports in use are
printed on start as "Kommando-Port N" and "Ereignis-Port N". SIGINT and
SIGTERM stop the peer cleanly.
)";

// The client reads a discovery reply into a buffer of this size; one byte
// more is the smallest reply it must refuse as too long.
constexpr std::size_t ClientDiscoveryBufferSize = 8192;
constexpr std::size_t OversizeDiscoveryReply = ClientDiscoveryBufferSize + 1;
// Timed events are produced only while less than this waits unsent on a
// connection, so a client that does not read holds the peer's memory flat.
constexpr std::size_t OutputHighWater = 65536;
// Bytes taken from a connection by one receive, as the client does.
constexpr std::size_t ReceiveChunk = 32768;
// Larger than any datagram, so an oversized request is read whole.
constexpr std::size_t DatagramBufferSize = 65536;

enum class DiscoveryMode { Normal, Lower, Silent, ForeignFirst, Oversize, Off };

struct ModeName {
    const char *Name;
    DiscoveryMode Mode;
};
constexpr ModeName DiscoveryModes[] = {
    {"normal", DiscoveryMode::Normal},     {"lower", DiscoveryMode::Lower},
    {"silent", DiscoveryMode::Silent},     {"foreign-first", DiscoveryMode::ForeignFirst},
    {"oversize", DiscoveryMode::Oversize}, {"off", DiscoveryMode::Off},
};

struct Options {
    std::string Bind = "127.0.0.1";
    int CommandPort = 31285;
    int EventPort = 31286;
    std::deque<std::string> Replies;
    long EventIntervalUs = 1000000; // 0: as fast as the client reads
    long EventCount = 0;
    std::string EventText = "Ereignis %n";
    bool CommandEvents = true;
    std::string DiscoveryBind;
    std::string DiscoveryReplyFrom;
    DiscoveryMode Discovery = DiscoveryMode::Normal;
    int DiscoveryDelayMs = 0;
    bool Quiet = false;
    bool Replaying = false;
    TReplay Replay;
    double ReplaySpeed = 1;
    bool ReplayLoop = false;
};

struct Conn {
    int Fd;
    bool Event;
    std::string In;
    std::string Out;
    long Sent = 0;
    Clock::time_point NextEvent;
    // The client has sent its end of stream: what is owed to it is still
    // sent, then the connection closes.
    bool InClosed = false;
    std::size_t ReplayNext = 0;    // the next recorded event to push
    Clock::time_point ReplayStart; // when the recorded first event went out
};

struct PendingReply {
    Clock::time_point Due;
    sockaddr_in To;
};

volatile sig_atomic_t Stop = 0;
int WakePipe[2] = {-1, -1};

void OnSignal(int)
{
    Stop = 1;
    const char B = 0;
    [[maybe_unused]] auto R = write(WakePipe[1], &B, 1);
}

[[noreturn]] void Fail(const std::string &What)
{
    std::fprintf(stderr, "brenvo-peer: %s: %s\n", What.c_str(), std::strerror(errno));
    std::exit(1);
}

int ParseInt(const char *Text, const char *Option)
{
    char *End = nullptr;
    const long V = std::strtol(Text, &End, 10);
    if (!*Text || *End || V < 0 || V > 0x7FFFFFFF) {
        std::fprintf(stderr, "brenvo-peer: %s braucht eine Zahl\n", Option);
        std::exit(2);
    }
    return int(V);
}

sockaddr_in Address(const std::string &Host, int Port)
{
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(uint16_t(Port));
    if (inet_pton(AF_INET, Host.c_str(), &A.sin_addr) != 1) {
        std::fprintf(stderr, "brenvo-peer: keine IPv4-Adresse: %s\n", Host.c_str());
        std::exit(2);
    }
    return A;
}

int BoundPort(int Fd)
{
    sockaddr_in A{};
    socklen_t L = sizeof A;
    getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &L);
    return ntohs(A.sin_port);
}

int Listen(const std::string &Host, int Port)
{
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        Fail("socket");
    const int On = 1;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in A = Address(Host, Port);
    if (bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0)
        Fail("bind " + Host + ":" + std::to_string(Port));
    if (listen(Fd, 16) != 0)
        Fail("listen");
    return Fd;
}

void SetNonBlocking(int Fd)
{
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
}

std::string Lower(std::string S)
{
    for (char &C : S)
        if (C >= 'A' && C <= 'Z')
            C = char(C - 'A' + 'a');
    return S;
}

std::string EventLine(const Options &O, long N)
{
    std::string S = O.EventText;
    for (std::size_t P; (P = S.find("%n")) != std::string::npos;)
        S.replace(P, 2, std::to_string(N));
    return S;
}

DiscoveryMode ParseDiscoveryMode(const std::string &Text)
{
    for (const ModeName &M : DiscoveryModes)
        if (Text == M.Name)
            return M.Mode;
    std::fprintf(stderr, "brenvo-peer: unbekannte --discovery-Art: %s\n", Text.c_str());
    std::exit(2);
}

Options ParseOptions(int Argc, char **Argv)
{
    Options O;
    for (int I = 1; I < Argc; ++I) {
        const std::string A = Argv[I];
        auto Next = [&]() -> const char * {
            if (I + 1 >= Argc) {
                std::fprintf(stderr, "brenvo-peer: %s braucht einen Wert\n", A.c_str());
                std::exit(2);
            }
            return Argv[++I];
        };
        if (A == "--help" || A == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (A == "--bind") {
            O.Bind = Next();
        } else if (A == "--command-port") {
            O.CommandPort = ParseInt(Next(), "--command-port");
        } else if (A == "--event-port") {
            O.EventPort = ParseInt(Next(), "--event-port");
        } else if (A == "--reply-file") {
            std::ifstream F(Next());
            if (!F)
                Fail("--reply-file");
            for (std::string L; std::getline(F, L);)
                O.Replies.push_back(L);
        } else if (A == "--event-interval") {
            O.EventIntervalUs = 1000L * ParseInt(Next(), "--event-interval");
        } else if (A == "--event-rate") {
            const int Rate = ParseInt(Next(), "--event-rate");
            O.EventIntervalUs = Rate > 0 ? std::max(1L, 1000000L / Rate) : 0;
        } else if (A == "--event-count") {
            O.EventCount = ParseInt(Next(), "--event-count");
        } else if (A == "--event-text") {
            O.EventText = Next();
        } else if (A == "--no-command-events") {
            O.CommandEvents = false;
        } else if (A == "--discovery-bind") {
            O.DiscoveryBind = Next();
        } else if (A == "--discovery-reply-from") {
            O.DiscoveryReplyFrom = Next();
        } else if (A == "--discovery") {
            O.Discovery = ParseDiscoveryMode(Next());
        } else if (A == "--discovery-delay") {
            O.DiscoveryDelayMs = ParseInt(Next(), "--discovery-delay");
        } else if (A == "--replay") {
            const std::string File = Next();
            std::ifstream F(File, std::ios::binary);
            if (!F)
                Fail("--replay " + File);
            std::stringstream Content;
            Content << F.rdbuf();
            try {
                O.Replay = ParseReplay(Content.str());
            } catch (const EReplayFormat &E) {
                std::fprintf(stderr, "brenvo-peer: %s: %s\n", File.c_str(), E.what());
                std::exit(2);
            }
            O.Replaying = true;
            O.CommandEvents = false;
        } else if (A == "--replay-speed") {
            const char *Text = Next();
            char *End = nullptr;
            O.ReplaySpeed = std::strtod(Text, &End);
            if (!*Text || *End || !(O.ReplaySpeed >= 0) || O.ReplaySpeed > 1e6) {
                std::fprintf(stderr, "brenvo-peer: --replay-speed braucht eine Zahl ab 0\n");
                std::exit(2);
            }
        } else if (A == "--replay-loop") {
            O.ReplayLoop = true;
        } else if (A == "--quiet") {
            O.Quiet = true;
        } else {
            std::fprintf(stderr, "brenvo-peer: unbekannte Option %s (siehe --help)\n", A.c_str());
            std::exit(2);
        }
    }
    if (O.DiscoveryBind.empty())
        O.DiscoveryBind = O.Bind;
    return O;
}

// The simulated instance: two listeners, the discovery socket and the open
// connections, served by one poll loop.
class Peer {
public:
    explicit Peer(Options O);
    ~Peer();
    void Run();

private:
    bool WantsTimedEvent(const Conn &C) const;
    void QueueTimedEvents(Clock::time_point Now);
    // The time the connection's next recorded event is due; false when none
    // is to be pushed now or later.
    bool NextReplayed(const Conn &C, Clock::time_point &Due) const;
    void QueueReplayedEvents(Clock::time_point Now);
    std::string ReplyTo(const std::string &Line);
    void SendDueDiscoveryReplies(Clock::time_point Now);
    void AnswerDiscovery(const sockaddr_in &To);
    int PollTimeout() const;
    void AcceptOn(int Listener, bool Event);
    void ReadDiscoveryRequest();
    // Reads and writes what poll reported; false once the connection closed.
    bool Serve(Conn &C, short Revents, std::vector<std::string> &CommandEvents);
    void TakeRequests(Conn &C, std::vector<std::string> &CommandEvents);
    void FanOut(const std::vector<std::string> &CommandEvents);
    void Say(const char *Format, ...) const;

    Options O;
    int CommandListen, EventListen;
    int CommandPort, EventPort;
    int Udp = -1;
    const std::string Guid = BrenvoDiscoveryGuid;
    std::vector<Conn> Conns;
    std::vector<PendingReply> Pending;
    std::map<std::string, std::size_t> RepliesUsed; // per request text, when replaying
};

Peer::Peer(Options Opt) : O(std::move(Opt))
{
    CommandListen = Listen(O.Bind, O.CommandPort);
    EventListen = Listen(O.Bind, O.EventPort);
    CommandPort = BoundPort(CommandListen);
    EventPort = BoundPort(EventListen);
    if (O.Discovery != DiscoveryMode::Off) {
        Udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (Udp < 0)
            Fail("socket");
        sockaddr_in A = Address(O.DiscoveryBind, CommandPort);
        if (bind(Udp, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0)
            Fail("bind UDP " + O.DiscoveryBind + ":" + std::to_string(CommandPort));
    }
    std::printf("brenvo-peer: Adresse %s, Kommando-Port %d, Ereignis-Port %d\n", O.Bind.c_str(), CommandPort,
                EventPort);
}

Peer::~Peer()
{
    for (Conn &C : Conns)
        close(C.Fd);
    close(CommandListen);
    close(EventListen);
    if (Udp >= 0)
        close(Udp);
    Say("brenvo-peer beendet\n");
}

void Peer::Say(const char *Format, ...) const
{
    if (O.Quiet)
        return;
    va_list Args;
    va_start(Args, Format);
    std::vprintf(Format, Args);
    va_end(Args);
}

bool Peer::WantsTimedEvent(const Conn &C) const
{
    return !O.Replaying && C.Event && (O.EventCount == 0 || C.Sent < O.EventCount) && C.Out.size() < OutputHighWater;
}

bool Peer::NextReplayed(const Conn &C, Clock::time_point &Due) const
{
    const std::vector<TReplayEvent> &Events = O.Replay.Events;
    if (!O.Replaying || !C.Event || Events.empty() || C.Out.size() >= OutputHighWater)
        return false;
    if (C.ReplayNext == Events.size()) {
        Due = Clock::now(); // with --replay-loop, the first event again right after the last
        return O.ReplayLoop;
    }
    Due = C.ReplayStart;
    if (O.ReplaySpeed > 0)
        Due += std::chrono::microseconds(std::int64_t(double(Events[C.ReplayNext].AtMs) * 1000.0 / O.ReplaySpeed));
    return true;
}

void Peer::QueueReplayedEvents(Clock::time_point Now)
{
    for (Conn &C : Conns) {
        Clock::time_point Due;
        while (NextReplayed(C, Due) && Due <= Now) {
            if (C.ReplayNext == O.Replay.Events.size()) {
                C.ReplayNext = 0;
                C.ReplayStart = Now;
                continue;
            }
            C.Out += O.Replay.Events[C.ReplayNext++].Text + "\r\n";
        }
    }
}

std::string Peer::ReplyTo(const std::string &Line)
{
    if (O.Replaying) {
        const auto Recorded = O.Replay.Replies.find(Line);
        if (Recorded != O.Replay.Replies.end() && !Recorded->second.empty()) {
            std::size_t &Used = RepliesUsed[Line];
            if (Used == Recorded->second.size() && O.ReplayLoop)
                Used = 0;
            if (Used < Recorded->second.size())
                return Recorded->second[Used++];
        }
    }
    std::string Reply = "OK;" + Line;
    if (!O.Replies.empty()) {
        Reply = O.Replies.front();
        O.Replies.pop_front();
    }
    return Reply;
}

void Peer::QueueTimedEvents(Clock::time_point Now)
{
    const auto Interval = std::chrono::microseconds(O.EventIntervalUs);
    for (Conn &C : Conns) {
        while (WantsTimedEvent(C) && Now >= C.NextEvent) {
            C.Out += EventLine(O, ++C.Sent) + "\r\n";
            C.NextEvent = O.EventIntervalUs > 0 ? C.NextEvent + Interval : Now;
            // Behind by a little (a poll's rounding): catch up, so the rate
            // holds. Behind by much (the client stopped reading): start anew.
            if (O.EventIntervalUs > 0 && C.NextEvent + std::chrono::milliseconds(100) < Now)
                C.NextEvent = Now + Interval;
        }
    }
}

void Peer::AnswerDiscovery(const sockaddr_in &To)
{
    int From = Udp;
    if (!O.DiscoveryReplyFrom.empty()) {
        From = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in A = Address(O.DiscoveryReplyFrom, 0);
        if (From < 0 || bind(From, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0)
            Fail("bind UDP " + O.DiscoveryReplyFrom);
    }
    auto SendTo = [&](const std::string &Payload) {
        sendto(From, Payload.data(), Payload.size(), 0, reinterpret_cast<const sockaddr *>(&To), sizeof To);
    };
    switch (O.Discovery) {
    case DiscoveryMode::ForeignFirst:
        SendTo("HALLO");
        SendTo(Guid);
        break;
    case DiscoveryMode::Oversize: SendTo(std::string(OversizeDiscoveryReply, 'X')); break;
    case DiscoveryMode::Lower: SendTo(Lower(Guid)); break;
    default: SendTo(Guid); break;
    }
    if (From != Udp)
        close(From);
}

void Peer::SendDueDiscoveryReplies(Clock::time_point Now)
{
    for (auto It = Pending.begin(); It != Pending.end();) {
        if (Now < It->Due) {
            ++It;
            continue;
        }
        AnswerDiscovery(It->To);
        It = Pending.erase(It);
    }
}

int Peer::PollTimeout() const
{
    int Timeout = -1;
    auto Until = [&](Clock::time_point T) {
        const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(T - Clock::now()).count();
        const int V = int(std::max<long long>(0, Ms));
        Timeout = Timeout < 0 ? V : std::min(Timeout, V);
    };
    for (const Conn &C : Conns)
        if (WantsTimedEvent(C))
            Until(C.NextEvent);
    for (const Conn &C : Conns) {
        Clock::time_point Due;
        if (NextReplayed(C, Due))
            Until(Due);
    }
    for (const PendingReply &P : Pending)
        Until(P.Due);
    return Timeout;
}

void Peer::AcceptOn(int Listener, bool Event)
{
    const int Fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0)
        return;
    SetNonBlocking(Fd);
    const auto Now = Clock::now();
    Conns.push_back({Fd, Event, {}, {}, 0, Now, false, 0, Now});
    Say("%s-Verbindung geöffnet\n", Event ? "Ereignis" : "Kommando");
}

void Peer::ReadDiscoveryRequest()
{
    std::vector<char> Buf(DatagramBufferSize);
    sockaddr_in From{};
    socklen_t FromLen = sizeof From;
    const ssize_t N = recvfrom(Udp, Buf.data(), Buf.size(), 0, reinterpret_cast<sockaddr *>(&From), &FromLen);
    if (N < 0)
        return;
    const std::string Payload(Buf.data(), std::size_t(N));
    char Ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &From.sin_addr, Ip, sizeof Ip);
    Say("Suche von %s:%d: %s\n", Ip, ntohs(From.sin_port), Payload.c_str());
    if (Payload == Guid && O.Discovery != DiscoveryMode::Silent)
        Pending.push_back({Clock::now() + std::chrono::milliseconds(O.DiscoveryDelayMs), From});
}

void Peer::TakeRequests(Conn &C, std::vector<std::string> &CommandEvents)
{
    for (std::size_t Lf; (Lf = C.In.find('\n')) != std::string::npos;) {
        std::string Line = C.In.substr(0, Lf);
        C.In.erase(0, Lf + 1);
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Say("Kommando: %s\n", Line.c_str());
        C.Out += ReplyTo(Line) + "\r\n";
        if (O.CommandEvents)
            CommandEvents.push_back("Kommando: " + Line);
    }
}

bool Peer::Serve(Conn &C, short Revents, std::vector<std::string> &CommandEvents)
{
    if (Revents & (POLLIN | POLLHUP | POLLERR)) {
        char Buf[ReceiveChunk];
        const ssize_t N = recv(C.Fd, Buf, sizeof Buf, 0);
        if (N > 0) {
            if (!C.Event)
                C.In.append(Buf, std::size_t(N));
        } else if (N == 0 && !C.Event) {
            C.InClosed = true; // the replies to what came before are still owed
        } else if (N == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
    TakeRequests(C, CommandEvents);
    if (!C.Out.empty() && (Revents & POLLOUT || C.InClosed)) {
        const ssize_t N = send(C.Fd, C.Out.data(), C.Out.size(), MSG_NOSIGNAL);
        if (N > 0)
            C.Out.erase(0, std::size_t(N));
        else if (N < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return !(C.InClosed && C.Out.empty());
}

void Peer::FanOut(const std::vector<std::string> &CommandEvents)
{
    for (Conn &C : Conns)
        if (C.Event)
            for (const std::string &E : CommandEvents)
                C.Out += E + "\r\n";
}

void Peer::Run()
{
    enum { WakeSlot, CommandSlot, EventSlot, UdpSlot, FirstConnSlot };
    while (!Stop) {
        const auto Now = Clock::now();
        QueueTimedEvents(Now);
        QueueReplayedEvents(Now);
        SendDueDiscoveryReplies(Now);

        std::vector<pollfd> Fds(FirstConnSlot);
        Fds[WakeSlot] = {WakePipe[0], POLLIN, 0};
        Fds[CommandSlot] = {CommandListen, POLLIN, 0};
        Fds[EventSlot] = {EventListen, POLLIN, 0};
        Fds[UdpSlot] = {Udp, short(Udp >= 0 ? POLLIN : 0), 0};
        for (const Conn &C : Conns)
            Fds.push_back({C.Fd, short((C.InClosed ? 0 : POLLIN) | (C.Out.empty() ? 0 : POLLOUT)), 0});

        if (poll(Fds.data(), Fds.size(), PollTimeout()) < 0) {
            if (errno == EINTR)
                continue;
            Fail("poll");
        }

        const std::size_t Polled = Conns.size(); // connections accepted below were not polled
        if (Fds[CommandSlot].revents & POLLIN)
            AcceptOn(CommandListen, false);
        if (Fds[EventSlot].revents & POLLIN)
            AcceptOn(EventListen, true);
        if (Udp >= 0 && (Fds[UdpSlot].revents & POLLIN))
            ReadDiscoveryRequest();

        std::vector<std::string> CommandEvents;
        for (std::size_t I = 0; I < Polled; ++I) {
            Conn &C = Conns[I];
            if (!Serve(C, Fds[FirstConnSlot + I].revents, CommandEvents)) {
                Say("%s-Verbindung geschlossen\n", C.Event ? "Ereignis" : "Kommando");
                close(C.Fd);
                C.Fd = -1;
            }
        }
        std::erase_if(Conns, [](const Conn &C) { return C.Fd < 0; });
        FanOut(CommandEvents);
    }
}

} // namespace

int main(int Argc, char **Argv)
{
    Options O = ParseOptions(Argc, Argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("pipe");
    struct sigaction Sa {};
    Sa.sa_handler = OnSignal;
    sigaction(SIGINT, &Sa, nullptr);
    sigaction(SIGTERM, &Sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Peer(std::move(O)).Run();
    return 0;
}

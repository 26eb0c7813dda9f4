// brenvoctl with several instances: a fan-out send to 50 instances against a
// send to one, the merged events of 50 instances against one instance's,
// the memory each instance costs, and how long a vanished instance takes to
// be noticed at the default bound. The instances live in this process, on
// 127.0.0.2 and up (run in a private network namespace), and send from
// pre-built buffers, so they never set the pace.
#include "BenchUtil.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace bench;

namespace {

constexpr int Many = 50;
constexpr std::size_t LineBytes = 64;

std::string Address(int I)
{
    return "127.0.0." + std::to_string(2 + I);
}

int ListenOn(const std::string &Host, std::uint16_t Port)
{
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int On = 1;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Port);
    inet_pton(AF_INET, Host.c_str(), &A.sin_addr);
    if (bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0 || listen(Fd, 64) != 0) {
        std::perror(("bench_fleet: listen on " + Host).c_str());
        std::exit(1);
    }
    return Fd;
}

// N instances on one port pair, at 127.0.0.2 and up.
struct Instances {
    std::uint16_t CommandPort = 0, EventPort = 0;
    std::vector<int> Command, Event;
    explicit Instances(int N)
    {
        const int Probe = Listen(CommandPort); // two free ports, taken at every address
        const int Probe2 = Listen(EventPort);
        close(Probe);
        close(Probe2);
        for (int I = 0; I < N; ++I) {
            Command.push_back(ListenOn(Address(I), CommandPort));
            Event.push_back(ListenOn(Address(I), EventPort));
        }
    }
    ~Instances()
    {
        for (int Fd : Command)
            close(Fd);
        for (int Fd : Event)
            close(Fd);
    }
    std::vector<std::string> Hosts(int N) const
    {
        std::vector<std::string> H;
        for (int I = 0; I < N; ++I) {
            H.push_back("-H");
            H.push_back(Address(I));
        }
        return H;
    }
};

void Reap(pid_t Pid, const char *What)
{
    int Status = 0;
    waitpid(Pid, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        std::fprintf(stderr, "bench_fleet: %s ended with status %d\n", What, Status);
        std::exit(1);
    }
}

// Accepts one connection on each listener (the command channels may come
// in any order), in whatever order the client makes them.
std::vector<int> AcceptAll(const std::vector<int> &Listeners)
{
    std::vector<int> Conns(Listeners.size(), -1);
    std::size_t Left = Listeners.size();
    while (Left > 0) {
        std::vector<pollfd> Fds;
        for (std::size_t I = 0; I < Listeners.size(); ++I)
            Fds.push_back({Conns[I] < 0 ? Listeners[I] : -1, POLLIN, 0});
        poll(Fds.data(), Fds.size(), -1);
        for (std::size_t I = 0; I < Fds.size(); ++I)
            if (Fds[I].revents & POLLIN) {
                Conns[I] = accept4(Listeners[I], nullptr, nullptr, SOCK_CLOEXEC);
                --Left;
            }
    }
    return Conns;
}

// A send to the first N instances: the seconds from start to brenvoctl's
// end. The instances answer each request line at once.
double Send(const std::string &Ctl, Instances &Is, int N)
{
    std::vector<std::string> Args = {Ctl, "-p", std::to_string(Is.CommandPort), "-e", std::to_string(Is.EventPort)};
    const auto Hosts = Is.Hosts(N);
    Args.insert(Args.end(), Hosts.begin(), Hosts.end());
    Args.insert(Args.end(), {"send", "1", "x"});
    const auto T0 = Clock::now();
    const pid_t Pid = Spawn(Args);
    const std::vector<int> Command = AcceptAll({Is.Command.begin(), Is.Command.begin() + N});
    const std::vector<int> Event = AcceptAll({Is.Event.begin(), Is.Event.begin() + N});
    std::vector<pollfd> Fds;
    for (int Fd : Command)
        Fds.push_back({Fd, POLLIN, 0});
    for (int Answered = 0; Answered < N;) {
        poll(Fds.data(), Fds.size(), -1);
        for (pollfd &P : Fds)
            if (P.revents & POLLIN) {
                char Buf[256];
                if (recv(P.fd, Buf, sizeof Buf, 0) > 0)
                    SendAll(P.fd, "OK\r\n", 4);
                P.fd = -1;
                ++Answered;
            }
    }
    Reap(Pid, "brenvoctl send");
    const double S = Seconds(Clock::now() - T0);
    for (int Fd : Command)
        close(Fd);
    for (int Fd : Event)
        close(Fd);
    return S;
}

struct Merged {
    double LinesPerSecond = 0;
    long PeakKiB = 0;
};

// The events of the first N instances, Lines in all, each instance's share
// sent from one pre-built buffer and then closed: lines per second from the
// last accept to brenvoctl's end.
Merged Events(const std::string &Ctl, Instances &Is, int N, std::size_t Lines)
{
    std::vector<std::string> Args = {Ctl, "-p", std::to_string(Is.CommandPort), "-e", std::to_string(Is.EventPort)};
    const auto Hosts = Is.Hosts(N);
    Args.insert(Args.end(), Hosts.begin(), Hosts.end());
    Args.push_back("events");
    std::string Line(LineBytes - 1, 'e');
    Line += '\n';
    std::string Share;
    for (std::size_t I = 0; I < Lines / std::size_t(N); ++I)
        Share += Line;
    const pid_t Pid = Spawn(Args);
    const std::vector<int> Command = AcceptAll({Is.Command.begin(), Is.Command.begin() + N});
    const std::vector<int> Event = AcceptAll({Is.Event.begin(), Is.Event.begin() + N});
    // Each instance's share waits in its socket as far as the system lets
    // it, so that fifty sending threads do not set the pace against one.
    for (int Fd : Event) {
        const int Buffer = int(std::min<std::size_t>(Share.size() + 65536, 16u << 20));
        setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &Buffer, sizeof Buffer);
    }
    const auto T0 = Clock::now();
    std::atomic<int> Sent{0};
    std::vector<std::thread> Senders;
    for (int Fd : Event)
        Senders.emplace_back([&, Fd] {
            SendAll(Fd, Share.data(), Share.size());
            ++Sent;
        });
    // Read while every sender still has lines on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long PeakKiB = HighWaterKiB(Pid);
    for (std::thread &T : Senders)
        T.join();
    for (int Fd : Event)
        close(Fd);
    Reap(Pid, "brenvoctl events");
    const double S = Seconds(Clock::now() - T0);
    for (int Fd : Command)
        close(Fd);
    return {double(Share.size() / LineBytes * std::size_t(N)) / S, PeakKiB};
}

// Seconds from the moment an instance's every packet is dropped (its host
// vanished) until a follower with the default bound reports it.
double Vanished(const std::string &Ctl, Instances &Is)
{
    int Out[2];
    if (pipe2(Out, O_CLOEXEC) != 0)
        std::exit(1);
    const int Slot = Many - 1; // an instance of its own
    const pid_t Pid = Spawn({Ctl, "-p", std::to_string(Is.CommandPort), "-e", std::to_string(Is.EventPort), "-H",
                             Address(Slot), "--json", "events", "--follow"},
                            Out[1]);
    close(Out[1]);
    const int C = accept4(Is.Command[Slot], nullptr, nullptr, SOCK_CLOEXEC);
    const int E = accept4(Is.Event[Slot], nullptr, nullptr, SOCK_CLOEXEC);
    SendAll(E, "da\r\n", 4);
    std::string Seen;
    char Buf[4096];
    while (Seen.find("\"kind\":\"event\"") == std::string::npos) {
        const ssize_t N = read(Out[0], Buf, sizeof Buf);
        if (N <= 0)
            std::exit(1);
        Seen.append(Buf, std::size_t(N));
    }
    const std::string Table = "brenvo_bench_vanished";
    const std::string Ports = std::to_string(Is.CommandPort) + ", " + std::to_string(Is.EventPort);
    if (std::system(("nft add table inet " + Table + " && nft add chain inet " + Table +
                     " in '{ type filter hook input priority 0; }' && nft add rule inet " + Table + " in ip daddr " +
                     Address(Slot) + " tcp dport '{ " + Ports + " }' drop && nft add rule inet " + Table +
                     " in ip saddr " + Address(Slot) + " tcp sport '{ " + Ports + " }' drop")
                        .c_str()) != 0) {
        std::fprintf(stderr, "bench_fleet: nft cannot filter here\n");
        std::exit(1);
    }
    const auto T0 = Clock::now();
    while (Seen.find("\"kind\":\"disconnected\"") == std::string::npos) {
        const ssize_t N = read(Out[0], Buf, sizeof Buf);
        if (N <= 0)
            std::exit(1);
        Seen.append(Buf, std::size_t(N));
    }
    const double S = Seconds(Clock::now() - T0);
    [[maybe_unused]] int Rc = std::system(("nft delete table inet " + Table).c_str());
    kill(Pid, SIGINT);
    waitpid(Pid, nullptr, 0);
    close(Out[0]);
    close(C);
    close(E);
    return S;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_fleet BRENVOCTL\n");
        return 2;
    }
    const std::string Ctl = argv[1];
    std::signal(SIGPIPE, SIG_IGN);
    Instances Is(Many);

    const auto S = Interleaved(7, {[&] { return Send(Ctl, Is, Many); }, [&] { return Send(Ctl, Is, 1); }});
    Row("brenvoctl send to 50 instances (goal: at most 3)", S[0], "s", "send to one instance", S[1]);

    constexpr std::size_t Lines = 1000000;
    std::vector<double> ManyPeaks, OnePeaks;
    const auto E = Interleaved(5, {[&] {
                                       const Merged M = Events(Ctl, Is, Many, Lines);
                                       ManyPeaks.push_back(double(M.PeakKiB));
                                       return M.LinesPerSecond;
                                   },
                                   [&] {
                                       const Merged M = Events(Ctl, Is, 1, Lines);
                                       OnePeaks.push_back(double(M.PeakKiB));
                                       return M.LinesPerSecond;
                                   }});
    Row("brenvoctl events merged from 50 instances, 64 B lines (goal: at least 0.7)", E[0], "lines/s",
        "one instance, the same lines", E[1]);
    const Figure PeakMany = FigureOf(ManyPeaks), PeakOne = FigureOf(OnePeaks);
    Row("brenvoctl memory per instance, 50 instances streaming (goal: at most 512 KiB)",
        (PeakMany.Median - PeakOne.Median) / (Many - 1), "KiB", "goal", 512);

    std::vector<double> Noticed;
    for (int I = 0; I < 3; ++I)
        Noticed.push_back(Vanished(Ctl, Is));
    Row("a vanished instance noticed at the default bound (median of 3; goal: at most 35 s)", FigureOf(Noticed).Median,
        "s", "goal", 35);
    return 0;
}

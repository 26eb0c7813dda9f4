// brenvoctl events against a raw copy of the same stream (socat -u TCP ->
// /dev/null), each started as a child process and fed from one pre-built
// buffer, and the same against brenvo-peer's flood; and brenvoctl's peak
// memory over a million lines.
#include "BenchUtil.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace bench;

namespace {

constexpr std::size_t LineBytes = 64;

std::string Stream(std::size_t Lines)
{
    std::string Line(LineBytes - 1, 'e');
    Line += '\n';
    std::string S;
    S.reserve(Lines * LineBytes);
    for (std::size_t I = 0; I < Lines; ++I)
        S += Line;
    return S;
}

struct Run {
    double BytesPerSecond = 0;
    long PeakKiB = 0;
};

// Starts Argv with its output on /dev/null; accepts its connections (the
// command channel first when Command is listening), sends Stream on the
// last one and closes it; the figure runs from the last accept to the
// child's end, which comes with the end of the stream.
Run Consume(std::vector<std::string> Argv, int Command, int Event, const std::string &Bytes)
{
    const std::string Program = Argv[0];
    const pid_t Pid = Spawn(Argv);
    int CommandConn = -1;
    if (Command >= 0)
        CommandConn = accept(Command, nullptr, nullptr);
    const int Conn = accept(Event, nullptr, nullptr);
    const auto T0 = Clock::now();
    SendAll(Conn, Bytes.data(), Bytes.size());
    // Read while the child still waits for more: all but what the socket
    // buffers hold has passed through it. (Its rusage peak would count the
    // parent's memory it was started from.)
    const long PeakKiB = HighWaterKiB(Pid);
    close(Conn);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    const double S = Seconds(Clock::now() - T0);
    if (CommandConn >= 0)
        close(CommandConn);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", Program.c_str(), Status);
        std::exit(1);
    }
    return {double(Bytes.size()) / S, PeakKiB};
}

// Bytes received on the connection to Port so far, as the socket counts them
// (ss's bytes_received; one reader at a time is connected there).
double BytesReceived(unsigned Port)
{
    const std::string Command = "ss -tinH state established '( dport = :" + std::to_string(Port) + " )' 2>/dev/null";
    std::FILE *P = popen(Command.c_str(), "r");
    double Received = 0;
    char Word[256];
    while (P && std::fscanf(P, "%255s", Word) == 1) {
        unsigned long long N = 0;
        if (std::sscanf(Word, "bytes_received:%llu", &N) == 1)
            Received = double(N);
    }
    if (P)
        pclose(P);
    return Received;
}

// Bytes a second that Argv (its output on /dev/null) takes in from an
// endless flood on Port, over 1.5 s after 0.3 s to come up to speed; then
// it is stopped.
double ReadRate(std::vector<std::string> Argv, unsigned Port)
{
    const pid_t Pid = Spawn(std::move(Argv));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double From = BytesReceived(Port);
    const auto T0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double To = BytesReceived(Port);
    const double S = Seconds(Clock::now() - T0);
    kill(Pid, SIGTERM);
    waitpid(Pid, nullptr, 0);
    if (To <= From) {
        std::fprintf(stderr, "%s took nothing in from port %u\n", Argv.empty() ? "?" : "the reader", Port);
        std::exit(1);
    }
    return (To - From) / S;
}

// brenvo-peer sending as fast as its reader takes its lines, without end:
// brenvoctl events against socat reading the same flood, by the bytes each
// reads a second.
void AgainstThePeer(const std::string &Ctl, const std::string &Peer)
{
    int Out[2];
    if (pipe(Out) != 0)
        std::exit(1);
    const pid_t PeerPid =
        Spawn({Peer, "--quiet", "--command-port", "0", "--event-port", "0", "--event-rate", "0", "--no-command-events"},
              Out[1]);
    close(Out[1]);
    // "brenvo-peer: Adresse 127.0.0.1, Kommando-Port N, Ereignis-Port M"
    std::string Said;
    char C;
    while (Said.find('\n') == std::string::npos && read(Out[0], &C, 1) == 1)
        Said += C;
    unsigned CommandPort = 0, EventPort = 0;
    if (std::sscanf(Said.c_str(), "brenvo-peer: Adresse %*[^,], Kommando-Port %u, Ereignis-Port %u", &CommandPort,
                    &EventPort) != 2) {
        std::fprintf(stderr, "brenvo-peer did not tell its ports: %s\n", Said.c_str());
        std::exit(1);
    }
    auto CtlRun = [&](std::vector<std::string> Extra) {
        std::vector<std::string> A{Ctl, "-p", std::to_string(CommandPort), "-e", std::to_string(EventPort)};
        A.insert(A.end(), Extra.begin(), Extra.end());
        A.push_back("events");
        return ReadRate(A, EventPort);
    };
    const std::string Socat = "TCP:127.0.0.1:" + std::to_string(EventPort);
    const auto F = Interleaved(5, {[&] { return CtlRun({}); },
                                   [&] {
                                       return CtlRun({"--json", "--timestamps"});
                                   },
                                   [&] {
                                       return ReadRate({"socat", "-u", Socat, "/dev/null"}, EventPort);
                                   }});
    Row("against brenvo-peer's flood: brenvoctl events > /dev/null (goal: at least 0.9)", F[0], "B/s",
        "socat -u TCP /dev/null", F[2]);
    Row("against brenvo-peer's flood: brenvoctl --json --timestamps events (goal: at least 0.5)", F[1], "B/s",
        "socat -u TCP /dev/null", F[2]);
    kill(PeerPid, SIGTERM);
    waitpid(PeerPid, nullptr, 0);
    close(Out[0]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_ctl BRENVOCTL [BRENVO-PEER]\n");
        return 2;
    }
    const std::string Ctl = argv[1];
    std::signal(SIGPIPE, SIG_IGN);
    std::uint16_t CommandPort = 0, EventPort = 0;
    const int Command = Listen(CommandPort), Event = Listen(EventPort);
    const std::string Million = Stream(1000000);
    const std::string Ports[] = {"-p", std::to_string(CommandPort), "-e", std::to_string(EventPort)};
    auto CtlArgs = [&](std::vector<std::string> Extra) {
        std::vector<std::string> A{Ctl, Ports[0], Ports[1], Ports[2], Ports[3]};
        A.insert(A.end(), Extra.begin(), Extra.end());
        return A;
    };
    const std::string Socat = "TCP:127.0.0.1:" + std::to_string(EventPort);

    auto Plain = [&] { return Consume(CtlArgs({"events"}), Command, Event, Million).BytesPerSecond; };
    auto Json = [&] {
        return Consume(CtlArgs({"--json", "--timestamps", "events"}), Command, Event, Million).BytesPerSecond;
    };
    auto Raw = [&] { return Consume({"socat", "-u", Socat, "/dev/null"}, -1, Event, Million).BytesPerSecond; };
    // The producer alone, into a reader that discards without copying.
    auto Producer = [&] {
        std::thread Reader([&] {
            const int Fd = Connect(EventPort);
            char Buf[65536];
            while (recv(Fd, Buf, sizeof Buf, MSG_TRUNC) > 0) {
            }
            close(Fd);
        });
        const int Conn = accept(Event, nullptr, nullptr);
        const auto T0 = Clock::now();
        SendAll(Conn, Million.data(), Million.size());
        close(Conn);
        Reader.join();
        return double(Million.size()) / Seconds(Clock::now() - T0);
    };
    // Filters that every line passes, so that the output is the plain one's
    // and only the matching costs.
    auto Literal = [&] {
        return Consume(CtlArgs({"events", "--match", "eeeeeeee"}), Command, Event, Million).BytesPerSecond;
    };
    auto Expression = [&] {
        return Consume(CtlArgs({"events", "--match", "^e{8}"}), Command, Event, Million).BytesPerSecond;
    };
    const auto F = Interleaved(7, {Plain, Json, Raw, Producer, Literal, Expression});
    Row("brenvoctl events > /dev/null, 1,000,000 lines of 64 B (goal: at least 0.9)", F[0], "B/s",
        "socat -u TCP /dev/null", F[2]);
    Row("brenvoctl --json --timestamps events > /dev/null (goal: at least 0.5)", F[1], "B/s", "socat -u TCP /dev/null",
        F[2]);

    Row("stream producer alone (discarding reader)", F[3], "B/s", "socat -u TCP /dev/null", F[2]);
    Row("brenvoctl events --match eeeeeeee (every line passes; goal: at least 1/1.3 = 0.77)", F[4], "B/s",
        "brenvoctl events", F[0]);
    Row("brenvoctl events --match '^e{8}' (every line passes; goal: at least 0.77)", F[5], "B/s", "brenvoctl events",
        F[0]);

    // Flat memory: the peak over a million lines against that over 100,000.
    const std::string Tenth = Stream(100000);
    auto PeakOf = [&](const std::string &Bytes) {
        return double(Consume(CtlArgs({"--json", "--timestamps", "events"}), Command, Event, Bytes).PeakKiB);
    };
    const auto M = Interleaved(5, {[&] { return PeakOf(Million); }, [&] { return PeakOf(Tenth); }});
    Row("brenvoctl peak memory over 1,000,000 lines (flat: about 1)", M[0], "KiB", "over 100,000 lines", M[1]);
    if (argc > 2)
        AgainstThePeer(Ctl, argv[2]);
    return 0;
}

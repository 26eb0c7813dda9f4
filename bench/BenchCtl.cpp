// brenvoctl events against a raw copy of the same stream (socat -u TCP ->
// /dev/null), each started as a child process and fed from one pre-built
// buffer; and brenvoctl's peak memory over a million lines.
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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_ctl BRENVOCTL\n");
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
    Row("brenvoctl events > /dev/null, 1,000,000 lines of 64 B (goal: at least 0.5)", F[0], "B/s",
        "socat -u TCP /dev/null", F[2]);
    Row("brenvoctl --json --timestamps events > /dev/null (goal: at least 0.25)", F[1], "B/s", "socat -u TCP /dev/null",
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
    return 0;
}

// Small raw-socket helpers and timing for the benchmarks.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration D)
{
    return std::chrono::duration<double>(D).count();
}

inline int Listen(std::uint16_t &Port, int Type = SOCK_STREAM, std::uint32_t Addr = INADDR_LOOPBACK)
{
    const int Fd = socket(AF_INET, Type | SOCK_CLOEXEC, 0);
    const int On = 1;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(Addr);
    A.sin_port = htons(Port);
    bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A);
    if (Type == SOCK_STREAM)
        listen(Fd, 16);
    socklen_t L = sizeof A;
    getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &L);
    Port = ntohs(A.sin_port);
    return Fd;
}

inline int Connect(std::uint16_t Port)
{
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(Port);
    connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A);
    return Fd;
}

inline void SendAll(int Fd, const char *P, std::size_t N)
{
    while (N > 0) {
        const ssize_t K = send(Fd, P, N, MSG_NOSIGNAL);
        if (K <= 0)
            return;
        P += K;
        N -= std::size_t(K);
    }
}

// Starts a program with its output on OutFd, or on /dev/null.
inline pid_t Spawn(std::vector<std::string> Argv, int OutFd = -1)
{
    std::vector<char *> Args;
    for (auto &A : Argv)
        Args.push_back(A.data());
    Args.push_back(nullptr);
    posix_spawn_file_actions_t Files;
    posix_spawn_file_actions_init(&Files);
    if (OutFd >= 0)
        posix_spawn_file_actions_adddup2(&Files, OutFd, 1);
    else
        posix_spawn_file_actions_addopen(&Files, 1, "/dev/null", O_WRONLY, 0);
    pid_t Pid = 0;
    if (posix_spawnp(&Pid, Args[0], &Files, nullptr, Args.data(), environ) != 0) {
        std::perror(Args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&Files);
    return Pid;
}

// A memory figure of a process's status ("VmHWM": its peak resident
// memory so far, "VmRSS": now), in KiB.
inline long StatusKiB(pid_t Pid, const char *Field = "VmHWM")
{
    std::FILE *F = std::fopen(("/proc/" + std::to_string(Pid) + "/status").c_str(), "r");
    long KiB = 0;
    char Line[256];
    const std::string Format = std::string(Field) + ": %ld";
    while (F && std::fgets(Line, sizeof Line, F))
        if (std::sscanf(Line, Format.c_str(), &KiB) == 1)
            break;
    if (F)
        std::fclose(F);
    return KiB;
}

inline long HighWaterKiB(pid_t Pid)
{
    return StatusKiB(Pid);
}

// A figure measured in repetitions: its median and the range it spanned.
struct Figure {
    double Median = 0, Low = 0, High = 0;
    std::vector<double> Samples; // in the order they were taken
    // Half the range, relative to the median, in percent.
    double SpreadPercent() const { return Median != 0 ? (High - Low) / 2 / Median * 100 : 0; }
};

inline Figure FigureOf(const std::vector<double> &Samples)
{
    std::vector<double> V = Samples;
    std::sort(V.begin(), V.end());
    return {V[V.size() / 2], V.front(), V.back(), Samples};
}

// Median of Reps runs of Fn, each returning its own figure.
inline double Median(int Reps, const std::function<double()> &Fn)
{
    std::vector<double> V;
    for (int I = 0; I < Reps; ++I)
        V.push_back(Fn());
    return FigureOf(V).Median;
}

// The ratio of two figures taken in turns: the median of the ratios of the
// pairs taken side by side, which a slow drift of the machine's load moves
// less than the ratio of the two medians. Without pairs, the medians' ratio.
inline double PairedRatio(const Figure &Ours, const Figure &Base)
{
    if (Ours.Samples.empty() || Ours.Samples.size() != Base.Samples.size())
        return Base.Median != 0 ? Ours.Median / Base.Median : 0.0;
    std::vector<double> R;
    for (std::size_t I = 0; I < Ours.Samples.size(); ++I)
        R.push_back(Base.Samples[I] != 0 ? Ours.Samples[I] / Base.Samples[I] : 0.0);
    std::sort(R.begin(), R.end());
    return R[R.size() / 2];
}

// Runs each function Reps times, taking turns (A, B, C, A, B, C, ...), so
// that the machine's changing load falls on all of them alike.
inline std::vector<Figure> Interleaved(int Reps, const std::vector<std::function<double()>> &Fns)
{
    std::vector<std::vector<double>> All(Fns.size());
    for (int Rep = 0; Rep < Reps; ++Rep)
        for (std::size_t I = 0; I < Fns.size(); ++I)
            All[I].push_back(Fns[I]());
    std::vector<Figure> Result;
    for (auto &V : All)
        Result.push_back(FigureOf(std::move(V)));
    return Result;
}

// One printed row: the case, our median and spread, the baseline's median
// and spread, and their paired ratio.
inline void Row(const std::string &Case, const Figure &Ours, const std::string &Unit, const std::string &Baseline,
                const Figure &Base)
{
    std::printf("ROW\t%s\t%.4g %s (±%.0f %%)\t%s\t%.4g %s (±%.0f %%)\t%.3f\n", Case.c_str(), Ours.Median, Unit.c_str(),
                Ours.SpreadPercent(), Baseline.c_str(), Base.Median, Unit.c_str(), Base.SpreadPercent(),
                PairedRatio(Ours, Base));
    std::fflush(stdout);
}

// One printed row against a fixed bound rather than a measured baseline.
inline void Row(const std::string &Case, double Ours, const std::string &Unit, const std::string &Baseline, double Base)
{
    std::printf("ROW\t%s\t%.4g %s\t%s\t%.4g %s\t%.3f\n", Case.c_str(), Ours, Unit.c_str(), Baseline.c_str(), Base,
                Unit.c_str(), Base != 0 ? Ours / Base : 0.0);
    std::fflush(stdout);
}

} // namespace bench

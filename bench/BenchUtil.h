// Small raw-socket helpers and timing for the benchmarks.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration D)
{
    return std::chrono::duration<double>(D).count();
}

// Median of Reps runs of Fn, each returning its own figure.
inline double Median(int Reps, const std::function<double()> &Fn)
{
    std::vector<double> V;
    for (int I = 0; I < Reps; ++I)
        V.push_back(Fn());
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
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

// One printed row: the case, our figure, a baseline's figure, their ratio.
inline void Row(const std::string &Case, double Ours, const std::string &Unit, const std::string &Baseline, double Base)
{
    std::printf("ROW\t%s\t%.4g %s\t%s\t%.4g %s\t%.3f\n", Case.c_str(), Ours, Unit.c_str(), Baseline.c_str(), Base,
                Unit.c_str(), Base != 0 ? Ours / Base : 0.0);
    std::fflush(stdout);
}

} // namespace bench

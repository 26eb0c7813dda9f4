/*
 * Creates and inspects the IPv4 sockets of the peer. BoundSocket takes its address from Address,
 * and both end the process on failure, so callers need no error path; BoundPort then tells which
 * port the kernel picked when 0 was asked for.
 */
#include "peer/Sockets.h"

#include "peer/PeerOptions.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>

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

void SetNonBlocking(int Fd)
{
    // The present flags are read first, because F_SETFL replaces the whole set and would drop the
    // others.
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
}

int BoundSocket(int Type, const std::string &Label, const std::string &Host, int Port)
{
    const int Fd = socket(AF_INET, Type | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        FailWithSystemError(Label + "-Socket");
    const int On = 1;
    // Has to come before bind, which is where the kernel checks for address conflicts.
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in A = Address(Host, Port);
    if (bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0)
        FailWithSystemError(Label + " " + Host + ":" + std::to_string(Port) + " kann nicht gebunden werden");
    return Fd;
}

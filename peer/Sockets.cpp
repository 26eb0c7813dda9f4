#include "peer/Sockets.h"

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
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
}

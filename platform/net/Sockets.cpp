/*
 * Opens IPv4 sockets and waits on descriptors. The descriptor is owned by its handle from the
 * moment it is created, so an exception at any later step closes it.
 */
#include "net/Sockets.h"

#include "net/IdExceptions.h"
#include "net/SocketErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

TSocketHandle OpenBoundSocket(int Type)
{
    TSocketHandle Fd(::socket(AF_INET, Type | SOCK_CLOEXEC, 0));
    if (!Fd)
        RaiseLastSocketError();
    const int Off = 0;
    if (::setsockopt(Fd.Get(), SOL_SOCKET, SO_REUSEADDR, &Off, sizeof Off) != 0)
        RaiseLastSocketError();
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = htonl(INADDR_ANY);
    Local.sin_port = 0;
    if (::bind(Fd.Get(), reinterpret_cast<sockaddr *>(&Local), sizeof Local) != 0)
        throw EIdCouldNotBindSocket();
    return Fd;
}

int PollFor(int Fd, short Events, int TimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    pollfd P{Fd, Events, 0};
    for (;;) {
        // Worked out anew on each pass: after a signal 700 ms into a 1000 ms wait, about 300 ms
        // remain. An overrun is raised to 0, since poll takes a negative value as no limit.
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
        const int Rc = ::poll(&P, 1, TimeoutMs < 0 ? -1 : int(std::max<long long>(0, Left)));
        if (Rc >= 0 || errno != EINTR)
            return Rc;
    }
}

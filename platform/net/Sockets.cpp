#include "net/Sockets.h"

#include "net/IdExceptions.h"
#include "net/SocketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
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

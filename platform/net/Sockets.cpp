#include "Sockets.h"

#include "IdExceptions.h"
#include "SocketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int OpenBoundSocket(int Type)
{
    const int Fd = ::socket(AF_INET, Type | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        RaiseLastSocketError();
    const int Off = 0;
    if (::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &Off, sizeof Off) != 0) {
        const int Err = errno;
        ::close(Fd);
        RaiseSocketError(WsaFromErrno(Err));
    }
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = htonl(INADDR_ANY);
    Local.sin_port = 0;
    if (::bind(Fd, reinterpret_cast<sockaddr *>(&Local), sizeof Local) != 0) {
        ::close(Fd);
        throw EIdCouldNotBindSocket();
    }
    return Fd;
}

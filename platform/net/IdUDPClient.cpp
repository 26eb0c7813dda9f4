/*
 * Sends and receives single datagrams over one IPv4 socket that exists only while the client is
 * active. SetActive(true) has to come before Broadcast or ReceiveString, which use the socket
 * without checking for it. Failures are raised as socket exceptions, while a receive that times
 * out returns empty results instead.
 */
#include "net/IdUDPClient.h"

#include "net/HostText.h"
#include "net/IdExceptions.h"
#include "net/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

TIdUDPClient::~TIdUDPClient()
{
    Release();
}

void TIdUDPClient::Release() noexcept
{
    if (!FSocket)
        return;
    ::shutdown(FSocket.Get(), SHUT_WR); // fails on an unconnected datagram socket; ignored
    FSocket.Reset();
}

void TIdUDPClient::SetActive(bool Value)
{
    if (!Value) {
        Release();
        return;
    }
    // Activating twice keeps the present socket and its port; a changed BroadcastEnabled takes
    // effect only after deactivating.
    if (Active())
        return;
    // Held locally until its options are set, so a failure here leaves the client inactive rather
    // than half set up.
    TSocketHandle Fd = OpenBoundSocket(SOCK_DGRAM);
    if (BroadcastEnabled) {
        const int On = 1;
        // Without this option the kernel refuses a send to a broadcast address with EACCES.
        if (::setsockopt(Fd.Get(), SOL_SOCKET, SO_BROADCAST, &On, sizeof On) != 0)
            RaiseLastSocketError();
    }
    FSocket = std::move(Fd);
}

void TIdUDPClient::Broadcast(const QString &AData, std::uint16_t APort, const QString &AIP,
                             const IIdTextEncoding &AByteEncoding)
{
    const QByteArray Bytes = AByteEncoding.GetBytes(AData);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    // A host name is accepted here too, so this may wait for the resolver and raise its error
    // before anything is sent.
    To.sin_addr.s_addr = htonl(ResolveHostIPv4(AIP.isEmpty() ? QStringLiteral("255.255.255.255") : AIP));
    To.sin_port = htons(APort);
    ssize_t N;
    do {
        N = ::sendto(FSocket.Get(), Bytes.constData(), std::size_t(Bytes.size()), 0, reinterpret_cast<sockaddr *>(&To),
                     sizeof To);
    } while (N < 0 && errno == EINTR);
    if (N < 0)
        RaiseLastSocketError();
    if (N < Bytes.size())
        throw EIdNotAllBytesSent();
}

QString TIdUDPClient::ReceiveString(QString &VPeerIP, std::uint16_t &VPeerPort, int ATimeout,
                                    const IIdTextEncoding &AByteEncoding)
{
    const int Rc = PollFor(FSocket.Get(), POLLIN, ATimeout);
    if (Rc < 0)
        RaiseLastSocketError();
    // Both outputs are cleared so that a caller reusing its variables does not take the previous
    // sender for a new one. An empty datagram also gives empty text, but with its sender's address
    // and port.
    if (Rc == 0) {
        VPeerIP.clear();
        VPeerPort = 0;
        return QString();
    }

    std::vector<char> Buffer(std::size_t(std::max(BufferSize, 1)));
    sockaddr_in From{};
    iovec Io{Buffer.data(), std::size_t(BufferSize)};
    // recvmsg is used because it reports truncation in msg_flags; the returned length alone would
    // look like a datagram that just fits.
    msghdr Msg{};
    Msg.msg_name = &From;
    Msg.msg_namelen = sizeof From;
    Msg.msg_iov = &Io;
    Msg.msg_iovlen = 1;
    ssize_t N;
    do {
        N = ::recvmsg(FSocket.Get(), &Msg, 0);
    } while (N < 0 && errno == EINTR);
    if (N < 0)
        RaiseLastSocketError();
    // The system cuts an over-long datagram silently; report it as the
    // receive failure it is, and compare nothing.
    if (Msg.msg_flags & MSG_TRUNC)
        RaiseSocketError(WSAEMSGSIZE);
    VPeerIP = IPv4ToText(ntohl(From.sin_addr.s_addr));
    VPeerPort = ntohs(From.sin_port);
    return AByteEncoding.GetString(Buffer.data(), qsizetype(N));
}

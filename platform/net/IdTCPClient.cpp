#include "net/IdTCPClient.h"

#include "net/HostText.h"
#include "net/IdExceptions.h"
#include "net/Sockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------- I/O handler

TIdIOHandlerStack::~TIdIOHandlerStack()
{
    Close();
    // Close only shuts the connection down; the descriptor is released with
    // FSocket here, once no other thread can still hand its number to the
    // kernel, so a number the system has meanwhile reused is never touched.
}

namespace {

// SYN retransmissions of an attempt with no time limit of its own: the
// first SYN and 3 retries, with the doubling retransmission timeout, give up
// after about 20 s, where this system's default of 6 retries would keep
// trying for about 127 s.
constexpr int ConnectSynRetries = 3;

// Waits up to TimeoutMs for a non-blocking connect to finish; the system
// error it ended with, or ETIMEDOUT.
int AwaitConnect(int Fd, int TimeoutMs)
{
    const int Rc = PollFor(Fd, POLLOUT, TimeoutMs);
    if (Rc == 0)
        return ETIMEDOUT;
    if (Rc < 0)
        return errno;
    int Err = 0;
    socklen_t Len = sizeof Err;
    if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Err, &Len) != 0)
        Err = errno;
    return Err;
}

// Connects Fd to Remote; ConnectTimeoutMs > 0 bounds the attempt, 0 leaves
// it to the system's attempt for this socket.
void ConnectSocket(int Fd, const sockaddr_in &Remote, int ConnectTimeoutMs)
{
    if (ConnectTimeoutMs <= 0) {
        const int SynCount = ConnectSynRetries;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_SYNCNT, &SynCount, sizeof SynCount); // best effort
    }
    const int Flags = ::fcntl(Fd, F_GETFL);
    const bool Bounded = ConnectTimeoutMs > 0;
    if (Bounded)
        ::fcntl(Fd, F_SETFL, Flags | O_NONBLOCK);
    int Err = 0;
    if (::connect(Fd, reinterpret_cast<const sockaddr *>(&Remote), sizeof Remote) != 0) {
        Err = errno;
        // The attempt goes on in the background; wait for its outcome.
        if (Err == EINTR || Err == EINPROGRESS)
            Err = AwaitConnect(Fd, Bounded ? ConnectTimeoutMs : -1);
    }
    if (Bounded)
        ::fcntl(Fd, F_SETFL, Flags);
    if (Err != 0)
        RaiseSocketError(WsaFromErrno(Err));
}

// Probes a connection that has been quiet for half the bound, then three
// times over the second half; and gives up on data unacknowledged for the
// whole bound. A live instance's kernel answers the probes however quiet
// the instance itself is, so only a host that has gone fails; three probes
// keep one lost on a lossy link from ending a live connection. Set once
// connected, so that a connect keeps its own rules.
void KeepAliveWithin(int Fd, int Seconds)
{
    if (Seconds <= 0)
        return;
    const int On = 1, Idle = std::max(1, Seconds / 2), Interval = std::max(1, Seconds / 6), Count = 3;
    const unsigned UserTimeoutMs = unsigned(Seconds) * 1000u;
    // Best effort, like TCP_SYNCNT: a system without one of them keeps its
    // own behaviour there.
    ::setsockopt(Fd, SOL_SOCKET, SO_KEEPALIVE, &On, sizeof On);
    ::setsockopt(Fd, IPPROTO_TCP, TCP_KEEPIDLE, &Idle, sizeof Idle);
    ::setsockopt(Fd, IPPROTO_TCP, TCP_KEEPINTVL, &Interval, sizeof Interval);
    ::setsockopt(Fd, IPPROTO_TCP, TCP_KEEPCNT, &Count, sizeof Count);
    ::setsockopt(Fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &UserTimeoutMs, sizeof UserTimeoutMs);
}

} // namespace

void TIdIOHandlerStack::Open(const QString &Host, std::uint16_t Port, int ConnectTimeoutMs, int KeepAliveSeconds)
{
    FInput = TLineBuffer();
    FClosedGracefully = false;
    FShutDown = false;
    FOpened = true;
    try {
        TSocketHandle Fd = OpenBoundSocket(SOCK_STREAM);
        sockaddr_in Remote{};
        Remote.sin_family = AF_INET;
        // The connect's bound holds for the name's lookup too.
        Remote.sin_addr.s_addr = htonl(ResolveHostIPv4(Host, ConnectTimeoutMs));
        Remote.sin_port = htons(Port);
        ConnectSocket(Fd.Get(), Remote, ConnectTimeoutMs);
        KeepAliveWithin(Fd.Get(), KeepAliveSeconds);
        FSocket = std::move(Fd);
    } catch (...) {
        FOpened = false;
        throw;
    }
}

void TIdIOHandlerStack::Close() noexcept
{
    FOpened.store(false, std::memory_order_release);
    // Shutting both directions down sends the end of stream and wakes a
    // read waiting in another thread; exactly once, whoever comes first.
    if (FSocket && !FShutDown.exchange(true))
        ::shutdown(FSocket.Get(), SHUT_RDWR);
}

void TIdIOHandlerStack::EndOfStream() noexcept
{
    FClosedGracefully.store(true, std::memory_order_release);
    Close();
}

void TIdIOHandlerStack::ReadFromSocket(int Flags)
{
    char *Room = nullptr;
    try {
        Room = FInput.Reserve(RecvBufferSize);
    } catch (const std::length_error &) {
        throw EIdTooMuchDataInBuffer();
    }
    ssize_t N;
    do {
        N = ::recv(FSocket.Get(), Room, RecvBufferSize, Flags);
    } while (N < 0 && errno == EINTR);
    if (N < 0 && (Flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK))
        return; // nothing to read now
    if (N < 0)
        RaiseLastSocketError();
    if (N == 0) {
        EndOfStream();
        return;
    }
    FInput.Commit(std::size_t(N));
    // One clock read a receive, not one a line of it.
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    FReceivedAt = std::int64_t(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

QString TIdIOHandlerStack::ReadLn(const IIdTextEncoding &AByteEncoding)
{
    const std::string_view Line = ReadLnBytes();
    return AByteEncoding.GetString(Line.data(), qsizetype(Line.size()));
}

std::string_view TIdIOHandlerStack::ReadLnBytes()
{
    for (;;) {
        std::string_view Line;
        switch (FInput.TakeLine(MaxLineLength, Line)) {
        case TLineBuffer::TResult::Line: return Line;
        case TLineBuffer::TResult::TooLong: throw EIdReadLnMaxLineLengthExceeded();
        case TLineBuffer::TResult::NoLine: break;
        }
        if (!Opened() || ClosedGracefully())
            throw EIdConnClosedGracefully();
        ReadFromSocket();
        if (ClosedGracefully() && FInput.Empty())
            throw EIdConnClosedGracefully();
    }
}

void TIdIOHandlerStack::WriteLn(const QString &AOut, const IIdTextEncoding &AByteEncoding)
{
    QByteArray Line = AByteEncoding.GetBytes(AOut);
    Line.append("\r\n", 2);
    if (!Opened() || ClosedGracefully())
        throw EIdConnClosedGracefully();
    const char *P = Line.constData();
    qsizetype Left = Line.size();
    while (Left > 0) {
        const ssize_t N = ::send(FSocket.Get(), P, std::size_t(Left), MSG_NOSIGNAL);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastSocketError();
        }
        P += N;
        Left -= N;
    }
}

bool TIdIOHandlerStack::CheckConnected()
{
    // Whether or not the buffer holds bytes, the socket is asked once without
    // waiting: what has arrived is taken in, so a Disconnect that follows
    // loses no line, and the peer's end of stream or a reset is seen now. The
    // zero-wait poll and the single receive are one non-blocking receive.
    // Only while a whole receive's worth waits unread in the buffer is the
    // socket left alone: a peer that sends faster than the handler takes
    // lines must not make the buffer grow without bound (the system's own
    // window then holds the peer back), and a burst costs no call per line.
    if (Opened() && !ClosedGracefully() && FInput.Size() < std::size_t(RecvBufferSize))
        ReadFromSocket(MSG_DONTWAIT);
    return (Opened() && !ClosedGracefully()) || !FInput.Empty();
}

// ---------------------------------------------------------------- TCP client

TIdTCPClient::TIdTCPClient() = default;

TIdTCPClient::~TIdTCPClient()
{
    Disconnect();
}

void TIdTCPClient::Connect()
{
    if (Connected())
        throw EIdAlreadyConnected();
    if (Host.isEmpty())
        throw EIdHostRequired();
    if (Port == 0)
        throw EIdPortRequired();
    FIOHandler.reset(new TIdIOHandlerStack);
    try {
        FIOHandler->Open(Host, Port, ConnectTimeout, KeepAlive);
    } catch (...) {
        FIOHandler.reset();
        throw;
    }
}

bool TIdTCPClient::Connected()
{
    return FIOHandler && FIOHandler->CheckConnected();
}

void TIdTCPClient::Disconnect() noexcept
{
    if (FIOHandler && FIOHandler->Opened())
        FIOHandler->Close();
}

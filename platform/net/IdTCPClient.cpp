#include "IdTCPClient.h"

#include "HostText.h"
#include "SocketErrors.h"
#include "Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------- I/O handler

TIdIOHandlerStack::~TIdIOHandlerStack()
{
    Close();
    // The descriptor is released only here, when no other thread can still
    // hand it to the kernel; Close only shut the connection down.
    if (FSocket >= 0)
        ::close(FSocket);
}

void TIdIOHandlerStack::Open(const QString &Host, std::uint16_t Port)
{
    FInput = TLineBuffer();
    FClosedGracefully = false;
    FShutDown = false;
    FOpened = true;
    try {
        FSocket = OpenBoundSocket(SOCK_STREAM);

        sockaddr_in Remote{};
        Remote.sin_family = AF_INET;
        Remote.sin_addr.s_addr = htonl(ResolveHostIPv4(Host));
        Remote.sin_port = htons(Port);
        if (::connect(FSocket, reinterpret_cast<sockaddr *>(&Remote), sizeof Remote) != 0) {
            int Err = errno;
            if (Err == EINTR) {
                // The attempt goes on in the background; wait for its outcome.
                pollfd P{FSocket, POLLOUT, 0};
                while (::poll(&P, 1, -1) < 0 && errno == EINTR) {
                }
                socklen_t Len = sizeof Err;
                if (::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &Err, &Len) != 0)
                    Err = errno;
            }
            if (Err != 0)
                RaiseSocketError(WsaFromErrno(Err));
        }
    } catch (...) {
        if (FSocket >= 0)
            ::close(FSocket);
        FSocket = -1;
        FOpened = false;
        throw;
    }
}

void TIdIOHandlerStack::Close() noexcept
{
    FOpened.store(false, std::memory_order_release);
    // Shutting both directions down sends the end of stream and wakes a
    // read waiting in another thread; exactly once, whoever comes first.
    if (FSocket >= 0 && !FShutDown.exchange(true))
        ::shutdown(FSocket, SHUT_RDWR);
}

void TIdIOHandlerStack::EndOfStream() noexcept
{
    FClosedGracefully.store(true, std::memory_order_release);
    Close();
}

void TIdIOHandlerStack::ReadFromSocket()
{
    char *Room = FInput.Reserve(RecvBufferSize);
    ssize_t N;
    do {
        N = ::recv(FSocket, Room, RecvBufferSize, 0);
    } while (N < 0 && errno == EINTR);
    if (N < 0)
        RaiseLastSocketError();
    if (N == 0) {
        EndOfStream();
        return;
    }
    FInput.Commit(std::size_t(N));
}

QString TIdIOHandlerStack::ReadLn(const IIdTextEncoding &AByteEncoding)
{
    for (;;) {
        std::string_view Line;
        switch (FInput.TakeLine(MaxLineLength, Line)) {
        case TLineBuffer::TResult::Line:
            return AByteEncoding.GetString(Line.data(), qsizetype(Line.size()));
        case TLineBuffer::TResult::TooLong:
            throw EIdReadLnMaxLineLengthExceeded();
        case TLineBuffer::TResult::NoLine:
            break;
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
        const ssize_t N = ::send(FSocket, P, std::size_t(Left), MSG_NOSIGNAL);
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
    // With unread bytes in the buffer the answer is true whatever the poll
    // would find, so the system is asked only when the buffer is empty: a
    // listener working through a burst makes no extra system call per line.
    if (Opened() && !ClosedGracefully() && FInput.Empty()) {
        pollfd P{FSocket, POLLIN, 0};
        int Rc;
        do {
            Rc = ::poll(&P, 1, 0);
        } while (Rc < 0 && errno == EINTR);
        if (Rc < 0)
            RaiseLastSocketError();
        if (Rc > 0 && Opened())
            ReadFromSocket();
    }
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
    FIOHandler->ReadTimeout = ReadTimeout;
    try {
        FIOHandler->Open(Host, Port);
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

#include "net/HostText.h"

#include "net/IdExceptions.h"
#include "net/SocketErrors.h"

#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <vector>

std::optional<std::uint32_t> ParseDottedQuad(const QString &Host)
{
    const QStringList Fields = Host.split(u'.');
    if (Fields.size() != 4)
        return std::nullopt;
    std::uint32_t Address = 0;
    for (const QString &Raw : Fields) {
        qsizetype B = 0, E = Raw.size();
        while (B < E && Raw[B].unicode() <= 0x20)
            ++B;
        while (E > B && Raw[E - 1].unicode() <= 0x20)
            --E;
        if (B == E)
            return std::nullopt;
        unsigned Value = 0;
        for (qsizetype I = B; I < E; ++I) {
            const char16_t U = Raw[I].unicode();
            if (U < u'0' || U > u'9')
                return std::nullopt;
            Value = Value * 10 + (U - u'0');
            if (Value > 255)
                return std::nullopt;
        }
        Address = (Address << 8) | Value;
    }
    return Address;
}

namespace {

// The resolver's failure, with its own words beside the number.
[[noreturn]] void RaiseResolverError(int Rc, int Errno)
{
    EIdSocketError Failure(WsaFromResolver(Rc, Errno));
    Failure.SetSystemWords(QString::fromLocal8Bit(Rc == EAI_SYSTEM ? std::strerror(Errno) : gai_strerror(Rc)));
    throw Failure;
}

// getaddrinfo, given up on after TimeoutMs (> 0) with the resolver's "try
// again": a name server that does not answer holds the caller no longer.
int LookUp(const QByteArray &Name, const addrinfo &Hints, addrinfo *&Result, int TimeoutMs)
{
    if (TimeoutMs <= 0)
        return getaddrinfo(Name.constData(), nullptr, &Hints, &Result);
    struct TRequest {
        QByteArray Name;
        addrinfo Hints;
        gaicb Cb{};
    };
    auto *Request = new TRequest{Name, Hints};
    Request->Cb.ar_name = Request->Name.constData();
    Request->Cb.ar_request = &Request->Hints;
    gaicb *List[] = {&Request->Cb};
    sigevent Done{};
    Done.sigev_notify = SIGEV_NONE;
    if (const int Rc = getaddrinfo_a(GAI_NOWAIT, List, 1, &Done); Rc != 0) {
        delete Request;
        return Rc;
    }
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (gai_error(&Request->Cb) == EAI_INPROGRESS) {
        const auto Ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now()).count();
        if (Ms <= 0)
            break;
        timespec Left{time_t(Ms / 1000), long(Ms % 1000) * 1000000L};
        gai_suspend(List, 1, &Left); // a signal, the time or the answer
    }
    if (gai_error(&Request->Cb) == EAI_INPROGRESS) {
        if (gai_cancel(&Request->Cb) != EAI_CANCELED) {
            // Still running in the resolver's thread, which may write to it
            // any time: kept (and reachable) until the process ends.
            static std::mutex KeptMutex;
            static auto *Kept = new std::vector<TRequest *>; // never freed, not even at exit
            std::lock_guard Lock(KeptMutex);
            Kept->push_back(Request);
            return EAI_AGAIN;
        }
        delete Request;
        return EAI_AGAIN;
    }
    const int Rc = gai_error(&Request->Cb);
    Result = Request->Cb.ar_result;
    delete Request;
    return Rc;
}

} // namespace

std::uint32_t ResolveHostIPv4(const QString &Host, int TimeoutMs)
{
    if (auto Quad = ParseDottedQuad(Host))
        return *Quad;
    if (Host.compare(QLatin1String("LOCALHOST"), Qt::CaseInsensitive) == 0)
        return INADDR_LOOPBACK;
    // A NUL inside the text would cut the name short at the resolver; such a
    // name cannot exist.
    if (Host.contains(QChar(0)))
        RaiseSocketError(WSAHOST_NOT_FOUND);

    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo *Result = nullptr;
    const QByteArray Name = Host.toUtf8();
    const int Rc = LookUp(Name, Hints, Result, TimeoutMs);
    if (Rc != 0)
        RaiseResolverError(Rc, errno);
    std::uint32_t Address = 0;
    bool Found = false;
    for (addrinfo *A = Result; A; A = A->ai_next) {
        if (A->ai_family == AF_INET) {
            Address = ntohl(reinterpret_cast<sockaddr_in *>(A->ai_addr)->sin_addr.s_addr);
            Found = true;
            break;
        }
    }
    freeaddrinfo(Result);
    if (!Found)
        RaiseResolverError(EAI_NODATA, 0);
    return Address;
}

QString IPv4ToText(std::uint32_t Address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(Address >> 24)
        .arg((Address >> 16) & 0xFF)
        .arg((Address >> 8) & 0xFF)
        .arg(Address & 0xFF);
}

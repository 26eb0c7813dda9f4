#include "net/HostText.h"

#include "net/IdExceptions.h"
#include "net/SocketErrors.h"

#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <utility>

std::optional<std::uint32_t> ParseDottedQuad(const QString &Host)
{
    // Empty parts are kept, so "1.2.3" gives 3 fields and "1.2.3.4." gives 5, and both are
    // refused.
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
            // Checked after each digit, so Value never passes 2559 (255 * 10 + 9) and a long run
            // of digits cannot overflow.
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
// The lookup runs on a thread of its own, which finishes it alone when it
// was given up on (the resolver cannot be interrupted) and frees what it
// found then.
int LookUp(const QByteArray &Name, const addrinfo &Hints, addrinfo *&Result, int TimeoutMs)
{
    struct TLookUp {
        QByteArray Name;
        addrinfo Hints{};
        std::mutex Mutex;
        std::condition_variable Done;
        bool Finished = false;
        int Rc = 0, Errno = 0;
        addrinfo *Found = nullptr;
        ~TLookUp()
        {
            if (Found)
                freeaddrinfo(Found);
        }
    };
    if (TimeoutMs <= 0)
        return getaddrinfo(Name.constData(), nullptr, &Hints, &Result);
    auto L = std::make_shared<TLookUp>();
    L->Name = Name;
    L->Hints = Hints;
    try {
        std::thread([L] {
            addrinfo *Found = nullptr;
            const int Rc = getaddrinfo(L->Name.constData(), nullptr, &L->Hints, &Found);
            const int Errno = errno;
            {
                std::lock_guard Lock(L->Mutex);
                L->Rc = Rc;
                L->Errno = Errno;
                L->Found = Found;
                L->Finished = true;
            }
            L->Done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return getaddrinfo(Name.constData(), nullptr, &Hints, &Result); // no thread to be had: unbounded
    }
    std::unique_lock Lock(L->Mutex);
    if (!L->Done.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), [&] { return L->Finished; }))
        return EAI_AGAIN;
    Result = std::exchange(L->Found, nullptr);
    errno = L->Errno;
    return L->Rc;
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

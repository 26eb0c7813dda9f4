/*
 * Turns host texts into IPv4 numbers and back, in host byte order throughout, so callers convert
 * with htonl before filling a sockaddr. ResolveHostIPv4 tries the cheap local forms first and asks
 * the system resolver, which may block, only for what remains; its failures leave as socket
 * exceptions.
 */
#include "net/HostText.h"

#include "net/IdExceptions.h"
#include "net/SocketErrors.h"

#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>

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

std::uint32_t ResolveHostIPv4(const QString &Host)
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
    const int Rc = getaddrinfo(Name.constData(), nullptr, &Hints, &Result);
    // errno counts only when the resolver reports EAI_SYSTEM; WsaFromResolver ignores it
    // otherwise.
    if (Rc != 0)
        RaiseSocketError(WsaFromResolver(Rc, errno));
    std::uint32_t Address = 0;
    bool Found = false;
    for (addrinfo *A = Result; A; A = A->ai_next) {
        if (A->ai_family == AF_INET) {
            Address = ntohl(reinterpret_cast<sockaddr_in *>(A->ai_addr)->sin_addr.s_addr);
            Found = true;
            break;
        }
    }
    // The list is released before the possible raise below, so neither outcome leaks it; Address
    // is already a copy.
    freeaddrinfo(Result);
    if (!Found)
        RaiseSocketError(WSANO_DATA);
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

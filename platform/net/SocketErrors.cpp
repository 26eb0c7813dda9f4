/*
 * Translates system and resolver failures into Windows Sockets numbers and those numbers into
 * German messages. WsaFromErrno and WsaFromResolver do the first step at the point of failure, and
 * SocketErrorMessage does the second when an EIdSocketError is built. No state is kept, and
 * unknown codes still give a result, so reporting an error cannot itself fail.
 */
#include "net/SocketErrors.h"

#include <cerrno>
#include <netdb.h>

// Looks up the bare text without number or line end. The cases use the Windows Sockets constants,
// so an errno value has to pass through WsaFromErrno first.
QString SocketErrorText(int LastError)
{
    switch (LastError) {
    case WSAEINTR: return QStringLiteral("Unterbrochener Systemaufruf.");
    case WSAEBADF: return QStringLiteral("Falsche Dateinummer.");
    case WSAEACCES: return QStringLiteral("Zugriff verweigert.");
    case WSAEFAULT: return QStringLiteral("Pufferfehler.");
    case WSAEINVAL: return QStringLiteral("Ungültiges Argument.");
    case WSAEMFILE: return QStringLiteral("Zu viele geöffnete Dateien.");
    case WSAEWOULDBLOCK: return QStringLiteral("Operation würde blockieren.");
    case WSAEINPROGRESS: return QStringLiteral("Die Operation wird gerade durchgeführt.");
    case WSAEALREADY: return QStringLiteral("Operation wird bereits verarbeitet.");
    case WSAENOTSOCK: return QStringLiteral("Socket-Operation für Nicht-Socket.");
    case WSAEDESTADDRREQ: return QStringLiteral("Zieladresse erforderlich.");
    case WSAEMSGSIZE: return QStringLiteral("Nachricht zu lang.");
    case WSAEPROTOTYPE: return QStringLiteral("Falscher Protokolltyp für Socket.");
    case WSAENOPROTOOPT: return QStringLiteral("Falsche Protokolloption.");
    case WSAEPROTONOSUPPORT: return QStringLiteral("Protokoll nicht unterstützt.");
    case WSAESOCKTNOSUPPORT: return QStringLiteral("Socket-Typ wird nicht unterstützt.");
    case WSAEOPNOTSUPP: return QStringLiteral("Operation für Socket nicht unterstützt.");
    case WSAEPFNOSUPPORT: return QStringLiteral("Protokollfamilie nicht unterstützt.");
    case WSAEAFNOSUPPORT: return QStringLiteral("Die Adressfamilie wird von der Protokollfamilie nicht unterstützt.");
    case WSAEADDRINUSE: return QStringLiteral("Adresse wird bereits verwendet.");
    case WSAEADDRNOTAVAIL: return QStringLiteral("Angeforderte Adresse kann nicht zugewiesen werden.");
    case WSAENETDOWN: return QStringLiteral("Netzwerk ist heruntergefahren.");
    case WSAENETUNREACH: return QStringLiteral("Netzwerk ist nicht erreichbar.");
    case WSAENETRESET: return QStringLiteral("Netz hat die Verbindung verloren oder zurückgesetzt.");
    case WSAECONNABORTED: return QStringLiteral("Software verursachte einen Verbindungsabbruch.");
    case WSAECONNRESET: return QStringLiteral("Die Verbindung wurde von Peer zurückgesetzt.");
    case WSAENOBUFS: return QStringLiteral("Kein Pufferplatz verfügbar.");
    case WSAEISCONN: return QStringLiteral("Socket ist bereits verbunden.");
    case WSAENOTCONN: return QStringLiteral("Socket ist nicht verbunden.");
    case WSAESHUTDOWN: return QStringLiteral("Nach Schließen des Socket kann weder gesendet noch empfangen werden.");
    case WSAETOOMANYREFS: return QStringLiteral("Zu viele Referenzen; keine Verbindungen möglich.");
    case WSAETIMEDOUT: return QStringLiteral("Zeitüberschreitung bei Verbindung.");
    case WSAECONNREFUSED: return QStringLiteral("Verbindung abgelehnt.");
    case WSAELOOP: return QStringLiteral("Zu viele Ebenen symbolischer Verknüpfungen.");
    case WSAENAMETOOLONG: return QStringLiteral("Dateiname zu lang.");
    case WSAEHOSTDOWN: return QStringLiteral("Host ist heruntergefahren.");
    case WSAEHOSTUNREACH: return QStringLiteral("Keine Route zum Host.");
    case WSAENOTEMPTY: return QStringLiteral("Verzeichnis ist nicht leer");
    // Of the numbers WsaFromResolver picks for resolver codes of their own, this one alone has a
    // text; a temporary failure, for example, is reported by number only.
    case WSAHOST_NOT_FOUND: return QStringLiteral("Host nicht gefunden.");
    default: return QString();
    }
}

QString SocketErrorMessage(int LastError)
{
    // Number and text follow each other without a space: 10040 gives "Socket-Fehler #
    // 10040Nachricht zu lang." and a line break. For a number without a text only the number
    // remains.
    return QStringLiteral("Socket-Fehler # %1%2\r\n").arg(LastError).arg(SocketErrorText(LastError));
}

// Maps an errno value to its Windows Sockets counterpart. Several values may share one result, so
// the original errno cannot be recovered from it.
int WsaFromErrno(int Errno)
{
    switch (Errno) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    // Linux reports some refusals as EPERM, such as a send blocked by a firewall rule; they count
    // as access denied too.
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    // The limit of the process and that of the whole system are not told apart.
    case ENFILE: return WSAEMFILE;
    // EWOULDBLOCK has the same value on Linux, so a case of its own would be a duplicate label and
    // not compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET; // a send after the peer's reset
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    // The TCP client also passes ETIMEDOUT when its own connect limit runs out, so both kinds of
    // time-out look the same to a handler.
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    // An unlisted value goes on unchanged, so its number still reaches the message: EIO, 5 on
    // Linux, gives "Socket-Fehler # 5" without a text.
    default: return Errno;
    }
}

// getaddrinfo returns codes from a numbering of its own, which must not be passed to WsaFromErrno;
// Errno has a meaning only beside EAI_SYSTEM.
int WsaFromResolver(int EaiCode, int Errno)
{
    switch (EaiCode) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    // Not every system defines this code and the next, hence the conditions around them. Both lead
    // to the number ResolveHostIPv4 raises itself when the answer holds no IPv4 address.
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SYSTEM: return WsaFromErrno(Errno);
    // Codes left over, such as EAI_FAMILY or EAI_SERVICE, count as permanent failures, so the
    // result is never 0 for them.
    default: return WSANO_RECOVERY;
    }
}

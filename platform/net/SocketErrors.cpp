#include "SocketErrors.h"

#include "IdExceptions.h"

#include <cerrno>
#include <netdb.h>

QString SocketErrorText(int LastError)
{
    switch (LastError) {
    case 10004: return QStringLiteral("Unterbrochener Systemaufruf.");
    case 10009: return QStringLiteral("Falsche Dateinummer.");
    case 10013: return QStringLiteral("Zugriff verweigert.");
    case 10014: return QStringLiteral("Pufferfehler.");
    case 10022: return QStringLiteral("Ungültiges Argument.");
    case 10024: return QStringLiteral("Zu viele geöffnete Dateien.");
    case 10035: return QStringLiteral("Operation würde blockieren.");
    case 10036: return QStringLiteral("Die Operation wird gerade durchgeführt.");
    case 10037: return QStringLiteral("Operation wird bereits verarbeitet.");
    case 10038: return QStringLiteral("Socket-Operation für Nicht-Socket.");
    case 10039: return QStringLiteral("Zieladresse erforderlich.");
    case 10040: return QStringLiteral("Nachricht zu lang.");
    case 10041: return QStringLiteral("Falscher Protokolltyp für Socket.");
    case 10042: return QStringLiteral("Falsche Protokolloption.");
    case 10043: return QStringLiteral("Protokoll nicht unterstützt.");
    case 10044: return QStringLiteral("Socket-Typ wird nicht unterstützt.");
    case 10045: return QStringLiteral("Operation für Socket nicht unterstützt.");
    case 10046: return QStringLiteral("Protokollfamilie nicht unterstützt.");
    case 10047: return QStringLiteral("Die Adressfamilie wird von der Protokollfamilie nicht unterstützt.");
    case 10048: return QStringLiteral("Adresse wird bereits verwendet.");
    case 10049: return QStringLiteral("Angeforderte Adresse kann nicht zugewiesen werden.");
    case 10050: return QStringLiteral("Netzwerk ist heruntergefahren.");
    case 10051: return QStringLiteral("Netzwerk ist nicht erreichbar.");
    case 10052: return QStringLiteral("Netz hat die Verbindung verloren oder zurückgesetzt.");
    case 10053: return QStringLiteral("Software verursachte einen Verbindungsabbruch.");
    case 10054: return QStringLiteral("Die Verbindung wurde von Peer zurückgesetzt.");
    case 10055: return QStringLiteral("Kein Pufferplatz verfügbar.");
    case 10056: return QStringLiteral("Socket ist bereits verbunden.");
    case 10057: return QStringLiteral("Socket ist nicht verbunden.");
    case 10058: return QStringLiteral("Nach Schließen des Socket kann weder gesendet noch empfangen werden.");
    case 10059: return QStringLiteral("Zu viele Referenzen; keine Verbindungen möglich.");
    case 10060: return QStringLiteral("Zeitüberschreitung bei Verbindung.");
    case 10061: return QStringLiteral("Verbindung abgelehnt.");
    case 10062: return QStringLiteral("Zu viele Ebenen symbolischer Verknüpfungen.");
    case 10063: return QStringLiteral("Dateiname zu lang.");
    case 10064: return QStringLiteral("Host ist heruntergefahren.");
    case 10065: return QStringLiteral("Keine Route zum Host.");
    case 10066: return QStringLiteral("Verzeichnis ist nicht leer");
    case 11001: return QStringLiteral("Host nicht gefunden.");
    default: return QString();
    }
}

QString SocketErrorMessage(int LastError)
{
    return QStringLiteral("Socket-Fehler # %1%2\r\n").arg(LastError).arg(SocketErrorText(LastError));
}

int WsaFromErrno(int Errno)
{
    switch (Errno) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054; // a send after the peer's reset
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    default: return Errno;
    }
}

int WsaFromResolver(int EaiCode, int Errno)
{
    switch (EaiCode) {
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_MEMORY: return 8;
    case EAI_SYSTEM: return WsaFromErrno(Errno);
    default: return 11003;
    }
}

void RaiseLastSocketError()
{
    RaiseSocketError(WsaFromErrno(errno));
}

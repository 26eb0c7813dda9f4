/*
 * Gives the network exceptions their fixed German texts and turns failed system calls into
 * EIdSocketError. errno is translated to a Windows Sockets number first, so handlers see one
 * numbering whichever call failed.
 */
#include "net/IdExceptions.h"

#include <cerrno>

EIdConnClosedGracefully::EIdConnClosedGracefully()
    : EIdSilentException(QStringLiteral("Die Verbindung wurde erfolgreich geschlossen."))
{
}

EIdAlreadyConnected::EIdAlreadyConnected() : EIdException(QStringLiteral("Verbindung besteht bereits.")) {}

EIdCouldNotBindSocket::EIdCouldNotBindSocket()
    : EIdSocketHandleError(
          QStringLiteral("Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet."))
{
}

EIdReadLnMaxLineLengthExceeded::EIdReadLnMaxLineLengthExceeded()
    : EIdException(QStringLiteral("Max. Zeilenlänge überschritten."))
{
}

EIdNotConnected::EIdNotConnected() : EIdException(QStringLiteral("Nicht verbunden")) {}

EIdTooMuchDataInBuffer::EIdTooMuchDataInBuffer() : EIdException(QStringLiteral("Zu viele Daten im Puffer.")) {}

EIdNotAllBytesSent::EIdNotAllBytesSent() : EIdException(QStringLiteral("Es wurden nicht alle Bytes gesendet.")) {}

EIdSocketError::EIdSocketError(int LastError) : EIdException(SocketErrorMessage(LastError)), FLastError(LastError) {}

void RaiseSocketError(int LastError)
{
    // This number gets its own subclass, so a handler can tell it apart while one for
    // EIdSocketError still catches it.
    if (LastError == WSAENOTSOCK)
        throw EIdNotASocket();
    throw EIdSocketError(LastError);
}

void RaiseLastSocketError()
{
    // Call this straight after the failed call, since any library call in between may overwrite
    // errno.
    RaiseSocketError(WsaFromErrno(errno));
}

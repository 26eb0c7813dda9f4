/*
 * Gives the network exceptions their fixed German messages and turns system error numbers into
 * thrown socket failures. An errno is first mapped to its Windows Sockets number, which then picks
 * the exception class.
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
    // Thrown as its own class so a handler can single it out; handlers for EIdSocketError still
    // catch it.
    if (LastError == WSAENOTSOCK)
        throw EIdNotASocket();
    throw EIdSocketError(LastError);
}

void RaiseLastSocketError()
{
    // errno must still be the failed call's, so nothing may run between that call and this one.
    RaiseSocketError(WsaFromErrno(errno));
}

QString FailureTextWithWords(const std::exception_ptr &Failure)
{
    QString Text = FailureText(Failure);
    try {
        // Rethrowing is how the held exception's type is found; Failure must not be null.
        std::rethrow_exception(Failure);
    } catch (const EIdSocketError &E) {
        if (!E.SystemWords().isEmpty() && SocketErrorText(E.LastError()).isEmpty()) {
            // The socket message ends in CR LF, which would push the words onto a second line.
            while (Text.endsWith(u'\n') || Text.endsWith(u'\r'))
                Text.chop(1);
            Text += QStringLiteral(": ") + WithFullStop(E.SystemWords());
        }
    } catch (...) {
    }
    return Text;
}

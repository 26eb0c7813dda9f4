// The network components' exception classes with their German messages.
#pragma once

#include "net/SocketErrors.h"
#include "runtime/SysUtils.h"

class EIdException : public Exception {
public:
    using Exception::Exception;
};

class EIdSilentException : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdConnClosedGracefully : public EIdSilentException {
public:
    EIdConnClosedGracefully();
};

class EIdAlreadyConnected : public EIdException {
public:
    EIdAlreadyConnected();
};

class EIdHostRequired : public EIdException {
public:
    EIdHostRequired() : EIdException(QString()) {}
};

class EIdPortRequired : public EIdException {
public:
    EIdPortRequired() : EIdException(QString()) {}
};

class EIdSocketHandleError : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdCouldNotBindSocket : public EIdSocketHandleError {
public:
    EIdCouldNotBindSocket();
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
public:
    EIdReadLnMaxLineLengthExceeded();
};

class EIdNotConnected : public EIdException {
public:
    EIdNotConnected();
};

class EIdTooMuchDataInBuffer : public EIdException {
public:
    EIdTooMuchDataInBuffer();
};

class EIdNotAllBytesSent : public EIdException {
public:
    EIdNotAllBytesSent();
};

// A failed system socket or resolver call; LastError is the Windows
// Sockets number (see SocketErrors.h).
class EIdSocketError : public EIdException {
public:
    explicit EIdSocketError(int LastError);
    int LastError() const noexcept { return FLastError; }
    // The system's own words for it, where it has some beyond the number
    // (a resolver's failure); not part of the message.
    const QString &SystemWords() const noexcept { return FSystemWords; }
    void SetSystemWords(const QString &Words) { FSystemWords = Words; }

private:
    int FLastError;
    QString FSystemWords;
};

class EIdNotASocket : public EIdSocketError {
public:
    EIdNotASocket() : EIdSocketError(WSAENOTSOCK) {}
};

// Raises EIdSocketError (EIdNotASocket for 10038) for a Windows Sockets number.
[[noreturn]] void RaiseSocketError(int LastError);

// Raises the socket failure for the calling thread's errno.
[[noreturn]] void RaiseLastSocketError();

// A failure's text on one line for a person at the command line: the
// message, and for a socket failure whose number the table has no text for
// (the resolver's 11002 to 11004), the system's words after it.
QString FailureTextWithWords(const std::exception_ptr &Failure);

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

private:
    int FLastError;
};

class EIdNotASocket : public EIdSocketError {
public:
    EIdNotASocket() : EIdSocketError(WSAENOTSOCK) {}
};

// Raises EIdSocketError (EIdNotASocket for 10038) for a Windows Sockets number.
[[noreturn]] void RaiseSocketError(int LastError);

// Raises the socket failure for the calling thread's errno.
[[noreturn]] void RaiseLastSocketError();

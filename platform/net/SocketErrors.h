// Socket failure numbers and their German texts. The host's errno and
// resolver codes are mapped onto the Windows Sockets numbers, so the
// messages read the same on every platform.
#pragma once

#include <QString>

// "Socket-Fehler # <code><text>" followed by CR LF; no text for a code
// that the table lacks.
QString SocketErrorMessage(int LastError);

// The German text for a Windows Sockets number, or empty.
QString SocketErrorText(int LastError);

// Host errno -> Windows Sockets number (unknown values pass through).
int WsaFromErrno(int Errno);

// getaddrinfo() result code -> Windows Sockets / resolver number.
int WsaFromResolver(int EaiCode, int Errno);

// Raises the socket failure for the calling thread's errno.
[[noreturn]] void RaiseLastSocketError();

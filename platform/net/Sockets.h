// The local end every socket of the network components starts from.
#pragma once

#include "net/SocketHandle.h"

// An IPv4 socket of Type (SOCK_STREAM or SOCK_DGRAM) with address reuse
// switched off and bound to any local address and a port the system
// chooses. Raises the socket failure, or EIdCouldNotBindSocket when the
// bind fails; nothing stays open then.
TSocketHandle OpenBoundSocket(int Type);

// Waits until Fd reports one of Events, at most TimeoutMs milliseconds in
// all (negative: no limit); a signal does not cut the wait short. poll's
// result: above 0 ready, 0 timed out, below 0 failed (errno says why).
int PollFor(int Fd, short Events, int TimeoutMs);

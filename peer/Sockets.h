// The few socket helpers brenvo-peer's parts share.
#pragma once

#include <netinet/in.h>
#include <string>

// The IPv4 address and port; ends the process with 2 for a text that is no
// IPv4 address.
sockaddr_in Address(const std::string &Host, int Port);
// The port a socket is bound to.
int BoundPort(int Fd);
void SetNonBlocking(int Fd);

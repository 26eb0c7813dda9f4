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
// A socket of Type (SOCK_STREAM or SOCK_DGRAM) bound to Host:Port with
// SO_REUSEADDR, so a restarted peer binds at once and instances share a
// discovery port; a failure ends the process, naming Label and the address.
int BoundSocket(int Type, const std::string &Label, const std::string &Host, int Port);

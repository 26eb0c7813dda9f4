// Turning a host text into an IPv4 address.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Four dot-separated decimal fields of 0..255, each allowed blanks and
// control characters around it, nothing after the fourth. The result is
// the address in host byte order.
std::optional<std::uint32_t> ParseDottedQuad(const QString &Host);

// Dotted quad as is; LOCALHOST in any case as 127.0.0.1; else the first
// IPv4 stream address the system resolver gives. Raises EIdSocketError
// with the resolver's code (11001 for an unknown name).
std::uint32_t ResolveHostIPv4(const QString &Host, int TimeoutMs = 0);

// "a.b.c.d" for an address in host byte order.
QString IPv4ToText(std::uint32_t Address);

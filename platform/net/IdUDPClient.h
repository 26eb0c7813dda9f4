// UDP client component: one datagram endpoint, used for host discovery.
#pragma once

#include "net/IdExceptions.h"
#include "net/SocketHandle.h"
#include "runtime/TextEncoding.h"

#include <cstdint>

class TIdUDPClient final : public TObject {
public:
    TIdUDPClient() = default;
    ~TIdUDPClient() override; // releases the endpoint, ignoring failures

    bool BroadcastEnabled = false;
    int BufferSize = 8192;

    // Active: an IPv4 socket with address reuse off, bound to 0.0.0.0 port 0,
    // broadcast permitted when BroadcastEnabled is set.
    void SetActive(bool Value);
    bool Active() const noexcept { return FSocket.Valid(); }

    // Sends AData as one datagram; an empty AIP means 255.255.255.255.
    void Broadcast(const QString &AData, std::uint16_t APort, const QString &AIP, const IIdTextEncoding &AByteEncoding);

    // Waits once, up to ATimeout ms, and reads at most one datagram. On
    // time-out: empty text, empty VPeerIP, VPeerPort 0. A datagram longer
    // than BufferSize raises the socket failure 10040.
    QString ReceiveString(QString &VPeerIP, std::uint16_t &VPeerPort, int ATimeout,
                          const IIdTextEncoding &AByteEncoding);

private:
    void Release() noexcept;
    TSocketHandle FSocket;
};

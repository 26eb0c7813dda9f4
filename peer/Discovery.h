// brenvo-peer's answer to discovery: the UDP socket on the command port,
// and the ways an answer can go wrong on purpose (lower case, silence, a
// foreign datagram first, an over-long one, a delay, another address).
#pragma once

#include "peer/PeerOptions.h"

#include <chrono>
#include <netinet/in.h>
#include <string>
#include <vector>

class TDiscovery {
public:
    using TClock = std::chrono::steady_clock;
    // The client reads a discovery reply into a buffer of 8192 bytes; one
    // byte more is the smallest reply it must refuse as too long.
    static constexpr std::size_t OversizeReply = 8192 + 1;

    // Binds the command port of the discovery address (the instance's own
    // unless told otherwise), shared with other instances on the same
    // machine: each of them sees every broadcast and answers from its own
    // address.
    TDiscovery(const TPeerOptions &O, const std::string &Bind, int CommandPort);
    ~TDiscovery();
    TDiscovery(const TDiscovery &) = delete;
    TDiscovery &operator=(const TDiscovery &) = delete;

    int Fd() const { return FFd; }
    // Reads one request; a GUID is answered once its delay is over.
    void Read();
    void AnswerDue(TClock::time_point Now);
    // When the next answer is due; false when none waits.
    bool NextDue(TClock::time_point &Due) const;

private:
    struct TPending {
        TClock::time_point Due;
        sockaddr_in To;
    };
    void Answer(const sockaddr_in &To);

    const TPeerOptions &FOptions;
    std::string FSource; // the address answers come from, when the socket has none of its own
    int FFd = -1;
    std::vector<TPending> FPending;
};

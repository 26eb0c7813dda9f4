/*
 * Answers UDP discovery requests, at once or after a set delay. Read takes one datagram and, when
 * its payload is the GUID, queues the sender with a due time in FPending; AnswerDue later sends
 * what has come due through Answer. Nothing here runs a timer, so the caller's loop has to ask
 * NextDue how long it may wait and then call AnswerDue itself.
 */
#include "peer/Discovery.h"

#include "client/DiscoveryGuid.h"
#include "peer/Sockets.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Larger than any datagram, so an oversized request is read whole.
constexpr std::size_t DatagramBufferSize = 65536;

// Changes ASCII letters only, whatever the locale; the GUID's digits, hyphens and braces stay.
std::string Lower(std::string S)
{
    for (char &C : S)
        if (C >= 'A' && C <= 'Z')
            C = char(C - 'A' + 'a');
    return S;
}

// Sends from Fd's port; from Source as the address when one is given (the
// socket itself is bound to every address then).
void SendFrom(int Fd, const std::string &Payload, const sockaddr_in &To, const std::string &Source)
{
    if (Source.empty()) {
        sendto(Fd, Payload.data(), Payload.size(), 0, reinterpret_cast<const sockaddr *>(&To), sizeof To);
        return;
    }
    iovec Io{const_cast<char *>(Payload.data()), Payload.size()};
    alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr Msg{};
    Msg.msg_name = const_cast<sockaddr_in *>(&To);
    Msg.msg_namelen = sizeof To;
    Msg.msg_iov = &Io;
    Msg.msg_iovlen = 1;
    Msg.msg_control = Control;
    Msg.msg_controllen = sizeof Control;
    // CMSG_FIRSTHDR looks at msg_control and msg_controllen and gives null without room for a
    // header, so both are set before it.
    cmsghdr *C = CMSG_FIRSTHDR(&Msg);
    C->cmsg_level = IPPROTO_IP;
    C->cmsg_type = IP_PKTINFO;
    C->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    // ipi_spec_dst is the local address the datagram leaves from; the interface index stays 0,
    // which leaves the interface to routing.
    in_pktinfo Info{};
    Info.ipi_spec_dst = Address(Source, 0).sin_addr;
    std::memcpy(CMSG_DATA(C), &Info, sizeof Info);
    sendmsg(Fd, &Msg, 0);
}

} // namespace

TDiscovery::TDiscovery(const TPeerOptions &O, const std::string &Bind, int CommandPort) : FOptions(O)
{
    const std::string At = O.DiscoveryBind.empty() ? Bind : O.DiscoveryBind;
    if (At == "0.0.0.0" && Bind != "0.0.0.0")
        FSource = Bind;
    FFd = BoundSocket(SOCK_DGRAM, "UDP", At, CommandPort);
}

TDiscovery::~TDiscovery()
{
    close(FFd);
}

void TDiscovery::Read()
{
    std::vector<char> Buf(DatagramBufferSize);
    sockaddr_in From{};
    socklen_t FromLen = sizeof From;
    const ssize_t N = recvfrom(FFd, Buf.data(), Buf.size(), 0, reinterpret_cast<sockaddr *>(&From), &FromLen);
    if (N < 0)
        return;
    const std::string Payload(Buf.data(), std::size_t(N));
    char Ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &From.sin_addr, Ip, sizeof Ip);
    Say(FOptions, "Suche von %s:%d: %s\n", Ip, ntohs(From.sin_port), Payload.c_str());
    // The whole payload has to match, case included: a GUID followed by a line end gets no answer.
    if (Payload == BrenvoDiscoveryGuid && FOptions.Discovery != TDiscoveryMode::Silent)
        FPending.push_back({TClock::now() + std::chrono::milliseconds(FOptions.DiscoveryDelayMs), From});
}

void TDiscovery::Answer(const sockaddr_in &To)
{
    int From = FFd;
    // A reply from another address needs a socket of its own; port 0 lets the system pick a free
    // port, and the socket lives for this one answer.
    if (!FOptions.DiscoveryReplyFrom.empty()) {
        From = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in A = Address(FOptions.DiscoveryReplyFrom, 0);
        if (From < 0 || bind(From, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0)
            FailWithSystemError("UDP " + FOptions.DiscoveryReplyFrom + " kann nicht gebunden werden");
    }
    // The extra socket is already bound to its address, so only the shared one may need FSource.
    const std::string Source = From == FFd ? FSource : std::string();
    const std::string Guid = BrenvoDiscoveryGuid;
    switch (FOptions.Discovery) {
    case TDiscoveryMode::ForeignFirst:
        SendFrom(From, "HALLO", To, Source);
        SendFrom(From, Guid, To, Source);
        break;
    case TDiscoveryMode::Oversize: SendFrom(From, std::string(TDiscovery::OversizeReply, 'X'), To, Source); break;
    case TDiscoveryMode::Lower: SendFrom(From, Lower(Guid), To, Source); break;
    default: SendFrom(From, Guid, To, Source); break;
    }
    if (From != FFd)
        close(From);
}

void TDiscovery::AnswerDue(TClock::time_point Now)
{
    for (auto It = FPending.begin(); It != FPending.end();) {
        // Entries not yet due are stepped over, not taken as the end, so the queue need not be
        // sorted.
        if (Now < It->Due) {
            ++It;
            continue;
        }
        Answer(It->To);
        It = FPending.erase(It);
    }
}

bool TDiscovery::NextDue(TClock::time_point &Due) const
{
    if (FPending.empty())
        return false;
    // Due is written only when something waits; on false the caller's value is untouched.
    Due = FPending.front().Due;
    for (const TPending &P : FPending)
        Due = std::min(Due, P.Due);
    return true;
}

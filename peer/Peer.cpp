/*
 * Runs one instance as a single poll loop over the stop descriptor, two listeners, the discovery
 * socket and the open connections. Each round of Run first lets the event streams fill their
 * connections' Out buffers and sends due discovery answers, then polls, accepts, and serves what
 * was reported. Requests move from In through TakeRequests to replies in Out, and Out is sent when
 * the socket takes it. The poll set and FConnections are matched by position, so connections may
 * be added only at the end and removed only after all have been served.
 */
#include "peer/Peer.h"

#include "peer/Sockets.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Events are produced only while less than this waits unsent on a
// connection, so a client that does not read holds the peer's memory flat.
constexpr std::size_t OutputHighWater = 65536;
// Bytes taken from a connection by one receive, as the client does.
constexpr std::size_t ReceiveChunk = 32768;

// Ends the process on failure, so the caller gets a listening descriptor. Port 0 lets the system
// choose; BoundPort then tells which it became.
int Listen(const std::string &Host, int Port)
{
    const int Fd = BoundSocket(SOCK_STREAM, "TCP", Host, Port);
    if (listen(Fd, 16) != 0)
        FailWithSystemError("listen");
    return Fd;
}

} // namespace

TPeer::TPeer(const TPeerOptions &O, const IEventSource &Events, const std::string &Bind)
    : FOptions(O), FEvents(Events), FReplies(O)
{
    FCommandListen = Listen(Bind, O.CommandPort);
    FEventListen = Listen(Bind, O.EventPort);
    // Read back from the socket, so that with --command-port 0 discovery uses the same number as
    // the TCP listener.
    const int CommandPort = BoundPort(FCommandListen);
    if (O.Discovery != TDiscoveryMode::Off)
        FDiscovery = std::make_unique<TDiscovery>(O, Bind, CommandPort);
    // Printed past Say, so --quiet does not hide the ports, which matter most when the system
    // chose them.
    std::printf("brenvo-peer: Adresse %s, Kommando-Port %d, Ereignis-Port %d\n", Bind.c_str(), CommandPort,
                BoundPort(FEventListen));
}

TPeer::~TPeer()
{
    for (TConnection &C : FConnections)
        close(C.Fd);
    close(FCommandListen);
    close(FEventListen);
}

// The time to the earliest due event or answer in milliseconds; -1, poll's endless wait, when
// nothing is due.
int TPeer::PollTimeout() const
{
    int Timeout = -1;
    auto Until = [&](TPeerClock::time_point T) {
        const auto Now = TPeerClock::now();
        // Rounded up: 1.2 ms becomes 2, since 1 would wake the loop before the line is due and
        // send it round for nothing. The test for T <= Now also keeps time_point::min(), which a
        // looping replay reports, out of the subtraction, where it would overflow.
        const auto Ms = T <= Now ? 0 : std::chrono::ceil<std::chrono::milliseconds>(T - Now).count();
        // The cap, about 12 days, keeps the value within int; waking early only makes the loop
        // compute again.
        const int V = int(std::min<long long>(Ms, 1 << 30));
        Timeout = Timeout < 0 ? V : std::min(Timeout, V);
    };
    TPeerClock::time_point Due;
    // A full connection is left out: Take adds nothing to it, so its overdue line would give a
    // timeout of 0 again and again. POLLOUT wakes the loop once there is room.
    for (const TConnection &C : FConnections)
        if (C.Events && C.Out.size() < OutputHighWater && C.Events->NextDue(Due))
            Until(Due);
    if (FDiscovery && FDiscovery->NextDue(Due))
        Until(Due);
    return Timeout;
}

void TPeer::Accept(int Listener, bool Event)
{
    const int Fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0)
        return;
    // One thread serves everyone, so no receive or send on a single connection may block.
    SetNonBlocking(Fd);
    FConnections.push_back({Fd, Event ? FEvents.Open(TPeerClock::now()) : nullptr, {}, {}, false});
    Say(FOptions, "%s-Verbindung geöffnet\n", Event ? "Ereignis" : "Kommando");
}

void TPeer::TakeRequests(TConnection &C, std::vector<std::string> &CommandEvents)
{
    // Handles every complete line and keeps the rest: "A\r\nB" answers "A" and leaves "B" in In
    // until its line end arrives.
    for (std::size_t Lf; (Lf = C.In.find('\n')) != std::string::npos;) {
        std::string Line = C.In.substr(0, Lf);
        C.In.erase(0, Lf + 1);
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Say(FOptions, "Kommando: %s\n", Line.c_str());
        C.Out += FReplies.To(Line) + "\r\n";
        if (FOptions.CommandEvents)
            CommandEvents.push_back("Kommando: " + Line);
    }
}

bool TPeer::Serve(TConnection &C, short Revents, std::vector<std::string> &CommandEvents)
{
    // Hang-ups and errors go through recv too, which tells an end of stream from a failure.
    if (Revents & (POLLIN | POLLHUP | POLLERR)) {
        char Buf[ReceiveChunk];
        const ssize_t N = recv(C.Fd, Buf, sizeof Buf, 0);
        if (N > 0) {
            // What a client sends on an event connection is read and dropped; left unread, it
            // would keep poll returning at once.
            if (!C.Events)
                C.In.append(Buf, std::size_t(N));
        } else if (N == 0 && !C.Events) {
            C.InClosed = true; // the replies to what came before are still owed
        } else if (N == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
    TakeRequests(C, CommandEvents);
    // After the client's end of stream the reply is tried in this same round, without waiting for
    // poll to report POLLOUT.
    if (!C.Out.empty() && (Revents & POLLOUT || C.InClosed)) {
        // May take only part of Out; the rest stays for a later round. MSG_NOSIGNAL turns a broken
        // connection into an error return.
        const ssize_t N = send(C.Fd, C.Out.data(), C.Out.size(), MSG_NOSIGNAL);
        if (N > 0)
            C.Out.erase(0, std::size_t(N));
        else if (N < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return !(C.InClosed && C.Out.empty());
}

std::vector<pollfd> TPeer::PollSet(int StopFd) const
{
    // The order must match the slot enum. Without discovery the slot holds -1, which poll ignores,
    // so the connections still start at FirstConnectionSlot.
    std::vector<pollfd> Fds = {{StopFd, POLLIN, 0},
                               {FCommandListen, POLLIN, 0},
                               {FEventListen, POLLIN, 0},
                               {FDiscovery ? FDiscovery->Fd() : -1, POLLIN, 0}};
    // An ended stream stays readable for good, so POLLIN is dropped after it; POLLOUT is asked for
    // only with data waiting, as an idle socket is nearly always writable.
    for (const TConnection &C : FConnections)
        Fds.push_back({C.Fd, short((C.InClosed ? 0 : POLLIN) | (C.Out.empty() ? 0 : POLLOUT)), 0});
    return Fds;
}

void TPeer::ServeConnections(const std::vector<pollfd> &Fds)
{
    std::vector<std::string> CommandEvents;
    // Connections accepted in this round were not polled.
    for (std::size_t I = 0; I + FirstConnectionSlot < Fds.size(); ++I) {
        TConnection &C = FConnections[I];
        if (!Serve(C, Fds[FirstConnectionSlot + I].revents, CommandEvents)) {
            Say(FOptions, "%s-Verbindung geschlossen\n", C.Events ? "Ereignis" : "Kommando");
            close(C.Fd);
            // Only marked here: erasing at once would shift the later connections away from their
            // poll results.
            C.Fd = -1;
        }
    }
    std::erase_if(FConnections, [](const TConnection &C) { return C.Fd < 0; });
    // Done after the whole pass, so each event connection still open gets the lines of all
    // requests, wherever it stands in the list.
    for (TConnection &C : FConnections)
        if (C.Events)
            for (const std::string &E : CommandEvents)
                C.Out += E + "\r\n";
}

void TPeer::Run(int StopFd)
{
    for (;;) {
        // Production comes before PollSet and PollTimeout, so that new lines get POLLOUT and the
        // timeout counts from the lines after them.
        const auto Now = TPeerClock::now();
        for (TConnection &C : FConnections)
            if (C.Events)
                C.Events->Take(Now, C.Out, OutputHighWater);
        if (FDiscovery)
            FDiscovery->AnswerDue(Now);

        std::vector<pollfd> Fds = PollSet(StopFd);
        if (poll(Fds.data(), Fds.size(), PollTimeout()) < 0) {
            // The results are not valid after an interruption, so the round starts over.
            if (errno == EINTR)
                continue;
            FailWithSystemError("poll");
        }
        if (Fds[StopSlot].revents & POLLIN)
            return;
        if (Fds[CommandSlot].revents & POLLIN)
            Accept(FCommandListen, false);
        if (Fds[EventSlot].revents & POLLIN)
            Accept(FEventListen, true);
        if (FDiscovery && (Fds[DiscoverySlot].revents & POLLIN))
            FDiscovery->Read();
        ServeConnections(Fds);
    }
}

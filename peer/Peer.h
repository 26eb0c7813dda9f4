// One simulated instance: its two listeners, its discovery socket, its open
// connections, served by one poll loop on a thread of its own.
#pragma once

#include "peer/Discovery.h"
#include "peer/EventSource.h"
#include "peer/PeerOptions.h"
#include "peer/Replies.h"

#include <memory>
#include <poll.h>
#include <string>
#include <vector>

class TPeer {
public:
    // Listens on Bind; ends the process when it cannot.
    TPeer(const TPeerOptions &O, const IEventSource &Events, const std::string &Bind);
    ~TPeer();
    TPeer(const TPeer &) = delete;
    TPeer &operator=(const TPeer &) = delete;

    // Serves until StopFd becomes readable.
    void Run(int StopFd);

private:
    struct TConnection {
        int Fd;
        std::unique_ptr<IEventStream> Events; // null on the command channel
        std::string In, Out;
        // The client has sent its end of stream: what is owed to it is still
        // sent, then the connection closes.
        bool InClosed = false;
    };

    enum { StopSlot, CommandSlot, EventSlot, DiscoverySlot, FirstConnectionSlot };
    std::vector<pollfd> PollSet(int StopFd) const;
    // Reads and writes what poll reported on each connection, closes the
    // ones that ended, and pushes the requests' event lines.
    void ServeConnections(const std::vector<pollfd> &Fds);
    int PollTimeout() const;
    void Accept(int Listener, bool Event);
    // Reads and writes what poll reported; false once the connection closed.
    bool Serve(TConnection &C, short Revents, std::vector<std::string> &CommandEvents);
    void TakeRequests(TConnection &C, std::vector<std::string> &CommandEvents);

    const TPeerOptions &FOptions;
    const IEventSource &FEvents;
    int FCommandListen, FEventListen;
    std::unique_ptr<TDiscovery> FDiscovery;
    TReplies FReplies;
    std::vector<TConnection> FConnections;
};

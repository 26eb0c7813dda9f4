// Where an event connection's lines come from, and when: timed lines
// ("Ereignis N" at an interval), or a recorded session's lines with their
// spacing. Each event connection opens a stream of its own.
#pragma once

#include "peer/PeerOptions.h"

#include <chrono>
#include <memory>
#include <string>

using TPeerClock = std::chrono::steady_clock;

class IEventStream {
public:
    virtual ~IEventStream() = default;
    // Appends the lines due by Now, each with CR LF, while Out holds less
    // than Limit bytes, so a client that does not read holds the peer's
    // memory flat.
    virtual void Take(TPeerClock::time_point Now, std::string &Out, std::size_t Limit) = 0;
    // When the next line is due; false when none will be.
    virtual bool NextDue(TPeerClock::time_point &Due) const = 0;
};

class IEventSource {
public:
    virtual ~IEventSource() = default;
    virtual std::unique_ptr<IEventStream> Open(TPeerClock::time_point Now) const = 0;
};

// The source the options ask for: the recording when replaying, else the
// timed lines.
std::unique_ptr<IEventSource> MakeEventSource(const TPeerOptions &O);

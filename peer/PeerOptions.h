// What brenvo-peer is told on its command line: read once at start, never
// changed while it runs.
#pragma once

#include "client/Defaults.h"
#include "peer/Replay.h"

#include <string>
#include <vector>

enum class TDiscoveryMode { Normal, Lower, Silent, ForeignFirst, Oversize, Off };

struct TPeerOptions {
    // One instance for each address; several stand in for several
    // instances on one machine.
    std::vector<std::string> Binds; // none given: the default host
    int CommandPort = BrenvoDefaultCommandPort;
    int EventPort = BrenvoDefaultEventPort;
    std::vector<std::string> Replies; // used in order; then the default reply
    long EventIntervalUs = 1000000;   // 0: as fast as the client reads
    long EventCount = 0;              // per connection; 0: no limit
    std::string EventText = "Ereignis %n";
    bool CommandEvents = true;
    std::string DiscoveryBind; // empty: each instance's own address
    std::string DiscoveryReplyFrom;
    TDiscoveryMode Discovery = TDiscoveryMode::Normal;
    int DiscoveryDelayMs = 0;
    bool Quiet = false;
    bool Replaying = false;
    TReplay Replay;
    double ReplaySpeed = 1;
    bool ReplayLoop = false;
};

// Reads the command line; prints the usage and ends the process for --help,
// and ends it with 2 and a German message for anything it cannot take.
TPeerOptions ParsePeerOptions(int Argc, char **Argv);

// What brenvo-peer prints on its start and then on every line it is told.
void Say(const TPeerOptions &O, const char *Format, ...) __attribute__((format(printf, 2, 3)));
// A failure of the system: the message with the system's words; ends with 1.
[[noreturn]] void FailWithSystemError(const std::string &What);

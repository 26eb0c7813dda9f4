// A recorded session for brenvo-peer to serve: JSON Lines as brenvoctl
// writes them (--json events, --json shell, shell --log with --json), one
// object per line with "time", "kind" and "text".
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct TReplayEvent {
    std::int64_t AtMs; // after the first recorded event
    std::string Text;  // UTF-8
};

struct TReplay {
    std::vector<TReplayEvent> Events;
    // Request text -> the replies recorded for it, in order. A reply belongs
    // to the request recorded last before it.
    std::map<std::string, std::vector<std::string>> Replies;
};

// A file that is no such record; what() names the line.
class EReplayFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a whole recording. Blank lines are passed over, and so are records
// of other kinds (connected, disconnected, instance, error). Raises
// EReplayFormat for the first line that is not a record: no JSON object, no
// text, an unknown time, or an event that comes before the one ahead of it.
TReplay ParseReplay(const std::string &Content);

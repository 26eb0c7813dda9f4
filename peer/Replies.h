// What brenvo-peer answers a request line with: the recorded reply for the
// same text when replaying (in order, over and over with --replay-loop),
// else the next line of the reply file, else "OK;" and the request.
#pragma once

#include "peer/PeerOptions.h"

#include <cstddef>
#include <map>
#include <string>

class TReplies {
public:
    explicit TReplies(const TPeerOptions &O) : FOptions(O) {}
    std::string To(const std::string &Request);

private:
    const TPeerOptions &FOptions;
    std::size_t FFileUsed = 0;
    std::map<std::string, std::size_t> FRecordedUsed; // per request text
};

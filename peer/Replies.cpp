/*
 * Answers each request from the first of three sources that still has something, keeping one read
 * position per recorded request text and another for the reply file.
 */
#include "peer/Replies.h"

std::string TReplies::To(const std::string &Request)
{
    if (FOptions.Replaying) {
        const auto Recorded = FOptions.Replay.Replies.find(Request);
        if (Recorded != FOptions.Replay.Replies.end() && !Recorded->second.empty()) {
            std::size_t &Used = FRecordedUsed[Request];
            // With two recorded replies, Used reaches 2 after the second request; looping restarts
            // at 0, otherwise the third falls through to the reply file.
            if (Used == Recorded->second.size() && FOptions.ReplayLoop)
                Used = 0;
            if (Used < Recorded->second.size())
                return Recorded->second[Used++];
        }
    }
    if (FFileUsed < FOptions.Replies.size())
        return FOptions.Replies[FFileUsed++];
    return "OK;" + Request;
}

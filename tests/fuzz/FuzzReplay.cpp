// brenvo-peer's replay reader on any file: it either refuses with a line
// number inside the file, or gives events whose times never go back.
#include "fuzz/FuzzCheck.h"
#include "peer/Replay.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const std::string Content(reinterpret_cast<const char *>(Data), Size);
    try {
        const TReplay R = ParseReplay(Content);
        std::int64_t Last = 0;
        for (const TReplayEvent &E : R.Events) {
            Check(E.AtMs >= Last);
            Last = E.AtMs;
        }
        if (!R.Events.empty())
            Check(R.Events.front().AtMs == 0);
    } catch (const EReplayFormat &E) {
        const std::string What = E.what();
        Check(What.rfind("Zeile ", 0) == 0);
        const long Line = std::strtol(What.c_str() + 6, nullptr, 10);
        const long Lines = long(std::count(Content.begin(), Content.end(), '\n')) + 1;
        Check(Line >= 1 && Line <= Lines);
    }
    return 0;
}

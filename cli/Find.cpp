// find: the instances on the local network, by one broadcast.
#include "cli/Commands.h"
#include "client/BrenvoClient.h"

TOutcome RunFind(const TCtlOptions &O, TContext &C)
{
    bool Any = false;
    // Both ways of searching report through Print, so Any also covers the hosts that arrive by
    // callback.
    auto Print = [&](const QString &Address) {
        C.Records.Instance(Address);
        Any = true;
    };
    if (O.All) {
        TBrenvoClient::FindEveryAnsweringHost(O.CommandPort, Print);
    } else {
        const QString Host = TBrenvoClient::FindHost(O.CommandPort);
        if (!Host.isEmpty())
            Print(Host);
    }
    // Finding nothing is raised as a failure, not returned as a success with no output.
    if (!Any)
        throw Exception(NoInstanceFoundText());
    return TOutcome::Success;
}

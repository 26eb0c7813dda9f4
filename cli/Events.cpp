// events: every event line as it arrives, until a count, the instance's
// end of the channel, or (with --follow) a stop.
#include "cli/MainLoop.h"
#include "cli/Session.h"

TOutcome RunEvents(const TCtlOptions &O, TContext &C)
{
    TEventPrinter Printer(C.Records, O.Count);
    if (O.Follow)
        return FollowEvents(O, C, Printer);
    TOpenClient Client(O, C.Loop, Printer.Proc());
    const std::exception_ptr Ended = Client->WaitForEvents();
    Client.Close();
    return EventsEnded(C.Loop, Ended);
}

// events: every event line as it arrives (those the filter lets through),
// until a count, the line that ends it, the instance's end of the channel,
// or (with --follow) a stop; from several instances merged, each instance's
// lines in their own order.
#include "cli/Fleet.h"
#include "cli/MainLoop.h"
#include "cli/Session.h"

TOutcome RunEvents(const TCtlOptions &O, TContext &C)
{
    // The count is over every instance: its last line ends the others.
    TEventCount Count(O.Count, [&] { C.Loop.InterruptAttached(); });
    const TPattern *Until = O.Until.get();
    const TOutcome Outcome = ForEachInstance(O, C, [&](const QString &Host, const TRecordWriter &Records) {
        TEventPrinter Printer(Records, Count, &O.Filter, Until);
        if (O.Follow)
            return FollowEvents(O, Host, C.Loop, Records, Printer);
        TOpenClient Client(O, Host, C.Loop, Printer.Proc());
        if (Count.Reached()) // by another instance while this one connected
            return TOutcome::Success;
        const std::exception_ptr Ended = Client->WaitForEvents();
        Client.Close();
        return EventsEnded(C.Loop, Ended);
    });
    // The line waited for never came: every channel ended before it.
    if (Until && Outcome == TOutcome::Success && !Count.Reached() && !C.Loop.Stopped()) {
        C.Records.Error(QStringLiteral("Der Ereigniskanal endete ohne eine Zeile, auf die --until passt."));
        return TOutcome::Failure;
    }
    return Outcome;
}

// send: one request line out, its reply printed; to several instances
// side by side, each reply as it arrives; with --repeat the same request
// again and again on the same connection, one every --interval.
#include "cli/Fleet.h"
#include "cli/MainLoop.h"
#include "cli/Session.h"

#include <chrono>

TOutcome RunSend(const TCtlOptions &O, TContext &C)
{
    using Clock = std::chrono::steady_clock;
    const QString Line = O.Raw ? O.RawLine : RequestLine(O.ID, O.Params);
    const std::int64_t Times = O.Repeat < 0 ? 1 : O.Repeat; // 0: until stopped
    const auto Interval = std::chrono::milliseconds(O.IntervalMs < 0 ? TCtlOptions::DefaultIntervalMs : O.IntervalMs);
    return ForEachInstance(O, C, [&](const QString &Host, const TRecordWriter &Records) {
        TOpenClient Client(O, Host, C.Loop, {});
        // Each request at its own time from the first, however long the
        // replies took: a slow reply does not shift the ones after it.
        const Clock::time_point First = Clock::now();
        for (std::int64_t I = 0; Times == 0 || I < Times; ++I) {
            if (I > 0) {
                const auto Left = First + I * Interval - Clock::now();
                const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(Left).count();
                if (!C.Loop.Sleep(int(std::max<std::int64_t>(Ms, 0))))
                    return TOutcome::Success; // stopped: the loop knows the outcome
            }
            const QString Reply = Client->SendCommand(Line);
            const QStringList Fields = O.Raw ? SplitReplyFields(Reply) : ReplyFieldsOf(Reply);
            Records.Reply(Reply, Fields, O.Fields);
        }
        Client.Close();
        return TOutcome::Success;
    });
}

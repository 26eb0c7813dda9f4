// events: every event line as it arrives (those the filter lets through),
// until a count, the line that ends it, the instance's end of the channel,
// or (with --follow) a stop; from several instances merged, each instance's
// lines in their own order.
#include "cli/Fleet.h"
#include "cli/MainLoop.h"
#include "cli/Session.h"

namespace {

struct TEventsOptions final : TOwnOptions {
    std::int64_t Count = 0; // 0: no limit
    bool Follow = false;
    TEventFilter Filter;
    // The first printed line that matches ends the command; null: none.
    TPatternPtr Until;
};

TEventsOptions &EventsOwn(TCtlOptions &Options)
{
    return OwnOptions<TEventsOptions>(Options);
}

// --match and --exclude: each given adds its pattern to the filter's list.
template <std::vector<TPatternPtr> TEventFilter::*List>
void AddPattern(TCtlOptions &Options, const QString &Value)
{
    const QString Name = List == &TEventFilter::Match ? QStringLiteral("--match") : QStringLiteral("--exclude");
    EventsOwn(Options).Filter.Add(List, PatternValue(Name, Value));
}

TOutcome RunEvents(const TCtlOptions &Options, TContext &Context)
{
    const TEventsOptions &Own = OwnOptions<TEventsOptions>(Options);
    // The count is over every instance: its last line ends the others.
    TEventCount Count(Own.Count, [&] { Context.Loop.InterruptAttached(); });
    const TPattern *Until = Own.Until.get();
    const TOutcome Outcome = ForEachInstance(Options, Context, [&](const QString &Host, const TRecordWriter &Records) {
        TEventPrinter Printer(Records, Count, &Own.Filter, Until);
        if (Own.Follow)
            return FollowEvents(Options, Host, Context.Loop, Records, Printer);
        TOpenClient Client(Options, Host, Context.Loop, Printer.Proc());
        if (Count.Reached()) // by another instance while this one connected
            return TOutcome::Success;
        const std::exception_ptr Ended = Client->WaitForEvents();
        Client.Close();
        return EventsEnded(Context.Loop, Ended);
    });
    // The line waited for never came: every channel ended before it.
    if (Until && Outcome == TOutcome::Success && !Count.Reached() && !Context.Loop.Stopped()) {
        Context.Records.Error(QStringLiteral("Der Ereigniskanal endete ohne eine Zeile, auf die --until passt."));
        return TOutcome::Failure;
    }
    return Outcome;
}

} // namespace

const TSubcommand &EventsCommand()
{
    static const TOption Count{nullptr, "count", "N", "nach N ausgegebenen Zeilen enden",
                               [](TCtlOptions &Options, const QString &Value) {
                                   const std::int32_t N = IntegerValue(Value);
                                   if (N < 1)
                                       Usage(QStringLiteral("'%1' ist keine gültige Anzahl (ab 1).").arg(Value));
                                   EventsOwn(Options).Count = N;
                               }};
    static const TOption Match{nullptr, "match", "RE",
                               "nur Zeilen, auf die RE passt (mehrmals:\n"
                               "auf die einer der Ausdrücke passt)",
                               AddPattern<&TEventFilter::Match>};
    static const TOption Exclude{nullptr, "exclude", "RE",
                                 "keine Zeilen, auf die RE passt\n"
                                 "(mehrmals möglich)",
                                 AddPattern<&TEventFilter::Exclude>};
    static const TOption Until{nullptr, "until", "RE",
                               "nach der ersten ausgegebenen Zeile\n"
                               "enden, auf die RE passt",
                               [](TCtlOptions &Options, const QString &Value) {
                                   if (EventsOwn(Options).Until)
                                       Usage(QStringLiteral("Die Option --until gilt nur einmal."));
                                   EventsOwn(Options).Until = PatternValue(QStringLiteral("--until"), Value);
                               }};
    static const TOption Follow{nullptr, "follow", nullptr, "nach einem Verbindungsverlust neu verbinden",
                                SetSwitch<TEventsOptions, &TEventsOptions::Follow>};
    static const TSubcommand Command{
        "events",
        {{"events [--count N] [--follow]",
          QStringLiteral("Ereigniszeilen ausgeben, sobald sie eintreffen; Ende\n"
                         "nach N Zeilen oder wenn Brenvo den Kanal schließt.\n"
                         "Mit --follow wird eine verlorene Verbindung neu\n"
                         "aufgebaut (nach %1 s, dann doppelt so lange bis\n"
                         "%2 s), bis N Zeilen da sind oder Strg+C.")
              .arg(SecondsText(TCtlOptions::FollowFirstWaitMs), SecondsText(TCtlOptions::FollowLongestWaitMs))},
         {"events [--match RE] [--exclude RE] [--until RE]", "Nur die Zeilen, auf die ein --match passt und kein\n"
                                                             "--exclude; Ende nach der ersten, auf die --until\n"
                                                             "passt (Rückgabewert 1, wenn der Kanal vorher endet)."}},
        {&Count, &Match, &Exclude, &Until, &Follow, &AllOption(), &ParallelOption(), &WaitOption()},
        [] { return std::shared_ptr<TOwnOptions>(std::make_shared<TEventsOptions>()); },
        NoArguments,
        nullptr,
        RunEvents};
    return Command;
}

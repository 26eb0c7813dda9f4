// send: one request line out, its reply printed; to several instances
// side by side, each reply as it arrives; with --repeat the same request
// again and again on the same connection, one every --interval.
#include "cli/Fleet.h"
#include "cli/MainLoop.h"
#include "cli/Session.h"

#include <chrono>

namespace {

// Raw decides which members count: RawLine with it, ID and Params without. SendArguments fills one
// set, CheckSend judges the combination and RunSend only reads.
struct TSendOptions final : TOwnOptions {
    bool Raw = false;
    bool Fields = false;
    QString RawLine;
    std::int32_t ID = 0;
    QStringList Params;
    // --repeat: how often (0: until stopped; -1: not asked for, once), one
    // request every IntervalMs (-1: not given, the default).
    static constexpr int DefaultIntervalMs = 1000;
    std::int64_t Repeat = -1;
    int IntervalMs = -1;
};

TSendOptions &SendOwn(TCtlOptions &Options)
{
    return OwnOptions<TSendOptions>(Options);
}

// Reads Raw to choose how the arguments are taken, so the options must have been applied before
// this runs.
void SendArguments(TCtlOptions &Options, const QStringList &Args)
{
    TSendOptions &Own = SendOwn(Options);
    if (Own.Raw) {
        if (Args.size() != 1)
            Usage(Args.isEmpty() ? QStringLiteral("Es fehlt die zu sendende Zeile.")
                                 : QStringLiteral("Mit --raw wird genau eine Zeile gesendet; Leerzeichen "
                                                  "in der Zeile stehen in Anführungszeichen."));
        Own.RawLine = Args.first();
        return;
    }
    if (Args.isEmpty())
        Usage(QStringLiteral("Es fehlt die Kommando-ID."));
    Own.ID = IntegerValue(Args.first());
    // The rest keeps its order: "send 12 a b" gives ID 12 and the parameters a and b.
    Own.Params = Args.mid(1);
}

void CheckSend(const TCtlOptions &Options)
{
    const TSendOptions &Own = OwnOptions<TSendOptions>(Options);
    if (Own.Raw && Own.Fields)
        Usage(QStringLiteral("Die Option --fields gilt nur ohne --raw."));
    // Zero counts as given for both options, so "--repeat 0 --interval 5" passes; only the -1 of
    // an absent --repeat is refused.
    if (Own.IntervalMs >= 0 && Own.Repeat < 0)
        Usage(QStringLiteral("Die Option --interval gilt nur mit --repeat."));
}

// The request line and the timing are worked out once and then only read by the lambda, which
// opens a connection of its own for each instance and keeps it for all repeats.
TOutcome RunSend(const TCtlOptions &Options, TContext &Context)
{
    using Clock = std::chrono::steady_clock;
    const TSendOptions &Own = OwnOptions<TSendOptions>(Options);
    const QString Line = Own.Raw ? Own.RawLine : RequestLine(Own.ID, Own.Params);
    // An absent --repeat gives 1 and "--repeat 3" gives 3; a 0 passes through and keeps the loop
    // condition below true for good.
    const std::int64_t Times = Own.Repeat < 0 ? 1 : Own.Repeat; // 0: until stopped
    const auto Interval =
        std::chrono::milliseconds(Own.IntervalMs < 0 ? TSendOptions::DefaultIntervalMs : Own.IntervalMs);
    return ForEachInstance(Options, Context, [&](const QString &Host, const TRecordWriter &Records) {
        TOpenClient Client(Options, Host, Context.Loop, {});
        // Each request at its own time from the first, however long the
        // replies took: a slow reply does not shift the ones after it.
        const Clock::time_point First = Clock::now();
        for (std::int64_t I = 0; Times == 0 || I < Times; ++I) {
            if (I > 0) {
                // With an interval of 1000 ms, request 3 is due 3000 ms after First. If the reply
                // before it came at 2400 ms, 600 ms are left; if it came at 3200 ms, Left is -200
                // ms, the wait becomes 0 and the request goes out at once.
                const auto Left = First + I * Interval - Clock::now();
                // Rounded up, since rounding down could send up to a millisecond early.
                const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(Left).count();
                if (!Context.Loop.Sleep(int(std::max<std::int64_t>(Ms, 0))))
                    return TOutcome::Success; // stopped: the loop knows the outcome
            }
            const QString Reply = Client->SendCommand(Line);
            // A raw line may draw any kind of reply, so its reply is only split. Otherwise
            // ReplyFieldsOf raises on a reply that has no fields, which leaves the loop before
            // anything is printed for it.
            const QStringList Fields = Own.Raw ? SplitReplyFields(Reply) : ReplyFieldsOf(Reply);
            Records.Reply(Reply, Fields, Own.Fields);
        }
        Client.Close();
        return TOutcome::Success;
    });
}

} // namespace

const TSubcommand &SendCommand()
{
    static const TOption Raw{nullptr, "raw", nullptr, QString(), SetSwitch<TSendOptions, &TSendOptions::Raw>};
    static const TOption Fields{nullptr, "fields", nullptr, "jedes Feld der Antwort auf einer eigenen Zeile",
                                SetSwitch<TSendOptions, &TSendOptions::Fields>};
    static const TOption Repeat{nullptr, "repeat", "N", "die Anfrage N-mal senden (0: bis Strg+C)",
                                [](TCtlOptions &Options, const QString &Value) {
                                    SendOwn(Options).Repeat =
                                        BoundedValue(Value, QStringLiteral("--repeat"), 0, 2147483647,
                                                     QStringLiteral("keine gültige Anzahl"));
                                }};
    // The help text takes its default from the constant RunSend falls back on, so the two agree.
    static const TOption Interval{
        nullptr, "interval", "SEK",
        QStringLiteral("mit --repeat: eine Anfrage alle SEK\n"
                       "Sekunden (Vorgabe %1)")
            .arg(SecondsText(TSendOptions::DefaultIntervalMs)),
        [](TCtlOptions &Options, const QString &Value) { SendOwn(Options).IntervalMs = SecondsValue(Value); }};
    // Command keeps the addresses of the options above, so they are static like it and outlive
    // this call.
    static const TSubcommand Command{
        "send",
        {{"send ID [PARAMETER...]", "Das Kommando \"ID;PARAMETER;...\" senden und die\n"
                                    "Antwortzeile unverändert ausgeben."},
         {"send --raw ZEILE", "Die Zeile unverändert senden, die Antwort ausgeben."},
         {"send --repeat N [--interval SEK] ...", "Dieselbe Anfrage N-mal, eine alle SEK Sekunden;\n"
                                                  "jede Antwort wird ausgegeben."}},
        {&Raw, &Fields, &Repeat, &Interval, &AllOption(), &ParallelOption(), &WaitOption()},
        [] { return std::shared_ptr<TOwnOptions>(std::make_shared<TSendOptions>()); },
        SendArguments,
        CheckSend,
        RunSend};
    return Command;
}

/*
 * Holds the option tables and the functions that turn an option's text into a value. Reading a
 * line goes through an entry's Apply, which calls a reader such as SecondsValue() or
 * BoundedValue() and stores the result in TCtlOptions; text that does not fit ends in a usage
 * error. CtlOptionEntries() joins the common options with those the subcommands name. The lists
 * hold references, not copies, so an option is known by the address of its one object.
 * CheckCombinations() comes last, once the whole line has been applied.
 */
#include "cli/Commands.h"

#include "cli/Terminal.h"
#include "client/BrenvoClient.h"

#include <algorithm>
#include <cmath>

namespace {

// A conversion failure becomes a usage error with the window's words,
// after the option's name when there is one.
template <class F>
auto Converted(F Convert, const QString &Option = QString())
{
    // The result type is that of Convert. Usage has to leave by raising, since there is no value
    // to return after it. Only EConvertError is reworded; other exceptions pass through.
    try {
        return Convert();
    } catch (const EConvertError &E) {
        Usage((Option.isEmpty() ? QString() : Option + QStringLiteral(": ")) + WithFullStop(E.Message()));
    }
}

std::uint16_t Port(const QString &Text, const QString &Option, const QString &What)
{
    const std::uint16_t Value = Converted([&] { return PortFromText(Text); }, Option);
    // The 16-bit type already bounds the value above, so only 0 is left to refuse here; What puts
    // the kind of port into the message.
    if (Value == 0)
        Usage(QStringLiteral("%1: 0 ist kein gültiger %2 (1 bis 65535).").arg(Option, What));
    return Value;
}

// ---------------------------------------------------------------- options

void ApplyHost(TCtlOptions &Options, const QString &Value)
{
    // Trimming serves the test only; the value is stored as it was given. Each further -H adds to
    // the list, and more than one entry makes the command address several instances.
    if (Value.trimmed().isEmpty())
        Usage(QStringLiteral("-H/--host: Es fehlt der Rechner der Instanz (Name oder IPv4-Adresse)."));
    Options.Hosts << Value;
}

// The closing true is Common, which lets every subcommand take the entry. The help texts are put
// together during static initialisation, so CtlOptionEntries(), which refers to these objects,
// must not be called from another file's static initialiser.
const TOption CommonOptions[] = {
    {"H", "host", "HOST",
     QStringLiteral("Rechner der Instanz (Vorgabe %1); mehrmals\n"
                    "angegeben: jede dieser Instanzen")
         .arg(QLatin1String(BrenvoDefaultHost)),
     ApplyHost, true},
    {"p", "port", "PORT", QStringLiteral("Kommando-Port (Vorgabe %1)").arg(BrenvoDefaultCommandPort),
     [](TCtlOptions &Options, const QString &Value) {
         Options.CommandPort = Port(Value, QStringLiteral("-p/--port"), QStringLiteral("Kommando-Port"));
     },
     true},
    {"e", "event-port", "PORT", QStringLiteral("Ereignis-Port (Vorgabe %1)").arg(BrenvoDefaultEventPort),
     [](TCtlOptions &Options, const QString &Value) {
         Options.EventPort = Port(Value, QStringLiteral("-e/--event-port"), QStringLiteral("Ereignis-Port"));
     },
     true},
    {nullptr, "find", nullptr, "Den Rechner vor dem Verbinden suchen (Broadcast)",
     [](TCtlOptions &Options, const QString &) { Options.Find = true; }, true},
    {nullptr, "connect-timeout", "SEK",
     QStringLiteral("Höchstdauer eines Verbindungsaufbaus (Vorgabe %1)")
         .arg(SecondsText(TCtlOptions::DefaultConnectTimeoutMs)),
     [](TCtlOptions &Options, const QString &Value) { Options.ConnectTimeoutMs = SecondsValue(Value); }, true},
    {nullptr, "keepalive", "SEK",
     QStringLiteral("Eine verschwundene Instanz (Strom, Kabel, Netz\n"
                    "weg) nach höchstens so vielen Sekunden als\n"
                    "Fehler melden (Vorgabe %1; 0: nie)")
         .arg(BrenvoDefaultKeepAliveSeconds),
     [](TCtlOptions &Options, const QString &Value) {
         // 0 lies within the range on purpose: the help gives it the meaning "never".
         Options.KeepAliveSeconds = BoundedValue(Value, QStringLiteral("--keepalive"), 0, 65534,
                                                 QStringLiteral("keine gültige Zeit in Sekunden"));
     },
     true},
    {nullptr, "timestamps", nullptr,
     "Jeder Zeile Datum und Uhrzeit voranstellen\n"
     "(ISO 8601, Ortszeit, Millisekunden)",
     [](TCtlOptions &Options, const QString &) { Options.Timestamps = true; }, true},
    {nullptr, "json", nullptr,
     "Ein JSON-Objekt je Anfrage, Antwort oder Ereignis\n"
     "(JSON Lines); shell --log schreibt dann auch JSON",
     [](TCtlOptions &Options, const QString &) { Options.Json = true; }, true},
    {nullptr, "journal", nullptr,
     "Jeden Datensatz als Eintrag ins Journal von systemd, mit\n"
     "eigenen Feldern (BRENVO_INSTANCE, BRENVO_KIND ...); von selbst,\n"
     "wenn die Standardausgabe das Journal ist",
     [](TCtlOptions &Options, const QString &) { Options.Journal = true; }, true},
    {nullptr, "timeout", "SEK",
     "Den Befehl nach SEK Sekunden beenden, Rückgabewert\n"
     "124 (shell: jede Anfrage und jedes Warten; 0: nie)",
     [](TCtlOptions &Options, const QString &Value) { Options.TimeoutMs = SecondsValue(Value); }, true},
};

// Options that each make sense but not together, checked once the whole
// line is read: what breaks the rule, and what is said.
struct TCombination {
    bool (*Breaks)(const TCtlOptions &Options);
    const char *Message; // German
};

// Tried from the top, and the first broken rule is the one reported: --all with both -H and --find
// names -H only. The last rule reads Options.Command, which must not be null by then.
const TCombination Combinations[] = {
    {[](const TCtlOptions &Options) { return Options.All && !Options.Hosts.isEmpty(); },
     "Die Option --all sucht die Instanzen selbst; -H/--host geht nicht mit ihr zusammen."},
    {[](const TCtlOptions &Options) { return Options.All && Options.Find; },
     "Die Option --all sucht die Instanzen selbst; --find geht nicht mit ihr zusammen."},
    {[](const TCtlOptions &Options) { return Options.Find && Options.Hosts.size() > 1; },
     "Die Option --find sucht eine Instanz; mehrere -H/--host gehen nicht mit ihr zusammen."},
    {[](const TCtlOptions &Options) { return Options.Command->OneInstance && Options.Hosts.size() > 1; },
     "„shell“ spricht mit einer Instanz: -H/--host nur einmal."},
};

} // namespace

// ---------------------------------------------------------------- shared

const TOption &AllOption()
{
    // A function's static gives the option one object and one address, made on the first call, so
    // subcommands in other files can list it whatever the order of initialisation.
    static const TOption Option{nullptr, "all", nullptr,
                                "jede antwortende Instanz\n"
                                "(find: ausgeben; sonst: jede ansprechen)",
                                [](TCtlOptions &Options, const QString &) { Options.All = true; }};
    return Option;
}

const TOption &ParallelOption()
{
    static const TOption Option{nullptr, "parallel", "N",
                                QStringLiteral("höchstens N Instanzen zugleich\n"
                                               "(Vorgabe %1)")
                                    .arg(TCtlOptions::DefaultParallel),
                                [](TCtlOptions &Options, const QString &Value) {
                                    Options.Parallel = BoundedValue(Value, QStringLiteral("--parallel"), 1, 1024,
                                                                    QStringLiteral("keine gültige Anzahl"));
                                }};
    return Option;
}

const TOption &WaitOption()
{
    static const TOption Option{
        nullptr, "wait", "SEK",
        QStringLiteral("bis zu SEK Sekunden auf die Instanz warten: ein\n"
                       "abgewiesener oder unerreichbarer Verbindungsaufbau\n"
                       "wird wiederholt (nach %1 s, dann doppelt so lange\n"
                       "bis %2 s)")
            .arg(SecondsText(TCtlOptions::RetryFirstWaitMs), SecondsText(TCtlOptions::RetryLongestWaitMs)),
        [](TCtlOptions &Options, const QString &Value) { Options.WaitMs = SecondsValue(Value); }};
    return Option;
}

// ---------------------------------------------------------------- values

int SecondsValue(const QString &Text)
{
    bool Ok = false;
    const double Seconds = Text.trimmed().isEmpty() ? -1 : Text.toDouble(&Ok);
    if (!Ok || !std::isfinite(Seconds) || Seconds < 0 || Seconds * 1000 > 2147483647.0)
        Usage(QStringLiteral("'%1' ist keine gültige Zeit in Sekunden.").arg(Text));
    // Rounded up, so that a tiny positive time does not become 0, which --timeout takes as no
    // limit: 0.0004 gives 1 ms, 1.5 gives 1500 ms.
    const int Ms = int(std::ceil(Seconds * 1000));
    return Seconds > 0 && Ms == 0 ? 1 : Ms;
}

std::int32_t IntegerValue(const QString &Value, const QString &Option)
{
    return Converted([&] { return StrToInt(Value); }, Option);
}

int BoundedValue(const QString &Value, const QString &Option, int Least, int Most, const QString &What)
{
    // Text that is no integer fails here with the conversion's own words; the range message below
    // is for real numbers only. For --parallel 0 it reads "--parallel: '0' ist keine gültige
    // Anzahl (1 bis 1024)."
    const std::int32_t N = IntegerValue(Value, Option);
    if (N < Least || N > Most)
        Usage(QStringLiteral("%1: '%2' ist %3 (%4 bis %5).").arg(Option, Value, What).arg(Least).arg(Most));
    return N;
}

TPatternPtr PatternValue(const QString &Option, const QString &Value)
{
    QString Fault;
    TPatternPtr Compiled = TPattern::Compile(Value, Fault);
    // A null pointer means that the pattern did not compile, and Fault then holds the reason for
    // the message.
    if (!Compiled)
        Usage(QStringLiteral("%1: %2.").arg(Option, Fault));
    return Compiled;
}

void NoArguments(TCtlOptions &, const QStringList &Args)
{
    // All surplus arguments are shown in one message, not just the first.
    if (!Args.isEmpty())
        Usage(QStringLiteral("Zu viele Argumente: %1").arg(Args.join(u' ')));
}

// ---------------------------------------------------------------- the list

const TSubcommands &CtlSubcommands()
{
    // References to the objects the four functions return; the order here is also the order in
    // which CtlOptionEntries() meets the subcommands' own options.
    static const TSubcommands List = {FindCommand(), SendCommand(), EventsCommand(), ShellCommand()};
    return List;
}

const TOptions &CtlOptionEntries()
{
    // Built once, on the first call. The loop skips whatever is in Shared, and those follow once
    // at the end: of the eight options of "events", five are added in the loop, while --all,
    // --parallel and --wait wait for the end. An option that a second subcommand starts to take
    // must be added to Shared, or it is listed twice.
    static const TOptions List = [] {
        TOptions All(std::begin(CommonOptions), std::end(CommonOptions));
        const std::vector<const TOption *> Shared = {&AllOption(), &ParallelOption(), &WaitOption()};
        for (const TSubcommand &Command : CtlSubcommands())
            for (const TOption *Own : Command.Options)
                if (std::find(Shared.begin(), Shared.end(), Own) == Shared.end())
                    All.push_back(*Own);
        for (const TOption *Option : Shared)
            All.push_back(*Option);
        return All;
    }();
    return List;
}

const TSubcommand *FindSubcommand(const QString &Name)
{
    // The match is exact, including case. An unknown name gives null, which callers have to
    // expect.
    for (const TSubcommand &Command : CtlSubcommands())
        if (Name == QLatin1String(Command.Name))
            return &Command;
    return nullptr;
}

void CheckCombinations(const TCtlOptions &Options)
{
    // Usage raises, so the subcommand's own Check runs only when none of the general rules is
    // broken. Check may be null, as it is for "find" and "events".
    for (const TCombination &Rule : Combinations)
        if (Rule.Breaks(Options))
            Usage(QString::fromUtf8(Rule.Message));
    if (Options.Command->Check)
        Options.Command->Check(Options);
}

bool Takes(const TSubcommand &Command, const TOption &Option)
{
    // Compares addresses, not names: pass the object itself, as CtlOptionEntries() refers to it. A
    // copy of an option that is not common would be reported as not taken.
    return Option.Common || std::find(Command.Options.begin(), Command.Options.end(), &Option) != Command.Options.end();
}

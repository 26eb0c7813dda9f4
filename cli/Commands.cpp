/*
 * Defines brenvoctl's options and subcommands as two constant tables, together with the functions
 * that check and store what was typed. ParseCtlOptions looks up the subcommand here, lets the
 * option entries and the subcommand's argument reader write into a TCtlOptions, and has
 * CheckCombinations judge the whole. The small converters turn text into ports, milliseconds,
 * bounded numbers and patterns; whatever they refuse leaves through Usage as an exception, so a
 * value that reaches TCtlOptions has passed its check. The function that carries out a subcommand
 * sits in its table row and is called by main once parsing is done.
 */
#include "cli/Commands.h"

#include "cli/Terminal.h"
#include "client/BrenvoClient.h"

#include <cmath>

namespace {

// A conversion failure becomes a usage error with the window's words,
// after the option's name when there is one.
template <class F>
auto Converted(F Convert, const QString &Option = QString())
{
    // Only EConvertError is translated; other exceptions pass through unchanged. The catch branch
    // has no return value because Usage does not come back.
    try {
        return Convert();
    } catch (const EConvertError &E) {
        Usage((Option.isEmpty() ? QString() : Option + QStringLiteral(": ")) + WithFullStop(E.Message()));
    }
}

std::uint16_t Port(const QString &Text, const QString &Option, const QString &What)
{
    const std::uint16_t Value = Converted([&] { return PortFromText(Text); }, Option);
    // The conversion can yield 0 without a fault, so it is refused here. Callers can rely on 1 to
    // 65535.
    if (Value == 0)
        Usage(QStringLiteral("%1: 0 ist kein gültiger %2 (1 bis 65535).").arg(Option, What));
    return Value;
}

// Seconds as text, fractions allowed, to whole milliseconds that fit an int. The decimal sign is a
// point whatever the locale, so "1.5" gives 1500 and "1,5" is refused.
int TimeoutMs(const QString &Text)
{
    bool Ok = false;
    // Blank text skips the conversion and leaves Ok false, which the next check turns into the
    // usage error.
    const double Seconds = Text.trimmed().isEmpty() ? -1 : Text.toDouble(&Ok);
    if (!Ok || !std::isfinite(Seconds) || Seconds < 0 || Seconds * 1000 > 2147483647.0)
        Usage(QStringLiteral("'%1' ist keine gültige Zeit in Sekunden.").arg(Text));
    // Rounded up so that a tiny time does not turn into 0, which --timeout takes as no limit at
    // all: 0.0004 s is 0.4 ms and becomes 1. A typed 0 stays 0.
    const int Ms = int(std::ceil(Seconds * 1000));
    return Seconds > 0 && Ms == 0 ? 1 : Ms;
}

// ---------------------------------------------------------------- options

void ApplyHost(TCtlOptions &O, const QString &Value)
{
    if (Value.trimmed().isEmpty())
        Usage(QStringLiteral("-H/--host: Es fehlt der Rechner der Instanz (Name oder IPv4-Adresse)."));
    // Kept as typed, blanks around it and repeats included. The rules on several hosts count
    // entries, so the same host given twice counts as two.
    O.Hosts << Value;
}

// A whole number from Least to Most, or a usage error in the option's words.
int Bounded(const QString &Value, const QString &Option, int Least, int Most, const QString &What)
{
    // Text that is no 32-bit number already fails here with the conversion's own message; the
    // range message below is for numbers that are merely too small or too large.
    const std::int32_t N = Converted([&] { return StrToInt(Value); }, Option);
    if (N < Least || N > Most)
        Usage(QStringLiteral("%1: '%2' ist %3 (%4 bis %5).").arg(Option, Value, What).arg(Least).arg(Most));
    return N;
}

// A pattern compiled once, here; an invalid one is a usage error that names
// the option and the position of the fault.
TPatternPtr Pattern(const QString &Option, const QString &Value)
{
    QString Fault;
    TPatternPtr Compiled = TPattern::Compile(Value, Fault);
    // A null pointer is the sign of an invalid pattern, and Fault then holds the reason. The
    // patterns stored in the options are therefore not null.
    if (!Compiled)
        Usage(QStringLiteral("%1: %2.").arg(Option, Fault));
    return Compiled;
}

void ApplyCount(TCtlOptions &O, const QString &Value)
{
    const std::int32_t N = Converted([&] { return StrToInt(Value); });
    // Zero is refused here, unlike with --repeat, where it means without end.
    if (N < 1)
        Usage(QStringLiteral("'%1' ist keine gültige Anzahl (ab 1).").arg(Value));
    O.Count = N;
}

// Each row gives the short name or null, the long name, the name of the value, the help text,
// whether all subcommands take the option, and the function that stores it. A null value name
// makes it a switch, whose function gets an empty string. A null help text, as for --raw, keeps
// the option out of the help's option list. The row order is also the order of that list, of
// misuse reports and of application within each parsing pass.
const std::vector<TOptionEntry> Options = {
    {"H", "host", "HOST",
     QStringLiteral("Rechner der Instanz (Vorgabe %1); mehrmals\n"
                    "angegeben: jede dieser Instanzen")
         .arg(QLatin1String(BrenvoDefaultHost)),
     true, ApplyHost},
    {"p", "port", "PORT", QStringLiteral("Kommando-Port (Vorgabe %1)").arg(BrenvoDefaultCommandPort), true,
     [](TCtlOptions &O, const QString &V) {
         O.CommandPort = Port(V, QStringLiteral("-p/--port"), QStringLiteral("Kommando-Port"));
     }},
    {"e", "event-port", "PORT", QStringLiteral("Ereignis-Port (Vorgabe %1)").arg(BrenvoDefaultEventPort), true,
     [](TCtlOptions &O, const QString &V) {
         O.EventPort = Port(V, QStringLiteral("-e/--event-port"), QStringLiteral("Ereignis-Port"));
     }},
    {nullptr, "find", nullptr, "Den Rechner vor dem Verbinden suchen (Broadcast)", true,
     [](TCtlOptions &O, const QString &) { O.Find = true; }},
    {nullptr, "connect-timeout", "SEK",
     QStringLiteral("Höchstdauer eines Verbindungsaufbaus (Vorgabe %1)")
         .arg(SecondsText(TCtlOptions::DefaultConnectTimeoutMs)),
     true, [](TCtlOptions &O, const QString &V) { O.ConnectTimeoutMs = TimeoutMs(V); }},
    {nullptr, "keepalive", "SEK",
     QStringLiteral("Eine verschwundene Instanz (Strom, Kabel, Netz\n"
                    "weg) nach höchstens so vielen Sekunden als\n"
                    "Fehler melden (Vorgabe %1; 0: nie)")
         .arg(BrenvoDefaultKeepAliveSeconds),
     true,
     [](TCtlOptions &O, const QString &V) {
         O.KeepAliveSeconds =
             Bounded(V, QStringLiteral("--keepalive"), 0, 65534, QStringLiteral("keine gültige Zeit in Sekunden"));
     }},
    {nullptr, "timestamps", nullptr,
     "Jeder Zeile Datum und Uhrzeit voranstellen\n"
     "(ISO 8601, Ortszeit, Millisekunden)",
     true, [](TCtlOptions &O, const QString &) { O.Timestamps = true; }},
    {nullptr, "json", nullptr,
     "Ein JSON-Objekt je Anfrage, Antwort oder Ereignis\n"
     "(JSON Lines); shell --log schreibt dann auch JSON",
     true, [](TCtlOptions &O, const QString &) { O.Json = true; }},
    {nullptr, "journal", nullptr,
     "Jeden Datensatz als Eintrag ins Journal von systemd, mit\n"
     "eigenen Feldern (BRENVO_INSTANCE, BRENVO_KIND ...); von selbst,\n"
     "wenn die Standardausgabe das Journal ist",
     true, [](TCtlOptions &O, const QString &) { O.Journal = true; }},
    {nullptr, "timeout", "SEK",
     "Den Befehl nach SEK Sekunden beenden, Rückgabewert\n"
     "124 (shell: jede Anfrage und jedes Warten; 0: nie)",
     true, [](TCtlOptions &O, const QString &V) { O.TimeoutMs = TimeoutMs(V); }},
    // The subcommands' own, in the order their misuse is reported.
    {nullptr, "raw", nullptr, QString(), false, [](TCtlOptions &O, const QString &) { O.Raw = true; }},
    {nullptr, "fields", nullptr, "jedes Feld der Antwort auf einer eigenen Zeile", false,
     [](TCtlOptions &O, const QString &) { O.Fields = true; }},
    {nullptr, "repeat", "N", "die Anfrage N-mal senden (0: bis Strg+C)", false,
     [](TCtlOptions &O, const QString &V) {
         // Negative numbers must stay out: the rule for --interval reads a negative Repeat as
         // "--repeat was not given". 0 is valid and means until interrupted.
         O.Repeat = Bounded(V, QStringLiteral("--repeat"), 0, 2147483647, QStringLiteral("keine gültige Anzahl"));
     }},
    {nullptr, "interval", "SEK",
     QStringLiteral("mit --repeat: eine Anfrage alle SEK\n"
                    "Sekunden (Vorgabe %1)")
         .arg(SecondsText(TCtlOptions::DefaultIntervalMs)),
     false, [](TCtlOptions &O, const QString &V) { O.IntervalMs = TimeoutMs(V); }},
    {nullptr, "count", "N", "nach N ausgegebenen Zeilen enden", false, ApplyCount},
    {nullptr, "match", "RE",
     "nur Zeilen, auf die RE passt (mehrmals:\n"
     "auf die einer der Ausdrücke passt)",
     false, [](TCtlOptions &O, const QString &V) { O.Filter.Match.push_back(Pattern(QStringLiteral("--match"), V)); }},
    {nullptr, "exclude", "RE",
     "keine Zeilen, auf die RE passt\n"
     "(mehrmals möglich)",
     false,
     [](TCtlOptions &O, const QString &V) { O.Filter.Exclude.push_back(Pattern(QStringLiteral("--exclude"), V)); }},
    {nullptr, "until", "RE",
     "nach der ersten ausgegebenen Zeile\n"
     "enden, auf die RE passt",
     false,
     [](TCtlOptions &O, const QString &V) {
         // The function runs once per value given, so a second --until finds the first one's
         // pattern here. Without the check it would silently replace it.
         if (O.Until)
             Usage(QStringLiteral("Die Option --until gilt nur einmal."));
         O.Until = Pattern(QStringLiteral("--until"), V);
     }},
    {nullptr, "follow", nullptr, "nach einem Verbindungsverlust neu verbinden", false,
     [](TCtlOptions &O, const QString &) { O.Follow = true; }},
    {nullptr, "all", nullptr,
     "jede antwortende Instanz\n"
     "(find: ausgeben; sonst: jede ansprechen)",
     false, [](TCtlOptions &O, const QString &) { O.All = true; }},
    {nullptr, "parallel", "N",
     QStringLiteral("höchstens N Instanzen zugleich\n"
                    "(Vorgabe %1)")
         .arg(TCtlOptions::DefaultParallel),
     false,
     [](TCtlOptions &O, const QString &V) {
         O.Parallel = Bounded(V, QStringLiteral("--parallel"), 1, 1024, QStringLiteral("keine gültige Anzahl"));
     }},
    {nullptr, "wait", "SEK",
     QStringLiteral("bis zu SEK Sekunden auf die Instanz warten: ein\n"
                    "abgewiesener oder unerreichbarer Verbindungsaufbau\n"
                    "wird wiederholt (nach %1 s, dann doppelt so lange\n"
                    "bis %2 s)")
         .arg(SecondsText(TCtlOptions::RetryFirstWaitMs), SecondsText(TCtlOptions::RetryLongestWaitMs)),
     false, [](TCtlOptions &O, const QString &V) { O.WaitMs = TimeoutMs(V); }},
    {nullptr, "log", "DATEI",
     "Kommandos, Antworten und Ereignisse mit\n"
     "Zeitstempel an DATEI anhängen",
     false, [](TCtlOptions &O, const QString &V) { O.LogFile = V; }},
};

// ---------------------------------------------------------------- arguments

void NoArguments(TCtlOptions &, const QStringList &Args)
{
    // The subcommand's own name has already been taken off the list, so anything left is too much:
    // "find a b" reports "a b".
    if (!Args.isEmpty())
        Usage(QStringLiteral("Zu viele Argumente: %1").arg(Args.join(u' ')));
}

void SendArguments(TCtlOptions &O, const QStringList &Args)
{
    // Raw must be settled before this runs, which is why switches are applied ahead of the
    // arguments. It decides whether the first argument is a whole line or an ID.
    if (O.Raw) {
        // Several words are not joined, since the spacing between them is lost once the shell has
        // split them. An empty string in quotes still counts as the one line.
        if (Args.size() != 1)
            Usage(Args.isEmpty() ? QStringLiteral("Es fehlt die zu sendende Zeile.")
                                 : QStringLiteral("Mit --raw wird genau eine Zeile gesendet; Leerzeichen "
                                                  "in der Zeile stehen in Anführungszeichen."));
        O.RawLine = Args.first();
        return;
    }
    if (Args.isEmpty())
        Usage(QStringLiteral("Es fehlt die Kommando-ID."));
    // Converted without an option name, so the message stands alone. Only the ID has to be a
    // number; for "send 5 a b" it is 5 and the parameters are "a" and "b".
    O.ID = Converted([&] { return StrToInt(Args.first()); });
    // Taken over as text, without a check; with nothing after the ID the list is empty.
    O.Params = Args.mid(1);
}

// Options that each make sense but not together, checked once the whole
// line is read: what breaks the rule, and what is said.
struct TCombination {
    // May follow O.Command without a test, so the rules can only be run on options whose
    // subcommand has been found.
    bool (*Breaks)(const TCtlOptions &O);
    const char *Message; // German
};

// Checked from top to bottom, and the first broken rule is the one reported: "--all --find -H x"
// hears only about --host. OneInstance stands for the shell in two of the rules. IntervalMs counts
// as given from 0 upwards, which works because TimeoutMs does not return negative values.
const TCombination Combinations[] = {
    {[](const TCtlOptions &O) { return O.All && !O.Hosts.isEmpty(); },
     "Die Option --all sucht die Instanzen selbst; -H/--host geht nicht mit ihr zusammen."},
    {[](const TCtlOptions &O) { return O.All && O.Find; },
     "Die Option --all sucht die Instanzen selbst; --find geht nicht mit ihr zusammen."},
    {[](const TCtlOptions &O) { return O.Find && O.Hosts.size() > 1; },
     "Die Option --find sucht eine Instanz; mehrere -H/--host gehen nicht mit ihr zusammen."},
    {[](const TCtlOptions &O) { return O.Command->OneInstance && O.Hosts.size() > 1; },
     "„shell“ spricht mit einer Instanz: -H/--host nur einmal."},
    {[](const TCtlOptions &O) { return O.Raw && O.Fields; }, "Die Option --fields gilt nur ohne --raw."},
    {[](const TCtlOptions &O) { return O.Journal && O.Command->OneInstance && TerminalPolicy().Interactive; },
     "Die interaktive „shell“ schreibt auf das Terminal; --journal gilt nur ohne Terminal an Ein- und Ausgabe."},
    {[](const TCtlOptions &O) { return O.IntervalMs >= 0 && O.Repeat < 0; },
     "Die Option --interval gilt nur mit --repeat."},
};

// Each row holds the name, the calls shown in the help, the long names of the options the
// subcommand takes beyond the common ones, the reader for its arguments and the function that runs
// it. An option missing from the third part is refused for that subcommand, so a new one needs its
// name here as well as a row in Options. The row order shows in the help, in the short usage and
// in messages that list subcommands.
const std::vector<TSubcommand> Subcommands = {
    {"find",
     {{"find [--all]", QStringLiteral("Brenvo im lokalen Netz suchen (Broadcast an den\n"
                                      "Kommando-Port) und die Adresse der ersten Antwort\n"
                                      "ausgeben; mit --all jede Instanz, die binnen %1 s\n"
                                      "antwortet, eine Adresse je Zeile.")
                           .arg(SecondsText(BrenvoDiscoveryWaitMs))}},
     {"all"},
     NoArguments,
     RunFind},
    {"send",
     {{"send ID [PARAMETER...]", "Das Kommando \"ID;PARAMETER;...\" senden und die\n"
                                 "Antwortzeile unverändert ausgeben."},
      {"send --raw ZEILE", "Die Zeile unverändert senden, die Antwort ausgeben."},
      {"send --repeat N [--interval SEK] ...", "Dieselbe Anfrage N-mal, eine alle SEK Sekunden;\n"
                                               "jede Antwort wird ausgegeben."}},
     {"raw", "fields", "repeat", "interval", "all", "parallel", "wait"},
     SendArguments,
     RunSend},
    {"events",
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
     {"count", "match", "exclude", "until", "follow", "all", "parallel", "wait"},
     NoArguments,
     RunEvents},
    {"shell",
     {{"shell [--log DATEI]", "Interaktive Sitzung: jede Zeile ist ein Kommando\n"
                              "\"ID;Parameter\" oder, mit \"!\" davor, eine Zeile zum\n"
                              "unveränderten Senden. Ohne Terminal an der Eingabe\n"
                              "werden die Zeilen der Eingabe gesendet (Skripte).\n"
                              "Eine Zeile \"?RE\" wartet auf ein Ereignis, auf das RE\n"
                              "passt, seit der vorigen Anfrage; sie wird nicht\n"
                              "gesendet."}},
     {"log", "wait"},
     NoArguments,
     RunShell,
     true,
     true},
};

} // namespace

const std::vector<TSubcommand> &CtlSubcommands()
{
    return Subcommands;
}

const std::vector<TOptionEntry> &CtlOptionEntries()
{
    return Options;
}

// Matches the full name with case, so neither "Send" nor "ev" is found. The pointer leads into the
// constant table and stays valid while the program runs; null means unknown, and the caller must
// turn that into an error.
const TSubcommand *FindSubcommand(const QString &Name)
{
    for (const TSubcommand &C : Subcommands)
        if (Name == QLatin1String(C.Name))
            return &C;
    return nullptr;
}

void CheckCombinations(const TCtlOptions &O)
{
    // Usage raises, so the loop ends at the first broken rule and a normal return means that none
    // was broken.
    for (const TCombination &Rule : Combinations)
        if (Rule.Breaks(O))
            Usage(QString::fromUtf8(Rule.Message));
}

bool Takes(const TSubcommand &Command, const TOptionEntry &Option)
{
    if (Option.Common)
        return true;
    // Compares the characters, not the pointers, because the name is written once in each table.
    // The spelling must agree exactly with the option's long name, without the dashes.
    for (const char *Own : Command.Options)
        if (qstrcmp(Own, Option.Long) == 0)
            return true;
    return false;
}

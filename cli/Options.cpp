#include "cli/Options.h"

#include "client/BrenvoClient.h"

#include <QCommandLineParser>

#include <cmath>

namespace {

const QStringList Commands = {QStringLiteral("find"), QStringLiteral("send"), QStringLiteral("events"),
                              QStringLiteral("shell")};

// Which subcommand may take which of the options that are not common to all.
struct TOwnOption {
    const char *Name;
    const char *Command;
};
constexpr TOwnOption OwnOptions[] = {
    {"raw", "send"}, {"fields", "send"}, {"count", "events"}, {"follow", "events"}, {"all", "find"}, {"log", "shell"},
};

[[noreturn]] void Usage(const QString &Message)
{
    throw EUsageError(Message);
}

// A conversion failure becomes a usage error with the window's words,
// after the option's name when there is one.
template <class F>
auto Converted(F Convert, const QString &Option = QString())
{
    try {
        return Convert();
    } catch (const EConvertError &E) {
        Usage((Option.isEmpty() ? QString() : Option + QStringLiteral(": ")) + WithFullStop(E.Message()));
    }
}

std::uint16_t Port(const QString &Text, const QString &Option, const QString &What)
{
    const std::uint16_t Value = Converted([&] { return PortFromText(Text); }, Option);
    if (Value == 0)
        Usage(QStringLiteral("%1: 0 ist kein gültiger %2 (1 bis 65535).").arg(Option, What));
    return Value;
}

int TimeoutMs(const QString &Text)
{
    bool Ok = false;
    const double Seconds = Text.trimmed().isEmpty() ? -1 : Text.toDouble(&Ok);
    if (!Ok || !std::isfinite(Seconds) || Seconds < 0 || Seconds * 1000 > 2147483647.0)
        Usage(QStringLiteral("'%1' ist keine gültige Zeit in Sekunden.").arg(Text));
    const int Ms = int(std::ceil(Seconds * 1000));
    return Seconds > 0 && Ms == 0 ? 1 : Ms;
}

} // namespace

QString CtlShortUsage()
{
    return QStringLiteral("Aufruf: brenvoctl [Optionen] find|send|events|shell [Argumente]\n"
                          "Mehr mit: brenvoctl --help\n");
}

QString CtlHelpText()
{
    return QStringLiteral("Aufruf: brenvoctl [Optionen] BEFEHL [Argumente]\n"
                          "\n"
                          "Bedient eine laufende Brenvo-Instanz über ihren Kommando- und Ereigniskanal.\n"
                          "\n"
                          "Befehle:\n"
                          "  find [--all]               Brenvo im lokalen Netz suchen (Broadcast an den\n"
                          "                             Kommando-Port) und die Adresse der ersten Antwort\n"
                          "                             ausgeben; mit --all jede Instanz, die binnen 3 s\n"
                          "                             antwortet, eine Adresse je Zeile.\n"
                          "  send ID [PARAMETER...]     Das Kommando \"ID;PARAMETER;...\" senden und die\n"
                          "                             Antwortzeile unverändert ausgeben.\n"
                          "  send --raw ZEILE           Die Zeile unverändert senden, die Antwort ausgeben.\n"
                          "  events [--count N] [--follow]\n"
                          "                             Ereigniszeilen ausgeben, sobald sie eintreffen; Ende\n"
                          "                             nach N Zeilen oder wenn Brenvo den Kanal schließt.\n"
                          "                             Mit --follow wird eine verlorene Verbindung neu\n"
                          "                             aufgebaut (nach 0,5 s, dann doppelt so lange bis\n"
                          "                             10 s), bis N Zeilen da sind oder Strg+C.\n"
                          "  shell [--log DATEI]        Interaktive Sitzung: jede Zeile ist ein Kommando\n"
                          "                             \"ID;Parameter\" oder, mit \"!\" davor, eine Zeile zum\n"
                          "                             unveränderten Senden. Ohne Terminal an der Eingabe\n"
                          "                             werden die Zeilen der Eingabe gesendet (Skripte).\n"
                          "\n"
                          "Optionen:\n"
                          "  -H, --host HOST            Rechner der Instanz (Vorgabe 127.0.0.1)\n"
                          "  -p, --port PORT            Kommando-Port (Vorgabe 31285)\n"
                          "  -e, --event-port PORT      Ereignis-Port (Vorgabe 31286)\n"
                          "      --find                 Den Rechner vor dem Verbinden suchen (Broadcast)\n"
                          "      --connect-timeout SEK  Höchstdauer eines Verbindungsaufbaus (Vorgabe 10)\n"
                          "      --timestamps           Jeder Zeile Datum und Uhrzeit voranstellen\n"
                          "                             (ISO 8601, Ortszeit, Millisekunden)\n"
                          "      --json                 Ein JSON-Objekt je Anfrage, Antwort oder Ereignis\n"
                          "                             (JSON Lines); shell --log schreibt dann auch JSON\n"
                          "      --fields               send: jedes Feld der Antwort auf einer eigenen Zeile\n"
                          "      --count N              events: nach N Zeilen enden\n"
                          "      --follow               events: nach einem Verbindungsverlust neu verbinden\n"
                          "      --all                  find: alle antwortenden Instanzen ausgeben\n"
                          "      --log DATEI            shell: Kommandos, Antworten und Ereignisse mit\n"
                          "                             Zeitstempel an DATEI anhängen\n"
                          "  -h, --help                 Diese Hilfe\n"
                          "      --version              Die Version\n"
                          "\n"
                          "Parameter, die mit \"-\" beginnen, stehen hinter \"--\": brenvoctl send -- -1 a\n"
                          "\n"
                          "Auf einem Terminal werden Steuerzeichen der Instanz sichtbar gezeigt (ESC als ^[).\n"
                          "\n"
                          "Rückgabewerte: 0 Erfolg, 1 Netz- oder Instanzfehler, 2 falscher Aufruf,\n"
                          "130 abgebrochen (Strg+C), 141 Leser der Ausgabe fort, 143 beendet (SIGTERM).\n");
}

TCtlOptions ParseCtlOptions(const QStringList &Arguments)
{
    QCommandLineParser P;
    P.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption Host({QStringLiteral("H"), QStringLiteral("host")}, QString(), QStringLiteral("HOST"));
    const QCommandLineOption CommandPortOption({QStringLiteral("p"), QStringLiteral("port")}, QString(),
                                               QStringLiteral("PORT"));
    const QCommandLineOption EventPort({QStringLiteral("e"), QStringLiteral("event-port")}, QString(),
                                       QStringLiteral("PORT"));
    const QCommandLineOption Find(QStringLiteral("find"));
    const QCommandLineOption Timeout(QStringLiteral("connect-timeout"), QString(), QStringLiteral("SEK"));
    const QCommandLineOption Timestamps(QStringLiteral("timestamps"));
    const QCommandLineOption Json(QStringLiteral("json"));
    const QCommandLineOption Raw(QStringLiteral("raw"));
    const QCommandLineOption Fields(QStringLiteral("fields"));
    const QCommandLineOption Count(QStringLiteral("count"), QString(), QStringLiteral("N"));
    const QCommandLineOption Log(QStringLiteral("log"), QString(), QStringLiteral("DATEI"));
    const QCommandLineOption Follow(QStringLiteral("follow"));
    const QCommandLineOption All(QStringLiteral("all"));
    const QCommandLineOption Help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption Version(QStringLiteral("version"));
    P.addOptions({Host, CommandPortOption, EventPort, Find, Timeout, Timestamps, Json, Raw, Fields, Count, Log, Follow,
                  All, Help, Version});

    if (!P.parse(Arguments))
        Usage(P.errorText());

    TCtlOptions O;
    if (P.isSet(Help)) {
        O.Action = TCtlOptions::TAction::Help;
        return O;
    }
    if (P.isSet(Version)) {
        O.Action = TCtlOptions::TAction::Version;
        return O;
    }

    QStringList Args = P.positionalArguments();
    if (Args.isEmpty())
        Usage(QStringLiteral("Kein Befehl angegeben."));
    O.Command = Args.takeFirst();
    if (!Commands.contains(O.Command))
        Usage(QStringLiteral("Unbekannter Befehl: %1").arg(O.Command));
    for (const TOwnOption &Own : OwnOptions)
        if (P.isSet(QString::fromLatin1(Own.Name)) && O.Command != QLatin1String(Own.Command))
            Usage(QStringLiteral("Die Option --%1 gilt nur für „%2“.")
                      .arg(QLatin1String(Own.Name), QLatin1String(Own.Command)));

    if (P.isSet(Host)) {
        O.Host = P.value(Host);
        if (O.Host.trimmed().isEmpty())
            Usage(QStringLiteral("-H/--host: Es fehlt der Rechner der Instanz (Name oder IPv4-Adresse)."));
    }
    if (P.isSet(CommandPortOption))
        O.CommandPort = Port(P.value(CommandPortOption), QStringLiteral("-p/--port"), QStringLiteral("Kommando-Port"));
    if (P.isSet(EventPort))
        O.EventPort = Port(P.value(EventPort), QStringLiteral("-e/--event-port"), QStringLiteral("Ereignis-Port"));
    if (P.isSet(Timeout))
        O.ConnectTimeoutMs = TimeoutMs(P.value(Timeout));
    O.Find = P.isSet(Find);
    O.Timestamps = P.isSet(Timestamps);
    O.Json = P.isSet(Json);

    if (O.Command == QLatin1String("send")) {
        O.Raw = P.isSet(Raw);
        O.Fields = P.isSet(Fields);
        if (O.Raw) {
            if (O.Fields)
                Usage(QStringLiteral("Die Option --fields gilt nur ohne --raw."));
            if (Args.size() != 1)
                Usage(Args.isEmpty() ? QStringLiteral("Es fehlt die zu sendende Zeile.")
                                     : QStringLiteral("Mit --raw wird genau eine Zeile gesendet; Leerzeichen "
                                                      "in der Zeile stehen in Anführungszeichen."));
            O.RawLine = Args.first();
        } else {
            if (Args.isEmpty())
                Usage(QStringLiteral("Es fehlt die Kommando-ID."));
            O.ID = Converted([&] { return StrToInt(Args.first()); });
            O.Params = Args.mid(1);
        }
        return O;
    }

    if (!Args.isEmpty())
        Usage(QStringLiteral("Zu viele Argumente: %1").arg(Args.join(u' ')));
    if (P.isSet(Count)) {
        const std::int32_t N = Converted([&] { return StrToInt(P.value(Count)); });
        if (N < 1)
            Usage(QStringLiteral("'%1' ist keine gültige Anzahl (ab 1).").arg(P.value(Count)));
        O.Count = N;
    }
    if (P.isSet(Log))
        O.LogFile = P.value(Log);
    O.Follow = P.isSet(Follow);
    O.All = P.isSet(All);
    return O;
}

/*
 * Turns a command line into a TCtlOptions and builds the usage and help texts, both from the same
 * tables of subcommands and options. ParseCtlOptions declares the table's options to Qt's parser,
 * then lets the table entries and the chosen subcommand fill in the result, in an order that
 * matters because one step may change what a later one means. A command line it cannot accept
 * leaves as an EUsageError and no options are returned.
 */
#include "cli/Options.h"

#include "cli/Commands.h"

#include <QCommandLineParser>

namespace {

[[noreturn]] void Usage(const QString &Message)
{
    throw EUsageError(Message);
}

QStringList Names(const TOptionSpec &Spec)
{
    QStringList N;
    if (Spec.Short)
        N << QLatin1String(Spec.Short);
    // Every option has its long name here, so ParseCtlOptions can look options up by that name
    // alone, whichever form was typed.
    N << QLatin1String(Spec.Long);
    return N;
}

// „find“, „find“ und „send“, „find“, „send“ und „events“.
QString OwnersOf(const TOptionSpec &Spec)
{
    QStringList Owners;
    for (const TSubcommand &C : CtlSubcommands())
        if (Takes(C, Spec))
            Owners << QStringLiteral("„%1“").arg(QLatin1String(C.Name));
    // With no owner or one there is no "und" to place, and takeLast below needs a list that is not
    // empty.
    if (Owners.size() < 2)
        return Owners.join(QString());
    const QString Last = Owners.takeLast();
    return Owners.join(QStringLiteral(", ")) + QStringLiteral(" und ") + Last;
}

// The column where help texts start, and a row of the help: the left part,
// and the text with its later lines in the same column.
constexpr int HelpColumn = 29;

QString HelpRow(const QString &Left, const QString &Text)
{
    QString Row = QStringLiteral("  ") + Left;
    const QStringList Lines = Text.split(u'\n');
    // At least one blank must separate the two parts. A Left of 26 characters makes Row 28 long
    // and gets one blank; with 27 it is 29 long, so the text starts on the next line.
    if (Row.size() + 1 > HelpColumn)
        Row += u'\n' + QString(HelpColumn, u' ');
    else
        Row += QString(HelpColumn - Row.size(), u' ');
    Row += Lines.join(u'\n' + QString(HelpColumn, u' '));
    return Row + u'\n';
}

QString OptionCall(const TOptionSpec &Spec)
{
    // Four blanks are as wide as "-x, ", so the long names line up whether or not there is a short
    // one.
    QString Call = Spec.Short ? QStringLiteral("-%1, ").arg(QLatin1String(Spec.Short)) : QStringLiteral("    ");
    Call += QStringLiteral("--") + QLatin1String(Spec.Long);
    if (Spec.Value)
        Call += u' ' + QLatin1String(Spec.Value);
    return Call;
}

} // namespace

QString SingleHost(const TCtlOptions &O)
{
    return O.Hosts.isEmpty() ? QString::fromLatin1(BrenvoDefaultHost) : O.Hosts.first();
}

QString CtlShortUsage()
{
    QStringList Names;
    for (const TSubcommand &C : CtlSubcommands())
        Names << QLatin1String(C.Name);
    return QStringLiteral("Aufruf: brenvoctl [Optionen] %1 [Argumente]\nMehr mit: brenvoctl --help\n")
        .arg(Names.join(u'|'));
}

QString CtlHelpText()
{
    QString T = QStringLiteral("Aufruf: brenvoctl [Optionen] BEFEHL [Argumente]\n"
                               "\n"
                               "Bedient eine laufende Brenvo-Instanz über ihren Kommando- und Ereigniskanal.\n"
                               "\n"
                               "Befehle:\n");
    // A subcommand has a row for each of its forms of call, not just one.
    for (const TSubcommand &C : CtlSubcommands())
        for (const TSubcommand::TUsage &U : C.Usage)
            T += HelpRow(QString::fromUtf8(U.Call), QString::fromUtf8(U.Help));
    T += QStringLiteral("\nOptionen:\n");
    for (const TOptionSpec &Spec : CtlOptionSpecs()) {
        if (!Spec.Help)
            continue; // shown with its subcommand's call
        QString Help = QString::fromUtf8(Spec.Help);
        if (!Spec.Common) {
            QStringList Owners;
            for (const TSubcommand &C : CtlSubcommands())
                if (Takes(C, Spec))
                    Owners << QLatin1String(C.Name);
            Help = Owners.join(QStringLiteral(", ")) + QStringLiteral(": ") + Help;
        }
        T += HelpRow(OptionCall(Spec), Help);
    }
    // These two are not in the option table; ParseCtlOptions declares them by hand, so their rows
    // are written by hand too.
    T += HelpRow(QStringLiteral("-h, --help"), QStringLiteral("Diese Hilfe"));
    T += HelpRow(QStringLiteral("    --version"), QStringLiteral("Die Version"));
    T += QStringLiteral("\n"
                        "Parameter, die mit \"-\" beginnen, stehen hinter \"--\": brenvoctl send -- -1 a\n"
                        "\n"
                        "Mehrere Instanzen (-H mehrmals, oder --all): jede Zeile beginnt mit der Adresse\n"
                        "ihrer Instanz und \": \", ein JSON-Objekt nennt sie unter \"address\"; Rückgabewert 0\n"
                        "nur, wenn es bei jeder Instanz gelang.\n"
                        "\n"
                        "Auf einem Terminal werden Steuerzeichen der Instanz sichtbar gezeigt (ESC als ^[).\n"
                        "\n"
                        "Rückgabewerte: 0 Erfolg, 1 Netz- oder Instanzfehler, 2 falscher Aufruf,\n"
                        "130 abgebrochen (Strg+C), 141 Leser der Ausgabe fort, 143 beendet (SIGTERM).\n");
    return T;
}

// Arguments starts with the program's name, which Qt's parser skips. After Help or Version the
// result's Command is still null, so Action has to be looked at first.
TCtlOptions ParseCtlOptions(const QStringList &Arguments)
{
    QCommandLineParser P;
    // "-ab" is read as -a and -b, or as -a with the value "b" if -a takes one.
    P.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // An empty value name makes the option a switch for Qt; with a name the parser insists on a
    // value.
    for (const TOptionSpec &Spec : CtlOptionSpecs())
        P.addOption(QCommandLineOption(Names(Spec), QString(), Spec.Value ? QLatin1String(Spec.Value) : QString()));
    const QCommandLineOption Help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption Version(QStringLiteral("version"));
    P.addOptions({Help, Version});
    // parse only reports a failure, where process would print and exit by itself; so the error can
    // take the same way out as the others.
    if (!P.parse(Arguments))
        Usage(P.errorText());

    TCtlOptions O;
    // Looked at before the subcommand, so that --help works without one. Given both, help wins
    // over the version.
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
    const QString Name = Args.takeFirst();
    O.Command = FindSubcommand(Name);
    if (!O.Command)
        Usage(QStringLiteral("Unbekannter Befehl: %1").arg(Name));
    const TSubcommand &Command = *O.Command;

    auto IsSet = [&](const TOptionSpec &Spec) { return P.isSet(QLatin1String(Spec.Long)); };
    // A switch is applied once, however often it was given. An option with a value is applied for
    // each occurrence, in the order of the command line: -H a -H b applies a, then b.
    auto Apply = [&](const TOptionSpec &Spec) {
        if (!Spec.Value) {
            Spec.Apply(O, QString());
            return;
        }
        for (const QString &Value : P.values(QLatin1String(Spec.Long)))
            Spec.Apply(O, Value);
    };
    // Checked before anything is applied: an option the subcommand does not take is refused with
    // the names of those that do, rather than silently ignored.
    for (const TOptionSpec &Spec : CtlOptionSpecs())
        if (IsSet(Spec) && !Takes(Command, Spec))
            Usage(QStringLiteral("Die Option --%1 gilt nur für %2.").arg(QLatin1String(Spec.Long), OwnersOf(Spec)));
    // The common options come first, so the subcommand's switches and arguments find them already
    // in O.
    for (const TOptionSpec &Spec : CtlOptionSpecs())
        if (Spec.Common && IsSet(Spec))
            Apply(Spec);
    // A subcommand's switches first: they may change what its arguments
    // mean (send --raw); its values after the arguments.
    for (const TOptionSpec &Spec : CtlOptionSpecs())
        if (!Spec.Common && !Spec.Value && IsSet(Spec))
            Apply(Spec);
    Command.Arguments(O, Args);
    for (const TOptionSpec &Spec : CtlOptionSpecs())
        if (!Spec.Common && Spec.Value && IsSet(Spec))
            Apply(Spec);
    // Last, because a combination can only be judged once every option and argument is in O.
    CheckCombinations(O);
    return O;
}

/*
 * Turns the command line of brenvoctl into a TCtlOptions and produces its usage and help texts.
 * Both sides read the same lists, CtlOptionEntries() and CtlSubcommands(), so an entry there
 * reaches the parser, the help and the error messages together. Parsing runs in stages: Qt splits
 * the arguments, the subcommand is looked up, and then the entries' own callbacks fill the
 * options, with a check of the combinations at the end. Errors go through Usage(), and the code
 * after such a call relies on it not returning.
 */
#include "cli/CommandLine.h"

#include "cli/Commands.h"
#include "cli/Exit.h"

#include <QCommandLineParser>

namespace {

// The long name is always among them, so later lookups go by it alone and still find an option
// given by its short name.
QStringList Names(const TOption &Entry)
{
    QStringList N;
    if (Entry.Short)
        N << QLatin1String(Entry.Short);
    N << QLatin1String(Entry.Long);
    return N;
}

// The subcommands that take the option, in the order of their list.
QStringList OwnerNames(const TOption &Entry)
{
    QStringList Owners;
    for (const TSubcommand &Command : CtlSubcommands())
        if (Takes(Command, Entry))
            Owners << QLatin1String(Command.Name);
    return Owners;
}

// „find“, „find“ und „send“, „find“, „send“ und „events“.
QString OwnersOf(const TOption &Entry)
{
    QStringList Owners;
    for (const QString &Name : OwnerNames(Entry))
        Owners << QStringLiteral("„%1“").arg(Name);
    // With fewer than two names there is nothing to put before the "und"; this also keeps
    // takeLast() away from an empty list.
    if (Owners.size() < 2)
        return Owners.join(QString());
    const QString Last = Owners.takeLast();
    return Owners.join(QStringLiteral(", ")) + QStringLiteral(" und ") + Last;
}

// The column where help texts start, and a row of the help: the left part,
// and the text with its later lines in the same column.
constexpr int HelpColumn = 29;

// A left part of up to 26 characters stays on the row with its text: 2 + 26 = 28 leaves one space
// before column 29. From 27 on the text moves to the next line, so the two never touch.
QString HelpRow(const QString &Left, const QString &Text)
{
    QString Row = QStringLiteral("  ") + Left;
    const QStringList Lines = Text.split(u'\n');
    if (Row.size() + 1 > HelpColumn)
        Row += u'\n' + QString(HelpColumn, u' ');
    else
        Row += QString(HelpColumn - Row.size(), u' ');
    Row += Lines.join(u'\n' + QString(HelpColumn, u' '));
    return Row + u'\n';
}

QString OptionCall(const TOption &Entry)
{
    // Four spaces stand in for "-x, ", which lines up the long names of options with and without a
    // one-letter short name.
    QString Call = Entry.Short ? QStringLiteral("-%1, ").arg(QLatin1String(Entry.Short)) : QStringLiteral("    ");
    Call += QStringLiteral("--") + QLatin1String(Entry.Long);
    if (Entry.Value)
        Call += u' ' + QLatin1String(Entry.Value);
    return Call;
}

// Text broken into lines of at most 80 columns at its spaces, each with
// its LF.
QString Wrapped(const QString &Text)
{
    constexpr qsizetype Width = 80;
    QString Out, Line;
    for (const QString &Word : Text.split(u' ')) {
        // The 1 is the joining space: a line of 74 takes a word of 5 (80) but not one of 6. A word
        // longer than the width stays whole on a line of its own, and the test for an empty line
        // avoids a blank line before it.
        if (!Line.isEmpty() && Line.size() + 1 + Word.size() > Width) {
            Out += Line + u'\n';
            Line.clear();
        }
        Line += (Line.isEmpty() ? QString() : QStringLiteral(" ")) + Word;
    }
    // The loop only writes a line out when the next word overflows it, so the last one is still
    // pending here.
    return Out + Line + u'\n';
}

} // namespace

QString CtlShortUsage()
{
    QStringList Names;
    for (const TSubcommand &Command : CtlSubcommands())
        Names << QLatin1String(Command.Name);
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
    for (const TSubcommand &Command : CtlSubcommands())
        for (const TSubcommand::TUsage &U : Command.Usage)
            T += HelpRow(QString::fromUtf8(U.Call), U.Help);
    T += QStringLiteral("\nOptionen:\n");
    for (const TOption &Entry : CtlOptionEntries()) {
        if (Entry.Help.isNull())
            continue; // shown with its subcommand's call
        QString Help = Entry.Help;
        // Options not common to all name their subcommands first, as in "find, send: ...".
        if (!Entry.Common)
            Help = OwnerNames(Entry).join(QStringLiteral(", ")) + QStringLiteral(": ") + Help;
        T += HelpRow(OptionCall(Entry), Help);
    }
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
                        "\n");
    QStringList Codes;
    for (const TOutcomeEntry &Entry : Outcomes)
        Codes << QStringLiteral("%1 %2").arg(Entry.Code).arg(QString::fromUtf8(Entry.Help));
    T += Wrapped(QStringLiteral("Rückgabewerte: ") + Codes.join(QStringLiteral(", ")) + u'.');
    return T;
}

TCtlOptions ParseCtlOptions(const QStringList &Arguments)
{
    QCommandLineParser P;
    // Makes "-ab" mean "-a -b" rather than a long option "ab".
    P.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // A non-empty value name is what tells Qt that the option takes a value; with an empty one it
    // is a switch.
    for (const TOption &Entry : CtlOptionEntries())
        P.addOption(QCommandLineOption(Names(Entry), QString(), Entry.Value ? QLatin1String(Entry.Value) : QString()));
    const QCommandLineOption Help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption Version(QStringLiteral("version"));
    P.addOptions({Help, Version});
    // parse() only reports an error, where process() would print it and end the process itself.
    if (!P.parse(Arguments))
        Usage(P.errorText());

    TCtlOptions Options;
    // Answered before a subcommand is required, so "brenvoctl --help" works alone. Command is not
    // looked up on these two paths, so callers must look at Action first.
    if (P.isSet(Help)) {
        Options.Action = TCtlOptions::TAction::Help;
        return Options;
    }
    if (P.isSet(Version)) {
        Options.Action = TCtlOptions::TAction::Version;
        return Options;
    }

    QStringList Args = P.positionalArguments();
    if (Args.isEmpty())
        Usage(QStringLiteral("Kein Befehl angegeben."));
    const QString Name = Args.takeFirst();
    Options.Command = FindSubcommand(Name);
    if (!Options.Command)
        Usage(QStringLiteral("Unbekannter Befehl: %1").arg(Name));
    const TSubcommand &Command = *Options.Command;

    // Made before any option or argument callback is handed Options.
    if (Command.MakeOwn)
        Options.Own = Command.MakeOwn();
    auto IsSet = [&](const TOption &Option) { return P.isSet(QLatin1String(Option.Long)); };
    // A switch is applied once, however often it was given; an option with a value is applied once
    // per occurrence, in the order typed.
    auto Apply = [&](const TOption &Option) {
        if (!Option.Value) {
            Option.Apply(Options, QString());
            return;
        }
        for (const QString &Value : P.values(QLatin1String(Option.Long)))
            Option.Apply(Options, Value);
    };
    // The loops below visit only common options and the subcommand's own, so without this check a
    // misplaced option would be dropped silently.
    for (const TOption &Option : CtlOptionEntries())
        if (IsSet(Option) && !Takes(Command, Option))
            Usage(QStringLiteral("Die Option --%1 gilt nur für %2.").arg(QLatin1String(Option.Long), OwnersOf(Option)));
    // Goes by the order of the list, not of the command line: the order in which different options
    // were typed has no effect.
    for (const TOption &Option : CtlOptionEntries())
        if (Option.Common && IsSet(Option))
            Apply(Option);
    // A subcommand's switches first: they may change what its arguments
    // mean (send --raw); its values after the arguments.
    for (const TOption *Option : Command.Options)
        if (!Option->Value && IsSet(*Option))
            Apply(*Option);
    Command.Arguments(Options, Args);
    for (const TOption *Option : Command.Options)
        if (Option->Value && IsSet(*Option))
            Apply(*Option);
    // Comes last because only now have all options and arguments been applied.
    CheckCombinations(Options);
    return Options;
}

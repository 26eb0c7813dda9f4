/*
 * Answers a completion request from the same lists that describe the subcommands and options, so a
 * new option is offered without a change here. The words are gathered in a list and handed back as
 * one line.
 */
#include "cli/Complete.h"

#include "cli/Commands.h"

namespace {

void AddSpellings(QStringList &Words, const TOption &Entry)
{
    // Short is null for an option with only a long spelling; Long is used without a test and must
    // be set.
    if (Entry.Short)
        Words << QStringLiteral("-%1").arg(QLatin1String(Entry.Short));
    Words << QStringLiteral("--%1").arg(QLatin1String(Entry.Long));
}

} // namespace

bool CompletionWords(const QStringList &Arguments, QString &Words)
{
    // The request needs its kind as a third argument, so a bare --complete counts as none.
    if (Arguments.size() < 3 || Arguments[1] != QLatin1String("--complete"))
        return false;
    const QString &What = Arguments[2];
    QStringList List;
    if (What == QLatin1String("commands")) {
        for (const TSubcommand &Command : CtlSubcommands())
            List << QLatin1String(Command.Name);
    } else if (What == QLatin1String("options")) {
        // An unknown subcommand gets the options every subcommand takes.
        const TSubcommand *Command = Arguments.size() > 3 ? FindSubcommand(Arguments[3]) : nullptr;
        for (const TOption &Entry : CtlOptionEntries())
            if (Command ? Takes(*Command, Entry) : Entry.Common)
                AddSpellings(List, Entry);
        // These have no entry among the common options, so they are added by hand.
        List << QStringLiteral("-h") << QStringLiteral("--help") << QStringLiteral("--version");
    } else if (What == QLatin1String("values")) {
        for (const TOption &Entry : CtlOptionEntries())
            if (Entry.Value)
                AddSpellings(List, Entry);
    }
    // An unknown kind still counts as a request and gives an empty line.
    Words = List.join(u' ') + u'\n';
    return true;
}

// find: the instances on the local network, by one broadcast.
#include "cli/Commands.h"
#include "client/BrenvoClient.h"

namespace {

TOutcome RunFind(const TCtlOptions &Options, TContext &Context)
{
    // Set by Print, so both ways of searching share the one test for "nothing found" below.
    bool Any = false;
    auto Print = [&](const QString &Address) {
        Context.Records.Instance(Address);
        Any = true;
    };
    if (Options.All) {
        TBrenvoClient::FindEveryAnsweringHost(Options.CommandPort, Print);
    } else {
        // An empty address means that nobody answered; it must not be printed as a record.
        const QString Host = TBrenvoClient::FindHost(Options.CommandPort);
        if (!Host.isEmpty())
            Print(Host);
    }
    // Finding nothing is raised as a failure, so a script can tell it from success without reading
    // the output.
    if (!Any)
        throw Exception(NoInstanceFoundText());
    return TOutcome::Success;
}

} // namespace

const TSubcommand &FindCommand()
{
    // The first null says that "find" has no option struct of its own, the second that it has no
    // combination rules; --all is the shared object, by whose address Takes() knows it.
    static const TSubcommand Command{
        "find",
        {{"find [--all]", QStringLiteral("Brenvo im lokalen Netz suchen (Broadcast an den\n"
                                         "Kommando-Port) und die Adresse der ersten Antwort\n"
                                         "ausgeben; mit --all jede Instanz, die binnen %1 s\n"
                                         "antwortet, eine Adresse je Zeile.")
                              .arg(SecondsText(BrenvoDiscoveryWaitMs))}},
        {&AllOption()},
        nullptr,
        NoArguments,
        nullptr,
        RunFind};
    return Command;
}

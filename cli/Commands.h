// brenvoctl's subcommands and options. Each subcommand's file declares its
// options (as objects), its usage, its arguments and its rules; this file
// keeps the options every subcommand takes and the list. Parsing, which
// option belongs to which subcommand, --help, the completion (brenvoctl
// --complete) and dispatch all come from them: a new option is one object
// in its subcommand's file (and its lines in the manual pages, which a
// test checks).
#pragma once

#include "cli/Exit.h"
#include "cli/Options.h"
#include "cli/Patterns.h"
#include "cli/Records.h"
#include "events/LineFormat.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TMainLoop;

// What a subcommand's run gets: the main loop (stops, and the connections
// to interrupt), where records go, and the writer for them.
struct TContext {
    TMainLoop &Loop;
    IRecordSink &Sink;
    TLineFormat Format;
    TRecordWriter Records;
};

// An option: its spellings, its help and what it sets. Each subcommand's
// file declares its own; the options every subcommand takes, and the few
// that several take, are declared in Commands.cpp.
struct TOption {
    const char *Short; // one letter, or null
    const char *Long;
    const char *Value; // the value's name in --help, or null for a switch
    // German; lines after the first in the same column; none: shown with
    // its subcommand's call.
    QString Help;
    // Applies the option's value (a switch gets an empty one); raises
    // EUsageError.
    void (*Apply)(TCtlOptions &Options, const QString &Value);
    bool Common = false; // taken by every subcommand
};

struct TSubcommand {
    struct TUsage {
        const char *Call; // as --help shows it, without the program's name
        QString Help;     // German; lines after the first in the same column
    };
    const char *Name;
    std::vector<TUsage> Usage;
    // The options it takes beyond the common ones: its own and shared ones.
    std::vector<const TOption *> Options;
    // Makes the struct its own options fill in; null: it has none.
    std::shared_ptr<TOwnOptions> (*MakeOwn)();
    // Takes the arguments after the options; raises EUsageError.
    void (*Arguments)(TCtlOptions &Options, const QStringList &Args);
    // Its options that each make sense but not together; null: none.
    // Raises EUsageError.
    void (*Check)(const TCtlOptions &Options);
    // Runs it on the session's thread; failures are raised.
    TOutcome (*Run)(const TCtlOptions &Options, TContext &Context);
    // --timeout bounds each of its steps (it sets them itself), not the
    // whole command.
    bool TimeoutEachStep = false;
    // Speaks with one instance only: -H at most once.
    bool OneInstance = false;
};

// The subcommands, each declared in its own file, in the order --help
// shows them.
const TSubcommand &FindCommand();
const TSubcommand &SendCommand();
const TSubcommand &EventsCommand();
const TSubcommand &ShellCommand();

using TSubcommands = std::vector<std::reference_wrapper<const TSubcommand>>;
using TOptions = std::vector<std::reference_wrapper<const TOption>>;

const TSubcommands &CtlSubcommands();
// Every option once: the common ones, each subcommand's own, then those
// several share; in the order --help shows them and misuse is reported.
const TOptions &CtlOptionEntries();
const TSubcommand *FindSubcommand(const QString &Name);
// Whether the subcommand takes the option (common or its own).
bool Takes(const TSubcommand &Command, const TOption &Option);

// Options that each make sense but not together (Options.Command set): those of
// every subcommand, then the subcommand's own; raises EUsageError.
void CheckCombinations(const TCtlOptions &Options);

// Options that several subcommands take.
const TOption &AllOption();
const TOption &ParallelOption();
const TOption &WaitOption();

// An option's value read, or a usage error in the option's words.
// Seconds as a whole or decimal number, in milliseconds.
int SecondsValue(const QString &Text);
// A whole number from Least to Most.
int BoundedValue(const QString &Value, const QString &Option, int Least, int Most, const QString &What);
// A whole number; a failed conversion in the window's words.
std::int32_t IntegerValue(const QString &Value, const QString &Option = QString());
// A pattern compiled once, here; an invalid one names the option and the
// position of the fault.
TPatternPtr PatternValue(const QString &Option, const QString &Value);
// Arguments for a subcommand that takes none.
void NoArguments(TCtlOptions &Options, const QStringList &Args);
// A switch's Apply: sets a flag of the subcommand's own options.
template <class Own, bool Own::*Flag>
void SetSwitch(TCtlOptions &Options, const QString &)
{
    OwnOptions<Own>(Options).*Flag = true;
}

// brenvoctl's subcommands and options, one entry each, and the rules for
// options that do not go together. Parsing, which option belongs to which
// subcommand, --help, the completion (brenvoctl --complete) and dispatch
// all come from these tables: a new subcommand or option is one entry here
// (and its lines in the manual pages, which a test checks).
#pragma once

#include "cli/Exit.h"
#include "cli/Format.h"
#include "cli/Options.h"
#include "cli/Records.h"

#include <QString>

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

struct TSubcommand {
    struct TUsage {
        const char *Call; // as --help shows it, without the program's name
        QString Help;     // German; lines after the first in the same column
    };
    const char *Name;
    std::vector<TUsage> Usage;
    // Long names of the options it takes beyond the common ones.
    std::vector<const char *> Options;
    // Takes the arguments after the options; raises EUsageError.
    void (*Arguments)(TCtlOptions &O, const QStringList &Args);
    // Runs it on the session's thread; failures are raised.
    TOutcome (*Run)(const TCtlOptions &O, TContext &C);
    // --timeout bounds each of its steps (it sets them itself), not the
    // whole command.
    bool TimeoutEachStep = false;
    // Speaks with one instance only: -H at most once.
    bool OneInstance = false;
};

struct TOptionEntry {
    const char *Short; // one letter, or null
    const char *Long;
    const char *Value; // the value's name in --help, or null for a switch
    // German; lines after the first in the same column; none: shown with
    // its subcommand's call.
    QString Help;
    bool Common; // taken by every subcommand
    // Applies the option's value (a switch gets an empty one); raises
    // EUsageError.
    void (*Apply)(TCtlOptions &O, const QString &Value);
};

// Options that each make sense but not together (O.Command set); raises
// EUsageError.
void CheckCombinations(const TCtlOptions &O);

const std::vector<TSubcommand> &CtlSubcommands();
const std::vector<TOptionEntry> &CtlOptionEntries();
const TSubcommand *FindSubcommand(const QString &Name);
// Whether the subcommand takes the option (common or its own).
bool Takes(const TSubcommand &Command, const TOptionEntry &Option);

// The subcommands' runs (Find.cpp, Send.cpp, Events.cpp, Shell.cpp).
TOutcome RunFind(const TCtlOptions &O, TContext &C);
TOutcome RunSend(const TCtlOptions &O, TContext &C);
TOutcome RunEvents(const TCtlOptions &O, TContext &C);
TOutcome RunShell(const TCtlOptions &O, TContext &C);

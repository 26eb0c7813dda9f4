// What bash completion offers, asked of the program itself (as git's
// --git-completion-helper), so that the completion file keeps no list of
// its own: `brenvoctl --complete commands`, `--complete options
// [SUBCOMMAND]` (every spelling it takes), `--complete values` (the
// spellings of the options that take a value). Not shown in --help.
#pragma once

#include <QString>
#include <QStringList>

// The words asked for, one line; false when Arguments is no completion
// request.
bool CompletionWords(const QStringList &Arguments, QString &Words);

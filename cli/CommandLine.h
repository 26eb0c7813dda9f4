// brenvoctl's command line read with the subcommands and their options,
// and the help made from them.
#pragma once

#include "cli/Options.h"

#include <QString>
#include <QStringList>

// Raises EUsageError. Arguments[0] is the program.
TCtlOptions ParseCtlOptions(const QStringList &Arguments);

QString CtlHelpText();
QString CtlShortUsage();

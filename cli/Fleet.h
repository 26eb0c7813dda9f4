// Several instances from one command: the hosts given with -H, or with
// --all every instance that answers discovery, each served by a client
// connection of its own, side by side up to --parallel at a time. Nothing of
// the protocol is done here: each instance runs what one instance runs.
#pragma once

#include "cli/Commands.h"

#include <functional>

// What a command does for one instance; Records names the instance when
// several are addressed. Failures are raised.
using TForInstance = std::function<TOutcome(const QString &Host, const TRecordWriter &Records)>;

// Runs Each for every instance addressed. With one, it runs here and its
// failure is raised as it came; with several, each failure is reported on
// its own instance's behalf, the others go on, and the outcome is Failure
// when any failed. Raises "Kein aktives Brenvo gefunden." when --all finds
// none.
TOutcome ForEachInstance(const TCtlOptions &Options, TContext &Context, const TForInstance &Each);

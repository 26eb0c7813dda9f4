// Ending brenvoctl early, from any thread: on SIGINT or SIGTERM, or when its
// output has gone. An open client connection is interrupted, so that the
// main thread leaves a blocked exchange or wait and tears it down; with none
// open there is nothing to tear down and the process ends at once.
#pragma once

class TBrenvoClient;
class TOutput;

namespace Stopper {

// Blocks SIGINT and SIGTERM for every thread made afterwards and takes them
// on a thread of its own; ignores SIGPIPE. Call before any other thread.
void Start();

// The connection to interrupt, and the output to stop waiting for; null to
// detach. Main thread.
void Attach(TBrenvoClient *Client);
void SetOutput(TOutput *Output);

// The first call wins; ExitCode is what the program ends with.
void Stop(int ExitCode);

// 0 while running, else the exit code of the first Stop.
int ExitCode();

// Readable once stopped, for poll loops.
int WakeFd();

} // namespace Stopper

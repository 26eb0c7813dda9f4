// What a brenvoctl command line asks for: plain data, filled in by the
// tables of subcommands and options (Commands.h).
#pragma once

#include "cli/Patterns.h"
#include "client/Defaults.h"
#include "runtime/SysUtils.h"

#include <QString>
#include <QStringList>

#include <cstdint>

struct TSubcommand;

// A command line that cannot be carried out; the message says why.
class EUsageError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] inline void Usage(const QString &Message)
{
    throw EUsageError(Message);
}

struct TCtlOptions {
    enum class TAction { Run, Help, Version };
    TAction Action = TAction::Run;

    const TSubcommand *Command = nullptr;
    // The instances addressed with -H, in order; none: the default host.
    QStringList Hosts;
    std::uint16_t CommandPort = BrenvoDefaultCommandPort;
    std::uint16_t EventPort = BrenvoDefaultEventPort;
    bool Find = false;
    static constexpr int DefaultConnectTimeoutMs = 10000;
    int ConnectTimeoutMs = DefaultConnectTimeoutMs;       // 0: the system's own limit
    int KeepAliveSeconds = BrenvoDefaultKeepAliveSeconds; // 0: a vanished instance is never noticed
    bool Timestamps = false;
    bool Json = false;
    // Records to the journal as entries with fields of their own: asked
    // for, or standard output is the journal's stream.
    bool Journal = false;
    // --timeout: the whole command (shell: each request and each wait)
    // stops after this long with exit 124; 0: no bound.
    int TimeoutMs = 0;
    // --wait: a refused or unreachable connect (or, with --find, no answer)
    // is tried again, after the first wait and then twice as long each time
    // up to the longest (as --follow does), until this long has passed; 0:
    // once.
    int WaitMs = 0;
    static constexpr int RetryFirstWaitMs = 500, RetryLongestWaitMs = 10000;

    // send
    bool Raw = false;
    bool Fields = false;
    QString RawLine;
    std::int32_t ID = 0;
    QStringList Params;
    // send --repeat: how often (0: until stopped; -1: not asked for, once),
    // one request every IntervalMs (-1: not given, the default).
    static constexpr int DefaultIntervalMs = 1000;
    std::int64_t Repeat = -1;
    int IntervalMs = -1;

    // find, send, events: every instance that answers discovery
    bool All = false;
    // send, events: how many instances at a time
    static constexpr int DefaultParallel = 64;
    int Parallel = DefaultParallel;

    // events; 0: no limit
    std::int64_t Count = 0;
    // --follow: a lost connection is made again after the first wait, then
    // after twice as long each time, up to the longest.
    bool Follow = false;
    static constexpr int FollowFirstWaitMs = RetryFirstWaitMs, FollowLongestWaitMs = RetryLongestWaitMs;
    TEventFilter Filter;
    // The first printed line that matches ends the command; null: none.
    TPatternPtr Until;

    // shell
    QString LogFile;
};

// The host of a command that addresses one instance.
inline QString SingleHost(const TCtlOptions &O)
{
    return O.Hosts.isEmpty() ? QString::fromLatin1(BrenvoDefaultHost) : O.Hosts.first();
}

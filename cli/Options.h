// What a brenvoctl command line asks for: plain data, filled in by the
// options of the program and of its subcommand (Commands.h).
#pragma once

#include "client/Defaults.h"
#include "runtime/SysUtils.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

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

// A subcommand's own options: a struct in the subcommand's file derives
// from this, and its options fill it in.
struct TOwnOptions {
    virtual ~TOwnOptions() = default;
};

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
    static constexpr int RetryFirstWaitMs = BrenvoRetryFirstWaitMs, RetryLongestWaitMs = BrenvoRetryLongestWaitMs;

    // find, send, events: every instance that answers discovery
    bool All = false;
    // send, events: how many instances at a time
    static constexpr int DefaultParallel = 64;
    int Parallel = DefaultParallel;
    // events --follow: a lost connection is made again after the first
    // wait, then after twice as long each time, up to the longest.
    static constexpr int FollowFirstWaitMs = RetryFirstWaitMs, FollowLongestWaitMs = RetryLongestWaitMs;

    // What only the subcommand takes, in a struct of its own file.
    std::shared_ptr<TOwnOptions> Own;
};

// The subcommand's own options, as its file declares them.
template <class T>
T &OwnOptions(TCtlOptions &Options)
{
    return dynamic_cast<T &>(*Options.Own);
}
template <class T>
const T &OwnOptions(const TCtlOptions &Options)
{
    return dynamic_cast<const T &>(*Options.Own);
}

// The host of a command that addresses one instance.
inline QString SingleHost(const TCtlOptions &Options)
{
    return Options.Hosts.isEmpty() ? QString::fromLatin1(BrenvoDefaultHost) : Options.Hosts.first();
}

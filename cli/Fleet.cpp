/*
 * Works out which hosts a command addresses and runs the given function for each. A single host is
 * served directly on the calling thread. Several are shared out among workers that draw the next
 * index from one atomic counter, so Each must bear being called from several threads at once.
 */
#include "cli/Fleet.h"

#include "cli/MainLoop.h"
#include "client/BrenvoClient.h"
#include "net/IdExceptions.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The hosts the command addresses, and whether they count as several: --all
// does, however many answer, so that a script sees one form of output.
QStringList Addressed(const TCtlOptions &Options, bool &Several)
{
    Several = Options.All || Options.Hosts.size() > 1;
    if (!Options.All)
        return Options.Hosts.isEmpty() ? QStringList{SingleHost(Options)} : Options.Hosts;
    QStringList Found;
    TBrenvoClient::FindEveryAnsweringHost(Options.CommandPort, [&](const QString &Address) { Found << Address; });
    if (Found.isEmpty())
        throw Exception(NoInstanceFoundText());
    return Found;
}

} // namespace

TOutcome ForEachInstance(const TCtlOptions &Options, TContext &Context, const TForInstance &Each)
{
    bool Several = false;
    const QStringList Hosts = Addressed(Options, Several);
    if (!Several)
        return Each(Hosts.first(), Context.Records);

    std::atomic<std::size_t> Next{0};
    std::atomic<bool> Failed{false};
    auto Worker = [&] {
        // fetch_add gives each index to one worker only. With 5 hosts and 3 workers, whoever
        // finishes first takes index 3.
        for (std::size_t I; (I = Next.fetch_add(1)) < std::size_t(Hosts.size());) {
            const TRecordWriter Records = Context.Records.For(Hosts[qsizetype(I)]);
            try {
                if (Each(Hosts[qsizetype(I)], Records) != TOutcome::Success)
                    Failed = true;
            } catch (...) {
                // Nothing may escape here, since an exception leaving a thread ends the program.
                // After a stop the failure still counts but is not reported.
                Failed = true;
                if (!Context.Loop.Stopped())
                    Records.Error(FailureTextWithWords(std::current_exception()));
            }
        }
    };
    std::vector<std::thread> Workers;
    // The calling thread works too, so one thread fewer is started: 10 hosts with --parallel 4
    // make 3 threads.
    const int Count = std::min<int>(Options.Parallel, int(Hosts.size()));
    try {
        for (int I = 1; I < Count; ++I)
            Workers.emplace_back(Worker);
    } catch (const std::system_error &) {
        // No more threads to be had: those there are take every instance.
    }
    Worker();
    // The workers use this function's locals by reference, so all must have ended before it
    // returns and before Failed is read.
    for (std::thread &W : Workers)
        W.join();
    return Failed ? TOutcome::Failure : TOutcome::Success;
}

/*
 * Opens the connection to an instance, with discovery and repeated tries when asked for, and
 * prints the event lines that arrive on it. TOpenClient keeps the client attached to the main loop
 * from a successful Open until Close. The listener thread calls TEventPrinter, which filters a
 * line, takes its turn from the shared TEventCount, batches it and throws ECountReached once the
 * command's last line is out. FollowEvents joins the two in a reconnecting loop and needs Announce
 * before a connect, then Announced or Withdraw. EventsEnded turns a listener's end into an
 * outcome.
 */
#include "cli/Session.h"

#include "cli/Journal.h"
#include "cli/MainLoop.h"
#include "cli/Terminal.h"
#include "net/IdExceptions.h"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <unistd.h>
#include <utility>

TLineFormat OutputFormat(const TCtlOptions &Options)
{
    TLineFormat Format{Options.Timestamps, Options.Json, TerminalPolicy().OutputVisible};
    // The interactive shell writes to its terminal, never an entry.
    Format.Journal = (Options.Journal || IsJournalStream(STDOUT_FILENO)) &&
                     !(Options.Command && Options.Command->OneInstance && TerminalPolicy().Interactive);
    Format.ErrorsInJournal = Format.Journal && IsJournalStream(STDERR_FILENO);
    return Format;
}

void TEventPrinter::Announce(const QString &Host)
{
    std::lock_guard Lock(FAnnouncementMutex);
    FHost = Host;
    FAnnouncing.store(true);
}

void TEventPrinter::PrintAnnouncement()
{
    if (!FAnnouncing.load())
        return;
    FRecords.Marker(TLineKind::Connected, FHost, QStringLiteral("Verbunden mit %1.").arg(FHost));
    // Cleared only once the marker is out: Print reads the flag without the lock, and an earlier
    // clear would let a line overtake the marker.
    FAnnouncing.store(false);
}

void TEventPrinter::Announced()
{
    std::lock_guard Lock(FAnnouncementMutex);
    PrintAnnouncement();
}

void TEventPrinter::Withdraw()
{
    std::lock_guard Lock(FAnnouncementMutex);
    FAnnouncing.store(false);
}

bool TEventCount::Take(bool &Last)
{
    if (FEnded.load())
        return false;
    if (FLimit == 0) {
        Last = false;
        return true;
    }
    // Each caller gets a number of its own, so with a limit of 3 the turns 0, 1 and 2 are granted,
    // turn 2 alone is Last, and turn 3 is refused, whichever threads ask.
    const std::int64_t Turn = FTaken.fetch_add(1);
    Last = Turn + 1 == FLimit;
    return Turn < FLimit;
}

namespace {

void AppendEvent(const TRecordWriter &Records, std::string &Batch, const QString &Text, std::int64_t At)
{
    Records.AppendEvent(Batch, Text, At);
}

void AppendEvent(const TRecordWriter &Records, std::string &Batch, std::string_view Utf8, std::int64_t At)
{
    Records.AppendEventUtf8(Batch, Utf8, At);
}

} // namespace

void TEventPrinter::EventReceived(TObject *Sender, const QString &EventText)
{
    Print(Sender, EventText);
}

// FKeep is called only from the text form of Print, so a line sent on as bytes would never reach a
// shell's waits.
void TEventPrinter::EventBytes(TObject *Sender, std::string_view Line)
{
    // A shell's waits keep the text, and what is not well-formed is printed
    // as its decoding says.
    if (FKeep || !FRecords.TakesUtf8() || !Utf8WellFormed(Line))
        Print(Sender, IndyTextEncoding_UTF8().GetString(Line.data(), qsizetype(Line.size())));
    else
        Print(Sender, Line);
}

template <class TLine>
void TEventPrinter::Print(TObject *Sender, const TLine &EventText)
{
    if (FAnnouncing.load(std::memory_order_relaxed)) {
        std::lock_guard Lock(FAnnouncementMutex);
        PrintAnnouncement();
    }
    const auto NextWaiting = [&] { return static_cast<TBrenvoClient *>(Sender)->EventLineWaiting(); };
    const qsizetype Line = FReceived++;
    TTooCostly TooCostly;
    // The filter comes before the count and --until, so a line it holds back uses up no turn and
    // cannot end the command.
    const bool Passes = !FFilter || FFilter->Passes(EventText, TooCostly);
    if (TooCostly.Pattern)
        SayTooCostly(FRecords, TooCostly, Line);
    // Say line A passed and was batched because B was waiting. If B is then held back with nothing
    // behind it, the batch has to go out here, or A would stay unseen until another line came.
    if (!Passes) {
        // What is batched waits for no line that has not come.
        if (!NextWaiting() && !Flush())
            throw ECountReached(); // another instance's line ended it
        return;
    }
    bool Last = false;
    // A refused line is not printed, but earlier lines in the batch had their turns, so they are
    // handed on before the listener ends.
    if (!FCount.Take(Last)) {
        Flush();
        throw ECountReached(); // another instance's line was the last
    }
    const TMatchOutcome Until = FUntil ? FUntil->Test(EventText) : TMatchOutcome::None;
    if (Until == TMatchOutcome::TooCostly)
        SayTooCostly(FRecords, {FUntil, "--until"}, Line);
    const bool Ends = Until == TMatchOutcome::Match;
    // Stamped with when it was received, which needs no clock read a line.
    AppendEvent(FRecords, FBatch, EventText, static_cast<TBrenvoClient *>(Sender)->EventLineReceivedAt());
    // A steady stream always has a next line waiting: the batch goes on
    // at a size too.
    constexpr std::size_t BatchBytes = 65536;
    // Flush stands last so that it runs only when one of the reasons before it holds. A set FKeep
    // is such a reason, because the line must be out before a wait learns of it.
    if ((Last || Ends || FKeep || FBatch.size() >= BatchBytes || !NextWaiting()) && !Flush(Ends))
        throw ECountReached(); // another instance's line ended it first
    Last = Last || Ends;
    if constexpr (std::is_same_v<TLine, QString>) {
        if (FKeep)
            FKeep(EventText);
    }
    if (Last) {
        FCount.CallReached();
        throw ECountReached();
    }
}

bool TEventPrinter::Flush(bool Ends)
{
    if (!FUntil) {
        FRecords.Put(FBatch);
        return true;
    }
    // The lock spans the check, the output and End. Otherwise a second listener could find the
    // command still running and print its batch after the ending line; under the lock it finds the
    // command ended, drops its batch and returns false.
    std::lock_guard Lock(FCount.EndMutex());
    if (FCount.Ended()) {
        FBatch.clear();
        return false;
    }
    FRecords.Put(FBatch);
    if (Ends)
        FCount.End();
    return true;
}

namespace {

// No instance answered discovery: with --wait, one may yet come up.
class ENoInstanceFound : public Exception {
public:
    ENoInstanceFound() : Exception(NoInstanceFoundText()) {}
};

// A connect that an instance coming up may yet take, or no answer to
// discovery yet.
bool MayYetOpen(const std::exception_ptr &Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const ENoInstanceFound &) {
        return true;
    } catch (...) {
        return MayYetConnect(Failure);
    }
}

} // namespace

// Open runs at least once; without --wait its first failure is raised unchanged. The end time is
// fixed before the first try, so slow connects use up the wait too.
TOpenClient::TOpenClient(const TCtlOptions &Options, const QString &Host, TMainLoop &Loop,
                         const TBrenvoEventProc &OnEventReceived,
                         const std::function<void(const QString &Host)> &BeforeConnect)
    : FLoop(Loop), FHost(Host)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point Until = Clock::now() + std::chrono::milliseconds(Options.WaitMs);
    for (int WaitMs = TCtlOptions::RetryFirstWaitMs;; WaitMs = std::min(WaitMs * 2, TCtlOptions::RetryLongestWaitMs)) {
        try {
            Open(Options, Host, OnEventReceived, BeforeConnect);
            return;
        } catch (...) {
            const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now()).count();
            if (Options.WaitMs == 0 || FLoop.Stopped() || !MayYetOpen(std::current_exception()))
                throw;
            if (Left <= 0)
                throw Exception(QStringLiteral("%1 war binnen %2 s nicht zu erreichen (--wait): %3")
                                    .arg(Options.Find ? QStringLiteral("Brenvo") : Host, SecondsText(Options.WaitMs),
                                         FailureTextWithWords(std::current_exception())));
            // The last pause is cut to what is left: with 2000 ms due and 300 ms left it sleeps
            // 300 ms, and one more try follows before the wait is given up.
            if (!FLoop.Sleep(int(std::min<std::int64_t>(WaitMs, Left))))
                throw; // stopped: the loop knows the outcome
        }
    }
}

void TOpenClient::Open(const TCtlOptions &Options, const QString &Host, const TBrenvoEventProc &OnEventReceived,
                       const std::function<void(const QString &Host)> &BeforeConnect)
{
    FHost = Host;
    if (Options.Find) {
        FHost = TBrenvoClient::FindHost(Options.CommandPort);
        if (FHost.isEmpty())
            throw ENoInstanceFound();
    }
    // This and BeforeConnect come before the client is made, since its listener can deliver lines
    // from inside the constructor.
    SetJournalInstance(FHost);
    if (BeforeConnect)
        BeforeConnect(FHost);
    TChannelSettings Settings;
    Settings.ConnectTimeoutMs = Options.ConnectTimeoutMs;
    Settings.KeepAliveSeconds = Options.KeepAliveSeconds;
    FClient = std::make_unique<TBrenvoClient>(FHost, Options.CommandPort, Options.EventPort, OnEventReceived, Settings);
    // When the constructor raises, FClient stays empty and nothing was attached, so the next try
    // has nothing to undo.
    FLoop.Attach(FClient.get());
}

TOpenClient::~TOpenClient()
{
    Close();
}

void TOpenClient::Close()
{
    if (!FClient)
        return;
    FLoop.Detach(FClient.get());
    FClient.reset();
}

TOutcome EventsEnded(const TMainLoop &Loop, const std::exception_ptr &Ended)
{
    // A stop outranks the failure, which may only be the broken connection it caused. Exceptions
    // not caught below pass through to the caller.
    if (Loop.Stopped() || !Ended)
        return TOutcome::Success;
    try {
        std::rethrow_exception(Ended);
    } catch (const ECountReached &) {
        return TOutcome::Success;
    } catch (const EIdConnClosedGracefully &) {
        return TOutcome::Success; // the instance closed the event channel
    }
}

namespace {

// Without the line end that socket messages carry.
QString OneLine(const QString &Text)
{
    QString Line = Text;
    while (Line.endsWith(u'\n') || Line.endsWith(u'\r'))
        Line.chop(1);
    return Line;
}

} // namespace

QString TimedOutText(int TimeoutMs)
{
    return QStringLiteral("Die Zeit ist abgelaufen: nach %1 s beendet (--timeout).").arg(SecondsText(TimeoutMs));
}

TOutcome FollowEvents(const TCtlOptions &Options, const QString &Host, TMainLoop &Loop, const TRecordWriter &Records,
                      TEventPrinter &Printer)
{
    int WaitMs = TCtlOptions::FollowFirstWaitMs;
    for (;;) {
        std::exception_ptr Ended;
        try {
            TOpenClient Client(Options, Host, Loop, Printer.Proc(),
                               [&](const QString &Found) { Printer.Announce(Found); });
            Printer.Announced();
            // Only a connection that was made resets the pause. With the start at 0.5 s and the
            // limit at 10 s, failed tries wait 0.5, 1, 2, 4, 8 and then 10 s.
            WaitMs = TCtlOptions::FollowFirstWaitMs;
            if (!Printer.CountReached()) // reached by another instance while this one connected
                Ended = Client->WaitForEvents();
        } catch (...) {
            Printer.Withdraw();
            if (Loop.Stopped())
                throw;
            Ended = std::current_exception();
        }
        if (Loop.Stopped() || Printer.CountReached())
            return TOutcome::Success;
        const QString Reason =
            OneLine(Ended ? FailureTextWithWords(Ended) : QStringLiteral("Die Verbindung wurde beendet."));
        Records.Marker(TLineKind::Disconnected, Reason,
                       QStringLiteral("Getrennt: %1 Neuer Versuch in %2 s.").arg(Reason, SecondsText(WaitMs)));
        if (!Loop.Sleep(WaitMs))
            return TOutcome::Success;
        WaitMs = std::min(WaitMs * 2, TCtlOptions::FollowLongestWaitMs);
    }
}

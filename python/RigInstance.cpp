/*
 * Holds one connection's event lines in a numbered, bounded buffer, sends its commands on a
 * separate thread, and lets callers wait for lines over several connections. The listener's thread
 * collects arriving lines, moves them into the buffer under the hub's mutex and wakes waiters;
 * RigWait::Next and RigWait::Expect read the buffers of a whole group under that same mutex. A
 * command passes to the request thread through one slot, so its caller can time out or be
 * interrupted while the channel blocks. The first reason for an ending is kept and told to later
 * senders and waiters. Closing has to join the request thread before the client goes, because that
 * thread uses it.
 */
#include "python/RigInstance.h"

#include "net/IdExceptions.h"

#include <algorithm>
#include <limits>

namespace {

using RigWait::TClock;

// How long a wait goes before it looks up (Ctrl+C).
constexpr auto PollSlice = std::chrono::milliseconds(50);

// Wall-clock time, for the caller to read. Ordering goes by the steady clock in EventReceived
// instead, because the wall clock can be set back.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sleeps until Until in slices, asking Poll between them.
void SleepUntil(TClock::time_point Until, const TRigPoll &Poll)
{
    for (;;) {
        const auto Now = TClock::now();
        if (Now >= Until)
            return;
        // With 120 ms to go, Poll is asked after about 50, 100 and 120 ms.
        std::this_thread::sleep_for(std::min<TClock::duration>(Until - Now, PollSlice));
        if (Poll && Poll())
            throw ERigInterrupted();
    }
}

// A connect's failure as the rig sees it.
TRigFailureKind ConnectFailureKind(const std::exception_ptr &Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const EIdSocketError &E) {
        return E.LastError() == WSAECONNREFUSED ? TRigFailureKind::Refused : TRigFailureKind::Unreachable;
    } catch (...) {
        return TRigFailureKind::Error;
    }
}

// A request's failure: an empty or over-long reply is the instance's
// fault; anything of the channels ends the connection.
TRigFailureKind RequestFailureKind(const std::exception_ptr &Failure)
{
    try {
        // The first handler that fits wins, so the over-long line has to be caught ahead of
        // EIdException; otherwise it could count as a lost connection, and Send would end the
        // instance for it.
        std::rethrow_exception(Failure);
    } catch (const EIdReadLnMaxLineLengthExceeded &) {
        return TRigFailureKind::BadReply;
    } catch (const EIdException &) {
        return TRigFailureKind::ConnectionLost;
    } catch (const Exception &) {
        return TRigFailureKind::BadReply; // "Ungültige Antwort."
    } catch (...) {
        return TRigFailureKind::Error;
    }
}

} // namespace

QString RigFailureText(const std::exception_ptr &Failure)
{
    QString Text = FailureTextWithWords(Failure);
    // Socket failures end in CR LF; a line of its own for a person.
    Text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // A closing CR LF has become a blank by now, so blanks are cut as well: "Refused.\r\n" ends as
    // "Refused.".
    while (Text.endsWith(u'\n') || Text.endsWith(u'\r') || Text.endsWith(u' '))
        Text.chop(1);
    return Text;
}

QString TRigInstance::NameOf(const QString &Host, std::uint16_t CommandPort, std::uint16_t EventPort)
{
    // The host stands alone only if both ports are the defaults. A different event port alone also
    // brings in the suffix, which still shows the command port.
    return CommandPort == BrenvoDefaultCommandPort && EventPort == BrenvoDefaultEventPort
               ? Host
               : QStringLiteral("%1:%2").arg(Host).arg(CommandPort);
}

TRigInstance::TRigInstance(std::shared_ptr<TRigHub> Hub, const QString &Host, std::uint16_t CommandPort,
                           std::uint16_t EventPort, const TRigSettings &Settings, const TRigPoll &Poll)
    : FHub(std::move(Hub))
{
    FName = NameOf(Host, CommandPort, EventPort);
    // Fixed before the first try, so the time the tries themselves take counts against the wait.
    const auto Until = TClock::now() + std::chrono::milliseconds(Settings.WaitMs);
    for (int WaitMs = BrenvoRetryFirstWaitMs;; WaitMs = std::min(WaitMs * 2, BrenvoRetryLongestWaitMs)) {
        try {
            Connect(Host, CommandPort, EventPort, Settings);
            break;
        } catch (...) {
            const std::exception_ptr Failure = std::current_exception();
            const auto Left = Until - TClock::now();
            // Without a wait there is exactly one try. A failure that MayYetConnect rules out is
            // raised at once, however much time is left.
            if (Settings.WaitMs <= 0 || !MayYetConnect(Failure))
                throw ERigFailure(ConnectFailureKind(Failure), RigFailureText(Failure));
            if (Left <= TClock::duration::zero())
                throw ERigFailure(ConnectFailureKind(Failure),
                                  QStringLiteral("%1 war binnen %2 s nicht zu erreichen: %3")
                                      .arg(FName, SecondsText(Settings.WaitMs), RigFailureText(Failure)));
            // The sleep is cut to the time left, so one more try follows near the deadline: with
            // 300 ms left and a 400 ms step it sleeps 300 ms, tries again, and only then gives up.
            SleepUntil(TClock::now() + std::min<TClock::duration>(Left, std::chrono::milliseconds(WaitMs)), Poll);
        }
    }
    // Started last: the loop needs FClient, and a constructor that threw with this thread running
    // would destroy a joinable std::thread, which terminates the process.
    FRequestThread = std::thread([this] { RequestLoop(); });
}

void TRigInstance::Connect(const QString &Host, std::uint16_t CommandPort, std::uint16_t EventPort,
                           const TRigSettings &Settings)
{
    TChannelSettings Channels;
    Channels.ConnectTimeoutMs = Settings.ConnectTimeoutMs;
    Channels.KeepAliveSeconds = Settings.KeepAliveSeconds;
    {
        std::lock_guard Lock(FHub->Mutex);
        // Cleared before the client is made, not after: its listener may end straight away, and a
        // later reset would wipe out that reason.
        FEnded.reset();
    }
    // Both callbacks hold this instance's address, so the client has to be gone before the
    // instance is; Close, called by the destructor, sees to that.
    FClient = std::make_unique<TBrenvoClient>(
        Host, CommandPort, EventPort, TBrenvoEventProc::Bind<TRigInstance, &TRigInstance::EventReceived>(this),
        Channels, [this](TObject *, std::exception_ptr Failure) { ListenerEnded(Failure); });
}

TRigInstance::~TRigInstance()
{
    Close();
}

void TRigInstance::EventReceived(TObject *Sender, const QString &EventText)
{
    // FArriving has no lock of its own. That holds as long as only the listener's thread gets here
    // and into KeepArriving.
    TRigLine &Line = FArriving.emplace_back();
    Line.Text = EventText;
    Line.TimeNs = NowNs();
    // The steady clock is shared by the whole process, so lines of different members can be
    // compared by it.
    Line.Order = std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    // The lines already received go in under one lock: a flood takes the
    // lock once a batch, not once a line, and no line waits for one that
    // has not come.
    constexpr std::size_t Batch = 256;
    // 600 lines that come without a gap go in as 256, 256 and 88.
    if (FArriving.size() >= Batch || !static_cast<TBrenvoClient *>(Sender)->EventLineWaiting())
        KeepArriving();
}

void TRigInstance::KeepArriving()
{
    if (FArriving.empty())
        return;
    {
        std::lock_guard Lock(FHub->Mutex);
        for (TRigLine &Arrived : FArriving) {
            TRigLine &Line = FLines.emplace_back(std::move(Arrived));
            Line.Seq = FBase + FLines.size() - 1;
            FBytes += Cost(Line);
        }
        // The newest line stays even if it alone is over MostBytes.
        while (FLines.size() > MostLines || (FBytes > MostBytes && FLines.size() > 1)) {
            // Only unread lines count as dropped. With FBase 10 and FNext 12, losing 10 and 11 is
            // silent; losing 12 moves FNext to 13 and counts one. FNext thus does not fall behind
            // FBase, which would make the unsigned subtractions elsewhere wrap.
            if (FLines.front().Seq >= FNext) {
                FNext = FLines.front().Seq + 1;
                ++FDroppedUnsaid;
            }
            FBytes -= Cost(FLines.front());
            FLines.pop_front();
            ++FBase;
        }
        // Waiting changes under this same mutex, so a zero here cannot overlook a waiter.
        if (FHub->Waiting > 0)
            FHub->Arrived.notify_all();
    }
    FArriving.clear();
}

void TRigInstance::ListenerEnded(std::exception_ptr Failure)
{
    // Has to come before FEnded is set: otherwise a waiter could see the end while the last lines
    // were still outside the buffer.
    KeepArriving(); // on the listener's thread, its last act
    std::lock_guard Lock(FHub->Mutex);
    if (!FEnded)
        FEnded = QStringLiteral("Die Verbindung zu %1 ist beendet: %2")
                     .arg(FName, Failure ? RigFailureText(Failure) : QStringLiteral("Sie wurde getrennt."));
    FHub->Arrived.notify_all();
}

void TRigInstance::EndWith(const QString &Why)
{
    {
        std::lock_guard Lock(FHub->Mutex);
        // Set before the interrupt below, so that the listener's failure, which follows from it,
        // does not replace the real reason.
        if (!FEnded)
            FEnded = Why;
        FHub->Arrived.notify_all();
    }
    // Outside the hub's mutex, because the listener takes that mutex in ListenerEnded.
    if (FClient)
        FClient->Interrupt();
}

void TRigInstance::Close() noexcept
{
    // A second Close waits here until the first is through, then finds no client and returns.
    std::lock_guard Closing(FCloseMutex);
    {
        std::lock_guard Lock(FHub->Mutex);
        if (!FEnded)
            FEnded = QStringLiteral("Die Verbindung zu %1 ist geschlossen.").arg(FName);
        FHub->Arrived.notify_all();
    }
    if (!FClient)
        return;
    // Before FSendMutex is taken: Send holds that for its whole request, so the other order would
    // wait for the reply or the timeout.
    FClient->Interrupt();
    // A request under way returns at once now; then its thread ends, and
    // the connection's descriptors and listener go with it.
    std::lock_guard One(FSendMutex);
    {
        // Set under the mutex, so the request thread cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard Lock(FRequestMutex);
        FStopRequests = true;
    }
    FRequestChanged.notify_all();
    if (FRequestThread.joinable())
        FRequestThread.join();
    FClient.reset();
}

void TRigInstance::TakeUpTo(std::uint64_t Seq)
{
    std::lock_guard Lock(FHub->Mutex);
    TakeUpToLocked(Seq);
}

void TRigInstance::GiveBack(std::uint64_t Seq)
{
    std::lock_guard Lock(FHub->Mutex);
    // Nothing from Seq on has been read yet, so there is nothing to give back.
    if (Seq >= FNext)
        return;
    if (Seq < FBase) {
        // Gone meanwhile, unseen; those past what was taken were said when
        // they went.
        FDroppedUnsaid += std::size_t(std::min(FBase, FTakenEnd) - std::min(Seq, FTakenEnd));
        Seq = FBase;
    }
    FNext = Seq;
}

bool TRigInstance::Closed() const
{
    std::lock_guard Lock(FHub->Mutex);
    // True after a lost connection or a request's timeout too, not just after Close. Lines
    // received before may still be unread.
    return FEnded.has_value();
}

void TRigInstance::RequestLoop()
{
    for (;;) {
        std::shared_ptr<TRequest> Request;
        {
            std::unique_lock Lock(FRequestMutex);
            // A finished request stays in the slot until Send clears it; without the test of Done,
            // its command would be sent again.
            FRequestChanged.wait(Lock, [this] { return FStopRequests || (FRequest && !FRequest->Done); });
            if (FStopRequests)
                return;
            Request = FRequest;
        }
        QString Reply;
        std::exception_ptr Failure;
        try {
            // Called without the mutex, so that Send can go on watching its deadline and Poll. The
            // shared pointer keeps the request alive meanwhile.
            Reply = FClient->SendCommand(Request->Line);
        } catch (...) {
            Failure = std::current_exception();
        }
        {
            std::lock_guard Lock(FRequestMutex);
            Request->Reply = std::move(Reply);
            Request->Failure = Failure;
            Request->Done = true;
        }
        // Sender and request thread wait on the same condition variable, each for its own
        // condition, hence notify_all.
        FRequestChanged.notify_all();
    }
}

QString TRigInstance::Send(const QString &Line, int TimeoutMs, const TRigPoll &Poll)
{
    // One request at a time, as there is one slot. The timeout starts further down, so time spent
    // queuing here does not count.
    std::lock_guard One(FSendMutex);
    {
        std::lock_guard Lock(FHub->Mutex);
        // After Close no thread is left to serve the slot; this check keeps a later Send from
        // waiting on it.
        if (FEnded)
            throw ERigFailure(TRigFailureKind::ConnectionLost, *FEnded);
    }
    auto Request = std::make_shared<TRequest>();
    Request->Line = Line;
    const auto Deadline = TimeoutMs > 0 ? TClock::now() + std::chrono::milliseconds(TimeoutMs) : RigWait::Never;
    std::unique_lock Lock(FRequestMutex);
    FRequest = Request;
    FRequestChanged.notify_all();
    // What ends the wait early closes the connection, and the request
    // thread returns from the channel at once: then the request is over.
    const auto Abandon = [&](const QString &Why) {
        // Released because the request thread needs this mutex to store its result, and waiting
        // for Done makes sure it has left the channel before the slot is cleared.
        Lock.unlock();
        EndWith(Why);
        Lock.lock();
        FRequestChanged.wait(Lock, [&] { return Request->Done; });
        FRequest.reset();
    };
    while (!Request->Done) {
        const auto Now = TClock::now();
        if (Now >= Deadline) {
            const QString Why =
                QStringLiteral("Keine Antwort von %1 binnen %2 s auf „%3“; die Verbindung ist getrennt.")
                    .arg(FName, SecondsText(TimeoutMs), Line);
            Abandon(Why);
            throw ERigFailure(TRigFailureKind::Timeout, Why);
        }
        FRequestChanged.wait_until(Lock, std::min(Deadline, Now + PollSlice), [&] { return Request->Done; });
        if (!Request->Done && Poll) {
            // Poll may block, as PollSignals does for the interpreter's lock, and the request
            // thread must be able to store its reply meanwhile.
            Lock.unlock();
            const bool Stop = Poll();
            Lock.lock();
            if (Stop && !Request->Done) {
                Abandon(QStringLiteral("Die Anfrage an %1 wurde abgebrochen; die Verbindung ist getrennt.").arg(FName));
                throw ERigInterrupted();
            }
        }
    }
    FRequest.reset();
    if (Request->Failure) {
        const TRigFailureKind Kind = RequestFailureKind(Request->Failure);
        QString Text = RigFailureText(Request->Failure);
        // Only a lost connection ends the instance; after a bad reply it can still be used.
        if (Kind == TRigFailureKind::ConnectionLost) {
            Lock.unlock();
            EndWith(QStringLiteral("Die Verbindung zu %1 ist beendet: %2").arg(FName, Text));
            Text = QStringLiteral("%1: %2").arg(FName, Text);
        }
        throw ERigFailure(Kind, Text);
    }
    return Request->Reply;
}

std::uint64_t TRigInstance::Sequence() const
{
    std::lock_guard Lock(FHub->Mutex);
    // The number the next line to enter the buffer will get.
    return FBase + FLines.size();
}

std::vector<TRigLine> TRigInstance::LinesSince(std::uint64_t Seq, std::uint64_t &Gone) const
{
    std::lock_guard Lock(FHub->Mutex);
    Gone = Seq < FBase ? FBase - Seq : 0;
    std::vector<TRigLine> Lines;
    for (std::size_t I = Seq > FBase ? std::size_t(Seq - FBase) : 0; I < FLines.size(); ++I)
        Lines.push_back(FLines[I]);
    return Lines;
}

void TRigInstance::Clear()
{
    std::lock_guard Lock(FHub->Mutex);
    // Only the reading position moves; the lines stay in the buffer for LinesSince.
    FNext = FTakenEnd = FBase + FLines.size();
    FDroppedUnsaid = 0;
}

std::size_t TRigInstance::Kept() const
{
    std::lock_guard Lock(FHub->Mutex);
    return std::size_t(FBase + FLines.size() - FNext);
}

void TRigInstance::KeptLocked(std::vector<TRigLine> &Into, std::size_t Member, std::size_t Most,
                              std::uint64_t From) const
{
    const std::size_t First = std::size_t(std::max(FNext, From) - FBase);
    for (std::size_t I = First; I < FLines.size() && I - First < Most; ++I) {
        Into.push_back(FLines[I]);
        Into.back().Member = Member;
    }
}

namespace RigWait {

namespace {

// Waits on the hub until Ready, the deadline (false) or Poll (raises).
template <class TReady>
bool WaitLocked(TRigHub &Hub, std::unique_lock<std::mutex> &Lock, TClock::time_point Deadline, const TRigPoll &Poll,
                TReady Ready)
{
    // Ready is tested before the deadline, so a deadline already past still finds what is there;
    // next_lines relies on this for its first, non-blocking look.
    while (!Ready()) {
        const auto Now = TClock::now();
        if (Now >= Deadline)
            return false;
        ++Hub.Waiting;
        Hub.Arrived.wait_until(Lock, std::min(Deadline, Now + PollSlice));
        --Hub.Waiting;
        if (!Ready() && Poll) {
            // Poll may wait for the interpreter's lock while a Python thread holding that lock
            // waits for the hub's mutex, in Kept for example. Keeping the mutex here would
            // deadlock the two.
            Lock.unlock();
            const bool Stop = Poll();
            Lock.lock();
            if (Stop)
                throw ERigInterrupted();
        }
    }
    return true;
}

// Arrival over every member; each member's own lines keep their order.
bool Earlier(const TRigLine &A, const TRigLine &B)
{
    return A.Order != B.Order ? A.Order < B.Order : A.Member != B.Member ? A.Member < B.Member : A.Seq < B.Seq;
}

bool AnyDropped(const std::vector<TRigInstance *> &Members, std::optional<TDropped> &Dropped)
{
    // Tells of one member at a time; the caller returns at once and learns of the others when
    // called again.
    for (std::size_t I = 0; I < Members.size(); ++I)
        if (const std::size_t Lines = Members[I]->TakeDroppedLocked()) {
            Dropped = TDropped{I, Lines};
            return true;
        }
    return false;
}

bool AnyKept(const std::vector<TRigInstance *> &Members)
{
    return std::any_of(Members.begin(), Members.end(), [](const TRigInstance *M) { return M->HasKeptLocked(); });
}

// A member that has ended with nothing kept ends the wait.
void RaiseEnded(const std::vector<TRigInstance *> &Members)
{
    for (const TRigInstance *M : Members)
        if (M->EndedLocked() && !M->HasKeptLocked())
            throw ERigFailure(TRigFailureKind::ConnectionLost, *M->EndedLocked());
}

bool AnyEnded(const std::vector<TRigInstance *> &Members)
{
    return std::any_of(Members.begin(), Members.end(),
                       [](const TRigInstance *M) { return M->EndedLocked() && !M->HasKeptLocked(); });
}

} // namespace

std::vector<TRigLine> Next(const std::vector<TRigInstance *> &Members, std::size_t Most, TClock::time_point Deadline,
                           const TRigPoll &Poll, std::optional<TDropped> &Dropped, bool Take)
{
    std::vector<TRigLine> Lines;
    // An empty result without Dropped means no members or the deadline passed; an ending is thrown
    // instead.
    if (Members.empty())
        return Lines;
    TRigHub &Hub = *Members.front()->Hub();
    std::unique_lock Lock(Hub.Mutex);
    const auto Ready = [&] { return AnyKept(Members) || AnyEnded(Members); };
    if (AnyDropped(Members, Dropped))
        return Lines;
    if (!WaitLocked(Hub, Lock, Deadline, Poll, Ready))
        return Lines;
    // Asked again, because the wait let go of the mutex and lines may have been dropped meanwhile.
    if (AnyDropped(Members, Dropped))
        return Lines;
    // Any one member may hold all the oldest lines, so each gives up to Most: three members and
    // Most 100 gather up to 300, which are sorted and cut to 100.
    for (std::size_t I = 0; I < Members.size(); ++I)
        Members[I]->KeptLocked(Lines, I, Most);
    // Lines still unread in any member are delivered before another member's ending is raised.
    if (Lines.empty())
        RaiseEnded(Members);
    // Oldest first over every member.
    if (Members.size() > 1)
        std::sort(Lines.begin(), Lines.end(), Earlier);
    if (Lines.size() > Most)
        Lines.resize(Most);
    // After the cut, so that lines beyond Most stay unread for the next call.
    if (Take)
        for (const TRigLine &Line : Lines)
            Members[Line.Member]->TakeUpToLocked(Line.Seq);
    return Lines;
}

std::optional<TFound> Expect(const std::vector<TRigInstance *> &Members, const std::vector<const TPattern *> &Patterns,
                             TClock::time_point Deadline, const QString &TimedOutText, const TRigPoll &Poll,
                             std::optional<TDropped> &Dropped, TExpectState &State)
{
    if (Members.empty())
        throw ERigFailure(TRigFailureKind::Error, QStringLiteral("Keine Instanz, auf die gewartet werden kann."));
    TRigHub &Hub = *Members.front()->Hub();
    // From holds, by member, the first number not yet looked at. It and Before outlive a return
    // for dropped lines, so the next call goes on without matching a line twice.
    State.From.resize(Members.size(), 0);
    const auto Unscanned = [&] {
        for (std::size_t I = 0; I < Members.size(); ++I)
            if (Members[I]->HasKeptFromLocked(State.From[I]))
                return true;
        return false;
    };
    // A member that has ended with every line of it looked at.
    const auto Ended = [&]() -> const TRigInstance * {
        for (std::size_t I = 0; I < Members.size(); ++I)
            if (Members[I]->EndedLocked() && !Members[I]->HasKeptFromLocked(State.From[I]))
                return Members[I];
        return nullptr;
    };
    std::vector<TRigLine> Batch;
    for (;;) {
        Batch.clear();
        {
            std::unique_lock Lock(Hub.Mutex);
            if (AnyDropped(Members, Dropped))
                return std::nullopt;
            const bool Came = WaitLocked(Hub, Lock, Deadline, Poll, [&] { return Unscanned() || Ended(); });
            if (AnyDropped(Members, Dropped))
                return std::nullopt;
            // Neither a timeout nor an ending takes anything: the lines looked at stay unread.
            if (!Came)
                throw ERigFailure(TRigFailureKind::Timeout, TimedOutText);
            // The wait succeeded and the mutex is still held, so with nothing unscanned Ended()
            // must have been the cause and is not null.
            if (!Unscanned())
                throw ERigFailure(TRigFailureKind::ConnectionLost, *Ended()->EndedLocked());
            for (std::size_t I = 0; I < Members.size(); ++I)
                Members[I]->KeptLocked(Batch, I, std::numeric_limits<std::size_t>::max(), State.From[I]);
        }
        // Matched without the lock, so that the listeners go on meanwhile.
        if (Members.size() > 1)
            std::sort(Batch.begin(), Batch.end(),
                      [](const TRigLine &A, const TRigLine &B) { return A.Order < B.Order; });
        for (const TRigLine &Line : Batch) {
            State.From[Line.Member] = Line.Seq + 1;
            // An earlier line beats an earlier pattern; on the same line the lowest pattern index
            // wins.
            for (std::size_t P = 0; P < Patterns.size(); ++P) {
                qsizetype Length = 0;
                const qsizetype Start = Patterns[P]->Find(Line.Text, 0, Length);
                if (Start < 0)
                    continue;
                // Used up: every member's lines up to the last one looked at.
                {
                    std::lock_guard Lock(Hub.Mutex);
                    // A member none of whose lines were looked at has From 0, and 0 - 1 would wrap
                    // to the largest number. Lines of the batch after the match stay unread.
                    for (std::size_t I = 0; I < Members.size(); ++I)
                        if (State.From[I] > 0)
                            Members[I]->TakeUpToLocked(State.From[I] - 1);
                }
                TFound Found{Line, P, Start, Length, std::move(State.Before)};
                // Emptied, so that a further search with the same state starts afresh.
                State = {};
                return Found;
            }
            State.Before.push_back(Line);
        }
    }
}

} // namespace RigWait

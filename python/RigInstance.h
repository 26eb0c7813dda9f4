// One instance as a rig's test sees it: the client connection, every event
// line kept from the connect on (for the waits, and for the test's report),
// and requests bounded in time. Knows nothing of Python: a wait is told to
// look up between slices (Poll), which is where the module checks for
// Ctrl+C with the interpreter's lock taken.
#pragma once

#include "client/BrenvoClient.h"
#include "runtime/Pattern.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What a rig's failure is, for the module to raise the matching exception.
enum class TRigFailureKind { Refused, Unreachable, NotFound, Timeout, ConnectionLost, BadReply, Error };

// A failure of a rig's call, with the program's German words.
class ERigFailure : public Exception {
public:
    ERigFailure(TRigFailureKind Kind, const QString &Text) : Exception(Text), FKind(Kind) {}
    TRigFailureKind Kind() const noexcept { return FKind; }

private:
    TRigFailureKind FKind;
};

// A wait ended by Poll (Ctrl+C): the module raises what Poll found.
class ERigInterrupted : public EAbort {
public:
    ERigInterrupted() : EAbort(QString()) {}
};

// Called between the slices of a wait; true ends the wait (ERigInterrupted).
using TRigPoll = std::function<bool()>;

class TRigInstance;

// Where the lines of one or more instances are waited for: one lock and one
// wake-up for all of them, so that a fleet's merged wait sees every member
// and the lines of all of them in the order they came.
class TRigHub {
public:
    std::mutex Mutex;
    std::condition_variable Arrived;
    int Waiting = 0; // guarded by Mutex: a line wakes the waiters
};

// One event line with its arrival time.
struct TRigLine {
    QString Text;
    std::int64_t TimeNs = 0; // since the epoch, taken on the listener thread
    std::uint64_t Seq = 0;   // the instance's count of lines before it
    std::uint64_t Order = 0; // its place among every member of the hub
    std::size_t Member = 0;  // which of the instances waited on
};

struct TRigSettings {
    int WaitMs = 0; // retry a refused or unreachable connect this long
    int ConnectTimeoutMs = 10000;
    int KeepAliveSeconds = BrenvoDefaultKeepAliveSeconds;
};

class TRigInstance final : public TObject {
public:
    // Kept at most, the oldest dropped first, as the shell keeps its lines.
    static constexpr std::size_t MostLines = BrenvoKeptEventLines;
    static constexpr std::size_t MostBytes = BrenvoKeptEventBytes;

    // Connects, with retries while Settings.WaitMs allows; raises ERigFailure.
    TRigInstance(std::shared_ptr<TRigHub> Hub, const QString &Host, std::uint16_t CommandPort, std::uint16_t EventPort,
                 const TRigSettings &Settings, const TRigPoll &Poll);
    ~TRigInstance();
    TRigInstance(const TRigInstance &) = delete;
    TRigInstance &operator=(const TRigInstance &) = delete;

    const QString &Name() const { return FName; }
    // How an instance is named in texts: its host, with the command port
    // where the ports are not the defaults.
    static QString NameOf(const QString &Host, std::uint16_t CommandPort, std::uint16_t EventPort);
    const std::shared_ptr<TRigHub> &Hub() const { return FHub; }

    // One request line out, the reply back, within TimeoutMs (<= 0: no bound).
    // A request that times out or is interrupted leaves no reply that a later
    // request could take for its own: the connection is closed then.
    QString Send(const QString &Line, int TimeoutMs, const TRigPoll &Poll);

    // Closes both channels and ends the connection's threads; the lines
    // kept stay readable.
    void Close() noexcept;
    bool Closed() const;

    // The count of lines received so far (the next line's Seq).
    std::uint64_t Sequence() const;
    // The lines still held from Seq on, and how many of them are gone.
    std::vector<TRigLine> LinesSince(std::uint64_t Seq, std::uint64_t &Gone) const;
    // The lines kept for the waits are used up.
    void Clear();
    // The lines up to Seq, inclusive, are used up.
    void TakeUpTo(std::uint64_t Seq);
    // The lines from Seq on, taken but not given to anyone, are kept again
    // (those dropped meanwhile are said to be).
    void GiveBack(std::uint64_t Seq);
    std::size_t Kept() const;

    // With the hub's lock held: the waits' view.
    bool HasKeptLocked() const { return FNext < FBase + FLines.size(); }
    // Up to the line with this Seq, inclusive.
    void TakeUpToLocked(std::uint64_t Seq)
    {
        FNext = std::max(FNext, Seq + 1);
        FTakenEnd = std::max(FTakenEnd, Seq + 1);
    }
    std::size_t TakeDroppedLocked() { return std::exchange(FDroppedUnsaid, 0); }
    // Why the event channel ended, once it has; null while it stands.
    const std::optional<QString> &EndedLocked() const { return FEnded; }
    // Up to Most of the kept lines from Seq From on, in order, into Into,
    // marked as Member's.
    void KeptLocked(std::vector<TRigLine> &Into, std::size_t Member, std::size_t Most, std::uint64_t From = 0) const;
    bool HasKeptFromLocked(std::uint64_t From) const { return std::max(FNext, From) < FBase + FLines.size(); }

private:
    void EventReceived(TObject *Sender, const QString &EventText);
    void KeepArriving(); // the listener's batch, into the lines held
    void ListenerEnded(std::exception_ptr Failure);
    void Connect(const QString &Host, std::uint16_t CommandPort, std::uint16_t EventPort, const TRigSettings &Settings);
    // Ends the channel's use for a reason of ours (a request's timeout).
    void EndWith(const QString &Why);
    static std::size_t Cost(const TRigLine &Line) { return sizeof(TRigLine) + std::size_t(Line.Text.size()) * 2; }

    std::shared_ptr<TRigHub> FHub;
    QString FName;

    std::vector<TRigLine> FArriving; // the listener's own

    // Guarded by the hub's lock.
    std::deque<TRigLine> FLines; // the lines held, FBase the Seq of the first
    std::uint64_t FBase = 0;
    std::uint64_t FNext = 0;     // the first line not yet used up by a wait
    std::uint64_t FTakenEnd = 0; // past the last line a wait took (not one dropped)
    std::size_t FBytes = 0;
    std::size_t FDroppedUnsaid = 0;
    std::optional<QString> FEnded;

    // The requests: run on a thread of their own, so that a wait for the
    // reply is bounded and can be interrupted.
    struct TRequest {
        QString Line;
        QString Reply;
        std::exception_ptr Failure;
        bool Done = false;
    };
    void RequestLoop();
    std::mutex FRequestMutex; // guards FRequest, FStopRequests
    std::condition_variable FRequestChanged;
    std::shared_ptr<TRequest> FRequest;
    bool FStopRequests = false;
    std::mutex FSendMutex; // one request at a time
    std::mutex FCloseMutex;
    std::thread FRequestThread;

    std::unique_ptr<TBrenvoClient> FClient; // last: goes first
};

// Waits over one or more instances of one hub.
namespace RigWait {

using TClock = std::chrono::steady_clock;
// No deadline: waits until a line, the end or Poll.
inline constexpr TClock::time_point Never = TClock::time_point::max();

struct TDropped {
    std::size_t Member = 0;
    std::size_t Lines = 0;
};

// The kept lines of every member, oldest first over all of them, at most
// Most, used up when Take (else left for TakeUpTo); waits until Deadline
// for one when none is kept. Empty at the deadline. Lines dropped unseen are returned first (in Dropped, with
// no line), before any line after them. A member whose channel has ended
// with none of its lines kept raises ERigFailure(ConnectionLost).
std::vector<TRigLine> Next(const std::vector<TRigInstance *> &Members, std::size_t Most, TClock::time_point Deadline,
                           const TRigPoll &Poll, std::optional<TDropped> &Dropped, bool Take);

struct TFound {
    TRigLine Line;
    std::size_t Pattern = 0;
    qsizetype Start = 0;
    qsizetype Length = 0;
    std::vector<TRigLine> Before;
};

// What a wait has looked at so far, kept across its returns for dropped
// lines: the lines before a match, and where each member's next line is.
struct TExpectState {
    std::vector<TRigLine> Before;
    std::vector<std::uint64_t> From;
};

// The first kept or coming line that one of Patterns matches (the first of
// them that does, for a line several match). The lines up to it are used
// up, and those before it are its Before; a wait that ends otherwise uses
// up nothing. Raises ERigFailure(Timeout, TimedOutText) at the deadline, ConnectionLost
// when a member ends first; returns with Dropped set (and no line) when
// lines were dropped unseen, so that the caller can say so and wait on
// with the same State.
std::optional<TFound> Expect(const std::vector<TRigInstance *> &Members, const std::vector<const TPattern *> &Patterns,
                             TClock::time_point Deadline, const QString &TimedOutText, const TRigPoll &Poll,
                             std::optional<TDropped> &Dropped, TExpectState &State);

} // namespace RigWait

// The text of a failure on one line, as brenvoctl prints it.
QString RigFailureText(const std::exception_ptr &Failure);

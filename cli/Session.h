// brenvoctl's one home for a session with the instance: discovery when
// asked for, the client connection (attached to the main loop, so that a
// stop interrupts it), and the event printer with a connection's markers.
#pragma once

#include "cli/Commands.h"
#include "client/BrenvoClient.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Ends the listener after the wanted number of lines; no failure.
class ECountReached : public EAbort {
public:
    ECountReached() : EAbort(QString()) {}
};

// The output format the options and the terminal policy ask for.
TLineFormat OutputFormat(const TCtlOptions &O);

// Hands each event line to the record writer as it arrives, on the listener
// thread. Counts across connections.
class TEventPrinter final : public TObject {
public:
    TEventPrinter(const TRecordWriter &Records, std::int64_t Count) : FRecords(Records), FCount(Count) {}

    void EventReceived(TObject *Sender, const QString &EventText);
    TBrenvoEventProc Proc() { return TBrenvoEventProc::Bind<TEventPrinter, &TEventPrinter::EventReceived>(this); }
    bool CountReached() const { return FCount != 0 && FPrinted >= FCount; }

    // A connection's marker, to be printed before its first event line: the
    // listener starts inside the client's constructor and may print lines
    // before the constructor returns. Announce before connecting; Announced
    // prints it if no line has yet, Withdraw drops it when the connect failed.
    void Announce(const QString &Host);
    void Announced();
    void Withdraw();

private:
    void PrintAnnouncement(); // with FAnnouncementMutex held

    TRecordWriter FRecords;
    std::int64_t FCount;
    std::int64_t FPrinted = 0;
    std::mutex FAnnouncementMutex;
    std::atomic<bool> FAnnouncing{false};
    QString FHost;
};

// Discovery when asked for, then the client connection, attached to the
// main loop until it is closed.
class TOpenClient {
public:
    // BeforeConnect, when given, learns the host once discovery is done and
    // before the connection is made.
    TOpenClient(const TCtlOptions &O, TMainLoop &Loop, const TBrenvoEventProc &OnEventReceived,
                const std::function<void(const QString &Host)> &BeforeConnect = {});
    ~TOpenClient(); // detached first, then torn down
    TOpenClient(const TOpenClient &) = delete;
    TOpenClient &operator=(const TOpenClient &) = delete;

    TBrenvoClient *operator->() const { return FClient.get(); }
    TBrenvoClient &operator*() const { return *FClient; }
    const QString &Host() const { return FHost; }
    // Tears the connection down now.
    void Close();

private:
    TMainLoop &FLoop;
    QString FHost;
    std::unique_ptr<TBrenvoClient> FClient;
};

// Events across restarts of the instance: a lost or refused connection is
// reported and made anew, after 0.5 s, doubling up to 10 s, until the count
// is reached or a stop comes.
TOutcome FollowEvents(const TCtlOptions &O, TContext &C, TEventPrinter &Printer);

// Whether the listener ended as a run of events may end: at the count, or
// with the instance closing the channel. Anything else is raised.
TOutcome EventsEnded(const TMainLoop &Loop, const std::exception_ptr &Ended);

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
TLineFormat OutputFormat(const TCtlOptions &Options);

// The event lines of a whole command, over every connection and instance,
// up to a limit (0: none) or the line that ends it (--until). Once the last
// line is printed, Reached is called to end every other listener.
class TEventCount {
public:
    TEventCount(std::int64_t Limit, std::function<void()> Reached = {}) : FLimit(Limit), FReached(std::move(Reached)) {}
    // A line's turn: false when the limit has been reached or the command
    // ended before it (the line is not printed); Last when it is the last
    // line to be printed.
    bool Take(bool &Last);
    // A line that ends the command (--until) is printed as the last one over
    // every instance: with --until, lines go out under this lock, and only
    // while the command has not ended.
    std::mutex &EndMutex() { return FEndMutex; }
    void End() { FEnded.store(true); }
    bool Ended() const { return FEnded.load(); }
    bool Reached() const { return FEnded.load() || (FLimit != 0 && FTaken.load() >= FLimit); }
    void CallReached() const
    {
        if (FReached)
            FReached();
    }

private:
    std::int64_t FLimit;
    std::function<void()> FReached;
    std::atomic<std::int64_t> FTaken{0};
    std::atomic<bool> FEnded{false};
    std::mutex FEndMutex;
};

// Hands the event lines to the record writer as they arrive, on the listener
// thread: the lines already received at once, each batch as soon as no
// further line is waiting, so that many listeners do not contend for the
// output line by line, and no line waits for one that has not come.
class TEventPrinter final : public TObject {
public:
    // Filter and Until, when given, stay alive as long as the printer.
    TEventPrinter(const TRecordWriter &Records, TEventCount &Count, const TEventFilter *Filter = nullptr,
                  const TPattern *Until = nullptr)
        : FRecords(Records), FCount(Count), FFilter(Filter && Filter->Filters() ? Filter : nullptr), FUntil(Until)
    {
    }
    // Every line printed is also handed to Keep (the shell's waits), after
    // it has gone to the output; on the listener's thread.
    void KeepFor(std::function<void(const QString &Text)> Keep) { FKeep = std::move(Keep); }

    void EventReceived(TObject *Sender, const QString &EventText);
    // The same line as the bytes it came as: well-formed UTF-8 goes out as
    // it came, with no text made of it, where nothing needs the text.
    void EventBytes(TObject *Sender, std::string_view Line);
    TBrenvoEventProc Proc()
    {
        return TBrenvoEventProc::Bind<TEventPrinter, &TEventPrinter::EventReceived, &TEventPrinter::EventBytes>(this);
    }
    bool CountReached() const { return FCount.Reached(); }

    // A connection's marker, to be printed before its first event line: the
    // listener starts inside the client's constructor and may print lines
    // before the constructor returns. Announce before connecting; Announced
    // prints it if no line has yet, Withdraw drops it when the connect failed.
    void Announce(const QString &Host);
    void Announced();
    void Withdraw();

private:
    void PrintAnnouncement(); // with FAnnouncementMutex held
    // A line as text or as well-formed UTF-8.
    template <class TLine>
    void Print(TObject *Sender, const TLine &Line);
    // Hands the batch on; with --until only while no line has ended the
    // command (false then, the batch dropped). Ends marks the batch's last
    // line as the one that ends it.
    bool Flush(bool Ends = false);

    TRecordWriter FRecords;
    std::string FBatch;
    TEventCount &FCount;
    const TEventFilter *FFilter;
    const TPattern *FUntil;
    qsizetype FReceived = 0; // lines, for what a pattern says of one
    std::function<void(const QString &)> FKeep;
    std::mutex FAnnouncementMutex;
    std::atomic<bool> FAnnouncing{false};
    QString FHost;
};

// Discovery when asked for, then the client connection, attached to the
// main loop until it is closed.
class TOpenClient {
public:
    // Host, unless --find looks for it first. BeforeConnect, when given,
    // learns the host once discovery is done and before the connection is
    // made (again before each try, with --wait).
    TOpenClient(const TCtlOptions &Options, const QString &Host, TMainLoop &Loop,
                const TBrenvoEventProc &OnEventReceived,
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
    // One try: discovery when asked for, then the connection.
    void Open(const TCtlOptions &Options, const QString &Host, const TBrenvoEventProc &OnEventReceived,
              const std::function<void(const QString &Host)> &BeforeConnect);

    TMainLoop &FLoop;
    QString FHost;
    std::unique_ptr<TBrenvoClient> FClient;
};

// Events across restarts of the instance: a lost or refused connection is
// reported and made anew, after 0.5 s, doubling up to 10 s, until the count
// is reached or a stop comes.
TOutcome FollowEvents(const TCtlOptions &Options, const QString &Host, TMainLoop &Loop, const TRecordWriter &Records,
                      TEventPrinter &Printer);

// What is said on standard error when --timeout ran out.
QString TimedOutText(int TimeoutMs);

// Whether the listener ended as a run of events may end: at the count, or
// with the instance closing the channel. Anything else is raised.
TOutcome EventsEnded(const TMainLoop &Loop, const std::exception_ptr &Ended);

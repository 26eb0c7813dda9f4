// brenvoctl's one home for a session with the instance: discovery when
// asked for, the client connection (interruptible by the stopper), the
// event printer, and the subcommands that need nothing more: find, send and
// events (following the instance across restarts with --follow).
#pragma once

#include "cli/Exit.h"
#include "cli/Options.h"
#include "cli/Output.h"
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

// Prints each event line as it arrives, on the listener thread. Counts
// across connections.
class TEventPrinter final : public TObject {
public:
    TEventPrinter(TOutput &Out, const TLineFormat &Format, std::int64_t Count, TSessionLog *Log)
        : FOut(Out), FFormat(Format), FCount(Count), FLog(Log)
    {
    }

    void EventReceived(TObject *Sender, const QString &EventText);
    TBrenvoEventProc Proc() { return TBrenvoEventProc::Bind<TEventPrinter, &TEventPrinter::EventReceived>(this); }
    bool CountReached() const { return FCount != 0 && FPrinted >= FCount; }

    // A connection's marker, to be printed before its first event line: the
    // listener starts inside the client's constructor and may print lines
    // before the constructor returns. Announce before connecting; Announced
    // prints it if no line has yet, Withdraw drops it when the connect failed.
    void Announce(const QString &Record, const QString &Said);
    void Announced();
    void Withdraw();

private:
    void PrintAnnouncement(); // with FAnnouncementMutex held

    TOutput &FOut;
    TLineFormat FFormat;
    std::int64_t FCount;
    std::int64_t FPrinted = 0;
    TSessionLog *FLog;
    std::mutex FAnnouncementMutex;
    std::atomic<bool> FAnnouncing{false};
    QString FRecord, FSaid;
};

// Discovery when asked for, then the client connection, interruptible by
// the stopper until it is released again.
class TOpenClient {
public:
    // BeforeConnect, when given, learns the host once discovery is done and
    // before the connection is made.
    TOpenClient(const TCtlOptions &O, const TBrenvoEventProc &OnEventReceived,
                const std::function<void(const QString &Host)> &BeforeConnect = {});
    ~TOpenClient(); // released from the stopper first, then torn down
    TOpenClient(const TOpenClient &) = delete;
    TOpenClient &operator=(const TOpenClient &) = delete;

    TBrenvoClient *operator->() const { return FClient.get(); }
    TBrenvoClient &operator*() const { return *FClient; }
    const QString &Host() const { return FHost; }
    // Tears the connection down now.
    void Close();

private:
    QString FHost;
    std::unique_ptr<TBrenvoClient> FClient;
};

// A failure's text as one line: without the line end some messages carry,
// never empty, and shown visibly when error output is a terminal.
QString Printable(const QString &Text);
void PrintFailure(const QString &Text);

TOutcome RunFind(const TCtlOptions &O, TOutput &Out);
TOutcome RunSend(const TCtlOptions &O, TOutput &Out);
TOutcome RunEvents(const TCtlOptions &O, TOutput &Out);

// brenvoctl's pieces that drive a client connection: the event printer and
// the shell (interactive on a terminal, line by line from a script).
#pragma once

#include "cli/Options.h"
#include "cli/Output.h"
#include "client/BrenvoClient.h"

#include <memory>

// Ends the listener after the wanted number of lines; no failure.
class ECountReached : public EAbort {
public:
    ECountReached() : EAbort(QString()) {}
};

// Prints each event line as it arrives, on the listener thread.
class TEventPrinter final : public TObject {
public:
    TEventPrinter(TOutput &Out, const TLineFormat &Format, std::int64_t Count, TSessionLog *Log)
        : FOut(Out), FFormat(Format), FCount(Count), FLog(Log)
    {
    }

    void EventReceived(TObject *Sender, const QString &EventText);
    TBrenvoEventProc Proc() { return TBrenvoEventProc::Bind<TEventPrinter, &TEventPrinter::EventReceived>(this); }

private:
    TOutput &FOut;
    TLineFormat FFormat;
    std::int64_t FCount;
    std::int64_t FPrinted = 0;
    TSessionLog *FLog;
};

// Discovery when asked for, then the client connection, interruptible by
// the stopper until it is released again.
class TOpenClient {
public:
    TOpenClient(const TCtlOptions &O, const TBrenvoEventProc &OnEventReceived);
    ~TOpenClient(); // released from the stopper first, then torn down
    TOpenClient(const TOpenClient &) = delete;
    TOpenClient &operator=(const TOpenClient &) = delete;

    TBrenvoClient *operator->() const { return FClient.get(); }
    TBrenvoClient &operator*() const { return *FClient; }
    // Tears the connection down now.
    void Close();

private:
    std::unique_ptr<TBrenvoClient> FClient;
};

// The request line for a line typed in the shell: "!" and a line sent as it
// stands, or "ID;params" with ID converted by the integer rules. Raises
// EConvertError for an ID that is no integer.
QString ShellRequestLine(const QString &Typed, bool &Structured);

// A failure's text as one line on stderr, without the line end some
// messages carry.
QString Printable(const QString &Text);
void PrintFailure(const QString &Text);

int RunShell(const TCtlOptions &O, TOutput &Out, const TLineFormat &Format);

#include "cli/Session.h"

#include "cli/Stopper.h"
#include "cli/Terminal.h"
#include "net/IdExceptions.h"

#include <QSet>

#include <algorithm>
#include <cstdio>

namespace {

// A connection's state in the stream of a followed session: on standard
// error for a person, and as a record in JSON Lines.
void Marker(TOutput &Out, const TLineFormat &Format, TLineKind Kind, const QString &Text, const QString &Said)
{
    if (Format.Json)
        Out.Write(FormatLine(Format, Kind, NowStamp(), Text));
    PrintFailure(Said);
}

} // namespace

TLineFormat OutputFormat(const TCtlOptions &O)
{
    return {O.Timestamps, O.Json, TerminalPolicy().OutputVisible};
}

void TEventPrinter::Announce(const QString &Record, const QString &Said)
{
    std::lock_guard Lock(FAnnouncementMutex);
    FRecord = Record;
    FSaid = Said;
    FAnnouncing.store(true);
}

void TEventPrinter::PrintAnnouncement()
{
    if (!FAnnouncing.load())
        return;
    Marker(FOut, FFormat, TLineKind::Connected, FRecord, FSaid);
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

void TEventPrinter::EventReceived(TObject *, const QString &EventText)
{
    if (FAnnouncing.load(std::memory_order_relaxed)) {
        std::lock_guard Lock(FAnnouncementMutex);
        PrintAnnouncement();
    }
    const TStamp Stamp = FFormat.Timestamps || FFormat.Json || FLog ? NowStamp() : TStamp();
    if (FLog)
        FLog->Add(TLineKind::Event, Stamp, EventText);
    thread_local std::string Line; // one buffer for every line of the listener
    Line.clear();
    AppendLine(Line, FFormat, TLineKind::Event, Stamp, EventText);
    FOut.Write(Line);
    if (FCount != 0 && ++FPrinted == FCount)
        throw ECountReached();
}

TOpenClient::TOpenClient(const TCtlOptions &O, const TBrenvoEventProc &OnEventReceived,
                         const std::function<void(const QString &Host)> &BeforeConnect)
    : FHost(O.Host)
{
    if (O.Find) {
        FHost = TBrenvoClient::FindHost(O.CommandPort);
        if (FHost.isEmpty())
            throw Exception(QStringLiteral("Kein aktives Brenvo gefunden."));
    }
    if (BeforeConnect)
        BeforeConnect(FHost);
    FClient = std::make_unique<TBrenvoClient>(FHost, O.CommandPort, O.EventPort, OnEventReceived, O.ConnectTimeoutMs);
    Stopper::Attach(FClient.get());
}

TOpenClient::~TOpenClient()
{
    Close();
}

void TOpenClient::Close()
{
    if (!FClient)
        return;
    Stopper::Attach(nullptr);
    FClient.reset();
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

QString Printable(const QString &Text)
{
    QString Line = OneLine(Text);
    if (Line.trimmed().isEmpty())
        Line = QStringLiteral("Unbekannter Fehler.");
    if (TerminalPolicy().ErrorsVisible)
        Line = Visible(Line);
    return Line + u'\n';
}

void PrintFailure(const QString &Text)
{
    std::fputs(Printable(Text).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

TOutcome RunFind(const TCtlOptions &O, TOutput &Out)
{
    const TLineFormat Format = OutputFormat(O);
    bool Any = false;
    auto Print = [&](const QString &Address) {
        Out.Write(FormatLine(Format, TLineKind::Instance, Format.Json ? NowStamp() : TStamp(), Address));
        Any = true;
    };
    if (O.All) {
        TBrenvoClient::FindHosts(O.CommandPort, Print);
    } else {
        const QString Host = TBrenvoClient::FindHost(O.CommandPort);
        if (!Host.isEmpty())
            Print(Host);
    }
    if (!Any) {
        PrintFailure(QStringLiteral("Kein aktives Brenvo gefunden."));
        return TOutcome::Failure;
    }
    return TOutcome::Success;
}

TOutcome RunSend(const TCtlOptions &O, TOutput &Out)
{
    const TLineFormat Format = OutputFormat(O);
    TOpenClient Client(O, {});
    const QString Reply = Client->SendCommand(O.Raw ? O.RawLine : BuildCommandLine(O.ID, O.Params));
    const TStamp Stamp = Format.Timestamps || Format.Json ? NowStamp() : TStamp();
    Client.Close();
    const QStringList Fields = O.Raw ? SplitReplyFields(Reply) : ReplyFieldsOf(Reply);
    Out.Write(FormatReply(Format, Stamp, Reply, Fields, O.Fields));
    return TOutcome::Success;
}

namespace {

// Whether the listener ended as a run of events may end: at the count, or
// with the instance closing the channel. Anything else is raised.
TOutcome EventsEnded(const std::exception_ptr &Ended)
{
    if (Stopper::Stopped() || !Ended)
        return TOutcome::Success;
    try {
        std::rethrow_exception(Ended);
    } catch (const ECountReached &) {
        return TOutcome::Success;
    } catch (const EIdConnClosedGracefully &) {
        return TOutcome::Success; // the instance closed the event channel
    }
}

QString Seconds(int Ms)
{
    return QString::number(Ms / 1000.0, 'g', 3).replace(u'.', u',');
}

// Events across restarts of the instance: a lost or refused connection is
// reported and made anew, after 0.5 s, doubling up to 10 s.
TOutcome FollowEvents(const TCtlOptions &O, TOutput &Out, const TLineFormat &Format, TEventPrinter &Printer)
{
    constexpr int FirstWaitMs = 500, LongestWaitMs = 10000;
    int WaitMs = FirstWaitMs;
    for (;;) {
        std::exception_ptr Ended;
        try {
            TOpenClient Client(O, Printer.Proc(), [&](const QString &Host) {
                Printer.Announce(Host, QStringLiteral("Verbunden mit %1.").arg(Host));
            });
            Printer.Announced();
            WaitMs = FirstWaitMs;
            Ended = Client->WaitForEvents();
        } catch (...) {
            Printer.Withdraw();
            if (Stopper::Stopped())
                throw;
            Ended = std::current_exception();
        }
        if (Stopper::Stopped() || Printer.CountReached())
            return TOutcome::Success;
        const QString Reason = OneLine(Ended ? FailureText(Ended) : QStringLiteral("Die Verbindung wurde beendet."));
        Marker(Out, Format, TLineKind::Disconnected, Reason,
               QStringLiteral("Getrennt: %1 Neuer Versuch in %2 s.").arg(Reason, Seconds(WaitMs)));
        if (!Stopper::Sleep(WaitMs))
            return TOutcome::Success;
        WaitMs = std::min(WaitMs * 2, LongestWaitMs);
    }
}

} // namespace

TOutcome RunEvents(const TCtlOptions &O, TOutput &Out)
{
    const TLineFormat Format = OutputFormat(O);
    TEventPrinter Printer(Out, Format, O.Count, nullptr);
    if (O.Follow)
        return FollowEvents(O, Out, Format, Printer);
    TOpenClient Client(O, Printer.Proc());
    const std::exception_ptr Ended = Client->WaitForEvents();
    Client.Close();
    return EventsEnded(Ended);
}

#include "client/BrenvoClient.h"

#include "client/DiscoveryGuid.h"
#include "net/IdExceptions.h"
#include "net/IdUDPClient.h"
#include "net/SocketErrors.h"

#include <atomic>
#include <chrono>

// ---------------------------------------------------------------- listener

TBrenvoEventThread::TBrenvoEventThread(TIdTCPClient *EventClient, TBrenvoEventProc OnEventReceived,
                                       std::function<void(std::exception_ptr)> OnEnded)
    : FEventClient(EventClient), FOnEventReceived(OnEventReceived), FOnEnded(std::move(OnEnded))
{
    AfterConstruction();
}

TBrenvoEventThread::~TBrenvoEventThread()
{
    TerminateAndWait();
    // Asked to end before it ever read: told here, so that the end is told
    // in every case.
    if (FOnEnded && !FTold)
        FOnEnded(nullptr);
}

void TBrenvoEventThread::Execute()
{
    // The observer is told, but what ended the thread stays its end: a
    // failing observer changes nothing of it.
    auto Tell = [this](std::exception_ptr Failure) {
        FTold = true;
        if (FOnEnded) {
            try {
                FOnEnded(Failure);
            } catch (...) {
            }
        }
    };
    try {
        while (!Terminated()) {
            if (!FEventClient->Connected())
                break;
            FOnEventReceived.Take(this, FEventClient->IOHandler()->ReadLnBytes());
        }
    } catch (...) {
        // A read that fails because the channel was shut down to end the
        // thread is that request, not a failure of the channel.
        Tell(Terminated() ? nullptr : std::current_exception());
        throw;
    }
    // Found closed between two lines: by the instance (its end of stream,
    // told as a read would have told it), or by our own Disconnect.
    const TIdIOHandlerStack *IO = FEventClient->IOHandler();
    if (!Terminated() && IO && IO->ClosedGracefully())
        Tell(std::make_exception_ptr(EIdConnClosedGracefully()));
    else
        Tell(nullptr);
}

// ---------------------------------------------------------------- client connection

std::unique_ptr<TIdTCPClient> TBrenvoClient::OpenChannel(const QString &Host, std::uint16_t Port,
                                                         const TChannelSettings &Settings)
{
    auto Channel = std::make_unique<TIdTCPClient>();
    Channel->Host = Host;
    Channel->Port = Port;
    Channel->ConnectTimeout = Settings.ConnectTimeoutMs;
    Channel->KeepAlive = Settings.KeepAliveSeconds;
    Channel->Connect();
    // The I/O handler comes into being inside Connect.
    Channel->IOHandler()->MaxLineLength = LineLimit;
    return Channel;
}

TBrenvoClient::TBrenvoClient(const QString &Host, std::uint16_t CommandPort, std::uint16_t EventPort,
                             const TBrenvoEventProc &OnEventReceived, const TChannelSettings &Settings,
                             const TListenerEndedProc &OnListenerEnded)
{
    FOnEventReceived.Store(OnEventReceived);
    FOnListenerEnded.Store(OnListenerEnded);
    try {
        FCommandClient = OpenChannel(Host, CommandPort, Settings);
        FEventClient = OpenChannel(Host, EventPort, Settings);
        FEventListener = std::make_unique<TBrenvoEventThread>(
            FEventClient.get(),
            TBrenvoEventProc::Bind<TBrenvoClient, &TBrenvoClient::ListenerEventReceived,
                                   &TBrenvoClient::ListenerEventBytes>(this),
            [this](std::exception_ptr Failure) { ListenerEnded(Failure); });
    } catch (...) {
        Teardown();
        throw;
    }
}

TBrenvoClient::~TBrenvoClient()
{
    Teardown();
}

void TBrenvoClient::Teardown() noexcept
{
    // Both channels are closed (command, then event) before the listener is
    // waited for: closing the event channel is what ends a read the listener
    // is blocked in, and only then can the wait finish. The channels are
    // freed last, since the listener reads the event channel to its end.
    if (FCommandClient)
        FCommandClient->Disconnect();
    if (FEventClient)
        FEventClient->Disconnect();
    FEventListener.reset();
    FEventClient.reset();
    FCommandClient.reset();
}

void TBrenvoClient::Interrupt() noexcept
{
    // Disconnect only shuts the sockets down, which is safe beside a read in
    // another thread; the descriptors stay until the teardown frees them.
    FEventListener->Terminate();
    FCommandClient->Disconnect();
    FEventClient->Disconnect();
}

std::exception_ptr TBrenvoClient::WaitForEvents()
{
    FEventListener->WaitFor();
    return FEventListener->FatalException();
}

QString TBrenvoClient::SendCommand(const QString &Text)
{
    TIdIOHandlerStack *IO = FCommandClient->IOHandler();
    IO->WriteLn(Text, IndyTextEncoding_UTF8());
    return IO->ReadLn(IndyTextEncoding_UTF8());
}

QStringList TBrenvoClient::SendCommand(std::int32_t ID, const QStringList &Params)
{
    return ReplyFieldsOf(SendCommand(RequestLine(ID, Params)));
}

QStringList ReplyFieldsOf(const QString &Reply)
{
    QStringList Fields = SplitReplyFields(Reply);
    if (Fields.isEmpty())
        throw Exception(QStringLiteral("Ungültige Antwort."));
    return Fields;
}

std::uint16_t PortFromText(const QString &Text)
{
    const std::int32_t Value = StrToInt(Text);
    if (Value < 0 || Value > 65535)
        throw EConvertError(QStringLiteral("'%1' ist keine gültige Portnummer (0 bis 65535)").arg(Text));
    return std::uint16_t(Value);
}

void TBrenvoClient::ListenerEnded(std::exception_ptr Failure)
{
    const TListenerEndedProc Observer = FOnListenerEnded.Load();
    if (Observer)
        Observer(this, Failure);
}

void TBrenvoClient::ListenerEventReceived(TObject *, const QString &EventText)
{
    const TBrenvoEventProc Handler = FOnEventReceived.Load();
    if (Handler)
        Handler(this, EventText);
}

void TBrenvoClient::ListenerEventBytes(TObject *, std::string_view Line)
{
    const TBrenvoEventProc Handler = FOnEventReceived.Load();
    if (Handler)
        Handler.Take(this, Line);
}

QString RequestLine(const QString &Identifier, const QStringList &Params)
{
    QString Line = Identifier;
    for (const QString &P : Params) {
        Line += u';';
        Line += P;
    }
    return Line;
}

QString RequestLine(std::int32_t ID, const QStringList &Params)
{
    return RequestLine(IntToStr(ID), Params);
}

bool MayYetConnect(const std::exception_ptr &Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const EIdSocketError &E) {
        switch (E.LastError()) {
        case WSAECONNREFUSED:
        case WSAETIMEDOUT:
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAEHOSTDOWN:
        case WSAENETDOWN:
        case WSAECONNRESET:
        case WSAECONNABORTED: return true;
        default: return false;
        }
    } catch (...) {
        return false;
    }
}

QString NoInstanceFoundText()
{
    return QStringLiteral("Kein aktives Brenvo gefunden.");
}

QStringList SplitReplyFields(const QString &Reply)
{
    QStringList Fields = Reply.split(u';');
    // A trailing ";" adds no field, so neither does the empty text after it.
    if (Fields.last().isEmpty())
        Fields.removeLast();
    return Fields;
}

// ---------------------------------------------------------------- discovery

bool SameDiscoveryText(const QString &A, const QString &B)
{
    if (A.size() != B.size())
        return false;
    auto Fold = [](char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - u'a' + u'A') : C; };
    for (qsizetype I = 0; I < A.size(); ++I)
        if (Fold(A[I].unicode()) != Fold(B[I].unicode()))
            return false;
    return true;
}

namespace {

// The one broadcast, then the datagrams that come back within the wait.
// With First the first datagram decides: a foreign one means no instance,
// an over-long one fails as the receive failed. With Every each sender that
// answers with the GUID is told once, in order of arrival, and anything
// else is passed over while the wait goes on.
enum class TAnswers { First, Every };

void ReceiveAnswers(std::uint16_t Port, TAnswers Which, const std::function<void(const QString &Address)> &Found)
{
    const QString Guid = QString::fromLatin1(BrenvoDiscoveryGuid);
    TIdUDPClient UDP; // released on every path, its release failures ignored
    UDP.BroadcastEnabled = true;
    UDP.SetActive(true);
    UDP.Broadcast(Guid, Port, QString(), IndyTextEncoding_ASCII());
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BrenvoDiscoveryWaitMs);
    QStringList Seen;
    for (;;) {
        const auto Left =
            std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        if (Left <= 0)
            return;
        QString PeerIP;
        std::uint16_t PeerPort = 0;
        QString Received;
        try {
            Received = UDP.ReceiveString(PeerIP, PeerPort, int(Left), IndyTextEncoding_ASCII());
        } catch (const EIdSocketError &E) {
            if (Which == TAnswers::Every && E.LastError() == WSAEMSGSIZE)
                continue;
            throw;
        }
        if (PeerIP.isEmpty())
            return; // the wait is over
        if (SameDiscoveryText(Received, Guid) && !Seen.contains(PeerIP)) {
            Seen << PeerIP;
            Found(PeerIP);
        }
        if (Which == TAnswers::First)
            return;
    }
}

} // namespace

QString TBrenvoClient::FindHost(std::uint16_t Port)
{
    QString Host;
    ReceiveAnswers(Port, TAnswers::First, [&](const QString &Address) { Host = Address; });
    return Host;
}

void TBrenvoClient::FindEveryAnsweringHost(std::uint16_t Port, const std::function<void(const QString &Address)> &Found)
{
    ReceiveAnswers(Port, TAnswers::Every, Found);
}

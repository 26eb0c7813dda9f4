// Remote-control client for a running Brenvo instance: host discovery, the
// command channel, and the event channel read on a listener thread.
#pragma once

#include "client/Defaults.h"
#include "net/IdTCPClient.h"
#include "runtime/Classes.h"
#include "runtime/EventProc.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

// A procedure bound to an object: the object part and the code part. It
// counts as installed when its code part is set. A handler may also take a
// line as the bytes it came as (Bytes), which saves the text's decoding
// where only bytes go on; that is then called instead, for every line.
struct TBrenvoEventProc {
    using TCode = void (*)(TObject *Self, TObject *Sender, const QString &EventText);
    using TBytesCode = void (*)(TObject *Self, TObject *Sender, std::string_view Line);

    TObject *Data = nullptr;
    TCode Code = nullptr;
    TBytesCode Bytes = nullptr;

    explicit operator bool() const noexcept { return Code != nullptr; }
    void operator()(TObject *Sender, const QString &EventText) const { Code(Data, Sender, EventText); }
    // The line as it came: to Bytes when set, else decoded.
    void Take(TObject *Sender, std::string_view Line) const
    {
        if (Bytes)
            Bytes(Data, Sender, Line);
        else
            Code(Data, Sender, IndyTextEncoding_UTF8().GetString(Line.data(), qsizetype(Line.size())));
    }

    // Binds a member function of T as a handler.
    template <class T, void (T::*Method)(TObject *, const QString &)>
    static TBrenvoEventProc Bind(T *Self)
    {
        return {Self,
                [](TObject *S, TObject *Sender, const QString &Text) { (static_cast<T *>(S)->*Method)(Sender, Text); }};
    }
    // The same, with a member function for the bytes beside it.
    template <class T, void (T::*Method)(TObject *, const QString &),
              void (T::*BytesMethod)(TObject *, std::string_view)>
    static TBrenvoEventProc Bind(T *Self)
    {
        TBrenvoEventProc Proc = Bind<T, Method>(Self);
        Proc.Bytes = [](TObject *S, TObject *Sender, std::string_view Line) {
            (static_cast<T *>(S)->*BytesMethod)(Sender, Line);
        };
        return Proc;
    }
};

// Reads the event channel line by line and hands each line to its handler,
// on a thread of its own. Borrows the event channel.
class TBrenvoEventThread final : public TThread {
public:
    // OnEnded, when given, is called once: on the thread as its last act,
    // with the failure that ended it (null when it was asked to end), or,
    // for a thread asked to end before it ever ran, with null when it is
    // freed.
    TBrenvoEventThread(TIdTCPClient *EventClient, TBrenvoEventProc OnEventReceived,
                       std::function<void(std::exception_ptr)> OnEnded = {});
    ~TBrenvoEventThread() override;

protected:
    void Execute() override;

private:
    TIdTCPClient *FEventClient;
    TBrenvoEventProc FOnEventReceived;
    std::function<void(std::exception_ptr)> FOnEnded;
    std::atomic<bool> FTold{false};
};

// Told once when the listener has ended: on the listener thread, with the
// failure that ended it (the instance closed the channel, a line over the
// limit, a socket failure, a vanished host), or null when it was asked to
// end (for a listener asked to end before it ever read, on the thread that
// frees the connection). A handler may hand a failure over to the main
// thread as a line is.
using TListenerEndedProc = std::function<void(TObject *Sender, std::exception_ptr Failure)>;

// What each channel of a connection is given beyond the component's
// defaults.
struct TChannelSettings {
    int ConnectTimeoutMs = 0; // each channel's connect; 0: the system's own limit
    // A vanished instance fails a wait or a request within this many
    // seconds; 0: never (see TIdTCPClient::KeepAlive).
    int KeepAliveSeconds = BrenvoDefaultKeepAliveSeconds;
};

// One client connection: the command channel, the event channel and the
// listener. Construction is all or nothing.
class TBrenvoClient final : public TObject {
public:
    static constexpr int LineLimit = 1048576;

    // OnEventReceived, when given, is installed before the listener starts,
    // so that no line is read without a handler; so is OnListenerEnded, so
    // that a channel the instance closes at once is told too.
    TBrenvoClient(const QString &Host, std::uint16_t CommandPort, std::uint16_t EventPort,
                  const TBrenvoEventProc &OnEventReceived = {}, const TChannelSettings &Settings = {},
                  const TListenerEndedProc &OnListenerEnded = {});
    ~TBrenvoClient() override;

    // Callable from any thread while the object exists: shuts both channels
    // down and asks the listener to end, so that a command exchange or a
    // read blocked on either channel returns (with a failure) at once.
    void Interrupt() noexcept;

    // Waits until the listener has ended (the instance closed the event
    // channel, the channel or the handler failed, or Interrupt) and returns
    // the failure that ended it, or null. On the main thread it keeps running
    // handed-over calls meanwhile.
    std::exception_ptr WaitForEvents();

    // One request line out, the reply line back.
    QString SendCommand(const QString &Text);

    // Request "ID;P1;P2..." and the reply split at ";" into at least one
    // field; an empty reply raises "Ungültige Antwort.".
    QStringList SendCommand(std::int32_t ID, const QStringList &Params);

    // Whether another event line has been received already and is next; for
    // a handler, on the listener thread (a handler that batches its output
    // hands the batch on when this is false).
    bool EventLineWaiting() const noexcept { return FEventClient->IOHandler()->LineWaiting(); }
    // When the event line a handler has was received at the latest (see
    // TIdIOHandlerStack::ReceivedAt); on the listener thread.
    std::int64_t EventLineReceivedAt() const noexcept { return FEventClient->IOHandler()->ReceivedAt(); }

    TBrenvoEventProc OnEventReceived() const { return FOnEventReceived.Load(); }
    void SetOnEventReceived(const TBrenvoEventProc &Value) { FOnEventReceived.Store(Value); }
    void SetOnListenerEnded(const TListenerEndedProc &Value) { FOnListenerEnded.Store(Value); }

    // Broadcasts the discovery GUID to Port and judges the first datagram
    // that comes back within the wait: the sender's address when it carries
    // the GUID, else empty text (a foreign answer first means no instance).
    static QString FindHost(std::uint16_t Port);

    // The same single broadcast, but every datagram within the whole wait is
    // judged: each sender that answers with the GUID is reported once, in
    // order of arrival, and a foreign or over-long datagram is passed over
    // while the wait goes on.
    static void FindEveryAnsweringHost(std::uint16_t Port, const std::function<void(const QString &Address)> &Found);

private:
    void ListenerEventReceived(TObject *Sender, const QString &EventText);
    void ListenerEventBytes(TObject *Sender, std::string_view Line);
    void ListenerEnded(std::exception_ptr Failure);
    void Teardown() noexcept;
    // A channel made, connected and given the line limit; freed again when
    // its connect fails.
    static std::unique_ptr<TIdTCPClient> OpenChannel(const QString &Host, std::uint16_t Port,
                                                     const TChannelSettings &Settings);

    std::unique_ptr<TIdTCPClient> FCommandClient;
    std::unique_ptr<TIdTCPClient> FEventClient;
    std::unique_ptr<TBrenvoEventThread> FEventListener;
    TAtomicHandler<TBrenvoEventProc> FOnEventReceived;
    TAtomicHandler<TListenerEndedProc> FOnListenerEnded;
};

// A request line: the identifier's text, then ";" and each parameter. The
// client's structured form, the shell and the window all build it here; the
// identifier goes as it stands (the window sends its field's text, the
// others an integer's decimal text), and the text is never examined, so a
// line break inside it goes out unchanged.
QString RequestLine(const QString &Identifier, const QStringList &Params);

// The same for the structured form: the identifier as decimal text.
QString RequestLine(std::int32_t ID, const QStringList &Params);

// Whether a failed connect is one that an instance coming up may yet take:
// refused, timed out or unreachable. A name that cannot be resolved is final.
bool MayYetConnect(const std::exception_ptr &Failure);

// What an empty discovery result is reported with.
QString NoInstanceFoundText();

// The reply's fields; empty for an empty reply.
QStringList SplitReplyFields(const QString &Reply);

// The reply's fields of a structured command; an empty reply raises
// "Ungültige Antwort.".
QStringList ReplyFieldsOf(const QString &Reply);

// A port's text converted by the runtime's integer rules; values outside
// 0..65535 are refused with EConvertError.
std::uint16_t PortFromText(const QString &Text);

// The discovery comparison: equal when of the same length and equal after
// folding a-z onto A-Z only; an empty text never equals a non-empty one.
bool SameDiscoveryText(const QString &A, const QString &B);

/*
 * Drives TBrenvoClient against two scripted ports in this process and checks the request bytes,
 * the parsed replies, the exceptions, the event delivery and what remains after a connection ends.
 * Apart from the Create tests, each test builds a Connection, scripts the peer's side of it and
 * calls the client from its own thread, while event handlers run on the client's listener thread.
 * Counters shared with handlers are therefore atomic. Several tests count threads or descriptors
 * first and compare afterwards, so the place where the count is taken matters.
 */
#include "client/BrenvoClient.h"

#include "fixtures/EventRecorder.h"
#include "fixtures/ProcessStatus.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString Closed = QStringLiteral("Die Verbindung wurde erfolgreich geschlossen.");
const QString TooLong = QStringLiteral("Max. Zeilenlänge überschritten.");

// A client connection to two scripted ports.
struct Connection {
    // Destruction runs backwards through these members: the accepted ends go first, then the
    // client, and the listening ports last.
    ScriptedServer CommandServer;
    ScriptedServer EventServer;
    std::unique_ptr<TBrenvoClient> Client;
    ScriptedConn Command;
    ScriptedConn Event;

    Connection()
    {
        // The client is complete before either Accept runs on this same thread, so its constructor
        // must not wait for anything the peer would send.
        Client = std::make_unique<TBrenvoClient>(QStringLiteral("127.0.0.1"), CommandServer.Port(), EventServer.Port());
        Command = CommandServer.Accept();
        Event = EventServer.Accept();
        // A fatal ASSERT cannot be used in a constructor, so a failed accept is only recorded and
        // the test goes on.
        EXPECT_TRUE(Command.Valid() && Event.Valid());
    }

    // Sends Reply in advance, runs the exchange and returns the request line
    // that reached the peer (without its CR LF).
    template <class F>
    std::string Exchange(const std::string &Reply, F &&Fn)
    {
        // Fn blocks this thread until a reply line arrives, so the reply has to be on its way
        // first; sent afterwards, it would never be sent at all.
        Command.Send(Reply + "\r\n");
        Fn();
        std::string Line = Command.RecvLine();
        EXPECT_GE(Line.size(), 2u);
        EXPECT_EQ(Line.substr(Line.size() - 2), "\r\n");
        return Line.substr(0, Line.size() - 2);
    }
};

TEST(SendCommand, StructuredRequestLines)
{
    // Each parameter is written with a semicolon in front of it, which keeps no parameters ("1")
    // apart from one empty parameter ("1;"). Nothing is escaped: the single parameter "a;b" looks
    // the same on the wire as two. Text goes out as UTF-8, so U+00DC becomes the bytes C3 9C.
    struct Case {
        std::int32_t Id;
        QStringList Params;
        const char *Line;
    } Cases[] = {
        {7, {}, "7"},
        {0, {}, "0"},
        {-5, {"a", "b"}, "-5;a;b"},
        {1, {""}, "1;"},
        {1, {"", ""}, "1;;"},
        {INT32_MIN, {}, "-2147483648"},
        {2, {"a;b"}, "2;a;b"},
        {3, {QStringLiteral("\u00DC ber")}, "3;\xC3\x9C ber"},
    };
    Connection C;
    for (const auto &Cs : Cases) {
        const std::string Sent = C.Exchange("OK", [&] { C.Client->SendCommand(Cs.Id, Cs.Params); });
        EXPECT_EQ(Sent, Cs.Line);
    }
}

TEST(SendCommand, StructuredReplySplitting)
{
    struct Case {
        const char *Reply;
        // The reply is split at semicolons, and one empty field at the very end is dropped: "a;"
        // gives one field, "a;;" gives "a" and an empty one, ";" gives a single empty field. The
        // last case shows that the connection is still usable after an empty reply was refused.
        std::optional<QStringList> Fields; // nullopt: "Ungültige Antwort."
    } Cases[] = {
        {"OK", QStringList{"OK"}},
        {"a;b", QStringList{"a", "b"}},
        {"a;;b", QStringList{"a", "", "b"}},
        {";a", QStringList{"", "a"}},
        {"a;", QStringList{"a"}},
        {"a;;", QStringList{"a", ""}},
        {";", QStringList{""}},
        {";;", QStringList{"", ""}},
        {" ", QStringList{" "}},
        {"", std::nullopt},
        {"after the empty one", QStringList{"after the empty one"}},
    };
    Connection C;
    for (const auto &Cs : Cases) {
        C.Exchange(Cs.Reply, [&] {
            if (Cs.Fields) {
                EXPECT_EQ(C.Client->SendCommand(1, {}), *Cs.Fields) << Cs.Reply;
            } else {
                // The refusal has to be a plain Exception. One of the EIdException kind would
                // present a malformed reply as a connection failure.
                try {
                    C.Client->SendCommand(1, {});
                    ADD_FAILURE() << "empty reply accepted";
                } catch (const EIdException &) {
                    ADD_FAILURE() << "wrong exception class";
                } catch (const Exception &E) {
                    EXPECT_EQ(E.Message(), QStringLiteral("Ungültige Antwort."));
                }
            }
        });
    }
}

TEST(SendCommand, TextFormPassesLinesUnchanged)
{
    Connection C;
    QString Reply;
    EXPECT_EQ(C.Exchange("", [&] { Reply = C.Client->SendCommand(QStringLiteral("5;a;b")); }), "5;a;b");
    EXPECT_EQ(Reply, QString()) << "an empty reply is no failure in the text form";
    // A null string still sends a line, an empty one, and the reply "x;y" comes back in one piece
    // because the text form does not split.
    EXPECT_EQ(C.Exchange("x;y", [&] { Reply = C.Client->SendCommand(QString()); }), "");
    EXPECT_EQ(Reply, QStringLiteral("x;y"));
}

TEST(SendCommand, ClosedCommandChannelAndOverlongReply)
{
    {
        Connection C;
        C.Command.Close();
        try {
            C.Client->SendCommand(QStringLiteral("1;"));
            FAIL() << "no failure";
        } catch (const EIdConnClosedGracefully &E) {
            EXPECT_EQ(E.Message(), Closed);
        } catch (const EIdSocketError &) {
            // the write may meet the reset that answers it; the next one sees the close
        }
        // By now the close must be noticed, whichever way the first request failed, so the wider
        // exception class is enough here.
        EXPECT_THROW(C.Client->SendCommand(QStringLiteral("2;")), EIdException);
    }
    {
        Connection C;
        // One reply, a single character over the limit, serves both requests. The second one fails
        // in the same way because the overlong line is not skipped by the failed read; if it were,
        // that request would wait for a reply that never comes.
        C.Command.Send(std::string(TBrenvoClient::LineLimit + 1, 'r') + "\r\n");
        for (const char *Request : {"1;", "2;"}) {
            try {
                C.Client->SendCommand(QString::fromLatin1(Request));
                FAIL() << "over-long reply accepted";
            } catch (const EIdReadLnMaxLineLengthExceeded &E) {
                EXPECT_EQ(E.Message(), TooLong);
            }
            // Each request still goes out before its read fails.
            EXPECT_EQ(C.Command.RecvLine(), std::string(Request) + "\r\n");
        }
    }
}

TEST(Create, RefusedEventPortLeavesNothingBehind)
{
    ScriptedServer CommandServer;
    // Both counts are taken with the command port already open, so that only what the client adds
    // can make a difference.
    const int Threads = ThreadCount();
    const int Descriptors = OpenDescriptorCount();
    try {
        TBrenvoClient Client(QStringLiteral("127.0.0.1"), CommandServer.Port(), UnusedPort());
        FAIL() << "constructed without an event port";
    } catch (const EIdSocketError &E) {
        // The refusal is reported under its Winsock number, not under the errno value of the
        // system.
        EXPECT_EQ(E.LastError(), 10061);
    }
    ScriptedConn Command = CommandServer.Accept();
    ASSERT_TRUE(Command.Valid());
    EXPECT_TRUE(Command.WaitEof()) << "the command channel must be closed again";
    // The accepted end is a descriptor of this process too, and has to be closed before the count
    // can match again.
    Command.Close();
    EXPECT_TRUE(ThreadCountComesTo(Threads)) << ThreadCount() << " threads, " << Threads << " before";
    EXPECT_EQ(OpenDescriptorCount(), Descriptors);
}

TEST(Create, CommandChannelFailuresPassThroughUnchanged)
{
    ScriptedServer EventServer;
    // The three calls fail at different steps of opening the command channel: no host, port 0, and
    // a port where nobody listens. The event port is open throughout, so a connection tried too
    // early would be left pending there.
    EXPECT_THROW(TBrenvoClient(QString(), 1, EventServer.Port()), EIdHostRequired);
    EXPECT_THROW(TBrenvoClient(QStringLiteral("127.0.0.1"), 0, EventServer.Port()), EIdPortRequired);
    EXPECT_THROW(TBrenvoClient(QStringLiteral("127.0.0.1"), UnusedPort(), EventServer.Port()), EIdSocketError);
    EXPECT_FALSE(EventServer.HasPending(50)) << "the event port must not be tried";
}

TEST(Create, ThreadFailureClosesBothChannels)
{
    ScriptedServer CommandServer, EventServer;
    TThreadFailNextCreation(EAGAIN);
    EXPECT_THROW(TBrenvoClient(QStringLiteral("127.0.0.1"), CommandServer.Port(), EventServer.Port()), EThread);
    // Both connections can still be accepted after the constructor has thrown, which shows that
    // the thread is created last, when both channels are already open.
    ScriptedConn Command = CommandServer.Accept(), Event = EventServer.Accept();
    EXPECT_TRUE(Command.WaitEof());
    EXPECT_TRUE(Event.WaitEof());
}

TEST(Events, DeliveredInOrderWithClientAsSender)
{
    Connection C;
    TEventRecorder R;
    C.Client->SetOnEventReceived(R.Proc());
    // Both CR LF and a bare LF end a line, and an empty line is an event of its own, so these
    // bytes make three events.
    C.Event.Send("eins\r\n\r\nzwei\n");
    ASSERT_TRUE(R.WaitFor(3));
    EXPECT_EQ(R.Snapshot(), (QStringList{"eins", "", "zwei"}));
    for (TObject *S : R.Senders)
        EXPECT_EQ(S, C.Client.get());
}

TEST(Events, LineBeforeHandlerIsDroppedAndNextDelivered)
{
    Connection C;
    C.Event.Send("early\n");
    std::this_thread::sleep_for(300ms); // the listener reads it with no handler installed
    TEventRecorder R;
    C.Client->SetOnEventReceived(R.Proc());
    C.Event.Send("late\n");
    ASSERT_TRUE(R.WaitFor(1));
    // A line read without a handler is not kept for a later one; otherwise "early" would stand
    // first.
    EXPECT_EQ(R.Snapshot(), QStringList{"late"});
}

TEST(Events, ListenerEndsOnOverlongLineButCommandsWorkOn)
{
    Connection C;
    TEventRecorder R;
    C.Client->SetOnEventReceived(R.Proc());
    // The middle line is one character over the limit. The line before it is delivered, while
    // "nachher" must never arrive, even though it is well formed.
    C.Event.Send("vorher\n" + std::string(TBrenvoClient::LineLimit + 1, 'e') + "\nnachher\n");
    ASSERT_TRUE(R.WaitFor(1));
    EXPECT_FALSE(R.WaitFor(2, 300ms));
    QString Reply;
    C.Exchange("OK", [&] { Reply = C.Client->SendCommand(QStringLiteral("1;")); });
    EXPECT_EQ(Reply, QStringLiteral("OK"));
}

TEST(Events, CompleteLinesBeforePeerCloseAreDeliveredThenListenerEnds)
{
    Connection C;
    TEventRecorder R;
    C.Client->SetOnEventReceived(R.Proc());
    // The last piece has no line end, so the close must discard it and not turn it into a third
    // event.
    C.Event.Send("a\nb\nrest-without-end");
    C.Event.Close();
    ASSERT_TRUE(R.WaitFor(2));
    EXPECT_FALSE(R.WaitFor(3, 200ms));
    EXPECT_EQ(R.Snapshot(), (QStringList{"a", "b"}));
    Watchdog Dog(5s, "destroy after the peer closed the event channel");
    C.Client.reset();
}

// Counts the call before throwing, so that a second call would show even though no call returns
// normally.
class TRaiser : public TObject {
public:
    std::atomic<int> Calls{0};
    void EventReceived(TObject *, const QString &)
    {
        ++Calls;
        throw Exception(QStringLiteral("handler failed"));
    }
};

// The listener's end is told once, with what ended it: the instance's
// close (found between lines or in a read), a line over the limit; an end
// that was asked for is told without a failure.
TEST(Events, ListenerEndIsToldOnceWithItsCause)
{
    const struct {
        const char *Case;
        std::function<void(Connection &)> End;
        QString Message; // empty: no failure
    } Cases[] = {
        {"closed after a line",
         [](Connection &C) {
             C.Event.Send("eins\n");
             std::this_thread::sleep_for(50ms); // a pause: the line is read before the close
             C.Event.Close();
         },
         QStringLiteral("Die Verbindung wurde erfolgreich geschlossen.")},
        {"closed at once", [](Connection &C) { C.Event.Close(); },
         QStringLiteral("Die Verbindung wurde erfolgreich geschlossen.")},
        {"a line over the limit",
         [](Connection &C) { C.Event.Send(std::string(TBrenvoClient::LineLimit + 1, 'x') + "\n"); },
         QStringLiteral("Max. Zeilenlänge überschritten.")},
        {"interrupted", [](Connection &C) { C.Client->Interrupt(); }, QString()},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Case);
        Connection C;
        // Taken in advance because reset() empties the unique_ptr before it destroys the client; a
        // callback during the reset would get null from C.Client.
        const TObject *Self = C.Client.get();
        // Told and Message are declared after C and would be destroyed before it, so the client
        // has to be reset inside the loop body, while the callback can still write to them.
        std::atomic<int> Told{0};
        QString Message;
        C.Client->SetOnListenerEnded([&](TObject *Sender, std::exception_ptr Failure) {
            EXPECT_EQ(Sender, Self);
            ++Told;
            if (Failure) {
                try {
                    std::rethrow_exception(Failure);
                } catch (const Exception &E) {
                    Message = E.Message();
                }
            }
        });
        Case.End(C);
        {
            Watchdog Dog(10s, "the listener's end");
            C.Client->WaitForEvents();
        }
        C.Client.reset(); // a listener asked to end before it ever read is told here
        // Once the client is destroyed nothing calls back any more, so the plain QString can be
        // read here without a lock.
        EXPECT_EQ(Told, 1);
        EXPECT_EQ(Message, Case.Message);
    }
}

TEST(Events, RaisingHandlerEndsListenerSilently)
{
    Connection C;
    TRaiser R;
    C.Client->SetOnEventReceived(TBrenvoEventProc::Bind<TRaiser, &TRaiser::EventReceived>(&R));
    // The listener is already running and is included in this count, so one thread fewer means
    // that it has ended.
    const int Threads = ThreadCount();
    C.Event.Send("one\ntwo\n");
    // The listener ends after the first call; a listener that went on would
    // stay among the threads, and its second call would show.
    ASSERT_TRUE(ThreadCountComesTo(Threads - 1)) << "the listener did not end";
    EXPECT_EQ(R.Calls, 1);
    Watchdog Dog(5s, "destroy after the listener failed");
    C.Client.reset();
}

// Two handler classes, so that the code of one called with the object of the
// other would be seen.
class THandlerA : public TObject {
public:
    const int Tag = 0xA;
    std::atomic<int> Bad{0}, Calls{0};
    void EventReceived(TObject *, const QString &)
    {
        ++Calls;
        if (Tag != 0xA)
            ++Bad;
    }
};
// Tag is a long behind the counters here, but an int in front of them in THandlerA. A method run
// on the wrong object would read other bytes than its Tag and count them in Bad.
class THandlerB : public TObject {
public:
    std::atomic<int> Calls{0}, Bad{0};
    const long Tag = 0xB;
    void EventReceived(TObject *, const QString &)
    {
        ++Calls;
        if (Tag != 0xB)
            ++Bad;
    }
};

TEST(Events, HandlerCanBeReplacedWhileListenerRuns)
{
    Connection C;
    THandlerA A;
    THandlerB B;
    std::atomic<bool> Stop{false};
    // An exception leaving a thread function ends the whole process, and Send may fail once the
    // client is gone, so everything is caught here.
    std::thread Flood([&] {
        try {
            while (!Stop)
                C.Event.Send(std::string(200, 'e').append("\n"));
        } catch (...) {
        }
    });
    const auto ProcA = TBrenvoEventProc::Bind<THandlerA, &THandlerA::EventReceived>(&A);
    const auto ProcB = TBrenvoEventProc::Bind<THandlerB, &THandlerB::EventReceived>(&B);
    {
        Watchdog Dog(30s, "swapping handlers");
        // The loop counts handler calls, not swaps, so it goes on until 5000 lines have been
        // delivered in between the replacements.
        for (int I = 0; A.Calls + B.Calls < 5000; ++I)
            C.Client->SetOnEventReceived(I % 2 ? ProcA : ProcB);
    }
    Watchdog Dog(5s, "destroy during a flood");
    // The flood is still running at this point; Stop is set only afterwards, so that the listener
    // is busy while the client is destroyed.
    C.Client.reset();
    Stop = true;
    // Comes before the join, so that a Send still waiting for room can return and the thread can
    // end.
    C.Event.Shutdown();
    Flood.join();
    EXPECT_EQ(A.Bad + B.Bad, 0);
    EXPECT_GT(A.Calls + B.Calls, 0);
}

TEST(Destroy, ReturnsPromptlyWithListenerBlockedOnQuietChannel)
{
    Connection C;
    const int Threads = ThreadCount();
    std::this_thread::sleep_for(50ms); // a pause: the listener blocks in its read of the quiet channel
    {
        Watchdog Dog(5s, "destroy with a blocked listener");
        // No line will ever come to wake the listener, so the destructor has to end the blocked
        // read itself.
        C.Client.reset();
    }
    EXPECT_TRUE(C.Command.WaitEof());
    EXPECT_TRUE(C.Event.WaitEof());
    EXPECT_TRUE(ThreadCountComesTo(Threads - 1)) << ThreadCount() << " threads, " << Threads << " before";
}

TEST(Destroy, CarriesOutPendingHandOverWhileWaiting)
{
    Connection C;
    std::atomic<bool> Waiting{false};
    QStringList Appended; // main thread only

    // Synchronize holds the listener until the main thread has run the append. A destructor that
    // merely joined the listener would wait for it while it waits for the main thread. The
    // pointers are needed because a local class cannot use the test's local variables.
    class TForwarder : public TObject {
    public:
        std::atomic<bool> *Waiting;
        QStringList *Appended;
        void EventReceived(TObject *, const QString &Text)
        {
            *Waiting = true;
            TThread::Synchronize(nullptr, [this, Text] { Appended->append(Text); });
        }
    } Fwd;
    Fwd.Waiting = &Waiting;
    Fwd.Appended = &Appended;
    C.Client->SetOnEventReceived(TBrenvoEventProc::Bind<TForwarder, &TForwarder::EventReceived>(&Fwd));
    C.Event.Send("pending\nnever\n");
    {
        // Waiting is set just before Synchronize, so the listener is in the hand-over or about to
        // enter it when the destruction begins.
        Watchdog Dog(10s, "waiting for the hand-over");
        while (!Waiting)
            std::this_thread::sleep_for(1ms);
    }
    {
        Watchdog Dog(5s, "destroy with a pending hand-over");
        C.Client.reset(); // the main thread is not running its queue otherwise
    }
    // The append in progress is completed, but the second line, already sent, is not delivered any
    // more.
    EXPECT_EQ(Appended, QStringList{"pending"});
}

} // namespace

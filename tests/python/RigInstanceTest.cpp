// A rig's instances without Python, against scripted peers: what is kept,
// dropped and given back, the waits over one instance and a fleet's, and
// requests that time out or are interrupted (ThreadSanitizer runs these).
#include "python/RigInstance.h"

#include "fixtures/ScriptedPeer.h"
#include "fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using RigWait::TClock;

// One instance connected to two scripted ports.
struct Rig {
    // The servers are declared before the instance because the constructor reads their ports, and
    // since members go in reverse order, the connections end first, then the instance, then the
    // listeners.
    ScriptedServer CommandServer;
    ScriptedServer EventServer;
    std::unique_ptr<TRigInstance> Instance;
    ScriptedConn Command;
    ScriptedConn Event;

    explicit Rig(std::shared_ptr<TRigHub> Hub = std::make_shared<TRigHub>())
    {
        // Both accepts follow on this same thread, so the instance must come up without waiting
        // for anything its peer would send.
        Instance = std::make_unique<TRigInstance>(Hub, QStringLiteral("127.0.0.1"), CommandServer.Port(),
                                                  EventServer.Port(), TRigSettings{}, TRigPoll{});
        Command = CommandServer.Accept();
        Event = EventServer.Accept();
        EXPECT_TRUE(Command.Valid() && Event.Valid());
    }

    // Sends the numbers First to First + Count - 1 in one write: SendLines(11, 2) gives "Zeile 11"
    // and "Zeile 12".
    void SendLines(int First, int Count, const char *Prefix = "Zeile ")
    {
        std::string Bytes;
        for (int I = First; I < First + Count; ++I)
            Bytes += Prefix + std::to_string(I) + "\n";
        Event.Send(Bytes);
    }

    // Sequence counts the lines that have ever arrived, not those still kept, so a caller adds up
    // all its sends: 10 lines and then 25 more means waiting for 35.
    void WaitForSequence(std::uint64_t Seq)
    {
        Watchdog Dog(20s, "the lines to arrive");
        while (Instance->Sequence() < Seq)
            std::this_thread::sleep_for(1ms);
    }
};

// Waits at most 5 s and returns up to Most lines. Dropped is filled when lines were lost; the
// callers here reset it themselves before they look for the next loss.
std::vector<TRigLine> Take(const std::vector<TRigInstance *> &Members, std::size_t Most,
                           std::optional<RigWait::TDropped> &Dropped, bool Take = true)
{
    return RigWait::Next(Members, Most, TClock::now() + 5s, {}, Dropped, Take);
}

QStringList Texts(const std::vector<TRigLine> &Lines)
{
    QStringList T;
    for (const TRigLine &L : Lines)
        T << L.Text;
    return T;
}

TEST(RigLines, KeptFromTheConnectTakenGivenBackAndDroppedWhenFull)
{
    Rig R;
    R.SendLines(1, 10);
    R.WaitForSequence(10);
    std::optional<RigWait::TDropped> Dropped;
    std::vector<TRigLine> Lines = Take({R.Instance.get()}, 4, Dropped);
    EXPECT_EQ(Texts(Lines), QStringList({"Zeile 1", "Zeile 2", "Zeile 3", "Zeile 4"}));
    EXPECT_EQ(R.Instance->Kept(), 6u);
    // Taken but not handed on: kept again, in order.
    Lines = Take({R.Instance.get()}, 100, Dropped);
    ASSERT_EQ(Lines.size(), 6u);
    // The six lines are "Zeile 5" to "Zeile 10", so index 2 is "Zeile 7": giving back from its
    // number restores that line and every later one, while 5 and 6 stay used up.
    R.Instance->GiveBack(Lines[2].Seq);
    EXPECT_EQ(Texts(Take({R.Instance.get()}, 100, Dropped)),
              QStringList({"Zeile 7", "Zeile 8", "Zeile 9", "Zeile 10"}));
    EXPECT_FALSE(Dropped);

    // Past the bound the oldest go, and the next wait says how many first.
    const int Over = 25;
    // Nothing is kept at this point, so MostLines + 25 new lines push out exactly the first 25,
    // "Zeile 11" to "Zeile 35".
    R.SendLines(11, int(TRigInstance::MostLines) + Over);
    R.WaitForSequence(10 + TRigInstance::MostLines + Over);
    EXPECT_EQ(R.Instance->Kept(), TRigInstance::MostLines);
    Lines = Take({R.Instance.get()}, 1, Dropped);
    ASSERT_TRUE(Dropped);
    EXPECT_EQ(Dropped->Lines, std::size_t(Over));
    // The loss is reported alone, without lines; only the next call goes on, with "Zeile 36".
    EXPECT_TRUE(Lines.empty());
    Dropped.reset();
    EXPECT_EQ(Texts(Take({R.Instance.get()}, 1, Dropped)), QStringList({QStringLiteral("Zeile %1").arg(11 + Over)}));

    // Taken, then pushed out by ten new lines with six unseen ones, then
    // given back: all nine are said to be dropped, once each.
    Lines = Take({R.Instance.get()}, 3, Dropped);
    // "Zeile 36" is used up and 37 to 39 are taken, which leaves MostLines - 4 lines. Ten more
    // overfill that by six, 40 to 45; with the three given back, nine are lost.
    R.SendLines(1, 10, "Neu ");
    R.WaitForSequence(10 + TRigInstance::MostLines + Over + 10);
    R.Instance->GiveBack(Lines.front().Seq);
    Take({R.Instance.get()}, 1, Dropped);
    ASSERT_TRUE(Dropped);
    EXPECT_EQ(Dropped->Lines, 9u);

    // The record for a report still holds every line within the bound.
    std::uint64_t Gone = 0;
    EXPECT_EQ(R.Instance->LinesSince(0, Gone).size(), TRigInstance::MostLines);
    // Of MostLines + 45 lines that ever arrived the last MostLines remain, so 10 + 25 + 10 = 45
    // are gone.
    EXPECT_EQ(Gone, 10 + std::uint64_t(Over) + 10);
}

TEST(RigExpect, FindsAKeptLineTimesOutWithoutUsingUpAndEndsWithTheChannel)
{
    Rig R;
    R.SendLines(1, 5);
    R.WaitForSequence(5);
    QString Fault;
    const TPatternPtr Three = TPattern::Compile(QStringLiteral("Zeile 3$"), Fault);
    const TPatternPtr Never = TPattern::Compile(QStringLiteral("nie"), Fault);
    std::optional<RigWait::TDropped> Dropped;
    RigWait::TExpectState State;
    std::optional<RigWait::TFound> Found =
        RigWait::Expect({R.Instance.get()}, {Never.get(), Three.get()}, TClock::now() + 5s, "x", {}, Dropped, State);
    ASSERT_TRUE(Found);
    EXPECT_EQ(Found->Line.Text, "Zeile 3");
    EXPECT_EQ(Found->Pattern, 1u);
    EXPECT_EQ(Texts(Found->Before), QStringList({"Zeile 1", "Zeile 2"}));
    EXPECT_EQ(R.Instance->Kept(), 2u);

    // The state gathers the lines a wait has looked at, so each new wait starts with an empty one.
    State = {};
    try {
        RigWait::Expect({R.Instance.get()}, {Never.get()}, TClock::now() + 200ms,
                        "Binnen 0,2 s kam keine Zeile, auf die „nie“ passt.", {}, Dropped, State);
        ADD_FAILURE() << "no timeout";
    } catch (const ERigFailure &E) {
        EXPECT_EQ(E.Kind(), TRigFailureKind::Timeout);
        EXPECT_TRUE(E.Message().endsWith(QStringLiteral("auf die „nie“ passt."))) << E.Message().toStdString();
    }
    EXPECT_EQ(R.Instance->Kept(), 2u); // a wait that failed used up nothing

    // The instance closes: the kept lines are still looked at, then the end.
    R.Event.Close();
    State = {};
    try {
        Watchdog Dog(10s, "the end of the channel");
        RigWait::Expect({R.Instance.get()}, {Never.get()}, RigWait::Never, "x", {}, Dropped, State);
        ADD_FAILURE() << "no end";
    } catch (const ERigFailure &E) {
        EXPECT_EQ(E.Kind(), TRigFailureKind::ConnectionLost);
        // "Zeile 4" and "Zeile 5" were tried against the pattern before the end was reported.
        EXPECT_EQ(State.Before.size(), 2u);
    }
}

TEST(RigFleet, MergedInTheOrderTheyCameEachInItsOwnOrder)
{
    auto Hub = std::make_shared<TRigHub>();
    Rig A(Hub), B(Hub);
    const std::vector<TRigInstance *> Both{A.Instance.get(), B.Instance.get()};
    // Two connections have no order between them, so each line must have arrived before the other
    // instance sends its next; only then is A 1, B 1, A 2 certain.
    A.SendLines(1, 1, "A ");
    A.WaitForSequence(1);
    B.SendLines(1, 1, "B ");
    B.WaitForSequence(1);
    A.SendLines(2, 1, "A ");
    A.WaitForSequence(2);
    std::optional<RigWait::TDropped> Dropped;
    const std::vector<TRigLine> Lines = Take(Both, 10, Dropped);
    EXPECT_EQ(Texts(Lines), QStringList({"A 1", "B 1", "A 2"}));
    EXPECT_EQ(Lines[1].Member, 1u);

    // Two floods at once: each instance's lines stay in their order.
    std::thread FloodA([&] { A.SendLines(1, 20000, "A "); });
    B.SendLines(1, 20000, "B ");
    FloodA.join();
    // Nothing is taken until both floods are in, so MostLines must be at least 20000: a dropped
    // line would leave a gap in the numbers checked below.
    A.WaitForSequence(20002);
    B.WaitForSequence(20001);
    int NextA = 1, NextB = 1;
    for (std::size_t Got = 0; Got < 40000;) {
        for (const TRigLine &L : Take(Both, 1000, Dropped)) {
            // Member is the index in Both, and each instance has its own counter, so the mix
            // between the two is free while a swap or gap within one fails.
            int &Next = L.Member == 0 ? NextA : NextB;
            ASSERT_EQ(L.Text, QStringLiteral("%1 %2").arg(L.Member == 0 ? "A" : "B").arg(Next));
            ++Next;
            ++Got;
        }
    }
}

TEST(RigSend, AReplyATimeoutAnInterruptAndACloseMeanwhile)
{
    {
        Rig R;
        // The reply is sent ahead of the request, because Send blocks this thread until a reply is
        // there.
        R.Command.Send("OK;1\r\n");
        EXPECT_EQ(R.Instance->Send(QStringLiteral("1"), 5000, {}), "OK;1");
        EXPECT_EQ(R.Command.RecvLine(), "1\r\n");
    }
    {
        Rig R;
        try {
            R.Instance->Send(QStringLiteral("2"), 200, {});
            ADD_FAILURE() << "no timeout";
        } catch (const ERigFailure &E) {
            EXPECT_EQ(E.Kind(), TRigFailureKind::Timeout);
        }
        // The timeout itself closes the instance, so the next request fails as ConnectionLost and
        // can't take "OK;2" for its own answer.
        EXPECT_TRUE(R.Instance->Closed());
        R.Command.Send("OK;2\r\n"); // too late: no later request takes it
        try {
            R.Instance->Send(QStringLiteral("3"), 5000, {});
            ADD_FAILURE() << "sent on a closed connection";
        } catch (const ERigFailure &E) {
            EXPECT_EQ(E.Kind(), TRigFailureKind::ConnectionLost);
        }
    }
    {
        Rig R;
        std::atomic<int> Polls{0};
        Watchdog Dog(10s, "an interrupted request");
        // With 0 as the timeout only the callback can end this request; it returns true from its
        // third call on.
        EXPECT_THROW(R.Instance->Send(QStringLiteral("4"), 0, [&] { return ++Polls >= 3; }), ERigInterrupted);
        EXPECT_TRUE(R.Instance->Closed());
    }
    {
        Rig R;
        std::thread Closer([&] {
            std::this_thread::sleep_for(100ms);
            R.Instance->Close();
        });
        Watchdog Dog(10s, "a request closed meanwhile");
        try {
            R.Instance->Send(QStringLiteral("5"), 0, {});
            ADD_FAILURE() << "a reply from nowhere";
        } catch (const ERigFailure &E) {
            EXPECT_EQ(E.Kind(), TRigFailureKind::ConnectionLost);
        }
        Closer.join();
    }
}

TEST(RigClose, WhileTheInstanceFloodsAndAWaitRuns)
{
    // The delay before the close goes through 0 to 4 ms, four times each, so that the close meets
    // the flood and the wait at different stages.
    for (int Round = 0; Round < 20; ++Round) {
        Rig R;
        std::atomic<bool> Stop{false};
        std::thread Flood([&] {
            try {
                while (!Stop)
                    R.Event.Send(std::string(4096, 'x') + "\n");
            } catch (const std::runtime_error &) {
                // the client closed its end
            }
        });
        // Takes lines until the close ends the wait; a wait that ran out after 5 s would carry
        // another kind and fail the check.
        std::thread Waiter([&] {
            std::optional<RigWait::TDropped> Dropped;
            try {
                for (;;)
                    RigWait::Next({R.Instance.get()}, 64, TClock::now() + 5s, {}, Dropped, true);
            } catch (const ERigFailure &E) {
                EXPECT_EQ(E.Kind(), TRigFailureKind::ConnectionLost);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(Round % 5));
        R.Instance->Close();
        Waiter.join();
        Stop = true;
        // Flood may be blocked in a send that nobody reads, where it can't see Stop; the shutdown
        // wakes it, so it must come before the join.
        R.Event.Shutdown();
        Flood.join();
    }
}

} // namespace

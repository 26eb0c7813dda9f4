// Peers that misbehave: what the client reports, that its memory stays
// bounded, and that teardown still ends promptly.
#include "client/BrenvoClient.h"

#include "fixtures/EventRecorder.h"
#include "fixtures/ProcessStatus.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Hostile : ::testing::Test {
    ScriptedServer CommandServer, EventServer;
    std::unique_ptr<TBrenvoClient> Client;
    ScriptedConn Command, Event;
    TEventRecorder Events;

    void SetUp() override
    {
        // The servers are built first because the client takes their ports. Each accepted
        // connection then stands for one channel, so a test can spoil one and check the other.
        Client = std::make_unique<TBrenvoClient>(QStringLiteral("127.0.0.1"), CommandServer.Port(), EventServer.Port());
        Client->SetOnEventReceived(Events.Proc());
        Command = CommandServer.Accept();
        Event = EventServer.Accept();
        ASSERT_TRUE(Command.Valid() && Event.Valid());
    }
    void DestroyPromptly()
    {
        Watchdog Dog(5s, "teardown after a hostile peer");
        Client.reset();
    }
    // The client still answers on its command channel.
    void CommandsWorkOn()
    {
        // The reply is sent before the command, so it already waits in the socket when SendCommand
        // reads, and no peer thread is needed.
        Command.Send("noch da\r\n");
        EXPECT_EQ(Client->SendCommand(QStringLiteral("1;")), QStringLiteral("noch da"));
        EXPECT_EQ(Command.RecvLine(), "1;\r\n");
    }
};

// Sends without a line feed until the client stops taking bytes; returns
// how many it took.
std::size_t PushEndlessLine(int Fd)
{
    const std::string Chunk(65536, 'x');
    std::size_t Sent = 0;
    auto Stalled = std::chrono::steady_clock::now();
    // Each accepted send restarts the 300 ms, so the loop ends only after a stretch without
    // progress. The 256 MiB cap ends it against a client that keeps reading.
    while (std::chrono::steady_clock::now() - Stalled < 300ms && Sent < (std::size_t(256) << 20)) {
        // MSG_DONTWAIT turns a full socket buffer into EAGAIN instead of a block, and MSG_NOSIGNAL
        // turns a closed peer into an error instead of SIGPIPE. N counts what the kernel accepted,
        // so the total includes bytes still in socket buffers.
        const ssize_t N = ::send(Fd, Chunk.data(), Chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (N > 0) {
            Sent += std::size_t(N);
            Stalled = std::chrono::steady_clock::now();
        } else if (N < 0 && errno != EAGAIN) {
            break;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return Sent;
}

TEST_F(Hostile, EndlessEventLineEndsListenerWithBoundedMemory)
{
    const long Before = ResidentKiB();
    Event.Send("vorher\n");
    // The first line shows that the listener is running before the flood starts, and fixes the
    // count that must still be 1 afterwards.
    ASSERT_TRUE(Events.WaitFor(1));
    const std::size_t Taken = PushEndlessLine(Event.Fd());
    const long Growth = ResidentKiB() - Before;
    std::printf("endless line: the client took %zu bytes, resident memory grew by %ld KiB\n", Taken, Growth);
    EXPECT_LT(Taken, std::size_t(16) << 20) << "the client must stop reading a line it can only refuse";
    EXPECT_LT(Growth, 16 * 1024);
    EXPECT_EQ(Events.Count(), 1u);
    CommandsWorkOn();
    DestroyPromptly();
}

TEST_F(Hostile, EndlessReplyRaisesTooLongWithBoundedMemory)
{
    std::atomic<std::size_t> Taken{0};
    // SendCommand blocks until its reply fails, so the flood needs its own thread. It waits for
    // the command first, then sends a reply that has no end.
    std::thread Peer([&] {
        Command.RecvLine();
        Taken = PushEndlessLine(Command.Fd());
    });
    EXPECT_THROW(Client->SendCommand(QStringLiteral("1;")), EIdReadLnMaxLineLengthExceeded);
    Peer.join();
    EXPECT_LT(Taken.load(), std::size_t(16) << 20);
    // No new reply was sent, yet this command fails the same way: the overlong line is not
    // skipped.
    EXPECT_THROW(Client->SendCommand(QStringLiteral("2;")), EIdReadLnMaxLineLengthExceeded);
    DestroyPromptly();
}

TEST_F(Hostile, LineSentOneBytePerMillisecondArrivesWhole)
{
    const std::string Line = "langsam: " + std::string(200, 's');
    std::thread Peer([&] {
        // The 209 characters and CR LF make 211 separate sends, so the line has to be put together
        // from many small receives.
        for (const char C : Line + "\r\n") {
            Event.Send(std::string(1, C));
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(Events.WaitFor(1));
    Peer.join();
    EXPECT_EQ(Events.Lines.front(), QString::fromStdString(Line));
    DestroyPromptly();
}

TEST_F(Hostile, ResetOrCloseInMiddleOfLineDeliversOnlyCompleteLines)
{
    Event.Send("ganz\nhalb");
    std::this_thread::sleep_for(20ms); // a pause: the bytes arrive before the reset
    Event.Reset();
    ASSERT_TRUE(Events.WaitFor(1));
    // "halb" never got its line feed, so a second event must not come, even when the connection
    // ends.
    EXPECT_FALSE(Events.WaitFor(2, 200ms));
    CommandsWorkOn();
    Command.Send("ganz\r\nhal");
    Command.Close();
    EXPECT_EQ(Client->SendCommand(QStringLiteral("1;")), QStringLiteral("ganz"));
    // "hal" is no complete reply, so this command fails. The base exception type is expected,
    // which leaves open which failure it is.
    EXPECT_THROW(Client->SendCommand(QStringLiteral("2;")), EIdException);
    DestroyPromptly();
}

TEST_F(Hostile, BurstOfHundredThousandLinesArrivesInOrder)
{
    constexpr int N = 100000;
    std::thread Peer([&] {
        std::string Burst;
        for (int I = 0; I < N; ++I)
            Burst += "Ereignis " + std::to_string(I) + "\r\n";
        // The whole burst goes out from its own thread, because a send can block until the
        // listener has drained enough of it.
        Event.Send(Burst);
    });
    ASSERT_TRUE(Events.WaitFor(N, 60s));
    Peer.join();
    std::lock_guard Lock(Events.M);
    // Every 997th line is compared, and the last one separately; a lost or doubled line would
    // shift the samples after it.
    for (int I = 0; I < N; I += 997)
        ASSERT_EQ(Events.Lines[I], QStringLiteral("Ereignis %1").arg(I));
    EXPECT_EQ(Events.Lines.back(), QStringLiteral("Ereignis %1").arg(N - 1));
}

TEST_F(Hostile, LineOneByteOverTheLimitEndsTheListener)
{
    // One byte more than LineLimit stands before the line feed. "spaeter" is a valid line, but it
    // must not arrive either, because the listener has already ended.
    Event.Send(std::string(TBrenvoClient::LineLimit + 1, 'l') + "\nspaeter\n");
    EXPECT_FALSE(Events.WaitFor(1, 500ms));
    CommandsWorkOn();
    DestroyPromptly();
}

TEST_F(Hostile, RandomGarbageIsFramedAndDecodedWithoutFailure)
{
    // The fixed seed gives the same bytes in every run, so a reported line index can be
    // reproduced.
    std::mt19937 Rng(20261214);
    std::string Garbage(1 << 20, '\0');
    // About one byte in 21 becomes a line feed, counting those the random bytes give, so lines
    // stay far below the limit.
    for (char &C : Garbage)
        C = char(Rng() % 23 == 0 ? '\n' : Rng() & 0xFF);
    std::vector<QString> Expected;
    std::size_t Start = 0;
    for (std::size_t Lf; (Lf = Garbage.find('\n', Start)) != std::string::npos; Start = Lf + 1) {
        std::string L = Garbage.substr(Start, Lf - Start);
        // The same framing as the client's: one CR before the LF is dropped, and whatever follows
        // the last LF is not expected at all.
        if (!L.empty() && L.back() == '\r')
            L.pop_back();
        Expected.push_back(IndyTextEncoding_UTF8().GetString(L.data(), qsizetype(L.size())));
    }
    std::thread Peer([&] { Event.Send(Garbage); });
    ASSERT_TRUE(Events.WaitFor(Expected.size(), 30s));
    Peer.join();
    std::lock_guard Lock(Events.M);
    for (std::size_t I = 0; I < Expected.size(); ++I)
        ASSERT_EQ(Events.Lines[qsizetype(I)], Expected[I]) << "line " << I;
}

} // namespace

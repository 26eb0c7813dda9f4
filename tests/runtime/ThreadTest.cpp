/*
 * Checks the life of a TThread and the handing of calls to the main thread. TTestThread runs a
 * body supplied by the test and records what Execute saw; the test reads those records after
 * WaitFor or while polling. The Synchronize tests play the main thread themselves, by calling
 * CheckSynchronize or WaitFor, because no event loop runs here.
 */
#include "runtime/Classes.h"

#include "fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A thread whose body is given by the test; fields are set in the
// constructor before the thread is released.
class TTestThread final : public TThread {
public:
    explicit TTestThread(std::function<void(TTestThread &)> Body, bool TerminateFirst = false) : FBody(std::move(Body))
    {
        std::this_thread::sleep_for(20ms); // a thread started too early would run now
        Field = 42;
        if (TerminateFirst)
            Terminate();
        // Releases the thread and must stay last: Execute then sees Field as 42, and a Terminate()
        // asked for above is already in force.
        AfterConstruction();
    }
    // The wait belongs in this destructor, because Execute uses the members of this class and they
    // are gone by the time the base destructor runs.
    ~TTestThread() override { TerminateAndWait(); }

    int Field = 0;
    // Starts at -1, which differs from both 0 and 42, so a run that came too early can be told
    // from no run.
    std::atomic<int> SeenField{-1};
    std::atomic<bool> Ran{false};

protected:
    void Execute() override
    {
        // Set before the body runs, so a test can wait for Ran while the body is still busy.
        // SeenField may not be written yet at that moment.
        Ran = true;
        SeenField = Field;
        FBody(*this);
    }

private:
    std::function<void(TTestThread &)> FBody;
};

// The loop ends only when Cond() turns true; limiting the wait is left to the Watchdog, which
// lives as long as the call.
void WaitUntil(const std::function<bool()> &Cond)
{
    Watchdog Dog(10s, "waiting for a condition");
    while (!Cond())
        std::this_thread::sleep_for(1ms);
}

TEST(Thread, RunsOnlyAfterConstructionCompleted)
{
    TTestThread T([](TTestThread &) {});
    T.WaitFor();
    EXPECT_TRUE(T.Ran);
    // Had Execute run during the constructor's pause, it would have stored the initial 0.
    EXPECT_EQ(T.SeenField, 42);
}

TEST(Thread, TerminationBeforeStartSkipsExecute)
{
    TTestThread T([](TTestThread &) {}, true);
    T.WaitFor();
    EXPECT_FALSE(T.Ran);
    EXPECT_TRUE(T.Finished());
}

TEST(Thread, ExceptionInExecuteEndsThreadSilently)
{
    // An exception leaving a thread's start function would normally end the whole process, so it
    // has to be caught around Execute.
    TTestThread T([](TTestThread &) { throw Exception(QStringLiteral("boom")); });
    WaitUntil([&] { return T.Finished(); });
    EXPECT_TRUE(T.Ran);
}

TEST(Thread, FreeingRequestsTerminationAndWaits)
{
    std::atomic<bool> Left{false};
    {
        TTestThread T([&](TTestThread &Self) {
            while (!Self.Terminated())
                std::this_thread::sleep_for(1ms);
            Left = true;
        });
        // Without this wait the destructor could ask for termination before Execute starts. The
        // body would then be skipped, as in TerminationBeforeStartSkipsExecute, and Left would
        // stay false.
        WaitUntil([&] { return T.Ran.load(); });
    }
    EXPECT_TRUE(Left);
}

TEST(Synchronize, RunsOnMainThreadAndBlocksCallerUntilDone)
{
    std::atomic<bool> RanOnMain{false};
    std::atomic<bool> Returned{false};
    TTestThread T([&](TTestThread &) {
        TThread::Synchronize(nullptr, [&] { RanOnMain = TThread::IsMainThread(); });
        Returned = true;
    });
    std::this_thread::sleep_for(50ms); // a pause: a Synchronize that did not wait would return in it
    EXPECT_FALSE(Returned) << "Synchronize returned before the main thread ran the call";
    Watchdog Dog(10s, "CheckSynchronize");
    // Repeated because the worker may not have handed its call over yet; true means that a call
    // was run.
    while (!TThread::CheckSynchronize())
        std::this_thread::sleep_for(1ms);
    // Returned is set by the worker after Synchronize comes back, which can be later than
    // CheckSynchronize's return, so it is read only after this wait.
    T.WaitFor();
    EXPECT_TRUE(RanOnMain);
    EXPECT_TRUE(Returned);
}

TEST(Synchronize, CarriesExceptionBackToCaller)
{
    std::atomic<bool> Caught{false};
    TTestThread T([&](TTestThread &) {
        try {
            // Thrown on the main thread inside WaitFor, yet caught here on the worker.
            TThread::Synchronize(nullptr, [] { throw EConvertError(QStringLiteral("kaputt")); });
        } catch (const EConvertError &E) {
            Caught = E.Message() == QStringLiteral("kaputt");
        }
    });
    Watchdog Dog(10s, "WaitFor with a pending call");
    T.WaitFor(); // on the main thread this runs the pending call
    EXPECT_TRUE(Caught);
}

TEST(Synchronize, OnMainThreadRunsAtOnce)
{
    bool Ran = false;
    // Waiting for the main thread from the main thread would never end, so the call has to run
    // directly.
    TThread::Synchronize(nullptr, [&] { Ran = true; });
    EXPECT_TRUE(Ran);
}

TEST(Synchronize, WakeHookIsCalledForEveryHandedOverCall)
{
    std::atomic<int> Wakes{0};
    TThread::SetWakeMainThread([&] { ++Wakes; });
    TTestThread T([](TTestThread &) {
        TThread::Synchronize(nullptr, [] {});
        TThread::Synchronize(nullptr, [] {});
    });
    T.WaitFor();
    // The hook refers to the local Wakes and must be gone before the test returns. After WaitFor
    // the worker makes no more calls.
    TThread::SetWakeMainThread(nullptr);
    EXPECT_EQ(Wakes, 2);
}

// Once the program is leaving, a call handed over is never run and sends no
// wake-up: the event loop it would reach is being torn down. A process of its
// own, since the shutdown is for good.
TEST(Synchronize, AfterShutdownNoCallRunsAndNoWakeUpIsSent)
{
    // This style starts the test program afresh for the child instead of carrying on in a fork of
    // a process that has had threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The flags are static because the detached thread may still use them when the block ends.
    // _Exit leaves without waiting for that thread or running static destructors, and gives 0 only
    // if there was no wake-up, no run and nothing for CheckSynchronize to do.
    EXPECT_EXIT(
        {
            static std::atomic<int> Wakes{0};
            static std::atomic<bool> Ran{false};
            TThread::SetWakeMainThread([] { ++Wakes; });
            TThread::ShutdownSynchronize();
            std::thread([] { TThread::Synchronize(nullptr, [] { Ran = true; }); }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const bool RanHere = TThread::CheckSynchronize();
            std::_Exit(Wakes == 0 && !Ran && !RanHere ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Thread, CreationFailureRaisesThreadError)
{
    TThreadFailNextCreation(EAGAIN);
    try {
        // The exception leaves the constructor, so ~TTestThread does not run for this object.
        TTestThread T([](TTestThread &) {});
        FAIL() << "no exception";
    } catch (const EThread &E) {
        EXPECT_TRUE(E.Message().startsWith(QStringLiteral("Fehler beim Erzeugen des Thread: "))) << E.what();
        // The prefix is 33 characters long, so a reason must follow it.
        EXPECT_GT(E.Message().size(), 33);
    }
}

} // namespace

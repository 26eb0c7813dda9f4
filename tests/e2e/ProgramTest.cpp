// The real program in a process of its own, on a private X server, driven
// like a person would: connect to a flooding peer, then close the window.
#include "fixtures/ChildProcess.h"
#include "fixtures/PrivateNetwork.h"
#include "fixtures/XServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// How fast the peer pushes lines ("0": as fast as the window takes them),
// and whether a window manager runs on the X server. Under a window manager
// the window is reparented and gets the manager's own client messages
// beside the close request; a program that joins a listener still waiting
// in a hand-over after its event loop hangs there, which only a flood of
// about 2,000 lines a second shows often.
struct TFlood {
    const char *Rate;
    bool WindowManager;
    const char *Name;
};
void PrintTo(const TFlood &Flood, std::ostream *Out)
{
    *Out << Flood.Name;
}

// The real program on a private X server, with no session bus and so no
// accessibility bridge: a close test is only meaningful without it (Qt 6.4's
// bridge itself can drop a close request, even for a bare window).
class ProgramOnX : public ::testing::TestWithParam<TFlood> {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_PRIVATE_NETWORK("uses the default ports");
        if (Which("Xvfb").empty())
            GTEST_SKIP() << "Xvfb is not installed";
        if (GetParam().WindowManager && Which("openbox").empty())
            GTEST_SKIP() << "openbox is not installed";
        StartServer();
    }

    // A new X server (and window manager), the old one gone first.
    void StartServer()
    {
        Manager.reset();
        Server = std::make_unique<XServer>();
        ASSERT_TRUE(Server->Up()) << "Xvfb did not come up";
        Env = Server->Env();
        if (GetParam().WindowManager) {
            Manager = std::make_unique<ChildProcess>(Which("openbox"), std::vector<std::string>{}, Env);
            ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH, {"wm", "-"}, Env), 0) << "openbox did not come up";
        }
    }

    // A peer pushing event lines at the test's rate ("0": as fast as the
    // window takes them), and the program connected to it.
    struct Session {
        Session(const char *Rate, const std::vector<std::string> &Env)
            : Peer(BRENVO_PEER_PATH, {"--event-rate", Rate}), Program(BRENVO_PROGRAM_PATH, {}, Env)
        {
        }
        ChildProcess Peer, Program;
    };
    std::unique_ptr<Session> Connect()
    {
        auto S = std::make_unique<Session>(GetParam().Rate, Env);
        EXPECT_FALSE(S->Peer.ReadLine().empty());
        // The focus starts on "Verbinden": Space presses it.
        const int Pressed = RunToEnd(BRENVO_XDRIVE_PATH, {"key", "Brenvo-Control", "space"}, Env);
        // What was going on when the window did not show (seen rarely with
        // openbox, under load): for whoever looks into it.
        EXPECT_EQ(Pressed, 0) << "the program " << (S->Program.Wait(0) == -1 ? "still runs" : "has ended")
                              << ", the window manager "
                              << (!Manager                 ? "is none"
                                  : Manager->Wait(0) == -1 ? "still runs"
                                                           : "has ended");
        EXPECT_TRUE(WaitForLine(S->Peer, "Ereignis-Verbindung geöffnet"));
        std::this_thread::sleep_for(300ms); // a pause: the stream reaches the window
        return S;
    }

    std::unique_ptr<XServer> Server;
    std::unique_ptr<ChildProcess> Manager; // ends before the server
    std::vector<std::string> Env;

    // Rounds of connecting, flooding and one close request each.
    void Rounds(int Rounds, bool NewServerEachRound);
};

// One close per round; with a new X server each round, where a request was
// once reported lost (it turned out to be lost by its sender, which hung up
// before the server had read it: xdrive close waits until it has).
TEST_P(ProgramOnX, EveryCloseRequestIsTakenWhileEventsStreamIn)
{
    Rounds(50, false);
}

class ProgramOnNewX : public ProgramOnX {};

TEST_P(ProgramOnNewX, EveryCloseRequestIsTakenOnANewServerEachRound)
{
    Rounds(20, true);
}

void ProgramOnX::Rounds(int Rounds, bool NewServerEachRound)
{
    int Ignored = 0;
    for (int Round = 0; Round < Rounds; ++Round) {
        if (NewServerEachRound && Round > 0) {
            StartServer();
            ASSERT_FALSE(HasFailure()) << "round " << Round;
        }
        const auto S = Connect();
        ASSERT_FALSE(HasFailure()) << "round " << Round;
        // One WM_DELETE_WINDOW, as a window manager sends it.
        ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH, {"close", "Brenvo-Control"}, Env), 0);
        const int Rc = S->Program.Wait(5000);
        if (Rc != 0) {
            ++Ignored;
            ADD_FAILURE() << "round " << Round << ": not closed with exit code 0 within 5 s (" << Rc << ")";
        }
    }
    EXPECT_EQ(Ignored, 0);
}

TEST_P(ProgramOnX, KeysReachTheFieldsWhileEventsStreamIn)
{
    const auto S = Connect();
    ASSERT_FALSE(HasFailure());
    // "Verbinden" is gone, so the focus is on the host field: Tab to the
    // parameter field, type, Tab to "Senden" and press it. What was typed
    // arrives at the peer as the request.
    ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH,
                       {"key", "Brenvo-Control", "Tab", "Tab", "Tab", "Tab", "x", "y", "z", "Tab", "space"}, Env),
              0);
    ASSERT_TRUE(WaitForLine(S->Peer, "Kommando: 1;xyz")) << "the typed text did not reach the field";
    // Fifty more keys, each its own round: from "Senden" eight Tabs lead
    // round to the parameter field again.
    std::string Typed = "xyz";
    for (int Round = 0; Round < 50; ++Round) {
        const std::string Digit = std::to_string(Round % 10);
        Typed += Digit;
        std::vector<std::string> Keys{"key", "Brenvo-Control"};
        Keys.insert(Keys.end(), 8, "Tab");
        Keys.insert(Keys.end(), {"End", Digit, "Tab", "space"}); // Tab selects the field's text; End keeps it
        ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH, Keys, Env), 0);
        ASSERT_TRUE(WaitForLine(S->Peer, "Kommando: 1;" + Typed)) << "round " << Round;
    }
}

// The event viewer open beside it: closing the program's window still ends
// the program.
TEST_P(ProgramOnX, ClosingTheWindowEndsTheProgramWithTheViewerOpen)
{
    const auto S = Connect();
    ASSERT_FALSE(HasFailure());
    // From the host field six Tabs lead to the event list; Ctrl+F there.
    ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH,
                       {"key", "Brenvo-Control", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Control_L+f"}, Env),
              0);
    ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH, {"wait", "Ereignisse – Brenvo-Control"}, Env), 0);
    ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH, {"close", "Brenvo-Control"}, Env), 0);
    EXPECT_EQ(S->Program.Wait(5000), 0) << "not ended with exit code 0 within 5 s";
}

INSTANTIATE_TEST_SUITE_P(Flood, ProgramOnX,
                         ::testing::Values(TFlood{"0", false, "Maximal"}, TFlood{"1500", false, "LinesPerSecond1500"},
                                           TFlood{"2000", true, "LinesPerSecond2000UnderOpenbox"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });
INSTANTIATE_TEST_SUITE_P(Flood, ProgramOnNewX,
                         ::testing::Values(TFlood{"2000", true, "LinesPerSecond2000UnderOpenbox"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace

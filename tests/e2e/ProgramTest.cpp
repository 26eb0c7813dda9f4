// The real program in a process of its own, on a private X server, driven
// like a person would: connect to a flooding peer, then close the window.
#include "fixtures/ChildProcess.h"
#include "fixtures/UdpResponder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string Which(const char *Name)
{
    for (const char *Dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (std::filesystem::exists(std::string(Dir) + Name))
            return std::string(Dir) + Name;
    return {};
}

int RunToEnd(const std::string &Program, const std::vector<std::string> &Args, const std::vector<std::string> &Env)
{
    ChildProcess P(Program, Args, Env);
    return P.Wait(30000);
}

bool WaitForLine(ChildProcess &P, const std::string &Text)
{
    for (int I = 0; I < 100; ++I) {
        const std::string Line = P.ReadLine(10000);
        if (Line.empty())
            return false;
        if (Line.find(Text) != std::string::npos)
            return true;
    }
    return false;
}

TEST(Program, ClosingTheWindowWhileConnectedToAFloodEndsWithExitCodeZeroTwentyTimes)
{
    if (!PrivateNetworkNamespace())
        GTEST_SKIP() << "uses the default ports, so it runs only inside a private network namespace";
    const std::string Xvfb = Which("Xvfb");
    if (Xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed";

    int N = 150;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(N) + "-lock"))
        ++N;
    const std::string Display = ":" + std::to_string(N);
    ChildProcess Server(Xvfb, {Display, "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    bool Up = false;
    for (int I = 0; I < 400 && !(Up = std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(N))); ++I)
        std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(Up) << "Xvfb did not come up";
    // The window on the X server, with no session bus and so no
    // accessibility bridge: a close test is only meaningful without it.
    const std::vector<std::string> Env{"DISPLAY=" + Display, "QT_QPA_PLATFORM=xcb"};

    for (int Round = 0; Round < 20; ++Round) {
        ChildProcess Peer(BRENVO_PEER_PATH, {"--event-interval", "0"});
        ASSERT_FALSE(Peer.ReadLine().empty());
        ChildProcess Program(BRENVO_PROGRAM_PATH, {}, Env);
        // The focus starts on "Verbinden": Space presses it.
        ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH, {"key", "Brenvo-Control", "space"}, Env), 0);
        ASSERT_TRUE(WaitForLine(Peer, "Ereignis-Verbindung geöffnet")) << "round " << Round;
        std::this_thread::sleep_for(300ms); // the flood reaches the window
        ASSERT_EQ(RunToEnd(BRENVO_XDRIVE_PATH, {"close", "Brenvo-Control"}, Env), 0);
        EXPECT_EQ(Program.Wait(20000), 0) << "round " << Round;
    }
}

} // namespace

/*
 * Checks how TBrenvoClient::FindHost broadcasts a GUID over UDP and turns the first datagram that
 * comes back into the sender's address, an empty string or an exception. In the tests a
 * UdpResponder is given a list of replies, FindHost is called with its port, and the result is
 * compared, often together with the time taken. The last test repeats this with brenvo-peer as a
 * separate process. The fixture skips all of it where no private network is available.
 */
#include "client/BrenvoClient.h"
#include "client/DiscoveryGuid.h"

#include "fixtures/PrivateNetwork.h"
#include "fixtures/ProcessStatus.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/UdpResponder.h"
#include "fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include "fixtures/ChildProcess.h"

using namespace std::chrono_literals;

namespace {

// Holds 38 characters, at positions 0 to 37; the cases below cut and replace by these positions.
const std::string Guid = BrenvoDiscoveryGuid;

// Changes only the ASCII letters, independent of the locale; digits and punctuation stay as they
// are.
std::string Lower(std::string S)
{
    for (char &C : S)
        if (C >= 'A' && C <= 'Z')
            C = char(C - 'A' + 'a');
    return S;
}

class Discovery : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so nothing is broadcast.
    void SetUp() override { SKIP_UNLESS_PRIVATE_NETWORK("discovery broadcasts"); }
};

TEST_F(Discovery, SendsTheGuidOnceToTheLimitedBroadcastAddress)
{
    UdpResponder R({{Guid}});
    const QString Found = TBrenvoClient::FindHost(R.Port());
    // The responder has to be finished before the request it recorded is read.
    R.Join();
    EXPECT_EQ(Found, QStringLiteral("127.0.0.1")) << "the address alone, no port";
    EXPECT_EQ(R.Request, Guid);
    EXPECT_EQ(R.Request.size(), 38u);
    EXPECT_EQ(R.RequestDestination, "255.255.255.255");
}

TEST_F(Discovery, AcceptsOnlyTheExactGuidUpToLetterCase)
{
    std::string HighByte = Guid;
    // The length must match exactly: one character more or less is refused, even a trailing NUL.
    // Bytes from 0x80 up are tried near the start and at the last position, since they must not
    // pass as a letter in another case.
    struct Case {
        const char *Name;
        std::string Payload;
        bool Accepted;
    } Cases[] = {
        {"exact", Guid, true},
        {"lower case", Lower(Guid), true},
        {"followed by CR LF", Guid + "\r\n", false},
        {"followed by NUL", Guid + std::string(1, '\0'), false},
        {"followed by a blank", Guid + " ", false},
        {"37 characters", Guid.substr(0, 37), false},
        {"39 characters", Guid + "}", false},
        {"byte 0x80", std::string(Guid).replace(1, 1, "\x80"), false},
        {"byte 0xC4", std::string(Guid).replace(5, 1, "\xC4"), false},
        {"byte 0xFF", std::string(Guid).replace(37, 1, "\xFF"), false},
        {"empty datagram", "", false},
    };
    for (const Case &C : Cases) {
        UdpResponder R({{C.Payload}});
        QString Found;
        const auto T = Elapsed([&] { Found = TBrenvoClient::FindHost(R.Port()); });
        EXPECT_EQ(Found, C.Accepted ? QStringLiteral("127.0.0.1") : QString()) << C.Name;
        // A client that dropped a wrong datagram and listened on would need about three seconds,
        // well over this bound.
        EXPECT_LT(T, 2500ms) << C.Name << ": the first datagram must end the wait";
    }
}

TEST_F(Discovery, ReplyFromAnotherPortIsAccepted)
{
    // The answer comes from a port other than the one asked; only the sender's address matters for
    // the result.
    UdpResponder R({{Guid, 0, true}});
    EXPECT_EQ(TBrenvoClient::FindHost(R.Port()), QStringLiteral("127.0.0.1"));
}

TEST_F(Discovery, OnlyTheFirstDatagramCounts)
{
    {
        UdpResponder R({{"HALLO"}, {Guid, 50}});
        // Starts with a value FindHost never returns here, so an empty string afterwards must come
        // from the call.
        QString Found = QStringLiteral("x");
        const auto T = Elapsed([&] { Found = TBrenvoClient::FindHost(R.Port()); });
        EXPECT_EQ(Found, QString());
        EXPECT_LT(T, 2500ms);
    }
    // Both responders share one port number on two loopback addresses and both send a valid GUID,
    // 300 ms apart. Swapping the delays swaps the expected address, so the order of arrival
    // decides, not the order of creation.
    for (const bool SecondFirst : {false, true}) {
        UdpResponder A({{Guid, SecondFirst ? 300 : 0, false, "127.0.0.1"}}, 0, true);
        UdpResponder B({{Guid, SecondFirst ? 0 : 300, false, "127.0.0.2"}}, A.Port(), true);
        EXPECT_EQ(TBrenvoClient::FindHost(A.Port()),
                  SecondFirst ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1"));
    }
}

TEST_F(Discovery, GivesUpAfterThreeSeconds)
{
    {
        UdpResponder Late({{Guid, 3400}});
        QString Found = QStringLiteral("x");
        const auto T = Elapsed([&] { Found = TBrenvoClient::FindHost(Late.Port()); });
        EXPECT_EQ(Found, QString());
        // The lower bound leaves 100 ms for timer differences; the answer at 3400 ms comes too
        // late to be taken.
        EXPECT_GE(T, 2900ms);
        EXPECT_LT(T, 10s);
    }
    {
        UdpResponder Silent({});
        QString Found = QStringLiteral("x");
        const auto T = Elapsed([&] { Found = TBrenvoClient::FindHost(Silent.Port()); });
        EXPECT_EQ(Found, QString());
        EXPECT_GE(T, 2900ms);
    }
}

TEST_F(Discovery, OversizedReplyRaisesMessageTooLongAndReleasesEndpoint)
{
    const int Before = OpenDescriptorCount();
    // 8193 is the smallest size that does not fit, one byte over the 8192 tried below.
    for (const std::size_t Size : {std::size_t(8193), std::size_t(20000)}) {
        UdpResponder R({{std::string(Size, 'X')}});
        try {
            TBrenvoClient::FindHost(R.Port());
            ADD_FAILURE() << Size << " bytes accepted";
        } catch (const EIdSocketError &E) {
            EXPECT_EQ(E.LastError(), 10040);
            EXPECT_EQ(E.Message(), QStringLiteral("Socket-Fehler # 10040Nachricht zu lang.\r\n"));
        }
        R.Join();
    }
    {
        UdpResponder Fits({{std::string(8192, 'X')}});
        EXPECT_EQ(TBrenvoClient::FindHost(Fits.Port()), QString()) << "8192 bytes fit and simply do not match";
    }
    // The responders are out of scope by now, so a difference could only come from an endpoint
    // that a failed or finished search left open.
    EXPECT_EQ(OpenDescriptorCount(), Before);
}

// brenvo-peer answering discovery, end to end.
QString FindWithPeer(const std::vector<std::string> &Args, std::uint16_t Port)
{
    std::vector<std::string> All{
        "--command-port", std::to_string(Port), "--event-port", "0", "--discovery-bind", "0.0.0.0", "--quiet"};
    All.insert(All.end(), Args.begin(), Args.end());
    ChildProcess Peer(BRENVO_PEER_PATH, All);
    // Waits for the peer's first line of output: the request is sent only once, and one sent
    // before the peer listens would be lost.
    EXPECT_FALSE(Peer.ReadLine().empty());
    return TBrenvoClient::FindHost(Port);
}

TEST_F(Discovery, BrenvoPeerIsFound)
{
    const std::uint16_t Port = UnusedPort();
    // The calls share one port, which works because each peer ends when FindWithPeer returns.
    EXPECT_EQ(FindWithPeer({}, Port), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(FindWithPeer({"--discovery", "lower"}, Port), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(FindWithPeer({"--discovery", "foreign-first"}, Port), QString());
    EXPECT_THROW(FindWithPeer({"--discovery", "oversize"}, Port), EIdSocketError);
}

} // namespace

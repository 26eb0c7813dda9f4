// brenvoctl as scripts and operators run it: against brenvo-peer, or a
// scripted instance where exact bytes and timing matter.
#include "cli/Commands.h"
#include "client/DiscoveryGuid.h"
#include "events/LineFormat.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/CtlProcess.h"
#include "fixtures/NxDomainServer.h"
#include "fixtures/PeerProcess.h"
#include "fixtures/PrivateNetwork.h"
#include "fixtures/ScriptedInstance.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/SynDrop.h"
#include "fixtures/UdpResponder.h"
#include "runtime/TextEncoding.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <linux/sockios.h>
#include <regex>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace {

Strings PortArgs(std::uint16_t Command, std::uint16_t Event)
{
    return {"-p", std::to_string(Command), "-e", std::to_string(Event)};
}

// Without a line feed find gives npos, and substr then returns the whole text.
std::string FirstLine(const std::string &Text)
{
    return Text.substr(0, Text.find('\n'));
}

// "2026-12-14T13:05:01.123+01:00", as milliseconds since the epoch; -1 if
// the text is no such time.
qint64 StampMs(const QString &Stamp)
{
    // The form is checked first because fromString alone also accepts other ISO times, such as one
    // without milliseconds or without an offset. The tests insist on exactly three decimals and a
    // numeric offset from UTC.
    static const QRegularExpression Form(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
    if (!Form.match(Stamp).hasMatch())
        return -1;
    const QDateTime T = QDateTime::fromString(Stamp, Qt::ISODateWithMs);
    // A text of the right form can still be no time, such as one with month 13.
    return T.isValid() ? T.toMSecsSinceEpoch() : -1;
}

// The expectations record a failure but do not stop the caller. For text that is no JSON object
// the result is an empty object, so the caller's own comparisons run on missing values.
QJsonObject JsonLine(const std::string &Line)
{
    QJsonParseError Error{};
    const QJsonDocument Doc = QJsonDocument::fromJson(QByteArray::fromStdString(Line), &Error);
    EXPECT_EQ(Error.error, QJsonParseError::NoError) << Line;
    EXPECT_TRUE(Doc.isObject()) << Line;
    return Doc.object();
}

// The expected replies repeat the request behind OK, so they show how the arguments were put
// together. With --fields each field gets a line of its own, the empty one too; "--" lets -1 pass
// as a command ID instead of an option; $7A35 is hexadecimal for 31285, and " 0x10" gives 16
// despite its leading blank.
TEST(Ctl, SendPrintsTheReplyAsItCame)
{
    PeerProcess P({"--quiet", "--no-command-events"});
    const struct {
        Strings Args;
        Strings Out;
    } Cases[] = {
        {{"send", "5", "a", "b"}, {"OK;5;a;b"}},
        {{"send", "--fields", "5", "a", "", "b"}, {"OK", "5", "a", "", "b"}},
        {{"send", "--raw", "x y;z"}, {"OK;x y;z"}},
        {{"send", "--", "-1", "-a"}, {"OK;-1;-a"}},
        {{"send", "$7A35"}, {"OK;31285"}},
        {{"send", " 0x10", "Grüße"}, {"OK;16;Grüße"}},
        {{"send", "9", ""}, {"OK;9;"}},
    };
    for (const auto &Case : Cases) {
        CtlProcess Ctl(Concat(PortArgs(P.CommandPort, P.EventPort), Case.Args));
        // Args[1] names the case in a failure message, so every case needs at least two arguments.
        EXPECT_EQ(ReadAll(Ctl), Case.Out) << Case.Args[1];
        EXPECT_EQ(Ctl.Wait(), 0) << Case.Args[1];
    }
}

TEST(Ctl, ExitCodesAndMessages)
{
    // One number serves for both channels, as neither is to be reached. The refused connection is
    // the one case in the table that ends with code 1; the others are usage errors with code 2.
    const std::string Closed = std::to_string(UnusedPort());
    // Ports are refused at two levels with different words: 70000 is outside 0 to 65535 and no
    // port number at all, while 0 is a port number but not one that the channel can use, so its
    // message gives the range 1 to 65535.
    const struct {
        Strings Args;
        int Code;
        std::string Message;
    } Cases[] = {
        {{"-p", Closed, "-e", Closed, "send", "1"}, 1, "Socket-Fehler # 10061Verbindung abgelehnt."},
        {{"-p", "abc", "send", "1"}, 2, "-p/--port: 'abc' ist kein gültiger Integerwert."},
        {{"-e", "70000", "events"}, 2, "-e/--event-port: '70000' ist keine gültige Portnummer (0 bis 65535)"},
        {{"-H", "", "send", "1"}, 2, "-H/--host: Es fehlt der Rechner der Instanz (Name oder IPv4-Adresse)."},
        {{"-p", "0", "events"}, 2, "-p/--port: 0 ist kein gültiger Kommando-Port (1 bis 65535)."},
        {{"-e", "0", "find"}, 2, "-e/--event-port: 0 ist kein gültiger Ereignis-Port (1 bis 65535)."},
        {{"--log", "x", "events"}, 2, "Die Option --log gilt nur für „shell“."},
        {{"send"}, 2, "Es fehlt die Kommando-ID."},
        {{"send", "4x"}, 2, "'4x' ist kein gültiger Integerwert."},
        {{"--connect-timeout", "bald", "events"}, 2, "'bald' ist keine gültige Zeit in Sekunden."},
        {{"events", "--count", "0"}, 2, "'0' ist keine gültige Anzahl (ab 1)."},
        {{"send", "--count", "3", "1"}, 2, "Die Option --count gilt nur für „events“."},
        {{"events", "extra"}, 2, "Zu viele Argumente: extra"},
        {{"rufen"}, 2, "Unbekannter Befehl: rufen"},
        {{}, 2, "Kein Befehl angegeben."},
    };
    for (const auto &Case : Cases) {
        CtlProcess Ctl(Case.Args);
        EXPECT_EQ(Ctl.Wait(), Case.Code) << Case.Message;
        const std::string Error = Ctl.ErrorOutput();
        EXPECT_EQ(FirstLine(Error), Case.Message);
        // A usage error also says how the program is called.
        EXPECT_EQ(Error.find("Aufruf: brenvoctl") != std::string::npos, Case.Code == 2) << Error;
        // Standard output stays empty in each case, so a script that reads it cannot take an error
        // message for a reply.
        EXPECT_TRUE(ReadAll(Ctl).empty()) << Case.Message;
    }

    // An unknown option: the parser's own message, and a usage error.
    CtlProcess Unknown({"--bogus", "events"});
    EXPECT_EQ(Unknown.Wait(), 2);
    EXPECT_NE(Unknown.ErrorOutput().find("bogus"), std::string::npos);

    // An empty reply to a structured command.
    ScriptedInstance S;
    // The request arrives as "3" with CR LF and the answer is a line with nothing in it. For a
    // send without --raw that is a failure with code 1, not an empty line of output.
    CtlProcess Empty(Concat(S.Ports(), {"send", "3"}));
    ASSERT_TRUE(S.Accept());
    EXPECT_EQ(S.C.RecvLine(), "3\r\n");
    S.C.Send("\r\n");
    EXPECT_EQ(Empty.Wait(), 1);
    EXPECT_EQ(Empty.ErrorOutput(), "Ungültige Antwort.\n");
    S.ExpectBothClosed();
}

TEST(Ctl, UnknownHostFailsWithTheResolversWords)
{
    NxDomainServer Dns;
    if (!Dns.Active())
        GTEST_SKIP() << "needs the test namespace, whose resolver asks 127.0.0.1";
    CtlProcess Ctl({"-H", "no-such-host.invalid", "send", "1"});
    EXPECT_EQ(Ctl.Wait(), 1);
    EXPECT_EQ(Ctl.ErrorOutput(), "Socket-Fehler # 11001Host nicht gefunden.\n");

    // A name that cannot be resolved does not come up by waiting: at once,
    // well before the wait's bound.
    CtlProcess Waiting({"-H", "no-such-host.invalid", "send", "--wait", "60", "1"});
    // The limit here is 20 s and the program was told to wait up to 60 s, so one that kept trying
    // the name would still be running when the limit passes, and the test would fail.
    EXPECT_EQ(Waiting.Wait(20000), 1);
    EXPECT_EQ(Waiting.ErrorOutput(), "Socket-Fehler # 11001Host nicht gefunden.\n");
}

TEST(Ctl, TheResolversFailuresHaveItsWordsAndConnectTimeoutBoundsTheLookup)
{
    // A name the table has no text for: the number, then the system's words.
    CtlProcess Family({"-H", "::1", "send", "1"});
    EXPECT_EQ(Family.Wait(), 1);
    EXPECT_EQ(Family.ErrorOutput().rfind("Socket-Fehler # 11004: ", 0), 0u) << Family.ErrorOutput();
    EXPECT_GT(Family.ErrorOutput().size(), std::string("Socket-Fehler # 11004: .\n").size());

    NxDomainServer Dns(NxDomainServer::TAnswer::Silent);
    if (!Dns.Active())
        GTEST_SKIP() << "needs the test namespace, whose resolver asks 127.0.0.1";
    // The resolver's own tries would take about 10 s.
    CtlProcess Ctl({"-H", "stumm.invalid", "--connect-timeout", "1", "send", "1"});
    EXPECT_EQ(Ctl.Wait(8000), 1);
    EXPECT_EQ(Ctl.ErrorOutput().rfind("Socket-Fehler # 11002: ", 0), 0u) << Ctl.ErrorOutput();
}

TEST(Ctl, ConnectTimeoutEndsAnAttemptThatGetsNoAnswer)
{
    SKIP_UNLESS_PRIVATE_NETWORK("changes the packet filter");
    const std::uint16_t Port = UnusedPort();
    // The port has no listener, and without the filter the system would refuse the connection at
    // once, which is error 10061. The connection requests have to vanish for the attempt to run
    // into its time limit, error 10060.
    SynDrop Drop(Port);
    if (!Drop.Active)
        GTEST_SKIP() << "nft cannot filter here";
    CtlProcess Ctl({"-H", SynDrop::Address, "-p", std::to_string(Port), "--connect-timeout", "0.3", "send", "1"});
    // Ten seconds is far more than the 0.3 s asked for and less than the system's own limit, so an
    // ignored --connect-timeout fails here.
    EXPECT_EQ(Ctl.Wait(10000), 1); // the system's own attempt would last about 20 s
    EXPECT_EQ(Ctl.ErrorOutput(), "Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\n");
}

TEST(Ctl, JsonLinesCarryEveryTextExactly)
{
    ScriptedInstance S;
    CtlProcess Events(Concat(S.Ports(), {"--json", "events", "--count", "5"}));
    ASSERT_TRUE(S.Accept());
    // One burst with both line ends: CR LF after the first, second and fourth line, LF alone after
    // the others. The empty line is an event, the byte order mark stays part of its text, and the
    // byte FF, which valid UTF-8 cannot contain, arrives as U+FFFD.
    S.E.Send("Grüße €\r\n"
             "\r\n"
             "\xEF\xBB\xBFmit BOM\n"
             "tab\tquote\"back\\slash\x01\r\n"
             "bad \xFF byte\n");
    const QString Expected[] = {QStringLiteral("Grüße €"), QString(), QStringLiteral("\uFEFFmit BOM"),
                                QStringLiteral("tab\tquote\"back\\slash\x01"), QStringLiteral("bad \uFFFD byte")};
    for (const QString &Text : Expected) {
        std::string Line;
        ASSERT_TRUE(Events.ReadLine(Line));
        const QJsonObject O = JsonLine(Line);
        // QJsonObject gives its keys in sorted order, so the list is alphabetical. Comparing the
        // whole list also catches a key that is too many.
        EXPECT_EQ(O.keys(), (QStringList{"kind", "text", "time"})) << Line;
        EXPECT_EQ(O.value("kind").toString(), QStringLiteral("event"));
        EXPECT_EQ(O.value("text").toString(), Text);
        EXPECT_GT(StampMs(O.value("time").toString()), 0) << Line;
    }
    EXPECT_EQ(Events.Wait(), 0);
    S.ExpectBothClosed();

    ScriptedInstance R;
    CtlProcess Send(Concat(R.Ports(), {"--json", "send", "7", "x"}));
    ASSERT_TRUE(R.Accept());
    EXPECT_EQ(R.C.RecvLine(), "7;x\r\n");
    // The reply is split at its semicolons into four fields: the two in a row leave an empty
    // third, and the fourth is a lone byte order mark, which must not be dropped as invisible. The
    // "text" value keeps the line undivided.
    R.C.Send("A;Ü;;\xEF\xBB\xBF\r\n");
    std::string Line;
    ASSERT_TRUE(Send.ReadLine(Line));
    const QJsonObject O = JsonLine(Line);
    EXPECT_EQ(O.value("kind").toString(), QStringLiteral("reply"));
    EXPECT_EQ(O.value("text").toString(), QStringLiteral("A;Ü;;\uFEFF"));
    QStringList Fields;
    for (const QJsonValue &F : O.value("fields").toArray())
        Fields << F.toString();
    EXPECT_EQ(Fields, (QStringList{"A", "Ü", "", QStringLiteral("\uFEFF")}));
    EXPECT_GT(StampMs(O.value("time").toString()), 0) << Line;
    EXPECT_EQ(Send.Wait(), 0);
}

TEST(Ctl, TimestampsNeverGoBack)
{
    PeerProcess P({"--quiet", "--event-interval", "0"});
    CtlProcess Ctl(Concat(PortArgs(P.CommandPort, P.EventPort), {"--timestamps", "events", "--count", "200"}));
    const Strings Lines = ReadAll(Ctl);
    ASSERT_EQ(Lines.size(), 200u);
    qint64 Last = 0;
    for (const std::string &Line : Lines) {
        // The stamp itself has no blank, so the first one in the line ends it. The nine characters
        // compared below are the eight of "Ereignis" and the blank after it.
        const auto Blank = Line.find(' ');
        const qint64 Ms = StampMs(QString::fromStdString(Line.substr(0, Blank)));
        ASSERT_GT(Ms, 0) << Line;
        // Two lines can fall into the same millisecond, so an equal stamp is right and only an
        // earlier one fails.
        EXPECT_GE(Ms, Last) << Line;
        Last = Ms;
        EXPECT_EQ(Line.substr(Blank + 1, 9), "Ereignis ") << Line;
    }
    EXPECT_EQ(Ctl.Wait(), 0);
}

// A line that starts with a time stamp and a blank: the rest of it.
std::string AfterStamp(const std::string &Line)
{
    // If there is no blank, the whole line is tested as a stamp and the rest is returned empty;
    // substr must not get npos + 1, which wraps to 0 and would give the line back.
    const auto Blank = Line.find(' ');
    EXPECT_GT(StampMs(QString::fromStdString(Line.substr(0, Blank))), 0) << Line;
    return Blank == std::string::npos ? std::string() : Line.substr(Blank + 1);
}

TEST(Ctl, TimestampsStartEveryFailureLine)
{
    const std::string Closed = std::to_string(UnusedPort());
    CtlProcess Refused({"--timestamps", "-p", Closed, "-e", Closed, "send", "1"});
    EXPECT_EQ(Refused.Wait(), 1);
    const std::string Error = Refused.ErrorOutput();
    EXPECT_EQ(AfterStamp(FirstLine(Error)), "Socket-Fehler # 10061Verbindung abgelehnt.");
    // The first line feed is also the last character, so the failure is a single line with nothing
    // after its message.
    EXPECT_EQ(Error.find('\n'), Error.size() - 1) << Error;
}

TEST(Ctl, TimestampsStartEveryInstanceFound)
{
    SKIP_UNLESS_PRIVATE_NETWORK("discovery broadcasts");
    const std::string Guid = BrenvoDiscoveryGuid;
    for (const bool All : {false, true}) {
        SCOPED_TRACE(All ? "find --all" : "find");
        const std::uint16_t Port = UnusedPort();
        UdpResponder A({{Guid, 0, false, "127.0.0.2"}}, Port, true);
        UdpResponder B({{Guid, 200, false, "127.0.0.3"}}, Port, true);
        Strings Args = {"--timestamps", "-p", std::to_string(Port), "find"};
        if (All)
            Args.push_back("--all");
        CtlProcess Find(Args);
        Strings Found;
        for (const std::string &Line : ReadAll(Find))
            Found.push_back(AfterStamp(Line));
        EXPECT_EQ(Found, All ? (Strings{"127.0.0.2", "127.0.0.3"}) : Strings{"127.0.0.2"});
        EXPECT_EQ(Find.Wait(), 0);
    }
    CtlProcess Nobody({"--timestamps", "-p", std::to_string(UnusedPort()), "find"});
    EXPECT_EQ(Nobody.Wait(10000), 1);
    EXPECT_EQ(AfterStamp(FirstLine(Nobody.ErrorOutput())), "Kein aktives Brenvo gefunden.");
}

TEST(Ctl, EventsEndAfterTheCountOrWhenTheInstanceCloses)
{
    ScriptedInstance S;
    CtlProcess Counted(Concat(S.Ports(), {"events", "--count", "3"}));
    ASSERT_TRUE(S.Accept());
    S.E.Send("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"); // one burst: more than wanted is at hand
    // The seven further lines of the burst may already be in the program when the third is
    // written, and must not be printed. Reaching the count is a normal end with code 0.
    EXPECT_EQ(ReadAll(Counted), (Strings{"1", "2", "3"}));
    EXPECT_EQ(Counted.Wait(), 0);
    S.ExpectBothClosed();

    ScriptedInstance T;
    CtlProcess ToTheEnd(Concat(T.Ports(), {"events"}));
    ASSERT_TRUE(T.Accept());
    T.E.Send("a\r\n\r\nb\n");
    // With no --count the end of the event channel ends the program, and that is no failure. The
    // empty line sent between a and b must come out as a line too.
    T.E.HalfClose();
    EXPECT_EQ(ReadAll(ToTheEnd), (Strings{"a", "", "b"}));
    EXPECT_EQ(ToTheEnd.Wait(), 0);
    T.ExpectBothClosed();
}

TEST(Ctl, InterruptedOrTerminatedItClosesBothChannelsAndEnds)
{
    const struct {
        const char *Name;
        Strings Args;
        int Signal;
        // The codes follow the shell's rule of 128 plus the signal number: SIGINT is 2 and gives
        // 130, SIGTERM is 15 and gives 143.
        int Code;
    } Cases[] = {
        {"events, Ctrl+C", {"events"}, SIGINT, 130},
        {"send with no reply, Ctrl+C", {"send", "1"}, SIGINT, 130},
        {"events, SIGTERM", {"events"}, SIGTERM, 143},
        {"send with no reply, SIGTERM", {"send", "1"}, SIGTERM, 143},
    };
    for (const auto &Case : Cases) {
        ScriptedInstance S;
        CtlProcess Ctl(Concat(S.Ports(), Case.Args));
        ASSERT_TRUE(S.Accept()) << Case.Name;
        // The signal has to meet the program in its wait and not while it starts, so each branch
        // first sees proof of that: the request for "send", a printed line for "events".
        if (Case.Args[0] == "send") {
            EXPECT_EQ(S.C.RecvLine(), "1\r\n") << Case.Name; // now waiting for the reply
        } else {
            S.E.Send("vorher\n");
            std::string Line;
            EXPECT_TRUE(Ctl.ReadLine(Line)) << Case.Name; // now waiting for the next line
        }
        Ctl.Signal(Case.Signal);
        EXPECT_EQ(Ctl.Wait(5000), Case.Code) << Case.Name;
        S.ExpectBothClosed();
        EXPECT_EQ(Ctl.ErrorOutput(), "") << Case.Name;
    }
}

TEST(Ctl, EventsEndWhenTheirReaderHasGone)
{
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"events"}));
    ASSERT_TRUE(S.Accept());
    S.E.Send("eins\n");
    std::string Line;
    ASSERT_TRUE(Ctl.ReadLine(Line));
    Ctl.CloseOutput(); // as "| grep -m1" does after its match; no further line comes
    // 141 is 128 + 13, what a shell reports for a program ended by SIGPIPE. As no further line
    // arrives, no write can fail and reveal the closed pipe; the program has to watch its output
    // while it waits for events.
    EXPECT_EQ(Ctl.Wait(5000), 141);
    S.ExpectBothClosed();
    // A pipe without a reader stays reported as an error on every poll, so a loop that looked at
    // it and went on would run without pause. The processor time shows that, even if the exit code
    // is right.
    EXPECT_LT(Ctl.CpuSeconds(), 0.5) << "a thread spun on the dead pipe";
}

TEST(Ctl, ScriptModeWritesRepliesAndEventsInArrivalOrder)
{
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"shell"}));
    ASSERT_TRUE(S.Accept());
    std::string Line;

    // An event that comes while a reply is awaited is written before it.
    Ctl.Type("1;a\n");
    // The order is made certain in steps: the request in hand proves that a reply is awaited, and
    // R1 is sent only after E1 has been read. Sent together on two channels, the two lines could
    // arrive either way round.
    EXPECT_EQ(S.C.RecvLine(), "1;a\r\n");
    S.E.Send("E1\r\n");
    ASSERT_TRUE(Ctl.ReadLine(Line));
    EXPECT_EQ(Line, "E1");
    S.C.Send("R1\r\n");
    ASSERT_TRUE(Ctl.ReadLine(Line));
    EXPECT_EQ(Line, "R1");

    // After "!" the line goes out as it stands, its empty fields included. The CR typed before the
    // LF counts as part of the line end, so the instance gets one CR and not two.
    Ctl.Type("!roh;;\r\n");
    EXPECT_EQ(S.C.RecvLine(), "roh;;\r\n");
    S.C.Send("R2\r\n");
    ASSERT_TRUE(Ctl.ReadLine(Line));
    EXPECT_EQ(Line, "R2");
    S.E.Send("E2\n");
    ASSERT_TRUE(Ctl.ReadLine(Line));
    EXPECT_EQ(Line, "E2");

    // A line that is no request is reported; the session goes on.
    Ctl.Type("x;1\n3");
    Ctl.CloseInput(); // the last line has no LF
    // The next line the instance receives is 3, which shows that nothing was sent for "x;1". The
    // last line is carried out although the input closed right behind it.
    EXPECT_EQ(S.C.RecvLine(), "3\r\n");
    S.C.Send("R3\n");
    ASSERT_TRUE(Ctl.ReadLine(Line));
    EXPECT_EQ(Line, "R3");
    // One bad line makes the whole session end with 1, although the request after it was answered.
    EXPECT_EQ(Ctl.Wait(), 1);
    EXPECT_EQ(Ctl.ErrorOutput(), "'x' ist kein gültiger Integerwert.\n");
    S.ExpectBothClosed();
}

// The shell on a terminal of its own, with its own state folder.
struct TerminalShell {
    // State must stay declared before Log: members are initialized in the order of their
    // declaration, and Log's path is built from State.
    QTemporaryDir State;
    std::string Log = State.filePath("sitzung.log").toStdString();

    // The caller owns the program that is returned. Two starts on one TerminalShell share the
    // state folder and the log, which lets a test look at what a second run finds from the first.
    std::unique_ptr<CtlProcess> Start(ScriptedInstance &S)
    {
        // XDG_STATE_HOME keeps the history in the temporary folder and away from the user's own. A
        // fixed TERM makes the editor's output independent of the terminal the tests are run from.
        return std::make_unique<CtlProcess>(Concat(S.Ports(), {"shell", "--log", Log}), CtlProcess::TMode::Terminal,
                                            Strings{"TERM=xterm", "XDG_STATE_HOME=" + State.path().toStdString()});
    }
};

TEST(Shell, AnEventWhileTypingLeavesTheTypedTextIntactAndTheLogInOrder)
{
    TerminalShell T;
    ScriptedInstance S;
    auto Ctl = T.Start(S);
    ASSERT_TRUE(S.Accept());
    ASSERT_TRUE(Ctl->WaitFor("brenvo> "));
    // There is no Enter yet, so the text is still in the line editor when the event arrives.
    Ctl->Type("7;ab");
    ASSERT_TRUE(Ctl->WaitFor("7;ab"));
    S.E.Send("Zwischenruf\x1b[2J\r\n");
    // The event line above, control characters shown, then prompt and typed text again.
    EXPECT_TRUE(Ctl->WaitFor("Zwischenruf^[[2J\r\nbrenvo> 7;ab")) << Ctl->Seen();
    // The rest is typed into the same line. Had the event changed the editor's buffer and not just
    // the screen, the request would not read 7;abc.
    Ctl->Type("c\r");
    EXPECT_EQ(S.C.RecvLine(), "7;abc\r\n");
    S.C.Send("OK;7;abc\r\n");
    EXPECT_TRUE(Ctl->WaitFor("OK;7;abc\r\n")) << Ctl->Seen();
    Ctl->Type("\x04"); // end of input on an empty line
    EXPECT_EQ(Ctl->Wait(), 0) << Ctl->Seen();
    S.ExpectBothClosed();

    // The log is read after the program has ended, when it is complete. A line is stamp, tab,
    // kind, tab, text, and the cut at the first tab leaves the other in the entry. The event
    // stands first because the request counts from its Enter. Its ESC is kept as a raw byte here,
    // while the terminal showed ^[.
    std::ifstream Log(T.Log);
    Strings Entries;
    qint64 Last = 0;
    for (std::string Line; std::getline(Log, Line);) {
        const auto Tab = Line.find('\t');
        const qint64 Ms = StampMs(QString::fromStdString(Line.substr(0, Tab)));
        EXPECT_GE(Ms, Last) << Line;
        Last = Ms;
        Entries.push_back(Line.substr(Tab + 1));
    }
    EXPECT_EQ(Entries, (Strings{"Ereignis\tZwischenruf\x1b[2J", "Anfrage\t7;abc", "Antwort\tOK;7;abc"}));
}

TEST(Shell, HistorySurvivesARestart)
{
    TerminalShell T;
    {
        // This block ends the first program and its instance before the second start, so the
        // recalled line can come only from what the first run saved.
        ScriptedInstance S;
        auto Ctl = T.Start(S);
        ASSERT_TRUE(S.Accept());
        ASSERT_TRUE(Ctl->WaitFor("brenvo> "));
        Ctl->Type("5;erst mal\r");
        EXPECT_EQ(S.C.RecvLine(), "5;erst mal\r\n");
        S.C.Send("OK\r\n");
        // The new prompt shows that the editor is ready again. Ctrl+D means the end of input only
        // on an empty line, so it must not be typed earlier.
        ASSERT_TRUE(Ctl->WaitFor("OK\r\nbrenvo> "));
        Ctl->Type("\x04");
        EXPECT_EQ(Ctl->Wait(), 0);
    }
    ScriptedInstance S;
    auto Ctl = T.Start(S);
    ASSERT_TRUE(S.Accept());
    ASSERT_TRUE(Ctl->WaitFor("brenvo> "));
    // ESC [ A is what the Up key sends, and the CR is Enter: the recalled line goes out unedited.
    Ctl->Type("\x1b[A\r"); // the previous line, from the last run
    EXPECT_EQ(S.C.RecvLine(), "5;erst mal\r\n");
    S.C.Send("OK\r\n");
    ASSERT_TRUE(Ctl->WaitFor("OK\r\n"));
    Ctl->Signal(SIGINT);
    EXPECT_EQ(Ctl->Wait(), 130);
    S.ExpectBothClosed();
}

// Bytes that would drive a terminal: a window title (OSC 0), a screen clear,
// a colour, the clipboard (OSC 52), BEL, and a CSI in its C1 form.
const std::string Hostile = "a\x1b]0;Titel\x07"
                            "b\x1b[2Jc\x1b[31md\x1b]52;c;SGFsbG8=\x07"
                            "e\xc2\x9b"
                            "31mf";
// The caret form adds 64 to the code of a control character: ESC is 27 and becomes ^[ (91), BEL is
// 7 and becomes ^G (71). U+009B lies 128 above ESC and is shown as M-^[, with M- for the 128.
const std::string HostileShown = "a^[]0;Titel^Gb^[[2Jc^[[31md^[]52;c;SGFsbG8=^GeM-^[31mf";

// What a line shows on one kind of output, with the options given.
struct OutputCase {
    const char *Name;
    CtlProcess::TMode Mode;
    Strings Options;
    std::string Expected;
};

TEST(Ctl, ATerminalSeesControlCharactersAndAPipeEveryByte)
{
    const OutputCase Cases[] = {
        {"terminal", CtlProcess::TMode::Terminal, {}, HostileShown},
        {"terminal, time stamps", CtlProcess::TMode::Terminal, {"--timestamps"}, HostileShown},
        {"pipe", CtlProcess::TMode::Pipes, {}, Hostile},
    };
    for (const auto &Case : Cases) {
        for (const char *Command : {"send", "events"}) {
            SCOPED_TRACE(std::string(Case.Name) + ", " + Command);
            ScriptedInstance S;
            const bool Send = std::string(Command) == "send";
            CtlProcess Ctl(Concat(Concat(S.Ports(), Case.Options),
                                  Send ? Strings{"send", "--raw", "x"} : Strings{"events", "--count", "1"}),
                           Case.Mode);
            ASSERT_TRUE(S.Accept());
            if (Send) {
                EXPECT_EQ(S.C.RecvLine(), "x\r\n");
                S.C.Send(Hostile + "\r\n");
            } else {
                S.E.Send(Hostile + "\r\n");
            }
            std::string Line;
            ASSERT_TRUE(Ctl.ReadLine(Line));
            EXPECT_EQ(Line.substr(Line.size() - std::min(Line.size(), Case.Expected.size())), Case.Expected);
            EXPECT_EQ(Ctl.Wait(), 0);
            if (Case.Mode == CtlProcess::TMode::Terminal) {
                // Nothing the instance sent reaches the terminal as ESC or BEL.
                EXPECT_EQ(Ctl.Seen().find_first_of("\x1b\x07"), std::string::npos) << Ctl.Seen();
                EXPECT_EQ(Ctl.Seen().find("\xc2\x9b"), std::string::npos) << Ctl.Seen();
            }
        }
    }

    // JSON Lines escape, terminal or not.
    ScriptedInstance S;
    CtlProcess Json(Concat(S.Ports(), {"--json", "events", "--count", "1"}), CtlProcess::TMode::Terminal);
    ASSERT_TRUE(S.Accept());
    S.E.Send(Hostile + "\r\n");
    std::string Line;
    ASSERT_TRUE(Json.ReadLine(Line));
    EXPECT_EQ(JsonLine(Line).value("text").toString().toStdString(), Hostile);
    EXPECT_EQ(Json.Wait(), 0);
    EXPECT_EQ(Json.Seen().find_first_of("\x1b\x07"), std::string::npos) << Json.Seen();
}

// Every control character a JSON record can carry beyond the C0 ones: DEL
// and the C1 range, its first, a CSI and its last.
TEST(Ctl, JsonOnATerminalEscapesDelAndC1AndIntoAPipeKeepsTheirBytes)
{
    const struct {
        const char *Name;
        std::string Sent, Escaped;
    } Cases[] = {
        {"DEL",
         "a\x7f"
         "b",
         "a\\u007fb"},
        {"U+0080",
         "a\xc2\x80"
         "b",
         "a\\u0080b"},
        {"CSI U+009B",
         "a\xc2\x9b"
         "31mb",
         "a\\u009b31mb"},
        {"U+009F",
         "a\xc2\x9f"
         "b",
         "a\\u009fb"},
        {"U+00A0 is no control",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
    };
    for (const auto &Case : Cases) {
        for (const bool OnTerminal : {true, false}) {
            SCOPED_TRACE(std::string(Case.Name) + (OnTerminal ? ", terminal" : ", pipe"));
            ScriptedInstance S;
            CtlProcess Json(Concat(S.Ports(), {"--json", "events", "--count", "1"}),
                            OnTerminal ? CtlProcess::TMode::Terminal : CtlProcess::TMode::Pipes);
            ASSERT_TRUE(S.Accept());
            S.E.Send(Case.Sent + "\r\n");
            std::string Line;
            ASSERT_TRUE(Json.ReadLine(Line));
            // Either way a reader gets the line's text back.
            EXPECT_EQ(JsonLine(Line).value("text").toString().toStdString(), Case.Sent);
            const std::string Expected = "\"text\":\"" + (OnTerminal ? Case.Escaped : Case.Sent) + "\"";
            EXPECT_NE(Line.find(Expected), std::string::npos) << Line;
            EXPECT_EQ(Json.Wait(), 0);
        }
    }
}

// The bidirectional controls would make a terminal show a line's text in
// another order: masked there, plain and JSON alike; a pipe keeps them.
TEST(Ctl, ATerminalSeesBidiControlsMaskedAndAPipeTheirBytes)
{
    const std::string Sent = "Betrag \xe2\x80\xae"        // U+202E, right-to-left override
                             "0001\xe2\x80\xac"           // U+202C, its end
                             " \xe2\x81\xa6x\xe2\x81\xa9" // U+2066 ... U+2069, an isolate
                             "\xe2\x80\xaf!";             // U+202F, a narrow space, is no control
    const OutputCase Cases[] = {
        {"terminal", CtlProcess::TMode::Terminal, {}, "Betrag <U+202E>0001<U+202C> <U+2066>x<U+2069>\xe2\x80\xaf!"},
        {"terminal, JSON",
         CtlProcess::TMode::Terminal,
         {"--json"},
         "\"text\":\"Betrag \\u202e0001\\u202c \\u2066x\\u2069\xe2\x80\xaf!\""},
        {"pipe", CtlProcess::TMode::Pipes, {}, Sent},
        {"pipe, JSON", CtlProcess::TMode::Pipes, {"--json"}, "\"text\":\"" + Sent + "\""},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ScriptedInstance S;
        CtlProcess Ctl(Concat(Concat(S.Ports(), Case.Options), {"events", "--count", "1"}), Case.Mode);
        ASSERT_TRUE(S.Accept());
        S.E.Send(Sent + "\r\n");
        std::string Line;
        ASSERT_TRUE(Ctl.ReadLine(Line));
        EXPECT_NE(Line.find(Case.Expected), std::string::npos) << Line;
        if (!Case.Options.empty()) {
            EXPECT_EQ(JsonLine(Line).value("text").toString().toStdString(), Sent);
        }
        EXPECT_EQ(Ctl.Wait(), 0);
        if (Case.Mode == CtlProcess::TMode::Terminal) {
            for (const char *Raw : {"\xe2\x80\xae", "\xe2\x80\xac", "\xe2\x81\xa6", "\xe2\x81\xa9"})
                EXPECT_EQ(Ctl.Seen().find(Raw), std::string::npos) << Ctl.Seen();
        }
    }
}

// Every line goes out byte for byte as its text gives it, whatever it holds
// and for every option and output that changes a byte: what brenvoctl writes
// is held against the line's decoded text formatted as a record.
TEST(Ctl, EachLineGoesOutByteForByteAsItsTextGivesItUnderEveryOption)
{
    std::string Long(1'000'000, 'x');
    for (std::size_t I = 0; I < Long.size(); I += 997)
        Long.replace(I, 2, "\xc3\xa4"); // ä
    const std::vector<std::string> Lines = {
        "Ereignis 1 plain",
        "Umlaute \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80",
        "bad \xff\xfe and cut \xe2\x82", // invalid UTF-8
        "overlong \xc0\xaf, surrogate \xed\xa0\x80, too high \xf4\x90\x80\x80",
        "C0 \x01\x02\x1f tab\tend",
        "C1 \xc2\x80\xc2\x9b"
        "31m \xc2\x9f",
        "DEL \x7f!",
        "ANSI \x1b[31mrot\x1b[0m OSC \x1b]0;Titel\x07 \x1b]52;c;SGFsbG8=\x07",
        "bidi \xe2\x80\xae"
        "0001\xe2\x80\xac \xe2\x81\xa6x\xe2\x81\xa9",
        "BOM \xef\xbb\xbf and U+FFFD \xef\xbf\xbd",
        "",
        "CR alone \r in the middle",
        "\r",
        "quote \" backslash \\ end",
        Long,
    };
    // A stamp in the output, "2026-12-14T13:05:01.123+01:00", becomes "@":
    // the expected records carry "@" for their time.
    const auto Unstamped = [](const std::string &Out) {
        static const char Form[] = "dddd-dd-ddTdd:dd:dd.ddd*dd:dd";
        std::string R;
        for (std::size_t I = 0; I < Out.size();) {
            bool Stamp = I + 29 <= Out.size();
            for (std::size_t K = 0; Stamp && K < 29; ++K) {
                const char C = Out[I + K];
                Stamp = Form[K] == 'd' ? C >= '0' && C <= '9' : Form[K] == '*' ? C == '+' || C == '-' : C == Form[K];
            }
            if (Stamp) {
                R += '@';
                I += 29;
            } else {
                R += Out[I++];
            }
        }
        return R;
    };
    TStamp At;
    At.Text[0] = '@';
    At.Size = 1;
    for (const bool Fleet : {false, true})
        for (const bool OnTerminal : {false, true})
            for (const bool Json : {false, true})
                for (const bool Stamps : {false, true}) {
                    SCOPED_TRACE(std::string(Fleet ? "fleet, " : "") + (OnTerminal ? "terminal" : "pipe") +
                                 (Json ? ", --json" : "") + (Stamps ? ", --timestamps" : ""));
                    ScriptedInstance A("127.0.0.2", 0, 0);
                    std::unique_ptr<ScriptedInstance> B;
                    Strings Args = Fleet ? Strings{"-H", "127.0.0.2"} : A.Ports();
                    if (Fleet) {
                        B = std::make_unique<ScriptedInstance>("127.0.0.3", A.Command.Port(), A.Event.Port());
                        Args = Concat(Concat(A.Ports(), Args), {"-H", "127.0.0.3"});
                    } else {
                        Args = Concat(Args, {"-H", "127.0.0.2"});
                    }
                    if (Json)
                        Args.push_back("--json");
                    if (Stamps)
                        Args.push_back("--timestamps");
                    CtlProcess Ctl(Concat(Args, {"events", "--count", std::to_string(Lines.size())}),
                                   OnTerminal ? CtlProcess::TMode::Terminal : CtlProcess::TMode::Pipes);
                    ASSERT_TRUE(A.Accept());
                    if (B) {
                        ASSERT_TRUE(B->Accept());
                    }
                    std::string Sent, Want;
                    const QString Address = Fleet ? QStringLiteral("127.0.0.2") : QString();
                    for (const std::string &Line : Lines) {
                        Sent += Line + "\r\n";
                        const QString Text = IndyTextEncoding_UTF8().GetString(Line.data(), qsizetype(Line.size()));
                        Want += FormatRecord(TLineFormat{Stamps, Json, OnTerminal}, At,
                                             TRecord{TLineKind::Event, Text, nullptr, Address});
                    }
                    A.E.Send(Sent);
                    while (Ctl.ReadLine(Sent, 10000)) { // to its end
                    }
                    ASSERT_EQ(Ctl.Wait(), 0) << Ctl.ErrorOutput();
                    std::string Got = Unstamped(Ctl.Seen());
                    if (OnTerminal) { // the terminal's own CR before each LF
                        std::string Cooked;
                        for (const char C : Want)
                            Cooked += C == '\n' ? std::string("\r\n") : std::string(1, C);
                        Want = Cooked;
                    }
                    const std::size_t Found = Got.find(Want);
                    EXPECT_NE(Found, std::string::npos) << Got.substr(0, 4096);
                }
}

TEST(Shell, ATerminalAtTheInputAndAPipeAtTheOutputGetNoPromptAndNoEscapes)
{
    // brenvoctl shell | tee sitzung.txt, typed at a terminal.
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"shell"}), CtlProcess::TMode::TerminalInput, {"TERM=xterm"});
    ASSERT_TRUE(S.Accept());
    Ctl.Type("1;a\r");
    EXPECT_EQ(S.C.RecvLine(), "1;a\r\n");
    // The colour sequence must pass unchanged although a terminal is at the input: what counts for
    // showing control characters is where the output goes.
    S.C.Send("R1\x1b[31m\r\n");
    std::string Line;
    ASSERT_TRUE(Ctl.ReadLine(Line));
    S.E.Send("E1\r\n");
    ASSERT_TRUE(Ctl.ReadLine(Line));
    Ctl.Type("\x04"); // Ctrl+D: the end of input
    EXPECT_EQ(Ctl.Wait(), 0);
    EXPECT_EQ(Ctl.Seen(), "R1\x1b[31m\nE1\n"); // the pipe holds what came, byte for byte, and nothing else
    S.ExpectBothClosed();
}

// An instance that floods the event channel from a thread of its own, with
// numbered lines, until the client goes.
struct Flood {
    ScriptedInstance S;
    std::thread Sender;
    // The sender thread writes this while the test's thread reads it, so it has to be atomic.
    std::atomic<std::size_t> Sent{0};
    // A line is seven digits and a line feed, so this makes 3.2 million bytes, far beyond the 64
    // KiB of a pipe. The sender has to be still at work when everything behind it is full.
    static constexpr int Lines = 400000;

    // Call this after the program has been started, because it waits for that program's
    // connections. If they do not come, the assertion leaves this function before a thread exists,
    // and the destructor has nothing to join.
    void Start()
    {
        ASSERT_TRUE(S.Accept());
        Sender = std::thread([this] {
            std::string All;
            char Line[16];
            // snprintf fills Line and returns 8, the terminating null not counted. Both happen
            // while the arguments are evaluated, so append already finds the finished text.
            for (int I = 0; I < Lines; ++I)
                All.append(Line, std::size_t(std::snprintf(Line, sizeof Line, "%07d\n", I)));
            for (std::size_t Done = 0; Done < All.size();) {
                // send blocks while the client takes nothing and may accept only a part, hence the
                // loop. MSG_NOSIGNAL turns a closed connection into an error return, which ends
                // the thread; a SIGPIPE would end the whole test program.
                const ssize_t N = ::send(S.E.Fd(), All.data() + Done, All.size() - Done, MSG_NOSIGNAL);
                if (N <= 0)
                    return;
                Done += std::size_t(N);
                Sent = Done;
            }
        });
    }
    // Nobody reads Ctl's output: until its pipe is full and, behind it, the
    // program's own buffer, which shows as the stream standing still (what
    // the instance sent and what waits in its send queue stay the same).
    bool WaitUntilEverythingIsFull(const CtlProcess &Ctl)
    {
        // Neither start value can equal a real reading, so the first round never counts as
        // standing still.
        std::size_t LastSent = ~std::size_t(0);
        int LastQueued = -1, Steady = 0;
        for (int Tries = 0; Tries < 600 && Steady < 3; ++Tries) { // 60 s at most: only a hang takes that long
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int Queued = 0;
            // SIOCOUTQ gives the bytes in the send queue that the other side has not acknowledged.
            // Sent alone is not enough: it stops when send blocks, while queued bytes can still be
            // moving to the client.
            ioctl(S.E.Fd(), SIOCOUTQ, &Queued);
            const bool Still = Ctl.OutputWaiting() >= 65536 && Sent == LastSent && Queued == LastQueued;
            // Three still readings in a row are needed, 100 ms apart. Any movement starts the
            // count again, so a short pause in the stream is not taken for a full one.
            Steady = Still ? Steady + 1 : 0;
            LastSent = Sent;
            LastQueued = Queued;
        }
        return Steady == 3;
    }
    ~Flood()
    {
        // The shutdown comes before the join, because a sender blocked in send would otherwise
        // keep the join waiting. The join cannot be left out: destroying a std::thread that is
        // still joinable ends the process.
        S.E.Shutdown();
        if (Sender.joinable())
            Sender.join();
    }
};

TEST(Ctl, AStopStillWritesOutEveryLineTakenIn)
{
    Flood F;
    CtlProcess Ctl(Concat(F.S.Ports(), {"events"}));
    F.Start();
    // The signal must come when lines wait both in the pipe and in the program; sent earlier, it
    // could find little to write out.
    ASSERT_TRUE(F.WaitUntilEverythingIsFull(Ctl));
    Ctl.Signal(SIGTERM);
    // This is both the next number due and the count of lines read. A full pipe accounts for 65536
    // / 8 = 8192 lines, and the test asks for more than three times that, 24576.
    int Expected = 0;
    std::string Line;
    while (Ctl.ReadLine(Line, 10000)) {
        char Want[16];
        std::snprintf(Want, sizeof Want, "%07d", Expected);
        ASSERT_EQ(Line, Want) << "a line lost or out of order";
        ++Expected;
    }
    // Writing out what was left does not change the code: it is still the one for SIGTERM.
    EXPECT_EQ(Ctl.Wait(), 143);
    // Several times what a pipe holds (64 KiB, 8 bytes a line): what waited
    // in the program came out too.
    EXPECT_GT(Expected, 3 * 65536 / 8);
    F.S.ExpectBothClosed();
}

TEST(Ctl, AStopEndsWithinTheDrainBoundWhenNobodyReads)
{
    Flood F;
    CtlProcess Ctl(Concat(F.S.Ports(), {"events"}));
    F.Start();
    ASSERT_TRUE(F.WaitUntilEverythingIsFull(Ctl));
    Ctl.Signal(SIGTERM);
    EXPECT_EQ(Ctl.Wait(6000), 143); // gives up after 2 s with no progress
    F.S.ExpectBothClosed();

    // A second Ctrl+C does not wait for the bound.
    Flood G;
    CtlProcess Twice(Concat(G.S.Ports(), {"events"}));
    G.Start();
    // A fixed pause lets the output fill up with nobody reading, so the first Ctrl+C leaves the
    // program with lines it cannot get rid of.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Twice.Signal(SIGINT);
    // The pause keeps the two signals apart. A standard signal that is already pending is not
    // queued again, so two sent at once could arrive as one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Twice.Signal(SIGINT);
    // The limit of 1.5 s is below the 2 s that the program may wait without progress, so a second
    // Ctrl+C that had no effect would fail here.
    EXPECT_EQ(Twice.Wait(1500), 130);
}

TEST(Shell, CtrlZSuspendsWithTheTerminalRestoredAndFgEditsOn)
{
    TerminalShell T;
    ScriptedInstance S;
    auto Ctl = T.Start(S);
    ASSERT_TRUE(S.Accept());
    ASSERT_TRUE(Ctl->WaitFor("brenvo> "));
    EXPECT_FALSE(Ctl->TerminalCooked()); // the editor's own mode
    Ctl->Type("7;ab");
    ASSERT_TRUE(Ctl->WaitFor("7;ab"));

    Ctl->Type("\x1a"); // Ctrl+Z
    // The terminal is looked at only after the program has stopped, when it can no longer change
    // the mode. A shell that takes over at this point needs the cooked mode for its own input.
    ASSERT_TRUE(Ctl->WaitStopped());
    EXPECT_TRUE(Ctl->TerminalCooked()) << "suspended with the terminal left raw";

    // WaitFor is told to look only behind this point. The line was drawn before the stop too, and
    // that older copy must not count as the new one.
    const std::size_t Before = Ctl->Seen().size();
    Ctl->Signal(SIGCONT); // fg
    // Drawn again with what was typed, over the bare prompt.
    ASSERT_TRUE(Ctl->WaitFor("\r\x1b[Kbrenvo> 7;ab", 5000, Before)) << Ctl->Seen();
    // The instance gets 7;abc, so the editor kept its buffer through the stop and did not merely
    // draw the old text again.
    Ctl->Type("c\r");
    EXPECT_EQ(S.C.RecvLine(), "7;abc\r\n");
    S.C.Send("OK\r\n");
    ASSERT_TRUE(Ctl->WaitFor("OK\r\n"));

    // A resize draws the line again.
    Ctl->Type("x");
    ASSERT_TRUE(Ctl->WaitFor("brenvo> x"));
    // Nothing is typed after this mark, so what is drawn behind it comes from the resize.
    const std::size_t Drawn = Ctl->Seen().size();
    Ctl->Resize(30, 60);
    ASSERT_TRUE(Ctl->WaitFor("\r\x1b[Kbrenvo> x", 5000, Drawn)) << Ctl->Seen();

    // Ctrl+\ ends the session with the terminal put back.
    Ctl->Type("\x1c");
    // 131 is 128 + 3, the number of SIGQUIT.
    EXPECT_EQ(Ctl->Wait(), 131);
    EXPECT_TRUE(Ctl->TerminalCooked());
    S.ExpectBothClosed();
}

// What bash offers for the last of Words, with brenvoctl's completion and
// the brenvoctl built here first on the path (the completion asks it).
Strings Completions(const Strings &Words)
{
    const std::string Program = BRENVOCTL_PATH;
    // $1 is the completion file and $2 the program's folder; after the shift, "$@" is Words. The
    // COMP_ variables are those bash sets before it calls a completion function, filled by hand
    // here. COMP_CWORD is the last index, so {"brenvoctl", ""} completes word 1, the empty one.
    const std::string Script = R"(source /usr/share/bash-completion/bash_completion && source "$1" || exit 1
PATH="$2:$PATH"
shift 2
COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
_brenvoctl
printf '%s\n' "${COMPREPLY[@]}")";
    // The "bash" after the script becomes $0, so the completion file is $1. Without it all the
    // arguments would move down by one.
    ChildProcess Bash("/bin/bash", Concat({"--norc", "--noprofile", "-c", Script, "bash", BRENVOCTL_COMPLETION,
                                           Program.substr(0, Program.rfind('/'))},
                                          Words));
    Strings Offered;
    // With no offers printf still writes one empty line, and the loop ends there with an empty
    // list. This also means that no item of the result is empty.
    for (std::string Line; !(Line = Bash.ReadLine()).empty();)
        Offered.push_back(Line);
    EXPECT_EQ(Bash.Wait(5000), 0);
    std::sort(Offered.begin(), Offered.end());
    return Offered;
}

bool Has(const Strings &List, const std::string &Item)
{
    return std::find(List.begin(), List.end(), Item) != List.end();
}

// Every spelling of the options a subcommand takes, as the subcommand declares them,
// sorted; for none, the options every subcommand takes.
Strings TableOptions(const TSubcommand *Command)
{
    Strings Spelled = {"-h", "--help", "--version"};
    for (const TOption &Entry : CtlOptionEntries()) {
        if (Command ? !Takes(*Command, Entry) : !Entry.Common)
            continue;
        if (Entry.Short)
            Spelled.push_back(std::string("-") + Entry.Short);
        Spelled.push_back(std::string("--") + Entry.Long);
    }
    std::sort(Spelled.begin(), Spelled.end());
    return Spelled;
}

// The completion file against the subcommands and their options: a
// subcommand or an option that completion lacks (or offers where it does
// not belong) fails here.
TEST(Completion, OffersExactlyWhatTheTableHas)
{
    if (access("/usr/share/bash-completion/bash_completion", R_OK) != 0)
        GTEST_SKIP() << "the bash-completion package is not installed (scripts/setup installs it)";
    Strings Names;
    for (const TSubcommand &C : CtlSubcommands())
        Names.push_back(C.Name);
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Completions({"brenvoctl", ""}), Names);
    EXPECT_EQ(Completions({"brenvoctl", "-p", "1", "ev"}), Strings{"events"});
    EXPECT_EQ(Completions({"brenvoctl", "-"}), TableOptions(nullptr));

    for (const TSubcommand &C : CtlSubcommands()) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Completions({"brenvoctl", "-H", "host", C.Name, "-"}), TableOptions(&C));
        // After an option that takes a value comes its value, never a
        // subcommand or an option.
        for (const TOption &Entry : CtlOptionEntries()) {
            if (!Entry.Value || !Takes(C, Entry))
                continue;
            for (const std::string &Offered : Completions({"brenvoctl", C.Name, std::string("--") + Entry.Long, ""})) {
                EXPECT_NE(Offered.front(), '-') << Entry.Long;
                EXPECT_FALSE(Has(Names, Offered)) << Entry.Long;
            }
        }
    }
}

// Both manual pages name every subcommand and every option they declare.
TEST(Manual, NamesEveryOptionAndSubcommand)
{
    for (const char *Page : {BRENVOCTL_MANUAL_EN, BRENVOCTL_MANUAL_DE}) {
        SCOPED_TRACE(Page);
        std::ifstream File(Page);
        ASSERT_TRUE(File) << Page;
        const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
        for (const TSubcommand &C : CtlSubcommands())
            EXPECT_NE(Text.find(std::string(".B ") + C.Name), std::string::npos) << C.Name;
        for (const TOption &Entry : CtlOptionEntries()) {
            std::string Escaped = "\\-\\-";
            for (const char *P = Entry.Long; *P; ++P)
                Escaped += *P == '-' ? std::string("\\-") : std::string(1, *P);
            EXPECT_NE(Text.find(Escaped), std::string::npos) << Entry.Long;
        }
    }
}

// The numbers that stand as words in a page's section on exit codes, from
// its heading to the next.
std::set<int> ExitCodesOfPage(const std::string &Text, const std::string &Heading)
{
    // A page without the heading gives an empty set, which then differs from the table's codes and
    // fails the test.
    const std::size_t From = Text.find(Heading);
    if (From == std::string::npos)
        return {};
    // If no further heading follows, find gives npos and the length becomes larger than the text;
    // substr then takes everything to the end.
    const std::string Section =
        Text.substr(From + Heading.size(), Text.find("\n.SH", From + 1) - From - Heading.size());
    std::set<int> Codes;
    // A number counts when it follows white space, an opening bracket or the start, and is
    // followed by white space, a comma or a semicolon. The character after it is only looked at
    // and not consumed, so in "130 143" the one blank ends the first number and also leads in the
    // second.
    static const std::regex Number("(^|[\\s(])([0-9]+)(?=[\\s,;])");
    for (std::sregex_iterator It(Section.begin(), Section.end(), Number), End; It != End; ++It)
        Codes.insert(std::stoi((*It)[2]));
    return Codes;
}

// --help names every subcommand, option and exit code the program has, each
// code with its words; both manual pages give exactly the table's codes.
TEST(Help, AgreesWithTheTablesAndTheManualPages)
{
    CtlProcess Help({"--help"});
    std::string Text;
    for (std::string Line; Help.ReadLine(Line);)
        Text += Line + ' ';
    EXPECT_EQ(Help.Wait(), 0);
    for (const TSubcommand &C : CtlSubcommands())
        EXPECT_NE(Text.find(std::string("  ") + C.Name + ' '), std::string::npos) << C.Name;
    for (const TOption &Entry : CtlOptionEntries())
        EXPECT_NE(Text.find(std::string("--") + Entry.Long), std::string::npos) << Entry.Long;
    std::set<int> Codes;
    for (const TOutcomeEntry &Entry : Outcomes) {
        Codes.insert(Entry.Code);
        EXPECT_NE(Text.find(std::to_string(Entry.Code) + ' ' + Entry.Help), std::string::npos) << Entry.Code;
    }
    EXPECT_EQ(Codes.size(), std::size(Outcomes)) << "two outcomes share a code";
    for (const auto &[Page, Heading] :
         {std::pair{BRENVOCTL_MANUAL_EN, ".SH EXIT STATUS"}, std::pair{BRENVOCTL_MANUAL_DE, ".SH RÜCKGABEWERT"}}) {
        std::ifstream File(Page);
        ASSERT_TRUE(File) << Page;
        const std::string Manual((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
        EXPECT_EQ(ExitCodesOfPage(Manual, Heading), Codes) << Page;
    }
}

TEST(Ctl, FindPrintsTheAddressThatAnswered)
{
    SKIP_UNLESS_PRIVATE_NETWORK("discovery broadcasts");
    PeerProcess P({"--quiet", "--no-command-events", "--discovery-bind", "0.0.0.0"});
    const std::string Port = std::to_string(P.CommandPort);

    CtlProcess Find({"-p", Port, "find"});
    EXPECT_EQ(ReadAll(Find), Strings{"127.0.0.1"});
    EXPECT_EQ(Find.Wait(), 0);

    // With --find the instance is looked for before the request is sent. The output is the reply
    // alone: the address found is not printed, as it is by the subcommand "find".
    CtlProcess FindThenSend(Concat(PortArgs(P.CommandPort, P.EventPort), {"-H", "127.0.0.3", "--find", "send", "4"}));
    EXPECT_EQ(ReadAll(FindThenSend), Strings{"OK;4"});
    EXPECT_EQ(FindThenSend.Wait(), 0);

    CtlProcess Nobody({"-p", std::to_string(UnusedPort()), "find"});
    // No answer is a failure with code 1, reported after the search has run its time; the 10 s
    // only keep a hang from blocking the tests.
    EXPECT_EQ(Nobody.Wait(10000), 1);
    EXPECT_EQ(Nobody.ErrorOutput(), "Kein aktives Brenvo gefunden.\n");
}

} // namespace

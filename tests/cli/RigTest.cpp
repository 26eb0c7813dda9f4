// brenvoctl in a test rig's script: the event stream filtered, a wait for a
// line, the whole command bounded, a request repeated, and a shell script
// that waits for an event before it goes on. Scripted instances where the
// timing of each byte matters, brenvo-peer where a stream does.
#include "cli/Patterns.h"
#include "fixtures/CtlProcess.h"
#include "fixtures/JsonLines.h"
#include "fixtures/PeerProcess.h"
#include "fixtures/ProcessStatus.h"
#include "fixtures/ScriptedInstance.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start)
{
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

Strings PeerPorts(const PeerProcess &P)
{
    return {"-p", std::to_string(P.CommandPort), "-e", std::to_string(P.EventPort)};
}

// Many --match and --exclude patterns are screened a group at a time: a
// line passes exactly when one search a pattern would let it, with
// patterns that cannot stand among others (a back reference), that give
// up on a line, and more of them than one group holds.
TEST(Filter, ManyPatternsPassWhatOneSearchAPatternPasses)
{
    const auto Compile = [](const QString &Pattern) {
        QString Fault;
        TPatternPtr P = TPattern::Compile(Pattern, Fault);
        EXPECT_TRUE(P) << Pattern.toStdString() << ": " << Fault.toStdString();
        return P;
    };
    std::vector<QString> Matches;
    for (int I = 0; I < 70; ++I)
        Matches.push_back(QStringLiteral("^Ereignis %1\\d*7$").arg(I * 13 + 5));
    Matches.insert(Matches.begin() + 10, QStringLiteral("(\\d)\\1"));    // asked alone
    Matches.insert(Matches.begin() + 40, QStringLiteral("(a+)+$"));      // gives up on "aaa…!"
    Matches.insert(Matches.begin() + 66, QStringLiteral("(?<=Teil )x")); // behind the match
    const std::vector<QString> Excludes = {QStringLiteral("99"), QStringLiteral("(\\d)\\1\\1"),
                                           QStringLiteral("^Ereignis 5")};
    TEventFilter Filter;
    for (const QString &M : Matches)
        Filter.Add(&TEventFilter::Match, Compile(M));
    for (const QString &E : Excludes)
        Filter.Add(&TEventFilter::Exclude, Compile(E));
    std::vector<QString> Lines;
    for (int I = 0; I < 3000; ++I)
        Lines.push_back(QStringLiteral("Ereignis %1").arg(I * 7));
    Lines.push_back(QString(3000, u'a') + u'!');
    Lines.push_back(QStringLiteral("Teil x"));
    Lines.push_back(QStringLiteral("Ereignis 5117 \u00e4"));
    qsizetype Passed = 0;
    for (const QString &Line : Lines) {
        // One search a pattern, as the filter is meant.
        TTooCostly Want;
        const auto Any = [&](const std::vector<TPatternPtr> &List, const char *Option) {
            for (const TPatternPtr &P : List) {
                const TMatchOutcome O = P->Test(Line);
                if (O == TMatchOutcome::TooCostly && !Want.Pattern)
                    Want = {P.get(), Option};
                if (O == TMatchOutcome::Match)
                    return true;
            }
            return false;
        };
        const bool Expected = Any(Filter.Match, "--match") && !Any(Filter.Exclude, "--exclude");
        TTooCostly AsText, AsBytes;
        const std::string Utf8 = Line.toStdString();
        EXPECT_EQ(Filter.Passes(QStringView(Line), AsText), Expected) << Line.left(40).toStdString();
        EXPECT_EQ(Filter.Passes(std::string_view(Utf8), AsBytes), Expected) << Line.left(40).toStdString();
        EXPECT_EQ(AsText.Pattern, Want.Pattern) << Line.left(40).toStdString();
        EXPECT_EQ(AsBytes.Pattern, Want.Pattern) << Line.left(40).toStdString();
        Passed += Expected ? 1 : 0;
    }
    // Neither all nor none: the table means something.
    EXPECT_GT(Passed, 20);
    EXPECT_LT(Passed, qsizetype(Lines.size()) - 20);
}

TEST(Rig, MatchExcludeAndCountGiveExactlyTheLinesWanted)
{
    PeerProcess P({"--quiet", "--no-command-events", "--event-interval", "0", "--event-count", "40"});
    // Any --match lets a line in, any --exclude keeps it out, --count counts
    // what is printed.
    CtlProcess Plain(Concat(PeerPorts(P), {"events", "--match", "1$", "--match", "^Ereignis 2", "--exclude",
                                           "^Ereignis 2[0-5]$", "--count", "5"}));
    EXPECT_EQ(ReadAll(Plain), (Strings{"Ereignis 1", "Ereignis 2", "Ereignis 11", "Ereignis 26", "Ereignis 27"}));
    EXPECT_EQ(Plain.Wait(), 0);

    // JSON: only the matching records; a connection's marker is never
    // filtered.
    CtlProcess Json(Concat(PeerPorts(P), {"--json", "events", "--follow", "--match", "^Ereignis 3$", "--count", "1"}));
    const Strings Records = ReadAll(Json);
    ASSERT_EQ(Records.size(), 2u) << testing::PrintToString(Records);
    EXPECT_EQ(JsonField(Records[0], "kind"), "connected");
    EXPECT_EQ(JsonField(Records[1], "kind"), "event");
    EXPECT_EQ(JsonField(Records[1], "text"), "Ereignis 3");
    EXPECT_EQ(Json.Wait(), 0);
}

TEST(Rig, UntilEndsRightAfterTheFirstMatchingLine)
{
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"events", "--match", "^(Schritt|fertig)", "--until", "^fertig"}));
    ASSERT_TRUE(S.Accept());
    S.E.Send("Schritt 1\nRauschen\nfertig 1\n");
    // No further line and no close: the match alone ends it.
    EXPECT_EQ(ReadAll(Ctl), (Strings{"Schritt 1", "fertig 1"}));
    EXPECT_EQ(Ctl.Wait(), 0);
    S.ExpectBothClosed();

    // A channel that ends before the line came is a failure.
    ScriptedInstance T;
    CtlProcess Closed(Concat(T.Ports(), {"events", "--until", "^fertig"}));
    ASSERT_TRUE(T.Accept());
    T.E.Send("Schritt 1\n");
    T.E.Close();
    EXPECT_EQ(ReadAll(Closed), Strings{"Schritt 1"});
    EXPECT_EQ(Closed.Wait(), 1);
    EXPECT_NE(Closed.ErrorOutput().find("--until"), std::string::npos);
}

TEST(Rig, UntilOverTwoInstancesEndsAtTheFirstMatchOnEither)
{
    ScriptedServer First("127.0.0.2");
    const std::uint16_t CommandPort = First.Port(), EventPort = UnusedPort();
    First.StopListening(); // only its port was wanted
    ScriptedInstance A("127.0.0.2", CommandPort, EventPort), B("127.0.0.3", CommandPort, EventPort);
    for (int Matching : {0, 1}) {
        SCOPED_TRACE(Matching);
        CtlProcess Ctl(Concat(A.Ports(), {"-H", "127.0.0.2", "-H", "127.0.0.3", "events", "--until", "fertig"}));
        // Either may be connected first.
        ASSERT_TRUE(A.Accept());
        ASSERT_TRUE(B.Accept());
        ScriptedInstance &Done = Matching ? B : A;
        ScriptedInstance &Other = Matching ? A : B;
        Other.E.Send("noch nicht\n");
        Done.E.Send("fertig\n");
        const Strings Lines = ReadAll(Ctl);
        EXPECT_EQ(Lines.back(), std::string(Matching ? "127.0.0.3" : "127.0.0.2") + ": fertig");
        EXPECT_EQ(Ctl.Wait(), 0);
        A.ExpectBothClosed();
        B.ExpectBothClosed();
    }
}

TEST(Rig, TimeoutEndsTheCommandWith124AndKeepsWhatArrived)
{
    // events waiting for a line that never comes.
    ScriptedInstance S;
    const Clock::time_point Start = Clock::now();
    CtlProcess Events(Concat(S.Ports(), {"--timeout", "1", "events", "--until", "fertig"}));
    ASSERT_TRUE(S.Accept());
    S.E.Send("Schritt 1\n");
    EXPECT_EQ(ReadAll(Events), Strings{"Schritt 1"});
    EXPECT_EQ(Events.Wait(), 124);
    EXPECT_GE(SecondsSince(Start), 1.0); // not before the bound
    EXPECT_EQ(Events.ErrorOutput(), "Die Zeit ist abgelaufen: nach 1 s beendet (--timeout).\n");
    S.ExpectBothClosed();

    // A request whose reply never comes.
    ScriptedInstance T;
    CtlProcess Send(Concat(T.Ports(), {"--timeout", "0.5", "send", "5"}));
    ASSERT_TRUE(T.Accept());
    EXPECT_EQ(T.C.RecvLine(), "5\r\n");
    EXPECT_EQ(Send.Wait(), 124);
    EXPECT_NE(Send.ErrorOutput().find("Die Zeit ist abgelaufen"), std::string::npos);
    T.ExpectBothClosed();

    // events --count not reached, with brenvo-peer's slow stream.
    PeerProcess P({"--quiet", "--event-interval", "100"});
    CtlProcess Count(Concat(PeerPorts(P), {"--timeout", "0.5", "events", "--count", "1000"}));
    const Strings Lines = ReadAll(Count);
    EXPECT_FALSE(Lines.empty());
    EXPECT_LT(Lines.size(), 1000u);
    EXPECT_EQ(Count.Wait(), 124);
}

TEST(Rig, RepeatSendsTheRequestOnSchedulePrintsEachReplyAndStopsOnAFailure)
{
    ScriptedInstance S;
    const Clock::time_point Start = Clock::now();
    CtlProcess Ctl(Concat(S.Ports(), {"--timestamps", "send", "--repeat", "3", "--interval", "0.3", "5", "a"}));
    ASSERT_TRUE(S.Accept());
    for (int I = 1; I <= 3; ++I) {
        EXPECT_EQ(S.C.RecvLine(), "5;a\r\n") << I;
        S.C.Send("OK;" + std::to_string(I) + "\r\n");
    }
    const Strings Lines = ReadAll(Ctl);
    ASSERT_EQ(Lines.size(), 3u) << testing::PrintToString(Lines);
    for (int I = 0; I < 3; ++I) // "2026-12-18T11:13:41.360+00:00 OK;1"
        EXPECT_EQ(Lines[I].substr(Lines[I].find(' ') + 1), "OK;" + std::to_string(I + 1));
    EXPECT_EQ(Ctl.Wait(), 0);
    EXPECT_GE(SecondsSince(Start), 0.6); // the third went out 0.6 s after the first
    S.ExpectBothClosed();

    // The instance goes away after two replies: the third request fails,
    // and so does the command.
    ScriptedInstance T;
    CtlProcess Failing(Concat(T.Ports(), {"send", "--repeat", "0", "--interval", "0.1", "7"}));
    ASSERT_TRUE(T.Accept());
    for (int I = 1; I <= 2; ++I) {
        EXPECT_EQ(T.C.RecvLine(), "7\r\n");
        T.C.Send("OK;" + std::to_string(I) + "\r\n");
    }
    EXPECT_EQ(T.C.RecvLine(), "7\r\n");
    T.C.Close();
    EXPECT_EQ(ReadAll(Failing), (Strings{"OK;1", "OK;2"}));
    EXPECT_EQ(Failing.Wait(), 1);
    EXPECT_FALSE(Failing.ErrorOutput().empty());
}

TEST(Rig, ShellScriptWaitsForItsEventBeforeTheNextCommand)
{
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"shell"}));
    ASSERT_TRUE(S.Accept());
    Ctl.Type("1\n?^fertig\n2\n");
    EXPECT_EQ(S.C.RecvLine(), "1\r\n");
    S.C.Send("OK;1\r\n");
    ASSERT_TRUE(Ctl.WaitFor("OK;1\n"));
    // The wait holds the next command back: nothing comes until the event.
    EXPECT_EQ(S.C.RecvLine(300), "");
    S.E.Send("noch nicht\nfertig\n");
    EXPECT_EQ(S.C.RecvLine(), "2\r\n"); // and the wait line was never sent
    S.C.Send("OK;2\r\n");
    ASSERT_TRUE(Ctl.WaitFor("OK;2\n"));

    // An event that came before the wait line was read still counts.
    Ctl.Type("3\n");
    EXPECT_EQ(S.C.RecvLine(), "3\r\n");
    S.E.Send("fertig 3\n");
    ASSERT_TRUE(Ctl.WaitFor("fertig 3\n")); // the two channels keep no order between them
    S.C.Send("OK;3\r\n");
    ASSERT_TRUE(Ctl.WaitFor("OK;3\n"));
    Ctl.Type("?^fertig 3$\n4\n");
    EXPECT_EQ(S.C.RecvLine(), "4\r\n");
    S.C.Send("OK;4\r\n");
    ASSERT_TRUE(Ctl.WaitFor("OK;4\n"));

    // But not one from before the previous command.
    Ctl.Type("?^fertig 3$\n5\n");
    EXPECT_EQ(S.C.RecvLine(300), "");
    Ctl.CloseInput();
    Ctl.Signal(SIGTERM);
    EXPECT_EQ(Ctl.Wait(), 143);
    EXPECT_EQ(Ctl.Seen(), "OK;1\nnoch nicht\nfertig\nOK;2\nfertig 3\nOK;3\nOK;4\n");
    S.ExpectBothClosed();
}

TEST(Rig, ShellKeepsAtMostItsBoundOfLongLinesAndAWaitSaysWhatWasDropped)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's own memory makes the process's size say nothing here;
    // fewer lines still go past the bound.
    constexpr int Lines = 100;
    constexpr bool MeasureMemory = false;
#else
    constexpr int Lines = 400;
    constexpr bool MeasureMemory = true;
#endif
    constexpr std::size_t LineBytes = std::size_t(1) << 20;
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"--timeout", "60", "shell"}));
    ASSERT_TRUE(S.Accept());
    Ctl.Type("1\n");
    EXPECT_EQ(S.C.RecvLine(), "1\r\n");
    S.C.Send("OK;1\r\n");
    ASSERT_TRUE(Ctl.WaitFor("OK;1\n"));

    // Between two commands, lines of 1 MiB each: "Zeile N " and padding.
    std::thread Flood([&] {
        std::string Line;
        for (int I = 0; I < Lines; ++I) {
            Line = "Zeile " + std::to_string(I) + " ";
            Line.resize(LineBytes - 1, 'x');
            Line += '\n';
            S.E.Send(Line);
        }
    });
    const std::string Last = "Zeile " + std::to_string(Lines - 1) + " ";
    const bool AllOut = Ctl.DiscardUntil(Last, 240000) && Ctl.DiscardUntil("\n", 60000);
    Flood.join();
    ASSERT_TRUE(AllOut) << "the flood never came through";

    // The first line is long gone; the last is still there. The wait says
    // what was dropped before it finds its line.
    Ctl.Type("?^Zeile " + std::to_string(Lines - 1) + " \n2\n");
    EXPECT_EQ(S.C.RecvLine(), "2\r\n");
    S.C.Send("OK;2\r\n");
    ASSERT_TRUE(Ctl.WaitFor("OK;2\n"));
    const long PeakKiB = PeakResidentKiB(Ctl.Pid());
    RecordProperty("PeakResidentKiB", int(PeakKiB));
    Ctl.Type("?^Zeile 0 \n");
    Ctl.CloseInput();
    Ctl.Signal(SIGTERM);
    EXPECT_EQ(Ctl.Wait(60000), 143);
    const std::string Errors = Ctl.ErrorOutput();
    EXPECT_NE(Errors.find("Zeilen verworfen, ohne dass „^Zeile " + std::to_string(Lines - 1)), std::string::npos)
        << Errors;
    S.ExpectBothClosed();
    if (MeasureMemory) {
        // The bound (64 MiB) and what a line in flight takes on its way.
        EXPECT_GT(PeakKiB, 0);
        EXPECT_LT(PeakKiB, 128 * 1024) << "peak resident memory in KiB";
    }
}

TEST(Rig, WaitTakesAnInstanceThatComesUpLaterAndGivesUpAfterItsBound)
{
    // Not up yet: send, events and a shell script each wait. Its ports are
    // held all along, so that no other test's socket can answer there.
    for (const Strings &Command :
         {Strings{"send", "--wait", "20", "5"}, Strings{"events", "--wait", "20", "--count", "1"},
          Strings{"shell", "--wait", "20"}}) {
        SCOPED_TRACE(Command.front());
        ScriptedInstance S(ScriptedInstance::Later);
        CtlProcess Ctl(Concat(S.Ports(), Command));
        if (Command.front() == "shell") {
            Ctl.Type("5\n");
            Ctl.CloseInput();
        }
        // The instance starts a while later.
        std::this_thread::sleep_for(std::chrono::seconds(Command.front() == "send" ? 2 : 1));
        S.ComeUp();
        ASSERT_TRUE(S.Accept());
        if (Command.front() == "events") {
            S.E.Send("Ereignis 1\n");
            EXPECT_EQ(ReadAll(Ctl), Strings{"Ereignis 1"});
        } else {
            EXPECT_EQ(S.C.RecvLine(), "5\r\n");
            S.C.Send("OK;5\r\n");
            EXPECT_EQ(ReadAll(Ctl), Strings{"OK;5"});
        }
        EXPECT_EQ(Ctl.Wait(), 0);
        EXPECT_EQ(Ctl.ErrorOutput(), "");
        S.ExpectBothClosed();
    }

    // One that never comes: exit 1 once the bound has passed, not before,
    // with the instance and the last failure's words.
    ScriptedServer Refusing("127.0.0.1", 0, ScriptedServer::TStart::Later);
    const std::string Port = std::to_string(Refusing.Port());
    const Clock::time_point Start = Clock::now();
    CtlProcess Never({"-p", Port, "send", "--wait", "1.5", "5"});
    EXPECT_EQ(Never.Wait(20000), 1);
    EXPECT_GE(SecondsSince(Start), 1.5);
    EXPECT_EQ(Never.ErrorOutput(),
              "127.0.0.1 war binnen 1,5 s nicht zu erreichen (--wait): Socket-Fehler # 10061Verbindung abgelehnt.\n");

    // --timeout still bounds the whole command.
    CtlProcess Bounded({"-p", Port, "--timeout", "0.5", "send", "--wait", "30", "5"});
    EXPECT_EQ(Bounded.Wait(20000), 124);
    EXPECT_EQ(Bounded.ErrorOutput(), "Die Zeit ist abgelaufen: nach 0,5 s beendet (--timeout).\n");
}

TEST(Rig, WaitServesEachInstanceOfAFleetOnItsOwn)
{
    ScriptedServer First("127.0.0.2");
    const std::uint16_t CommandPort = First.Port(), EventPort = UnusedPort();
    First.StopListening(); // only its port was wanted
    ScriptedInstance A("127.0.0.2", CommandPort, EventPort);
    ScriptedInstance B("127.0.0.3", CommandPort, EventPort, ScriptedInstance::Later);
    CtlProcess Ctl({"-p", std::to_string(CommandPort), "-e", std::to_string(EventPort), "-H", "127.0.0.2", "-H",
                    "127.0.0.3", "send", "--wait", "20", "5"});
    // The first answers at once, while the second is not yet up.
    ASSERT_TRUE(A.Accept());
    EXPECT_EQ(A.C.RecvLine(), "5\r\n");
    A.C.Send("OK;A\r\n");
    std::string Line;
    ASSERT_TRUE(Ctl.ReadLine(Line, 10000));
    EXPECT_EQ(Line, "127.0.0.2: OK;A");
    B.ComeUp();
    ASSERT_TRUE(B.Accept());
    EXPECT_EQ(B.C.RecvLine(), "5\r\n");
    B.C.Send("OK;B\r\n");
    EXPECT_EQ(ReadAll(Ctl), Strings{"127.0.0.3: OK;B"});
    EXPECT_EQ(Ctl.Wait(), 0);
}

TEST(Rig, InteractiveShellSaysWhatItWaitsFor)
{
    QTemporaryDir State;
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"shell"}), CtlProcess::TMode::Terminal,
                   {"TERM=xterm", "XDG_STATE_HOME=" + State.path().toStdString()});
    ASSERT_TRUE(S.Accept());
    ASSERT_TRUE(Ctl.WaitFor("brenvo> "));
    Ctl.Type("?^fertig\r");
    ASSERT_TRUE(Ctl.WaitFor("Warte auf ein Ereignis, auf das „^fertig“ passt"));
    Ctl.Type("1\r"); // typed while it waits: sent once the event has come
    EXPECT_EQ(S.C.RecvLine(300), "");
    S.E.Send("fertig\n");
    EXPECT_EQ(S.C.RecvLine(), "1\r\n");
    S.C.Send("OK;1\r\n");
    ASSERT_TRUE(Ctl.WaitFor("OK;1"));
    Ctl.Type("\x04"); // Ctrl+D
    EXPECT_EQ(Ctl.Wait(), 0);
    S.ExpectBothClosed();
}

TEST(Rig, ShellWaitThatRunsOutGives124)
{
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"--timeout", "0.5", "shell"}));
    ASSERT_TRUE(S.Accept());
    Ctl.Type("?^fertig\n1\n");
    Ctl.CloseInput();
    EXPECT_EQ(Ctl.Wait(), 124);
    EXPECT_NE(Ctl.ErrorOutput().find("Die Zeit ist abgelaufen"), std::string::npos);
    // Neither the wait line nor the command after it went out.
    EXPECT_EQ(S.C.RecvAll(1000), "");
    S.ExpectBothClosed();
}

TEST(Rig, AnInvalidPatternIsAUsageErrorThatNamesWhereItIs)
{
    const struct {
        Strings Args;
        std::string Said;
    } Cases[] = {
        {{"events", "--match", "a(b"}, "--match: „a(b“ ist kein gültiger regulärer Ausdruck"},
        {{"events", "--exclude", "x", "--exclude", "[z"}, "--exclude: „[z“ ist kein gültiger"},
        {{"events", "--until", "*"}, "--until: „*“ ist kein gültiger"},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Args.back());
        CtlProcess Ctl(Case.Args);
        EXPECT_EQ(Ctl.Wait(), 2);
        const std::string Said = Ctl.ErrorOutput();
        EXPECT_EQ(Said.rfind(Case.Said, 0), 0u) << Said;
        EXPECT_NE(Said.find("(bei Zeichen "), std::string::npos) << Said;
    }

    // In a shell script: said, and nothing after it is sent.
    ScriptedInstance S;
    CtlProcess Shell(Concat(S.Ports(), {"shell"}));
    ASSERT_TRUE(S.Accept());
    Shell.Type("?(\n1\n");
    Shell.CloseInput();
    EXPECT_EQ(Shell.Wait(), 2);
    EXPECT_NE(Shell.ErrorOutput().find("?(: „(“ ist kein gültiger regulärer Ausdruck"), std::string::npos)
        << Shell.ErrorOutput();
    EXPECT_EQ(S.C.RecvAll(500), "");
}

// (a+)+$ against "aaa…!" backtracks without end: each such line counts as no
// match, the line ends within a bound, and the pattern says so once.
TEST(Rig, APatternThatGivesUpOnALineSaysSoOnceAndTheLineIsNoMatch)
{
    const std::string Costly = std::string(3000, 'a') + "!\n";
    const std::string Lines = "b\n" + Costly + "b\n" + Costly + "aa\n";
    const std::string Said = "„(a+)+$“ ist zu aufwendig für Zeile 2; sie gilt als kein Treffer.";
    const struct {
        const char *Option;
        std::string Printed;
        bool EndsItself;
    } Cases[] = {
        {"--match", "aa\n", false},
        {"--exclude", "b\n" + Costly + "b\n" + Costly, false},
        {"--until", Lines, true}, // at the last line
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Option);
        ScriptedInstance S;
        CtlProcess Ctl(Concat(S.Ports(), {"--timeout", "20", "events", C.Option, "(a+)+$"}));
        ASSERT_TRUE(S.Accept());
        S.E.Send(Lines);
        ASSERT_TRUE(Ctl.WaitFor(C.Printed, 20000)) << Ctl.Seen().size();
        if (!C.EndsItself)
            S.E.Close();
        EXPECT_EQ(Ctl.Wait(30000), 0);
        EXPECT_TRUE(Ctl.Seen() == C.Printed) << Ctl.Seen().size() << " bytes printed, not " << C.Printed.size();
        const std::string Errors = Ctl.ErrorOutput();
        const std::size_t At = Errors.find(std::string(C.Option) + " " + Said);
        EXPECT_NE(At, std::string::npos) << Errors;
        EXPECT_EQ(Errors.find("zu aufwendig", At + Said.size()), std::string::npos) << "said once: " << Errors;
    }

    // A shell's wait: the long lines are no match, the wait goes on to its
    // line, and says so once.
    ScriptedInstance S;
    CtlProcess Shell(Concat(S.Ports(), {"--timeout", "20", "shell"}));
    ASSERT_TRUE(S.Accept());
    S.E.Send("b\n" + Costly + Costly + "aa\n");
    ASSERT_TRUE(Shell.WaitFor("\naa\n", 20000));
    Shell.Type("?(a+)+$\n1\n");
    EXPECT_EQ(S.C.RecvLine(20000), "1\r\n");
    S.C.Send("OK;1\r\n");
    ASSERT_TRUE(Shell.WaitFor("OK;1\n"));
    Shell.CloseInput();
    EXPECT_EQ(Shell.Wait(), 0);
    const std::string Errors = Shell.ErrorOutput();
    const std::size_t At = Errors.find(Said);
    EXPECT_NE(At, std::string::npos) << Errors;
    EXPECT_EQ(Errors.find("zu aufwendig", At + Said.size()), std::string::npos) << "said once: " << Errors;
}

// The literal fast path and the checked path for text with surrogates
// match as PCRE does.
TEST(Rig, PatternsMatchAsPcreDoes)
{
    const QString LoneSurrogate = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const struct {
        QString Pattern, Text;
        bool Matches;
    } Cases[] = {
        {QStringLiteral("Ereignis 1"), QStringLiteral("Ereignis 12"), true}, // a literal, anywhere
        {QStringLiteral("Ereignis 1"), QStringLiteral("ereignis 1"), false}, // case counts
        {QStringLiteral("a b # c"), QStringLiteral("x a b # c"), true},      // white space and # stand for themselves
        {QStringLiteral("ü"), QStringLiteral("Grüße"), true},
        {QStringLiteral("😀"), QStringLiteral("a😀b"), true},
        {QStringLiteral("a.c"), QStringLiteral("abc"), true},
        {QStringLiteral("a.c"), QStringLiteral("a.d"), false},
        {QStringLiteral("(?i)ereignis"), QStringLiteral("EREIGNIS 5"), true},
        {QStringLiteral("^x$"), QStringLiteral("x"), true},
        {QStringLiteral("^x$"), QStringLiteral("xx"), false},
        {QStringLiteral("^a.b$"), QStringLiteral("a😀b"), true}, // a surrogate pair is one character
        {QStringLiteral("^a.b$"), LoneSurrogate, false},        // invalid text matches nothing
        {QString(), QStringLiteral("alles"), true},
        {QStringLiteral("fertig|Fehler"), QStringLiteral("Auftrag 7: Fehler"), true},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Pattern.toStdString() + " / " + Case.Text.toStdString());
        QString Fault;
        const TPatternPtr Pattern = TPattern::Compile(Case.Pattern, Fault);
        ASSERT_TRUE(Pattern) << Fault.toStdString();
        EXPECT_EQ(Pattern->Matches(Case.Text), Case.Matches);
    }
}

} // namespace

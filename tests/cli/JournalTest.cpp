// brenvoctl's records in the journal, against a journald of the test's own:
// each record an entry whose fields name its instance and kind, a flood kept
// whole, the journal's stream found by itself, the stand-in when there is no
// journal, and an upload that carries the fields to a central journal.
#include "cli/Journal.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/CtlProcess.h"
#include "fixtures/JournalDaemon.h"
#include "fixtures/PeerProcess.h"
#include "fixtures/ScriptedInstance.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: in a
// helper it would leave only the helper and the test would run on. The do/while makes it one
// statement that takes a semicolon. Each test starts with it, before it touches a journal.
#define SKIP_UNLESS_OWN_JOURNAL()                                                                                      \
    do {                                                                                                               \
        const std::string Why = JournalDaemon::Unavailable();                                                          \
        if (!Why.empty())                                                                                              \
            GTEST_SKIP() << Why;                                                                                       \
    } while (false)

// journalctl writes a value with control characters as an array of bytes.
std::string Field(const QJsonObject &Entry, const char *Name)
{
    // A field the entry lacks gives an undefined value, whose string is empty, so a missing field
    // shows up as a failed comparison and not as a crash.
    const QJsonValue Value = Entry.value(QLatin1String(Name));
    if (!Value.isArray())
        return Value.toString().toStdString();
    // Each array element is one byte of the value, so 195, 164 becomes the two UTF-8 bytes of "ä"
    // and compares equal to the literal in a test.
    std::string Bytes;
    for (const QJsonValue Byte : Value.toArray())
        Bytes += char(Byte.toInt());
    return Bytes;
}

// Keeps the order of the entries; the tests on order and on missing lines depend on that.
Strings Messages(const std::vector<QJsonObject> &Entries)
{
    Strings Found;
    for (const QJsonObject &Entry : Entries)
        Found.push_back(Field(Entry, "MESSAGE"));
    return Found;
}

TEST(Journal, EachRecordIsAnEntryWithFieldsOfItsOwn)
{
    SKIP_UNLESS_OWN_JOURNAL();
    JournalDaemon Journal;
    ASSERT_TRUE(Journal.Started());

    // A script: a request, its reply, events, a wait.
    ScriptedInstance S;
    CtlProcess Shell(Concat(S.Ports(), {"--journal", "shell"}));
    Shell.Type("5;a\n?^fertig\n");
    Shell.CloseInput();
    ASSERT_TRUE(S.Accept());
    EXPECT_EQ(S.C.RecvLine(), "5;a\r\n");
    S.C.Send("OK;5;ä\r\n");
    S.E.Send("Ereignis über 1\nfertig\n");
    // Reads to the end of the output before Wait, and an empty list means that no line was
    // printed.
    EXPECT_EQ(ReadAll(Shell), Strings{}) << "entries went to standard output too";
    EXPECT_EQ(Shell.Wait(), 0);

    // A failure, and a connection's state.
    CtlProcess Refused({"-p", std::to_string(UnusedPort()), "--journal", "send", "5"});
    EXPECT_EQ(Refused.Wait(), 1);
    EXPECT_NE(Refused.ErrorOutput().find("Verbindung abgelehnt"), std::string::npos)
        << "standard error is no journal here: it still says it";
    ScriptedInstance T;
    CtlProcess Follow(Concat(T.Ports(), {"--journal", "events", "--follow", "--count", "1"}));
    ASSERT_TRUE(T.Accept());
    T.E.Send("eins\n");
    EXPECT_EQ(Follow.Wait(), 0);

    // Seven is four from the shell (request, reply, two events), one from the refused send and two
    // from the follower (connected, one event). The wait is needed because journald stores entries
    // on its own time, possibly after the sender has exited.
    const std::vector<QJsonObject> Entries = JournalDaemon::WaitForEntries(7);
    // Kind, text and priority; the two channels keep no order between them.
    const std::multiset<Strings> Expected = {
        {"request", "5;a", "6"},  {"reply", "OK;5;ä", "6"},    {"event", "Ereignis über 1", "6"},
        {"event", "fertig", "6"}, {"error", "abgelehnt", "3"}, {"connected", "127.0.0.1", "6"},
        {"event", "eins", "6"},
    };
    // A multiset ignores order but still counts, so a record written twice fails the comparison
    // with Expected.
    std::multiset<Strings> Found;
    std::set<std::string> Ids;
    for (const QJsonObject &E : Entries) {
        SCOPED_TRACE(Field(E, "MESSAGE"));
        const std::string Kind = Field(E, "BRENVO_KIND");
        // A failure's words as the system has them, with the socket error's number.
        const std::string Message =
            Kind == "error" && Field(E, "MESSAGE").find("Verbindung abgelehnt") != std::string::npos
                ? "abgelehnt"
                : Field(E, "MESSAGE");
        Found.insert({Kind, Message, Field(E, "PRIORITY")});
        EXPECT_EQ(Field(E, "SYSLOG_IDENTIFIER"), "brenvoctl");
        EXPECT_EQ(Field(E, "BRENVO_INSTANCE"), "127.0.0.1");
        // A message id is 128 bits, written as 32 hexadecimal digits.
        EXPECT_EQ(Field(E, "MESSAGE_ID").size(), 32u);
        // Kind and id are stored as a pair, so the three events collapse into one element if they
        // share an id. A second id for any kind would make a sixth element.
        Ids.insert(Kind + "=" + Field(E, "MESSAGE_ID"));
        // Received when journald took it, give or take the way there.
        const double Received = std::stod(Field(E, "BRENVO_RECEIVED_USEC"));
        const double Stored = std::stod(Field(E, "__REALTIME_TIMESTAMP"));
        EXPECT_LE(Received, Stored);
        EXPECT_GT(Received, Stored - 60e6);
    }
    EXPECT_EQ(Found, Expected);
    // One fixed id per kind.
    EXPECT_EQ(Ids.size(), 5u) << testing::PrintToString(Ids);
}

TEST(Journal, OneInstanceOfAFleetIsSelectedByItsField)
{
    SKIP_UNLESS_OWN_JOURNAL();
    JournalDaemon Journal;
    ASSERT_TRUE(Journal.Started());
    // One pair of ports is passed for both hosts, so A and B must listen on the same numbers at
    // different loopback addresses. First only finds a command port, and it has to stop listening
    // before A can bind that port.
    ScriptedServer First("127.0.0.2");
    const std::uint16_t CommandPort = First.Port(), EventPort = UnusedPort();
    First.StopListening();
    ScriptedInstance A("127.0.0.2", CommandPort, EventPort), B("127.0.0.3", CommandPort, EventPort);
    // The count covers both instances together: two events from each reach four and end the
    // program.
    CtlProcess Ctl(Concat(A.Ports(), {"--journal", "-H", "127.0.0.2", "-H", "127.0.0.3", "events", "--count", "4"}));
    ASSERT_TRUE(A.Accept());
    ASSERT_TRUE(B.Accept());
    A.E.Send("A 1\nA 2\n");
    B.E.Send("B 1\nB 2\n");
    EXPECT_EQ(Ctl.Wait(), 0);
    // Only the waiting matters here: the queries below take what is stored at that moment.
    JournalDaemon::WaitForEntries(4);
    EXPECT_EQ(Messages(JournalDaemon::Entries({"BRENVO_INSTANCE=127.0.0.3"})), (Strings{"B 1", "B 2"}));
    EXPECT_EQ(Messages(JournalDaemon::Entries({"BRENVO_INSTANCE=127.0.0.2", "BRENVO_KIND=event"})),
              (Strings{"A 1", "A 2"}));
}

TEST(Journal, AFloodIsKeptWholeAndInOrderWithTheRateLimitOff)
{
    SKIP_UNLESS_OWN_JOURNAL();
    constexpr int Lines = 100000;
    // With its rate limit on, journald drops messages from a sender that exceeds the burst, and
    // the count below would fall short.
    JournalDaemon Journal("RateLimitIntervalSec=0\nRateLimitBurst=0");
    ASSERT_TRUE(Journal.Started());
    PeerProcess P({"--quiet", "--no-command-events", "--event-interval", "0", "--event-count", std::to_string(Lines)});
    CtlProcess Ctl({"-p", std::to_string(P.CommandPort), "-e", std::to_string(P.EventPort), "--journal", "events",
                    "--count", std::to_string(Lines)});
    EXPECT_EQ(Ctl.Wait(240000), 0);
    const Strings Kept = Messages(JournalDaemon::WaitForEntries(Lines, {"BRENVO_KIND=event"}, 120000));
    ASSERT_EQ(Kept.size(), std::size_t(Lines));
    // The peer numbers from 1, so index 0 holds "Ereignis 1" and index 99999 "Ereignis 100000".
    // The size was asserted first, which keeps the index in range.
    for (int I = 0; I < Lines; ++I)
        if (Kept[std::size_t(I)] != "Ereignis " + std::to_string(I + 1)) {
            // Stops at the first mismatch, since one lost line shifts all that follow and would
            // report each of them.
            ADD_FAILURE() << "line " << I << ": " << Kept[std::size_t(I)];
            break;
        }
}

TEST(Journal, StandardOutputThatIsTheJournalsStreamGetsEntriesByItself)
{
    SKIP_UNLESS_OWN_JOURNAL();
    JournalDaemon Journal;
    ASSERT_TRUE(Journal.Started());
    // No --journal is passed below, so the variable is the only hint. The shell takes device and
    // inode of its own descriptor 1 through $$, because inside the substitution standard output is
    // a pipe to the shell. exec then keeps that descriptor, so the value still fits the program
    // that replaces the shell.
    ScriptedInstance S;
    // As systemd starts a service: $JOURNAL_STREAM names standard output.
    ChildProcess Ctl("/bin/sh", Concat({"-c",
                                        "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); export JOURNAL_STREAM; "
                                        "exec \"$0\" \"$@\"",
                                        BRENVOCTL_PATH},
                                       Concat(S.Ports(), {"send", "5"})));
    ASSERT_TRUE(S.Accept());
    EXPECT_EQ(S.C.RecvLine(), "5\r\n");
    S.C.Send("OK;5\r\n");
    EXPECT_EQ(Ctl.ReadLine(), "");
    EXPECT_EQ(Ctl.Wait(10000), 0);
    EXPECT_EQ(Messages(JournalDaemon::WaitForEntries(1, {"BRENVO_KIND=reply"})), Strings{"OK;5"});
}

TEST(Journal, WithoutAJournalTheLinesGoToStandardOutputWithOneMessage)
{
    SKIP_UNLESS_OWN_JOURNAL();
    ASSERT_TRUE(JournalDaemon::WithoutJournal());
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"--journal", "--json", "events", "--count", "3"}));
    ASSERT_TRUE(S.Accept());
    S.E.Send("eins\nzwei\ndrei\n");
    const Strings Lines = ReadAll(Ctl);
    ASSERT_EQ(Lines.size(), 3u) << testing::PrintToString(Lines);
    EXPECT_NE(Lines[2].find("\"text\":\"drei\""), std::string::npos) << Lines[2];
    EXPECT_EQ(Ctl.Wait(), 0);
    const std::string Errors = Ctl.ErrorOutput();
    EXPECT_EQ(Errors.find("Das Journal ist nicht erreichbar"), 0u) << Errors;
    // The search starts at 1 to pass over the message found at 0, so any hit is a second one.
    EXPECT_EQ(Errors.find("Das Journal", 1), std::string::npos) << "said more than once: " << Errors;
}

TEST(Journal, OneThatNeverReadsHoldsNeitherTheTimeoutNorAStop)
{
    SKIP_UNLESS_OWN_JOURNAL();
    ASSERT_TRUE(JournalDaemon::WithoutJournal());
    // A datagram socket in the journal's place that takes nothing.
    std::filesystem::create_directories("/run/systemd/journal");
    // Bound but never read: sending to it works until its queue is full, unlike a missing socket,
    // which fails at once.
    const int Deaf = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left alone, so the path stays terminated.
    std::strncpy(Address.sun_path, "/run/systemd/journal/socket", sizeof Address.sun_path - 1);
    ASSERT_EQ(::bind(Deaf, reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0) << std::strerror(errno);
    // 5000 lines stay well below the count of 100000 asked for, so only the timeout or the signal
    // can end the program.
    std::string Flood;
    for (int I = 1; I <= 5000; ++I)
        Flood += "Ereignis " + std::to_string(I) + "\n";
    // Signal 0 means that none is sent. The exit codes tell the two endings apart: 124 for the
    // timeout, 143 for SIGTERM as 128 + 15.
    struct Case {
        const char *Case;
        const char *Timeout;
        int Signal;
        int Exit;
    } Cases[] = {{"--timeout", "2", 0, 124}, {"SIGTERM", "600", SIGTERM, 143}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Case);
        ScriptedInstance S;
        CtlProcess Ctl(Concat(S.Ports(), {"--journal", "--timeout", C.Timeout, "events", "--count", "100000"}));
        ASSERT_TRUE(S.Accept());
        S.E.Send(Flood);
        // Gives the flood time to fill the queue, so that the signal arrives while entries are
        // stuck.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (C.Signal)
            Ctl.Signal(C.Signal);
        EXPECT_EQ(Ctl.Wait(20000), C.Exit); // a hang fails here
        const std::string Errors = Ctl.ErrorOutput();
        EXPECT_NE(Errors.find("Das Journal ist nicht erreichbar"), std::string::npos) << Errors;
    }
    ::close(Deaf);
}

TEST(Journal, AnUploadCarriesTheFieldsToACentralJournal)
{
    SKIP_UNLESS_OWN_JOURNAL();
    for (const char *Program : {"/lib/systemd/systemd-journal-remote", "/lib/systemd/systemd-journal-upload"})
        if (access(Program, X_OK) != 0)
            GTEST_SKIP() << Program << " is not installed (systemd-journal-remote)";
    JournalDaemon Journal;
    ASSERT_TRUE(Journal.Started());
    ScriptedInstance S;
    CtlProcess Ctl(Concat(S.Ports(), {"--journal", "events", "--count", "2"}));
    ASSERT_TRUE(S.Accept());
    S.E.Send("hin 1\nhin 2\n");
    EXPECT_EQ(Ctl.Wait(), 0);
    // The upload does not follow the journal, so both entries must be stored before it starts.
    ASSERT_EQ(JournalDaemon::WaitForEntries(2).size(), 2u);

    // The central journal on loopback, over plain HTTP.
    QTemporaryDir Central;
    const std::string Port = std::to_string(UnusedPort());
    const std::string Remote = Central.filePath("remote.journal").toStdString();
    ChildProcess Receiver("/lib/systemd/systemd-journal-remote",
                          {"--listen-http=127.0.0.1:" + Port, "--output=" + Remote, "--split-mode=none"});
    std::vector<QJsonObject> Arrived;
    // An upload may run before the receiver listens, so its exit code is ignored and it is tried
    // again. The saved state remembers how far an upload got, so a later try goes on from there
    // and does not send entries twice.
    for (int Try = 0; Try < 50 && Arrived.size() < 2; ++Try) {
        ChildProcess Upload("/lib/systemd/systemd-journal-upload",
                            {"--url=http://127.0.0.1:" + Port, "--directory=" + std::string(JournalDaemon::Directory),
                             "--save-state=" + Central.filePath("state").toStdString(), "--follow=no"});
        Upload.Wait(30000);
        Arrived = JournalDaemon::WaitForEntries(2, {"BRENVO_KIND=event"}, 2000, Remote);
    }
    // Also proves that there are two entries before the loop below indexes them.
    ASSERT_EQ(Messages(Arrived), (Strings{"hin 1", "hin 2"}));
    const std::vector<QJsonObject> Here = JournalDaemon::Entries({"BRENVO_KIND=event"});
    ASSERT_EQ(Here.size(), 2u);
    for (std::size_t I = 0; I < 2; ++I)
        for (const char *Name : {"MESSAGE", "PRIORITY", "SYSLOG_IDENTIFIER", "MESSAGE_ID", "BRENVO_INSTANCE",
                                 "BRENVO_KIND", "BRENVO_RECEIVED_USEC"})
            EXPECT_EQ(Field(Arrived[I], Name), Field(Here[I], Name)) << Name;
}

} // namespace

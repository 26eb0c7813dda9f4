/*
 * Drives the TForm1 window through its own widgets and checks what its labels, its event list and
 * its message boxes then show. The tests fill in the edits, click a button and play the far end
 * themselves, with scripted sockets or a child process, over one command channel and one event
 * channel. A click on "Senden" carries out the whole exchange on the test's thread, so a reply
 * must be queued beforehand or come from another thread. Event lines take another path: a listener
 * hands them to the main thread, so they show up only once events are processed, which is why the
 * tests wait for them with WaitUntil.
 */
#include "ui/Forms.h"
#include "window/Unit1.h"

#include "fixtures/ChildProcess.h"
#include "fixtures/ConnectedWindow.h"
#include "fixtures/NumberedLines.h"
#include "fixtures/PrivateNetwork.h"
#include "fixtures/ScriptedPeer.h"
#include "fixtures/SynDrop.h"
#include "fixtures/Watchdog.h"
#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(PortFields, AcceptOnlyPortNumbers)
{
    // Both prefixes mean hexadecimal: 7A35 is 28672 + 2560 + 48 + 5 = 31285. Leading blanks pass,
    // trailing ones do not. 2147483648 is one more than a 32-bit int holds and so counts as no
    // integer, while 70000 and -1 are integers outside the port range and get the other message.
    const struct {
        const char *Text;
        int Port; // -1: not an integer, -2: not a port
    } Cases[] = {
        {" 31285", 31285}, {"31285 ", -1}, {"$7A35", 31285}, {"0x7A35", 31285}, {"-", -1},
        {"+", -1},         {"$", -1},      {"", -1},         {"  ", -1},        {"2147483648", -1},
        {"70000", -2},     {"-1", -2},     {"65535", 65535}, {"0", 0},          {"65536", -2},
    };
    for (const auto &C : Cases) {
        const QString Text = QString::fromLatin1(C.Text);
        try {
            const int Port = PortFromText(Text);
            // A text that is accepted but should be refused fails here too: the text "-1" carries
            // the mark -2, so even a returned -1 would not match.
            EXPECT_EQ(Port, C.Port) << C.Text;
        } catch (const EConvertError &E) {
            if (C.Port == -1)
                EXPECT_EQ(E.Message(), QStringLiteral("'%1' ist kein gültiger Integerwert").arg(Text));
            else if (C.Port == -2)
                EXPECT_EQ(E.Message(), QStringLiteral("'%1' ist keine gültige Portnummer (0 bis 65535)").arg(Text));
            else
                ADD_FAILURE() << C.Text << " refused: " << E.what();
        }
    }
}

TEST_F(Actions, ConnectFailuresLeaveTheWindowNotConnected)
{
    ScriptedServer CommandServer, EventServer;
    // The command port is valid and has a listener, so only the event port is wrong. Nothing
    // pending on either server then shows that both fields are converted before the first
    // connection is tried.
    Form.CommandPortEdit->setText(QString::number(CommandServer.Port()));
    Form.EventPortEdit->setText(QStringLiteral("abc"));
    BoxSeen Box = WithBox([&] { Click(Form.ConnectButton); });
    // The box shows the message of the EConvertError with a full stop added; PortFields checks the
    // same message without it.
    EXPECT_EQ(Box.Text, QStringLiteral("'abc' ist kein gültiger Integerwert."));
    EXPECT_FALSE(CommandServer.HasPending(100)) << "no connection may be attempted";
    EXPECT_FALSE(EventServer.HasPending(0));

    // Now both fields convert, but nobody listens on the command port, so the failure comes from
    // the socket. 10061 is the Winsock number for a refused connection, and the text expects it on
    // whatever platform the test runs.
    Form.CommandPortEdit->setText(QString::number(UnusedPort()));
    Form.EventPortEdit->setText(QString::number(EventServer.Port()));
    Box = WithBox([&] { Click(Form.ConnectButton); });
    EXPECT_EQ(Box.Text, QStringLiteral("Socket-Fehler # 10061Verbindung abgelehnt.\r\n"));
    EXPECT_EQ(Box.Icon, QMessageBox::Critical);
    EXPECT_EQ(Form.Client(), nullptr);
    EXPECT_TRUE(Form.ConnectButton->isVisible());
    EXPECT_FALSE(Form.DisconnectButton->isVisible());
}

TEST_F(Actions, SendWithoutConnectionSaysNotConnected)
{
    const BoxSeen Box = WithBox([&] { Click(Form.SendButton); });
    EXPECT_EQ(Box.Text, QStringLiteral("Nicht verbunden."));
    EXPECT_EQ(Form.CommandResultLabel->Caption(), QStringLiteral("%s"));
}

TEST_F(Connected, SwitchesButtonsAndSendsRequestsUnchanged)
{
    EXPECT_NE(Form.Client(), nullptr);
    EXPECT_TRUE(Form.DisconnectButton->isVisible());
    EXPECT_FALSE(Form.ConnectButton->isVisible());
    // The request is the id, a semicolon and the parameters, and the semicolon stays even if
    // either side is empty. A semicolon inside the parameters is not escaped, so "5" and "a;b"
    // give "5;a;b". The replies hold an ampersand, tags and a double blank, which the label must
    // give back as they came.
    const struct {
        const char *Id, *Params, *Line, *Reply;
    } Cases[] = {
        {"5", "", "5;", "OK"},
        {"5", "a;b", "5;a;b", "A&B"},
        {"", "x", ";x", "<b>x</b>  zwei Blanks"},
        {"1", "\xc3\x9c", "1;\xc3\x9c", ""},
    };
    for (const auto &C : Cases) {
        Form.CommandIDEdit->setText(QString::fromUtf8(C.Id));
        Form.CommandParamEdit->setText(QString::fromUtf8(C.Params));
        // The reply goes out before the click because the click blocks this thread until it has
        // one. The request waits in the socket meanwhile and is read afterwards.
        Command.Send(std::string(C.Reply) + "\r\n");
        const BoxSeen Box = WithBox([&] { Click(Form.SendButton); });
        EXPECT_FALSE(Box.Shown) << Box.Text.toStdString();
        EXPECT_EQ(Command.RecvLine(), std::string(C.Line) + "\r\n");
        EXPECT_EQ(Form.CommandResultLabel->Caption(), QString::fromUtf8(C.Reply));
    }
}

TEST_F(Connected, FailedExchangeKeepsReplyAndConnection)
{
    Command.Send("erste\r\n");
    Click(Form.SendButton);
    // The first exchange has succeeded, so the label holds a reply that the failing second one
    // could overwrite. The client must also survive the failure: the window stays connected until
    // the user disconnects.
    Command.Close();
    const BoxSeen Box = WithBox([&] { Click(Form.SendButton); });
    EXPECT_TRUE(Box.Shown);
    EXPECT_EQ(Form.CommandResultLabel->Caption(), QStringLiteral("erste"));
    EXPECT_NE(Form.Client(), nullptr);
    EXPECT_TRUE(Form.DisconnectButton->isVisible());
}

TEST_F(ConnectedWithShortKeepAlive, ASendToAVanishedInstanceEndsWithTheSocketFailure)
{
    if (!Vanish())
        GTEST_SKIP() << "nft cannot filter here (it needs the test's own network namespace and root in it)";
    Form.CommandParamEdit->setText(QStringLiteral("fort"));
    // A vanished peer, unlike one that closes, sends no end of stream. The click can return only
    // when the socket itself gives up, hence the timeout number 10060.
    const BoxSeen Box = WithBox([&] { Click(Form.SendButton); });
    EXPECT_EQ(Box.Text, QStringLiteral("Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\r\n"));
    EXPECT_EQ(Box.Icon, QMessageBox::Critical);
    // The window answers again: typing reaches a field, and "Trennen" works.
    QTest::keyClicks(Form.CommandParamEdit, QStringLiteral("!"));
    EXPECT_EQ(Form.CommandParamEdit->text(), QStringLiteral("fort!"));
    Click(Form.DisconnectButton);
    EXPECT_EQ(Form.Client(), nullptr);
    EXPECT_TRUE(Form.ConnectButton->isVisible());
}

// Answers the next save dialog with Path, from inside its event loop. The
// polling timer deletes itself once it has answered.
void AnswerSaveDialog(const QString &Path)
{
    // Call this before the action that opens the dialog, since that action does not return until
    // the dialog is closed. The timer then fires inside the dialog's own event loop.
    auto *Poll = new QTimer;
    Poll->setInterval(20);
    // Path is captured by value because the function has returned long before the timer fires.
    QObject::connect(Poll, &QTimer::timeout, Poll, [Poll, Path] {
        auto *D = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // No file dialog is up yet; the next tick, 20 ms later, looks again.
        if (!D)
            return;
        // Stopping first keeps a further tick from answering twice. The deletion must be deferred:
        // this lambda belongs to the timer's connection, and deleting the timer at once would
        // destroy the captured Path that is used below.
        Poll->stop();
        Poll->deleteLater();
        D->selectFile(Path);
        // QFileDialog makes accept protected, but it is a slot of QDialog, so a call by name
        // reaches it.
        QMetaObject::invokeMethod(D, "accept");
    });
    Poll->start();
}

QStringList FileLines(const QString &Path, bool &EndsWithLineFeed)
{
    QFile F(Path);
    EXPECT_TRUE(F.open(QIODevice::ReadOnly)) << Path.toStdString();
    const QByteArray All = F.readAll();
    // The caller needs this flag because the last piece is dropped below: "a\nb\n" splits into
    // "a", "b" and "", and only the empty rest goes, but "a\nb" would lose "b" unnoticed. An empty
    // file gives an empty list and true.
    EndsWithLineFeed = All.isEmpty() || All.endsWith('\n');
    QStringList Lines = QString::fromUtf8(All).split(u'\n');
    Lines.removeLast(); // after the last line feed
    return Lines;
}

// Ctrl+S in the event list while an instance floods it: the file holds the
// lines of the list at one moment, each whole, in order, UTF-8, each with a
// line feed; the lines that arrive meanwhile are all after it.
// The event list's menu: its own entries, then the window's, each with
// its key.
TEST_F(Actions, TheEventListsMenuOffersSavingBrowsingAndTheContinuousLog)
{
    const MenuSeen Menu = ContextMenuAt(Form.EventMemo->viewport(), QPoint(5, 5));
    EXPECT_EQ(Menu.Texts, (QStringList{"&Kopieren", "Alles auswählen", "Ereignisse speichern …",
                                       "Ereignisse durchsuchen …", "Ereignisse fortlaufend speichern …"}));
    EXPECT_EQ(Menu.Keys, (QStringList{"Ctrl+C", "Ctrl+A", "Ctrl+S", "Ctrl+F", ""}));
}

TEST_F(Connected, SavingTheEventListWritesItsLinesAtOneMoment)
{
    // The first hundred thousand lines go out in one burst; later ones follow singly, so that
    // lines still arrive while the file is being saved.
    constexpr int First = 100000;
    std::atomic<bool> Stop{false};
    std::thread Flood;
    // The flood ends on every way out of the test, a failed assertion too.
    struct TAtEnd {
        // EndFlood is declared after Flood and so destroyed before it. That order matters, because
        // destroying a thread that is still joinable terminates the program.
        std::function<void()> Run;
        ~TAtEnd() { Run(); }
    } EndFlood{[&] {
        Stop = true;
        // Stop is looked at only between two sends. Shutting the channel down also ends a send
        // that is blocked because the window is slow to read.
        Event.Shutdown();
        // On the normal way out the thread has been joined already, and joining it again would
        // throw.
        if (Flood.joinable())
            Flood.join();
    }};
    Flood = std::thread([&] {
        std::string Burst;
        for (int I = 0; I < First; ++I)
            Burst += "Ereignis " + std::to_string(I) + " \xc3\xbc\n";
        try {
            Event.Send(Burst);
            for (int I = First; !Stop; ++I) // still arriving, a line at a time
                Event.Send("Ereignis " + std::to_string(I) + " \xc3\xbc\n");
        } catch (const std::runtime_error &) {
            // the channel was shut down: the flood is over
        }
    });
    // A bound for a hang only: under ThreadSanitizer a hundred thousand
    // hand-overs take about a minute, more on a busy machine.
    ASSERT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() >= First; }, 240000));
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("ereignisse.txt"));
    AnswerSaveDialog(Path);
    QTest::keyClick(Form.EventMemo, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(Path); }));
    Stop = true;
    Event.Shutdown();
    Flood.join();
    bool EndsWithLineFeed = false;
    const QStringList Saved = FileLines(Path, EndsWithLineFeed);
    EXPECT_TRUE(EndsWithLineFeed) << "a line cut in half";
    // The list held at least First lines before the key was pressed and has only grown since, so
    // the number saved lies between First and the present count.
    ASSERT_GE(Saved.size(), First);
    ASSERT_LE(Saved.size(), Form.EventMemo->LinesCount());
    // Each line carries its own index, so a lost, doubled or torn line shows at the first
    // mismatch: Saved[100000] must be number 100000, the first one sent singly.
    for (qsizetype I = 0; I < Saved.size(); ++I)
        ASSERT_EQ(Saved[I], QStringLiteral("Ereignis %1 \u00fc").arg(I)) << "line " << I;
}

TEST_F(Connected, SavingTheEventListChangesNothingOfIt)
{
    Event.Send("eins\nzwei\ndrei\n");
    ASSERT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() == 3; }));
    // The selection runs across two lines, so a save that selected or moved anything in order to
    // read the text would change the caret or the anchor.
    Form.EventMemo->SetSelection({0, 1}, {1, 2});
    const TMemo::TPos Caret = Form.EventMemo->Caret(), Anchor = Form.EventMemo->Anchor();
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("ereignisse.txt"));
    Form.SaveEvents(Path);
    bool EndsWithLineFeed = false;
    EXPECT_EQ(FileLines(Path, EndsWithLineFeed), (QStringList{"eins", "zwei", "drei"}));
    EXPECT_EQ(Form.EventMemo->Caret(), Caret);
    EXPECT_EQ(Form.EventMemo->Anchor(), Anchor);

    // A target that cannot be written (a folder that is not there, which
    // holds for root too): the error box with the system's words, and
    // nothing else changes.
    const QString Nowhere = Dir.filePath(QStringLiteral("fehlt/ereignisse.txt"));
    const BoxSeen Box = WithBox([&] { Form.SaveEventsAs(Nowhere); });
    const QString Said = QStringLiteral("Die Ereignisse können nicht in „%1“ gespeichert werden: ").arg(Nowhere);
    // The system's words differ by platform and language, so only their frame is checked: the
    // known start, at least three more characters, and a full stop at the end.
    EXPECT_TRUE(Box.Text.startsWith(Said) && Box.Text.size() > Said.size() + 2 && Box.Text.endsWith(u'.'))
        << Box.Text.toStdString() << ": the system's words after the file's name";
    EXPECT_EQ(Box.Icon, QMessageBox::Critical);
    EXPECT_FALSE(QFile::exists(Nowhere));
    EXPECT_EQ(LinesOf(*Form.EventMemo), (QStringList{"eins", "zwei", "drei"}));
    EXPECT_EQ(Form.EventMemo->Caret(), Caret);
    EXPECT_EQ(Form.EventMemo->Anchor(), Anchor);
    EXPECT_NE(Form.Client(), nullptr);
}

TEST_F(Connected, EventDuringAnExchangeAppearsAfterTheReply)
{
    // The peer needs its own thread, as the click below blocks until "Antwort" arrives. The event
    // is sent first on purpose, to reach the listener in the middle of the exchange.
    std::thread Peer([&] {
        Command.RecvLine();
        Event.Send("Ereignis\r\n");
        std::this_thread::sleep_for(150ms); // the listener waits for the busy main thread
        Command.Send("Antwort\r\n");
    });
    Click(Form.SendButton);
    Peer.join();
    EXPECT_EQ(Form.CommandResultLabel->Caption(), QStringLiteral("Antwort"));
    // Neither the click nor the join may let the line in. It appears only when WaitUntil below
    // processes events.
    EXPECT_EQ(Form.EventMemo->LinesCount(), 0) << "the event line must wait until the action has returned";
    EXPECT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() == 1; }));
    EXPECT_EQ(LinesOf(*Form.EventMemo), QStringList{"Ereignis"});
}

TEST_F(Connected, EventsAppearInOrderAlsoWhileABoxIsOpen)
{
    // A bare line feed and CR LF both end a line, and the empty line between them counts, which
    // makes three.
    Event.Send("eins\n\nzwei\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() == 3; }));
    EXPECT_EQ(LinesOf(*Form.EventMemo), (QStringList{"eins", "", "zwei"}));
    EXPECT_EQ(Form.EventMemo->Caret(), (TMemo::TPos{3, 0})) << "the caret stands after the last line";

    Form.CommandPortEdit->setText(QStringLiteral("abc"));
    bool SeenInside = false;
    // The bad port opens a box without any search. The second function runs while that box is
    // open, so the fourth line must arrive through the box's event loop and not after it closes.
    const BoxSeen Box = WithBox([&] { Click(Form.SearchButton); },
                                [&] {
                                    Event.Send("im Dialog\n");
                                    SeenInside = WaitUntil([&] { return Form.EventMemo->LinesCount() == 4; });
                                });
    EXPECT_EQ(Box.Text, QStringLiteral("'abc' ist kein gültiger Integerwert."));
    EXPECT_TRUE(SeenInside);
}

TEST_F(Actions, DisconnectDuringFloodCompletesAndReconnectKeepsEarlierLines)
{
    // Port 0 lets the system choose free ports; the peer names them in its first line of output,
    // which is parsed below.
    ChildProcess Peer(BRENVO_PEER_PATH, {"--command-port", "0", "--event-port", "0", "--event-interval", "0",
                                         "--event-text", "Flut %n", "--quiet"});
    const PeerPorts Ports = ParsePeerPorts(Peer.ReadLine());
    ASSERT_NE(Ports.Command, 0);
    Form.CommandPortEdit->setText(QString::number(Ports.Command));
    Form.EventPortEdit->setText(QString::number(Ports.Event));

    Click(Form.ConnectButton);
    ASSERT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() >= 200; }));
    {
        // The listener waits for the main thread to take its line. If disconnecting made the main
        // thread wait for the listener in turn, both would hang, and the flood makes a pending
        // line likely at that moment.
        Watchdog Dog(10s, "Trennen during a flood");
        Click(Form.DisconnectButton);
    }
    EXPECT_EQ(Form.Client(), nullptr);
    EXPECT_TRUE(Form.ConnectButton->isVisible());
    const int AfterTeardown = Form.EventMemo->LinesCount();
    QTest::qWait(200); // a pause: a stray line of the closed connection would appear in it
    EXPECT_EQ(Form.EventMemo->LinesCount(), AfterTeardown) << "no line of a closed connection may appear";

    const QStringList Earlier = LinesOf(*Form.EventMemo);
    Click(Form.ConnectButton);
    // Counted from the lines already there: with 250 after the first connection, this waits for
    // 350, so at least 100 belong to the new one.
    ASSERT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() >= AfterTeardown + 100; }));
    Click(Form.DisconnectButton);
    const QStringList All = LinesOf(*Form.EventMemo);
    EXPECT_EQ(All.mid(0, Earlier.size()), Earlier);
    // The new connection's lines follow, whole and in order.
    EXPECT_TRUE(IsNumberedRun(All.mid(Earlier.size()), QStringLiteral("Flut ")))
        << "after " << Earlier.size() << " earlier lines";
}

// A window freed while connected, with a line handed over to it and not yet
// carried out: the line lands while its controls still exist, the
// connection closes, and no later line is handed to anything.
TEST(WindowGoes, WhileConnectedWithALineOnItsWay)
{
    ScriptedServer CommandServer, EventServer;
    // The window is held by pointer so that the test itself can free it while the connection is
    // open.
    auto Form = std::make_unique<TForm1>();
    Form->show();
    Form->CommandPortEdit->setText(QString::number(CommandServer.Port()));
    Form->EventPortEdit->setText(QString::number(EventServer.Port()));
    Click(Form->ConnectButton);
    // Accepting after the click works because the system completes connections to a listening
    // socket by itself; the click does not wait for Accept.
    ScriptedConn Command = CommandServer.Accept(), Event = EventServer.Accept();
    ASSERT_TRUE(Command.Valid() && Event.Valid());
    Event.Send("unterwegs\r\n");
    // No event processing meanwhile: the listener hands the line over and waits.
    std::this_thread::sleep_for(200ms);
    {
        Watchdog Dog(10s, "freeing a connected window");
        Form.reset();
    }
    EXPECT_TRUE(Command.WaitEof()) << "command channel left open";
    EXPECT_TRUE(Event.WaitEof()) << "event channel left open";
    Event.Send("danach\r\n");
    QTest::qWait(100); // nothing may be handed over to the window that went
}

TEST_F(Actions, SearchFindsThePeerOrSaysNoneWasFound)
{
    // A broadcast would reach other machines on a shared network, and their answers could change
    // the result.
    SKIP_UNLESS_PRIVATE_NETWORK("\"Suchen\" broadcasts");
    const std::uint16_t Port = UnusedPort();
    {
        ChildProcess Peer(BRENVO_PEER_PATH, {"--command-port", std::to_string(Port), "--event-port", "0",
                                             "--discovery-bind", "0.0.0.0", "--quiet"});
        // The first line of output shows that the peer is up; searching earlier could miss it.
        ASSERT_FALSE(Peer.ReadLine().empty());
        Form.HostEdit->setText(QStringLiteral("nicht gesetzt"));
        Form.CommandPortEdit->setText(QString::number(Port));
        const BoxSeen Box = WithBox([&] { Click(Form.SearchButton); });
        EXPECT_FALSE(Box.Shown);
        EXPECT_EQ(Form.HostEdit->text(), QStringLiteral("127.0.0.1"));
    }
    // The child process ended with the block above, so nobody answers now. The new host text shows
    // that a search without a result leaves the field alone.
    Form.HostEdit->setText(QStringLiteral("bleibt"));
    const BoxSeen None = WithBox([&] { Click(Form.SearchButton); });
    EXPECT_EQ(None.Text, QStringLiteral("Kein aktives Brenvo gefunden."));
    EXPECT_EQ(None.Icon, QMessageBox::NoIcon);
    EXPECT_EQ(Form.HostEdit->text(), QStringLiteral("bleibt"));

    Form.CommandPortEdit->setText(QStringLiteral("abc"));
    const BoxSeen Bad = WithBox([&] { Click(Form.SearchButton); });
    EXPECT_EQ(Bad.Text, QStringLiteral("'abc' ist kein gültiger Integerwert."));
    EXPECT_EQ(Form.HostEdit->text(), QStringLiteral("bleibt"));
}

} // namespace

// Widgets need a QApplication before the first of them is created, which gtest's own main would
// not provide.
int main(int Argc, char **Argv)
{
    return RunWindowTests(Argc, Argv);
}

// "Ereignisse fortlaufend speichern": every line in the file as it came, in
// order, with its time and the marks in their places, the past first, in
// plain text and as JSON Lines that brenvo-peer plays back; a full disk
// stops it with one box and one mark; a writer that cannot write never holds
// the window and catches up; a program killed in a flood, or while it writes
// the past, leaves every line up to its last seconds and no torn one, and a
// torn line found at the start is cut back with a mark.
#include "window/LogFile.h"
#include "window/Unit1.h"

#include "events/LineFormat.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/ConnectedWindow.h"
#include "fixtures/PeerProcess.h"
#include "fixtures/PrivateMounts.h"
#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

} // namespace

// Readable in a failure's message.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &S, std::ostream *Out)
{
    *Out << '"' << S.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

QString Numbered(int I)
{
    return QStringLiteral("Ereignis %1").arg(I);
}

QStringList FileLines(const QString &Path)
{
    QFile F(Path);
    if (!F.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot be read)")};
    const QString All = QString::fromUtf8(F.readAll());
    if (!All.isEmpty() && !All.endsWith(u'\n'))
        return {QStringLiteral("(no line feed after the last line)")};
    QStringList Lines = All.split(u'\n');
    Lines.removeLast();
    return Lines;
}

// Lines of the instance's event channel, sent from a thread of their own
// while the window takes them in; From: the lines the window has already.
void Flood(ScriptedConn &Event, TForm1 &Form, int Count, int From = 0)
{
    std::atomic<bool> Sent{false};
    std::thread Sender([&] {
        std::string Batch;
        for (int I = 0; I < Count; ++I) {
            Batch += Numbered(From + I).toStdString() + '\n';
            if (Batch.size() > 65536 || I + 1 == Count) {
                Event.Send(Batch);
                Batch.clear();
            }
        }
        Sent = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return Sent && Form.EventMemo->LinesCount() == From + Count; }, 240000));
    Sender.join();
}

// What the plain file must hold: each mark as "# time<TAB>text", each line
// as "time<TAB>text", in their order.
QStringList PlainExpected(const TForm1 &Form)
{
    const TLineList &Store = Form.EventMemo->Store();
    QStringList Lines;
    std::size_t Mark = 0;
    for (qsizetype I = 0; I <= Store.Count(); ++I) {
        for (; Mark < Form.Marks().size() && Form.Marks()[Mark].After <= I; ++Mark)
            Lines << QStringLiteral("# ") + EventTimeText(Form.Marks()[Mark].At, true) + u'\t' +
                         Form.Marks()[Mark].Text;
        if (I < Store.Count())
            Lines << EventTimeText(Store.Time(I), true) + u'\t' + Store.Line(I);
    }
    return Lines;
}

// The first line that differs, said with both (a file of many lines would
// fill the output).
void ExpectSameLines(const QStringList &Written, const QStringList &Expected)
{
    for (int I = 0; I < Written.size() && I < Expected.size(); ++I)
        if (Written[I] != Expected[I]) {
            ADD_FAILURE() << "line " << I << ": " << Written[I].toStdString() << " instead of "
                          << Expected[I].toStdString();
            return;
        }
}

struct LoggedWindow : Connected {};

TEST_F(LoggedWindow, AFloodGoesToThePlainFileInOrderWithItsTimesAndMarks)
{
    constexpr int Lines = 100000;
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("ereignisse.txt"));
    Form.StartLogFile(Path); // with the connect mark there is
    Flood(Event, Form, Lines);
    Click(Form.DisconnectButton); // written out and synced by then
    ASSERT_EQ(Form.Marks().size(), 2u);
    const QStringList Written = FileLines(Path);
    const QStringList Expected = PlainExpected(Form);
    ASSERT_EQ(Written.size(), Lines + 2);
    EXPECT_TRUE(Written.first().startsWith(QStringLiteral("# "))) << Written.first().toStdString();
    ExpectSameLines(Written, Expected);
    Form.StopLogFile();
}

TEST_F(LoggedWindow, ThePastTheMarksAndTheNewLinesGoToTheFileInOrderAndWhole)
{
    // The past spans many of the log's blocks (read back by the writer) and
    // its open one (copied); new lines come while it is written.
    constexpr int Past = 60000, Lines = 60000;
    Flood(Event, Form, Past);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("ereignisse.txt"));
    Form.StartLogFile(Path, true);
    Flood(Event, Form, Lines, Past);
    Click(Form.DisconnectButton); // catches up, writes out and syncs
    ASSERT_EQ(Form.Marks().size(), 2u);
    ASSERT_NE(Form.LogFile(), nullptr);
    EXPECT_EQ(Form.LogFile()->Behind(), 0);
    const QStringList Written = FileLines(Path);
    const QStringList Expected = PlainExpected(Form);
    ASSERT_EQ(Written.size(), Past + Lines + 2);
    ExpectSameLines(Written, Expected);
    Form.StopLogFile();
}

// Reads event lines from the peer's event port until Count have come.
QStringList ReadEvents(std::uint16_t Port, int Count)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(Port);
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QStringList Lines;
    if (::connect(Fd, reinterpret_cast<sockaddr *>(&To), sizeof To) == 0) {
        timeval Bound{30, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Bound, sizeof Bound);
        std::string Pending;
        char Buf[65536];
        while (Lines.size() < Count) {
            const ssize_t N = ::read(Fd, Buf, sizeof Buf);
            if (N <= 0)
                break;
            Pending.append(Buf, std::size_t(N));
            for (std::size_t Lf; (Lf = Pending.find('\n')) != std::string::npos; Pending.erase(0, Lf + 1)) {
                std::string Line = Pending.substr(0, Lf);
                if (!Line.empty() && Line.back() == '\r')
                    Line.pop_back();
                Lines << QString::fromStdString(Line);
            }
        }
    }
    ::close(Fd);
    return Lines;
}

TEST_F(LoggedWindow, JsonLinesAreBrenvoctlsRecordsAndThePeerPlaysThemBack)
{
    constexpr int Lines = 2000;
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("ereignisse.jsonl"));
    Form.StartLogFile(Path);
    Flood(Event, Form, Lines);
    Click(Form.DisconnectButton);
    const QStringList Written = FileLines(Path);
    ASSERT_EQ(Written.size(), Lines + 2);
    const TLineList &Store = Form.EventMemo->Store();
    auto Record = [&](int I) { return QJsonDocument::fromJson(Written[I].toUtf8()).object(); };
    EXPECT_EQ(Record(0).value(QLatin1String("kind")).toString(), QStringLiteral("connected"));
    EXPECT_EQ(Record(0).value(QLatin1String("text")).toString(), QStringLiteral("127.0.0.1"));
    for (int I = 0; I < Lines; ++I) {
        const QJsonObject R = Record(I + 1);
        if (R.value(QLatin1String("kind")).toString() != QStringLiteral("event") ||
            R.value(QLatin1String("text")).toString() != Numbered(I) ||
            R.value(QLatin1String("time")).toString().toStdString() != std::string(StampAt(Store.Time(I)).View())) {
            ADD_FAILURE() << "record " << I + 1 << ": " << Written[I + 1].toStdString();
            break;
        }
    }
    EXPECT_EQ(Record(Lines + 1).value(QLatin1String("kind")).toString(), QStringLiteral("disconnected"));
    EXPECT_EQ(Record(Lines + 1).value(QLatin1String("text")).toString(), QStringLiteral("Verbindung getrennt."));

    // What the window logged, the peer replays.
    PeerProcess P({"--quiet", "--replay", Path.toStdString(), "--replay-speed", "0"});
    QStringList Expected;
    for (int I = 0; I < Lines; ++I)
        Expected << Numbered(I);
    EXPECT_EQ(ReadEvents(P.EventPort, Lines), Expected);
    Form.StopLogFile();
}

struct Log : Actions {};

TEST_F(Log, TheMenuEntryIsCheckedWhileLoggingAndStopsIt)
{
    QTemporaryDir Dir;
    auto Entry = [&] {
        auto *Menu = new QMenu(&Form);
        Form.AddLogFileEntry(*Menu);
        return Menu->actions().last();
    };
    QAction *Off = Entry();
    EXPECT_EQ(Off->text(), QStringLiteral("Ereignisse fortlaufend speichern …"));
    EXPECT_TRUE(Off->isCheckable());
    EXPECT_FALSE(Off->isChecked());
    Form.StartLogFile(Dir.filePath(QStringLiteral("a.txt")));
    QAction *On = Entry();
    EXPECT_TRUE(On->isChecked());
    On->trigger();
    EXPECT_EQ(Form.LogFile(), nullptr);
    EXPECT_FALSE(Entry()->isChecked());
}

TEST_F(Log, AFullDiskGivesOneBoxAndOneMarkAndTheLinesStayInTheList)
{
    QTemporaryDir Dir;
    const QString Small = Dir.filePath(QStringLiteral("klein"));
    ASSERT_TRUE(QDir().mkpath(Small));
    if (const std::string Why = MountSmallTmpfs(Small.toStdString(), 64 * 1024); !Why.empty())
        GTEST_SKIP() << "a small disk of the test's own cannot be had: " << Why;
    const QString Path = Small + QStringLiteral("/ereignisse.txt");
    Form.StartLogFile(Path);
    constexpr int Lines = 4000; // about 200 kB: more than the disk holds
    std::atomic<bool> Done{false};
    std::thread Arriving;
    const BoxSeen Box = WithBox([&] {
        Arriving = std::thread([&] {
            for (int I = 0; I < Lines; ++I)
                Form.EventReceived(nullptr, Numbered(I) + QString(30, u'x'));
            Done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return Done && !Form.LogFile(); }, 60000));
    });
    Arriving.join();
    EXPECT_TRUE(Box.Shown);
    EXPECT_EQ(Box.Icon, QMessageBox::Critical);
    EXPECT_TRUE(Box.Text.startsWith(
        QStringLiteral("Das fortlaufende Speichern in „%1“ ist fehlgeschlagen: ").arg(QDir::toNativeSeparators(Path))))
        << Box.Text.toStdString();
    // One mark, with the same words; every line still in the list.
    ASSERT_EQ(Form.Marks().size(), 1u);
    EXPECT_EQ(Form.Marks().back().Text, Box.Text.simplified());
    EXPECT_EQ(Form.EventMemo->LinesCount(), Lines);
    EXPECT_EQ(Form.LogFile(), nullptr);
    // Only whole lines, from the first on.
    const QStringList Written = FileLines(Path);
    umount2(Small.toLocal8Bit().constData(), MNT_DETACH);
    ASSERT_FALSE(Written.isEmpty());
    EXPECT_LT(Written.size(), Lines);
    const TLineList &Store = Form.EventMemo->Store();
    for (int I = 0; I < Written.size(); ++I)
        if (Written[I] != EventTimeText(Store.Time(I), true) + u'\t' + Store.Line(I)) {
            ADD_FAILURE() << "line " << I << ": " << Written[I].toStdString();
            break;
        }
}

TEST_F(Log, AWriterThatCannotWriteNeverHoldsTheWindowAndCatchesUpLater)
{
    // A pipe nobody reads: the writer is stuck in its first write.
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("rohr"));
    ASSERT_EQ(mkfifo(Path.toLocal8Bit().constData(), 0600), 0);
    Form.StartLogFile(Path, false);
    constexpr int Lines = 100000; // some 8 MB: far past the pipe and the queue
    std::atomic<bool> Done{false};
    std::thread Arriving([&] {
        for (int I = 0; I < Lines; ++I)
            Form.EventReceived(nullptr, Numbered(I) + QString(50, u'x'));
        Done = true;
    });
    const bool AllIn = WaitUntil([&] { return Done && Form.EventMemo->LinesCount() == Lines; }, 120000);
    ASSERT_TRUE(AllIn) << "the window stopped taking lines while the file could not be written";
    Arriving.join();
    ASSERT_NE(Form.LogFile(), nullptr);
    EXPECT_GT(Form.LogFile()->Behind(), 0) << "the log never fell behind: the test proves nothing";

    // Read at last: every line comes, in order, while the window goes on.
    std::atomic<bool> ReadAll{false};
    QByteArray Got;
    const int Fd = ::open(Path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    std::thread Reader([&] {
        // Whatever the pipe has, as it comes (the writer never closes it).
        char Piece[65536];
        for (int Seen = 0, Quiet = 0; Seen < Lines && Quiet < 120000;) {
            const ssize_t N = ::read(Fd, Piece, sizeof Piece);
            if (N <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++Quiet;
                continue;
            }
            Quiet = 0;
            Got.append(Piece, N);
            Seen += int(std::count(Piece, Piece + N, '\n'));
        }
        ReadAll = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return ReadAll.load(); }, 180000));
    Reader.join();
    ::close(Fd);
    const QList<QByteArray> Written = Got.split('\n');
    ASSERT_GE(Written.size(), Lines);
    const TLineList &Store = Form.EventMemo->Store();
    for (int I = 0; I < Lines; ++I)
        if (QString::fromUtf8(Written[I]) != EventTimeText(Store.Time(I), true) + u'\t' + Store.Line(I)) {
            ADD_FAILURE() << "line " << I << ": " << Written[I].toStdString();
            break;
        }
    EXPECT_EQ(Form.LogFile()->Behind(), 0);
    Form.StopLogFile();
}

TEST_F(Log, AFileWhoseLastLineIsTornIsCutBackToItsLastWholeLineWithAMark)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("ereignisse.txt"));
    {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("01.01.2027 10:00:00.000\tErste\n01.01.2027 10:00:00.001\tZweite, abgeris");
    }
    Form.StartLogFile(Path, false);
    ASSERT_EQ(Form.Marks().size(), 1u);
    const QString Said = QStringLiteral("Die letzte Zeile in „%1“ war unvollständig (39 Bytes); sie wurde entfernt.")
                             .arg(QDir::toNativeSeparators(Path));
    EXPECT_EQ(Form.Marks().back().Text, Said);
    std::thread Arriving([&] { Form.EventReceived(nullptr, QStringLiteral("Dritte")); });
    EXPECT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() == 1; }));
    Arriving.join();
    Form.StopLogFile();
    const QStringList Written = FileLines(Path);
    ASSERT_EQ(Written.size(), 3) << testing::PrintToString(Written);
    EXPECT_EQ(Written[0], QStringLiteral("01.01.2027 10:00:00.000\tErste"));
    EXPECT_EQ(Written[1], QStringLiteral("# ") + EventTimeText(Form.Marks().back().At, true) + u'\t' + Said);
    EXPECT_TRUE(Written[2].endsWith(QStringLiteral("\tDritte"))) << Written[2].toStdString();
}

// The real window's code in a program of its own, killed in a flood.
TEST(KilledInAFlood, TheFileHoldsEveryLineUpToItsLastSecondsAndNoTornLine)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("ereignisse.txt"));
    ChildProcess Flooding(BRENVO_LOG_FILE_FLOOD_PATH, {Path.toStdString()}, {"QT_QPA_PLATFORM=offscreen"});
    // Its progress: the lines handed over so far, every thousand.
    long Handed = 0;
    for (std::string Line; Handed < 20000 && !(Line = Flooding.ReadLine(60000)).empty();)
        Handed = std::stol(Line);
    ASSERT_GE(Handed, 20000) << "the flood never got going";
    // Everything handed over by now is in the file a few seconds later (it
    // is written at least every second), whatever comes meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    kill(Flooding.Pid(), SIGKILL);
    Flooding.Wait(10000);
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray All = F.readAll();
    ASSERT_TRUE(All.endsWith('\n')) << "a torn last line";
    const QList<QByteArray> Lines = All.chopped(1).split('\n');
    EXPECT_GE(Lines.size(), Handed);
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        const QByteArray Expected = '\t' + Numbered(int(I)).toUtf8();
        if (!Lines[I].endsWith(Expected) || Lines[I].size() != 23 + Expected.size()) {
            ADD_FAILURE() << "line " << I << ": " << Lines[I].toStdString();
            break;
        }
    }
}

TEST(KilledInAFlood, KilledWhileThePastIsWrittenThenStartedAgainEveryLineInTheFileIsWhole)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("ereignisse.txt"));
    const std::vector<std::string> Env = {"QT_QPA_PLATFORM=offscreen"};
    {
        ChildProcess First(BRENVO_LOG_FILE_FLOOD_PATH, {Path.toStdString(), "--past", "300000"}, Env);
        ASSERT_EQ(First.ReadLine(240000), "past");
        // Killed as soon as the past has begun to reach the file.
        const bool Begun = WaitUntil([&] { return QFileInfo(Path).size() > 0; }, 60000);
        kill(First.Pid(), SIGKILL);
        First.Wait(10000);
        ASSERT_TRUE(Begun);
    }
    QFile Before(Path);
    ASSERT_TRUE(Before.open(QIODevice::ReadOnly));
    const bool Torn = !Before.readAll().endsWith('\n');
    RecordProperty("TornByTheKill", Torn ? 1 : 0);
    RecordProperty("BytesAtTheKill", int(Before.size()));
    Before.close();
    ChildProcess Second(BRENVO_LOG_FILE_FLOOD_PATH, {Path.toStdString(), "--past", "1000", "--exit"}, Env);
    ASSERT_EQ(Second.ReadLine(60000), "past");
    EXPECT_EQ(Second.Wait(60000), 0);

    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray All = F.readAll();
    ASSERT_TRUE(All.endsWith('\n')) << "a torn last line";
    const QList<QByteArray> Lines = All.chopped(1).split('\n');
    const QRegularExpression Whole(QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}\tEreignis \d+$)"));
    int Marks = 0;
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        const QString Line = QString::fromUtf8(Lines[I]);
        if (Line.startsWith(QStringLiteral("# "))) {
            EXPECT_TRUE(Line.contains(QStringLiteral("war unvollständig"))) << Line.toStdString();
            ++Marks;
        } else if (!Whole.match(Line).hasMatch()) {
            ADD_FAILURE() << "line " << I << " is not whole: " << Line.left(80).toStdString();
            break;
        }
    }
    EXPECT_EQ(Marks, Torn ? 1 : 0);
    // The second run's past is all there, at the end; the note of a torn
    // line is a mark made as the log started, so it comes after the past,
    // in its place as the list has it.
    ASSERT_GE(Lines.size(), Torn ? 2 : 1);
    const QByteArray &Last = Lines[Lines.size() - (Torn ? 2 : 1)];
    EXPECT_TRUE(Last.endsWith("\tEreignis 999")) << Last.toStdString();
    if (Torn) {
        EXPECT_TRUE(Lines.back().startsWith("# ")) << Lines.back().toStdString();
    }
}

} // namespace

int main(int Argc, char **Argv)
{
    return RunWindowTests(Argc, Argv);
}

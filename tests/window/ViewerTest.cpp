// The event viewer beside the real window: filter, follow and hold, times,
// copy and save, and the marks of the channel's ends.
#include "window/EventRules.h"
#include "window/EventViewer.h"
#include "window/LogFile.h"
#include "window/Unit1.h"

#include "fixtures/ConnectedWindow.h"
#include "fixtures/PrivateMounts.h"
#include "fixtures/SynDrop.h"
#include "fixtures/ViewerControls.h"
#include "fixtures/Watchdog.h"
#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <atomic>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// ThreadSanitizer runs our code many times slower: a race needs no million
// lines to show, and a million took minutes there.
#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested first. The check
// is nested rather than joined with && because a preprocessor without __has_feature cannot parse
// the call, even behind a false condition.
constexpr bool ThreadSanitizer = true;
#else
constexpr bool ThreadSanitizer = false;
#endif
#else
constexpr bool ThreadSanitizer = false;
#endif

// A control's name as a screen reader gets it.
QString AccessibleName(QWidget *W)
{
    // Qt returns null for a widget without an accessible interface. The substitute text then makes
    // a comparison fail with a readable message, where calling text on null would crash the whole
    // run.
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(W);
    return Face ? Face->text(QAccessible::Name) : QStringLiteral("(no interface)");
}

// The number starts at offset 9, after the eight letters and the blank. The filter test cuts it
// out again with mid(9), so a change of the prefix has to be made there too.
QString Numbered(int I)
{
    return QStringLiteral("Ereignis %1").arg(I);
}

// Fills the event list as the hand-over would, at a fixed time a line.
void AddLines(TForm1 &Form, int From, int To)
{
    for (int I = From; I < To; ++I)
        Form.EventMemo->LinesAdd(Numbered(I), 1'700'000'000'000 + I);
}

// The viewer open, everything in it taken in.
TEventViewer *OpenViewer(TForm1 &Form)
{
    // TakeInArrivals pulls in what the list holds right now, and the wait covers the scan that
    // this may start. The checks are EXPECT and not ASSERT because a gtest ASSERT returns without
    // a value, which a function with a result does not allow.
    TEventViewer *V = Form.ShowEventViewer();
    EXPECT_TRUE(WaitUntil([&] { return V->isVisible(); }));
    V->TakeInArrivals();
    EXPECT_TRUE(WaitUntil([&] { return !V->Scanning(); }, 60000));
    return V;
}

void SetFilter(TEventViewer *V, const QString &Text, bool Expression)
{
    Controls(V).RegexBox->setChecked(Expression);
    Controls(V).FilterEdit->setText(Text);
}

QStringList ShownTexts(TEventViewer *V)
{
    QStringList Texts;
    for (qsizetype Row = 0; Row < V->Rows()->RowCount(); ++Row)
        Texts << V->Rows()->Text(Row);
    return Texts;
}

qsizetype FirstVisibleRow(TEventViewer *V)
{
    return Controls(V).RowsView->RowAt(QPoint(4, 4));
}

// Adds nothing to the fixture; it gives these tests a suite name of their own, which TEST_F takes
// from the type.
struct Viewer : Actions {};

TEST_F(Viewer, OpensFromTheListByMenuOrCtrlFAndASecondOpenRaisesTheSame)
{
    Form.EventMemo->setFocus();
    QTest::keyClick(Form.EventMemo, Qt::Key_F, Qt::ControlModifier);
    // The pointer is kept for the whole test and used after each close. Comparing it with later
    // results shows that closing only hides the viewer and that reopening brings back the same
    // object.
    TEventViewer *V = Form.EventViewer();
    ASSERT_NE(V, nullptr);
    EXPECT_TRUE(V->isVisible());
    EXPECT_EQ(V->windowTitle(), QStringLiteral("Ereignisse – Brenvo-Control"));
    EXPECT_FALSE(V->isModal());
    V->close();
    // The list's context menu offers it; choosing it shows the same viewer.
    bool Offered = false;
    // The menu runs its own event loop inside sendEvent, so the answer has to be queued before the
    // menu opens; the zero timer then fires within that loop. An ASSERT in here leaves only the
    // lambda, which is why Offered is checked again outside.
    QTimer::singleShot(0, [&] {
        auto *Menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(Menu, nullptr);
        for (QAction *A : Menu->actions())
            if (A->text() == QStringLiteral("Ereignisse durchsuchen …")) {
                Offered = true;
                // close picks no entry, it only ends the menu's loop, so the action has to be
                // triggered by hand.
                Menu->close();
                A->trigger();
                return;
            }
        // Reached when the entry is absent: the menu must still close, or sendEvent would not
        // return and the test would hang instead of failing.
        Menu->close();
    });
    QContextMenuEvent Menu(QContextMenuEvent::Keyboard, QPoint(5, 5), Form.EventMemo->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Form.EventMemo, &Menu);
    EXPECT_TRUE(Offered);
    EXPECT_TRUE(WaitUntil([&] { return V->isVisible(); }));
    EXPECT_EQ(Form.EventViewer(), V);
    EXPECT_EQ(Form.ShowEventViewer(), V);
    // A screen reader finds it among the list's actions.
    V->close();
    QAccessibleActionInterface *Actions = QAccessible::queryAccessibleInterface(Form.EventMemo)->actionInterface();
    ASSERT_NE(Actions, nullptr);
    ASSERT_TRUE(Actions->actionNames().contains(QStringLiteral("Ereignisse durchsuchen …")));
    Actions->doAction(QStringLiteral("Ereignisse durchsuchen …"));
    EXPECT_TRUE(V->isVisible());
}

// A million lines in the store (a tenth under ThreadSanitizer), a filter
// set, and lines still arriving through the hand-over while it works: the
// count is exact, for a plain text (any case) and an expression, and the
// pass gave the event loop turns in between instead of holding it.
TEST_F(Viewer, FilterCountsExactlyWhileLinesKeepArriving)
{
    constexpr int Stored = ThreadSanitizer ? 100'000 : 1'000'000, Arriving = 5'000;
    AddLines(Form, 0, Stored);
    TEventViewer *V = OpenViewer(Form);
    EXPECT_EQ(V->Matching(), Stored);
    const struct {
        const char *Filter;
        bool Expression;
        std::function<bool(int)> Matches;
    } Cases[] = {
        {"EREIGNIS 12", false, [](int I) { return std::to_string(I).rfind("12", 0) == 0; }},
        {"^Ereignis \\d*7$", true, [](int I) { return I % 10 == 7; }},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Filter);
        int Turns = 0;
        QTimer Turn;
        QObject::connect(&Turn, &QTimer::timeout, [&] { ++Turns; });
        Turn.start(0);
        std::atomic<bool> Done{false};
        const int Before = Form.EventMemo->LinesCount();
        std::thread Flood([&] {
            for (int I = Before; I < Before + Arriving; ++I)
                Form.EventReceived(nullptr, Numbered(I));
            Done = true;
        });
        SetFilter(V, QString::fromLatin1(C.Filter), C.Expression);
        const int TurnsAtStart = Turns;
        EXPECT_TRUE(V->Scanning()) << Stored << " lines take more than one slice";
        const bool Finished = WaitUntil([&] { return Done && !V->Scanning(); }, 240000);
        const int TurnsDuring = Turns - TurnsAtStart;
        while (!Done) // its hand-overs need the loop
            QCoreApplication::processEvents();
        Flood.join();
        ASSERT_TRUE(Finished) << "the filter did not finish";
        V->TakeInArrivals();
        Turn.stop();
        qsizetype Expected = 0;
        for (int I = 0; I < Form.EventMemo->LinesCount(); ++I)
            Expected += C.Matches(I);
        EXPECT_EQ(V->Matching(), Expected);
        EXPECT_EQ(Controls(V).CountLabel->text(),
                  QStringLiteral("%1 von %2 Zeilen")
                      .arg(QLocale(QLocale::German).toString(qlonglong(Expected)),
                           QLocale(QLocale::German).toString(Form.EventMemo->LinesCount())));
        EXPECT_GT(TurnsDuring, 1) << "the filter's pass held the event loop";
        for (qsizetype Row = 0; Row < V->Rows()->RowCount(); ++Row)
            if (!V->Rows()->IsMark(Row)) {
                ASSERT_TRUE(C.Matches(V->Rows()->Text(Row).mid(9).toInt())) << Row;
            }
    }
}

TEST_F(Viewer, AnInvalidExpressionIsSaidAtTheFieldAndFiltersNothing)
{
    AddLines(Form, 0, 100);
    TEventViewer *V = OpenViewer(Form);
    SetFilter(V, QStringLiteral("Ereignis ("), true);
    EXPECT_TRUE(WaitUntil([&] { return !V->Scanning(); }));
    EXPECT_TRUE(Controls(V).FaultLabel->isVisible());
    EXPECT_TRUE(Controls(V).FaultLabel->Caption().contains(QStringLiteral("kein gültiger regulärer Ausdruck")))
        << Controls(V).FaultLabel->Caption().toStdString();
    EXPECT_EQ(Controls(V).FilterEdit->accessibleDescription(), Controls(V).FaultLabel->Caption());
    EXPECT_EQ(V->Matching(), 100);
    // The same text without the expression box is a plain text: no fault.
    Controls(V).RegexBox->setChecked(false);
    EXPECT_FALSE(Controls(V).FaultLabel->isVisible());
    EXPECT_EQ(V->Matching(), 0);
}

// Each way an operator leaves the end holds the view: the first visible row
// stays while 10,000 lines arrive underneath, and the viewer counts them;
// Ctrl+End follows again.
TEST_F(Viewer, HoldingKeepsTheViewWhileLinesArriveAndCtrlEndFollowsAgain)
{
    const struct {
        const char *Way;
        std::function<void(TEventViewer *)> Leave;
    } Ways[] = {
        {"scroll bar", [](TEventViewer *V) { Controls(V).RowsView->verticalScrollBar()->setValue(100); }},
        {"caret up", [](TEventViewer *V) { QTest::keyClick(Controls(V).RowsView, Qt::Key_PageUp); }},
        {"selecting with the mouse",
         [](TEventViewer *V) {
             Controls(V).RowsView->verticalScrollBar()->setValue(50);
             QTest::mouseClick(Controls(V).RowsView->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
         }},
    };
    AddLines(Form, 0, 1000);
    TEventViewer *V = OpenViewer(Form);
    V->activateWindow();
    QApplication::setActiveWindow(V);
    // Entering the rows with Tab holds nothing: the caret lands on the newest.
    Controls(V).FollowBox->setFocus();
    QTest::keyClick(Controls(V).FollowBox, Qt::Key_Tab);
    ASSERT_TRUE(Controls(V).RowsView->hasFocus());
    EXPECT_TRUE(Controls(V).FollowBox->isChecked());
    EXPECT_EQ(Controls(V).RowsView->Current(), V->Rows()->RowCount() - 1);
    int Lines = 1000;
    for (const auto &W : Ways) {
        SCOPED_TRACE(W.Way);
        ASSERT_TRUE(Controls(V).FollowBox->isChecked());
        QApplication::processEvents();
        EXPECT_EQ(Controls(V).RowsView->verticalScrollBar()->value(),
                  Controls(V).RowsView->verticalScrollBar()->maximum());
        W.Leave(V);
        EXPECT_FALSE(Controls(V).FollowBox->isChecked());
        EXPECT_EQ(Controls(V).NewLinesLabel->text(), QString()) << "no line came yet";
        const qsizetype First = FirstVisibleRow(V);
        AddLines(Form, Lines, Lines + 10000);
        Lines += 10000;
        V->TakeInArrivals();
        QApplication::processEvents();
        EXPECT_EQ(FirstVisibleRow(V), First);
        EXPECT_EQ(Controls(V).NewLinesLabel->text(), QStringLiteral("+10.000 neue Zeilen"));
        // What a screen reader reads of both counts is what they show.
        EXPECT_EQ(AccessibleName(Controls(V).NewLinesLabel).toStdString(), "+10.000 neue Zeilen");
        EXPECT_EQ(AccessibleName(Controls(V).CountLabel).toStdString(), Controls(V).CountLabel->text().toStdString());
        EXPECT_TRUE(Controls(V).CountLabel->text().endsWith(QStringLiteral(" Zeilen")))
            << Controls(V).CountLabel->text().toStdString();
        QTest::keyClick(Controls(V).RowsView, Qt::Key_End, Qt::ControlModifier);
        EXPECT_TRUE(Controls(V).FollowBox->isChecked());
        AddLines(Form, Lines, Lines + 10);
        Lines += 10;
        V->TakeInArrivals();
        QApplication::processEvents();
        EXPECT_EQ(Controls(V).RowsView->verticalScrollBar()->value(),
                  Controls(V).RowsView->verticalScrollBar()->maximum());
        EXPECT_EQ(Controls(V).NewLinesLabel->text(), QString());
    }
}

TEST_F(Viewer, KeysReachTheFilterMatchesAndClose)
{
    AddLines(Form, 0, 200);
    TEventViewer *V = OpenViewer(Form);
    V->activateWindow();
    QApplication::setActiveWindow(V);
    Controls(V).RowsView->setFocus();
    QTest::keyClick(Controls(V).RowsView, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(Controls(V).FilterEdit->hasFocus());
    QTest::keyClicks(Controls(V).FilterEdit, QStringLiteral("ereignis 1"));
    ASSERT_TRUE(WaitUntil([&] { return !V->Scanning(); }));
    EXPECT_EQ(V->Matching(), 111); // 1, 10..19, 100..199
    Controls(V).RowsView->setFocus();
    Controls(V).RowsView->SetCurrent(0);
    const auto CurrentText = [&] { return V->Rows()->Text(Controls(V).RowsView->Current()); };
    ASSERT_EQ(CurrentText(), QStringLiteral("Ereignis 1"));
    QTest::keyClick(Controls(V).RowsView, Qt::Key_F3);
    EXPECT_EQ(CurrentText(), QStringLiteral("Ereignis 10"));
    QTest::keyClick(Controls(V).RowsView, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(CurrentText(), QStringLiteral("Ereignis 1"));
    QTest::keyClick(Controls(V).RowsView, Qt::Key_Escape);
    EXPECT_FALSE(V->isVisible());
}

TEST_F(Viewer, CopiesTheSelectedRowsWithOrWithoutTheirTimes)
{
    AddLines(Form, 0, 10);
    TEventViewer *V = OpenViewer(Form);
    Controls(V).RowsView->Select(2, 4);
    QTest::keyClick(Controls(V).RowsView, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Ereignis 2\nEreignis 3\nEreignis 4\n"));
    QString WithTimes;
    for (int I = 2; I <= 4; ++I)
        WithTimes += EventTimeText(1'700'000'000'000 + I, true) + u'\t' + Numbered(I) + u'\n';
    EXPECT_EQ(V->SelectedText(true), WithTimes);
    EXPECT_TRUE(WithTimes.startsWith(
        QDateTime::fromMSecsSinceEpoch(1'700'000'000'002).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.002"))));
}

TEST_F(Viewer, SavingWritesTheRowsShownWithTheirTimesOrShowsTheErrorBox)
{
    AddLines(Form, 0, 1000);
    TEventViewer *V = OpenViewer(Form);
    SetFilter(V, QStringLiteral("9$"), true);
    ASSERT_TRUE(WaitUntil([&] { return !V->Scanning(); }));
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("gefiltert.txt"));
    const BoxSeen Saved = WithBox([&] { V->SaveAs(Path); });
    EXPECT_FALSE(Saved.Shown) << Saved.Text.toStdString();
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    QByteArray Expected;
    // "9$" keeps 9, 19 and so on up to 999, a hundred rows. The file is compared byte for byte, so
    // a row the filter hides must not appear in it.
    for (int I = 9; I < 1000; I += 10)
        Expected += (EventTimeText(1'700'000'000'000 + I, true) + u'\t' + Numbered(I) + u'\n').toUtf8();
    EXPECT_EQ(F.readAll(), Expected);

    const QString Unwritable = Dir.filePath(QStringLiteral("fehlt/gefiltert.txt"));
    const BoxSeen Failed = WithBox([&] { V->SaveAs(Unwritable); });
    EXPECT_TRUE(Failed.Shown);
    EXPECT_EQ(Failed.Icon, QMessageBox::Critical);
    // Only the start is compared, because the reason after the colon comes from the system and its
    // wording may differ.
    EXPECT_TRUE(Failed.Text.startsWith(QStringLiteral("Die Ereignisse können nicht in „%1“ gespeichert werden: ")
                                           .arg(QDir::toNativeSeparators(Unwritable))))
        << Failed.Text.toStdString();
}

// Saving runs on a thread of its own: lines that come meanwhile are taken
// (and are not in the file), "Abbrechen" leaves the old file, a full disk
// gives one box and leaves no file behind.
TEST_F(Viewer, SavingGoesOnBesideTheWindowAndACancelOrAFailureLeavesTheOldFile)
{
    constexpr int Lines = 300000; // several of the save's pieces
    AddLines(Form, 0, Lines);
    QTemporaryDir Dir;
    const auto Old = [&](const QString &Name) {
        QFile F(Dir.filePath(Name));
        EXPECT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("alt\n");
        return Dir.filePath(Name);
    };
    const auto Content = [](const QString &Path) {
        QFile F(Path);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("(none)");
    };
    QByteArray Expected;
    for (int I = 0; I < Lines; ++I)
        Expected += Numbered(I).toUtf8() + '\n';

    // Lines arrive while it writes: in the list, not in the file.
    const QString Saved = Old(QStringLiteral("alle.txt"));
    int Pieces = 0;
    EXPECT_TRUE(Form.SaveEvents(Saved, [&] {
        if (Pieces++ == 0)
            AddLines(Form, Lines, Lines + 10);
        return true;
    }));
    EXPECT_GT(Pieces, 1);
    EXPECT_EQ(Form.EventMemo->LinesCount(), Lines + 10);
    EXPECT_TRUE(Content(Saved) == Expected) << Content(Saved).size() << " bytes, not " << Expected.size();

    // Cancelled after its first piece: the old file as it was, nothing else.
    const QString Kept = Old(QStringLiteral("behalten.txt"));
    EXPECT_FALSE(Form.SaveEvents(Kept, [] { return false; }));
    EXPECT_EQ(Content(Kept), QByteArray("alt\n"));
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "a temporary file left behind";

    // The viewer's save of its filter: on the thread too, and cancelled alike.
    TEventViewer *V = OpenViewer(Form);
    SetFilter(V, QStringLiteral("7$"), true);
    const QString Filtered = Dir.filePath(QStringLiteral("gefiltert.txt"));
    EXPECT_TRUE(V->SaveRows(Filtered));
    QByteArray Sevens;
    for (int I = 7; I < Lines + 10; I += 10)
        Sevens += (EventTimeText(1'700'000'000'000 + I, true) + u'\t' + Numbered(I) + u'\n').toUtf8();
    EXPECT_TRUE(Content(Filtered) == Sevens) << Content(Filtered).size() << " bytes, not " << Sevens.size();
    const QString KeptToo = Old(QStringLiteral("auch.txt"));
    EXPECT_FALSE(V->SaveRows(KeptToo, [] { return false; }));
    EXPECT_EQ(Content(KeptToo), QByteArray("alt\n"));

    // A disk too small: one box with the system's words, no file.
    const QString Small = Dir.filePath(QStringLiteral("klein"));
    ASSERT_TRUE(QDir().mkpath(Small));
    if (const std::string Why = MountSmallTmpfs(Small.toStdString(), 256 * 1024); !Why.empty())
        GTEST_SKIP() << "a small disk of the test's own cannot be had: " << Why;
    const QString Full = Small + QStringLiteral("/voll.txt");
    const BoxSeen Box = WithBox([&] { Form.SaveEventsAs(Full); });
    const QStringList Left = QDir(Small).entryList(QDir::Files | QDir::Hidden);
    umount2(Small.toLocal8Bit().constData(), MNT_DETACH);
    EXPECT_TRUE(Box.Shown);
    EXPECT_EQ(Box.Icon, QMessageBox::Critical);
    EXPECT_TRUE(Box.Text.startsWith(
        QStringLiteral("Die Ereignisse können nicht in „%1“ gespeichert werden: ").arg(QDir::toNativeSeparators(Full))))
        << Box.Text.toStdString();
    EXPECT_TRUE(Left.isEmpty()) << Left.join(u' ').toStdString();
}

// A selection whose text passes the bound for a copy (some 32 MiB) does not
// go to the clipboard, in the list or the viewer; they say so instead.
TEST_F(Viewer, ACopyPastTheBoundIsRefusedWithHowManyLinesAndWhereThemAllGo)
{
    constexpr int Lines = 3000; // of 12,000 characters: some 72 MiB as text
    const QString Long(12000, u'x');
    for (int I = 0; I < Lines; ++I)
        Form.EventMemo->LinesAdd(Long + QString::number(I), 1'700'000'000'000 + I);
    const QString Said = QStringLiteral("3.000 Zeilen ausgewählt: zu viel für die Zwischenablage. „Ereignisse "
                                        "speichern …“ speichert sie alle.");
    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    Form.EventMemo->SelectAll();
    Form.EventMemo->setFocus();
    QTest::keyClick(Form.EventMemo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_EQ(QToolTip::text(), Said);

    TEventViewer *V = OpenViewer(Form);
    Controls(V).RowsView->SelectAll();
    QTest::keyClick(Controls(V).RowsView, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_EQ(V->statusBar()->currentMessage(), Said);

    // Under the bound, as ever: the rows' text.
    Controls(V).RowsView->Select(7, 8);
    QTest::keyClick(Controls(V).RowsView, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Long + QStringLiteral("7\n") + Long + QStringLiteral("8\n"));
}

// The copied text is each selected row's time and text as the row reads,
// whatever blocks the rows span, with marks among them (two in a row, one
// first), with or without a filter, and over several spans.
TEST(ViewerCopy, TheTextIsEachSelectedRowAsItReadsAcrossBlocksMarksAndAFilter)
{
    QTemporaryDir Dir;
    TEventLog::TSettings Settings;
    Settings.BlockBytes = 1024; // a block every some 40 lines
    Settings.Folders = {Dir.path()};
    TEventLog Log(Settings);
    const auto Mark = [&](const char *Text, std::int64_t At) {
        Log.AddMark({Log.Count(), At, QString::fromUtf8(Text), TEventMark::TKind::Note, QString()});
    };
    Mark("Verbunden mit 127.0.0.1", 1'699'999'999'000);
    for (int I = 0; I < 500; ++I) {
        // Text beyond ASCII, and a day's change among the times.
        Log.Add(QStringLiteral("Ereignis %1 \u00e4\u20ac\U0001F600 %2").arg(I).arg(QString(I % 7 * 5, u'x')),
                1'700'000'000'000 + std::int64_t(I) * 500'000);
        if (I == 100 || I == 250) {
            Mark("Ereigniskanal beendet", 1'700'000'000'001 + std::int64_t(I) * 500'000);
            Mark("Verbunden mit ::1", 1'700'000'000'002 + std::int64_t(I) * 500'000);
        }
    }
    TEventViewer V(Log);
    V.resize(720, 480);
    V.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&V));
    for (const char *Filter : {"", "ereignis 1"}) {
        SCOPED_TRACE(Filter);
        QTest::keyClicks(Controls(&V).FilterEdit, QString::fromLatin1(Filter));
        ASSERT_TRUE(WaitUntil([&] { return !V.Scanning(); }));
        const qsizetype Rows = V.Rows()->RowCount();
        ASSERT_GT(Rows, 20);
        Controls(&V).RowsView->Select(0, 3);
        Controls(&V).RowsView->Select(Rows / 3, Rows - 6, false);
        Controls(&V).RowsView->Select(Rows - 2, Rows - 1, false);
        for (const bool WithTimes : {false, true}) {
            QString Want;
            for (const auto &[Top, Bottom] : Controls(&V).RowsView->Selection())
                for (qsizetype Row = Top; Row <= Bottom; ++Row)
                    Want += (WithTimes ? EventTimeText(V.Rows()->Time(Row), true) + u'\t' : QString()) +
                            V.Rows()->Text(Row) + u'\n';
            EXPECT_EQ(V.SelectedText(WithTimes), Want) << "with times: " << WithTimes;
        }
        Controls(&V).FilterEdit->clear();
    }
}

// A log of ten million lines, built straight into the log (two million
// under a sanitizer): the viewer opens on its end, goes to its start,
// selects five million rows and refuses their copy, finds a line near the
// start, follows what comes, and shows the marks and the rules' colours in
// their rows; a screen reader reads the rows it stands on.
// Shows the viewer with the rules' colours and the log's lines taken in.
bool ShowWithRules(TEventViewer &V, TEventRules &Rules)
{
    V.SetRules(&Rules);
    V.resize(720, 480);
    V.show();
    if (!QTest::qWaitForWindowExposed(&V))
        return false;
    V.TakeInArrivals();
    return true;
}

TEST(ViewerOverALargeLog, ItOpensScrollsSelectsFindsAndFollows)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr qsizetype Lines = 2'000'000;
#else
    constexpr qsizetype Lines = 10'000'000;
#endif
    constexpr qsizetype Selected = Lines / 2;
    const std::string Padding(40, '.');
    QTemporaryDir Folder;
    TEventLog::TSettings Settings;
    Settings.Folders = {Folder.path()};
    TEventLog Log(Settings);
    const auto Add = [&](qsizetype From, qsizetype To) {
        std::string Line;
        for (qsizetype I = From; I < To; ++I) {
            Line = "Ereignis " + std::to_string(I) + ' ' + Padding;
            Log.AddUtf8(Line, Line.size(), 1'700'000'000'000 + I);
        }
    };
    const auto Text = [&](qsizetype I) {
        return QStringLiteral("Ereignis %1 ").arg(I) + QString::fromStdString(Padding);
    };
    Add(0, 5);
    Log.AddMark({5, 1'700'000'000'005, QStringLiteral("Verbunden mit 127.0.0.1"), TEventMark::TKind::Connected,
                 QStringLiteral("127.0.0.1")});
    Add(5, Lines);
    TEventRules Rules;
    const QColor Red(255, 0, 0);
    TEventRule Rule;
    Rule.Pattern = QStringLiteral("^Ereignis 7 ");
    Rule.Expression = true;
    Rule.Colour = Red;
    Rules.Add(Rule, Lines);
    Rules.ApplyToExisting();

    TEventViewer V(Log);
    ASSERT_TRUE(ShowWithRules(V, Rules));
    TRowsView *Rows = Controls(&V).RowsView;
    ASSERT_EQ(Rows->RowCount(), Lines + 1); // and the mark
    // Open on the end, following.
    EXPECT_TRUE(Controls(&V).FollowBox->isChecked());
    EXPECT_TRUE(Rows->AtBottom());
    EXPECT_FALSE(Rows->RowRect(Lines).isEmpty()) << "the last row does not show";
    // The start: the marks and the colours in their rows.
    Rows->setFocus();
    QTest::keyClick(Rows, Qt::Key_Home);
    EXPECT_FALSE(Controls(&V).FollowBox->isChecked());
    EXPECT_EQ(Rows->TopRow(), 0);
    EXPECT_EQ(Rows->Current(), 0);
    EXPECT_TRUE(V.Rows()->IsMark(5));
    EXPECT_EQ(V.Rows()->Text(5), QStringLiteral("— Verbunden mit 127.0.0.1 —"));
    EXPECT_EQ(V.Rows()->Text(8), Text(7));
    EXPECT_EQ(V.RowColour(8), Red);
    EXPECT_FALSE(V.RowColour(7).isValid());
    EXPECT_FALSE(V.RowColour(5).isValid());
    // What a screen reader reads: the table, its rows, the caret's.
    QAccessibleInterface *Table = QAccessible::queryAccessibleInterface(Rows);
    ASSERT_TRUE(Table && Table->tableInterface());
    EXPECT_EQ(Table->role(), QAccessible::Table);
    EXPECT_EQ(Table->text(QAccessible::Name), QStringLiteral("Ereignisse"));
    EXPECT_EQ(Table->tableInterface()->rowCount(), Lines + 1);
    QTest::keyClick(Rows, Qt::Key_Down);
    QAccessibleInterface *Caret = Table->focusChild();
    ASSERT_TRUE(Caret);
    EXPECT_EQ(Caret->text(QAccessible::Name),
              EventTimeText(1'700'000'000'001, V.Rows()->WithDate()) + QStringLiteral("  ") + Text(1));
    EXPECT_TRUE(Caret->state().focused);
    EXPECT_TRUE(Caret->state().selected);

    // Half the rows selected: counted, not copied.
    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    QTest::keyClick(Rows, Qt::Key_Home);
    Rows->Select(0, Selected - 1);
    QTest::keyClick(Rows, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_EQ(V.statusBar()->currentMessage(), TooMuchToCopyText(Selected));

    // F3 from the start finds the line near it, past the mark; Shift+F3
    // comes back.
    SetFilter(&V, QStringLiteral("^Ereignis (3|9999) "), true);
    ASSERT_TRUE(WaitUntil([&] { return !V.Scanning(); }, 120000));
    ASSERT_EQ(V.Rows()->RowCount(), 3);
    Rows->setFocus();
    QTest::keyClick(Rows, Qt::Key_F3);
    EXPECT_EQ(V.Rows()->Text(Rows->Current()), Text(3));
    QTest::keyClick(Rows, Qt::Key_F3);
    EXPECT_EQ(V.Rows()->Text(Rows->Current()), Text(9999));
    QTest::keyClick(Rows, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(V.Rows()->Text(Rows->Current()), Text(3));

    // Following again: what comes shows at the end.
    Controls(&V).FilterEdit->clear();
    QTest::keyClick(Rows, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(Controls(&V).FollowBox->isChecked());
    Add(Lines, Lines + 100);
    V.TakeInArrivals();
    EXPECT_EQ(Rows->RowCount(), Lines + 101);
    EXPECT_TRUE(Rows->AtBottom());
    EXPECT_FALSE(Rows->RowRect(Lines + 100).isEmpty());
    EXPECT_EQ(V.Rows()->Text(Lines + 100), Text(Lines + 99));
}

// A log of more lines than an int counts, built of one block shared some two
// thousand times: the viewer, the rules, the screen reader's table, a copy,
// a filter with F3 and a save each land on the lines meant past 2^31.
TEST(ViewerOverALargeLog, PastWhatAnIntCountsEveryRowIsTheLineMeant)
{
    QTemporaryDir Folder;
    TEventLog::TSettings Settings;
    Settings.Folders = {Folder.path()};
    TEventLog Log(Settings);
    constexpr std::int64_t At = 1'700'000'000'000;
    Log.AddUtf8("Anfang", 6, At);
    auto Block = std::make_shared<TLogBlock>();
    for (int I = 0; I < 1 << 20; ++I)
        Block->Add("x", 1, At + 1);
    while (Log.Count() <= qsizetype(INT_MAX))
        Log.AddBlock(Block);
    Log.AddMark({0, At + 2, QStringLiteral("Verbunden mit 127.0.0.1"), TEventMark::TKind::Connected,
                 QStringLiteral("127.0.0.1")});
    const qsizetype Before = Log.Count();
    Log.AddUtf8("Ziel vorher", 11, At + 3);
    // A rule made now marks the lines after it, not the one before.
    TEventRules Rules;
    const QColor Red(255, 0, 0);
    TEventRule Rule;
    Rule.Pattern = QStringLiteral("Ziel");
    Rule.Colour = Red;
    Rules.Add(Rule, Log.Count());
    const qsizetype After = Log.Count();
    Log.AddUtf8("Ziel nachher", 12, At + 4);
    Log.AddUtf8("Ende", 4, At + 5);
    ASSERT_GT(Before, qsizetype(INT_MAX));
    const qsizetype Rows = Log.Count() + 1; // and the mark

    TEventViewer V(Log);
    ASSERT_TRUE(ShowWithRules(V, Rules));
    TRowsView *View = Controls(&V).RowsView;
    ASSERT_EQ(View->RowCount(), Rows);
    EXPECT_TRUE(View->AtBottom());
    EXPECT_EQ(V.Rows()->Text(Rows - 1), QStringLiteral("Ende"));
    EXPECT_EQ(V.Rows()->Text(Before + 1), QStringLiteral("Ziel vorher"));
    EXPECT_TRUE(V.Rows()->IsMark(Before));
    EXPECT_EQ(V.RowColour(After + 1), Red);
    EXPECT_FALSE(V.RowColour(Before + 1).isValid());
    EXPECT_EQ(V.Rows()->Text(1), QStringLiteral("x"));

    // The screen reader's table: a window of rows around the caret.
    View->setFocus();
    QTest::keyClick(View, Qt::Key_End);
    QTest::keyClick(View, Qt::Key_Up);
    EXPECT_EQ(View->Current(), Rows - 2);
    QAccessibleInterface *Table = QAccessible::queryAccessibleInterface(View);
    ASSERT_TRUE(Table && Table->tableInterface());
    EXPECT_GT(Table->tableInterface()->rowCount(), 0);
    QAccessibleInterface *Caret = Table->focusChild();
    ASSERT_TRUE(Caret);
    EXPECT_EQ(Caret->text(QAccessible::Name),
              EventTimeText(At + 4, V.Rows()->WithDate()) + QStringLiteral("  ") + QStringLiteral("Ziel nachher"));

    // A copy of rows past 2^31, and of all of them refused.
    QTest::keyClick(View, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(View, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(View, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("— Verbunden mit 127.0.0.1 —\nZiel vorher\nZiel nachher\n"));
    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    QTest::keyClick(View, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(View, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_EQ(V.statusBar()->currentMessage(), TooMuchToCopyText(Rows));

#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a filter over 4 GiB of lines under ThreadSanitizer";
#endif
    // A filter over every line, F3 from the start, and a save of its rows.
    SetFilter(&V, QStringLiteral("^Ziel"), true);
    ASSERT_TRUE(WaitUntil([&] { return !V.Scanning(); }, 120000));
    ASSERT_EQ(V.Rows()->RowCount(), 3);
    View->setFocus();
    QTest::keyClick(View, Qt::Key_Home);
    QTest::keyClick(View, Qt::Key_F3);
    EXPECT_EQ(V.Rows()->Text(View->Current()), QStringLiteral("Ziel vorher"));
    EXPECT_EQ(V.Rows()->LineOf(View->Current()), Before);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("gefiltert.txt"));
    const BoxSeen Saved = WithBox([&] { V.SaveAs(Path); });
    EXPECT_FALSE(Saved.Shown) << Saved.Text.toStdString();
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    EXPECT_EQ(F.readAll(), (EventTimeText(At + 3, true) + QStringLiteral("\tZiel vorher\n") +
                            EventTimeText(At + 4, true) + QStringLiteral("\tZiel nachher\n"))
                               .toUtf8());
}

// With no thread to be had (the address space used up, as under a limit on
// a busy machine), nothing the operator does ends the window: a filter over
// the log still ends, its blocks taken on the window's thread, and a save
// and the continuous log are refused with the system's words, in a process
// of its own that the limit holds.
TEST(ViewerWithoutThreads, AFilterStillEndsAndASaveAndTheContinuousLogAreRefusedWithWhy)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    const auto Run = [&] {
        alarm(60); // a hang ends the child, short of the test's own bound
        TEventLog::TSettings Settings;
        Settings.Folders = {Folder.path()};
        Settings.BlockBytes = 4096;
        TEventLog Log(Settings);
        for (int I = 0; I < 2000; ++I)
            Log.Add(Numbered(I), 1'700'000'000'000 + I);
        TEventViewer V(Log);
        V.show();
        V.TakeInArrivals();
        const QString Kept = Folder.filePath(QStringLiteral("alt.txt"));
        {
            QFile Old(Kept);
            if (!Old.open(QIODevice::WriteOnly) || Old.write("alt\n") != 4)
                std::_Exit(2);
        }
        QCoreApplication::processEvents();
        // Room for what the window does, not for a thread's stack (made
        // large, whatever the stack limit the test was started with).
        pthread_attr_t Attr;
        if (pthread_attr_init(&Attr) != 0 || pthread_attr_setstacksize(&Attr, std::size_t(32) << 20) != 0 ||
            pthread_setattr_default_np(&Attr) != 0)
            std::_Exit(3);
        long Pages = 0;
        if (FILE *Statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(Statm, "%ld", &Pages) != 1)
                Pages = 0;
            std::fclose(Statm);
        }
        if (Pages <= 0)
            std::_Exit(3);
        const rlim_t Room = rlim_t(Pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(6) << 20);
        const rlimit Space{Room, Room};
        if (setrlimit(RLIMIT_AS, &Space) != 0)
            std::_Exit(3);
        try {
            std::thread([] {}).join();
            std::_Exit(4); // the limit left room for a thread: nothing is shown
        } catch (const std::system_error &) {
        }

        SetFilter(&V, QStringLiteral("7$"), true);
        if (!WaitUntil([&] { return !V.Scanning(); }, 30000) || V.Rows()->RowCount() != 200)
            std::_Exit(5);

        const BoxSeen Saved = WithBox([&] { V.SaveAs(Kept); });
        if (!Saved.Shown || !Saved.Text.startsWith(QStringLiteral("Die Ereignisse können nicht in „")))
            std::_Exit(6);
        try {
            TLogFile File(Kept, Log, true, {});
            std::_Exit(7);
        } catch (const Exception &E) {
            if (!E.Message().startsWith(QStringLiteral("Die Ereignisse können nicht fortlaufend in „")))
                std::_Exit(8);
        }
        QFile Old(Kept);
        if (!Old.open(QIODevice::ReadOnly) || Old.readAll() != "alt\n")
            std::_Exit(9);
        std::_Exit(0);
    };
    EXPECT_EXIT(Run(), testing::ExitedWithCode(0), "");
}

struct ConnectedViewer : Connected {};

// Times are taken as the lines are read: never going back, and within the
// test's own clock readings around the send.
TEST_F(ConnectedViewer, ArrivalTimesLieBetweenTheSendAndTheirShowing)
{
    const std::int64_t Before = QDateTime::currentMSecsSinceEpoch();
    std::string Lines;
    for (int I = 0; I < 500; ++I)
        Lines += Numbered(I).toStdString() + "\n";
    Event.Send(Lines);
    ASSERT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() == 500; }));
    const std::int64_t After = QDateTime::currentMSecsSinceEpoch();
    const TLineList &Store = Form.EventMemo->Store();
    for (int I = 0; I < 500; ++I) {
        EXPECT_GE(Store.Time(I), Before) << I;
        EXPECT_LE(Store.Time(I), After) << I;
        if (I > 0) {
            EXPECT_GE(Store.Time(I), Store.Time(I - 1)) << I;
        }
    }
    TEventViewer *V = OpenViewer(Form);
    // The connect mark, then the lines, each shown with its time.
    ASSERT_EQ(V->Rows()->RowCount(), 501);
    EXPECT_EQ(V->Rows()->DisplayText(1), EventTimeText(Store.Time(0), false) + QStringLiteral("  Ereignis 0"));
}

// Each end of the event channel is one mark in the viewer, after the lines
// that came before it; the list's own text never holds a mark.
TEST_F(ConnectedViewer, EachEndOfTheChannelIsOneMarkAndTheListStaysAsItCame)
{
    Event.Send("eins\nzwei\n");
    ASSERT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() == 2; }));
    Event.Close(); // the instance closes its event channel
    // The connect mark is already there, so the second one is the end of the channel. Waiting for
    // it before the click fixes the order of the two end marks.
    ASSERT_TRUE(WaitUntil([&] { return Form.Marks().size() == 2; }));
    Click(Form.DisconnectButton);
    TEventViewer *V = OpenViewer(Form);
    EXPECT_EQ(ShownTexts(V),
              (QStringList{
                  QStringLiteral("— Verbunden mit 127.0.0.1 —"),
                  QStringLiteral("eins"),
                  QStringLiteral("zwei"),
                  QStringLiteral("— Ereigniskanal beendet: Die Verbindung wurde erfolgreich geschlossen. —"),
                  QStringLiteral("— Ereigniskanal beendet: Verbindung getrennt. —"),
              }));
    EXPECT_EQ(Form.EventMemo->Text(), QStringLiteral("eins\nzwei\n"));
    // Marks are not counted: five rows are shown, but two lines match.
    EXPECT_EQ(V->Matching(), 2);
}

TEST_F(ConnectedViewer, ALineOverTheLimitEndsTheChannelWithItsMark)
{
    // One character over the limit is the smallest line that must be refused. The short line
    // before it shows that what came earlier is kept.
    Event.Send("vorher\n" + std::string(TBrenvoClient::LineLimit + 1, 'x') + "\n");
    ASSERT_TRUE(WaitUntil([&] { return Form.Marks().size() == 2; }, 30000));
    EXPECT_EQ(Form.Marks().back().Text, QStringLiteral("Ereigniskanal beendet: Max. Zeilenlänge überschritten."));
    // After is the number of lines in front of the mark; here "vorher" is the one. The stored text
    // is bare, the dashes are added when the viewer shows it.
    EXPECT_EQ(Form.Marks().back().After, 1);
    EXPECT_EQ(Form.EventMemo->Text(), QStringLiteral("vorher\n"));
}

struct ConnectedViewerShortKeepAlive : ConnectedWithShortKeepAlive {};

TEST_F(ConnectedViewerShortKeepAlive, AVanishedHostEndsTheChannelWithTheSocketFailure)
{
    if (!Vanish())
        GTEST_SKIP() << "nft cannot filter here (it needs the test's own network namespace and root in it)";
    // The window sends nothing here, so no failed write can reveal the loss; the keep-alive has to
    // find it. The number and the words of the failure run together without a blank, as the
    // expected text has it.
    ASSERT_TRUE(WaitUntil([&] { return Form.Marks().size() == 2; }, 60000));
    EXPECT_EQ(Form.Marks().back().Text,
              QStringLiteral("Ereigniskanal beendet: Socket-Fehler # 10060Zeitüberschreitung bei Verbindung."));
    EXPECT_EQ(Form.EventMemo->Text(), QString());
}

} // namespace

int main(int Argc, char **Argv)
{
    return RunWindowTests(Argc, Argv);
}

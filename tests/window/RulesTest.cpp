// Rules: a rule marks exactly the matching rows that arrive (the first
// matching rule's colour), counts them with the time of the last, and
// reports a match on the desktop, against a notification service of the
// tests' own on a session bus of their own: one a rule in its quiet time,
// then "und N weitere", none while a window of the program is active, a
// click raises the viewer at the line; with no service the window asks for
// attention and never shows a box.
#include "window/EventRules.h"
#include "window/RulesDialog.h"
#include "window/Unit1.h"

#include "fixtures/ChildProcess.h"
#include "fixtures/ConnectedWindow.h"
#include "fixtures/ViewerControls.h"
#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &S, std::ostream *Out)
{
    *Out << '"' << S.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

std::string BusAddress;

// Lines as the hand-over brings them, from a thread of their own.
void Arrive(TForm1 &Form, const QStringList &Lines)
{
    const int Before = Form.EventMemo->LinesCount();
    std::thread Listener([&] {
        for (const QString &Line : Lines)
            Form.EventReceived(nullptr, Line);
    });
    EXPECT_TRUE(WaitUntil([&] { return Form.EventMemo->LinesCount() == Before + Lines.size(); }, 30000));
    Listener.join();
}

TEventRule Rule(const QString &Pattern, bool Expression, QColor Colour)
{
    TEventRule R;
    R.Pattern = Pattern;
    R.Expression = Expression;
    R.Colour = Colour;
    return R;
}

struct Rules : Actions {};

TEST_F(Rules, ARuleMarksExactlyTheMatchingRowsThatArriveAndTheFirstRuleWins)
{
    for (int I = 0; I < 5; ++I)
        Form.EventMemo->LinesAdd(QStringLiteral("Fehler %1 von vorher").arg(I), 1'700'000'000'000 + I);
    const QColor Red(255, 0, 0), Blue(0, 0, 255);
    Form.Rules.Add(Rule(QStringLiteral("fehler"), false, Red), 5);
    Form.Rules.Add(Rule(QStringLiteral("^Fehler \\d+$"), true, Blue), 5);
    Form.Rules.Add(Rule(QStringLiteral("Warnung"), false, Blue), 5);
    Arrive(Form, {QStringLiteral("Fehler 1"), QStringLiteral("Warnung"), QStringLiteral("FEHLER x"),
                  QStringLiteral("Fehler 22"), QStringLiteral("nichts")});
    TEventViewer *V = Form.ShowEventViewer();
    V->TakeInArrivals();
    ASSERT_TRUE(WaitUntil([&] { return !V->Scanning() && V->Rows()->RowCount() == 10; }));
    auto Colour = [&](int Row) { return V->RowColour(Row); };
    // The past is not marked; of the arrivals, the first matching rule's
    // colour ("Fehler 22" matches the first two: red).
    const QColor None;
    const QColor Expected[] = {None, None, None, None, None, Red, Blue, Red, Red, None};
    for (int Row = 0; Row < 10; ++Row)
        EXPECT_EQ(Colour(Row), Expected[Row]) << Row << ": " << V->Rows()->Text(Row).toStdString();
    const auto &Got = Form.Rules.Rules();
    EXPECT_EQ(Got[0].Count, 3);
    EXPECT_EQ(Got[1].Count, 2);
    EXPECT_EQ(Got[2].Count, 1);
    EXPECT_EQ(Got[0].LastAt, Form.EventMemo->Store().Time(8));
    EXPECT_EQ(Got[2].LastAt, Form.EventMemo->Store().Time(6));
    EXPECT_EQ(TRulesDialog::RuleText(Got[1]).toStdString(),
              "^Fehler \\d+$ (Ausdruck) – Hervorheben – 2 Treffer, zuletzt " +
                  EventTimeText(Got[1].LastAt, false).toStdString());

    // "Auf vorhandene Zeilen anwenden" marks the past, and counts nothing.
    Form.Rules.ApplyToExisting();
    for (int Row = 0; Row < 5; ++Row)
        EXPECT_EQ(Colour(Row), Red) << Row;
    EXPECT_EQ(Form.Rules.Rules()[0].Count, 3);
}

// Text rules are searched together first: their special characters stay
// text, and case is still no matter.
TEST_F(Rules, TextRulesFindTheirTextAsItStandsWithoutRegardToCase)
{
    const QColor Red(255, 0, 0);
    for (const char *Text : {"ä.b", "Ü(", "[x]", "a|b"})
        Form.Rules.Add(Rule(QString::fromUtf8(Text), false, Red), 0);
    Arrive(Form, {QStringLiteral("xÄ.By"), QStringLiteral("äXb"), QStringLiteral("ein ü( hier"), QStringLiteral("x"),
                  QStringLiteral("[X]"), QStringLiteral("a"), QStringLiteral("A|B")});
    const auto &Got = Form.Rules.Rules();
    EXPECT_EQ(Got[0].Count, 1); // "xÄ.By", not "äXb"
    EXPECT_EQ(Got[1].Count, 1);
    EXPECT_EQ(Got[2].Count, 1);
    EXPECT_EQ(Got[3].Count, 1);
}

TEST_F(Rules, AFileKeepsEveryRuleAndSomethingElseIsRefusedWithWhy)
{
    TEventRule Sound = Rule(QStringLiteral("Alarm \\d"), true, QColor(1, 2, 3));
    Sound.Highlight = false;
    Sound.Report = true;
    Sound.Bell = true;
    Form.Rules.Add(Sound, 0);
    Form.Rules.Add(Rule(QStringLiteral("warnung"), false, QColor(200, 100, 0)), 0);
    TEventRules Read;
    Read.Read(Form.Rules.Written(), 7);
    ASSERT_EQ(Read.Rules().size(), 2u);
    for (std::size_t I = 0; I < 2; ++I) {
        const TEventRule &A = Form.Rules.Rules()[I], &B = Read.Rules()[I];
        EXPECT_EQ(B.Pattern, A.Pattern);
        EXPECT_EQ(B.Expression, A.Expression);
        EXPECT_EQ(B.Colour, A.Colour);
        EXPECT_EQ(B.Highlight, A.Highlight);
        EXPECT_EQ(B.Report, A.Report);
        EXPECT_EQ(B.Bell, A.Bell);
        EXPECT_NE(B.Compiled, nullptr);
        EXPECT_EQ(B.FromLine, 7);
    }
    // Past the bounds, or no rules at all: refused, saying why.
    QByteArray TooMany = "{\"rules\": [";
    for (std::size_t I = 0; I <= TEventRules::MostRules; ++I)
        TooMany += QByteArray(I ? "," : "") + "{\"pattern\": \"r" + QByteArray::number(qulonglong(I)) + "\"}";
    TooMany += "]}";
    const QByteArray TooLong = "{\"rules\": [{\"pattern\": \"a\"}, {\"pattern\": \"" +
                               QByteArray(TEventRules::MostPatternLength + 1, 'x') + "\"}]}";
    const struct {
        QByteArray Bad;
        const char *Why;
    } Refused[] = {
        {"kein JSON", "Die Datei enthält keine Regeln: "},
        {"{\"regeln\": []}", "Die Datei enthält keine Regeln: es fehlt „rules“."},
        {"{\"rules\": [{\"colour\": \"#ff0000\"}]}", "Die Datei enthält keine Regeln: eine Regel ohne „pattern“."},
        {TooMany, "Die Datei enthält 1.001 Regeln; höchstens 1.000 sind möglich."},
        {TooLong, "Regel 2: Das Muster ist 65.537 Zeichen lang; eine Regel nimmt höchstens 65.536."},
    };
    for (const auto &Case : Refused) {
        SCOPED_TRACE(Case.Why);
        try {
            Read.Read(Case.Bad, 0);
            ADD_FAILURE() << "taken";
        } catch (const Exception &E) {
            EXPECT_TRUE(E.Message().startsWith(QString::fromUtf8(Case.Why))) << E.Message().toStdString();
        }
        EXPECT_EQ(Read.Rules().size(), 2u) << "a refused file changed the rules";
    }
    // An editor's byte-order mark is taken.
    Read.Read("\xEF\xBB\xBF" + Form.Rules.Written(), 0);
    EXPECT_EQ(Read.Rules().size(), 2u);
    // The thousand and first rule is refused too.
    TEventRules Full;
    for (std::size_t I = 0; I < TEventRules::MostRules; ++I)
        Full.Add(Rule(QStringLiteral("r%1").arg(I), false, QColor(1, 2, 3)), 0);
    EXPECT_THROW(Full.Add(Rule(QStringLiteral("eine zu viel"), false, QColor(1, 2, 3)), 0), Exception);
    EXPECT_EQ(Full.Rules().size(), TEventRules::MostRules);

    // Through the dialog's buttons, with the file named.
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("regeln.json"));
    TRulesDialog Dialog(Form.Rules, [] { return qsizetype(0); });
    const BoxSeen Saved = WithBox([&] { Dialog.SaveAs(Path); });
    EXPECT_FALSE(Saved.Shown) << Saved.Text.toStdString();
    Form.Rules.Remove(0);
    const BoxSeen Loaded = WithBox([&] { Dialog.Load(Path); });
    EXPECT_FALSE(Loaded.Shown) << Loaded.Text.toStdString();
    EXPECT_EQ(Form.Rules.Rules().size(), 2u);
    EXPECT_EQ(Dialog.RuleList->count(), 2);
    const BoxSeen Missing = WithBox([&] { Dialog.Load(Dir.filePath(QStringLiteral("fehlt.json"))); });
    EXPECT_TRUE(Missing.Shown);
    EXPECT_TRUE(Missing.Text.startsWith(QStringLiteral("Die Regeln können nicht aus"))) << Missing.Text.toStdString();
}

TEST_F(Rules, TheDialogNamesEveryControlAndAddsARuleFromItsFields)
{
    TRulesDialog Dialog(
        Form.Rules, [&] { return qsizetype(Form.EventMemo->LinesCount()); }, &Form);
    Dialog.show();
    for (QWidget *W : Dialog.findChildren<QWidget *>()) {
        if (!W->isVisible() || !(W->focusPolicy() & Qt::TabFocus))
            continue;
        QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(W);
        ASSERT_NE(Face, nullptr);
        EXPECT_FALSE(Face->text(QAccessible::Name).isEmpty()) << W->metaObject()->className();
    }
    Dialog.PatternEdit->setText(QStringLiteral("Alarm ("));
    Dialog.ExpressionBox->setChecked(true);
    Dialog.ReportBox->setChecked(true);
    Dialog.AddFromFields();
    ASSERT_EQ(Form.Rules.Rules().size(), 1u);
    const TEventRule &Added = Form.Rules.Rules()[0];
    EXPECT_EQ(Added.Pattern, QStringLiteral("Alarm ("));
    EXPECT_TRUE(Added.Report);
    EXPECT_TRUE(Added.Highlight);
    // An invalid expression matches nothing, and the dialog says why.
    EXPECT_EQ(Added.Compiled, nullptr);
    EXPECT_TRUE(Dialog.FaultLabel->isVisible());
    EXPECT_TRUE(Dialog.RuleList->item(0)->text().endsWith(QStringLiteral("ungültig")));
    // Mended once the operator has chosen it.
    Dialog.RuleList->setCurrentRow(0);
    Dialog.PatternEdit->setText(QStringLiteral("Alarm"));
    Q_EMIT Dialog.PatternEdit->textEdited(Dialog.PatternEdit->text());
    EXPECT_NE(Form.Rules.Rules()[0].Compiled, nullptr);
    EXPECT_FALSE(Dialog.FaultLabel->isVisible());
}

// Typed as an operator types, the controls found by their accessible
// names: two rules added are both there; the second, changed once chosen,
// changes alone; a long entry keeps its count in view.
TEST_F(Rules, AddingNeverChangesAnotherRuleAndARuleChangesOnlyOnceChosen)
{
    TRulesDialog Dialog(
        Form.Rules, [&] { return qsizetype(Form.EventMemo->LinesCount()); }, &Form);
    Dialog.resize(420, 360);
    Dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog));
    const auto Named = [&](const QString &Name) -> QWidget * {
        for (QWidget *W : Dialog.findChildren<QWidget *>())
            if (QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(W);
                Face && W->isVisible() && Face->text(QAccessible::Name) == Name)
                return W;
        return nullptr;
    };
    QWidget *Pattern = Named(QStringLiteral("Muster"));
    QWidget *Add = Named(QStringLiteral("Hinzufügen"));
    auto *List = qobject_cast<QListWidget *>(Named(QStringLiteral("Regeln")));
    ASSERT_TRUE(Pattern && Add && List);
    // The list is named by a label of its own too.
    bool Labelled = false;
    for (QLabel *L : Dialog.findChildren<QLabel *>())
        Labelled = Labelled || L->buddy() == List;
    EXPECT_TRUE(Labelled) << "the rules' list has no label";

    const auto Type = [&](const QString &Text) {
        Pattern->setFocus();
        QTest::keyClick(Pattern, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Pattern, Text);
    };
    Type(QStringLiteral("Fehler"));
    QTest::mouseClick(Add, Qt::LeftButton);
    Type(QStringLiteral("Warnung"));
    QTest::mouseClick(Add, Qt::LeftButton);
    const auto Patterns = [&] {
        QStringList P;
        for (const TEventRule &R : Form.Rules.Rules())
            P << R.Pattern;
        return P;
    };
    ASSERT_EQ(Patterns(), (QStringList{QStringLiteral("Fehler"), QStringLiteral("Warnung")}));
    // Typing on with no rule chosen changes none.
    Type(QStringLiteral("Alarm"));
    EXPECT_EQ(Patterns(), (QStringList{QStringLiteral("Fehler"), QStringLiteral("Warnung")}));
    // The second chosen, then changed: the first stays.
    QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, List->visualItemRect(List->item(1)).center());
    ASSERT_EQ(List->currentRow(), 1);
    Type(QStringLiteral("Warnung 2"));
    EXPECT_EQ(Patterns(), (QStringList{QStringLiteral("Fehler"), QStringLiteral("Warnung 2")}));

    // A pattern longer than the list is wide: its entry still ends in view.
    Type(QString(300, u'x'));
    List->doItemsLayout();
    const QRect Entry = List->visualItemRect(List->item(1));
    EXPECT_LE(Entry.right(), List->viewport()->width()) << "the entry runs past the list's edge";
}

// The notification service of the tests' own, on their bus.
struct Reports : Actions {
    std::unique_ptr<ChildProcess> Service;
    int Attention = 0, Bells = 0;

    void SetUp() override
    {
        Actions::SetUp();
        Form.Rules.AskForAttention = [this] { ++Attention; };
        Form.Rules.RingBell = [this] { ++Bells; };
        // The operator looks away, once the window's own activation is done.
        (void)WaitUntil([] { return QApplication::activeWindow() != nullptr; }, 2000);
        QApplication::setActiveWindow(nullptr);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), nullptr);
    }
    void StartService()
    {
        Service = std::make_unique<ChildProcess>(BRENVO_NOTIFICATION_SERVICE_PATH, std::vector<std::string>{},
                                                 std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + BusAddress});
        ASSERT_EQ(Service->ReadLine(30000), "READY");
    }
    // The next notification the service took, as "summary|body"; empty when
    // none comes within the time (while the window's events go on).
    std::string NextReport(int TimeoutMs, unsigned *Id = nullptr)
    {
        std::atomic<bool> Done{false};
        std::string Line;
        std::thread Reader([&] {
            Line = Service->ReadLine(TimeoutMs);
            Done = true;
        });
        // The window's own loop runs meanwhile: its calls' replies, its timers.
        while (!Done) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Reader.join();
        const auto Tab = Line.find('\t');
        if (Tab == std::string::npos)
            return {};
        if (Id)
            *Id = unsigned(std::stoul(Line.substr(0, Tab)));
        std::string Rest = Line.substr(Tab + 1);
        Rest[Rest.find('\t')] = '|';
        return Rest;
    }
    TEventRule Reporting(const QString &Pattern)
    {
        TEventRule R = Rule(Pattern, false, QColor(255, 0, 0));
        R.Report = true;
        return R;
    }
};

TEST_F(Reports, OneARuleInItsQuietTimeThenUndNWeitere)
{
    StartService();
    Form.Rules.QuietMs = 1500; // the window's own is 10 s
    EXPECT_EQ(TEventRules::DefaultQuietMs, 10000);
    Form.Rules.Add(Reporting(QStringLiteral("Alarm")), 0);
    Arrive(Form, {QStringLiteral("Alarm 1")});
    const std::string Time1 = EventTimeText(Form.EventMemo->Store().Time(0), false).toStdString();
    EXPECT_EQ(NextReport(10000), "Brenvo-Control|" + Time1 + "  Alarm 1");
    // Three more in its quiet time: one report once it is over, of the
    // newest, with how many came besides.
    Arrive(Form,
           {QStringLiteral("Alarm 2"), QStringLiteral("ruhig"), QStringLiteral("Alarm 3"), QStringLiteral("Alarm 4")});
    const std::string Time4 = EventTimeText(Form.EventMemo->Store().Time(4), false).toStdString();
    EXPECT_EQ(NextReport(10000), "Brenvo-Control|" + Time4 + "  Alarm 4\\nund 2 weitere");
    EXPECT_EQ(NextReport(2000), "") << "more than one report in the quiet time";
    EXPECT_EQ(Attention, 0);
}

TEST_F(Reports, NoneWhileAWindowOfTheProgramIsActive)
{
    StartService();
    Form.Rules.Add(Reporting(QStringLiteral("Alarm")), 0);
    for (QWidget *Active : {static_cast<QWidget *>(&Form), static_cast<QWidget *>(Form.ShowEventViewer())}) {
        QApplication::setActiveWindow(Active);
        ASSERT_EQ(QApplication::activeWindow(), Active);
        Arrive(Form, {QStringLiteral("Alarm, angesehen")});
        EXPECT_EQ(NextReport(1000), "");
    }
    EXPECT_EQ(Form.Rules.Rules()[0].Count, 2); // counted all the same
}

TEST_F(Reports, AClickRaisesTheViewerWithTheLineSelectedAndFollowingOff)
{
    StartService();
    Form.Rules.Add(Reporting(QStringLiteral("Alarm")), 0);
    Arrive(Form, {QStringLiteral("eins"), QStringLiteral("Alarm"), QStringLiteral("drei"), QStringLiteral("vier")});
    unsigned Id = 0;
    ASSERT_NE(NextReport(10000, &Id), "");
    QDBusMessage Click = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Click"));
    Click << Id;
    QDBusConnection::sessionBus().asyncCall(Click);
    ASSERT_TRUE(WaitUntil(
        [&] {
            TEventViewer *V = Form.EventViewer();
            return V && V->isVisible() && Controls(V).RowsView->Current() >= 0 &&
                   V->Rows()->LineOf(Controls(V).RowsView->Current()) == 1;
        },
        10000));
    EXPECT_FALSE(Controls(Form.EventViewer()).FollowBox->isChecked());
}

TEST_F(Reports, WithoutAServiceTheWindowAsksForAttentionAndNoBoxShows)
{
    TEventRule R = Reporting(QStringLiteral("Alarm"));
    R.Bell = true;
    Form.Rules.Add(R, 0);
    const BoxSeen Box = WithBox([&] {
        Arrive(Form, {QStringLiteral("Alarm 1"), QStringLiteral("Alarm 2"), QStringLiteral("Alarm 3")});
    });
    EXPECT_FALSE(Box.Shown) << Box.Text.toStdString();
    EXPECT_EQ(Attention, 1); // the first; the others in its quiet time
    EXPECT_EQ(Bells, 1);     // the bell too rings once in its quiet time
}

// The rules matched through their groups count exactly what one search a
// rule counts: expressions of every kind, text rules, invalid ones, and so
// many rules that they take several groups.
TEST(RulesInGroups, CountWhatOneSearchARuleCounts)
{
    const std::vector<std::pair<const char *, bool>> Kinds = {
        {"Alarm", false},
        {"^Fehler \\d+", true},
        {"(a)\\1", true},               // a back reference: matched alone
        {"(?x) b c # Kommentar", true}, // a comment to the end
        {"(*COMMIT)x", true},           // steers the whole match
        {"(?i)WARNUNG", true},
        {"(?<=Tür )zu", true},
        {"Ende$", true},
        {"(", true}, // invalid: matches nothing
        {"ä", false},
        {"(?:q|r)+s", true},
        {"\\Qa|b", true}, // quoted to the end
        {"(a+)+$", true}, // gives up on a long "aaa…!"
    };
    const QStringList Lines = {
        "Alarm 1",  "Fehler 17", "aa",   "bc",  "xq",     "x", "eine warnung",           "Tür zu",
        "das Ende", "ÄRGER",     "qrqs", "a|b", "nichts", "",  "Fehler x Alarm bc Ende", QString(3000, u'a') + u'!',
    };
    for (const std::size_t Copies : {std::size_t(1), std::size_t(76)}) {
        SCOPED_TRACE(Copies);
        TEventRules Rules;
        std::vector<TPatternPtr> Alone;
        for (std::size_t C = 0; C < Copies; ++C)
            for (const auto &[Pattern, Expression] : Kinds) {
                // Each rule its own colour: the first that matches shows.
                const int N = int(Alone.size());
                TEventRule R = Rule(QString::fromUtf8(Pattern), Expression, QColor(N % 256, N / 256, 3));
                Rules.Add(R, 0);
                QString Fault;
                Alone.push_back(Expression ? TPattern::Compile(QString::fromUtf8(Pattern), Fault)
                                           : TPattern::Text(QString::fromUtf8(Pattern)));
            }
        std::vector<std::int64_t> Expected(Alone.size(), 0);
        std::vector<QColor> Winner(std::size_t(Lines.size()));
        for (qsizetype L = 0; L < Lines.size(); ++L) {
            Rules.Arrived(L, Lines[L], L);
            for (std::size_t I = 0; I < Alone.size(); ++I)
                if (Alone[I] && Alone[I]->Matches(Lines[L])) {
                    ++Expected[I];
                    if (!Winner[std::size_t(L)].isValid())
                        Winner[std::size_t(L)] = Rules.Rules()[I].Colour;
                }
        }
        for (std::size_t I = 0; I < Alone.size(); ++I) {
            const TEventRule &R = Rules.Rules()[I];
            EXPECT_EQ(R.Count, Expected[I]) << R.Pattern.toStdString();
            // The rule that gave up on the long line says so: that line.
            EXPECT_EQ(R.TooCostlyLine, R.Pattern == QStringLiteral("(a+)+$") ? Lines.size() - 1 : -1)
                << R.Pattern.toStdString();
        }
        for (qsizetype L = 0; L < Lines.size(); ++L)
            EXPECT_EQ(Rules.Highlight(L, Lines[L]), Winner[std::size_t(L)]) << Lines[L].left(40).toStdString();
    }
}

TEST(RulesInGroups, TheColourShownFollowsEveryChangeOfTheRules)
{
    const QColor Red(200, 0, 0), Blue(0, 0, 200), Green(0, 200, 0);
    TEventRules Rules;
    Rules.Add(Rule(QStringLiteral("Alarm"), false, Red), 0);
    const QStringList Lines = {QStringLiteral("Alarm 1"), QStringLiteral("Ruhe"), QString(3000, u'a') + u'!'};
    for (qsizetype L = 0; L < Lines.size(); ++L)
        Rules.Arrived(L, Lines[L], L);
    EXPECT_EQ(Rules.Highlight(0, Lines[0]), Red);
    EXPECT_FALSE(Rules.Highlight(1, Lines[1]).isValid());

    TEventRule Changed = Rules.Rules()[0];
    Changed.Colour = Blue;
    Rules.Change(0, Changed, Lines.size());
    EXPECT_EQ(Rules.Highlight(0, Lines[0]), Blue) << "a new colour shows on the lines already marked";

    // A new rule marks only what comes, until it is applied to the past.
    Rules.Add(Rule(QStringLiteral("^R"), true, Green), Lines.size());
    EXPECT_FALSE(Rules.Highlight(1, Lines[1]).isValid());
    Rules.ApplyToExisting();
    EXPECT_EQ(Rules.Highlight(1, Lines[1]), Green);

    Changed.Highlight = false;
    Rules.Change(0, Changed, Lines.size());
    EXPECT_FALSE(Rules.Highlight(0, Lines[0]).isValid());

    // A rule that gives up on a line says so in its list's text, once.
    Rules.Add(Rule(QStringLiteral("(a+)+$"), true, Red), 0);
    Rules.Arrived(2, Lines[2], 2);
    Rules.Arrived(3, Lines[2], 3);
    EXPECT_EQ(Rules.Rules()[2].TooCostlyLine, 2);
    EXPECT_TRUE(TRulesDialog::RuleText(Rules.Rules()[2]).endsWith(QStringLiteral(" – zu aufwendig für Zeile 3")))
        << TRulesDialog::RuleText(Rules.Rules()[2]).toStdString();
}

// Reports taken in the test's own process, counted by what they tell.
struct CountingReporter : IReporter {
    std::int64_t Told = 0;
    int Reports = 0;
    bool Notify(const QString &, const QString &Body, std::function<void()>, std::function<void()>) override
    {
        ++Reports;
        ++Told; // the line it names
        const qsizetype More = Body.indexOf(QStringLiteral("\nund "));
        if (More >= 0)
            Told += Body.mid(More + 5).section(u' ', 0, 0).remove(u'.').toLongLong();
        return true;
    }
};

TEST(ReportsTold, EveryMatchHeldBackIsToldExactlyOnceWhateverTheTiming)
{
    // A match every second for 25 s, and bursts just before, at and just
    // after each 10 s span's end; the timer comes before every line, at
    // the burst only, or never until the end (a busy window).
    std::vector<std::int64_t> Times;
    for (std::int64_t S = 0; S < 25; ++S)
        Times.push_back(S * 1000);
    for (std::int64_t End : {10000, 20000})
        for (std::int64_t D : {-1, 0, 0, 1, 2})
            Times.push_back(End + D);
    std::sort(Times.begin(), Times.end());
    enum class TTimer { BeforeEveryLine, AtTheBurstsOnly, OnlyAtTheEnd };
    for (TTimer Timer : {TTimer::BeforeEveryLine, TTimer::AtTheBurstsOnly, TTimer::OnlyAtTheEnd}) {
        SCOPED_TRACE(int(Timer));
        TEventRules Rules;
        CountingReporter Reporter;
        int Bells = 0;
        std::int64_t Now = 1000000;
        Rules.Clock = [&] { return Now; };
        Rules.Reporter = &Reporter;
        Rules.AnyWindowActive = [] { return false; };
        Rules.RingBell = [&] { ++Bells; };
        TEventRule R = Rule(QStringLiteral("Takt"), false, QColor(255, 0, 0));
        R.Report = true;
        R.Bell = true;
        Rules.Add(R, 0);
        qsizetype Line = 0;
        for (const std::int64_t T : Times) {
            Now = 1000000 + T;
            if (Timer == TTimer::BeforeEveryLine || (Timer == TTimer::AtTheBurstsOnly && T % 10000 == 9999))
                Rules.ReportPending();
            Rules.Arrived(Line, QStringLiteral("Takt %1").arg(T), Now);
            ++Line;
        }
        Now += 20000;
        Rules.ReportPending();
        EXPECT_EQ(Reporter.Told, std::int64_t(Times.size()));
        EXPECT_EQ(Rules.Rules()[0].Unreported, 0);
        // A bell for each report: the bell's quiet time is the report's.
        EXPECT_EQ(Bells, Reporter.Reports);
        Rules.ReportPending();
        EXPECT_EQ(Reporter.Told, std::int64_t(Times.size())) << "told twice";
    }
}

} // namespace

int main(int Argc, char **Argv)
{
    // A session bus of the tests' own, before anything of Qt looks for one.
    ChildProcess Bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    BusAddress = Bus.ReadLine(30000);
    if (BusAddress.empty()) {
        std::fprintf(stderr, "no session bus of the tests' own could be started\n");
        return 1;
    }
    return RunWindowTests(Argc, Argv, BusAddress);
}

/*
 * Checks a TForm1 window from the outside: start values, layout, resizing, keyboard, accessible
 * names and font weight. The fixture builds a new form for each test and hands it over shown,
 * exposed and with focus, because the tests read real geometry and QApplication::focusWidget().
 * They then drive it through its public controls and synthetic key presses. TabWalk and Ink are
 * the helpers: one records a path of focus, the other turns a grabbed picture into a number that
 * can be compared.
 */
#include "client/Defaults.h"
#include "ui/Forms.h"
#include "window/Unit1.h"

#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

struct Window : ::testing::Test {
    TForm1 Form;
    // An ASSERT that fails in here makes gtest skip the test body, so no test runs against a
    // window that never appeared.
    void SetUp() override
    {
        Form.show();
        Form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
        // Exposure alone does not mean that focus has arrived. TabWalk passes the focus widget
        // straight to keyClick, so it must not be null; the wait gives up after two seconds.
        ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() != nullptr; }, 2000));
    }
};

TEST_F(Window, StartsWithItsDefaults)
{
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Brenvo-Control"));
    EXPECT_EQ(Form.size(), QSize(454, 426));
    EXPECT_TRUE(Form.ConnectButton->isVisible());
    EXPECT_FALSE(Form.DisconnectButton->isVisible());
    // Both buttons occupy the same spot, so exactly one may be visible at a time.
    EXPECT_EQ(Form.ConnectButton->geometry(), Form.DisconnectButton->geometry());
    EXPECT_EQ(Form.HostEdit->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Form.CommandPortEdit->text(), QStringLiteral("31285"));
    EXPECT_EQ(Form.EventPortEdit->text(), QStringLiteral("31286"));
    // The same defaults as the command line's and the simulated instance's.
    EXPECT_EQ(Form.HostEdit->text(), QLatin1String(BrenvoDefaultHost));
    EXPECT_EQ(Form.CommandPortEdit->text(), QString::number(BrenvoDefaultCommandPort));
    EXPECT_EQ(Form.EventPortEdit->text(), QString::number(BrenvoDefaultEventPort));
    EXPECT_EQ(Form.CommandIDEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(Form.CommandParamEdit->text(), QString());
    // The caption starts as the bare placeholder, with nothing filled in yet.
    EXPECT_EQ(Form.CommandResultLabel->Caption(), QStringLiteral("%s"));
    EXPECT_EQ(Form.EventMemo->LinesCount(), 0);
    EXPECT_TRUE(Form.EventMemo->Text().isEmpty());
    EXPECT_TRUE(Form.EventMemo->isReadOnly());
    EXPECT_EQ(QApplication::focusWidget(), Form.ConnectButton);
    const QRect Area = Form.screen()->availableGeometry();
    // Centred in the area left free by panels, not in the whole screen. With 1920 x 1080
    // available, the offset is (1466 / 2, 654 / 2) = (733, 327).
    EXPECT_EQ(Form.pos(), Area.topLeft() + QPoint((Area.width() - 454) / 2, (Area.height() - 426) / 2));
    EXPECT_EQ(Form.font().pixelSize(), 11);
    // QFontInfo tells which font was really found, so these checks count only where Tahoma could
    // be registered. The font() checks outside the block look at what was asked for and hold on
    // any machine.
    if (RegisterTahoma()) {
        EXPECT_EQ(QFontInfo(Form.HostEdit->font()).family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(QFontInfo(Form.Label1->font()).family(), QStringLiteral("Tahoma"));
        EXPECT_TRUE(QFontInfo(Form.Label1->font()).bold());
        EXPECT_EQ(QFontInfo(Form.Label3->font()).pixelSize(), 9);
    }
    EXPECT_EQ(Form.Label3->font().pixelSize(), 9);
    EXPECT_EQ(Form.Label4->font().pixelSize(), 9);
    EXPECT_TRUE(Form.Label1->font().bold());
    EXPECT_TRUE(Form.Label5->font().bold());
    EXPECT_FALSE(Form.Label3->font().bold());
    EXPECT_EQ(Form.CommandResultLabel->geometry(), QRect(16, 118, 421, 13));
    EXPECT_EQ(Form.EventMemo->geometry(), QRect(16, 156, 421, 254));
}

TEST_F(Window, ResizingMovesOnlyTheAnchoredControls)
{
    std::map<QWidget *, QRect> Before;
    // findChildren also descends into nested widgets. Only direct children are kept, since their
    // geometry is relative to the form and inner parts follow their own parent.
    for (QWidget *W : Form.findChildren<QWidget *>())
        if (W->parentWidget() == &Form)
            Before[W] = W->geometry();
    Form.resize(554, 426);
    // The form grew from 454 to 554 wide. The two stretching controls move only their right edge,
    // from 421 to 521 wide; the others must not change at all.
    for (auto &[W, G] : Before) {
        if (W == Form.CommandResultLabel || W == Form.EventMemo)
            EXPECT_EQ(W->geometry(), G.adjusted(0, 0, 100, 0)) << W->objectName().toStdString();
        else
            EXPECT_EQ(W->geometry(), G) << W->objectName().toStdString();
    }
    // Height grows by 100 as well. Before still holds the geometry from the start, so the memo is
    // expected to be 100 larger both ways, 521 x 354, while the label stays 13 high.
    Form.resize(554, 526);
    EXPECT_EQ(Form.EventMemo->geometry(), Before[Form.EventMemo].adjusted(0, 0, 100, 100));
    EXPECT_EQ(Form.CommandResultLabel->geometry(), Before[Form.CommandResultLabel].adjusted(0, 0, 100, 0));
    EXPECT_EQ(Form.SendButton->geometry(), Before[Form.SendButton]);
}

TEST_F(Window, CannotBeMadeSmallerThanItsMinimum)
{
    // The differences come to 454 x 313. That width is also the starting width, so the form can
    // shrink only in height, from 426 to 313, as the next resize shows.
    EXPECT_EQ(Form.minimumSize(), QSize(470 - 16, 352 - 39));
    Form.resize(100, 100);
    EXPECT_EQ(Form.size(), QSize(454, 313));
}

// Notes the focus widget before each Tab, so the first entry is where the walk began. The last Tab
// is still sent, which leaves the focus one control beyond the last entry. Some widget must have
// focus at every step.
QList<QWidget *> TabWalk(int Steps)
{
    QList<QWidget *> Seen;
    for (int I = 0; I < Steps; ++I) {
        Seen << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return Seen;
}

TEST_F(Window, TabWalksTheControlsInOrderInBothStates)
{
    // Nine stops and ten steps: the repeated first control proves that the ring closes. The hidden
    // DisconnectButton is missing from it, and the memo has to let Tab out.
    const QList<QWidget *> NotConnected{
        Form.ConnectButton,    Form.HostEdit,   Form.CommandPortEdit, Form.EventPortEdit, Form.CommandIDEdit,
        Form.CommandParamEdit, Form.SendButton, Form.EventMemo,       Form.SearchButton,  Form.ConnectButton};
    EXPECT_EQ(TabWalk(10), NotConnected);

    // Switches the buttons by hand, so the second order is tested without a connection. Focus is
    // then set explicitly, because the walk before it and the hiding of a button both move it.
    Form.DisconnectButton->setVisible(true);
    Form.ConnectButton->setVisible(false);
    Form.HostEdit->setFocus();
    const QList<QWidget *> Connected{
        Form.HostEdit,   Form.CommandPortEdit, Form.EventPortEdit, Form.CommandIDEdit,    Form.CommandParamEdit,
        Form.SendButton, Form.EventMemo,       Form.SearchButton,  Form.DisconnectButton, Form.HostEdit};
    EXPECT_EQ(TabWalk(10), Connected);
}

TEST_F(Window, EnterInAFieldClicksNothingButEnterOnAButtonClicksIt)
{
    // The order matters below: index 1 is SendButton. The spies live on the heap because
    // QSignalSpy cannot be copied into a list.
    QList<QSignalSpy *> Spies;
    for (QPushButton *B : {Form.ConnectButton, Form.SendButton, Form.SearchButton, Form.DisconnectButton})
        Spies << new QSignalSpy(B, &QPushButton::clicked);
    Form.CommandParamEdit->setFocus();
    // Key_Return is the main key and Key_Enter the one on the keypad; a default button would
    // answer to both.
    QTest::keyClick(Form.CommandParamEdit, Qt::Key_Return);
    QTest::keyClick(Form.CommandParamEdit, Qt::Key_Enter);
    QTest::keyClick(Form.HostEdit, Qt::Key_Escape);
    for (QSignalSpy *S : Spies)
        EXPECT_EQ(S->count(), 0);

    // "Senden" without a connection only shows a box, so it is safe to press.
    Form.SendButton->setFocus();
    for (const auto Key : {Qt::Key_Return, Qt::Key_Space}) {
        // The press runs inside WithBox, whose result tells whether a message box appeared.
        const BoxSeen Box = WithBox([&] { QTest::keyClick(Form.SendButton, Key); });
        EXPECT_TRUE(Box.Shown);
    }
    // One click for Return and one for Space; a key that fired twice would show up here.
    EXPECT_EQ(Spies[1]->count(), 2);
    qDeleteAll(Spies);
}

TEST_F(Window, ControlsCarryGermanAccessibleNames)
{
    const std::pair<QWidget *, const char *> Cases[] = {
        {Form.HostEdit, "Adresse"},
        {Form.CommandPortEdit, "Kommando-Port"},
        {Form.EventPortEdit, "Ereignis-Port"},
        {Form.CommandIDEdit, "ID"},
        {Form.CommandParamEdit, "Parameter"},
        {Form.EventMemo, "Ereignisse"},
        {Form.ConnectButton, "Verbinden"},
        {Form.DisconnectButton, "Trennen"},
        {Form.SearchButton, "Suchen"},
        {Form.SendButton, "Senden"},
    };
    for (const auto &[Control, Name] : Cases) {
        QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(Control);
        // Stops before the null pointer would be used, and names the control in question.
        ASSERT_NE(Face, nullptr) << Name;
        EXPECT_EQ(Face->text(QAccessible::Name), QString::fromUtf8(Name));
    }
}

TEST_F(Window, EveryLabelIsStaticTextNamedByWhatItShows)
{
    const std::pair<TLabel *, const char *> Cases[] = {
        {Form.Label1, "Verbindung"},
        {Form.Label2, "Kommando"},
        {Form.Label3, "(Adresse, Kommando-Port, Ereignis-Port)"},
        {Form.Label4, "(ID, Parameter getrennt durch Semikolon)"},
        {Form.Label5, "Ereignisse"},
        {Form.CommandResultLabel, "%s"},
    };
    for (const auto &[Label, Name] : Cases) {
        QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(Label);
        ASSERT_NE(Face, nullptr) << Name;
        EXPECT_EQ(Face->role(), QAccessible::StaticText) << Name;
        EXPECT_EQ(Face->text(QAccessible::Name), QString::fromUtf8(Name));
        // Accessibility rectangles are in screen coordinates, so the label's own origin is mapped
        // to global before comparing.
        EXPECT_EQ(Face->rect(), QRect(Label->mapToGlobal(QPoint(0, 0)), Label->size())) << Name;
    }
}

// Darkness summed over an image: 255 minus the grey value of each pixel.
long Ink(const QImage &Image)
{
    // White adds 0 and black 255, so a black square of 10 x 10 pixels gives 25500.
    long Sum = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X)
            Sum += 255 - qGray(Image.pixel(X, Y));
    return Sum;
}

TEST_F(Window, BoldHeadingsCarryClearlyMoreInkThanRegularText)
{
    // The same word in the form's regular font, on the same background.
    TLabel Regular(&Form);
    // Regular is a child of the form but lives on the stack. It is destroyed before the form and
    // takes itself off the parent's list, so it is not deleted twice.
    Regular.setFont(Form.font());
    Regular.SetCaption(QStringLiteral("Verbindung"));
    Regular.move(200, 300);
    // A child added after its parent was shown stays hidden until it is shown itself.
    Regular.show();
    const QImage Bold = Form.Label1->grab().toImage();
    const QImage Plain = Regular.grab().toImage();
    // A blank picture would make the ratio below a division by zero.
    ASSERT_GT(Ink(Plain), 0);
    // Keeps the measured ratio in the test report even when the check passes, which shows how
    // close it is to the limit.
    RecordProperty("InkRatio", QString::number(double(Ink(Bold)) / double(Ink(Plain))).toStdString());
    // Regular ink of 1000 requires at least 1300 in the heading.
    EXPECT_GE(double(Ink(Bold)) / double(Ink(Plain)), 1.3) << "bold " << Ink(Bold) << ", regular " << Ink(Plain);
}

} // namespace

// Widgets need an application object before the first one is built, so the run goes through
// RunWindowTests instead of gtest's stock main.
int main(int Argc, char **Argv)
{
    return RunWindowTests(Argc, Argv);
}

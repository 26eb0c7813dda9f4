#include "Dialogs.h"
#include "Forms.h"
#include "Unit1.h"

#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

struct Window : ::testing::Test {
    TForm1 Form;
    void SetUp() override
    {
        Form.show();
        Form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
        WaitUntil([&] { return QApplication::focusWidget() != nullptr; }, 2000);
    }
};

TEST_F(Window, StartsWithItsDefaults)
{
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Brenvo-Control"));
    EXPECT_EQ(Form.size(), QSize(454, 426));
    EXPECT_TRUE(Form.ConnectButton->isVisible());
    EXPECT_FALSE(Form.DisconnectButton->isVisible());
    EXPECT_EQ(Form.ConnectButton->geometry(), Form.DisconnectButton->geometry());
    EXPECT_EQ(Form.HostEdit->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Form.CommandPortEdit->text(), QStringLiteral("31285"));
    EXPECT_EQ(Form.EventPortEdit->text(), QStringLiteral("31286"));
    EXPECT_EQ(Form.CommandIDEdit->text(), QStringLiteral("1"));
    EXPECT_EQ(Form.CommandParamEdit->text(), QString());
    EXPECT_EQ(Form.CommandResultLabel->Caption(), QStringLiteral("%s"));
    EXPECT_EQ(Form.EventMemo->LinesCount(), 0);
    EXPECT_TRUE(Form.EventMemo->Text().isEmpty());
    EXPECT_TRUE(Form.EventMemo->isReadOnly());
    EXPECT_EQ(QApplication::focusWidget(), Form.ConnectButton);
    const QRect Area = Form.screen()->availableGeometry();
    EXPECT_EQ(Form.pos(), Area.topLeft() + QPoint((Area.width() - 454) / 2, (Area.height() - 426) / 2));
    EXPECT_EQ(Form.font().pixelSize(), 11);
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
    for (QWidget *W : Form.findChildren<QWidget *>())
        if (W->parentWidget() == &Form)
            Before[W] = W->geometry();
    Form.resize(554, 426);
    for (auto &[W, G] : Before) {
        if (W == Form.CommandResultLabel || W == Form.EventMemo)
            EXPECT_EQ(W->geometry(), G.adjusted(0, 0, 100, 0)) << W->objectName().toStdString();
        else
            EXPECT_EQ(W->geometry(), G) << W->objectName().toStdString();
    }
    Form.resize(554, 526);
    EXPECT_EQ(Form.EventMemo->geometry(), Before[Form.EventMemo].adjusted(0, 0, 100, 100));
    EXPECT_EQ(Form.CommandResultLabel->geometry(), Before[Form.CommandResultLabel].adjusted(0, 0, 100, 0));
    EXPECT_EQ(Form.SendButton->geometry(), Before[Form.SendButton]);
}

TEST_F(Window, CannotBeMadeSmallerThanItsMinimum)
{
    EXPECT_EQ(Form.minimumSize(), QSize(470 - 16, 352 - 39));
    Form.resize(100, 100);
    EXPECT_EQ(Form.size(), QSize(454, 313));
}

QList<QWidget *> TabWalk(TForm1 &Form, int Steps)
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
    const QList<QWidget *> NotConnected{Form.ConnectButton, Form.HostEdit,         Form.CommandPortEdit,
                                        Form.EventPortEdit, Form.CommandIDEdit,    Form.CommandParamEdit,
                                        Form.SendButton,    Form.EventMemo,        Form.SearchButton,
                                        Form.ConnectButton};
    EXPECT_EQ(TabWalk(Form, 10), NotConnected);

    Form.DisconnectButton->setVisible(true);
    Form.ConnectButton->setVisible(false);
    Form.HostEdit->setFocus();
    const QList<QWidget *> Connected{Form.HostEdit,   Form.CommandPortEdit, Form.EventPortEdit,
                                     Form.CommandIDEdit, Form.CommandParamEdit, Form.SendButton,
                                     Form.EventMemo, Form.SearchButton,   Form.DisconnectButton,
                                     Form.HostEdit};
    EXPECT_EQ(TabWalk(Form, 10), Connected);
}

TEST_F(Window, EnterInAFieldClicksNothingButEnterOnAButtonClicksIt)
{
    QList<QSignalSpy *> Spies;
    for (QPushButton *B : {Form.ConnectButton, Form.SendButton, Form.SearchButton, Form.DisconnectButton})
        Spies << new QSignalSpy(B, &QPushButton::clicked);
    Form.CommandParamEdit->setFocus();
    QTest::keyClick(Form.CommandParamEdit, Qt::Key_Return);
    QTest::keyClick(Form.CommandParamEdit, Qt::Key_Enter);
    QTest::keyClick(Form.HostEdit, Qt::Key_Escape);
    for (QSignalSpy *S : Spies)
        EXPECT_EQ(S->count(), 0);

    // "Senden" without a connection only shows a box, so it is safe to press.
    Form.SendButton->setFocus();
    for (const auto Key : {Qt::Key_Return, Qt::Key_Space}) {
        const BoxSeen Box = WithBox([&] { QTest::keyClick(Form.SendButton, Key); });
        EXPECT_TRUE(Box.Shown);
    }
    EXPECT_EQ(Spies[1]->count(), 2);
    qDeleteAll(Spies);
}

TEST(ErrorBox, FullStopRule)
{
    const struct {
        const char *Message;
        const char *Shown;
    } Cases[] = {
        {"Fehler", "Fehler."},         {"Code 7", "Code 7."},   {"Achtung:", "Achtung:."},
        {"Wirklich?", "Wirklich?."},   {"Fertig.", "Fertig."},  {"Halt!", "Halt!"},
        {"(so)", "(so)"},              {"eins,", "eins,"},      {"Ende ", "Ende "},
        {"", ""},                      {"Zeile\r\n", "Zeile\r\n"}, {"Stra\xc3\x9f" "e", "Stra\xc3\x9f" "e."},
    };
    for (const auto &C : Cases) {
        const auto Failure = std::make_exception_ptr(Exception(QString::fromUtf8(C.Message)));
        EXPECT_EQ(ErrorBoxText(Failure), QString::fromUtf8(C.Shown)) << C.Message;
    }
}

TEST(ErrorBox, InnermostNonEmptyMessageAndSilentAbort)
{
    Exception Outer(QStringLiteral("außen"));
    Exception Middle(QStringLiteral("mitte"));
    Middle.SetInnerException(std::make_exception_ptr(Exception(QStringLiteral("innen"))));
    Outer.SetInnerException(std::make_exception_ptr(Middle));
    EXPECT_EQ(ErrorBoxText(std::make_exception_ptr(Outer)), QStringLiteral("innen."));

    Exception EmptyInner(QStringLiteral("außen"));
    EmptyInner.SetInnerException(std::make_exception_ptr(Exception(QString())));
    EXPECT_EQ(ErrorBoxText(std::make_exception_ptr(EmptyInner)), QStringLiteral("außen."));

    const BoxSeen Abort = WithBox([] { Application.HandleException(std::make_exception_ptr(EAbort(QStringLiteral("x")))); });
    EXPECT_FALSE(Abort.Shown);
}

TEST(ErrorBox, ShowsMessageTitleErrorIconAndOk)
{
    const BoxSeen Box = WithBox([] {
        Application.Guarded([] { throw EConvertError(QStringLiteral("'abc' ist kein gültiger Integerwert")); });
    });
    ASSERT_TRUE(Box.Shown);
    EXPECT_EQ(Box.Text, QStringLiteral("'abc' ist kein gültiger Integerwert."));
    EXPECT_EQ(Box.Title, Application.Title());
    EXPECT_EQ(Box.Icon, QMessageBox::Critical);
    EXPECT_EQ(Box.Buttons, QStringList{"OK"});
}

TEST(InformationBox, ShowsTextUnchangedWithTitleNoIconAndOk)
{
    const BoxSeen Box = WithBox([] { ShowMessage(QStringLiteral("Kein aktives Brenvo gefunden.")); });
    ASSERT_TRUE(Box.Shown);
    EXPECT_EQ(Box.Text, QStringLiteral("Kein aktives Brenvo gefunden."));
    EXPECT_EQ(Box.Title, Application.Title());
    EXPECT_EQ(Box.Icon, QMessageBox::NoIcon);
    EXPECT_EQ(Box.Buttons, QStringList{"OK"});
}

TEST(InformationBox, HandOversKeepRunningWhileItIsOpen)
{
    bool Ran = false;
    std::thread Worker;
    const BoxSeen Box = WithBox([] { ShowMessage(QStringLiteral("offen")); },
                                [&] {
                                    Worker = std::thread([&] { TThread::Synchronize(nullptr, [&] { Ran = true; }); });
                                    WaitUntil([&] { return Ran; });
                                });
    Worker.join();
    EXPECT_TRUE(Box.Shown);
    EXPECT_TRUE(Ran);
}

TEST(Caption, PrefixRule)
{
    const struct {
        const char *Caption;
        const char *Shown;
        int Underlined;
    } Cases[] = {
        {"A&B", "AB", 1},     {"A&&B", "A&B", -1},  {"&&&x", "&x", 1}, {"x&", "x", -1},
        {"<b>x</b>", "<b>x</b>", -1}, {"%s", "%s", -1}, {"", "", -1},   {"a&b&c", "abc", 1},
    };
    for (const auto &C : Cases) {
        const TCaptionDisplay D = CaptionDisplay(QString::fromUtf8(C.Caption));
        EXPECT_EQ(D.Text, QString::fromUtf8(C.Shown)) << C.Caption;
        EXPECT_EQ(D.Underlined, C.Underlined) << C.Caption;
    }
}

TEST(Caption, LabelShowsMarkupAsPlainCharacters)
{
    TLabel Html, X;
    Html.SetCaption(QStringLiteral("<b>x</b>"));
    X.SetCaption(QStringLiteral("x"));
    EXPECT_EQ(Html.size().width(), QFontMetrics(Html.font()).horizontalAdvance(QStringLiteral("<b>x</b>")));
    Html.resize(X.size());
    EXPECT_NE(Html.grab().toImage(), X.grab().toImage());
}

TEST(Title, DerivedFromProgramFileName)
{
    EXPECT_EQ(TitleFromProgramPath(QStringLiteral("/opt/x/BrenvoControl")), QStringLiteral("Brenvocontrol"));
    EXPECT_EQ(TitleFromProgramPath(QStringLiteral("C:/x/BrenvoControl.exe")), QStringLiteral("Brenvocontrol"));
    EXPECT_EQ(TitleFromProgramPath(QStringLiteral("/a.b/my.Tool.exe")), QStringLiteral("my"));
    EXPECT_EQ(TitleFromProgramPath(QStringLiteral("/x/bRENVO")), QStringLiteral("brenvo"));
}

TEST(QtTexts, AreGerman)
{
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Kopieren"));
    EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "Select All"), QStringLiteral("Alles auswählen"));
}

} // namespace

int main(int Argc, char **Argv)
{
    return RunWindowTests(Argc, Argv);
}

// The window framework stand-ins on their own: boxes, the exception guard,
// the caption rule, the title rule and Qt's German texts.
#include "runtime/Classes.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <QTest>

#include <thread>

namespace {

TEST(ErrorBox, SilentAbortShowsNoBox)
{
    const BoxSeen Abort =
        WithBox([] { Application.HandleException(std::make_exception_ptr(EAbort(QStringLiteral("x")))); });
    EXPECT_FALSE(Abort.Shown);
}

TEST(ErrorBox, ShowsMessageTitleErrorIconAndOk)
{
    const BoxSeen Box = WithBox([] {
        Application.Guarded([] { throw EConvertError(QStringLiteral("'abc' ist kein gültiger Integerwert")); });
    });
    ASSERT_TRUE(Box.Shown);
    // The thrown message has no full stop and the box text ends in one, so the guard's path adds
    // it; ShowMessage below leaves its text alone.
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
    // The second callable runs while the box is open. Waiting there for Ran proves that the box's
    // own loop still serves Synchronize; waiting after WithBox would pass even if the hand-over
    // had been held up until the box closed.
    const BoxSeen Box = WithBox([] { ShowMessage(QStringLiteral("offen")); },
                                [&] {
                                    Worker = std::thread([&] { TThread::Synchronize(nullptr, [&] { Ran = true; }); });
                                    EXPECT_TRUE(WaitUntil([&] { return Ran; }));
                                });
    // Join before Worker leaves scope: destroying a thread that is still joinable ends the
    // program.
    Worker.join();
    EXPECT_TRUE(Box.Shown);
    EXPECT_TRUE(Ran);
}

TEST(Caption, PrefixRule)
{
    // Underlined is an index into the shown text, not the caption, and -1 means none. In "&&&x"
    // the first two signs give a literal "&" and the third marks x, now at index 1. In "a&b&c"
    // both single signs vanish but the first one decides, so b at index 1 is underlined. A lone
    // sign at the end is dropped.
    const struct {
        const char *Caption;
        const char *Shown;
        int Underlined;
    } Cases[] = {
        {"A&B", "AB", 1}, {"A&&B", "A&B", -1}, {"&&&x", "&x", 1},   {"x&", "x", -1}, {"<b>x</b>", "<b>x</b>", -1},
        {"%s", "%s", -1}, {"", "", -1},        {"a&b&c", "abc", 1},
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
    // The width must cover the tags too; read as rich text, the label would need room for the x
    // alone.
    EXPECT_EQ(Html.size().width(), QFontMetrics(Html.font()).horizontalAdvance(QStringLiteral("<b>x</b>")));
    // Images of different sizes are never equal, so both labels get the same size before their
    // pixels are compared.
    Html.resize(X.size());
    EXPECT_NE(Html.grab().toImage(), X.grab().toImage());
}

TEST(LabelAccessible, StaticTextNamedExactlyByWhatItShows)
{
    // Line breaks and tabs become one space per character, so "\r\n" gives two spaces and "\t"
    // one.
    const struct {
        const char *Caption;
        const char *Name;
    } Cases[] = {
        {"Verbindung", "Verbindung"},
        {"A&B", "AB"},
        {"A&&B", "A&B"},
        {"x&", "x"},
        {"<b>x</b>", "<b>x</b>"},
        {"eins\r\nzwei\tdrei", "eins  zwei drei"},
        {"%s", "%s"},
        {"", ""},
    };
    QWidget Parent;
    auto *Label = new TLabel(&Parent);
    Label->move(16, 118);
    Parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Parent));
    // Fetched once and kept across all captions, so name and rectangle have to follow each
    // SetCaption.
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(Label);
    ASSERT_NE(Face, nullptr);
    EXPECT_EQ(Face->role(), QAccessible::StaticText);
    for (const auto &C : Cases) {
        Label->SetCaption(QString::fromUtf8(C.Caption));
        EXPECT_EQ(Face->text(QAccessible::Name), QString::fromUtf8(C.Name)) << C.Caption;
        EXPECT_EQ(Face->rect(), QRect(Label->mapToGlobal(QPoint(0, 0)), Label->size())) << C.Caption;
    }
}

// What a window's notification says, as a screen reader reads it; empty
// when it has none.
QStringList Notifications(QWidget &Window)
{
    QStringList Said;
    for (QObject *Child : Window.children())
        if (QAccessibleInterface *I = QAccessible::queryAccessibleInterface(Child);
            I && I->role() == QAccessible::Notification)
            Said << I->text(QAccessible::Name);
    return Said;
}

// A label's text that changes while it shows is said by a screen reader
// wherever the focus is: its window's notification takes the text (and is
// shown anew each time, also for the same text again).
TEST(LabelAccessible, AChangedTextIsAnnouncedWithoutTheFocus)
{
    QWidget Parent;
    auto *Label = new TLabel(&Parent);
    auto *Focus = new QPushButton(QStringLiteral("Senden"), &Parent);
    // Set before the window shows, so it must leave no notification behind.
    Label->SetCaption(QStringLiteral("vorher"));
    EXPECT_EQ(Notifications(Parent), QStringList()) << "nothing is said while the window does not show";
    Parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Parent));
    Focus->setFocus();
    Label->SetCaption(QStringLiteral("OK;1;abc"));
    EXPECT_EQ(Notifications(Parent), QStringList{"OK;1;abc"});
    Label->SetCaption(QStringLiteral("A&&B"));
    EXPECT_EQ(Notifications(Parent), QStringList{"A&B"}) << "one notification, saying what the label shows";
    EXPECT_TRUE(Focus->hasFocus());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Label)->text(QAccessible::Name), QStringLiteral("A&B"));
}

TEST(Title, DerivedFromProgramFileName)
{
    // The name is cut at its first dot, and dots in directories don't count: "/a.b/my.Tool.exe"
    // gives "my". The first letter keeps its case and the rest goes to lower case, so "bRENVO"
    // becomes "brenvo", not "Brenvo".
    EXPECT_EQ(TitleFromProgramPath(QStringLiteral("/opt/x/BrenvoControl")), QStringLiteral("Brenvocontrol"));
    EXPECT_EQ(TitleFromProgramPath(QStringLiteral("C:/x/BrenvoControl.exe")), QStringLiteral("Brenvocontrol"));
    EXPECT_EQ(TitleFromProgramPath(QStringLiteral("/a.b/my.Tool.exe")), QStringLiteral("my"));
    EXPECT_EQ(TitleFromProgramPath(QStringLiteral("/x/bRENVO")), QStringLiteral("brenvo"));
}

TEST(QtTexts, AreGerman)
{
    // Without a matching translation, translate returns the source text, so a German result shows
    // that Qt's own catalogue is loaded.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Kopieren"));
    EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "Select All"), QStringLiteral("Alles auswählen"));
}

} // namespace

int main(int Argc, char **Argv)
{
    return RunWindowTests(Argc, Argv);
}

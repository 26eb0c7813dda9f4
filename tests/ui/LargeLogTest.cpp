// The list over a log of more characters than an int holds: the screen
// reader's queries at the caret give the text there, never a wrapped
// offset, and the same place for every query.
#include "events/EventLog.h"
#include "ui/Memo.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTemporaryDir>

#include <climits>

TEST(LargeLog, TheScreenReaderReadsTheLineAtTheCaretPastWhatAnIntCounts)
{
#if defined(__SANITIZE_THREAD__)
    // Its one thread besides the window's is the spill thread, which the
    // log's own tests run under ThreadSanitizer; 2 GiB through its
    // allocator take half a minute and more on a busy machine.
    GTEST_SKIP() << "2 GiB of lines under ThreadSanitizer";
#endif
    QTemporaryDir Folder;
    TEventLog::TSettings S;
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    // Long lines reach 2^31 characters in a few thousand adds, put in as
    // UTF-8 (as the window's would be after their encoding).
    const QString Filler(1 << 20, u'x');
    constexpr int Lines = 2080;
    std::string Line;
    for (int I = 0; I < Lines; ++I) {
        Line = QStringLiteral("Zeile %1 ").arg(I).toStdString();
        Line.append(std::size_t(Filler.size()), 'x');
        Log.AddUtf8(Line, Line.size(), I);
    }
    ASSERT_GT(Log.Start(Log.Count()), qsizetype(INT_MAX));

    TMemo M;
    M.SetStore(&Log);
    QAccessibleTextInterface *T = QAccessible::queryAccessibleInterface(&M)->textInterface();
    ASSERT_TRUE(T);
    const struct {
        int Line;
        int Col;
    } Cases[] = {{Lines - 1, 3}, {Lines - 1, 0}, {1000, 7}, {1, 2}, {0, 0}, {Lines - 2, 1 << 19}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Line);
        M.SetSelection({C.Line, C.Col}, {C.Line, C.Col});
        const int Count = T->characterCount();
        const int Caret = T->cursorPosition();
        ASSERT_GT(Count, 0);
        ASSERT_GE(Caret, 0);
        ASSERT_LE(Caret, Count);
        const QString Head = QStringLiteral("Zeile %1 ").arg(C.Line);
        int Start = -1, End = -1;
        const QString AtCaret = T->textAtOffset(Caret, QAccessible::LineBoundary, &Start, &End);
        EXPECT_TRUE(AtCaret.startsWith(Head)) << AtCaret.left(20).toStdString();
        EXPECT_EQ(AtCaret.size(), Head.size() + Filler.size() + 1); // with its break
        EXPECT_EQ(Start, Caret - C.Col);
        EXPECT_EQ(End, Start + AtCaret.size());
        EXPECT_EQ(T->text(Start, Start + Head.size()), Head);
        EXPECT_EQ(T->textAtOffset(Start, QAccessible::CharBoundary, &Start, &End), QStringLiteral("Z"));
        // The same place for the next queries, and a selection made there
        // lands there.
        EXPECT_EQ(T->cursorPosition(), Caret);
        T->setSelection(0, Caret - C.Col, Caret - C.Col + 5);
        EXPECT_EQ(M.SelectedText(), QStringLiteral("Zeile"));
        int SelStart = 0, SelEnd = 0;
        T->selection(0, &SelStart, &SelEnd);
        EXPECT_EQ(SelStart, Caret - C.Col);
        EXPECT_EQ(SelEnd, Caret - C.Col + 5);
        EXPECT_EQ(T->characterCount(), Count);
    }
}

#include "ui/Memo.h"
#include "ui/Forms.h"

#include "fixtures/WindowFixture.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

struct Memo : ::testing::Test {
    TMemo M;
    void SetUp() override
    {
        M.resize(421, 254);
        M.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&M));
        M.setFocus();
        for (const char *L : {"erste Zeile", "", "dritte Zeile mit Wort", "vierte"})
            M.LinesAdd(QString::fromUtf8(L));
        M.Refresh();
    }
    QPoint At(qsizetype Line, qsizetype Col) const
    {
        const QFontMetrics F = M.fontMetrics();
        const QString S = M.Line(Line);
        return QPoint(2 + F.horizontalAdvance(S.left(Col)), int(Line) * F.lineSpacing() + F.lineSpacing() / 2);
    }
};

TEST_F(Memo, AddingALineActsLikeLinesAdd)
{
    EXPECT_EQ(M.LinesCount(), 4);
    EXPECT_EQ(M.Lines(), (QStringList{"erste Zeile", "", "dritte Zeile mit Wort", "vierte"}));
    EXPECT_EQ(M.Text(), QStringLiteral("erste Zeile\n\ndritte Zeile mit Wort\nvierte\n"));
    EXPECT_EQ(M.Caret(), (TMemo::TPos{4, 0}));

    M.SetSelection({0, 0}, {2, 6});
    ASSERT_TRUE(M.HasSelection());
    M.LinesAdd(QString());
    EXPECT_FALSE(M.HasSelection()) << "adding cancels a selection";
    EXPECT_EQ(M.Caret(), (TMemo::TPos{5, 0}));
    EXPECT_EQ(M.Lines().last(), QString()) << "an empty event gives an empty line";
}

TEST_F(Memo, KeyboardSelectsAndCopies)
{
    QTest::keyClick(&M, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(M.Caret(), (TMemo::TPos{0, 0}));
    QTest::keyClick(&M, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(M.SelectedText(), QStringLiteral("er"));
    QTest::keyClick(&M, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(M.SelectedText(), QStringLiteral("erste Zeile\n\ndritte Zeile mit Wort"));
    QTest::keyClick(&M, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("erste Zeile\n\ndritte Zeile mit Wort"));

    QTest::keyClick(&M, Qt::Key_Left);
    EXPECT_FALSE(M.HasSelection());
    QTest::keyClick(&M, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(M.SelectedText(), M.Text());
    QTest::keyClick(&M, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&M, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(M.Caret().Line, 0);
    QTest::keyClick(&M, Qt::Key_PageDown);
    EXPECT_EQ(M.Caret().Line, 4);
    EXPECT_FALSE(M.HasSelection());
}

TEST_F(Memo, MouseSelectsByDragShiftClickAndDoubleClick)
{
    QWidget *V = M.viewport();
    QTest::mousePress(V, Qt::LeftButton, {}, At(0, 0));
    QTest::mouseMove(V, At(0, 5));
    QMouseEvent Move(QEvent::MouseMove, At(0, 5), V->mapToGlobal(At(0, 5)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(V, &Move);
    QTest::mouseRelease(V, Qt::LeftButton, {}, At(0, 5));
    EXPECT_EQ(M.SelectedText(), QStringLiteral("erste"));

    QTest::mouseClick(V, Qt::LeftButton, Qt::ShiftModifier, At(2, 6));
    EXPECT_EQ(M.SelectedText(), QStringLiteral("erste Zeile\n\ndritte"));

    QTest::mouseDClick(V, Qt::LeftButton, {}, At(2, 18));
    EXPECT_EQ(M.SelectedText(), QStringLiteral("Wort"));
}

TEST_F(Memo, ContextMenuIsGerman)
{
    QStringList Texts;
    QTimer::singleShot(50, [&] {
        if (auto *Menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *A : Menu->actions())
                if (!A->isSeparator())
                    Texts << A->text();
            Menu->close();
        }
    });
    QContextMenuEvent E(QContextMenuEvent::Mouse, At(0, 1), M.viewport()->mapToGlobal(At(0, 1)));
    QApplication::sendEvent(M.viewport(), &E);
    EXPECT_EQ(Texts, (QStringList{"&Kopieren", "Alles auswählen"}));
}

TEST_F(Memo, VeryLongLineWidensTheScrollRange)
{
    M.LinesAdd(QString(100000, u'w'));
    M.Refresh();
    const int Wide = M.horizontalScrollBar()->maximum();
    const int LineWidth = M.fontMetrics().horizontalAdvance(QString(100000, u'w'));
    EXPECT_NEAR(Wide, LineWidth + 4 - M.viewport()->width(), 400);
    EXPECT_EQ(M.horizontalScrollBar()->value(), 0) << "the view follows the caret to the start of the last line";
    EXPECT_EQ(M.verticalScrollBar()->value(), M.verticalScrollBar()->maximum());
}

TEST_F(Memo, AccessibleTextIsTheLinesWithTheirBreaks)
{
    QAccessibleInterface *A = QAccessible::queryAccessibleInterface(&M);
    ASSERT_NE(A, nullptr);
    QAccessibleTextInterface *T = A->textInterface();
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->characterCount(), M.Text().size());
    EXPECT_EQ(T->text(0, T->characterCount()), M.Lines().join(u'\n') + u'\n');
    EXPECT_EQ(T->cursorPosition(), T->characterCount());
    M.SetSelection({2, 7}, {2, 12});
    int S = -1, E = -1;
    T->selection(0, &S, &E);
    EXPECT_EQ(T->text(S, E), QStringLiteral("Zeile"));
    EXPECT_TRUE(A->state().readOnly);
}

TEST_F(Memo, AppendingRepaintsAtMostOncePerFrame)
{
    int Paints = 0;
    struct Counter : QObject {
        int *N;
        bool eventFilter(QObject *, QEvent *E) override
        {
            if (E->type() == QEvent::Paint)
                ++*N;
            return false;
        }
    } Filter;
    Filter.N = &Paints;
    M.viewport()->installEventFilter(&Filter);
    QElapsedTimer T;
    T.start();
    for (int I = 0; I < 500; ++I) {
        M.LinesAdd(QStringLiteral("Zeile %1").arg(I));
        QCoreApplication::processEvents(); // one hand-over's turn of the event loop
    }
    const qint64 Ms = T.elapsed();
    EXPECT_LE(Paints, 2 + Ms / 16) << Paints << " paints in " << Ms << " ms";
    M.viewport()->removeEventFilter(&Filter);
}

TEST(LineStore, HoldsLinesCompactly)
{
    TLineStore S;
    const QString Line = QStringLiteral("Ereignis 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQ");
    ASSERT_EQ(Line.size(), 64);
    for (int I = 0; I < 200000; ++I)
        S.Add(Line);
    EXPECT_EQ(S.Line(123456), Line);
    EXPECT_LE(S.MemoryBytes() / 200000, std::size_t(2 * 64 + 32));
    S.Add(QStringLiteral("\u00DC") + QString(QChar(0xD800)));
    EXPECT_EQ(S.Line(S.Count() - 1), QStringLiteral("\u00DC") + QChar(0xFFFD));
}

} // namespace

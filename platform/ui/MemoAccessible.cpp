// The event list on the accessibility bus: read-only multi-line text with
// caret and selection, answered from the lines each query touches.
#include "ui/Accessible.h"
#include "ui/Memo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeySequence>

#include <algorithm>
#include <limits>

namespace {

// A few whole lines of the list as a text of their own, for Qt's own
// boundary rules (character, word, sentence, line). Qt counts a word or a
// sentence from one start of an item to the next, and a line that begins
// with a letter or a digit begins a word and a sentence in the whole text
// too. So a window reaching from the second such line before the offset's
// line to the second such line after it holds the item at the offset and
// the items either side, with the same boundaries as the whole text,
// shifted by the window's start.
class TTextWindow : public QAccessibleTextInterface {
public:
    // Lines First to Last (exclusive), each with its line break.
    TTextWindow(const TMemo &M, qsizetype First, qsizetype Last)
        : FStart(M.OffsetOf({First, 0})), FText(M.TextBetween({First, 0}, {Last, 0}))
    {
    }
    static TTextWindow Around(const TMemo &M, qsizetype Offset)
    {
        constexpr int Reach = 64; // lines looked at each way before taking the text's end
        // ... which is at most this far: a week's log is more than a string holds.
        constexpr qsizetype Farthest = 4096;
        const qsizetype Line = M.PosOf(Offset).Line;
        auto StartsItem = [&](qsizetype L) {
            const QString Text = M.Line(L);
            return !Text.isEmpty() && Text.at(0).isLetterOrNumber();
        };
        qsizetype First = Line, Found = 0;
        while (First > 0 && Found < 2 && Line - First < Reach)
            Found += StartsItem(--First) ? 1 : 0;
        if (Found < 2)
            First = std::max<qsizetype>(0, Line - Farthest);
        qsizetype Last = Line;
        Found = 0;
        while (Last + 1 < M.LinesCount() && Found < 2 && Last - Line < Reach)
            Found += StartsItem(++Last) ? 1 : 0;
        if (Found < 2)
            Last = std::min<qsizetype>(M.LinesCount(), Line + Farthest);
        return TTextWindow(M, First, Last);
    }
    qsizetype Start() const { return FStart; }

    QString text(int Start, int End) const override { return FText.mid(Start, End - Start); }
    int characterCount() const override { return int(FText.size()); }
    void selection(int, int *Start, int *End) const override { *Start = *End = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *Start, int *End) const override
    {
        *Start = *End = 0;
        return QString();
    }

private:
    qsizetype FStart = 0;
    QString FText;
};

// The accessible side of the list: its whole text, the caret and the
// selection, as the text interface presents them.
class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TMemoAccessible(TMemo *M) : QAccessibleWidget(M, QAccessible::EditableText) {}
    TMemo *Memo() const { return static_cast<TMemo *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType T) override
    {
        if (T == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(T);
    }
    // The owner's actions offered can be called without the menu, as a
    // screen reader's user or a test on a desktop without our key presses
    // would.
    const TMemoAction *Offered(const QString &Name) const
    {
        for (const TMemoAction &Action : Memo()->Actions())
            if (Action.Offered && Action.Text == Name)
                return &Action;
        return nullptr;
    }
    QStringList actionNames() const override
    {
        QStringList Names = QAccessibleWidget::actionNames();
        for (const TMemoAction &Action : Memo()->Actions())
            if (Action.Offered)
                Names << Action.Text;
        return Names;
    }
    void doAction(const QString &Name) override
    {
        if (const TMemoAction *Action = Offered(Name))
            Action->Do();
        else
            QAccessibleWidget::doAction(Name);
    }
    QStringList keyBindingsForAction(const QString &Name) const override
    {
        if (const TMemoAction *Action = Offered(Name))
            return {QKeySequence(Action->Key).toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(Name);
    }
    QAccessible::State state() const override
    {
        QAccessible::State S = QAccessibleWidget::state();
        S.readOnly = true;
        S.multiLine = true;
        S.selectableText = true;
        return S;
    }
    QString text(QAccessible::Text T) const override
    {
        if (T != QAccessible::Value)
            return QAccessibleWidget::text(T);
        return Base() == 0 && Memo()->CharacterCount() <= WindowChars ? Memo()->Text() : text(0, characterCount());
    }

    void selection(int I, int *Start, int *End) const override
    {
        *Start = *End = 0;
        if (I != 0 || !Memo()->HasSelection())
            return;
        const qsizetype A = Memo()->OffsetOf(Memo()->Anchor()), C = Memo()->OffsetOf(Memo()->Caret());
        *Start = Local(std::min(A, C));
        *End = Local(std::max(A, C));
    }
    int selectionCount() const override { return Memo()->HasSelection() ? 1 : 0; }
    void addSelection(int Start, int End) override { setSelection(0, Start, End); }
    void removeSelection(int) override { Memo()->SetSelection(Memo()->Caret(), Memo()->Caret()); }
    void setSelection(int, int Start, int End) override
    {
        const qsizetype B = Base();
        Memo()->SetSelection(Memo()->PosOf(B + Start), Memo()->PosOf(B + End));
    }
    int cursorPosition() const override { return Local(Memo()->OffsetOf(Memo()->Caret())); }
    void setCursorPosition(int Position) override
    {
        const TMemo::TPos P = Memo()->PosOf(Base() + Position);
        Memo()->SetSelection(P, P);
    }
    // Every query is answered from the lines it touches, never from the
    // whole text, so a screen reader stays fast with a day's events.
    QString text(int Start, int End) const override
    {
        if (End < 0 || End > characterCount())
            End = characterCount();
        if (Start < 0 || Start >= End)
            return QString();
        const qsizetype B = Base();
        return Memo()->TextBetween(Memo()->PosOf(B + Start), Memo()->PosOf(B + End));
    }
    QString textBeforeOffset(int Offset, QAccessible::TextBoundaryType Type, int *Start, int *End) const override
    {
        return Around(Offset, Type, Start, End, &QAccessibleTextInterface::textBeforeOffset);
    }
    QString textAfterOffset(int Offset, QAccessible::TextBoundaryType Type, int *Start, int *End) const override
    {
        return Around(Offset, Type, Start, End, &QAccessibleTextInterface::textAfterOffset);
    }
    QString textAtOffset(int Offset, QAccessible::TextBoundaryType Type, int *Start, int *End) const override
    {
        return Around(Offset, Type, Start, End, &QAccessibleTextInterface::textAtOffset);
    }
    int characterCount() const override
    {
        return int(std::min<qsizetype>(Memo()->CharacterCount() - Base(), WindowChars));
    }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // No attributes anywhere: one run over the whole text. (An empty run at
    // every offset makes a screen reader speak nothing of a line.)
    QString attributes(int, int *Start, int *End) const override
    {
        *Start = 0;
        *End = characterCount();
        return QString();
    }

private:
    using TQuery = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int *, int *) const;

    // Offsets are ints here. A list with more characters than an int holds
    // is offered as a window of whole lines around the caret, the same for
    // every query until the caret leaves its middle half.
    static constexpr qsizetype WindowChars = qsizetype(1) << 30;
    qsizetype Base() const
    {
        const qsizetype Count = Memo()->CharacterCount();
        if (Count <= std::numeric_limits<int>::max() && FBase == 0)
            return 0;
        const qsizetype Want = WindowAround(Count, Memo()->OffsetOf(Memo()->Caret()), WindowChars, FBase);
        if (Want != FBase && Want > 0) {
            // From a line's start, so that the window holds whole lines.
            const qsizetype Line = Memo()->PosOf(Want).Line;
            FBase = Memo()->OffsetOf({Line, 0});
            if (FBase < Want && Line + 1 <= Memo()->LinesCount())
                FBase = Memo()->OffsetOf({Line + 1, 0});
        } else
            FBase = Want;
        return FBase;
    }
    int Local(qsizetype Offset) const { return int(std::clamp<qsizetype>(Offset - Base(), 0, characterCount())); }

    // Qt's own answer, worked out on the lines around the offset.
    QString Around(int Offset, QAccessible::TextBoundaryType Type, int *Start, int *End, TQuery Query) const
    {
        const int Count = characterCount();
        if (Offset < 0 || Offset > Count) {
            // Nothing there (Qt's own rules would loop for ever on some).
            *Start = *End = -1;
            return QString();
        }
        if (Offset == Count && Count > 0) {
            // The end of the text: nothing at or after it, and before it the
            // item that holds the last character. Qt's own rules loop for
            // ever on this offset for sentences.
            if (Query != &QAccessibleTextInterface::textBeforeOffset) {
                *Start = *End = Count;
                return QString();
            }
            return Around(Count - 1, Type, Start, End, &QAccessibleTextInterface::textAtOffset);
        }
        const qsizetype B = Base();
        if (Type == QAccessible::NoBoundary || Count == 0) {
            // The whole text, by definition (or the window of it).
            const TTextWindow Whole(*Memo(), Memo()->PosOf(B).Line, Memo()->PosOf(B + Count).Line);
            const QString Found = (Whole.*Query)(Offset, Type, Start, End);
            return Found;
        }
        const TTextWindow Window = TTextWindow::Around(*Memo(), B + Offset);
        const qsizetype Shift = Window.Start() - B;
        const QString Found = (Window.*Query)(int(B + Offset - Window.Start()), Type, Start, End);
        if (*Start >= 0)
            *Start = int(std::clamp<qsizetype>(*Start + Shift, 0, Count));
        if (*End >= 0)
            *End = int(std::clamp<qsizetype>(*End + Shift, 0, Count));
        return Found;
    }

    mutable qsizetype FBase = 0;
};

} // namespace

void TMemo::InstallAccessible()
{
    RegisterAccessible(staticMetaObject, [](QObject *O) -> QAccessibleInterface * {
        return new TMemoAccessible(static_cast<TMemo *>(O));
    });
}

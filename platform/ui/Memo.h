// The event list: a read-only, append-only list of text lines that stays
// fast however many lines it holds. Lines live in a compact store; painting
// touches only the visible lines and happens at most once per frame.
#pragma once

#include "runtime/LineStore.h"
#include "ui/TextPositions.h"

#include <QAbstractScrollArea>
#include <QAccessibleEvent>
#include <QKeySequence>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QMenu;

// An entry of the owner's in the list's context menu, after the list's own,
// with its key; Offered: also an action a screen reader lists (and calls by
// Text).
struct TMemoAction {
    QString Text;
    QKeySequence::StandardKey Key;
    std::function<void()> Do;
    bool Offered = false;
};

class TMemo : public QAbstractScrollArea, private ILineReader {
    Q_OBJECT

public:
    using TPos = TTextPos;

    explicit TMemo(QWidget *Parent = nullptr);
    ~TMemo() override;

    // Lines.Add: the line at the end, followed by a line break; the caret
    // moves to the end, a selection is cancelled, the view follows the end.
    void LinesAdd(const QString &Line);
    // The same, for a line that came at At (milliseconds since the epoch),
    // which the store keeps beside it.
    void LinesAdd(const QString &Line, std::int64_t At);
    // The lines as they are kept, with their times.
    const TLineList &Store() const { return *FStore; }
    // Where the lines are kept from now on: Lines, which must hold the
    // lines shown so far and outlive the list (or its own store again, with
    // null). Lines added go there.
    void SetStore(TLineList *Lines);
    // An entry of the owner's, in the order added; its key calls it.
    void AddAction(TMemoAction Action) { FActions.push_back(std::move(Action)); }
    const std::vector<TMemoAction> &Actions() const { return FActions; }
    // Entries of the owner's own made anew each time, added at the end of
    // the context menu.
    void SetOnContextMenu(std::function<void(QMenu &)> Add) { FOnContextMenu = std::move(Add); }
    qsizetype LinesCount() const { return FStore->Count(); }
    QString Line(qsizetype I) const { return FStore->Line(I); }
    // Every line followed by a line break.
    QString Text() const;

    bool isReadOnly() const { return true; }
    TPos Caret() const { return FCaret; }
    TPos Anchor() const { return FAnchor; }
    bool HasSelection() const { return FCaret != FAnchor; }
    QString SelectedText() const;
    void SelectAll();
    // A selection past this (UTF-16 units: some 32 MiB) does not go to the
    // clipboard: its text is made on the window's thread, which a copy at
    // this bound holds for some 35 ms, and a larger one may take more
    // memory than there is.
    static constexpr qsizetype MostCopied = qsizetype(16) << 20;
    // Copies the selection; past MostCopied it copies nothing and says so
    // at the list instead, in its tooltip's place.
    void CopyToClipboard() const;
    void SetSelection(TPos Anchor, TPos Caret);

    // Offsets into Text(), for the accessible text interface.
    qsizetype OffsetOf(TPos P) const;
    TPos PosOf(qsizetype Offset) const;
    qsizetype CharacterCount() const;
    // The text between two positions, in either order, line breaks as "\n".
    QString TextBetween(TPos A, TPos B) const { return ::TextBetween(*FStore, A, B); }

    std::size_t MemoryBytes() const { return FStore->MemoryBytes(); }

    // Brings scroll bars and the view up to date now instead of at the next
    // frame (tests, and before reading geometry).
    void Refresh();

protected:
    // Where the list's moves are told: a screen reader (through Qt's
    // accessibility), or a test that listens instead.
    virtual bool Listening() const;
    virtual void Tell(QAccessibleEvent &Event);

    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void keyPressEvent(QKeyEvent *E) override;
    void mousePressEvent(QMouseEvent *E) override;
    void mouseMoveEvent(QMouseEvent *E) override;
    void mouseDoubleClickEvent(QMouseEvent *E) override;
    void contextMenuEvent(QContextMenuEvent *E) override;
    void focusInEvent(QFocusEvent *E) override;
    void focusOutEvent(QFocusEvent *E) override;
    void changeEvent(QEvent *E) override;

private:
    // A line in the store, however it came: shown, the caret after it.
    void LineAdded(qsizetype Line, QStringView Text, std::int64_t At) override;
    // Its interface on the accessibility bus (MemoAccessible.cpp).
    static void InstallAccessible();
    qsizetype LineLength(qsizetype L) const { return LineLengthAt(*FStore, L); }
    QString LineText(qsizetype L) const { return L < FStore->Count() ? FStore->Line(L) : QString(); }
    int LineHeight() const;
    int VisibleLines() const;
    int TextWidth(const QString &S, qsizetype Cols) const;
    // Width for the scroll range, summed from cached character advances: a
    // line costs a few nanoseconds a character, not a text layout.
    int ApproxWidth(QStringView S);
    TPos HitTest(QPoint P) const;
    void MoveCaret(TPos P, bool Extend);
    // Tells a screen reader that the caret or the selection moved, as Qt's
    // own text controls do, when they differ from Caret and Anchor (the
    // state before the move).
    void ReportMoves(TPos Caret, TPos Anchor);
    void EnsureCaretVisible();
    void ScheduleRefresh();
    void UpdateScrollBars();

    TLineStore FOwnStore;
    TLineList *FStore = &FOwnStore;
    qsizetype FWidest = -1; // the line that set FMaxWidth
    TPos FCaret, FAnchor;
    int FMaxWidth = 0;
    std::array<std::uint16_t, 256> FAdvance{}; // in 64ths of a pixel, for this font
    bool FAdvancesKnown = false;
    bool FFollowEnd = false;
    QTimer FRefresh;
    std::vector<TMemoAction> FActions;
    std::function<void(QMenu &)> FOnContextMenu;
};

// What a copy too large for the clipboard says instead, of Lines selected.
QString TooMuchToCopyText(qsizetype Lines);

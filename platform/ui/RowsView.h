// Rows of one height, any number of them, drawn by their owner: the view
// holds where it stands, the caret and the selection as ranges, and nothing
// for each row, so a week of rows costs what a screen of them does. On the
// accessibility bus it is a table of one column whose cells read as the
// owner names them.
#pragma once

#include <QAbstractScrollArea>

#include <functional>
#include <utility>
#include <vector>

class QAccessibleEvent;
class QPainter;

class TRowsView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // What the owner tells of its rows.
    struct TSource {
        std::function<qsizetype()> Count;
        // A row as a screen reader reads it.
        std::function<QString(qsizetype Row)> Name;
        // Paints Row into Rect, its background too.
        std::function<void(QPainter &P, const QRect &Rect, qsizetype Row, bool Selected)> Paint;
    };
    // Rows First to Last, both in.
    using TSpan = std::pair<qsizetype, qsizetype>;
    using TSpans = std::vector<TSpan>;

    explicit TRowsView(QWidget *Parent = nullptr);
    ~TRowsView() override;
    void SetSource(TSource Source);

    qsizetype RowCount() const;
    int RowHeight() const { return FRowHeight; }
    // Rows that fit the view whole (at least one).
    qsizetype PageRows() const;

    // The caret's row, or -1.
    qsizetype Current() const { return FCurrent; }
    // The caret on Row, which alone is selected then, scrolled into view.
    void SetCurrent(qsizetype Row);
    // The caret on Row; the selection and the view stay.
    void MoveCaret(qsizetype Row);

    // The selection, in order, no two spans touching.
    const TSpans &Selection() const { return FSelection; }
    bool HasSelection() const { return !FSelection.empty(); }
    bool IsSelected(qsizetype Row) const;
    // Selects First to Last, alone or beside what is selected.
    void Select(qsizetype First, qsizetype Last, bool Alone = true);
    void SelectAll();
    void ClearSelection();
    // Row out of the selection, or into it.
    void Unselect(qsizetype Row);
    void Toggle(qsizetype Row);
    // Row as a screen reader reads it.
    QString RowName(qsizetype Row) const;

    // The first row shown.
    qsizetype TopRow() const { return FTop; }
    // The row at Point of the viewport, or -1.
    qsizetype RowAt(const QPoint &Point) const;
    // Row's place in the viewport (empty when it is not shown).
    QRect RowRect(qsizetype Row) const;
    void ScrollTo(qsizetype Row);
    void ScrollToBottom();
    // Whether the last row shows.
    bool AtBottom() const;

    // What the owner's rows did: Count came in before the row that was At
    // (the caret, the selection and the view stay on their rows); or every
    // row may be another.
    void RowsInserted(qsizetype At, qsizetype Count);
    void RowsReset();

signals:
    void CurrentChanged(qsizetype Row);
    void SelectionChanged();
    // The operator moved the view (scroll bar, wheel, keys, mouse).
    void Moved();
    // The rows or the view's height changed how far it can scroll.
    void RangeChanged();

protected:
    void paintEvent(QPaintEvent *E) override;
    void resizeEvent(QResizeEvent *E) override;
    void keyPressEvent(QKeyEvent *E) override;
    void mousePressEvent(QMouseEvent *E) override;
    void mouseMoveEvent(QMouseEvent *E) override;
    void mouseReleaseEvent(QMouseEvent *E) override;
    void wheelEvent(QWheelEvent *E) override;
    void focusInEvent(QFocusEvent *E) override;
    void focusOutEvent(QFocusEvent *E) override;
    void changeEvent(QEvent *E) override;
    // Whether a screen reader listens, and telling it (a test listens).
    virtual bool Listening() const;
    virtual void Tell(QAccessibleEvent &Event);

private:
    qsizetype LastTop() const;
    void SetTop(qsizetype Top);
    void SyncBar();
    void BarMoved(int Value);
    // Moves the caret by the keys' rules: alone, extending from the anchor,
    // or (Ctrl) the caret only.
    void Go(qsizetype Row, Qt::KeyboardModifiers Mods);
    void SetSelection(TSpans Spans);
    void TellFocus();
    void TellFocusNow();
    void TellSelection();

    TSource FSource;
    int FRowHeight = 0;
    qsizetype FTop = 0;
    qsizetype FCurrent = -1;
    qsizetype FAnchor = -1;
    TSpans FSelection;
    bool FSettingBar = false;
    bool FTellQueued = false;
    qsizetype FLastTop = 0; // as last told
    // Rows past what the scroll bar's int holds map onto this many steps.
    static constexpr int BarSteps = 1 << 30;
};

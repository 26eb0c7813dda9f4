// The event viewer: a second window over the event log, which an operator
// opens to find, time and hold lines while they keep arriving. It copies no
// line: its rows are the log's lines that the filter lets through.
#pragma once

#include "events/EventLog.h"
#include "events/FilteredRows.h"
#include "runtime/Pattern.h"
#include "ui/StdCtrls.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QMenu;
class QPainter;
class TRowsView;
class TEventRules;
class TRulesDialog;
class TTimeline;
class TTimelineView;

// A main window of its own, so that a screen reader takes it for a window
// with a status bar (its counts), which it reads on demand.
// The viewer's controls: as the viewer holds them, and as a test (or a
// benchmark) reaches them.
struct TViewerControls {
    TEdit *FilterEdit = nullptr;
    QCheckBox *RegexBox = nullptr;
    QCheckBox *FollowBox = nullptr;
    QLabel *CountLabel = nullptr;
    QLabel *NewLinesLabel = nullptr;
    TLabel *FaultLabel = nullptr;
    TRowsView *RowsView = nullptr;
    TButton *SaveButton = nullptr;
    TButton *RulesButton = nullptr;
    TTimelineView *TimelineView = nullptr;
    QLabel *RangeLabel = nullptr; // "Zeitraum …", while one is chosen
    TButton *ClearRangeButton = nullptr;
};

class TEventViewer : public QMainWindow, private TViewerControls, private ILineReader {
    Q_OBJECT

public:
    TEventViewer(const TEventLog &Log, QWidget *Parent = nullptr);
    ~TEventViewer() override;

    // Takes in what came since the last look; a timer calls it while the
    // viewer shows.
    void TakeInArrivals();
    // Whether a filter is still working through the log (on threads of its
    // own, the newest lines first).
    bool Scanning() const { return FRows->Scanning(); }
    // Lines that match / all lines; marks are not counted.
    qsizetype Matching() const { return FRows->Matching(); }

    // The lines the filter shows (every line without one) up to now, each
    // as time TAB text and a line feed, as UTF-8, through a file that is
    // replaced only once all of it is written, on a thread of its own
    // (SaveLogLines); false when cancelled. Raises Exception with the
    // system's words when it cannot be written.
    bool SaveRows(const QString &Path, const std::function<bool()> &AfterPiece = {});
    // "Speichern …": the save dialog (unless Path is given), then SaveRows;
    // a failure shows the error box.
    void SaveAs(QString Path = QString());
    // The selected rows as text, one a line, with or without their times.
    QString SelectedText(bool WithTimes) const;
    // Ctrl+C and "Kopieren …": the selected rows to the clipboard, unless
    // their text passes the list's bound for a copy; the status line says
    // so then, and how many rows there are.
    void CopySelected(bool WithTimes);
    // Entries of the owner's own, added at the end of the context menu.
    void SetOnContextMenu(std::function<void(QMenu &)> Add) { FOnContextMenu = std::move(Add); }
    // The rules whose colours mark rows, and which "Regeln …" edits.
    void SetRules(TEventRules *Rules);
    // "Regeln …": the rules' dialog, opened or raised.
    TRulesDialog *ShowRules();
    // The line selected, following off (a report clicked); without the
    // filter when the filter hides it.
    void ShowLine(qsizetype Line);

    TFilteredRows *Rows() const { return FRows; }
    TTimeline *Timeline() const { return FTimeline; }
    // The rows only from the lines From to To (ms, To excluded), as a drag
    // over the timeline chooses them; ClearTimeRange gives every line back.
    void SetTimeRange(std::int64_t From, std::int64_t To);
    void ClearTimeRange();
    // The colour behind Row: its first marking rule's, or none.
    QColor RowColour(qsizetype Row) const;
    const TViewerControls &Controls() const { return *this; }

protected:
    bool eventFilter(QObject *Watched, QEvent *E) override;
    void showEvent(QShowEvent *E) override;
    void hideEvent(QHideEvent *E) override;

private:
    // As a reader of the log: what comes is taken in a moment later, many
    // lines at once, while the viewer shows.
    void LineAdded(qsizetype, QStringView, std::int64_t) override { ArrivalsCame(); }
    void MarkAdded(std::size_t) override { ArrivalsCame(); }
    void ArrivalsCame()
    {
        if (!FArrivalsTimer.isActive() && isVisible())
            FArrivalsTimer.start();
    }
    // Adds what arrived since to "+N neue Zeilen" while on hold.
    void CountNewLines();
    // The selection as ranges of rows (first, last), in order.
    const std::vector<std::pair<qsizetype, qsizetype>> &SelectedSpans() const;
    // What SelectedText would give, in UTF-16 units, counted until it is
    // past Bound; Rows gets the rows selected.
    qsizetype SelectedSize(bool WithTimes, qsizetype Bound, qsizetype &Rows) const;

    void FilterChanged();
    void RowsCameIn();
    void Follow(bool On);
    void NoteUserMove();
    void JumpToMatch(int Direction);
    void PaintRow(QPainter &P, const QRect &Rect, qsizetype Row, bool Selected) const;
    void ShowCounts();
    void ShowContextMenu(const QPoint &At);
    void SelectWantedLine();
    // The timeline counts what the filter and the rules mark.
    void CountSeries();
    // The rows in view, as the timeline's band.
    void ShowBand();

    const TEventLog &FLog;
    TFilteredRows *FRows;
    TTimeline *FTimeline;
    std::vector<std::pair<const void *, qsizetype>> FSeriesRules; // the patterns the timeline counts
    qsizetype FNewSinceHold = 0;
    qsizetype FArrivedSeen = 0; // of FRows->ArrivedMatching(), counted already
    bool FAnnounceWhenDone = false;
    bool FAnnounceRange = false;
    bool FScrolling = false; // the viewer moves its own view
    QTimer FArrivalsTimer;
    std::function<void(QMenu &)> FOnContextMenu;
    TEventRules *FRules = nullptr;
    TRulesDialog *FRulesDialog = nullptr;
    qsizetype FWantedLine = -1; // to be selected once the rows hold it
};

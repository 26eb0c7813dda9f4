// The event viewer: a second window over the event list's own store, which
// an operator opens to find, time and hold lines while they keep arriving.
// It copies no line: its rows are indexes into the store.
#pragma once

#include "runtime/Pattern.h"
#include "events/EventLog.h"
#include "ui/StdCtrls.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QMenu;
class QTableView;
class TEventRules;
class TRulesDialog;

// A time as the viewer shows it: local, "hh:mm:ss.zzz", with the date in
// front where the lines span more than one day.
QString EventTimeText(std::int64_t At, bool WithDate);

// The rows: line indexes into the store (>= 0) and marks (-1 - index).
class TEventRows : public QAbstractListModel {
public:
    explicit TEventRows(const TEventLog &Log) : FStore(Log), FMarks(Log.Marks()) {}

    int rowCount(const QModelIndex &Parent = {}) const override { return Parent.isValid() ? 0 : int(FRows.size()); }
    // Qt::BackgroundRole: the colour of the first rule that marks the line.
    QVariant data(const QModelIndex &Index, int Role) const override;

    bool IsMark(int Row) const { return FRows[std::size_t(Row)] < 0; }
    // The line's index in the store, or -1 for a mark.
    qsizetype LineOf(int Row) const { return FRows[std::size_t(Row)] < 0 ? -1 : qsizetype(FRows[std::size_t(Row)]); }
    void SetRules(const TEventRules *Rules) { FRules = Rules; }
    // The line's text (or the mark's, between dashes), and its time.
    QString Text(int Row) const;
    std::int64_t Time(int Row) const;
    // Time and text as the row shows them.
    QString DisplayText(int Row) const
    {
        return EventTimeText(Time(Row), FWithDate) + QStringLiteral("  ") + Text(Row);
    }

    void Clear();
    // Appends rows in one insertion.
    void Append(const std::vector<std::int64_t> &Rows);
    void SetWithDate(bool WithDate);
    bool WithDate() const { return FWithDate; }

private:
    const TEventLog &FStore;
    const std::vector<TEventMark> &FMarks;
    std::vector<std::int64_t> FRows;
    bool FWithDate = false;
    const TEventRules *FRules = nullptr;
};

// A main window of its own, so that a screen reader takes it for a window
// with a status bar (its counts), which it reads on demand.
class TEventViewer : public QMainWindow {
    Q_OBJECT

public:
    TEventViewer(const TEventLog &Log, QWidget *Parent = nullptr);

    // Takes in what came since the last look; a timer calls it while the
    // viewer shows.
    void TakeInArrivals();
    // Whether a filter is still working through the store (it does so in
    // slices, between which the window takes input).
    bool Scanning() const { return FScanned < FStore.Count(); }
    // Lines that match / all lines; marks are not counted.
    qsizetype Matching() const { return FMatching; }

    // The rows shown, each as time TAB text and a line feed, as UTF-8,
    // through a file that is replaced only once all of it is written.
    // Raises Exception with the system's words when it cannot be written.
    void SaveRows(const QString &Path) const;
    // "Speichern …": the save dialog (unless Path is given), then SaveRows;
    // a failure shows the error box.
    void SaveAs(QString Path = QString());
    // The selected rows as text, one a line, with or without their times.
    QString SelectedText(bool WithTimes) const;
    // Entries of the owner's own, added at the end of the context menu.
    void SetOnContextMenu(std::function<void(QMenu &)> Add) { FOnContextMenu = std::move(Add); }
    // The rules whose colours mark rows, and which "Regeln …" edits.
    void SetRules(TEventRules *Rules);
    // "Regeln …": the rules' dialog, opened or raised.
    TRulesDialog *ShowRules();
    // The line selected, following off (a report clicked); without the
    // filter when the filter hides it.
    void ShowLine(qsizetype Line);

    // The controls, for the tests.
    TEdit *FilterEdit;
    QCheckBox *RegexBox;
    QCheckBox *FollowBox;
    QLabel *CountLabel;
    QLabel *NewLinesLabel;
    TLabel *FaultLabel;
    QTableView *RowsView;
    TButton *SaveButton;
    TButton *RulesButton;
    TEventRows *Rows() const { return FRows; }

protected:
    bool eventFilter(QObject *Watched, QEvent *E) override;
    void showEvent(QShowEvent *E) override;
    void hideEvent(QHideEvent *E) override;

private:
    void FilterChanged();
    void ScanSlice();
    void Follow(bool On);
    void NoteUserMove();
    void JumpToMatch(int Direction);
    void ShowCounts();
    void ShowContextMenu(const QPoint &At);
    void SelectWantedLine();

    const TEventLog &FStore;
    const std::vector<TEventMark> &FMarks;
    TEventRows *FRows;
    TPatternPtr FPattern; // null: every line
    qsizetype FScanned = 0;
    std::size_t FMarksTaken = 0;
    std::vector<std::int64_t> FPending; // found, not yet in the view
    QElapsedTimer FSinceInsert;
    qsizetype FMatching = 0;
    qsizetype FNewSinceHold = 0;
    bool FAnnounceWhenDone = false;
    bool FScrolling = false; // the viewer moves its own view
    bool FSliceQueued = false;
    QTimer FArrivalsTimer;
    std::function<void(QMenu &)> FOnContextMenu;
    TEventRules *FRules = nullptr;
    TRulesDialog *FRulesDialog = nullptr;
    qsizetype FWantedLine = -1; // to be selected once the rows hold it
};

// The rows of a view over the event log: the lines a filter lets through
// and the marks among them, in the log's order. A new filter goes over the
// closed blocks on worker threads, the newest first, so that the newest
// rows show at once while older ones come in above them; lines that arrive
// are matched as they come. The rows cost at most a bit a line, nothing
// for a filter that every line passes.
#pragma once

#include "events/BlockWorkers.h"
#include "events/EventLog.h"
#include "events/EventText.h"
#include "events/LineSet.h"
#include "runtime/Pattern.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// A mark as its row reads, between dashes.
inline QString MarkRowText(const TEventMark &Mark)
{
    return QStringLiteral("— ") + Mark.Text + QStringLiteral(" —");
}

class TFilteredRows : public QObject {
    Q_OBJECT

public:
    // Blocks that closed since the last look taken in a turn at most.
    static constexpr std::size_t MostBlocksATurn = 8192;

    explicit TFilteredRows(const TEventLog &Log, QObject *Parent = nullptr);
    ~TFilteredRows() override;

    // Rows shown: lines that match and the marks among them.
    qsizetype RowCount() const { return FRowCount; }

    bool IsMark(qsizetype Row) const { return Where(Row).Mark >= 0; }
    // The line's index in the log, or -1 for a mark.
    qsizetype LineOf(qsizetype Row) const { return Where(Row).Line; }
    // The row that shows Line, or -1.
    qsizetype RowOf(qsizetype Line) const;
    // Rows First to Last (both included), in order, without a search for
    // each: a line's row as Take(Line, -1), a mark's as Take(-1, Mark).
    void ForEachRow(qsizetype First, qsizetype Last, const std::function<void(qsizetype, qsizetype)> &Take) const;
    // The line's text (or the mark's, between dashes), and its time.
    QString Text(qsizetype Row) const;
    std::int64_t Time(qsizetype Row) const;
    // As a row reads: its time and its text.
    QString DisplayText(qsizetype Row) const
    {
        return EventTimeText(Time(Row), FWithDate) + QStringLiteral("  ") + Text(Row);
    }
    void SetWithDate(bool WithDate);
    bool WithDate() const { return FWithDate; }

    // The lines rows may come from: First to End (End excluded; -1: every
    // line from First on, those to come too). Marks count among them from
    // the one before First's line to the one after the last line's.
    struct TLineRange {
        qsizetype First = 0;
        qsizetype End = -1;
        friend bool operator==(const TLineRange &, const TLineRange &) = default;
    };

    // The filter (null: every line), for a new pass over the whole log.
    void SetPattern(TPatternPtr Pattern);
    const TPatternPtr &Pattern() const { return FPattern; }
    // The range, for a new pass with the same filter.
    void SetRange(TLineRange Range);
    const TLineRange &Range() const { return FRange; }
    // Takes in the lines and marks that came since; returns the lines of
    // them that match.
    qsizetype TakeInArrivals();
    // Whether closed blocks are still to be looked at or shown.
    bool Scanning() const { return FFrontier > 0 || FCatchingUp > 0 || FBehind; }
    // Lines that match, of those looked at so far.
    qsizetype Matching() const { return FMatching; }
    // Lines looked at so far.
    qsizetype LookedAt() const { return FLookedAt; }
    // Lines that match among those that arrived since the pass began, so
    // far: taken in, or matched by the workers for blocks that closed
    // unseen.
    qsizetype ArrivedMatching() const { return FArrivedMatching; }
    // The first line of this pass the filter gave up on (PCRE's limits),
    // as found, or -1; such a line is no row.
    qsizetype TooCostlyLine() const { return FTooCostlyLine; }
    std::size_t MemoryBytes() const;

signals:
    // A pass has looked at every closed block.
    void PassDone();
    // Count rows came in before the row that was At (older ones above,
    // newer ones at the end).
    void RowsInserted(qsizetype At, qsizetype Count);
    // Every row may be another now (a new filter).
    void RowsReset();
    // Rows read otherwise (with or without the date).
    void RowsRestyled();

private:
    struct TSegment {
        qsizetype FirstLine = 0;
        std::uint32_t Lines = 0;
        bool Known = false; // its lines looked at
        bool Shown = false; // its rows in the model
        std::uint32_t FirstMark = 0, Marks = 0;
        std::uint32_t Looked = 0; // lines looked at, while it is the tail
        TLineSet Rows;
        std::uint32_t RowCount() const { return Rows.Count() + Marks; }
    };
    struct TPlace {
        qsizetype Line = -1;
        qsizetype Mark = -1;
    };
    struct TResult {
        TLineSet Rows;
        qsizetype TooCostly = -1; // a line the filter gave up on
    };

    TPlace Where(qsizetype Row) const;
    // The segment holding Row and the row's place in it.
    std::size_t SegmentOfRow(std::int64_t Row, std::int64_t &Within) const;
    // Sum of the rows of segments before S.
    std::int64_t RowsBefore(std::size_t S) const;
    void AddRows(std::size_t S, std::int64_t Rows);
    void AppendSegment(std::int64_t Rows);
    // The tail's lines from its Looked to Count: matched in Lines, or with
    // no filter all of them (Lines may be null then).
    void MatchTail(TSegment &Tail, const TLogBlock *Lines, std::uint32_t Count);
    // A block's rows in Range, matched on a worker.
    static TResult Match(const TPattern &Pattern, const TLineRange &Range, const TLogBlock *Lines,
                         const TBlockRef &Ref);
    // A new pass with the filter and the range there are.
    void Restart();
    // How many of lines From to To (excluded) are in the range.
    qsizetype InRange(qsizetype From, qsizetype To) const;
    // Of the lines From to To of a segment that starts at FirstLine, those
    // in the range: Lo to Hi (empty when Lo >= Hi).
    static std::pair<std::uint32_t, std::uint32_t> Clip(const TLineRange &Range, qsizetype FirstLine,
                                                        std::uint32_t From, std::uint32_t To);
    // The marks that count among the rows: those from MarksFrom() on, up
    // to MarksTo().
    std::size_t MarksFrom() const { return FLog.MarksBefore(FRange.First); }
    std::size_t MarksTo() const { return FRange.End < 0 ? FLog.Marks().size() : FLog.MarksBefore(FRange.End + 1); }
    void TakeResults(std::vector<std::pair<std::size_t, TResult>> &Results);

    const TEventLog &FLog;     // its lines and marks on the window's thread
    const TLogBlocks &FBlocks; // what the workers read
    TPatternPtr FPattern;
    TLineRange FRange;
    std::vector<TSegment> FSegments; // the closed blocks, then the tail
    std::vector<std::int64_t> FTree; // row counts by segment, as a Fenwick tree
    std::size_t FFrontier = 0;       // segments from here on are shown, but for those catching up
    std::size_t FCatchingUp = 0;     // blocks that closed unseen, with the workers
    bool FBehind = false;            // closed blocks left for the next turns
    bool FBehindPosted = false;
    std::size_t FMarksTaken = 0;
    qsizetype FRowCount = 0;
    qsizetype FMatching = 0;
    qsizetype FLookedAt = 0;
    qsizetype FTooCostlyLine = -1;
    qsizetype FArrivedMatching = 0;
    std::vector<std::uint32_t> FCostly; // for one match of the tail
    bool FWithDate = false;

    // Last, so that it goes first: the workers end before what they read.
    TBlockWorkers<TResult> FWorkers;
};

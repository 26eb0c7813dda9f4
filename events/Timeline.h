// How the event log's lines lie over time, for the viewer's timeline: for
// each second that has lines, how many came then, how many of them the
// filter lets through and how many each rule marks, so that buckets of any
// width from a second up are sums of seconds. Closed blocks are counted on
// worker threads, the newest first; lines that arrive are counted as the
// timeline takes them in. What it keeps is a few numbers a second that has
// lines, whatever the zoom.
#pragma once

#include "events/BlockWorkers.h"
#include "events/EventLog.h"
#include "runtime/Pattern.h"

#include <QObject>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

class TTimeline : public QObject {
    Q_OBJECT

public:
    // One bucket's counts: lines, those the filter lets through (all of
    // them without a filter), each rule's hits, and the marks in it.
    struct TBucket {
        std::int64_t From = 0, To = 0; // ms since the epoch, To exclusive
        qsizetype Lines = 0;
        qsizetype Passing = 0;
        std::vector<qsizetype> Hits;
        qsizetype Marks = 0;
        friend bool operator==(const TBucket &, const TBucket &) = default;
    };

    explicit TTimeline(const TEventLog &Log, QObject *Parent = nullptr);

    // What is counted besides the lines: the filter (null: none) and the
    // rules' patterns; a new pass over the whole log.
    void SetSeries(TPatternPtr Filter, std::vector<TPatternPtr> Rules);
    // Takes in the lines that came since.
    void TakeInArrivals();
    // Whether closed blocks are still with the workers.
    bool Counting() const { return FPending > 0; }
    // The time of the first line and of the last (ms), or false with none.
    bool Span(std::int64_t &First, std::int64_t &Last) const;
    // Count buckets of Width ms, the first from From on.
    std::vector<TBucket> Buckets(std::int64_t From, std::int64_t Width, int Count) const;
    std::size_t Rules() const { return FRules.size(); }
    std::size_t MemoryBytes() const;

signals:
    // Counts came in (a block's, or lines taken in).
    void Changed();

private:
    // The seconds of a block's lines that have any: the second (from the
    // block's first), then the lines, those passing, and each rule's hits.
    struct TCounts {
        std::vector<std::uint32_t> Seconds; // Stride numbers a second
    };
    std::size_t Stride() const { return 3 + FRules.size(); }
    // Adds lines From to To of Lines (the block's, its first second Base)
    // to Into.
    static void Count(const TLogBlock &Lines, std::size_t From, std::size_t To, std::int64_t Base,
                      const TPatternPtr &Filter, const std::vector<TPatternPtr> &Rules,
                      std::vector<std::uint32_t> &Into);
    void TakeResults(std::vector<std::pair<std::size_t, TCounts>> &Results);
    // Adds block (or tail) C, its first second Base, to the buckets.
    void AddTo(const TCounts &C, std::int64_t Base, std::int64_t From, std::int64_t Width,
               std::vector<TBucket> &Into) const;

    const TEventLog &FLog;
    const TLogBlocks &FBlocks;
    TPatternPtr FFilter;
    std::vector<TPatternPtr> FRules;
    std::vector<TCounts> FBlockCounts; // a closed block's
    TCounts FTail;                     // the lines after them taken in so far
    std::size_t FTailLooked = 0;       // of the open block
    std::size_t FPending = 0;
    // Last, so that it goes first: the workers end before what they read.
    TBlockWorkers<TCounts> FWorkers;
};

// How the event log's lines lie over time, for the viewer's timeline: for
// each second, how many lines came then, how many of them the filter lets
// through and how many each rule marks, so that buckets of any width from a
// second up are sums of seconds. Closed blocks are counted on worker
// threads, the newest first, and their counts added in; lines that arrive
// are counted as the timeline takes them in. What it keeps is a page of
// narrow counts for each 64 seconds that have lines, whatever the zoom and
// however the log's blocks cut the seconds.
#pragma once

#include "events/BlockWorkers.h"
#include "events/EventLog.h"
#include "runtime/Pattern.h"

#include <QObject>

#include <cstdint>
#include <limits>
#include <map>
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
    // rules' patterns, each from its line in RulesFrom on (none given: from
    // the first); a new pass over the whole log.
    void SetSeries(TPatternPtr Filter, std::vector<TPatternPtr> Rules, std::vector<qsizetype> RulesFrom = {});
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
    // A block's (or a tail's) seconds that have lines, in order: the second
    // (from the block's first), then the lines, those passing, and each
    // rule's hits. Made by the workers, added into the pages at once.
    struct TCounts {
        std::vector<std::uint32_t> Seconds; // Stride numbers a second
    };
    std::size_t Stride() const { return 3 + FRules.size(); }
    // 64 seconds' counts, one column each of lines, those passing (only
    // with a filter: else all of them) and each rule's hits; 16 bits a
    // count until one needs more.
    static constexpr std::int64_t PageSeconds = 64;
    struct TPage {
        std::vector<std::uint16_t> Narrow;
        std::vector<std::uint32_t> Wide; // instead, once a count passed 65,535
        std::vector<std::uint64_t> Sums; // each column's over the page: for buckets that hold it whole
        std::uint32_t At(std::size_t I) const { return Wide.empty() ? Narrow[I] : Wide[I]; }
        void Add(std::size_t Row, std::size_t Column, std::uint32_t N);
    };
    std::size_t Columns() const { return (FFilter ? 2 : 1) + FRules.size(); }
    // Adds lines From to To of Lines (the block's, its first second Base,
    // its first line the log's FirstLine) to Into.
    static void Count(const TLogBlock &Lines, std::size_t From, std::size_t To, std::int64_t Base, qsizetype FirstLine,
                      const TPatternPtr &Filter, const std::vector<TPatternPtr> &Rules,
                      const std::vector<qsizetype> &RulesFrom, std::vector<std::uint32_t> &Into);
    void TakeResults(std::vector<std::pair<std::size_t, TCounts>> &Results);
    // Adds C, its first second Base, into the pages.
    void AddCounts(const TCounts &C, std::int64_t Base);

    const TEventLog &FLog;
    const TLogBlocks &FBlocks;
    TPatternPtr FFilter;
    std::vector<TPatternPtr> FRules;
    std::vector<qsizetype> FRulesFrom;
    std::map<std::int64_t, TPage> FPages; // by the first second / 64
    std::size_t FSeen = 0;                // closed blocks counted or with the workers
    std::size_t FTailLooked = 0;          // lines of the open block counted
    std::size_t FPending = 0;
    // Last, so that it goes first: the workers end before what they read.
    TBlockWorkers<TCounts> FWorkers;
};

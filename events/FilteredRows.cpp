/*
 * Maps the rows of a filtered log view to lines and marks, and back, while rows come in above and
 * below. Rows are held by segment, one for each closed block and a tail for the open one, with a
 * Fenwick tree over their counts to find a row's segment. Restart builds all of it for a new
 * filter or range and hands blocks to the workers; TakeResults shows what they found, and
 * TakeInArrivals grows the tail and closes it with its block. Tree and FRowCount are brought up to
 * date before RowsInserted or RowsReset goes out.
 */
#include "events/FilteredRows.h"

#include <QDateTime>

#include <algorithm>
#include <bit>
#include <climits>
#include <limits>

TFilteredRows::TFilteredRows(const TEventLog &Log, QObject *Parent)
    : QObject(Parent), FLog(Log), FBlocks(Log.Blocks()),
      FWorkers(this, Log.Blocks(), [this](std::vector<std::pair<std::size_t, TResult>> &R) { TakeResults(R); })
{
    // Needed even without a filter: Restart makes the tail and the tree's entry 0. With an empty
    // tree, FTree.size() - 1 in SegmentOfRow would wrap round.
    SetPattern(nullptr);
}

TFilteredRows::~TFilteredRows() = default;

// ---------------------------------------------------------------- rows

void TFilteredRows::AddRows(std::size_t S, std::int64_t Rows)
{
    for (std::size_t I = S + 1; I < FTree.size(); I += I & (~I + 1))
        FTree[I] += Rows;
}

std::int64_t TFilteredRows::RowsBefore(std::size_t S) const
{
    std::int64_t Sum = 0;
    for (std::size_t I = S; I > 0; I -= I & (~I + 1))
        Sum += FTree[I];
    return Sum;
}

void TFilteredRows::AppendSegment(std::int64_t Rows)
{
    const std::size_t I = FTree.size(); // its place, counted from 1
    const std::size_t Low = I & (~I + 1);
    // The new entry covers Low segments, itself the last, so the others' rows come from the
    // entries before it: the sixth takes Rows plus those of the fifth.
    FTree.push_back(Rows + RowsBefore(I - 1) - RowsBefore(I - Low));
}

// Goes down the tree in halving steps instead of summing segment by segment. Equal sums move on,
// so segments without rows are skipped: with counts 3, 0, 5, row 3 gives segment 2 and Within 0.
// Row must be below the sum of all rows, or the result is no index into FSegments.
std::size_t TFilteredRows::SegmentOfRow(std::int64_t Row, std::int64_t &Within) const
{
    std::size_t Pos = 0;
    const std::size_t N = FTree.size() - 1;
    for (std::size_t Step = N ? std::bit_floor(N) : 0; Step > 0; Step /= 2)
        if (Pos + Step <= N && FTree[Pos + Step] <= Row) {
            Pos += Step;
            Row -= FTree[Pos];
        }
    Within = Row;
    return Pos;
}

TFilteredRows::TPlace TFilteredRows::Where(qsizetype Row) const
{
    std::int64_t K = 0;
    const TSegment &S = FSegments[SegmentOfRow(Row, K)];
    const std::vector<TEventMark> &Marks = FLog.Marks();
    for (std::uint32_t J = 0; J < S.Marks; ++J) {
        const qsizetype At = Marks[S.FirstMark + J].After - S.FirstLine;
        const std::int64_t MarkRow = std::int64_t(S.Rows.Rank(std::uint32_t(At))) + J;
        if (K == MarkRow)
            return {-1, qsizetype(S.FirstMark + J)};
        if (K < MarkRow)
            return {S.FirstLine + qsizetype(S.Rows.Select(std::uint32_t(K - J))), -1};
    }
    return {S.FirstLine + qsizetype(S.Rows.Select(std::uint32_t(K - S.Marks))), -1};
}

void TFilteredRows::ForEachRow(qsizetype First, qsizetype Last,
                               const std::function<void(qsizetype, qsizetype)> &Take) const
{
    First = std::max<qsizetype>(First, 0);
    Last = std::min(Last, FRowCount - 1);
    if (First > Last)
        return;
    const std::vector<TEventMark> &Marks = FLog.Marks();
    std::int64_t K = 0;
    qsizetype Row = First;
    for (std::size_t S = SegmentOfRow(First, K); Row <= Last && S < FSegments.size(); ++S, K = 0) {
        const TSegment &Seg = FSegments[S];
        // Read from the tree, not from RowCount(): a segment not shown yet has no rows there and
        // is passed over.
        const std::int64_t Rows = RowsBefore(S + 1) - RowsBefore(S);
        // Where the segment's marks sit among its rows, as Where has it.
        auto MarkRow = [&](std::uint32_t J) {
            return std::int64_t(Seg.Rows.Rank(std::uint32_t(Marks[Seg.FirstMark + J].After - Seg.FirstLine))) + J;
        };
        std::uint32_t J = 0;
        while (J < Seg.Marks && MarkRow(J) < K)
            ++J;
        for (; K < Rows && Row <= Last; ++K, ++Row)
            if (J < Seg.Marks && MarkRow(J) == K)
                Take(-1, qsizetype(Seg.FirstMark + J++));
            else
                Take(Seg.FirstLine + qsizetype(Seg.Rows.Select(std::uint32_t(K - J))), -1);
    }
}

qsizetype TFilteredRows::RowOf(qsizetype Line) const
{
    if (Line < 0 || FSegments.empty())
        return -1;
    const auto After = std::upper_bound(FSegments.begin(), FSegments.end(), Line,
                                        [](qsizetype V, const TSegment &S) { return V < S.FirstLine; });
    const std::size_t I = std::size_t(After - FSegments.begin()) - 1;
    const TSegment &S = FSegments[I];
    const auto Local = std::uint32_t(Line - S.FirstLine);
    // A closed segment has its size in Lines; the tail has it in Looked, with Lines still 0, hence
    // the larger of the two.
    if (!S.Shown || Line - S.FirstLine >= qsizetype(std::max(S.Lines, S.Looked)) || !S.Rows.Has(Local))
        return -1;
    std::int64_t Row = RowsBefore(I) + S.Rows.Rank(Local);
    const std::vector<TEventMark> &Marks = FLog.Marks();
    for (std::uint32_t J = 0; J < S.Marks; ++J)
        Row += Marks[S.FirstMark + J].After - S.FirstLine <= Local ? 1 : 0;
    return Row < FRowCount ? qsizetype(Row) : -1;
}

QString TFilteredRows::Text(qsizetype Row) const
{
    const TPlace P = Where(Row);
    if (P.Mark >= 0)
        return MarkRowText(FLog.Marks()[std::size_t(P.Mark)]);
    return FLog.Line(P.Line);
}

std::int64_t TFilteredRows::Time(qsizetype Row) const
{
    const TPlace P = Where(Row);
    return P.Mark >= 0 ? FLog.Marks()[std::size_t(P.Mark)].At : FLog.Time(P.Line);
}

void TFilteredRows::SetWithDate(bool WithDate)
{
    if (WithDate == FWithDate)
        return;
    FWithDate = WithDate;
    if (FRowCount > 0)
        emit RowsRestyled();
}

std::size_t TFilteredRows::MemoryBytes() const
{
    std::size_t Bytes = FSegments.capacity() * sizeof(TSegment) + FTree.capacity() * sizeof(std::int64_t);
    for (const TSegment &S : FSegments)
        Bytes += S.Rows.MemoryBytes();
    return Bytes;
}

// ---------------------------------------------------------------- the filter

qsizetype TFilteredRows::InRange(qsizetype From, qsizetype To) const
{
    const qsizetype End = FRange.End < 0 ? To : std::min(To, FRange.End);
    return std::max<qsizetype>(0, End - std::max(From, FRange.First));
}

std::pair<std::uint32_t, std::uint32_t> TFilteredRows::Clip(const TLineRange &Range, qsizetype FirstLine,
                                                            std::uint32_t From, std::uint32_t To)
{
    const qsizetype Lo = std::max<qsizetype>(From, Range.First - FirstLine);
    const qsizetype Hi = Range.End < 0 ? To : std::min<qsizetype>(To, Range.End - FirstLine);
    if (Lo >= Hi)
        return {0, 0};
    return {std::uint32_t(Lo), std::uint32_t(Hi)};
}

void TFilteredRows::MatchTail(TSegment &Tail, const TLogBlock *Lines, std::uint32_t Count)
{
    const std::uint32_t From = Tail.Looked, To = Count;
    if (From >= To)
        return;
    const auto [Lo, Hi] = Clip(FRange, Tail.FirstLine, From, To);
    if (Lo >= Hi)
        ; // none of them in the range
    else if (!FPattern)
        Tail.Rows.AddAll(Lo, Hi); // every line: no need to read them
    else if (Lines) {
        std::vector<std::uint32_t> Found;
        FCostly.clear();
        FPattern->MatchingLines(Lines->Text, Lines->Starts.data() + Lo, Hi - Lo, Found, &FCostly);
        for (std::uint32_t F : Found)
            Tail.Rows.Add(Lo + F);
        if (!FCostly.empty() && FTooCostlyLine < 0)
            FTooCostlyLine = Tail.FirstLine + qsizetype(Lo + FCostly.front());
    }
    // Lines outside the range count as looked at too, so that the next call goes on from here.
    Tail.Looked = To;
}

void TFilteredRows::SetPattern(TPatternPtr Pattern)
{
    FPattern = std::move(Pattern);
    Restart();
}

void TFilteredRows::SetRange(TLineRange Range)
{
    FRange = Range;
    Restart();
}

void TFilteredRows::Restart()
{
    // Pattern and range are captured by value, so that the workers do not read FPattern and FRange
    // while this thread sets new ones.
    if (FPattern)
        FWorkers.NewPass([Pattern = FPattern, Range = FRange](const TLogBlock *Lines, const TBlockRef &Ref) {
            return Match(*Pattern, Range, Lines, Ref);
        });
    else
        FWorkers.NewPass(nullptr);
    FTooCostlyLine = -1;
    const std::size_t Closed = FBlocks.Count();
    // Segment B stands for block B and the last one is the tail; TakeResults relies on this to
    // find a result's segment.
    FSegments.assign(Closed + 1, {});
    std::vector<std::size_t> Jobs;
    for (std::size_t B = 0; B < Closed; ++B) {
        const TBlockRef Ref = FBlocks.Block(B);
        TSegment &S = FSegments[B];
        S.FirstLine = Ref.FirstLine;
        S.Lines = Ref.Facts.Lines;
        const auto [Lo, Hi] = Clip(FRange, S.FirstLine, 0, S.Lines);
        if (FPattern && Lo < Hi) {
            Jobs.push_back(B);
            continue;
        }
        // Without a filter, or outside the range: known without a look.
        if (Lo == 0 && Hi == S.Lines && !FPattern)
            S.Rows.SetAll(S.Lines);
        else {
            if (Lo < Hi)
                S.Rows.AddAll(Lo, Hi);
            S.Rows.Seal(S.Lines);
        }
        S.Known = S.Shown = true;
    }
    TSegment &Tail = FSegments.back();
    Tail.FirstLine = FBlocks.Lines();
    Tail.Known = Tail.Shown = true;
    MatchTail(Tail, &FBlocks.Open(), std::uint32_t(FBlocks.Open().Count()));
    // The marks, each in the segment of the line after it; the tail takes
    // the rest.
    const std::size_t MarksFrom = this->MarksFrom(), MarksTo = this->MarksTo();
    for (std::size_t S = 0; S < FSegments.size(); ++S) {
        TSegment &Seg = FSegments[S];
        const std::size_t From = std::max(MarksFrom, FLog.MarksBefore(Seg.FirstLine));
        const std::size_t To = std::min(MarksTo, S + 1 < FSegments.size() ? FLog.MarksBefore(FSegments[S + 1].FirstLine)
                                                                          : FLog.Marks().size());
        Seg.FirstMark = std::uint32_t(From);
        // Where the range ends before From, the max makes this 0 marks; To - From alone would wrap
        // round, being unsigned.
        Seg.Marks = std::uint32_t(std::max(To, From) - From);
    }
    FMarksTaken = FLog.Marks().size();
    FCatchingUp = 0;
    FBehind = false;
    FArrivedMatching = 0;
    // The pass's frontier: below the newest block that is still to be
    // matched.
    FFrontier = Jobs.empty() ? 0 : Jobs.back() + 1;
    FMatching = 0;
    for (std::size_t B = 0; B < Closed; ++B)
        if (FSegments[B].Known)
            FMatching += FSegments[B].Rows.Count();
    FLookedAt = FPattern ? 0 : InRange(0, FBlocks.Lines());
    FMatching += Tail.Rows.Count();
    FLookedAt += InRange(Tail.FirstLine, Tail.FirstLine + Tail.Looked);
    FTree.assign(1, 0);
    FTree.reserve(FSegments.size() + 1);
    for (const TSegment &S : FSegments)
        AppendSegment(S.Shown ? S.RowCount() : 0);
    FRowCount = RowsBefore(FSegments.size());
    emit RowsReset();

    if (!Jobs.empty())
        FWorkers.Add(Jobs);
    else
        emit PassDone();
}

TFilteredRows::TResult TFilteredRows::Match(const TPattern &Pattern, const TLineRange &Range, const TLogBlock *Lines,
                                            const TBlockRef &Ref)
{
    thread_local std::vector<std::uint32_t> Found, Costly;
    TResult R;
    // A block that cannot be read back shows no rows here; the list says
    // why when it reads it.
    if (Lines) {
        Found.clear();
        Costly.clear();
        const auto [Lo, Hi] = Clip(Range, Ref.FirstLine, 0, std::uint32_t(Lines->Count()));
        if (Lo < Hi)
            Pattern.MatchingLines(Lines->Text, Lines->Starts.data() + Lo, Hi - Lo, Found, &Costly);
        for (const std::uint32_t F : Found)
            R.Rows.Add(Lo + F);
        if (!Costly.empty())
            R.TooCostly = Ref.FirstLine + qsizetype(Lo + Costly.front());
    }
    // Sealed for an unread block too: its empty result still makes the segment Known, without
    // which FFrontier could not move past it.
    R.Rows.Seal(Ref.Facts.Lines);
    return R;
}

void TFilteredRows::TakeResults(std::vector<std::pair<std::size_t, TResult>> &Results)
{
    for (auto &[Segment, R] : Results) {
        TSegment &S = FSegments[Segment];
        S.Rows = std::move(R.Rows);
        S.Known = true;
        FMatching += S.Rows.Count();
        FLookedAt += InRange(S.FirstLine, S.FirstLine + S.Lines);
        if (R.TooCostly >= 0 && FTooCostlyLine < 0)
            FTooCostlyLine = R.TooCostly;
        // A block of the pass stays below FFrontier until its result is in, as the frontier moves
        // past Known segments only. An index from there on is one that TakeInArrivals handed over.
        if (Segment >= FFrontier) {
            // A block that closed while no one took the arrivals in: its
            // rows go in where they belong, before the newer ones.
            --FCatchingUp;
            FArrivedMatching += S.Rows.Count();
            S.Shown = true;
            const std::int64_t At = RowsBefore(Segment), Rows = S.RowCount();
            AddRows(Segment, Rows);
            FRowCount = RowsBefore(FSegments.size());
            if (Rows > 0)
                emit RowsInserted(At, Rows);
        }
    }
    // The last block to catch up may come when the frontier is already at 0. The check further
    // down then returns early, so PassDone is not emitted twice.
    if (FCatchingUp == 0 && FFrontier == 0 && !Results.empty())
        emit PassDone();
    // Rows go in above those shown once every newer block is in: one
    // insertion at the top for all of them.
    std::size_t Frontier = FFrontier;
    std::int64_t Rows = 0;
    // Stops at the newest block still unknown: with FFrontier 5, blocks 4 and 3 known and 2 not,
    // it ends at 3, even if block 0 is done.
    while (Frontier > 0 && FSegments[Frontier - 1].Known)
        Rows += FSegments[--Frontier].RowCount();
    if (Frontier == FFrontier || FFrontier == 0)
        return;
    for (std::size_t I = Frontier; I < FFrontier; ++I) {
        FSegments[I].Shown = true;
        // Blocks before the range were set Shown by Restart already, but with neither lines nor
        // marks, so adding their count here counts no row twice.
        AddRows(I, FSegments[I].RowCount());
    }
    FFrontier = Frontier;
    FRowCount = RowsBefore(FSegments.size());
    if (Rows > 0)
        emit RowsInserted(0, Rows);
    if (FFrontier == 0 && FCatchingUp == 0)
        emit PassDone();
}

qsizetype TFilteredRows::TakeInArrivals()
{
    const qsizetype Before = FMatching;
    const std::vector<TEventMark> &Marks = FLog.Marks();
    // Marks sit before the line after them: those before a segment's end
    // go with it.
    const std::size_t MarksFrom = this->MarksFrom(), MarksTo = this->MarksTo();
    auto TakeMarks = [&](TSegment &S, qsizetype Below) {
        const std::size_t Until =
            Below == std::numeric_limits<qsizetype>::max() ? Marks.size() : FLog.MarksBefore(Below);
        // Those outside the range are passed over.
        const std::size_t From = std::max(FMarksTaken, MarksFrom), To = std::min(Until, MarksTo);
        FMarksTaken = std::max(FMarksTaken, Until);
        if (To <= From)
            return;
        // Marks are taken in the log's order, each run following the last, so a segment needs only
        // its first mark and a count.
        if (S.Marks == 0)
            S.FirstMark = std::uint32_t(From);
        S.Marks += std::uint32_t(To - From);
    };
    // Only the tail grows, at the end of the rows.
    auto Grow = [&](const TLogBlock *Lines, std::uint32_t Count) {
        TSegment &Tail = FSegments.back();
        const std::uint32_t Looked = Tail.Looked, Rows = Tail.RowCount(), Matched = Tail.Rows.Count();
        MatchTail(Tail, Lines, Count);
        FLookedAt += InRange(Tail.FirstLine + Looked, Tail.FirstLine + Tail.Looked);
        FMatching += Tail.Rows.Count() - Matched;
        return Rows;
    };
    std::vector<std::size_t> Jobs;
    // So many blocks a turn at most: the rest in the next turns of the
    // loop, so that a reopen after a week unseen never holds the window.
    std::size_t Budget = MostBlocksATurn;
    bool Behind = false;
    while (FSegments.size() - 1 < FBlocks.Count()) {
        if (Budget-- == 0) {
            Behind = true;
            break;
        }
        // The tail was this block: its last lines, then a new tail.
        const std::size_t B = FSegments.size() - 1;
        const TBlockRef Ref = FBlocks.Block(B);
        TSegment &Tail = FSegments.back();
        // Only a tail that has given no rows yet may go to the workers: TakeResults replaces its
        // Rows and adds the full RowCount() to the tree, so lines or marks shown before would be
        // counted twice.
        if (FPattern && Tail.Looked == 0 && !Tail.Marks) {
            // A whole block that closed unseen (a hidden viewer): the
            // workers match it; its rows come with their result.
            Tail.Known = Tail.Shown = false;
            Tail.Lines = Ref.Facts.Lines;
            // Taken now, as FMarksTaken only goes forward; the marks show together with the
            // block's lines, through RowCount() in TakeResults.
            TakeMarks(Tail, Ref.FirstLine + qsizetype(Tail.Lines));
            Jobs.push_back(B);
        } else {
            // The block the tail was looking at: what is left of it, on this
            // thread (one block at most); without a filter, no read at all.
            std::shared_ptr<const TLogBlock> Lines;
            if (FPattern)
                Lines = FBlocks.Read(Ref);
            // When the block could not be read, a count equal to Looked makes MatchTail return at
            // once, and the branch below accounts for the rest.
            const std::uint32_t Had = Grow(Lines.get(), FPattern && !Lines ? Tail.Looked : Ref.Facts.Lines);
            TSegment &Grown = FSegments.back();
            Grown.Lines = Ref.Facts.Lines;
            if (Grown.Looked < Grown.Lines) {
                // A block that cannot be read back shows no more rows; the
                // list says why when it reads it.
                FLookedAt += InRange(Grown.FirstLine + Grown.Looked, Grown.FirstLine + Grown.Lines);
                Grown.Looked = Grown.Lines;
            }
            TakeMarks(Grown, Ref.FirstLine + qsizetype(Grown.Lines));
            Grown.Rows.Seal(Grown.Lines);
            AddRows(B, std::int64_t(Grown.RowCount()) - Had);
        }
        TSegment Next;
        Next.FirstLine = Ref.EndLine();
        Next.Known = Next.Shown = true;
        // This may move the segments in memory, so Tail and Grown must not be used after it. The
        // tree has to grow in step, or AddRows would find no entry for the new tail.
        FSegments.push_back(std::move(Next));
        AppendSegment(0);
    }
    if (!Jobs.empty()) {
        FCatchingUp += Jobs.size();
        FWorkers.Add(Jobs);
    }
    // While behind, the last segment still stands for a closed block, so the open block's lines
    // and the newest marks must not go into it.
    if (!Behind) {
        const std::uint32_t Had = Grow(&FBlocks.Open(), std::uint32_t(FBlocks.Open().Count()));
        TakeMarks(FSegments.back(), std::numeric_limits<qsizetype>::max());
        AddRows(FSegments.size() - 1, std::int64_t(FSegments.back().RowCount()) - Had);
    }
    FArrivedMatching += FMatching - Before;
    FBehind = Behind;
    if (Behind && !FBehindPosted) {
        FBehindPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FBehindPosted = false;
                // A new pass or another call may have caught up since this one was queued.
                if (FBehind)
                    TakeInArrivals();
            },
            Qt::QueuedConnection);
    }
    // Blocks with the workers are not in the tree yet, so all growth here is at the end: 100 rows
    // before and 130 now give RowsInserted(100, 30).
    const qsizetype Rows = RowsBefore(FSegments.size());
    if (Rows > FRowCount) {
        const qsizetype At = FRowCount;
        FRowCount = Rows;
        emit RowsInserted(At, Rows - At);
    }
    // Leaves out marks, and the lines of blocks handed to the workers, which TakeResults adds to
    // FArrivedMatching later.
    return FMatching - Before;
}

#include "moc_FilteredRows.cpp"

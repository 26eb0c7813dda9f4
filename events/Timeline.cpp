/*
 * Keeps counts of log lines, filter passes and rule hits for each second and sums them into
 * buckets on request. SetSeries starts a pass: closed blocks go to the workers, whose counts come
 * back through TakeResults, while TakeInArrivals counts the open block on the calling thread. Both
 * paths use Count, which makes entries relative to a base second, and AddCounts, which adds them
 * into FPages; the two must be given the same base. FSeen and FTailLooked mark how far counting
 * has got, so that no line is added twice.
 */
#include "events/Timeline.h"

#include <algorithm>

namespace {

std::int64_t SecondOf(std::int64_t Ms)
{
    // Rounds down on both sides of zero, where plain division rounds towards it: 1999 gives 1, -1
    // and -1000 give -1, and -1001 gives -2.
    return Ms >= 0 ? Ms / 1000 : -((-Ms + 999) / 1000);
}

} // namespace

TTimeline::TTimeline(const TEventLog &Log, QObject *Parent)
    : QObject(Parent), FLog(Log), FBlocks(Log.Blocks()),
      FWorkers(this, Log.Blocks(), [this](std::vector<std::pair<std::size_t, TCounts>> &R) { TakeResults(R); })
{
    SetSeries(nullptr, {});
}

void TTimeline::SetSeries(TPatternPtr Filter, std::vector<TPatternPtr> Rules, std::vector<qsizetype> RulesFrom)
{
    FFilter = std::move(Filter);
    FRules = std::move(Rules);
    // Rules without a start line get 0 and count from the log's first line; Count indexes both
    // vectors alike, so they must be equally long.
    RulesFrom.resize(FRules.size(), 0);
    FRulesFrom = std::move(RulesFrom);
    // The pass holds copies of the filter and rules, so a later SetSeries can replace the members
    // without changing what this one reads.
    FWorkers.NewPass(
        [Filter = FFilter, Rules = FRules, RulesFrom = FRulesFrom](const TLogBlock *Lines, const TBlockRef &Ref) {
            TCounts C;
            // A block that cannot be read back counts its lines at its
            // first second, as the list shows them (each at the block's
            // time): all of them rows without a filter, none with one, as
            // the rows have them, and no rule's.
            if (Lines)
                Count(*Lines, 0, Lines->Count(), SecondOf(Ref.Facts.FirstTime), Ref.FirstLine, Filter, Rules, RulesFrom,
                      C.Seconds);
            else {
                // One entry in the layout Count makes: second 0 after the base, the lines, those
                // passing, then a zero for each rule.
                C.Seconds.assign(3 + Rules.size(), 0);
                C.Seconds[1] = Ref.Facts.Lines;
                C.Seconds[2] = Filter ? 0 : Ref.Facts.Lines;
            }
            return C;
        });
    FPages.clear();
    const std::size_t Closed = FBlocks.Count();
    // Must be set before TakeInArrivals below, which would otherwise queue the same blocks a
    // second time.
    FSeen = Closed;
    FTailLooked = 0;
    FPending = Closed;
    std::vector<std::size_t> All(Closed);
    for (std::size_t B = 0; B < Closed; ++B)
        All[B] = B;
    FWorkers.Add(All);
    TakeInArrivals();
    emit Changed();
}

void TTimeline::Count(const TLogBlock &Lines, std::size_t From, std::size_t To, std::int64_t Base, qsizetype FirstLine,
                      const TPatternPtr &Filter, const std::vector<TPatternPtr> &Rules,
                      const std::vector<qsizetype> &RulesFrom, std::vector<std::uint32_t> &Into)
{
    if (From >= To)
        return;
    const std::size_t Stride = 3 + Rules.size();
    // Each line's second, and the seconds' entries, in order: the times
    // never go back.
    const auto Entry = [&](std::size_t I) {
        const std::uint32_t Second = std::uint32_t(SecondOf(Lines.Times[I]) - Base);
        if (Into.empty() || Into[Into.size() - Stride] != Second) {
            Into.resize(Into.size() + Stride, 0);
            Into[Into.size() - Stride] = Second;
        }
        // An index rather than a pointer, as a later resize may move the numbers.
        return Into.size() - Stride;
    };
    std::vector<std::size_t> At(To - From);
    for (std::size_t I = From; I < To; ++I) {
        At[I - From] = Entry(I);
        ++Into[At[I - From] + 1];
    }
    std::vector<std::uint32_t> Found;
    // A rule marks the lines from its first on, as the rows show them.
    const auto Tally = [&](const TPatternPtr &P, std::size_t Column, qsizetype FromLine) {
        const std::size_t Skip =
            std::size_t(std::clamp<qsizetype>(FromLine - FirstLine - qsizetype(From), 0, qsizetype(To - From)));
        // Without a pattern every line from the start line on counts, which makes the passing
        // column equal the lines when there is no filter.
        if (!P) {
            for (std::size_t I = From + Skip; I < To; ++I)
                ++Into[At[I - From] + Column];
            return;
        }
        Found.clear();
        P->MatchingLines(Lines.Text, Lines.Starts.data() + From + Skip, To - From - Skip, Found);
        // The positions found are relative to the first line handed over, so Skip is added back to
        // index At.
        for (const std::uint32_t F : Found)
            ++Into[At[F + Skip] + Column];
    };
    Tally(Filter, 2, 0);
    for (std::size_t R = 0; R < Rules.size(); ++R)
        Tally(Rules[R], 3 + R, RulesFrom[R]);
}

void TTimeline::TPage::Add(std::size_t Row, std::size_t Column, std::uint32_t N)
{
    Sums[Column] += N;
    const std::size_t I = Row + Column;
    // Tested before adding, so that a 16-bit count cannot wrap: 65,530 plus 10 moves the whole
    // page to Wide. From then on a non-empty Wide tells At and Add where the counts are.
    if (Wide.empty() && std::uint32_t(Narrow[I]) + N > std::numeric_limits<std::uint16_t>::max()) {
        Wide.assign(Narrow.begin(), Narrow.end());
        Narrow = {};
    }
    if (Wide.empty())
        Narrow[I] = std::uint16_t(Narrow[I] + N);
    else
        Wide[I] = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(Wide[I]) + N, 0xffffffffu));
}

void TTimeline::AddCounts(const TCounts &C, std::int64_t Base)
{
    const std::size_t Stride = this->Stride(), Columns = this->Columns();
    const std::size_t Hits = FFilter ? 2 : 1; // the first rule's column
    TPage *Page = nullptr;
    std::int64_t PageKey = 0;
    for (std::size_t E = 0; E + Stride <= C.Seconds.size(); E += Stride) {
        const std::int64_t Second = Base + std::int64_t(C.Seconds[E]);
        // Rounds down like SecondOf, so the row below is never negative: second 130 is row 2 of
        // page 2, second -1 is row 63 of page -1.
        const std::int64_t Key = Second >= 0 ? Second / PageSeconds : -((-Second + PageSeconds - 1) / PageSeconds);
        if (!Page || Key != PageKey) {
            PageKey = Key;
            Page = &FPages[Key];
            // Empty sums mean that the lookup has just made this page, which needs its zeroed
            // cells before the first Add.
            if (Page->Sums.empty()) {
                Page->Narrow.assign(std::size_t(PageSeconds) * Columns, 0);
                Page->Sums.assign(Columns, 0);
            }
        }
        const std::size_t Row = std::size_t(Second - Key * PageSeconds) * Columns;
        Page->Add(Row, 0, C.Seconds[E + 1]);
        if (FFilter)
            Page->Add(Row, 1, C.Seconds[E + 2]);
        for (std::size_t R = 0; R < FRules.size(); ++R)
            Page->Add(Row, Hits + R, C.Seconds[E + 3 + R]);
    }
}

void TTimeline::TakeResults(std::vector<std::pair<std::size_t, TCounts>> &Results)
{
    for (const auto &[Block, C] : Results) {
        AddCounts(C, SecondOf(FBlocks.Block(Block).Facts.FirstTime));
        --FPending;
    }
    emit Changed();
}

void TTimeline::TakeInArrivals()
{
    bool Any = false;
    TCounts Tail;
    // Blocks that closed since: the one the tail was counting is finished
    // from the block itself (on this thread, one block at most); those that
    // closed unseen go to the workers.
    std::vector<std::size_t> Unseen;
    for (; FSeen < FBlocks.Count(); ++FSeen) {
        const TBlockRef &Ref = FBlocks.Block(FSeen);
        // No line of this block was counted while it was open, so it can go to the workers whole.
        // Only the first block of the loop can be partly counted, as FTailLooked is 0 after it.
        if (FTailLooked == 0) {
            Unseen.push_back(FSeen);
            continue;
        }
        if (const std::shared_ptr<const TLogBlock> Lines = FBlocks.Read(Ref)) {
            Tail.Seconds.clear();
            Count(*Lines, FTailLooked, Lines->Count(), SecondOf(Ref.Facts.FirstTime), Ref.FirstLine, FFilter, FRules,
                  FRulesFrom, Tail.Seconds);
            AddCounts(Tail, SecondOf(Ref.Facts.FirstTime));
        }
        FTailLooked = 0;
        Any = true;
    }
    if (!Unseen.empty()) {
        FPending += Unseen.size();
        FWorkers.Add(Unseen);
    }
    const TLogBlock &Open = FBlocks.Open();
    if (FTailLooked < Open.Count()) {
        Tail.Seconds.clear();
        // The number of lines in closed blocks serves as the log's number for the open block's
        // first line, against which each rule's start line is measured.
        Count(Open, FTailLooked, Open.Count(), SecondOf(Open.Times.front()), FBlocks.Lines(), FFilter, FRules,
              FRulesFrom, Tail.Seconds);
        AddCounts(Tail, SecondOf(Open.Times.front()));
        FTailLooked = Open.Count();
        Any = true;
    }
    if (Any)
        emit Changed();
}

bool TTimeline::Span(std::int64_t &First, std::int64_t &Last) const
{
    // With an empty log First and Last stay as the caller set them.
    if (FLog.Count() == 0)
        return false;
    First = FLog.Time(0);
    Last = FLog.Time(FLog.Count() - 1);
    return true;
}

std::vector<TTimeline::TBucket> TTimeline::Buckets(std::int64_t From, std::int64_t Width, int Count) const
{
    std::vector<TBucket> Out(std::size_t(std::max(Count, 0)));
    // A width of zero would be divided by below; such buckets come back with zero counts and no
    // entries in Hits.
    if (Out.empty() || Width <= 0)
        return Out;
    for (std::size_t I = 0; I < Out.size(); ++I) {
        Out[I].From = From + std::int64_t(I) * Width;
        Out[I].To = Out[I].From + Width;
        Out[I].Hits.assign(FRules.size(), 0);
    }
    const std::int64_t To = Out.back().To;
    const std::size_t Columns = this->Columns(), Hits = FFilter ? 2 : 1;
    const std::int64_t FirstSecond = SecondOf(From);
    // Starts at the page that holds From's second, or the next one there is, as seconds without
    // lines may have no page.
    for (auto It = FPages.lower_bound(FirstSecond >= 0 ? FirstSecond / PageSeconds
                                                       : -((-FirstSecond + PageSeconds - 1) / PageSeconds));
         It != FPages.end() && It->first * PageSeconds * 1000 < To; ++It) {
        const TPage &Page = It->second;
        // A page within one bucket adds its sums; one across an edge its
        // seconds.
        const std::int64_t PageFrom = It->first * PageSeconds * 1000, PageLast = PageFrom + PageSeconds * 1000 - 1;
        // From 0 with a width of 60,000, page 0 covers 0 to 63,999 ms and so buckets 0 and 1: it
        // is added by seconds. With a width of 3,600,000 it lies in bucket 0 and its sums do.
        // PageFrom is tested against From first because division rounds a negative distance
        // towards zero, into bucket 0.
        if (PageFrom >= From && PageLast < To && (PageFrom - From) / Width == (PageLast - From) / Width) {
            TBucket &B = Out[std::size_t((PageFrom - From) / Width)];
            B.Lines += qsizetype(Page.Sums[0]);
            B.Passing += qsizetype(FFilter ? Page.Sums[1] : Page.Sums[0]);
            for (std::size_t R = 0; R < FRules.size(); ++R)
                B.Hits[R] += qsizetype(Page.Sums[Hits + R]);
            continue;
        }
        for (std::int64_t S = 0; S < PageSeconds; ++S) {
            const std::size_t Row = std::size_t(S) * Columns;
            const std::uint32_t Lines = Page.At(Row);
            if (Lines == 0)
                continue;
            const std::int64_t Ms = (It->first * PageSeconds + S) * 1000;
            // A second is placed by its first millisecond: with From at 1500, the one starting at
            // 1000 is left out.
            if (Ms < From)
                continue;
            if (Ms >= To)
                break;
            TBucket &B = Out[std::size_t((Ms - From) / Width)];
            B.Lines += Lines;
            B.Passing += FFilter ? Page.At(Row + 1) : Lines;
            for (std::size_t R = 0; R < FRules.size(); ++R)
                B.Hits[R] += Page.At(Row + Hits + R);
        }
    }
    // Marks are not in the pages; they are placed by their own time, not by the start of their
    // second.
    for (const TEventMark &M : FLog.Marks())
        if (M.At >= From && M.At < To)
            ++Out[std::size_t((M.At - From) / Width)].Marks;
    return Out;
}

std::size_t TTimeline::MemoryBytes() const
{
    // A map's node: its links and colour beside the key and the page.
    constexpr std::size_t Node = 4 * sizeof(void *) + sizeof(std::int64_t) + sizeof(TPage);
    std::size_t Bytes = sizeof(*this) + FPages.size() * Node;
    // Capacity rather than size, so that room a vector holds without using it is counted too.
    for (const auto &[Key, Page] : FPages)
        Bytes += Page.Narrow.capacity() * sizeof(std::uint16_t) + Page.Wide.capacity() * sizeof(std::uint32_t) +
                 Page.Sums.capacity() * sizeof(std::uint64_t);
    return Bytes;
}

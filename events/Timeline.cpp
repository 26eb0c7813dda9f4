#include "events/Timeline.h"

#include <algorithm>

namespace {

std::int64_t SecondOf(std::int64_t Ms)
{
    return Ms >= 0 ? Ms / 1000 : -((-Ms + 999) / 1000);
}

} // namespace

TTimeline::TTimeline(const TEventLog &Log, QObject *Parent)
    : QObject(Parent), FLog(Log), FBlocks(Log.Blocks()),
      FWorkers(this, Log.Blocks(), [this](std::vector<std::pair<std::size_t, TCounts>> &R) { TakeResults(R); })
{
    SetSeries(nullptr, {});
}

void TTimeline::SetSeries(TPatternPtr Filter, std::vector<TPatternPtr> Rules)
{
    FFilter = std::move(Filter);
    FRules = std::move(Rules);
    FWorkers.NewPass([Filter = FFilter, Rules = FRules](const TLogBlock *Lines, const TBlockRef &Ref) {
        TCounts C;
        // A block that cannot be read back counts its lines at its first
        // second, as the list shows them (each at the block's time): all
        // of them rows without a filter, none with one, as the rows have
        // them, and no rule's.
        if (Lines)
            Count(*Lines, 0, Lines->Count(), SecondOf(Ref.Facts.FirstTime), Filter, Rules, C.Seconds);
        else {
            C.Seconds.assign(3 + Rules.size(), 0);
            C.Seconds[1] = Ref.Facts.Lines;
            C.Seconds[2] = Filter ? 0 : Ref.Facts.Lines;
        }
        return C;
    });
    const std::size_t Closed = FBlocks.Count();
    FBlockCounts.assign(Closed, {});
    FTail = {};
    FTailLooked = 0;
    FPending = Closed;
    std::vector<std::size_t> All(Closed);
    for (std::size_t B = 0; B < Closed; ++B)
        All[B] = B;
    FWorkers.Add(All);
    TakeInArrivals();
    emit Changed();
}

void TTimeline::Count(const TLogBlock &Lines, std::size_t From, std::size_t To, std::int64_t Base,
                      const TPatternPtr &Filter, const std::vector<TPatternPtr> &Rules,
                      std::vector<std::uint32_t> &Into)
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
        return Into.size() - Stride;
    };
    std::vector<std::size_t> At(To - From);
    for (std::size_t I = From; I < To; ++I) {
        At[I - From] = Entry(I);
        ++Into[At[I - From] + 1];
    }
    std::vector<std::uint32_t> Found;
    const auto Tally = [&](const TPatternPtr &P, std::size_t Column) {
        if (!P) {
            for (std::size_t I = From; I < To; ++I)
                ++Into[At[I - From] + Column];
            return;
        }
        Found.clear();
        P->MatchingLines(Lines.Text, Lines.Starts.data() + From, To - From, Found);
        for (const std::uint32_t F : Found)
            ++Into[At[F] + Column];
    };
    Tally(Filter, 2);
    for (std::size_t R = 0; R < Rules.size(); ++R)
        Tally(Rules[R], 3 + R);
}

void TTimeline::TakeResults(std::vector<std::pair<std::size_t, TCounts>> &Results)
{
    for (auto &[Block, C] : Results) {
        FBlockCounts[Block] = std::move(C);
        FBlockCounts[Block].Seconds.shrink_to_fit();
        --FPending;
    }
    emit Changed();
}

void TTimeline::TakeInArrivals()
{
    bool Any = false;
    // Blocks that closed since: the one the tail was counting is finished
    // from the block itself (on this thread, one block at most); those that
    // closed unseen go to the workers.
    std::vector<std::size_t> Unseen;
    while (FBlockCounts.size() < FBlocks.Count()) {
        const std::size_t B = FBlockCounts.size();
        const TBlockRef &Ref = FBlocks.Block(B);
        if (FTailLooked == 0) {
            FBlockCounts.emplace_back();
            Unseen.push_back(B);
            continue;
        }
        if (const std::shared_ptr<const TLogBlock> Lines = FBlocks.Read(Ref))
            Count(*Lines, FTailLooked, Lines->Count(), SecondOf(Ref.Facts.FirstTime), FFilter, FRules, FTail.Seconds);
        FTail.Seconds.shrink_to_fit();
        FBlockCounts.push_back(std::move(FTail));
        FTail = {};
        FTailLooked = 0;
        Any = true;
    }
    if (!Unseen.empty()) {
        FPending += Unseen.size();
        FWorkers.Add(Unseen);
    }
    const TLogBlock &Open = FBlocks.Open();
    if (FTailLooked < Open.Count()) {
        Count(Open, FTailLooked, Open.Count(), SecondOf(Open.Times.front()), FFilter, FRules, FTail.Seconds);
        FTailLooked = Open.Count();
        Any = true;
    }
    if (Any)
        emit Changed();
}

bool TTimeline::Span(std::int64_t &First, std::int64_t &Last) const
{
    if (FLog.Count() == 0)
        return false;
    First = FLog.Time(0);
    Last = FLog.Time(FLog.Count() - 1);
    return true;
}

void TTimeline::AddTo(const TCounts &C, std::int64_t Base, std::int64_t From, std::int64_t Width,
                      std::vector<TBucket> &Into) const
{
    const std::size_t Stride = this->Stride();
    for (std::size_t E = 0; E + Stride <= C.Seconds.size(); E += Stride) {
        const std::int64_t Ms = (Base + std::int64_t(C.Seconds[E])) * 1000;
        if (Ms < From)
            continue;
        const std::int64_t I = (Ms - From) / Width;
        if (I >= std::int64_t(Into.size()))
            return;
        TBucket &B = Into[std::size_t(I)];
        B.Lines += C.Seconds[E + 1];
        B.Passing += C.Seconds[E + 2];
        for (std::size_t R = 0; R < FRules.size(); ++R)
            B.Hits[R] += C.Seconds[E + 3 + R];
    }
}

std::vector<TTimeline::TBucket> TTimeline::Buckets(std::int64_t From, std::int64_t Width, int Count) const
{
    std::vector<TBucket> Out(std::size_t(std::max(Count, 0)));
    if (Out.empty() || Width <= 0)
        return Out;
    for (std::size_t I = 0; I < Out.size(); ++I) {
        Out[I].From = From + std::int64_t(I) * Width;
        Out[I].To = Out[I].From + Width;
        Out[I].Hits.assign(FRules.size(), 0);
    }
    const std::int64_t To = Out.back().To;
    // The blocks whose seconds may fall in: from the last that starts
    // before From's second on, until one starts at or after To.
    const std::size_t Closed = FBlockCounts.size();
    std::size_t B = 0;
    {
        std::size_t Lo = 0, Hi = Closed;
        while (Lo < Hi) {
            const std::size_t Mid = (Lo + Hi) / 2;
            if (SecondOf(FBlocks.Block(Mid).Facts.FirstTime) * 1000 + 1000 <= From)
                Lo = Mid + 1;
            else
                Hi = Mid;
        }
        B = Lo > 0 ? Lo - 1 : 0;
    }
    for (; B < Closed; ++B) {
        const std::int64_t Base = SecondOf(FBlocks.Block(B).Facts.FirstTime);
        if (Base * 1000 >= To)
            break;
        AddTo(FBlockCounts[B], Base, From, Width, Out);
    }
    if (FTailLooked > 0 && B == Closed)
        AddTo(FTail, SecondOf(FBlocks.Open().Times.front()), From, Width, Out);
    for (const TEventMark &M : FLog.Marks())
        if (M.At >= From && M.At < To)
            ++Out[std::size_t((M.At - From) / Width)].Marks;
    return Out;
}

std::size_t TTimeline::MemoryBytes() const
{
    std::size_t Bytes =
        sizeof(*this) + FBlockCounts.capacity() * sizeof(TCounts) + FTail.Seconds.capacity() * sizeof(std::uint32_t);
    for (const TCounts &C : FBlockCounts)
        Bytes += C.Seconds.capacity() * sizeof(std::uint32_t);
    return Bytes;
}

#include "events/EventLog.h"

#include "runtime/TextEncoding.h"

#include <QDateTime>

#include <algorithm>

namespace {

std::int64_t NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The lines of a block that cannot be read back, as long as the index says
// they were, so that every offset after them stays where it was.
std::shared_ptr<TLogBlock> Replacement(const TBlockFacts &Facts)
{
    auto B = std::make_shared<TLogBlock>();
    if (Facts.Lines == 0)
        return B;
    const std::uint64_t Chars = Facts.Chars - Facts.Lines; // without the breaks
    const std::string Unknown = "\xEF\xBF\xBD";            // U+FFFD
    for (std::uint32_t I = 0; I < Facts.Lines; ++I) {
        const std::uint64_t Here = I + 1 == Facts.Lines ? Chars - Chars / Facts.Lines * I : Chars / Facts.Lines;
        std::string Text;
        Text.reserve(Here * 3);
        for (std::uint64_t C = 0; C < Here; ++C)
            Text += Unknown;
        B->Add(Text, Here, Facts.FirstTime);
    }
    return B;
}

} // namespace

TEventLog::TEventLog() : TEventLog(TSettings()) {}

TEventLog::TEventLog(TSettings Settings) : FSettings(std::move(Settings))
{
    if (FSettings.Folders.empty())
        FSettings.Folders = SpillFolders();
    FOpen.Text.reserve(FSettings.BlockBytes + 1024);
    FThread = std::thread([this] { RunSpill(); });
}

TEventLog::~TEventLog()
{
    {
        std::lock_guard Lock(FMutex);
        FStop = true;
        FJobs.clear();
    }
    FWake.notify_one();
    FThread.join();
}

// ---------------------------------------------------------------- adding

void TEventLog::Add(QStringView Text, std::int64_t At)
{
    const qsizetype N = Text.size();
    MakeRoom(std::size_t(N) * 3);
    std::string &T = FOpen.Text;
    const std::size_t Old = T.size();
    T.resize(Old + std::size_t(N) * 3 + 1);
    const std::size_t Bytes = Utf8EncodeTo(Text, T.data() + Old);
    T[Old + Bytes] = '\n';
    T.resize(Old + Bytes + 1);
    Added(std::uint64_t(N), At);
    TellAdded(Count() - 1, Text, FLastTime); // the time kept
}

void TEventLog::AddUtf8(std::string_view Line, std::uint64_t Chars, std::int64_t At)
{
    MakeRoom(Line.size());
    FOpen.Text.append(Line);
    FOpen.Text += '\n';
    Added(Chars, At);
    if (Read())
        TellAdded(Count() - 1, QString::fromUtf8(Line.data(), qsizetype(Line.size())), FLastTime);
}

void TEventLog::MakeRoom(std::size_t Bytes)
{
    if (FHaveResults.load(std::memory_order_relaxed) || !FKept.empty())
        Poll();
    if (FOpen.Count() && Bytes > FSettings.BlockBytes - std::min(FSettings.BlockBytes, FOpen.Text.size()))
        Close(); // a long line starts a block of its own
    if (FOpen.Text.size() + Bytes + 1 > FOpen.Text.capacity())
        FOpen.Text.reserve(FOpen.Text.size() + Bytes + 1); // once, not doubling
}

void TEventLog::Added(std::uint64_t Chars, std::int64_t At)
{
    At = std::max(At, FLastTime);
    FLastTime = At;
    FOpen.Starts.push_back(std::uint32_t(FOpen.Text.size()));
    FOpen.CharStarts.push_back(FOpen.CharStarts.back() + Chars + 1);
    FOpen.Times.push_back(At);
    if (FOpen.Text.size() >= FSettings.BlockBytes)
        Close();
}

void TEventLog::Close()
{
    if (FOpen.Count() == 0)
        return;
    if (FOpen.Text.capacity() > FOpen.Text.size() + FOpen.Text.size() / 8)
        FOpen.Trim(); // a long line's room
    auto Lines = std::make_shared<TLogBlock>(std::move(FOpen));
    TEntry E{FSealedLines, FSealedChars, FactsOf(*Lines, std::uint64_t(FSealedLines), FBlocks.size()), Lines};
    FSealedLines += qsizetype(Lines->Count());
    FSealedChars += Lines->Chars();
    FBlocks.push_back(std::move(E));
    FDamaged.push_back(false);
    FOpen = TLogBlock();
    FOpen.Text.reserve(FSettings.BlockBytes + 1024);
    FOpen.Starts.reserve(Lines->Count() + 1);
    FOpen.CharStarts.reserve(Lines->Count() + 1);
    FOpen.Times.reserve(Lines->Count());
    Submit(FBlocks.size() - 1);
}

void TEventLog::Submit(std::size_t Block)
{
    {
        std::lock_guard Lock(FMutex);
        FJobs.push_back({Block, FBlocks[Block].Held, FBlocks[Block].Facts});
    }
    FWake.notify_one();
}

void TEventLog::SetOnSpillDone(std::function<void()> Done)
{
    std::lock_guard Lock(FMutex);
    FOnSpillDone = std::move(Done);
}

void TEventLog::RunSpill()
{
    std::unique_lock Lock(FMutex);
    for (;;) {
        FWake.wait(Lock, [this] { return FStop || !FJobs.empty(); });
        if (FStop)
            return;
        TJob Job = std::move(FJobs.front());
        FJobs.pop_front();
        Lock.unlock();
        TResult R{Job.Block, false, 0, 0, {}};
        if (FFile.IsOpen() || FFile.Open(FSettings.Folders, R.Words)) {
            const std::string Packed = PackBlock(*Job.Lines, Job.Facts, FSettings.Level);
            if (Packed.empty())
                R.Words = QStringLiteral("kein Speicher zum Packen");
            else if (FFile.Write(FFileEnd, Packed, R.Words)) {
                R = {Job.Block, true, FFileEnd, std::uint32_t(Packed.size()), {}};
                FFileEnd += Packed.size();
            }
        }
        Job.Lines.reset();
        Lock.lock();
        FResults.push_back(std::move(R));
        FHaveResults.store(true, std::memory_order_relaxed);
        // Under the lock, so that once the owner has taken its callback away
        // no call of it is still on its way.
        if (FOnSpillDone)
            FOnSpillDone();
    }
}

void TEventLog::Poll()
{
    std::vector<TResult> Results;
    {
        std::lock_guard Lock(FMutex);
        Results.swap(FResults);
        FHaveResults.store(false, std::memory_order_relaxed);
    }
    bool Failed = false, Written = false;
    QString Words;
    for (TResult &R : Results) {
        TEntry &E = FBlocks[R.Block];
        if (R.Written) {
            E.Offset = R.Offset;
            E.Packed = R.Packed;
            E.Held.reset();
            FSpilledBytes += R.Packed;
            Written = true;
        } else {
            FKept.push_back(R.Block);
            FFailedAt = NowMs();
            if (Words.isEmpty())
                Words = R.Words;
            Failed = true;
        }
    }
    if (Failed && !FFailing) {
        FFailing = true;
        Report(QStringLiteral("Die Ereignisse bleiben im Speicher, die Auslagerungsdatei kann nicht geschrieben "
                              "werden: %1")
                   .arg(Words));
    } else if (Written && !Failed && FFailing && FKept.empty()) {
        FFailing = false;
        Report(QString());
    }
    if (!FKept.empty() && NowMs() - FFailedAt >= FSettings.RetryMs) {
        std::sort(FKept.begin(), FKept.end());
        std::vector<std::size_t> Again;
        Again.swap(FKept);
        for (std::size_t B : Again)
            Submit(B);
        FFailedAt = NowMs();
    }
}

void TEventLog::Report(const QString &Words) const
{
    if (FOnSpillChange)
        FOnSpillChange(Words);
}

std::size_t TEventLog::BlocksInMemory() const
{
    return std::size_t(std::count_if(FBlocks.begin(), FBlocks.end(), [](const TEntry &E) { return bool(E.Held); }));
}

void TEventLog::AddMark(TEventMark Mark)
{
    Mark.After = Count();
    FMarks.push_back(std::move(Mark));
    TellMark(FMarks.size() - 1);
}

// ---------------------------------------------------------------- reading

std::size_t TEventLog::BlockOf(qsizetype I) const
{
    const auto After = std::upper_bound(FBlocks.begin(), FBlocks.end(), I,
                                        [](qsizetype V, const TEntry &E) { return V < E.FirstLine; });
    return std::size_t(After - FBlocks.begin()) - 1;
}

TEventLog::TBlockRef TEventLog::Block(std::size_t B) const
{
    const TEntry &E = FBlocks[B];
    return {E.FirstLine, E.Facts, E.Held, E.Offset, E.Packed};
}

std::shared_ptr<const TLogBlock> TEventLog::ReadBlock(const TBlockRef &Ref) const
{
    if (Ref.Held)
        return Ref.Held;
    std::string Packed;
    auto Out = std::make_shared<TLogBlock>();
    if (!FFile.Read(Ref.Offset, Ref.Packed, Packed) || !UnpackBlock(Packed, Ref.Facts, *Out))
        return nullptr;
    return Out;
}

std::shared_ptr<const TLogBlock> TEventLog::ReadBlockOrReplacement(const TBlockRef &Ref) const
{
    if (std::shared_ptr<const TLogBlock> Read = ReadBlock(Ref))
        return Read;
    return Replacement(Ref.Facts);
}

const TLogBlock &TEventLog::Lines(std::size_t B) const
{
    const TEntry &E = FBlocks[B];
    if (E.Held)
        return *E.Held;
    for (auto It = FCache.begin(); It != FCache.end(); ++It)
        if (It->first == B) {
            if (It + 1 != FCache.end())
                std::rotate(It, It + 1, FCache.end()); // now the newest
            return *FCache.back().second;
        }
    std::shared_ptr<const TLogBlock> Read = ReadBlock(Block(B));
    if (!Read) {
        Read = Replacement(E.Facts);
        if (!FDamaged[B]) {
            FDamaged[B] = true;
            Report(QStringLiteral("Ein Teil der ausgelagerten Ereignisse kann nicht gelesen werden (Zeilen %1 bis %2); "
                                  "er wird als „\uFFFD“ gezeigt.")
                       .arg(E.FirstLine + 1)
                       .arg(E.FirstLine + qsizetype(E.Facts.Lines)));
        }
    }
    if (FCache.size() >= std::max<std::size_t>(FSettings.CachedBlocks, 1))
        FCache.erase(FCache.begin());
    FCache.emplace_back(B, std::move(Read));
    return *FCache.back().second;
}

QString TEventLog::Line(qsizetype I) const
{
    std::string_view Text;
    if (I >= FSealedLines)
        Text = FOpen.Utf8(std::size_t(I - FSealedLines));
    else {
        const std::size_t B = BlockOf(I);
        Text = Lines(B).Utf8(std::size_t(I - FBlocks[B].FirstLine));
    }
    return IndyTextEncoding_UTF8().GetString(Text.data(), qsizetype(Text.size()));
}

std::int64_t TEventLog::Time(qsizetype I) const
{
    if (I >= FSealedLines)
        return FOpen.Times[std::size_t(I - FSealedLines)];
    const std::size_t B = BlockOf(I);
    if (I == FBlocks[B].FirstLine)
        return FBlocks[B].Facts.FirstTime; // no need to read the block
    return Lines(B).Times[std::size_t(I - FBlocks[B].FirstLine)];
}

qsizetype TEventLog::Length(qsizetype I) const
{
    const TLogBlock *L = &FOpen;
    std::size_t J = std::size_t(I - FSealedLines);
    if (I < FSealedLines) {
        const std::size_t B = BlockOf(I);
        L = &Lines(B);
        J = std::size_t(I - FBlocks[B].FirstLine);
    }
    return qsizetype(L->CharStarts[J + 1] - L->CharStarts[J] - 1);
}

qsizetype TEventLog::Start(qsizetype I) const
{
    if (I >= FSealedLines)
        return qsizetype(FSealedChars + FOpen.CharStarts[std::size_t(std::min(I, Count()) - FSealedLines)]);
    const std::size_t B = BlockOf(I);
    const TEntry &E = FBlocks[B];
    if (I == E.FirstLine)
        return qsizetype(E.FirstChar);
    return qsizetype(E.FirstChar + Lines(B).CharStarts[std::size_t(I - E.FirstLine)]);
}

qsizetype TEventLog::LineAt(qsizetype Offset) const
{
    if (Count() == 0)
        return -1;
    const std::uint64_t O = std::uint64_t(std::max<qsizetype>(Offset, 0));
    const TLogBlock *L = &FOpen;
    qsizetype First = FSealedLines;
    std::uint64_t Rel = O - std::min(O, FSealedChars);
    if (O < FSealedChars) {
        const auto After = std::upper_bound(FBlocks.begin(), FBlocks.end(), O,
                                            [](std::uint64_t V, const TEntry &E) { return V < E.FirstChar; });
        const std::size_t B = std::size_t(After - FBlocks.begin()) - 1;
        L = &Lines(B);
        First = FBlocks[B].FirstLine;
        Rel = O - FBlocks[B].FirstChar;
    }
    const auto Next = std::upper_bound(L->CharStarts.begin(), L->CharStarts.end() - 1, Rel);
    return First + qsizetype(Next - L->CharStarts.begin()) - 1;
}

bool TEventLog::ForEachUtf8(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const
{
    return ForEachBlock(First, Last, [&](const TLogBlock &L, std::size_t From, std::size_t To) {
        for (std::size_t I = From; I < To; ++I)
            if (!Take(L.Utf8(I)))
                return false;
        return true;
    });
}

bool TEventLog::ForEachText(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const
{
    return ForEachBlock(First, Last, [&](const TLogBlock &L, std::size_t From, std::size_t To) {
        return Take(std::string_view(L.Text).substr(L.Starts[From], L.Starts[To] - L.Starts[From]));
    });
}

bool TEventLog::ForEachBlock(qsizetype First, qsizetype Last,
                             const std::function<bool(const TLogBlock &, std::size_t, std::size_t)> &Take) const
{
    First = std::max<qsizetype>(First, 0);
    Last = std::min(Last, Count());
    while (First < Last) {
        const TLogBlock *L = &FOpen;
        qsizetype Base = FSealedLines;
        std::shared_ptr<const TLogBlock> Read; // streamed past the cache, which stays for painting
        if (First < FSealedLines) {
            const std::size_t B = BlockOf(First);
            Base = FBlocks[B].FirstLine;
            Read = ReadBlock(Block(B));
            L = Read ? Read.get() : &Lines(B);
        }
        const qsizetype End = std::min(Last, Base + qsizetype(L->Count()));
        if (!Take(*L, std::size_t(First - Base), std::size_t(End - Base)))
            return false;
        First = End;
    }
    return true;
}

std::size_t TEventLog::MemoryBytes() const
{
    std::size_t Bytes = sizeof(*this) + FOpen.MemoryBytes() + FBlocks.capacity() * sizeof(TEntry) +
                        FDamaged.capacity() / 8 + FMarks.capacity() * sizeof(TEventMark);
    for (const TEntry &E : FBlocks)
        if (E.Held)
            Bytes += E.Held->MemoryBytes();
    for (const auto &C : FCache)
        Bytes += C.second->MemoryBytes();
    return Bytes;
}

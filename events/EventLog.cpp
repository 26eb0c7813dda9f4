/*
 * Appends lines to one open block, seals it into the index when it is full and hands it to the
 * spiller; Poll takes the outcome in and lets go of the held text once it is in the file. Reads
 * split at FBlocks.Lines(): later lines come from the open block, earlier ones through the index
 * and then from the held block, the cache or the file. Offsets count UTF-16 units, with one more
 * per line for its break. Nothing here takes a lock, so adding, reading and polling must stay on
 * one thread.
 */
#include "events/EventLog.h"

#include "runtime/TextEncoding.h"

#include <QDateTime>

#include <algorithm>

namespace {

std::int64_t NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::vector<QString> FoldersOf(const TEventLog::TSettings &S)
{
    return S.Folders.empty() ? SpillFolders() : S.Folders;
}

} // namespace

TEventLog::TEventLog() : TEventLog(TSettings()) {}

TEventLog::TEventLog(TSettings Settings)
    : FSettings(std::move(Settings)), FSpiller(FoldersOf(FSettings), FSettings.Level), FBlocks(FSpiller),
      FCache(FSettings.CachedBlocks)
{
    FBlocks.FOpen.Text.reserve(FSettings.BlockBytes + 1024);
}

// ---------------------------------------------------------------- adding

void TEventLog::Add(QStringView Text, std::int64_t At)
{
    const qsizetype N = Text.size();
    // A UTF-16 unit needs at most three bytes in UTF-8 (a surrogate pair takes four for its two),
    // so this bounds the encoding before it is made.
    MakeRoom(std::size_t(N) * 3);
    std::string &T = FBlocks.FOpen.Text;
    if (N <= 256) {
        // Most lines: encoded beside and appended, rather than room for the
        // longest encoding cleared in the block first.
        char Encoded[3 * 256 + 1];
        const std::size_t Bytes = Utf8EncodeTo(Text, Encoded);
        Encoded[Bytes] = '\n';
        T.append(Encoded, Bytes + 1);
    } else {
        const std::size_t Old = T.size();
        // Room for the longest encoding and the break, cut back below to what was written;
        // MakeRoom has reserved it, so the text does not move here.
        T.resize(Old + std::size_t(N) * 3 + 1);
        const std::size_t Bytes = Utf8EncodeTo(Text, T.data() + Old);
        T[Old + Bytes] = '\n';
        T.resize(Old + Bytes + 1);
    }
    Added(std::uint64_t(N), At);
    // Count() - 1 is the new line even if Added has just closed the block, as sealing moves its
    // lines into the index without changing the count.
    TellAdded(Count() - 1, Text, FLastTime); // the time kept
}

void TEventLog::AddUtf8(std::string_view Line, std::uint64_t Chars, std::int64_t At)
{
    MakeRoom(Line.size());
    FBlocks.FOpen.Text.append(Line);
    FBlocks.FOpen.Text += '\n';
    Added(Chars, At);
    // Decoding back to UTF-16 is spent only when a reader is there to be told.
    if (Read())
        TellAdded(Count() - 1, QString::fromUtf8(Line.data(), qsizetype(Line.size())), FLastTime);
}

void TEventLog::AddBlock(std::shared_ptr<const TLogBlock> Lines)
{
    Q_ASSERT(!Read());
    if (Lines->Count() == 0)
        return;
    // The open lines came earlier, so they are sealed first; raising FLastTime then keeps later
    // lines from going back before this block.
    Close();
    FLastTime = std::max(FLastTime, Lines->Times.back());
    Seal(std::move(Lines));
}

void TEventLog::MakeRoom(std::size_t Bytes)
{
    // Refused blocks bring no new results while they wait, so FKept is asked too; otherwise their
    // retry would never come due from here.
    if (FSpiller.HaveResults() || !FKept.empty())
        Poll();
    const TLogBlock &Open = FBlocks.FOpen;
    // With 262144 bytes a block and 262000 in use, 144 are left: a line of 48 units asks for 144
    // and stays, one of 49 asks for 147 and closes the block first.
    if (Open.Count() && Bytes > FSettings.BlockBytes - std::min(FSettings.BlockBytes, Open.Text.size()))
        Close(); // a long line starts a block of its own
    std::string &T = FBlocks.FOpen.Text;
    if (T.size() + Bytes + 1 > T.capacity())
        T.reserve(T.size() + Bytes + 1); // once, not doubling
}

// Expects the line and its break to be in Text already, so the text's size is where the next line
// starts. CharStarts holds one entry more than there are lines: "ab" and "c" give 0, 3, 5. A time
// earlier than the last is raised to it, because FirstLineAt's binary search needs times that
// never fall.
void TEventLog::Added(std::uint64_t Chars, std::int64_t At)
{
    TLogBlock &Open = FBlocks.FOpen;
    At = std::max(At, FLastTime);
    FLastTime = At;
    Open.Starts.push_back(std::uint32_t(Open.Text.size()));
    Open.CharStarts.push_back(Open.CharStarts.back() + Chars + 1);
    Open.Times.push_back(At);
    if (Open.Text.size() >= FSettings.BlockBytes)
        Close();
}

void TEventLog::Close()
{
    TLogBlock &Open = FBlocks.FOpen;
    if (Open.Count() == 0)
        return;
    // Spare room up to an eighth is left alone, so a normally filled block is not copied. A line
    // of 1000000 ASCII units reserved three times what it used, and is trimmed.
    if (Open.Text.capacity() > Open.Text.size() + Open.Text.size() / 8)
        Open.Trim(); // a long line's room
    auto Lines = std::make_shared<TLogBlock>(std::move(Open));
    // A fresh block brings back the starting entries Added builds on; the line counts reserved are
    // a guess from the block just closed.
    Open = TLogBlock();
    Open.Text.reserve(FSettings.BlockBytes + 1024);
    Open.Starts.reserve(Lines->Count() + 1);
    Open.CharStarts.reserve(Lines->Count() + 1);
    Open.Times.reserve(Lines->Count());
    // The index entry must exist before Submit, since Poll finds it again by the block's number.
    Seal(Lines);
    const TBlockRef &Ref = FBlocks.FRefs.back();
    FSpiller.Submit(FBlocks.Count() - 1, Ref.Held, Ref.Facts);
}

void TEventLog::Seal(std::shared_ptr<const TLogBlock> Lines)
{
    TBlockRef Ref;
    Ref.FirstLine = FBlocks.FLines;
    Ref.FirstChar = FBlocks.FChars;
    // Taken before the totals grow, so FirstLine, FirstChar and the facts describe where this
    // block begins. FDamaged gets its entry here too and stays parallel to FRefs.
    Ref.Facts = FactsOf(*Lines, std::uint64_t(FBlocks.FLines), FBlocks.Count());
    FBlocks.FLines += qsizetype(Lines->Count());
    FBlocks.FChars += Lines->Chars();
    Ref.Held = std::move(Lines);
    FBlocks.FRefs.push_back(std::move(Ref));
    FDamaged.push_back(false);
}

void TEventLog::Poll()
{
    bool Failed = false, Written = false;
    QString Words;
    for (TSpiller::TResult &R : FSpiller.TakeResults()) {
        TBlockRef &Ref = FBlocks.FRefs[R.Block];
        if (R.Written) {
            Ref.Offset = R.Offset;
            Ref.Packed = R.Packed;
            // From here reads of the block go to the file. A worker's job that copied the entry
            // earlier still has its own share of the lines.
            Ref.Held.reset();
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
    // Only a change of state is reported, not each refused block. The all-clear waits for a round
    // with a block written, none refused and none set aside.
    if (Failed && !FFailing) {
        FFailing = true;
        Report(QStringLiteral("Die Ereignisse bleiben im Speicher, die Auslagerungsdatei kann nicht geschrieben "
                              "werden: %1")
                   .arg(Words));
    } else if (Written && !Failed && FFailing && FKept.empty()) {
        FFailing = false;
        Report(QString());
    }
    // Each refusal restarts the wait. The blocks go out again in log order, and FKept is emptied
    // first so that none is submitted twice; one refused again comes back through the results.
    if (!FKept.empty() && NowMs() - FFailedAt >= FSettings.RetryMs) {
        std::sort(FKept.begin(), FKept.end());
        std::vector<std::size_t> Again;
        Again.swap(FKept);
        for (std::size_t B : Again)
            FSpiller.Submit(B, FBlocks.FRefs[B].Held, FBlocks.FRefs[B].Facts);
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
    // Counts blocks on their way to the file, those it refused, and those from AddBlock, which
    // stay held.
    return std::size_t(
        std::count_if(FBlocks.FRefs.begin(), FBlocks.FRefs.end(), [](const TBlockRef &R) { return bool(R.Held); }));
}

void TEventLog::AddMark(TEventMark Mark)
{
    // Whatever the caller put in After is replaced, which keeps the marks sorted by it, as
    // MarksBefore's search requires.
    Mark.After = Count();
    FMarks.push_back(std::move(Mark));
    TellMark(FMarks.size() - 1);
}

// ---------------------------------------------------------------- reading

const TLogBlock &TEventLog::Lines(std::size_t B) const
{
    // The reference returned is for use at once: Poll may let go of a held block, and a later read
    // may push a cached one out.
    const TBlockRef &Ref = FBlocks.Block(B);
    if (Ref.Held)
        return *Ref.Held;
    if (const TLogBlock *Kept = FCache.Find(B))
        return *Kept;
    std::shared_ptr<const TLogBlock> Read = FBlocks.Read(Ref);
    if (!Read) {
        Read = TLogBlocks::Replacement(Ref.Facts);
        if (!FDamaged[B]) {
            FDamaged[B] = true;
            Report(QStringLiteral("Ein Teil der ausgelagerten Ereignisse kann nicht gelesen werden (Zeilen %1 bis %2); "
                                  "er wird als „\uFFFD“ gezeigt.")
                       .arg(Ref.FirstLine + 1)
                       .arg(Ref.EndLine()));
        }
    }
    return FCache.Put(B, std::move(Read));
}

QString TEventLog::Line(qsizetype I) const
{
    std::string_view Text;
    if (I >= FBlocks.Lines())
        Text = FBlocks.Open().Utf8(std::size_t(I - FBlocks.Lines()));
    else {
        const std::size_t B = FBlocks.BlockOf(I);
        Text = Lines(B).Utf8(std::size_t(I - FBlocks.Block(B).FirstLine));
    }
    return IndyTextEncoding_UTF8().GetString(Text.data(), qsizetype(Text.size()));
}

std::int64_t TEventLog::Time(qsizetype I) const
{
    if (I >= FBlocks.Lines())
        return FBlocks.Open().Times[std::size_t(I - FBlocks.Lines())];
    const std::size_t B = FBlocks.BlockOf(I);
    const TBlockRef &Ref = FBlocks.Block(B);
    if (I == Ref.FirstLine)
        return Ref.Facts.FirstTime; // no need to read the block
    return Lines(B).Times[std::size_t(I - Ref.FirstLine)];
}

qsizetype TEventLog::FirstLineAt(std::int64_t At) const
{
    // The block first, by the times its index knows; then its lines.
    const std::vector<TBlockRef> &Refs = FBlocks.FRefs;
    // Finds the first block starting at At or later. With blocks starting at 10, 20 and 20 and At
    // 20, that is the second; an earlier line of time 20 can only be in the first, so just that
    // one is searched, and if it has none, Hi is the answer.
    const auto After = std::upper_bound(Refs.begin(), Refs.end(), At,
                                        [](std::int64_t V, const TBlockRef &R) { return V <= R.Facts.FirstTime; });
    qsizetype Lo = After == Refs.begin() ? 0 : std::prev(After)->FirstLine;
    qsizetype Hi = After == Refs.end() ? Count() : After->FirstLine;
    while (Lo < Hi) {
        const qsizetype Mid = Lo + (Hi - Lo) / 2;
        if (Time(Mid) < At)
            Lo = Mid + 1;
        else
            Hi = Mid;
    }
    return Lo;
}

qsizetype TEventLog::Length(qsizetype I) const
{
    const TLogBlock *L = &FBlocks.Open();
    std::size_t J = std::size_t(I - FBlocks.Lines());
    if (I < FBlocks.Lines()) {
        const std::size_t B = FBlocks.BlockOf(I);
        L = &Lines(B);
        J = std::size_t(I - FBlocks.Block(B).FirstLine);
    }
    // The next start less this one, less the break: with starts 0, 3, 5 the first line has 3 - 0 -
    // 1 = 2 units.
    return qsizetype(L->CharStarts[J + 1] - L->CharStarts[J] - 1);
}

qsizetype TEventLog::Start(qsizetype I) const
{
    // Count() itself is allowed and gives the offset past the last break; anything larger is cut
    // to it.
    if (I >= FBlocks.Lines())
        return qsizetype(FBlocks.Chars() +
                         FBlocks.Open().CharStarts[std::size_t(std::min(I, Count()) - FBlocks.Lines())]);
    const std::size_t B = FBlocks.BlockOf(I);
    const TBlockRef &Ref = FBlocks.Block(B);
    if (I == Ref.FirstLine)
        return qsizetype(Ref.FirstChar);
    return qsizetype(Ref.FirstChar + Lines(B).CharStarts[std::size_t(I - Ref.FirstLine)]);
}

qsizetype TEventLog::LineAt(qsizetype Offset) const
{
    if (Count() == 0)
        return -1;
    const std::uint64_t O = std::uint64_t(std::max<qsizetype>(Offset, 0));
    const TLogBlock *L = &FBlocks.Open();
    qsizetype First = FBlocks.Lines();
    std::uint64_t Rel = O - std::min(O, FBlocks.Chars());
    if (O < FBlocks.Chars()) {
        const std::size_t B = FBlocks.BlockAtChar(O);
        L = &Lines(B);
        First = FBlocks.Block(B).FirstLine;
        Rel = O - FBlocks.Block(B).FirstChar;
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
        // Runs up to the start of line To, so the last line handed over includes its break.
        return Take(std::string_view(L.Text).substr(L.Starts[From], L.Starts[To] - L.Starts[From]));
    });
}

bool TEventLog::ForEachBlock(qsizetype First, qsizetype Last,
                             const std::function<bool(const TLogBlock &, std::size_t, std::size_t)> &Take) const
{
    First = std::max<qsizetype>(First, 0);
    Last = std::min(Last, Count());
    while (First < Last) {
        const TLogBlock *L = &FBlocks.Open();
        qsizetype Base = FBlocks.Lines();
        std::shared_ptr<const TLogBlock> Read; // streamed past the cache, which stays for painting
        if (First < FBlocks.Lines()) {
            const std::size_t B = FBlocks.BlockOf(First);
            Base = FBlocks.Block(B).FirstLine;
            Read = FBlocks.Read(FBlocks.Block(B));
            // A block that cannot be read falls back to Lines, which supplies the replacement and
            // reports the damage.
            L = Read ? Read.get() : &Lines(B);
        }
        const qsizetype End = std::min(Last, Base + qsizetype(L->Count()));
        if (!Take(*L, std::size_t(First - Base), std::size_t(End - Base)))
            return false;
        // Sealed blocks are never empty, so each round moves First on and the loop ends.
        First = End;
    }
    return true;
}

std::size_t TEventLog::MemoryBytes() const
{
    // Capacities are counted, not sizes, as reserved room is memory too; FDamaged packs a bit per
    // block, hence the eighth.
    std::size_t Bytes = sizeof(*this) + FBlocks.Open().MemoryBytes() + FBlocks.FRefs.capacity() * sizeof(TBlockRef) +
                        FDamaged.capacity() / 8 + FMarks.capacity() * sizeof(TEventMark) + FCache.MemoryBytes();
    const TLogBlock *Last = nullptr; // a block added many times counts once
    for (const TBlockRef &R : FBlocks.FRefs)
        if (R.Held && R.Held.get() != Last) {
            Bytes += R.Held->MemoryBytes();
            Last = R.Held.get();
        }
    return Bytes;
}

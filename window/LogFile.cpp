#include "window/LogFile.h"

#include "events/EventText.h"
#include "events/LineFormat.h"
#include "runtime/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Cuts a last line without its line feed off the file (a crash in the
// middle of a write); the bytes cut, or -errno.
std::int64_t CutTorn(int Fd)
{
    struct stat St {};
    if (::fstat(Fd, &St) != 0)
        return -errno;
    if (!S_ISREG(St.st_mode))
        return 0; // a pipe or a device: nothing to cut
    const off_t Size = St.st_size;
    if (Size == 0)
        return 0;
    char Last = '\n';
    if (::pread(Fd, &Last, 1, Size - 1) != 1)
        return -errno;
    if (Last == '\n')
        return 0;
    // Back to the line feed before it, a piece at a time.
    off_t Keep = 0;
    std::string Piece(65536, '\0');
    for (off_t End = Size; End > 0 && Keep == 0;) {
        const off_t From = std::max<off_t>(0, End - off_t(Piece.size()));
        const ssize_t N = ::pread(Fd, Piece.data(), std::size_t(End - From), From);
        if (N != End - From)
            return N < 0 ? -errno : -EIO;
        for (ssize_t I = N - 1; I >= 0; --I)
            if (Piece[std::size_t(I)] == '\n') {
                Keep = From + I + 1;
                break;
            }
        End = From;
    }
    if (::ftruncate(Fd, Keep) != 0)
        return -errno;
    return std::int64_t(Size - Keep);
}

} // namespace

TLogFile::TLogFile(const QString &Path, const TEventLog &Log, bool WithPast,
                   std::function<void(const QString &)> OnFailed)
    : FPath(Path), FJson(Path.endsWith(QLatin1String(".jsonl"), Qt::CaseInsensitive)), FLog(Log),
      FOnFailed(std::move(OnFailed))
{
    const auto Refused = [&](int Errno) {
        return Exception(QStringLiteral("Die Ereignisse können nicht fortlaufend in „%1“ gespeichert werden: %2")
                             .arg(QDir::toNativeSeparators(Path), SystemErrorWords(Errno)));
    };
    // Read as well: a torn last line is looked for.
    FFd = ::open(QFile::encodeName(Path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (FFd < 0)
        throw Refused(errno);
    // The writer first: without a thread to be had (the address space or
    // the threads a user may have are used up) the file stays as it was.
    try {
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error &E) {
        ::close(FFd);
        throw Refused(E.code().value());
    }
    FCut = CutTorn(FFd);
    if (FCut < 0) {
        StopWriter();
        throw Refused(int(-FCut));
    }
    if (!WithPast) {
        FNext = Log.Count();
        FNextMark = Log.Marks().size();
        FBlock = Log.Blocks().Count();
    }
    FCatchUp.setInterval(10);
    QObject::connect(&FCatchUp, &QTimer::timeout, [this] { Pump(); });
    Pump();
    Log.Subscribe(this);
}

TLogFile::~TLogFile()
{
    FLog.Unsubscribe(this);
    StopWriter();
}

void TLogFile::StopWriter()
{
    {
        std::lock_guard Lock(FMutex);
        FStop = true;
    }
    FWake.notify_one();
    FThread.join();
    ::close(FFd);
}

qsizetype TLogFile::Behind() const
{
    return FLog.Count() - FNext + qsizetype(FLog.Marks().size() - FNextMark);
}

void TLogFile::Pump()
{
    bool Wake = false;
    {
        // One lock for all of it: mostly one line, appended to the copies
        // already waiting (the writer holds the lock only to take them).
        std::lock_guard Lock(FMutex);
        if (FFailed) {
            FCatchUp.stop();
            return;
        }
        // A line past the bound still goes, alone.
        const bool Empty = FQueuedBytes == 0 && FQueuedBlocks == 0;
        const auto Fits = [&](std::size_t Cost) { return FQueuedBytes + Cost <= MostQueuedBytes || Empty; };
        const std::vector<TEventMark> &Marks = FLog.Marks();
        const qsizetype Count = FLog.Count(), Closed = FLog.Blocks().Lines();
        while (true) {
            // A mark goes before the line after it.
            if (FNextMark < FLog.MarksBefore(FNext + 1)) {
                const TEventMark &M = Marks[FNextMark];
                const std::size_t Cost = sizeof(TItem) + std::size_t(M.Text.size() + M.Detail.size()) * 2;
                if (!Fits(Cost))
                    break;
                TItem Item;
                Item.At = M.At;
                Item.Kind = 1 + int(M.Kind);
                Item.Text = M.Text;
                Item.Detail = M.Detail;
                FPending.push_back(std::move(Item));
                FQueuedBytes += Cost;
                ++FNextMark;
                continue;
            }
            if (FNext >= Count)
                break;
            // Lines up to the next mark, or the end.
            const qsizetype Until = FNextMark < Marks.size() ? std::min(Count, Marks[FNextMark].After) : Count;
            if (FNext < Closed) {
                // A closed block's lines: named, read back by the writer.
                if (FQueuedBlocks >= MostQueuedBlocks)
                    break;
                TBlockRef Ref = FLog.Blocks().Block(FBlock);
                while (Ref.EndLine() <= FNext)
                    Ref = FLog.Blocks().Block(++FBlock);
                const qsizetype To = std::min(Ref.EndLine(), Until);
                TItem Item;
                Item.From = std::uint32_t(FNext - Ref.FirstLine);
                Item.To = std::uint32_t(To - Ref.FirstLine);
                Item.Block = std::move(Ref);
                FPending.push_back(std::move(Item));
                ++FQueuedBlocks;
                FNext = To;
                continue;
            }
            // The open block's lines: copied, for it changes under the
            // writer.
            const TLogBlock &Open = FLog.Blocks().Open();
            const std::string_view Text = Open.Utf8(std::size_t(FNext - Closed));
            if (!Fits(Text.size() + 16))
                break;
            if (FPending.empty() || FPending.back().Kind != 0) {
                TItem Item;
                Item.Kind = 0;
                FPending.push_back(std::move(Item));
            }
            TItem &Copied = FPending.back();
            Copied.Utf8.append(Text);
            Copied.Utf8 += '\n';
            Copied.Times.push_back(Open.Times[std::size_t(FNext - Closed)]);
            FQueuedBytes += Text.size() + 16;
            ++FNext;
        }
        // The writer comes at once when half the room is taken.
        Wake = FQueuedBytes >= MostQueuedBytes / 2 || FQueuedBlocks >= MostQueuedBlocks / 2;
    }
    if (Wake)
        FWake.notify_one();
    if (Behind() != 0) {
        if (!FCatchUp.isActive())
            FCatchUp.start();
    } else if (FCatchUp.isActive())
        FCatchUp.stop();
}

void TLogFile::Flush()
{
    // Catches up for a moment at most: a long way behind (a week's past
    // lines) it goes on without the window.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        Pump();
        const bool CaughtUp = Behind() == 0;
        std::unique_lock Lock(FMutex);
        const unsigned Wanted = ++FFlushWanted;
        FWake.notify_one();
        FFlushed.wait_until(Lock, Until, [&] { return FFlushDone >= Wanted || FFailed; });
        if (CaughtUp || FFailed || std::chrono::steady_clock::now() >= Until)
            return;
    }
}

void TLogFile::Format(std::string &Out, std::string_view Utf8, std::int64_t At, int Kind, const QString &Text,
                      const QString &Detail) const
{
    if (FJson) {
        // As brenvoctl --json writes them: an event, or the channel's state;
        // a note of the program's own is in the plain file only.
        if (Kind == 1 + int(TEventMark::TKind::Note))
            return;
        const TLineKind Record = Kind == 0                                       ? TLineKind::Event
                                 : Kind == 1 + int(TEventMark::TKind::Connected) ? TLineKind::Connected
                                                                                 : TLineKind::Disconnected;
        AppendRecord(
            Out, TLineFormat{false, true, false}, StampAt(At),
            TRecord{Record, Kind == 0 ? QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size())) : Detail, nullptr, {}});
        return;
    }
    if (Kind != 0)
        Out += "# ";
    AppendEventTime(Out, At);
    Out += '\t';
    if (Kind == 0)
        Out.append(Utf8);
    else
        AppendUtf8(Out, Text);
    Out += '\n';
}

int TLogFile::WriteOut(const std::string &Bytes)
{
    const off_t Before = ::lseek(FFd, 0, SEEK_END);
    for (std::size_t Done = 0; Done < Bytes.size();) {
        const ssize_t N = ::write(FFd, Bytes.data() + Done, Bytes.size() - Done);
        if (N > 0) {
            Done += std::size_t(N);
            continue;
        }
        if (N < 0 && errno == EINTR)
            continue;
        const int Errno = N < 0 ? errno : ENOSPC;
        // No torn line is left behind: the file is cut back to the end of
        // the last whole line written.
        const std::size_t Whole = Bytes.rfind('\n', Done == 0 ? std::string::npos : Done - 1);
        const off_t Keep = Before + (Whole == std::string::npos || Whole >= Done ? 0 : off_t(Whole + 1));
        if (Before >= 0 && ::ftruncate(FFd, Keep) != 0) {
            // Nothing more can be done about it: the failure is said.
        }
        return Errno;
    }
    return 0;
}

void TLogFile::Failed(int Errno)
{
    {
        std::lock_guard Lock(FMutex);
        FFailed = true;
        FPending.clear();
        FQueuedBytes = FQueuedBlocks = 0;
    }
    FFlushed.notify_all();
    const QString Words = WithFullStop(QStringLiteral("Das fortlaufende Speichern in „%1“ ist fehlgeschlagen: %2")
                                           .arg(QDir::toNativeSeparators(FPath), SystemErrorWords(Errno)));
    auto Tell = FOnFailed;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [Tell, Words] { Tell(Words); }, Qt::QueuedConnection);
}

void TLogFile::Run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point LastSync = Clock::now();
    bool Unsynced = false;
    unsigned FlushSeen = 0;
    std::vector<TItem> Taken;
    std::string Bytes;
    // Out with what is gathered, at a line's end, once it is a piece.
    const auto Written = [&](bool All) {
        if (Bytes.empty() || (!All && Bytes.size() < MostWriteBytes))
            return 0;
        const int Errno = WriteOut(Bytes);
        Bytes.clear();
        Unsynced = true;
        return Errno;
    };
    for (;;) {
        bool Stop = false;
        unsigned Flush = 0;
        {
            std::unique_lock Lock(FMutex);
            FWake.wait_for(Lock, std::chrono::milliseconds(WriteMs), [&] {
                return FStop || FFlushWanted != FFlushDone || FQueuedBytes >= MostQueuedBytes / 2 ||
                       FQueuedBlocks >= MostQueuedBlocks / 2;
            });
            Taken.swap(FPending);
            FQueuedBytes = FQueuedBlocks = 0;
            Stop = FStop;
            Flush = FFlushWanted;
        }
        int Errno = 0;
        for (const TItem &Item : Taken) {
            if (Item.Kind > 0)
                Format(Bytes, {}, Item.At, Item.Kind, Item.Text, Item.Detail);
            else if (Item.Kind == 0) {
                std::size_t From = 0;
                for (const std::int64_t At : Item.Times) {
                    const std::size_t End = Item.Utf8.find('\n', From);
                    Format(Bytes, std::string_view(Item.Utf8).substr(From, End - From), At, 0, {}, {});
                    From = End + 1;
                    if ((Errno = Written(false)))
                        break;
                }
            } else {
                // A block the spill file lost reads as the list shows it.
                const std::shared_ptr<const TLogBlock> Lines = FLog.Blocks().ReadOrReplacement(Item.Block);
                for (std::uint32_t I = Item.From; I < Item.To && !Errno; ++I) {
                    Format(Bytes, Lines->Utf8(I), Lines->Times[I], 0, {}, {});
                    Errno = Written(false);
                }
            }
            if (Errno || (Errno = Written(false)))
                break;
        }
        Taken.clear();
        if (Errno || (Errno = Written(true))) {
            Failed(Errno);
            return;
        }
        // A file removed under the log keeps nothing for anyone.
        struct stat St {};
        if (::fstat(FFd, &St) == 0 && St.st_nlink == 0) {
            Failed(ENOENT);
            return;
        }
        const bool SyncNow = Stop || Flush != FlushSeen || Clock::now() - LastSync >= std::chrono::milliseconds(SyncMs);
        FlushSeen = Flush;
        if (Unsynced && SyncNow) {
            if (::fdatasync(FFd) != 0 && errno != EINVAL) {
                Failed(errno);
                return;
            }
            Unsynced = false;
            LastSync = Clock::now();
        }
        {
            std::lock_guard Lock(FMutex);
            FFlushDone = Flush;
        }
        FFlushed.notify_all();
        if (Stop)
            return;
    }
}

/*
 * Appends event lines and marks to an open file from a writer thread, so that the caller does not
 * wait for the disk. Line and Mark queue items under FMutex; Run swaps the whole queue out,
 * formats it into one buffer, writes that and syncs from time to time. Flush and the destructor
 * wake the thread before its timeout. The first error ends the thread through Failed, which
 * empties the queue, releases waiting flushes and posts the message to the application's thread.
 */
#include "window/EventsLog.h"

#include "cli/Format.h"
#include "runtime/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A time as the viewer's save writes it, "dd.MM.yyyy hh:mm:ss.zzz", local:
// the date and the second worked out once a second, as a flood needs.
void AppendTime(std::string &Out, std::int64_t Ms)
{
    // Rounds down for times before 1970 too, so that Millis stays within 0 to 999: -1 ms gives
    // second -1 and 999 ms, where plain division would give 0 and -1.
    const std::int64_t Second = Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000;
    const long Millis = long(Ms - Second * 1000);
    thread_local std::int64_t CachedSecond = std::numeric_limits<std::int64_t>::min();
    thread_local char Prefix[32] = {};
    thread_local std::size_t PrefixSize = 0;
    if (Second != CachedSecond) {
        const time_t T = time_t(Second);
        tm Local{};
        localtime_r(&T, &Local);
        PrefixSize = strftime(Prefix, sizeof Prefix, "%d.%m.%Y %H:%M:%S.", &Local);
        CachedSecond = Second;
    }
    Out.append(Prefix, PrefixSize);
    Out += char('0' + Millis / 100);
    Out += char('0' + Millis / 10 % 10);
    Out += char('0' + Millis % 10);
}

} // namespace

TEventsLog::TEventsLog(const QString &Path, std::function<void(const QString &)> OnFailed)
    : FPath(Path), FJson(Path.endsWith(QLatin1String(".jsonl"), Qt::CaseInsensitive)), FOnFailed(std::move(OnFailed))
{
    FFd = ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (FFd < 0)
        throw Exception(QStringLiteral("Die Ereignisse können nicht fortlaufend in „%1“ gespeichert werden: %2")
                            .arg(QDir::toNativeSeparators(Path), SystemErrorWords(errno)));
    // Started last, for Run uses FFd from its first round; when the open fails no thread exists
    // yet.
    FThread = std::thread([this] { Run(); });
}

TEventsLog::~TEventsLog()
{
    {
        // Set under the lock, or the writer could miss the wake between testing its condition and
        // going to sleep.
        std::lock_guard Lock(FMutex);
        FStop = true;
    }
    FWake.notify_one();
    // Run drains the queue and syncs before it returns, and uses FFd until then, so the join comes
    // before the close.
    FThread.join();
    ::close(FFd);
}

void TEventsLog::Line(const QString &Text, std::int64_t At)
{
    std::lock_guard Lock(FMutex);
    // After a failure nobody empties the queue any more; it would only grow.
    if (!FFailed)
        FPending.push_back({Text, At, 0, {}});
}

void TEventsLog::Mark(const TEventMark &Mark)
{
    std::lock_guard Lock(FMutex);
    if (!FFailed)
        FPending.push_back({Mark.Text, Mark.At, 1 + int(Mark.Kind), Mark.Detail});
}

void TEventsLog::Flush()
{
    std::unique_lock Lock(FMutex);
    // Each call takes its own number and waits until FFlushDone reaches it. FFailed ends the wait
    // as well, since the writer has then gone.
    const unsigned Wanted = ++FFlushWanted;
    FWake.notify_one();
    FFlushed.wait(Lock, [&] { return FFlushDone >= Wanted || FFailed; });
}

void TEventsLog::Format(std::string &Out, const TItem &Item) const
{
    if (FJson) {
        // As brenvoctl --json writes them: an event, or the channel's state.
        const TLineKind Kind = Item.Kind == 0                                       ? TLineKind::Event
                               : Item.Kind == 1 + int(TEventMark::TKind::Connected) ? TLineKind::Connected
                                                                                    : TLineKind::Disconnected;
        AppendRecord(Out, TLineFormat{false, true, false}, StampAt(Item.At),
                     TRecord{Kind, Item.Kind == 0 ? Item.Text : Item.Detail, nullptr, {}});
        return;
    }
    if (Item.Kind != 0)
        Out += "# ";
    AppendTime(Out, Item.At);
    Out += '\t';
    AppendUtf8(Out, Item.Text);
    Out += '\n';
}

int TEventsLog::WriteOut(const std::string &Bytes)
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
        // A write that returns 0 sets no errno; it counts as a full disk, as retrying could loop
        // forever.
        const int Errno = N < 0 ? errno : ENOSPC;
        // No torn line is left behind: the file is cut back to the end of
        // the last whole line written.
        const std::size_t Whole = Bytes.rfind('\n', Done == 0 ? std::string::npos : Done - 1);
        // With "ab\ncd\n" and 4 bytes written, the line feed at 2 is the last one out, so 3 bytes
        // are kept. With none written, rfind finds the one at 5, which is not below Done, and the
        // file goes back to Before.
        const off_t Keep = Before + (Whole == std::string::npos || Whole >= Done ? 0 : off_t(Whole + 1));
        if (Before >= 0 && ::ftruncate(FFd, Keep) != 0) {
            // Nothing more can be done about it: the failure is said.
        }
        return Errno;
    }
    return 0;
}

void TEventsLog::Failed(int Errno)
{
    {
        std::lock_guard Lock(FMutex);
        FFailed = true;
        FPending.clear();
    }
    FFlushed.notify_all();
    const QString Words = WithFullStop(QStringLiteral("Das fortlaufende Speichern in „%1“ ist fehlgeschlagen: %2")
                                           .arg(QDir::toNativeSeparators(FPath), SystemErrorWords(Errno)));
    // Copies, for the queued call may run after this object is gone.
    auto Tell = FOnFailed;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [Tell, Words] { Tell(Words); }, Qt::QueuedConnection);
}

void TEventsLog::Run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point LastSync = Clock::now();
    bool Unsynced = false;
    unsigned FlushSeen = 0;
    std::vector<TItem> Taken;
    std::string Bytes;
    for (;;) {
        bool Stop = false;
        unsigned Flush = 0;
        {
            std::unique_lock Lock(FMutex);
            // New lines do not wake the writer; they gather for up to WriteMs and go out in one
            // write.
            FWake.wait_for(Lock, std::chrono::milliseconds(WriteMs),
                           [&] { return FStop || FFlushWanted != FFlushDone; });
            // Formatting and disk work then run without the lock, so Line and Mark are held up
            // only for the swap.
            Taken.swap(FPending);
            Stop = FStop;
            // Read under the same lock as the swap: whatever was queued before this request is in
            // Taken.
            Flush = FFlushWanted;
        }
        Bytes.clear();
        for (const TItem &Item : Taken)
            Format(Bytes, Item);
        Taken.clear();
        if (!Bytes.empty()) {
            if (const int Errno = WriteOut(Bytes)) {
                Failed(Errno);
                return;
            }
            Unsynced = true;
        }
        // A file removed under the log keeps nothing for anyone.
        struct stat St {};
        // Writes to a deleted file still succeed, so only the link count tells.
        if (::fstat(FFd, &St) == 0 && St.st_nlink == 0) {
            Failed(ENOENT);
            return;
        }
        const bool SyncNow = Stop || Flush != FlushSeen || Clock::now() - LastSync >= std::chrono::milliseconds(SyncMs);
        FlushSeen = Flush;
        if (Unsynced && SyncNow) {
            // EINVAL means that the file does not support syncing, as with a pipe; that is no
            // failure.
            if (::fdatasync(FFd) != 0 && errno != EINVAL) {
                Failed(errno);
                return;
            }
            Unsynced = false;
            LastSync = Clock::now();
        }
        {
            // Takes the number read at the swap, not the current one: a flush asked for meanwhile
            // stays open and ends the next wait at once.
            std::lock_guard Lock(FMutex);
            FFlushDone = Flush;
        }
        FFlushed.notify_all();
        if (Stop)
            return;
    }
}

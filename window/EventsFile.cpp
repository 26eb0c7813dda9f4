#include "window/EventsFile.h"

#include "events/EventLog.h"
#include "events/EventText.h"
#include "runtime/Classes.h"
#include "ui/Forms.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QProgressDialog>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

void WriteEventsFile(const QString &Path, const std::function<bool(QIODevice &)> &Write)
{
    QSaveFile File(Path);
    auto Failed = [&] {
        throw Exception(QStringLiteral("Die Ereignisse können nicht in „%1“ gespeichert werden: %2")
                            .arg(QDir::toNativeSeparators(Path), File.errorString()));
    };
    if (!File.open(QIODevice::WriteOnly) || !Write(File) || !File.commit())
        Failed();
}

void SaveEventsAs(QWidget *Parent, QString Path, const std::function<void(const QString &Path)> &Save)
{
    Application.Guarded([&] {
        if (Path.isEmpty())
            Path = QFileDialog::getSaveFileName(Parent, QStringLiteral("Ereignisse speichern"),
                                                QDir::home().filePath(QStringLiteral("ereignisse.txt")),
                                                QStringLiteral("Textdateien (*.txt);;Alle Dateien (*)"));
        if (!Path.isEmpty())
            Save(Path);
    });
}

namespace {

// What one save's thread and the window share.
struct TSaving {
    std::atomic<bool> Cancel{false}, Done{false};
    std::atomic<qint64> Lines{0}; // looked at so far
    QString Failure;              // the thread's, read once it is done
};

// Closed blocks asked of the window at a time: what the thread holds of the
// log's index stays small.
constexpr std::size_t BlocksAtATime = 64;
// Bytes gathered before they go to the file.
constexpr std::size_t PieceBytes = std::size_t(1) << 20;

// Hands Take the lines of each of Refs in their order, unpacked ahead on a
// few threads of their own (at the lowest priority, so that the window's
// thread takes a core from them whenever it has input); without a thread
// to be had, on the caller's. Ends early when Take says no.
bool ReadInOrder(const TLogBlocks &Blocks, const std::vector<TBlockRef> &Refs,
                 const std::function<bool(const TLogBlock &, const TBlockRef &)> &Take)
{
    const std::size_t N = Refs.size();
    std::vector<std::shared_ptr<const TLogBlock>> Read(N);
    const std::unique_ptr<std::atomic<bool>[]> Ready(new std::atomic<bool>[N]());
    std::atomic<std::size_t> Next{0};
    std::atomic<bool> Stop{false};
    const auto Unpack = [&] {
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19); // this thread only, on Linux
        for (std::size_t I; !Stop.load() && (I = Next.fetch_add(1)) < N;) {
            Read[I] = Blocks.ReadOrReplacement(Refs[I]);
            Ready[I].store(true, std::memory_order_release);
            Ready[I].notify_one();
        }
    };
    std::vector<std::thread> Helpers;
    const int Wanted = std::clamp(QThread::idealThreadCount() - 1, 0, 3);
    try {
        for (int H = 0; H < Wanted && std::size_t(H) < N; ++H)
            Helpers.emplace_back(Unpack);
    } catch (const std::system_error &) {
        // Those there are go on; with none, this thread unpacks.
    }
    bool GoOn = true;
    for (std::size_t I = 0; I < N && GoOn; ++I) {
        if (Helpers.empty())
            Read[I] = Blocks.ReadOrReplacement(Refs[I]);
        else
            Ready[I].wait(false, std::memory_order_acquire);
        GoOn = Take(*Read[I], Refs[I]);
        Read[I].reset();
    }
    Stop = true;
    for (std::thread &H : Helpers)
        H.join();
    return GoOn;
}

} // namespace

bool SaveLogLines(QWidget *Parent, const TEventLog &Log, const QString &Path, const TPatternPtr &Filter, bool WithTimes,
                  const std::function<bool()> &AfterPiece, qsizetype First, qsizetype End)
{
    // What there is now: the closed blocks (asked for as the thread goes)
    // and a copy of the open one's lines.
    const std::size_t Closed = Log.Blocks().Count();
    const qsizetype Total = Log.Count();
    const TLogBlock Open = Log.Blocks().Open();
    const qsizetype OpenFirst = Log.Blocks().Lines();
    TSaving Saving;
    const auto Failure = [&](const QString &Why) {
        return QStringLiteral("Die Ereignisse können nicht in „%1“ gespeichert werden: %2")
            .arg(QDir::toNativeSeparators(Path), Why);
    };
    std::thread Writer;
    try {
        Writer = std::thread([&] {
            QSaveFile File(Path);
            qint64 Started = 0; // what is on its way to the disk
            std::string Bytes;
            std::vector<std::uint32_t> Found;
            const auto Put = [&](bool All) {
                if (Bytes.size() < PieceBytes && !(All && !Bytes.empty()))
                    return true;
                const bool Written =
                    File.write(Bytes.data(), qint64(Bytes.size())) == qint64(Bytes.size()) && File.flush();
                Bytes.clear();
                // On its way to the disk as the save goes, so that the sync
                // before the file takes the old one's place finds little left
                // to write, rather than all of it at the end.
                if (Written) {
                    const qint64 End = File.pos();
                    ::sync_file_range(File.handle(), Started, End - Started, SYNC_FILE_RANGE_WRITE);
                    Started = End;
                }
                if (AfterPiece) {
                    bool GoOn = true;
                    TThread::Synchronize(nullptr, [&] { GoOn = AfterPiece(); });
                    if (!GoOn)
                        Saving.Cancel = true;
                }
                return Written;
            };
            // The lines of one block that the filter lets through, with or
            // without their times.
            const auto Take = [&](const TLogBlock &Lines, qsizetype FirstLine) {
                // Those of its lines in the range.
                const auto Clamp = [&](qsizetype L) {
                    return std::size_t(std::clamp<qsizetype>(L - FirstLine, 0, qsizetype(Lines.Count())));
                };
                const std::size_t Lo = Clamp(First), Hi = End < 0 ? Lines.Count() : Clamp(End);
                const auto Line = [&](std::size_t I) {
                    if (WithTimes)
                        AppendTimedLine(Bytes, Lines.Times[I], Lines.Utf8(I));
                    else {
                        Bytes.append(Lines.Utf8(I));
                        Bytes += '\n';
                    }
                };
                if (Lo >= Hi)
                    ;                           // none of them
                else if (!Filter && !WithTimes) // the block's text is the lines, each with its line feed
                    Bytes.append(
                        std::string_view(Lines.Text).substr(Lines.Starts[Lo], Lines.Starts[Hi] - Lines.Starts[Lo]));
                else if (!Filter) {
                    for (std::size_t I = Lo; I < Hi; ++I)
                        Line(I);
                } else {
                    Found.clear();
                    Filter->MatchingLines(Lines.Text, Lines.Starts.data() + Lo, Hi - Lo, Found);
                    for (const std::uint32_t I : Found)
                        Line(Lo + I);
                }
                Saving.Lines.fetch_add(qint64(Lines.Count()));
                return Put(false);
            };
            bool Written = File.open(QIODevice::WriteOnly);
            std::vector<TBlockRef> Refs;
            std::size_t Taken = 0;
            for (std::size_t B = 0; Written && B < Closed && !Saving.Cancel; B += Taken) {
                TThread::Synchronize(nullptr, [&] {
                    Refs.clear();
                    for (std::size_t I = B; I < Closed && I < B + BlocksAtATime; ++I)
                        if (const TBlockRef &Ref = Log.Blocks().Block(I);
                            Ref.EndLine() > First && (End < 0 || Ref.FirstLine < End))
                            Refs.push_back(Ref); // not the blocks outside the range
                    Taken = std::min(Closed, B + BlocksAtATime) - B;
                });
                Written = ReadInOrder(Log.Blocks(), Refs,
                                      [&](const TLogBlock &Lines, const TBlockRef &Ref) {
                                          return !Saving.Cancel && Take(Lines, Ref.FirstLine);
                                      }) ||
                          Saving.Cancel;
            }
            if (Written && !Saving.Cancel)
                Written = Take(Open, OpenFirst) && Put(true);
            if (Saving.Cancel)
                File.cancelWriting(); // the old file stays
            else if (!Written || !File.commit())
                Saving.Failure = Failure(File.errorString());
            Saving.Done = true;
        });
    } catch (const std::system_error &E) {
        // No thread to be had: nothing was written, and the old file stays.
        throw Exception(Failure(SystemErrorWords(E.code().value())));
    }

    // The window's own loop meanwhile: lines keep coming; a save that takes
    // a moment shows how far it is.
    QProgressDialog Progress(
        QStringLiteral("Die Ereignisse werden in „%1“ gespeichert …").arg(QDir::toNativeSeparators(Path)),
        QStringLiteral("Abbrechen"), 0, 1000, Parent);
    Progress.setWindowTitle(QStringLiteral("Ereignisse speichern"));
    Progress.setWindowModality(Qt::WindowModal);
    Progress.setMinimumDuration(500);
    Progress.setAutoReset(false);
    Progress.setAutoClose(false);
    Progress.setValue(0);
    QObject::connect(&Progress, &QProgressDialog::canceled, [&] { Saving.Cancel = true; });
    QEventLoop Loop;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        if (Saving.Done) {
            Loop.quit();
            return;
        }
        if (Total > 0)
            Progress.setValue(int(std::min<qint64>(999, Saving.Lines.load() * 1000 / Total)));
    });
    Watch.start(20);
    Loop.exec();
    Writer.join();
    Progress.reset();
    if (!Saving.Failure.isEmpty())
        throw Exception(Saving.Failure);
    return !Saving.Cancel;
}

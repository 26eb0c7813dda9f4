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
#include <QTimer>

#include <atomic>
#include <system_error>
#include <thread>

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

} // namespace

bool SaveLogLines(QWidget *Parent, const TEventLog &Log, const QString &Path, const TPatternPtr &Filter, bool WithTimes,
                  const std::function<bool()> &AfterPiece)
{
    // What there is now: the closed blocks (asked for as the thread goes)
    // and a copy of the open one's lines.
    const std::size_t Closed = Log.Blocks().Count();
    const qsizetype Total = Log.Count();
    const TLogBlock Open = Log.Blocks().Open();
    TSaving Saving;
    const auto Failure = [&](const QString &Why) {
        return QStringLiteral("Die Ereignisse können nicht in „%1“ gespeichert werden: %2")
            .arg(QDir::toNativeSeparators(Path), Why);
    };
    std::thread Writer;
    try {
        Writer = std::thread([&] {
        QSaveFile File(Path);
        std::string Bytes;
        std::vector<std::uint32_t> Found;
        const auto Put = [&](bool All) {
            if (Bytes.size() < PieceBytes && !(All && !Bytes.empty()))
                return true;
            const bool Written = File.write(Bytes.data(), qint64(Bytes.size())) == qint64(Bytes.size());
            Bytes.clear();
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
        const auto Take = [&](const TLogBlock &Lines) {
            const auto Line = [&](std::size_t I) {
                if (WithTimes)
                    AppendTimedLine(Bytes, Lines.Times[I], Lines.Utf8(I));
                else {
                    Bytes.append(Lines.Utf8(I));
                    Bytes += '\n';
                }
            };
            if (!Filter && !WithTimes)
                Bytes.append(Lines.Text); // the block's text is the lines, each with its line feed
            else if (!Filter) {
                for (std::size_t I = 0; I < Lines.Count(); ++I)
                    Line(I);
            } else {
                Found.clear();
                Filter->MatchingLines(Lines.Text, Lines.Starts.data(), Lines.Count(), Found);
                for (const std::uint32_t I : Found)
                    Line(I);
            }
            Saving.Lines.fetch_add(qint64(Lines.Count()));
            return Put(false);
        };
        bool Written = File.open(QIODevice::WriteOnly);
        std::vector<TBlockRef> Refs;
        for (std::size_t B = 0; Written && B < Closed && !Saving.Cancel; B += Refs.size()) {
            TThread::Synchronize(nullptr, [&] {
                Refs.clear();
                for (std::size_t I = B; I < Closed && I < B + BlocksAtATime; ++I)
                    Refs.push_back(Log.Blocks().Block(I));
            });
            for (const TBlockRef &Ref : Refs) {
                if (Saving.Cancel || !Written)
                    break;
                Written = Take(*Log.Blocks().ReadOrReplacement(Ref));
            }
        }
        if (Written && !Saving.Cancel)
            Written = Take(Open) && Put(true);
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

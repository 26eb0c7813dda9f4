// The event log at a week's size: lines of 64 B taken in through the event
// list as the window takes them (no network), with the resident memory at
// 10 M, 100 M and the end; what a line costs in memory and on disk; the
// viewer's filter over the whole log; reading at the end against reading
// near the start; saving every line, beside cat of a file of that size.
// Usage: bench_event_log [LINES] (default 10,000,000; a week is 604,800,000)
#include "BenchUtil.h"

#include "events/FilteredRows.h"
#include "ui/Forms.h"
#include "ui/Memo.h"
#include "window/EventViewer.h"
#include "window/EventsFile.h"
#include "window/TimelineView.h"

#include "fixtures/ViewerControls.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/resource.h>

namespace {

long ResidentKiB()
{
    return bench::StatusKiB(getpid(), "VmRSS");
}

double CpuSeconds()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// A line of 64 characters as a rig sends them, its number written into a
// copy of one line (formatting each would cost more than taking it in).
QString RigLine(long I)
{
    static const QString Template =
        QStringLiteral("Ereignis 0000000000 Zustand=bereit Temperatur=21.5 Quelle=Rig-07 #").left(64);
    QString L = Template;
    char16_t *D = reinterpret_cast<char16_t *>(L.data()) + 18;
    for (int K = 0; K < 10; ++K, I /= 10)
        *D-- = char16_t(u'0' + I % 10);
    return L;
}

void WaitSpilled(TEventLog &Log)
{
    while (Log.BlocksInMemory() > 0) {
        Log.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Disk bytes a line for lines made by Make.
double DiskPerLine(const QString &Folder, long Lines, const std::function<QString(long)> &Make)
{
    TEventLog::TSettings S;
    S.Folders = {Folder};
    TEventLog Log(S);
    for (long I = 0; I < Lines; ++I)
        Log.Add(Make(I), 1'700'000'000'000 + I * 7);
    WaitSpilled(Log);
    return double(Log.SpilledBytes()) / double(Log.Blocks().Lines());
}

// Seconds for the viewer's rows to take in the whole log under Filter, and
// until its first rows showed.
std::pair<double, double> FilterPass(const TEventLog &Log, TPatternPtr Pattern)
{
    TFilteredRows Rows(Log);
    QElapsedTimer T;
    double First = -1;
    bool Done = false;
    QObject::connect(&Rows, &TFilteredRows::RowsInserted, [&] {
        if (First < 0)
            First = double(T.nsecsElapsed()) / 1e9;
    });
    QEventLoop Loop;
    QObject::connect(&Rows, &TFilteredRows::PassDone, [&] {
        Done = true;
        Loop.quit();
    });
    T.start();
    Rows.SetPattern(std::move(Pattern));
    if (!Done)
        Loop.exec(); // as the window waits for its input
    return {double(T.nsecsElapsed()) / 1e9, First};
}

// Median nanoseconds of Fn over a few turns, each after the cache went
// elsewhere (Away).
double ColdNs(const std::function<void()> &Away, const std::function<void()> &Fn)
{
    return bench::Median(9, [&] {
        Away();
        QElapsedTimer T;
        T.start();
        Fn();
        return double(T.nsecsElapsed());
    });
}

// The longest the main thread's loop goes without a turn while it lives: a
// timer that wants a turn every millisecond.
class TTurnProbe {
public:
    TTurnProbe()
    {
        QObject::connect(&FProbe, &QTimer::timeout, [this] {
            FLongestNs = std::max(FLongestNs, FSinceTurn.nsecsElapsed());
            FSinceTurn.restart();
        });
        FProbe.start(1);
        FSinceTurn.start();
    }
    double LongestMs() const { return double(FLongestNs) / 1e6; }

private:
    QTimer FProbe;
    QElapsedTimer FSinceTurn;
    qint64 FLongestNs = 0;
};

// The view before ours: Qt's table of one column over as many rows, with
// fixed heights, as the viewer had it. Its header keeps a record a row.
class TCountModel : public QAbstractListModel {
public:
    explicit TCountModel(int Rows) : FRows(Rows) {}
    int rowCount(const QModelIndex &Parent = {}) const override { return Parent.isValid() ? 0 : FRows; }
    QVariant data(const QModelIndex &Index, int Role) const override
    {
        return Role == Qt::DisplayRole ? QVariant(QStringLiteral("Zeile %1").arg(Index.row())) : QVariant();
    }

private:
    int FRows;
};

// Opening, using and closing the viewer over the whole log: the first
// screen, memory, a copy of half the rows, and a reopen after lines that
// came while it was hidden; the old view beside it for the first screen.
void ViewerOverTheLog(TEventLog &Log, TMemo &Memo, long Lines)
{
    const long Before = ResidentKiB();
    QElapsedTimer T;
    T.start();
    auto *V = new TEventViewer(Log);
    V->resize(720, 480);
    V->show();
    V->TakeInArrivals();
    Controls(V).RowsView->viewport()->grab();
    const double OpenMs = double(T.nsecsElapsed()) / 1e6;
    const long Open = ResidentKiB();
    double OldMs = -1;
    long OldKiB = 0;
    // Under an address-space limit Qt's table is left out: past some
    // 20 M rows under 1 GiB it ends the process.
    rlimit Space{};
    getrlimit(RLIMIT_AS, &Space);
    if (Lines <= std::numeric_limits<int>::max() && Space.rlim_cur == RLIM_INFINITY) {
        const long OldBefore = ResidentKiB();
        T.restart();
        TCountModel Model{int(Lines)};
        QTableView Old;
        Old.setModel(&Model);
        Old.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        Old.verticalHeader()->setDefaultSectionSize(Old.fontMetrics().height() + 2);
        Old.resize(720, 480);
        Old.show();
        Old.scrollToBottom();
        Old.viewport()->grab();
        OldMs = double(T.nsecsElapsed()) / 1e6;
        OldKiB = ResidentKiB() - OldBefore;
    }
    bench::Row("viewer opened over " + std::to_string(Lines) + " lines: the first screen", OpenMs, "ms",
               "Qt's table over as many rows, as before", OldMs);
    bench::Row("viewer opened: resident memory it added", double(Open - Before) / 1024, "MiB",
               "Qt's table over as many rows, as before", double(OldKiB) / 1024);
    // Half the rows selected and Ctrl+C: refused at once, past the bound.
    Controls(V).RowsView->Select(0, Lines / 2);
    T.restart();
    QKeyEvent Copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(Controls(V).RowsView, &Copy);
    bench::Row("viewer: Ctrl+C over half the rows, refused", double(T.nsecsElapsed()) / 1e6, "ms", "the goal", 50);
    // The newest rows just within the bound, copied whole on the window's
    // thread, without and with their times.
    for (const bool WithTimes : {false, true}) {
        const qsizetype Row = qsizetype(RigLine(0).size() + 1 + (WithTimes ? 24 : 0));
        const qsizetype Within = TMemo::MostCopied / Row - 1;
        const qsizetype Rows = V->Rows()->RowCount();
        Controls(V).RowsView->Select(Rows - Within, Rows - 1);
        QApplication::clipboard()->clear();
        T.restart();
        V->CopySelected(WithTimes);
        const double Ms = double(T.nsecsElapsed()) / 1e6;
        const bool Copied = QApplication::clipboard()->text().size() > TMemo::MostCopied / 2;
        bench::Row("viewer: " + std::string(WithTimes ? "Kopieren mit Zeit" : "Ctrl+C") + " of " +
                       std::to_string(Within) + " rows, within the bound" + (Copied ? "" : " (NOT COPIED)"),
                   Ms, "ms", "the goal", 50);
    }
    QApplication::clipboard()->clear();
    // Hidden while as many lines again come, then shown: the longest the
    // loop goes without a turn until every block is counted.
    V->hide();
    for (long I = Lines; I < 2 * Lines; ++I)
        Memo.LinesAdd(RigLine(I), 1'700'000'000'000 + I);
    WaitSpilled(Log);
    TTurnProbe Probe;
    T.restart();
    V->show();
    Controls(V).RowsView->viewport()->grab();
    const double ShownMs = double(T.nsecsElapsed()) / 1e6;
    while (V->Scanning() || V->Rows()->RowCount() < 2 * Lines)
        QCoreApplication::processEvents();
    const double LongestGapMs = Probe.LongestMs();
    bench::Row("viewer reopened after " + std::to_string(Lines) + " unseen lines: the first screen", ShownMs, "ms",
               "the longest the loop went without a turn until all were in", std::max(ShownMs, LongestGapMs));
    const long Used = ResidentKiB();
    delete V;
    bench::Row("viewer closed: resident memory it held", double(Used - Before) / 1024, "MiB", "after closing",
               double(ResidentKiB() - Before) / 1024);
}

// The timeline over the whole log: its first (newest) screen, all of it,
// the longest the loop goes without a turn meanwhile, its memory, and a
// repaint at the newest end beside one at the oldest.
void TimelineOverTheLog(const TEventLog &Log, long Lines)
{
    const long Before = ResidentKiB();
    TTurnProbe Probe;
    QElapsedTimer T;
    T.start();
    TTimeline Line(Log);
    TTimelineView View(Line);
    View.resize(700, 60);
    View.show();
    // The first screen: the bucket of the newest lines, and the one before
    // it, counted whole (a minute's worth at 1,000 lines a second).
    std::int64_t First = 0, Last = 0;
    Line.Span(First, Last);
    const auto NewestCounted = [&] {
        const std::int64_t From = Last - 2 * View.BucketWidth();
        return !Line.Buckets(From, View.BucketWidth(), 2).empty() &&
               Line.Buckets(From, View.BucketWidth(), 2)[0].Lines >= qsizetype(View.BucketWidth() * 9 / 10);
    };
    double FirstMs = NewestCounted() ? double(T.nsecsElapsed()) / 1e6 : -1;
    while (Line.Counting()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (FirstMs < 0 && NewestCounted())
            FirstMs = double(T.nsecsElapsed()) / 1e6;
    }
    const double FullMs = double(T.nsecsElapsed()) / 1e6;
    bench::Row("timeline over " + std::to_string(Lines) + " lines: the first (newest) screen", FirstMs, "ms",
               "all of it", FullMs);
    bench::Row("timeline: the longest the loop went without a turn meanwhile", Probe.LongestMs(), "ms", "the goal", 50);
    bench::Row("timeline: its memory, as it counts it", double(Line.MemoryBytes()) / 1048576, "MiB",
               "resident memory it added", double(ResidentKiB() - Before) / 1024);
    const auto Paint = [&](bool Newest) {
        T.restart();
        for (int I = 0; I < 20; ++I) {
            if (Newest)
                View.SetFollow(true);
            else
                View.ScrollTo(First);
            View.grab();
        }
        return double(T.nsecsElapsed()) / 20e6;
    };
    const double NewestMs = Paint(true), OldestMs = Paint(false);
    bench::Row("timeline: a repaint at the newest end", NewestMs, "ms", "at the oldest", OldestMs);
}

} // namespace

int main(int Argc, char **Argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(Argc, Argv);
    InstallSynchronizeWakeUp(); // the save's thread asks the window for blocks
    const long Lines = Argc > 1 ? std::atol(Argv[1]) : 10'000'000;
    QTemporaryDir Folder(QDir::currentPath() + QStringLiteral("/bench-event-log-XXXXXX")); // on a disk
    TEventLog::TSettings S;
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    TMemo Memo;
    Memo.resize(800, 600);
    Memo.SetStore(&Log);

    const long Base = ResidentKiB();
    long At10M = 0;
    const double Cpu0 = CpuSeconds();
    QElapsedTimer Wall;
    Wall.start();
    for (long I = 0; I < Lines; ++I) {
        Memo.LinesAdd(RigLine(I), 1'700'000'000'000 + I);
        if (I + 1 == 10'000'000 || I + 1 == 100'000'000) {
            WaitSpilled(Log);
            const long Kib = ResidentKiB();
            if (I + 1 == 10'000'000)
                At10M = Kib;
            bench::Row(I + 1 == 10'000'000 ? "event log: resident memory at 10 M lines of 64 B"
                                           : "event log: resident memory at 100 M lines of 64 B",
                       double(Kib) / 1024, "MiB", "before the first line", double(Base) / 1024);
        }
    }
    const double AddSeconds = double(Wall.nsecsElapsed()) / 1e9;
    WaitSpilled(Log);
    const double AllSeconds = double(Wall.nsecsElapsed()) / 1e9;
    const double Cpu = CpuSeconds() - Cpu0;
    const long End = ResidentKiB();
    bench::Row("event log: resident memory at the end (" + std::to_string(Lines) + " lines)", double(End) / 1024, "MiB",
               "before the first line", double(Base) / 1024);
    if (At10M > 0 && Lines > 10'000'000)
        bench::Row("event log: memory a line beyond 10 M lines",
                   double(End - At10M) * 1024 / double(Lines - 10'000'000), "B", "the log's own count a line",
                   double(Log.MemoryBytes()) / double(Lines));
    bench::Row("event log: lines taken in through the list", double(Lines) / AddSeconds, "lines/s",
               "until all of them were compressed and written", double(Lines) / AllSeconds);
    bench::Row("event log: lines a second of processor time, compression included", double(Lines) / Cpu, "lines/s",
               "lines", double(Lines));
    bench::Row("event log: disk a line, 64 B rig lines", double(Log.SpilledBytes()) / double(Log.Blocks().Lines()), "B",
               "memory a line, as the log counts it", double(Log.MemoryBytes()) / double(Lines));

    const long Sample = std::min<long>(Lines, 2'000'000);
    std::mt19937 Random(1);
    const double Peer = DiskPerLine(Folder.path(), Sample, [](long I) { return QStringLiteral("Ereignis %1").arg(I); });
    const double Noise = DiskPerLine(Folder.path(), Sample, [&](long) {
        QString L(64, u' ');
        for (QChar &C : L)
            C = QChar(char16_t(u'!' + Random() % 94));
        return L;
    });
    bench::Row("event log: disk a line, the peer's \"Ereignis N\"", Peer, "B", "random printable text (worst case)",
               Noise);

    for (const auto &[Name, Pattern] : std::vector<std::pair<std::string, TPatternPtr>>{
             {"a text every line has (Quelle=Rig)", TPattern::Text(QStringLiteral("Quelle=Rig"))},
             {"Ereignis [0-9]{4}",
              [] {
                  QString Fault;
                  return TPattern::Compile(QStringLiteral("Ereignis [0-9]{4}"), Fault);
              }()},
             {"a text no line has", TPattern::Text(QStringLiteral("kommt nicht vor"))}}) {
        const auto [Seconds, First] = FilterPass(Log, Pattern);
        bench::Row("viewer filter over the whole log: " + Name, double(Lines) / Seconds, "lines/s", "lines",
                   double(Lines));
        if (First >= 0)
            bench::Row("viewer filter, first rows shown: " + Name, First * 1000, "ms", "the whole pass",
                       Seconds * 1000);
    }

    // Readers: the list painted and the screen reader's line at the caret,
    // at the end and near the start, each with the block read back first.
    auto Paint = [&](long Line) {
        return [&Memo, Line] {
            Memo.verticalScrollBar()->setValue(int(Line));
            Memo.viewport()->grab();
        };
    };
    const long Near = std::min<long>(1000, Lines / 2), Last = Lines - 40;
    bench::Row("list painted at the last line", ColdNs(Paint(Near), Paint(Last)) / 1e6, "ms", "at line 1,000",
               ColdNs(Paint(Last), Paint(Near)) / 1e6);
    QAccessibleTextInterface *Text = QAccessible::queryAccessibleInterface(&Memo)->textInterface();
    auto LineAtCaret = [&](long Line) {
        return [&Memo, Text, Line] {
            Memo.SetSelection({Line, 5}, {Line, 5});
            int A, B;
            (void)Text->textAtOffset(Text->cursorPosition(), QAccessible::LineBoundary, &A, &B);
        };
    };
    bench::Row("screen reader's line at the caret, at the last line",
               ColdNs(LineAtCaret(Near), LineAtCaret(Last)) / 1e6, "ms", "at line 1,000",
               ColdNs(LineAtCaret(Last), LineAtCaret(Near)) / 1e6);

    // Saving every line (up to 100 M), beside cat of the saved file.
    if (Lines <= 100'000'000) {
        const QString Saved = Folder.filePath(QStringLiteral("saved.txt"));
        QElapsedTimer T;
        TTurnProbe Probe;
        T.start();
        // On its own thread, the main thread's loop turning meanwhile.
        SaveLogLines(nullptr, Log, Saved, nullptr, false);
        const double SaveSeconds = double(T.nsecsElapsed()) / 1e9;
        const double LongestGapMs = Probe.LongestMs();
        bench::Row("save of every line: the longest the window's loop went without a turn", LongestGapMs, "ms",
                   "the goal", 50);
        const double Mb = double(QFile(Saved).size()) / 1e6;
        // A save is on the disk once it says so (QSaveFile syncs the file
        // before it takes the old one's place): beside cat, and cat with
        // the same sync of what it wrote.
        const std::string Copy = "'" + Saved.toStdString() + ".cat'";
        const std::string Cat = "cat '" + Saved.toStdString() + "' > " + Copy;
        std::fflush(stdout); // not written twice by the shell's fork
        T.restart();
        if (std::system(Cat.c_str()) != 0)
            return 1;
        const double CatSeconds = double(T.nsecsElapsed()) / 1e9;
        const std::string Synced = Cat + " && sync " + Copy;
        T.restart();
        if (std::system(Synced.c_str()) != 0)
            return 1;
        const double SyncedSeconds = double(T.nsecsElapsed()) / 1e9;
        bench::Row("save of every line (" + std::to_string(Lines) + ")", Mb / SaveSeconds, "MB/s",
                   "cat of the saved file into another", Mb / CatSeconds);
        bench::Row("save of every line (" + std::to_string(Lines) + ")", Mb / SaveSeconds, "MB/s",
                   "cat of the saved file into another, then sync of it", Mb / SyncedSeconds);
    }
    TimelineOverTheLog(Log, Lines);
    ViewerOverTheLog(Log, Memo, Lines);
    // Ctrl+A, Ctrl+C over every line: refused past the bound, at once.
    {
        Memo.SelectAll();
        QElapsedTimer T;
        T.start();
        Memo.CopyToClipboard();
        bench::Row("copy of every line (" + std::to_string(Lines) + "), refused past the bound",
                   double(T.nsecsElapsed()) / 1e6, "ms", "the goal", 50);
    }
    // A selection just within the bound goes to the clipboard whole, on the
    // window's thread: how long that holds it, and the memory it takes.
    {
        const qsizetype Within = TMemo::MostCopied / qsizetype(RigLine(0).size() + 1);
        const qsizetype Last = Memo.LinesCount() - 1;
        Memo.SetSelection(TMemo::TPos{Last - Within, 0}, TMemo::TPos{Last, 0});
        const long Before = ResidentKiB();
        QElapsedTimer T;
        T.start();
        Memo.CopyToClipboard();
        const double Ms = double(T.nsecsElapsed()) / 1e6;
        const long Copied = long(QApplication::clipboard()->text().size());
        bench::Row("copy of " + std::to_string(Within) + " lines (" + std::to_string(Copied >> 20) +
                       " Mi units), within the bound: the window's thread held",
                   Ms, "ms", "the goal", 50);
        bench::Row("copy within the bound: resident memory it added, the clipboard holding the text",
                   double(ResidentKiB() - Before) / 1024, "MiB", "the text itself", double(Copied) * 2 / 1048576);
    }
    return 0;
}

// The continuous log's writer under a flood: lines taken in at 100,000 a
// second for five seconds, how far the file lags behind (the most lines
// not yet in it, sampled every 10 ms), and how fast it writes a log's past
// (2,000,000 lines, or as many as the first argument says: lines a second
// until all is in the file, beside writing the same bytes with one write
// each 64 KiB), with the longest the main thread spent in one of its calls
// meanwhile and the process's peak resident memory before and after.
#include "BenchUtil.h"

#include "window/LogFile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Every line written has the same length: "dd.MM.yyyy hh:mm:ss.zzz\tEreignis NNNNNNNN\n".
constexpr std::size_t LineBytes = 23 + 1 + 17 + 1;

QString Line(long I)
{
    return QStringLiteral("Ereignis %1").arg(I, 8, 10, QLatin1Char('0'));
}

long LinesIn(const QString &Path)
{
    struct stat St {};
    return ::stat(Path.toLocal8Bit().constData(), &St) == 0 ? long(St.st_size / LineBytes) : 0;
}

} // namespace

int main(int Argc, char **Argv)
{
    QCoreApplication App(Argc, Argv);
    QTemporaryDir Dir;
    TEventLog::TSettings Settings;
    Settings.Folders = {Dir.path()};
    const QString Paced = Dir.filePath(QStringLiteral("paced.txt"));
    long MostBehind = 0, Given = 0;
    {
        TEventLog Events(Settings);
        TLogFile Log(Paced, Events, false, [](const QString &) {});
        const Clock::time_point Start = Clock::now();
        Clock::time_point NextSample = Start;
        while (Clock::now() - Start < std::chrono::seconds(5)) {
            const long Due = long(std::chrono::duration<double>(Clock::now() - Start).count() * 100000);
            for (; Given < Due; ++Given)
                Events.Add(Line(Given), 1'700'000'000'000 + Given); // the log tells the file
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (Clock::now() >= NextSample) {
                MostBehind = std::max(MostBehind, Given - LinesIn(Paced));
                NextSample += std::chrono::milliseconds(10);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    bench::Row("continuous log at 100,000 lines/s: most lines not yet in the file", double(MostBehind), "lines",
               "lines a second", 100000);

    // A log's past, as fast as the writer takes it.
    const long Flood = Argc > 1 ? std::atol(Argv[1]) : 2'000'000;
    if (Flood <= 0)
        return 2;
    const QString Fast = Dir.filePath(QStringLiteral("flood.txt"));
    TEventLog Past(Settings);
    for (long I = 0; I < Flood; ++I)
        Past.Add(Line(I), 1'700'000'000'000 + I);
    const long PeakBefore = bench::HighWaterKiB(::getpid());
    const Clock::time_point Start = Clock::now();
    double LongestTurn = 0;
    {
        TLogFile Log(Fast, Past, true, [](const QString &) {});
        while (Log.Behind() > 0) {
            const Clock::time_point Turn = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            LongestTurn = std::max(LongestTurn, std::chrono::duration<double>(Clock::now() - Turn).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } // written out and synced
    const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    const long PeakAfter = bench::HighWaterKiB(::getpid());
    // The floor: the same bytes written and synced, with nothing to format.
    const std::string Block(65536, 'x');
    const Clock::time_point RawStart = Clock::now();
    const int Fd =
        ::open(Dir.filePath(QStringLiteral("raw.txt")).toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    for (std::size_t Done = 0; Done < Flood * LineBytes; Done += Block.size())
        if (::write(Fd, Block.data(), Block.size()) < 0)
            return 1;
    ::fdatasync(Fd);
    ::close(Fd);
    const double RawSeconds = std::chrono::duration<double>(Clock::now() - RawStart).count();
    const std::string Started = "continuous log started with a past of " + std::to_string(Flood) + " lines";
    bench::Row(Started, Flood / Seconds, "lines/s", "the same bytes written raw", Flood / RawSeconds);
    bench::Row("continuous log's past: peak resident memory after it", PeakAfter / 1024.0, "MiB",
               "before it, with the log built", PeakBefore / 1024.0);
    bench::Row("continuous log's past: the longest the main thread was busy with it", LongestTurn * 1000, "ms",
               "the goal", 50);
    return LinesIn(Fast) == Flood ? 0 : 1;
}

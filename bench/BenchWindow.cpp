// Event lines into the window: through EventReceived, the hand-over and the
// append to the event list of the shown window, against the naive Qt way and
// against bare hand-overs, in one run.
#include "BenchUtil.h"

#include "ui/Forms.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTest>

#include <fstream>
#include <thread>

using namespace bench;

namespace {

long ResidentKiB()
{
    std::ifstream F("/proc/self/status");
    for (std::string L; std::getline(F, L);)
        if (L.rfind("VmRSS:", 0) == 0)
            return std::stol(L.substr(6));
    return 0;
}

// Runs Work on a thread of its own while the main thread runs its event
// loop; returns the seconds it took.
double WhileLooping(const std::function<void()> &Work)
{
    QEventLoop Loop;
    const auto T0 = Clock::now();
    std::thread T([&] {
        Work();
        QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    Loop.exec();
    const double S = Seconds(Clock::now() - T0);
    T.join();
    return S;
}

const QString Line64 = QStringLiteral("Ereignis 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQ");

} // namespace

int main(int Argc, char **Argv)
{
    QApplication App(Argc, Argv);
    Application.Initialize(Argc, Argv);
    const std::string Platform = QApplication::platformName().toStdString();
    constexpr int N = 100000;

    double Ours;
    {
        TForm1 Form;
        Form.show();
        QTest::qWaitForWindowExposed(&Form);
        Ours = N / WhileLooping([&] {
                   for (int I = 0; I < N; ++I)
                       Form.EventReceived(nullptr, Line64);
               });
        if (Form.EventMemo->LinesCount() != N)
            std::fprintf(stderr, "bench: %d lines arrived, not %d\n", Form.EventMemo->LinesCount(), N);
    }
    const double Limit = N / WhileLooping([&] {
                             for (int I = 0; I < N; ++I)
                                 TThread::Synchronize(nullptr, [] {});
                         });
    double Naive;
    {
        QPlainTextEdit Edit;
        Edit.resize(421, 254);
        Edit.show();
        QTest::qWaitForWindowExposed(&Edit);
        constexpr int M = 5000; // the naive way is slow: its rate is what counts
        Naive = M / WhileLooping([&] {
                    for (int I = 0; I < M; ++I)
                        QMetaObject::invokeMethod(
                            &Edit, [&] { Edit.appendPlainText(Line64); }, Qt::BlockingQueuedConnection);
                });
    }
    Row("window events (" + Platform + ")", Ours, "lines/s", "naive QPlainTextEdit", Naive);
    Row("window events (" + Platform + ")", Ours, "lines/s", "bare hand-overs", Limit);

    // Flatness and memory over a million lines.
    {
        TForm1 Form;
        Form.show();
        QTest::qWaitForWindowExposed(&Form);
        constexpr int Big = 1000000, Window = 10000;
        const long Rss0 = ResidentKiB();
        std::vector<Clock::time_point> Marks; // every Window lines
        Marks.reserve(Big / Window + 1);
        WhileLooping([&] {
            for (int I = 0; I < Big; ++I) {
                if (I % Window == 0)
                    Marks.push_back(Clock::now());
                Form.EventReceived(nullptr, Line64);
            }
            Marks.push_back(Clock::now());
        });
        // Medians over five windows at each end, so that a passing load
        // spike does not decide the comparison.
        auto PerLine = [&](std::size_t From) {
            std::vector<double> V;
            for (std::size_t K = From; K < From + 5; ++K)
                V.push_back(Seconds(Marks[K + 1] - Marks[K]) / Window * 1e6);
            std::sort(V.begin(), V.end());
            return V[2];
        };
        const double First = PerLine(0);
        const double Last = PerLine(Marks.size() - 6);
        Row("window events, last 50,000 of 1,000,000 vs first (" + Platform + ")", Last, "us/line", "first 50,000",
            First);
        const double Store = double(Form.EventMemo->MemoryBytes()) / Big;
        const double Rss = double(ResidentKiB() - Rss0) * 1024 / Big;
        Row("event list memory per 64 B line (" + Platform + ")", Store, "B", "bound 2 x 64 + 32", 160);
        Row("process memory growth per 64 B line (" + Platform + ")", Rss, "B", "bound 2 x 64 + 32", 160);
    }
    TThread::ShutdownSynchronize();
    return 0;
}

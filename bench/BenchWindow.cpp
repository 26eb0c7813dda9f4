// Event lines into the window: through EventReceived, the hand-over and the
// append to the event list of the shown window, against the naive Qt way and
// against bare hand-overs, in one run.
#include "BenchUtil.h"

#include "ui/Forms.h"
#include "window/Unit1.h"

#include "fixtures/ViewerControls.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>

#include <fstream>
#include <memory>
#include <thread>

using namespace bench;
using namespace std::chrono_literals;

namespace {

long ResidentKiB()
{
    std::ifstream F("/proc/self/status");
    for (std::string L; std::getline(F, L);)
        if (L.rfind("VmRSS:", 0) == 0)
            return std::stol(L.substr(6));
    return 0;
}

// Shows a window and waits until it is on the screen; a benchmark of a
// window that never showed would measure nothing.
void ShowExposed(QWidget &W)
{
    W.show();
    if (!QTest::qWaitForWindowExposed(&W)) {
        std::fprintf(stderr, "bench: the window was not shown\n");
        std::exit(1);
    }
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

// Key press to character in the parameter field, through the X server as a
// person's key goes, with no event stream and under a maximal one (a
// listener handing lines over as fast as the window takes them). Milliseconds
// per key; blocks of ten keys taking turns, a hundred keys each.
void InputLatency()
{
    TForm1 Form;
    ShowExposed(Form);
    Form.activateWindow();
    Form.CommandParamEdit->setFocus();
    std::atomic<long long> Shown{0}; // steady-clock nanoseconds of the last change
    QObject::connect(Form.CommandParamEdit, &QLineEdit::textChanged,
                     [&] { Shown = Clock::now().time_since_epoch().count(); });
    const ::Window Target = ::Window(Form.winId());
    std::vector<double> Idle, Streamed;
    std::atomic<bool> Streaming{false}, Done{false}, Ended{false};
    std::thread Stream([&] {
        while (!Done) {
            if (Streaming)
                Form.EventReceived(nullptr, Line64);
            else
                std::this_thread::sleep_for(1ms);
        }
        Ended = true;
    });
    WhileLooping([&] {
        Display *D = XOpenDisplay(nullptr);
        XSetInputFocus(D, Target, RevertToParent, CurrentTime);
        XSync(D, False);
        std::this_thread::sleep_for(200ms);
        const KeyCode K = XKeysymToKeycode(D, XStringToKeysym("a"));
        for (int Block = 0; Block < 20; ++Block) {
            const bool Under = Block % 2 == 1;
            Streaming = Under;
            std::this_thread::sleep_for(100ms); // a pause: the stream is running, or has stopped
            for (int I = 0; I < 10; ++I) {
                const long long Before = Shown;
                const auto T0 = Clock::now();
                XTestFakeKeyEvent(D, K, True, CurrentTime);
                XTestFakeKeyEvent(D, K, False, CurrentTime);
                XFlush(D);
                while (Shown == Before && Clock::now() - T0 < 2s)
                    std::this_thread::sleep_for(20us);
                const double Ms = double(Shown - T0.time_since_epoch().count()) / 1e6;
                (Under ? Streamed : Idle).push_back(Shown == Before ? 2000.0 : Ms);
                std::this_thread::sleep_for(20ms);
            }
        }
        Streaming = false;
        XCloseDisplay(D);
        Done = true;
        while (!Ended) // its last hand-over needs the loop still running
            std::this_thread::sleep_for(1ms);
    });
    Stream.join();
    auto P99 = [](std::vector<double> V) {
        std::sort(V.begin(), V.end());
        return V[std::min(V.size() - 1, std::size_t(double(V.size()) * 0.99))];
    };
    Row("input latency, key to field, under a maximal stream (xcb)", FigureOf(Streamed), "ms",
        "no stream (goal: at most 2)", FigureOf(Idle));
    Row("input latency p99 under a maximal stream (xcb)", P99(Streamed), "ms", "goal", 50.0);
}

} // namespace

// What a screen reader asks the event list on a caret move, at 100 lines
// and at 1,000,000 lines of about 40 characters: the cost must not grow
// with the list.
void AccessibleQueries()
{
    auto Filled = [](int Lines) {
        auto M = std::make_unique<TMemo>();
        for (int I = 0; I < Lines; ++I)
            M->LinesAdd(QStringLiteral("Ereignis %1: Auftrag fertig. Weiter.").arg(I, 7, 10, QLatin1Char('0')));
        return M;
    };
    const auto Short = Filled(100), Long = Filled(1000000);
    QAccessibleTextInterface *S = QAccessible::queryAccessibleInterface(Short.get())->textInterface();
    QAccessibleTextInterface *L = QAccessible::queryAccessibleInterface(Long.get())->textInterface();
    using TQuery = std::function<void(QAccessibleTextInterface *, int Offset)>;
    const std::pair<const char *, TQuery> Queries[] = {
        {"character count", [](QAccessibleTextInterface *T, int) { (void)T->characterCount(); }},
        {"text of 40 characters", [](QAccessibleTextInterface *T, int O) { (void)T->text(O, O + 40); }},
        {"line at an offset",
         [](QAccessibleTextInterface *T, int O) {
             int A, B;
             (void)T->textAtOffset(O, QAccessible::LineBoundary, &A, &B);
         }},
        {"word before an offset",
         [](QAccessibleTextInterface *T, int O) {
             int A, B;
             (void)T->textBeforeOffset(O, QAccessible::WordBoundary, &A, &B);
         }},
        {"sentence after an offset",
         [](QAccessibleTextInterface *T, int O) {
             int A, B;
             (void)T->textAfterOffset(O, QAccessible::SentenceBoundary, &A, &B);
         }},
        {"character at an offset",
         [](QAccessibleTextInterface *T, int O) {
             int A, B;
             (void)T->textAtOffset(O, QAccessible::CharBoundary, &A, &B);
         }},
        {"caret and selection",
         [](QAccessibleTextInterface *T, int) {
             int A, B;
             (void)T->cursorPosition();
             T->selection(0, &A, &B);
         }},
    };
    for (const auto &[Name, Query] : Queries) {
        auto Timed = [&, Query = Query](QAccessibleTextInterface *T) {
            constexpr int Calls = 2000;
            const int Count = T->characterCount();
            const auto Start = Clock::now();
            for (int I = 0; I < Calls; ++I)
                Query(T, int((std::int64_t(Count - 80) * (I * 7919 % Calls)) / Calls)); // spread over the text
            return Seconds(Clock::now() - Start) / Calls * 1e6;
        };
        const auto F = Interleaved(7, {[&] { return Timed(L); }, [&] { return Timed(S); }});
        Row(std::string("screen reader: ") + Name + ", 1,000,000 lines (goal: at most 2)", F[0], "us", "100 lines",
            F[1]);
    }
}

// The event viewer's filter over the million lines of the list: the time
// from setting it to its exact count, and the longest the event loop went
// without a turn meanwhile (what an input would have waited at most).
void ViewerFilter(TForm1 &Form, const std::string &Platform)
{
    TEventViewer *V = Form.ShowEventViewer();
    if (!QTest::qWaitForWindowExposed(V))
        std::fprintf(stderr, "bench: the viewer was not shown\n");
    while (V->Scanning())
        QCoreApplication::processEvents();
    const struct {
        const char *Name, *Filter;
        bool Expression;
    } Cases[] = {{"plain text", "abcdefg", false}, {"expression", "Ereignis [0-9]{10} ab", true}};
    for (const auto &C : Cases) {
        std::vector<double> Times, Gaps;
        for (int Round = 0; Round < 5; ++Round) {
            Controls(V).FilterEdit->clear();
            while (V->Scanning())
                QCoreApplication::processEvents();
            Controls(V).RegexBox->setChecked(C.Expression);
            double Gap = 0;
            auto Last = Clock::now();
            QTimer Turn;
            QObject::connect(&Turn, &QTimer::timeout, [&] {
                const auto Now = Clock::now();
                Gap = std::max(Gap, Seconds(Now - Last) * 1e3);
                Last = Now;
            });
            Turn.start(0);
            const auto T0 = Clock::now();
            Last = T0;
            Controls(V).FilterEdit->setText(QString::fromLatin1(C.Filter));
            while (V->Scanning())
                QCoreApplication::processEvents();
            Times.push_back(Seconds(Clock::now() - T0) * 1e3);
            Gaps.push_back(Gap);
            if (V->Matching() != Form.EventMemo->LinesCount())
                std::fprintf(stderr, "bench: the filter matched %lld lines of %d\n", qlonglong(V->Matching()),
                             Form.EventMemo->LinesCount());
        }
        Row(std::string("viewer filter over 1,000,000 lines of 64 B, ") + C.Name + " (" + Platform + ")",
            FigureOf(Times).Median, "ms", "goal", 300.0);
        Row(std::string("longest wait for input while it runs, ") + C.Name + " (" + Platform + ")",
            *std::max_element(Gaps.begin(), Gaps.end()), "ms", "goal", 100.0);
    }
    V->close();
}

int main(int Argc, char **Argv)
{
    QApplication App(Argc, Argv);
    Application.Initialize(Argc, Argv);
    const std::string Platform = QApplication::platformName().toStdString();
    constexpr int N = 100000;

    auto Ours = [&] {
        TForm1 Form;
        ShowExposed(Form);
        const double Rate = N / WhileLooping([&] {
                                for (int I = 0; I < N; ++I)
                                    Form.EventReceived(nullptr, Line64);
                            });
        if (Form.EventMemo->LinesCount() != N)
            std::fprintf(stderr, "bench: %d lines arrived, not %d\n", Form.EventMemo->LinesCount(), N);
        return Rate;
    };
    auto Bare = [&] {
        return N / WhileLooping([&] {
                   for (int I = 0; I < N; ++I)
                       TThread::Synchronize(nullptr, [] {});
               });
    };
    auto Naive = [&] {
        QPlainTextEdit Edit;
        Edit.resize(421, 254);
        ShowExposed(Edit);
        constexpr int M = 5000; // the naive way is slow: its rate is what counts
        return M / WhileLooping([&] {
                   for (int I = 0; I < M; ++I)
                       QMetaObject::invokeMethod(
                           &Edit, [&] { Edit.appendPlainText(Line64); }, Qt::BlockingQueuedConnection);
               });
    };
    const auto F = Interleaved(7, {Ours, Naive, Bare});
    Row("window events (" + Platform + ")", F[0], "lines/s", "naive QPlainTextEdit", F[1]);
    Row("window events (" + Platform + ")", F[0], "lines/s", "bare hand-overs", F[2]);
    if (Platform == "xcb")
        InputLatency();
    else
        AccessibleQueries();

    // Flatness and memory over a million lines.
    {
        TForm1 Form;
        ShowExposed(Form);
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
        // Nine windows of 10,000 lines at each end, so that a passing load
        // spike does not decide the comparison.
        auto Windows = [&](std::size_t From) {
            std::vector<double> V;
            for (std::size_t K = From; K < From + 9; ++K)
                V.push_back(Seconds(Marks[K + 1] - Marks[K]) / Window * 1e6);
            return FigureOf(V);
        };
        Row("window events, last 90,000 of 1,000,000 vs first (" + Platform + ")", Windows(Marks.size() - 10),
            "us/line", "first 90,000", Windows(0));
        const double Store = double(Form.EventMemo->MemoryBytes()) / Big;
        const double Rss = double(ResidentKiB() - Rss0) * 1024 / Big;
        Row("event list memory per 64 B line (" + Platform + ")", Store, "B", "bound 2 x 64 + 32", 160);
        Row("process memory growth per 64 B line (" + Platform + ")", Rss, "B", "bound 2 x 64 + 32", 160);
        ViewerFilter(Form, Platform);
    }
    TThread::ShutdownSynchronize();
    return 0;
}

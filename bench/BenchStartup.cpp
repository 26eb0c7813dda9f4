// Start-up: from exec until the window is shown (xdrive wait), and the
// resident memory then, of ours and of a bare Qt window, taking turns.
// Usage: bench_startup XDRIVE OURS OURS_TITLE BARE BARE_TITLE [ROUNDS]
#include "BenchUtil.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace {

struct TShown {
    double Ms;
    double KiB;
};

int WaitFor(pid_t Pid)
{
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TShown StartOnce(const std::string &XDrive, const std::string &Program, const std::string &Title)
{
    const auto T0 = bench::Clock::now();
    const pid_t Pid = bench::Spawn({Program});
    if (WaitFor(bench::Spawn({XDrive, "wait", Title})) != 0) {
        std::fprintf(stderr, "bench_startup: %s showed no window \"%s\"\n", Program.c_str(), Title.c_str());
        std::exit(1);
    }
    const double Ms = bench::Seconds(bench::Clock::now() - T0) * 1000;
    // Settled: what it holds once shown, not while it is still mapping.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long KiB = bench::StatusKiB(Pid, "VmRSS");
    kill(Pid, SIGTERM);
    WaitFor(Pid);
    return {Ms, double(KiB)};
}

} // namespace

int main(int Argc, char **Argv)
{
    if (Argc < 6) {
        std::fprintf(stderr, "usage: bench_startup XDRIVE OURS OURS_TITLE BARE BARE_TITLE [ROUNDS]\n");
        return 2;
    }
    const int Rounds = Argc > 6 ? std::atoi(Argv[6]) : 5;
    std::vector<double> OursMs, BareMs, OursKiB, BareKiB;
    for (int I = 0; I < Rounds; ++I) {
        const TShown Ours = StartOnce(Argv[1], Argv[2], Argv[3]);
        const TShown Bare = StartOnce(Argv[1], Argv[4], Argv[5]);
        OursMs.push_back(Ours.Ms);
        BareMs.push_back(Bare.Ms);
        OursKiB.push_back(Ours.KiB);
        BareKiB.push_back(Bare.KiB);
    }
    const std::string Of = "median of " + std::to_string(Rounds);
    bench::Row("start-up to window shown (xcb, " + Of + ")", bench::FigureOf(OursMs), "ms", "bare Qt Widgets window",
               bench::FigureOf(BareMs));
    bench::Row("resident memory with the window shown (" + Of + ")", bench::FigureOf(OursKiB).Median, "KiB",
               "bare Qt Widgets window", bench::FigureOf(BareKiB).Median);
    return 0;
}

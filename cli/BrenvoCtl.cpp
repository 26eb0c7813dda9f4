// brenvoctl: the client connection on the command line, for scripts, logs
// and keyboards.
#include "cli/Exit.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/Shell.h"
#include "cli/Stopper.h"
#include "cli/Terminal.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<int> OutputErrno{0};

TOutcome Run(const TCtlOptions &O, TOutput &Out)
{
    if (O.Command == QLatin1String("find"))
        return RunFind(O, Out);
    if (O.Command == QLatin1String("send"))
        return RunSend(O, Out);
    if (O.Command == QLatin1String("events"))
        return RunEvents(O, Out);
    return RunShell(O, Out);
}

// What the run came to, once a stop or a failed output has had its say.
TOutcome Finish(TOutcome Ran, TOutput &Out)
{
    if (Stopper::Stopped()) {
        // Stopped with the channels closed: what was taken in still goes
        // out, unless the consumer takes nothing for a while.
        Out.Drain(Stopper::DrainIdleMs);
    } else if (!Out.Flush() && OutputErrno.load() == 0) {
        OutputErrno.store(EIO);
    }
    const int Err = OutputErrno.load();
    if (Err == EPIPE)
        return TOutcome::ReaderGone;
    if (Err != 0) {
        PrintFailure(QStringLiteral("Die Ausgabe ist fehlgeschlagen: %1").arg(QString::fromLocal8Bit(strerror(Err))));
        return TOutcome::Failure;
    }
    return Stopper::Stopped() ? Stopper::Outcome() : Ran;
}

} // namespace

int main(int argc, char *argv[])
{
    Stopper::Start();
    DecideTerminalPolicy();
    QCoreApplication App(argc, argv);
    QTranslator Translator;
    if (Translator.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&Translator);

    TCtlOptions O;
    try {
        O = ParseCtlOptions(QCoreApplication::arguments());
    } catch (const EUsageError &E) {
        PrintFailure(E.Message());
        std::fputs(CtlShortUsage().toUtf8().constData(), stderr);
        return ExitCodeOf(TOutcome::Usage);
    }
    if (O.Action == TCtlOptions::TAction::Help) {
        std::fputs(CtlHelpText().toUtf8().constData(), stdout);
        return ExitCodeOf(TOutcome::Success);
    }
    if (O.Action == TCtlOptions::TAction::Version) {
        std::printf("brenvoctl %s\n", BRENVOCTL_VERSION);
        return ExitCodeOf(TOutcome::Success);
    }

    // Lives for the rest of the process (see TOutput).
    auto *Out = new TOutput(STDOUT_FILENO, [](int Err) {
        OutputErrno.store(Err);
        Stopper::Stop(Err == EPIPE ? TOutcome::ReaderGone : TOutcome::Failure);
    });
    Stopper::SetOutput(Out);

    TOutcome Ran;
    try {
        Ran = Run(O, *Out);
    } catch (...) {
        Ran = TOutcome::Failure;
        if (!Stopper::Stopped())
            PrintFailure(FailureText(std::current_exception()));
    }
    return ExitCodeOf(Finish(Ran, *Out));
}

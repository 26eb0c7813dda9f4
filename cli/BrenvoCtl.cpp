// brenvoctl: the client connection on the command line, for scripts, logs
// and keyboards.
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Complete.h"
#include "cli/Journal.h"
#include "cli/MainLoop.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/Stopper.h"
#include "cli/Terminal.h"
#include "net/IdExceptions.h"
#include "runtime/GermanTexts.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<int> OutputErrno{0};

// What the run came to, once a stop or a failed output has had its say.
TOutcome Finish(TOutcome Ran, const TRecordWriter &Records)
{
    const int Err = OutputErrno.load();
    if (Err == EPIPE)
        return TOutcome::ReaderGone;
    if (Err != 0) {
        Records.Error(QStringLiteral("Die Ausgabe ist fehlgeschlagen: %1").arg(QString::fromLocal8Bit(strerror(Err))));
        return TOutcome::Failure;
    }
    return Ran;
}

} // namespace

int main(int argc, char *argv[])
{
    Stopper::Start();
    DecideTerminalPolicy();
    QCoreApplication App(argc, argv);
    LoadGermanQtTexts();

    QString Words;
    if (CompletionWords(QCoreApplication::arguments(), Words)) {
        std::fputs(Words.toUtf8().constData(), stdout);
        return ExitCodeOf(TOutcome::Success);
    }
    TCtlOptions Options;
    try {
        Options = ParseCtlOptions(QCoreApplication::arguments());
    } catch (const EUsageError &E) {
        std::fputs(Printable(E.Message()).toUtf8().constData(), stderr);
        std::fputs(CtlShortUsage().toUtf8().constData(), stderr);
        return ExitCodeOf(TOutcome::Usage);
    }
    if (Options.Action == TCtlOptions::TAction::Help) {
        std::fputs(CtlHelpText().toUtf8().constData(), stdout);
        return ExitCodeOf(TOutcome::Success);
    }
    if (Options.Action == TCtlOptions::TAction::Version) {
        std::printf("brenvoctl %s\n", BRENVOCTL_VERSION);
        return ExitCodeOf(TOutcome::Success);
    }

    // Lives for the rest of the process (see TOutput); held by a static so
    // that it stays reachable after its thread has ended on a failed write.
    const TLineFormat Format = OutputFormat(Options);
    auto Failed = [](int Err) {
        OutputErrno.store(Err);
        Stopper::Stop(Err == EPIPE ? TOutcome::ReaderGone : TOutcome::Failure);
    };
    // Entries for the journal go out on the output thread as well, standard
    // output only in their stead.
    static TJournalWriter Journal(STDOUT_FILENO);
    static auto *Out = Format.Journal
                           ? new TOutput(-1, Failed,
                                         [](const std::string &Batch, const std::function<void()> &Progressed) {
                                             return Journal.Write(Batch, Progressed);
                                         })
                           : new TOutput(STDOUT_FILENO, Failed);
    TStandardSink Sink(*Out);
    TMainLoop Loop(*Out);
    TContext Context{Loop, Sink, Format, TRecordWriter(Format, Sink)};
    if (!Options.Command->TimeoutEachStep)
        Loop.SetDeadline(Options.TimeoutMs);
    const TOutcome Ran = Loop.Run([&] {
        try {
            return Options.Command->Run(Options, Context);
        } catch (...) {
            if (!Loop.Stopped())
                Context.Records.Error(FailureTextWithWords(std::current_exception()));
            return TOutcome::Failure;
        }
    });
    if (Ran == TOutcome::TimedOut)
        Context.Records.Error(TimedOutText(Options.TimeoutMs));
    const int Code = ExitCodeOf(Finish(Ran, Context.Records));
    if (!Loop.SessionEnded()) {
        // The session still waits for a connect or a discovery: the process
        // ends under it.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(Code);
    }
    return Code;
}

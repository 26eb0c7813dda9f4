// brenvoctl: the client connection on the command line, for scripts, logs
// and keyboards.
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Shell.h"
#include "cli/Stopper.h"
#include "net/IdExceptions.h"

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

int RunFind(const TCtlOptions &O, TOutput &Out)
{
    const QString Host = TBrenvoClient::FindHost(O.CommandPort);
    if (Host.isEmpty()) {
        PrintFailure(QStringLiteral("Kein aktives Brenvo gefunden."));
        return 1;
    }
    Out.Write(Host.toStdString() + '\n');
    return 0;
}

int RunSend(const TCtlOptions &O, TOutput &Out, const TLineFormat &Format)
{
    TOpenClient Client(O, {});
    const QString Reply = Client->SendCommand(O.Raw ? O.RawLine : BuildCommandLine(O.ID, O.Params));
    const TStamp Stamp = Format.Timestamps || Format.Json ? NowStamp() : TStamp();
    Client.Close();
    const QStringList Fields = O.Raw ? SplitReplyFields(Reply) : ReplyFieldsOf(Reply);
    if (O.Fields && !Format.Json) {
        for (const QString &Field : Fields)
            Out.Write(FormatLine(Format, TLineKind::Reply, Stamp, Field));
    } else {
        Out.Write(FormatLine(Format, TLineKind::Reply, Stamp, Reply, &Fields));
    }
    return 0;
}

int RunEvents(const TCtlOptions &O, TOutput &Out, const TLineFormat &Format)
{
    TEventPrinter Printer(Out, Format, O.Count, nullptr);
    TOpenClient Client(O, Printer.Proc());
    const std::exception_ptr Ended = Client->WaitForEvents();
    Client.Close();
    if (Stopper::ExitCode() != 0 || !Ended)
        return 0;
    try {
        std::rethrow_exception(Ended);
    } catch (const ECountReached &) {
        return 0;
    } catch (const EIdConnClosedGracefully &) {
        return 0; // the instance closed the event channel
    }
}

int Run(const TCtlOptions &O, TOutput &Out)
{
    const TLineFormat Format{O.Timestamps, O.Json};
    if (O.Command == QLatin1String("find"))
        return RunFind(O, Out);
    if (O.Command == QLatin1String("send"))
        return RunSend(O, Out, Format);
    if (O.Command == QLatin1String("events"))
        return RunEvents(O, Out, Format);
    return RunShell(O, Out, Format);
}

int OutputFailure()
{
    const int Err = OutputErrno.load();
    if (Err == EPIPE)
        return 141; // the reader has gone, as a pipeline's members end
    PrintFailure(QStringLiteral("Die Ausgabe ist fehlgeschlagen: %1").arg(QString::fromLocal8Bit(strerror(Err))));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    Stopper::Start();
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
        return 2;
    }
    if (O.Action == TCtlOptions::TAction::Help) {
        std::fputs(CtlHelpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (O.Action == TCtlOptions::TAction::Version) {
        std::printf("brenvoctl %s\n", BRENVOCTL_VERSION);
        return 0;
    }

    // Lives for the rest of the process (see TOutput).
    auto *Out = new TOutput(STDOUT_FILENO, [](int Err) {
        OutputErrno.store(Err);
        Stopper::Stop(Err == EPIPE ? 141 : 1);
    });
    Stopper::SetOutput(Out);

    int Code;
    try {
        Code = Run(O, *Out);
    } catch (...) {
        if (Stopper::ExitCode() != 0) {
            Code = Stopper::ExitCode();
        } else {
            PrintFailure(FailureText(std::current_exception()));
            Code = 1;
        }
    }
    if (Stopper::ExitCode() == 0 && !Out->Flush() && OutputErrno.load() == 0)
        OutputErrno.store(EIO);
    if (OutputErrno.load() != 0)
        return OutputFailure();
    if (Stopper::ExitCode() != 0)
        return Stopper::ExitCode();
    return Code;
}

#include "cli/Shell.h"

#include "cli/Stopper.h"
#include "net/IdExceptions.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <editline/readline.h>

// ---------------------------------------------------------------- shared pieces

void TEventPrinter::EventReceived(TObject *, const QString &EventText)
{
    const TStamp Stamp = FFormat.Timestamps || FFormat.Json || FLog ? NowStamp() : TStamp();
    if (FLog)
        FLog->Add("Ereignis", Stamp, EventText);
    thread_local std::string Line; // one buffer for every line of the listener
    Line.clear();
    AppendLine(Line, FFormat, TLineKind::Event, Stamp, EventText);
    FOut.Write(Line);
    if (FCount != 0 && ++FPrinted == FCount)
        throw ECountReached();
}

TOpenClient::TOpenClient(const TCtlOptions &O, const TBrenvoEventProc &OnEventReceived)
{
    QString Host = O.Host;
    if (O.Find) {
        Host = TBrenvoClient::FindHost(O.CommandPort);
        if (Host.isEmpty())
            throw Exception(QStringLiteral("Kein aktives Brenvo gefunden."));
    }
    FClient = std::make_unique<TBrenvoClient>(Host, O.CommandPort, O.EventPort, OnEventReceived, O.ConnectTimeoutMs);
    Stopper::Attach(FClient.get());
}

TOpenClient::~TOpenClient()
{
    Close();
}

void TOpenClient::Close()
{
    if (!FClient)
        return;
    Stopper::Attach(nullptr);
    FClient.reset();
}

QString ShellRequestLine(const QString &Typed, bool &Structured)
{
    Structured = !Typed.startsWith(u'!');
    if (!Structured)
        return Typed.mid(1);
    const qsizetype Semi = Typed.indexOf(u';');
    const std::int32_t ID = StrToInt(Semi < 0 ? Typed : Typed.left(Semi));
    return BuildCommandLine(ID, Semi < 0 ? QStringList() : Typed.mid(Semi + 1).split(u';'));
}

// A failure's text as one line: without the line end some messages carry.
QString Printable(const QString &Text)
{
    QString Line = Text;
    while (Line.endsWith(u'\n') || Line.endsWith(u'\r'))
        Line.chop(1);
    return Line + u'\n';
}

void PrintFailure(const QString &Text)
{
    std::fputs(Printable(Text).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

namespace {

// Failures of one request that leave the connection usable: the shell
// reports them and goes on. Anything else ends it.
bool RequestOnlyFailure(const std::exception_ptr &Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const EIdException &) {
        return false;
    } catch (const Exception &) {
        return true; // a conversion, or "Ungültige Antwort."
    } catch (...) {
        return false;
    }
}

// One request typed or read; the reply line, or a failure for the caller.
struct TExchange {
    QString Reply;
    QStringList Fields;
    TStamp Stamp;
};

TExchange Exchange(TBrenvoClient &Client, const QString &Typed, TSessionLog *Log)
{
    bool Structured = true;
    const QString Line = ShellRequestLine(Typed, Structured);
    if (Log)
        Log->Add("Anfrage", NowStamp(), Line);
    TExchange E;
    E.Reply = Client.SendCommand(Line);
    E.Stamp = NowStamp();
    if (Log)
        Log->Add("Antwort", E.Stamp, E.Reply);
    E.Fields = Structured ? ReplyFieldsOf(E.Reply) : SplitReplyFields(E.Reply);
    return E;
}

// ---------------------------------------------------------------- script mode

int RunScript(const TCtlOptions &O, TOutput &Out, const TLineFormat &Format, TSessionLog *Log)
{
    TEventPrinter Printer(Out, Format, 0, Log);
    TOpenClient Client(O, Printer.Proc());
    bool Failed = false;
    std::string Buffer;
    bool End = false;
    while (!End) {
        pollfd Fds[2] = {{STDIN_FILENO, POLLIN, 0}, {Stopper::WakeFd(), POLLIN, 0}};
        if (::poll(Fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (Stopper::ExitCode() != 0)
            break;
        if (!(Fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char Chunk[4096];
        const ssize_t N = ::read(STDIN_FILENO, Chunk, sizeof Chunk);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0) {
            End = true;
            if (Buffer.empty())
                break;
            Buffer += '\n'; // a last line without its LF
        } else {
            Buffer.append(Chunk, std::size_t(N));
        }
        std::size_t Start = 0;
        for (std::size_t Lf; (Lf = Buffer.find('\n', Start)) != std::string::npos; Start = Lf + 1) {
            std::size_t Len = Lf - Start;
            if (Len > 0 && Buffer[Start + Len - 1] == '\r')
                --Len;
            const QString Typed = QString::fromUtf8(Buffer.data() + Start, qsizetype(Len));
            if (Typed.isEmpty())
                continue;
            try {
                const TExchange E = Exchange(*Client, Typed, Log);
                Out.Write(FormatLine(Format, TLineKind::Reply, E.Stamp, E.Reply, &E.Fields));
            } catch (...) {
                if (Stopper::ExitCode() != 0 || !RequestOnlyFailure(std::current_exception()))
                    throw;
                PrintFailure(FailureText(std::current_exception()));
                Failed = true;
            }
            if (Stopper::ExitCode() != 0)
                return Stopper::ExitCode();
        }
        Buffer.erase(0, Start);
    }
    return Failed ? 1 : 0;
}

// ---------------------------------------------------------------- interactive mode

// The terminal session's state; main thread only, apart from the wake pipe.
struct TTerminal {
    int Wake[2] = {-1, -1};
    std::deque<QString> Lines;
    bool EndOfInput = false;
    bool PromptShown = false;
    bool Leaving = false;
    TLineFormat Format;
    TSessionLog *Log = nullptr;
};

TTerminal *Terminal = nullptr;

const char *Prompt = "brenvo> ";

void LineTyped(char *Line)
{
    if (!Line) {
        Terminal->EndOfInput = true;
        return;
    }
    Terminal->Lines.push_back(QString::fromLocal8Bit(Line));
    std::free(Line);
}

void ShowPrompt()
{
    rl_callback_handler_install(Prompt, LineTyped);
    Terminal->PromptShown = true;
}

void HidePrompt()
{
    if (Terminal->PromptShown)
        rl_callback_handler_remove();
    Terminal->PromptShown = false;
}

// Prints a line above the line being typed, which is then drawn again as it
// was: prompt, text and cursor.
void PrintAbovePrompt(const std::string &Text, std::FILE *Stream = stdout)
{
    if (Terminal->PromptShown) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
    }
    std::fwrite(Text.data(), 1, Text.size(), Stream);
    std::fflush(Stream);
    if (Terminal->PromptShown)
        rl_forced_update_display();
}

std::string Shown(TLineKind Kind, const TStamp &Stamp, const QString &Text, const QStringList *Fields)
{
    // JSON escapes control characters itself; plain text shows them.
    return FormatLine(Terminal->Format, Kind, Stamp, Terminal->Format.Json ? Text : Visible(Text), Fields);
}

// Event lines go to the main thread, which alone touches the terminal.
class TTerminalPrinter final : public TObject {
public:
    void EventReceived(TObject *, const QString &EventText)
    {
        const TStamp Stamp = NowStamp();
        TThread::Synchronize(nullptr, [&] {
            if (Terminal->Leaving)
                return;
            if (Terminal->Log)
                Terminal->Log->Add("Ereignis", Stamp, EventText);
            PrintAbovePrompt(Shown(TLineKind::Event, Stamp, EventText, nullptr));
        });
    }
    TBrenvoEventProc Proc() { return TBrenvoEventProc::Bind<TTerminalPrinter, &TTerminalPrinter::EventReceived>(this); }
};

QString HistoryPath()
{
    QString State = qEnvironmentVariable("XDG_STATE_HOME");
    if (State.isEmpty() || QDir::isRelativePath(State))
        State = QDir::homePath() + QStringLiteral("/.local/state");
    return State + QStringLiteral("/brenvoctl/history");
}

int RunInteractive(const TCtlOptions &O, const TLineFormat &Format, TSessionLog *Log)
{
    TTerminal T;
    T.Format = Format;
    T.Log = Log;
    if (pipe2(T.Wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(QStringLiteral("Die Sitzung kann nicht vorbereitet werden."));
    Terminal = &T;
    TThread::SetWakeMainThread([Fd = T.Wake[1]] { (void)!::write(Fd, "x", 1); });

    TTerminalPrinter Printer;
    TOpenClient Client(O, Printer.Proc());

    const QString History = HistoryPath();
    QDir().mkpath(QFileInfo(History).path());
    const QByteArray HistoryFile = QFile::encodeName(History);
    rl_catch_signals = 0;
    using_history();
    stifle_history(1000);
    read_history(HistoryFile.constData());

    // However the session ends, the terminal gets its own mode back, and
    // lines still being handed over are not shown any more.
    struct TLeave {
        TTerminal &T;
        ~TLeave()
        {
            T.Leaving = true;
            HidePrompt();
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    } Leave{T};

    ShowPrompt();
    {
        while (!T.EndOfInput && Stopper::ExitCode() == 0) {
            pollfd Fds[3] = {{STDIN_FILENO, POLLIN, 0}, {T.Wake[0], POLLIN, 0}, {Stopper::WakeFd(), POLLIN, 0}};
            if (::poll(Fds, 3, -1) < 0 && errno != EINTR)
                break;
            if (Stopper::ExitCode() != 0)
                break;
            if (Fds[1].revents & POLLIN) {
                char Drain[64];
                while (::read(T.Wake[0], Drain, sizeof Drain) > 0) {
                }
                TThread::CheckSynchronize();
            }
            if (Fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                // Readable with nothing to read is the end of input: a
                // terminal that has gone, or Ctrl+D met by the terminal's own
                // line handling. The editor would swallow that end and wait
                // for ever.
                int Available = 0;
                if (ioctl(STDIN_FILENO, FIONREAD, &Available) == 0 && Available == 0)
                    T.EndOfInput = true;
                else
                    rl_callback_read_char();
            }
            while (!T.Lines.empty() && Stopper::ExitCode() == 0) {
                const QString Typed = T.Lines.front();
                T.Lines.pop_front();
                // The editor leaves its mode with each finished line; the
                // prompt comes back at once, so that what is typed while the
                // reply is awaited meets the editor, never the terminal's own
                // line handling (which would eat a Ctrl+D, for one).
                HidePrompt();
                ShowPrompt();
                if (!Typed.trimmed().isEmpty()) {
                    const QByteArray Entry = Typed.toLocal8Bit();
                    add_history(Entry.constData());
                    write_history(HistoryFile.constData());
                    try {
                        const TExchange E = Exchange(*Client, Typed, Log);
                        PrintAbovePrompt(Shown(TLineKind::Reply, E.Stamp, E.Reply, &E.Fields));
                    } catch (...) {
                        if (Stopper::ExitCode() != 0 || !RequestOnlyFailure(std::current_exception()))
                            throw;
                        const QString Text = FailureText(std::current_exception());
                        if (Log)
                            Log->Add("Fehler", NowStamp(), Text);
                        PrintAbovePrompt(Printable(Text).toStdString(), stderr);
                    }
                }
            }
        }
    }
    return Stopper::ExitCode();
}

} // namespace

int RunShell(const TCtlOptions &O, TOutput &Out, const TLineFormat &Format)
{
    std::unique_ptr<TSessionLog> Log;
    if (!O.LogFile.isEmpty())
        Log = std::make_unique<TSessionLog>(O.LogFile);
    if (isatty(STDIN_FILENO))
        return RunInteractive(O, Format, Log.get());
    return RunScript(O, Out, Format, Log.get());
}

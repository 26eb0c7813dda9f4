#include "cli/Shell.h"

#include "cli/Session.h"
#include "cli/Stopper.h"
#include "cli/Terminal.h"
#include "net/IdExceptions.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <editline/readline.h>

QString ShellRequestLine(const QString &Typed, bool &Structured)
{
    Structured = !Typed.startsWith(u'!');
    if (!Structured)
        return Typed.mid(1);
    const qsizetype Semi = Typed.indexOf(u';');
    const std::int32_t ID = StrToInt(Semi < 0 ? Typed : Typed.left(Semi));
    return BuildCommandLine(ID, Semi < 0 ? QStringList() : Typed.mid(Semi + 1).split(u';'));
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

// Inside a catch: a failure that ends the session is raised again; one of
// the request alone is logged, and its text returned for the caller to show.
QString RequestFailed(TSessionLog *Log)
{
    if (Stopper::Stopped() || !RequestOnlyFailure(std::current_exception()))
        throw;
    const QString Text = FailureText(std::current_exception());
    if (Log)
        Log->Add(TLineKind::Error, NowStamp(), Text);
    return Text;
}

// One request typed or read; the reply line, or a failure for the caller.
struct TExchange {
    QString Reply;
    QStringList Fields;
    TStamp Stamp;
};

// With Print, the request is printed before it is sent (JSON Lines record
// it, so that a session can be replayed).
template <class F>
TExchange Exchange(TBrenvoClient &Client, const QString &Typed, const TLineFormat &Format, TSessionLog *Log, F Print)
{
    bool Structured = true;
    const QString Line = ShellRequestLine(Typed, Structured);
    const TStamp Sent = NowStamp();
    if (Log)
        Log->Add(TLineKind::Request, Sent, Line);
    if (Format.Json)
        Print(FormatLine(Format, TLineKind::Request, Sent, Line));
    TExchange E;
    E.Reply = Client.SendCommand(Line);
    E.Stamp = NowStamp();
    E.Fields = SplitReplyFields(E.Reply);
    if (Log)
        Log->Add(TLineKind::Reply, E.Stamp, E.Reply, &E.Fields);
    if (Structured)
        ReplyFieldsOf(E.Reply); // an empty reply to a structured request fails, logged as it came
    return E;
}

// ---------------------------------------------------------------- script mode

TOutcome RunScript(const TCtlOptions &O, TOutput &Out, const TLineFormat &Format, TSessionLog *Log)
{
    TEventPrinter Printer(Out, Format, 0, Log);
    TOpenClient Client(O, Printer.Proc());
    bool Failed = false;
    std::string Buffer;
    bool End = false;
    const auto Print = [&](const std::string &Line) { Out.Write(Line); };
    while (!End) {
        pollfd Fds[2] = {{STDIN_FILENO, POLLIN, 0}, {Stopper::WakeFd(), POLLIN, 0}};
        if (::poll(Fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (Stopper::Stopped())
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
                const TExchange E = Exchange(*Client, Typed, Format, Log, Print);
                Out.Write(FormatReply(Format, E.Stamp, E.Reply, E.Fields));
            } catch (...) {
                PrintFailure(RequestFailed(Log));
                Failed = true;
            }
            if (Stopper::Stopped())
                return Stopper::Outcome();
        }
        Buffer.erase(0, Start);
    }
    return Failed ? TOutcome::Failure : TOutcome::Success;
}

// ---------------------------------------------------------------- interactive mode

// The terminal session's state; main thread only, apart from the wake pipe.
struct TTerminal {
    int Wake[2] = {-1, -1};
    int Signals[2] = {-1, -1}; // SIGTSTP and SIGWINCH, one byte each
    std::deque<QString> Lines;
    bool EndOfInput = false;
    bool PromptShown = false;
    bool Leaving = false;
    TLineFormat Format;
    TSessionLog *Log = nullptr;
    const termios *Saved = nullptr; // the settings the terminal came with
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

// Suspends the process with the terminal as the shell that started it
// wants it, and takes it back for editing on continue.
void Suspend()
{
    const std::string Typed = Terminal->PromptShown && rl_line_buffer ? rl_line_buffer : "";
    const int Point = rl_point;
    HidePrompt();
    if (Terminal->Saved)
        tcsetattr(STDIN_FILENO, TCSADRAIN, Terminal->Saved);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ::kill(::getpid(), SIGSTOP); // returns once continued (fg)
    ShowPrompt();
    if (!Typed.empty()) {
        rl_insert_text(Typed.c_str());
        rl_point = std::min(Point, int(Typed.size()));
    }
    std::fputs("\r\033[K", stdout); // the bare prompt, drawn by ShowPrompt
    std::fflush(stdout);
    rl_forced_update_display();
}

void Resized()
{
    rl_resize_terminal();
    if (Terminal->PromptShown) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        rl_forced_update_display();
    }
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
                Terminal->Log->Add(TLineKind::Event, Stamp, EventText);
            PrintAbovePrompt(FormatLine(Terminal->Format, TLineKind::Event, Stamp, EventText));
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

void Drain(int Fd)
{
    char Bytes[64];
    while (::read(Fd, Bytes, sizeof Bytes) > 0) {
    }
}

TOutcome RunInteractive(const TCtlOptions &O, const TLineFormat &Format, TSessionLog *Log)
{
    TTerminal T;
    T.Format = Format;
    T.Log = Log;
    if (pipe2(T.Wake, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(T.Signals, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(QStringLiteral("Die Sitzung kann nicht vorbereitet werden."));
    Terminal = &T;
    TThread::SetWakeMainThread([Fd = T.Wake[1]] { (void)!::write(Fd, "x", 1); });

    TTerminalPrinter Printer;
    TOpenClient Client(O, Printer.Proc());

    const QString History = HistoryPath();
    QDir().mkpath(QFileInfo(History).path());
    const QByteArray HistoryFile = QFile::encodeName(History);
    rl_catch_signals = 0; // the stopper's thread takes them, and hands these here
    rl_catch_sigwinch = 0;
    using_history();
    stifle_history(1000);
    read_history(HistoryFile.constData());

    // However the session ends, the terminal gets its own mode back, and
    // lines still being handed over are not shown any more.
    termios Saved{};
    const bool HaveSaved = tcgetattr(STDIN_FILENO, &Saved) == 0;
    T.Saved = HaveSaved ? &Saved : nullptr;
    Stopper::SetTerminal(T.Signals[1], T.Saved);
    struct TLeave {
        TTerminal &T;
        const termios *Saved;
        ~TLeave()
        {
            T.Leaving = true;
            HidePrompt();
            Stopper::SetTerminal(-1, nullptr);
            if (Saved)
                tcsetattr(STDIN_FILENO, TCSANOW, Saved);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    } Leave{T, HaveSaved ? &Saved : nullptr};

    const auto Print = [](const std::string &Line) { PrintAbovePrompt(Line); };
    ShowPrompt();
    while (!T.EndOfInput && !Stopper::Stopped()) {
        pollfd Fds[4] = {{STDIN_FILENO, POLLIN, 0},
                         {T.Wake[0], POLLIN, 0},
                         {Stopper::WakeFd(), POLLIN, 0},
                         {T.Signals[0], POLLIN, 0}};
        if (::poll(Fds, 4, -1) < 0 && errno != EINTR)
            break;
        if (Stopper::Stopped())
            break;
        if (Fds[3].revents & POLLIN) {
            char Signal = 0;
            while (::read(T.Signals[0], &Signal, 1) == 1) {
                if (Signal == SIGTSTP)
                    Suspend();
                else if (Signal == SIGWINCH)
                    Resized();
            }
        }
        if (Fds[1].revents & POLLIN) {
            Drain(T.Wake[0]);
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
        while (!T.Lines.empty() && !Stopper::Stopped()) {
            const QString Typed = T.Lines.front();
            T.Lines.pop_front();
            // The editor leaves its mode with each finished line; the
            // prompt comes back at once, so that what is typed while the
            // reply is awaited meets the editor, never the terminal's own
            // line handling (which would eat a Ctrl+D, for one).
            HidePrompt();
            ShowPrompt();
            if (Typed.trimmed().isEmpty())
                continue;
            const QByteArray Entry = Typed.toLocal8Bit();
            add_history(Entry.constData());
            write_history(HistoryFile.constData());
            try {
                const TExchange E = Exchange(*Client, Typed, Format, Log, Print);
                PrintAbovePrompt(FormatReply(Format, E.Stamp, E.Reply, E.Fields));
            } catch (...) {
                PrintAbovePrompt(Printable(RequestFailed(Log)).toStdString(), stderr);
            }
        }
    }
    return Stopper::Stopped() ? Stopper::Outcome() : TOutcome::Success;
}

} // namespace

TOutcome RunShell(const TCtlOptions &O, TOutput &Out)
{
    std::unique_ptr<TSessionLog> Log;
    if (!O.LogFile.isEmpty())
        Log = std::make_unique<TSessionLog>(O.LogFile, O.Json);
    const TLineFormat Format = OutputFormat(O);
    if (TerminalPolicy().Interactive)
        return RunInteractive(O, Format, Log.get());
    return RunScript(O, Out, Format, Log.get());
}

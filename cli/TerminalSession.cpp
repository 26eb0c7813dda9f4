#include "cli/TerminalSession.h"

#include "runtime/Classes.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include <editline/readline.h>

// ---------------------------------------------------------------- typed lines

void TTypedLines::Push(const QString &Line)
{
    {
        std::lock_guard Lock(FMutex);
        FLines.push_back(Line);
    }
    FTyped.Notify();
}

void TTypedLines::End()
{
    {
        std::lock_guard Lock(FMutex);
        FEnded = true;
    }
    FTyped.Notify();
}

bool TTypedLines::Next(const TMainLoop &Loop, QString &Line)
{
    for (;;) {
        {
            std::lock_guard Lock(FMutex);
            if (Loop.Stopped())
                return false;
            if (!FLines.empty()) {
                Line = FLines.front();
                FLines.pop_front();
                return true;
            }
            if (FEnded)
                return false;
        }
        if (!Loop.Wait(FTyped.Fd(), -1))
            return false;
        FTyped.Take();
    }
}

// ---------------------------------------------------------------- sink

void TTerminalSink::Print(std::string_view Bytes, std::FILE *Stream)
{
    const std::string Line(Bytes);
    TThread::Synchronize(nullptr, [&] {
        if (FSession) {
            FSession->PrintAbovePrompt(Line, Stream);
        } else {
            std::fwrite(Line.data(), 1, Line.size(), Stream);
            std::fflush(Stream);
        }
    });
}

void TTerminalSink::Out(std::string_view Bytes)
{
    Print(Bytes, stdout);
}

void TTerminalSink::Err(std::string_view Bytes)
{
    Print(Bytes, stderr);
}

// ---------------------------------------------------------------- session

namespace {

const char *Prompt = "brenvo> ";

QString HistoryPath()
{
    QString State = qEnvironmentVariable("XDG_STATE_HOME");
    if (State.isEmpty() || QDir::isRelativePath(State))
        State = QDir::homePath() + QStringLiteral("/.local/state");
    return State + QStringLiteral("/brenvoctl/history");
}

} // namespace

TTerminalSession *TTerminalSession::FActive = nullptr;

TTerminalSession::TTerminalSession()
{
    FActive = this;
    const QString History = HistoryPath();
    QDir().mkpath(QFileInfo(History).path());
    FHistoryFile = QFile::encodeName(History);
    rl_catch_signals = 0; // the main loop takes them and hands these here
    rl_catch_sigwinch = 0;
    using_history();
    stifle_history(1000);
    read_history(FHistoryFile.constData());
    FHaveSaved = tcgetattr(STDIN_FILENO, &FSaved) == 0;
    ShowPrompt();
}

TTerminalSession::~TTerminalSession()
{
    Leave();
    FActive = nullptr;
}

int TTerminalSession::InputFd() const
{
    return STDIN_FILENO;
}

void TTerminalSession::LineTyped(char *Line)
{
    if (FActive)
        FActive->Typed(Line);
}

void TTerminalSession::Typed(char *Line)
{
    if (!Line) {
        FLines.End();
        return;
    }
    const QString Typed = QString::fromLocal8Bit(Line);
    std::free(Line);
    // The editor leaves its mode with each finished line; the prompt comes
    // back at once, so that what is typed while the reply is awaited meets
    // the editor, never the terminal's own line handling (which would eat a
    // Ctrl+D, for one).
    HidePrompt();
    ShowPrompt();
    if (Typed.trimmed().isEmpty())
        return;
    const QByteArray Entry = Typed.toLocal8Bit();
    add_history(Entry.constData());
    write_history(FHistoryFile.constData());
    FLines.Push(Typed);
}

void TTerminalSession::ShowPrompt()
{
    rl_callback_handler_install(Prompt, LineTyped);
    FPromptShown = true;
}

void TTerminalSession::HidePrompt()
{
    if (FPromptShown)
        rl_callback_handler_remove();
    FPromptShown = false;
}

void TTerminalSession::PrintAbovePrompt(std::string_view Text, std::FILE *Stream)
{
    if (FLeft)
        return; // lines still being handed over are not shown any more
    if (FPromptShown) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
    }
    std::fwrite(Text.data(), 1, Text.size(), Stream);
    std::fflush(Stream);
    if (FPromptShown)
        rl_forced_update_display();
}

void TTerminalSession::Input()
{
    // Readable with nothing to read is the end of input: a terminal that
    // has gone, or Ctrl+D met by the terminal's own line handling. The
    // editor would swallow that end and wait for ever.
    int Available = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &Available) == 0 && Available == 0)
        FLines.End();
    else
        rl_callback_read_char();
}

// Suspends the process with the terminal as the shell that started it
// wants it, and takes it back for editing on continue.
void TTerminalSession::Suspend()
{
    const std::string Typed = FPromptShown && rl_line_buffer ? rl_line_buffer : "";
    const int Point = rl_point;
    HidePrompt();
    if (FHaveSaved)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &FSaved);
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

void TTerminalSession::Resized()
{
    rl_resize_terminal();
    if (FPromptShown) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        rl_forced_update_display();
    }
}

void TTerminalSession::Leave()
{
    if (FLeft)
        return;
    FLeft = true;
    HidePrompt();
    if (FHaveSaved)
        tcsetattr(STDIN_FILENO, TCSANOW, &FSaved);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

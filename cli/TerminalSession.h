// The shell at a terminal, on the main thread: the prompt and line editing
// (libedit), lines printed above the line being typed, Ctrl+Z and resizes,
// and the terminal put back when the session is left.
#pragma once

#include "cli/MainLoop.h"
#include "cli/Records.h"
#include "runtime/WakePipe.h"

#include <QString>

#include <deque>
#include <mutex>
#include <string>
#include <termios.h>

class TTerminalSession;

// Lines typed at the prompt, from the main thread to the thread that sends
// them.
class TTypedLines {
public:
    void Push(const QString &Line);
    void End();
    // The next line; false at the end of input or once a stop has come.
    bool Next(const TMainLoop &Loop, QString &Line);

private:
    std::mutex FMutex;
    std::deque<QString> FLines;
    bool FEnded = false;
    TWakePipe FTyped{"getippt"};
};

// Records for a terminal session: whatever thread hands them over, the main
// thread prints them, above the line being typed while there is one, and
// not at all once the session has been left.
class TTerminalSink final : public IRecordSink {
public:
    void Out(std::string_view Bytes) override;
    void Err(std::string_view Bytes) override;
    void SetSession(TTerminalSession *Session) { FSession = Session; } // main thread

private:
    void Print(std::string_view Bytes, std::FILE *Stream);
    TTerminalSession *FSession = nullptr; // main thread only
};

class TTerminalSession final : public ITerminalSession {
public:
    // Loads the history, takes the terminal for the editor and shows the
    // prompt.
    TTerminalSession();
    ~TTerminalSession() override;

    TTypedLines &Lines() { return FLines; }
    // Prints a line above the line being typed, which is then drawn again as
    // it was: prompt, text and cursor. Nothing once left.
    void PrintAbovePrompt(std::string_view Text, std::FILE *Stream);

    int InputFd() const override;
    void Input() override;
    void Suspend() override;
    void Resized() override;
    void Leave() override;
    const termios *Saved() const override { return FHaveSaved ? &FSaved : nullptr; }

private:
    static void LineTyped(char *Line);
    void Typed(char *Line);
    void ShowPrompt();
    void HidePrompt();

    static TTerminalSession *FActive; // the editor calls back without a context
    TTypedLines FLines;
    QByteArray FHistoryFile;
    termios FSaved{};
    bool FHaveSaved = false;
    bool FPromptShown = false;
    bool FLeft = false;
};

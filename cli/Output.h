// What brenvoctl prints: the line formats (plain, with time stamps, JSON
// Lines), an output that a thread hands lines to without waiting for the
// consumer, and the session log.
#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// A time stamp's text, kept without an allocation of its own.
struct TStamp {
    char Text[40] = {};
    std::size_t Size = 0;
    std::string_view View() const { return {Text, Size}; }
};

// The current local time, ISO 8601 with milliseconds and the UTC offset:
// 2026-12-14T13:05:01.123+01:00.
TStamp NowStamp();

enum class TLineKind { Reply, Event };

struct TLineFormat {
    bool Timestamps = false;
    bool Json = false;
};

// One output line, LF included. Fields are written for a JSON reply when
// given. Plain lines carry the text unchanged.
void AppendLine(std::string &Out, const TLineFormat &Format, TLineKind Kind, const TStamp &Stamp, const QString &Text,
                const QStringList *Fields = nullptr);
std::string FormatLine(const TLineFormat &Format, TLineKind Kind, const TStamp &Stamp, const QString &Text,
                       const QStringList *Fields = nullptr);

// The text as a terminal shows it safely: control characters in caret form
// (ESC as ^[), so that a peer's bytes cannot move the cursor or restyle it.
QString Visible(const QString &Text);

// Writes to a descriptor on a thread of its own. Write only copies (and
// waits only while a megabyte is pending), so the reading threads never wait
// for a slow consumer line by line; each batch is written as soon as the
// previous one is out, so nothing lingers unwritten. A consumer that has gone
// (closed pipe) or a failed write is reported once to OnFailed, with errno.
// It lives until the process ends: its thread may be stuck for good in a
// write to a consumer that never reads, and is then left to the exit.
class TOutput {
public:
    TOutput(int Fd, std::function<void(int Errno)> OnFailed);
    ~TOutput() = delete;
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;

    void Write(std::string_view Bytes);
    // Waits until everything is written; false when writing failed.
    bool Flush();
    // Drops what is pending and never blocks a writer again.
    void Abort();

private:
    void Run();
    void Fail(int Errno);

    int FFd;
    std::function<void(int)> FOnFailed;
    int FWake[2] = {-1, -1};
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::string FPending;
    bool FWriting = false;
    bool FFailed = false;
    bool FAborted = false;
    std::thread FThread;
};

// The session log: every request, reply and event, each with its time
// stamp, appended to a file; one line each, tab-separated.
class TSessionLog {
public:
    // Raises Exception when the file cannot be opened.
    explicit TSessionLog(const QString &Path);
    ~TSessionLog();
    TSessionLog(const TSessionLog &) = delete;
    TSessionLog &operator=(const TSessionLog &) = delete;

    void Add(const char *What, const TStamp &Stamp, const QString &Text);

private:
    std::mutex FMutex;
    std::FILE *FFile = nullptr;
};

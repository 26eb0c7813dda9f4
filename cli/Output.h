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

// What a record is: the JSON kind, and the word of the session log.
enum class TLineKind { Request, Reply, Event, Error, Instance, Connected, Disconnected };

struct TLineFormat {
    bool Timestamps = false;
    bool Json = false;
    // Plain text goes to a terminal: control characters shown visibly.
    bool Visible = false;
};

// One output line, LF included. Fields are written for a JSON reply when
// given. Plain lines carry the text unchanged, unless Format.Visible.
void AppendLine(std::string &Out, const TLineFormat &Format, TLineKind Kind, const TStamp &Stamp, const QString &Text,
                const QStringList *Fields = nullptr);
std::string FormatLine(const TLineFormat &Format, TLineKind Kind, const TStamp &Stamp, const QString &Text,
                       const QStringList *Fields = nullptr);

// A reply as every subcommand prints it: the line unchanged, or with
// OneFieldPerLine each field on a line of its own (plain text only; a JSON
// record carries the fields in any case).
std::string FormatReply(const TLineFormat &Format, const TStamp &Stamp, const QString &Reply, const QStringList &Fields,
                        bool OneFieldPerLine = false);

// Writes to a descriptor on a thread of its own. Write only copies (and
// waits only while a megabyte is pending), so the reading threads never wait
// for a slow consumer line by line; each batch is written as soon as the
// previous one is out, so nothing lingers unwritten. A consumer that has gone
// (closed pipe) or a failed write is reported once to OnFailed, with errno,
// and ends the thread. It lives until the process ends: its thread may be
// stuck for good in a write to a consumer that never reads, and is then left
// to the exit.
class TOutput {
public:
    TOutput(int Fd, std::function<void(int Errno)> OnFailed);
    ~TOutput() = delete;
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;

    void Write(std::string_view Bytes);
    // Waits until everything is written; false when writing failed.
    bool Flush();
    // The same, but gives up once the consumer has taken nothing for IdleMs;
    // false then too.
    bool Drain(int IdleMs);
    // Never blocks a writer again, keeping what is pending: once a stop has
    // begun, no thread may wait for a consumer that may never read.
    void Release();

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
    bool FReleased = false;
    unsigned long FProgress = 0; // counts the writes that got through
};

// The session log: every request, reply, event and failure, each with its
// time stamp, appended to a file; one line each, tab-separated, or JSON
// Lines. Text goes in as it came.
class TSessionLog {
public:
    // Raises Exception when the file cannot be opened.
    TSessionLog(const QString &Path, bool Json);
    ~TSessionLog();
    TSessionLog(const TSessionLog &) = delete;
    TSessionLog &operator=(const TSessionLog &) = delete;

    void Add(TLineKind Kind, const TStamp &Stamp, const QString &Text, const QStringList *Fields = nullptr);

private:
    std::mutex FMutex;
    std::FILE *FFile = nullptr;
    bool FJson;
};

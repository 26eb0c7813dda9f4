// "Ereignisse fortlaufend speichern": every line appended to a file the
// operator chose, as it arrives, so that a crash, a power cut or a logout
// loses at most the last seconds. Plain text as the viewer's save writes it
// (a mark as a line beginning with "#"), or, for a name ending in ".jsonl",
// the records brenvoctl --json writes, which brenvo-peer --replay plays back.
#pragma once

#include "events/EventLog.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TEventsLog {
public:
    // How often at least what came is written, and made durable.
    static constexpr int WriteMs = 1000, SyncMs = 5000;

    // Opens Path for appending (created 0666 less the umask); raises
    // Exception with the system's words. OnFailed is called once, on the
    // main thread, with the system's words, when a write fails later (the
    // log has stopped then; the owner ends it).
    TEventsLog(const QString &Path, std::function<void(const QString &Failure)> OnFailed);
    ~TEventsLog(); // what is taken in is written and synced, then closed
    TEventsLog(const TEventsLog &) = delete;
    TEventsLog &operator=(const TEventsLog &) = delete;

    const QString &Path() const { return FPath; }
    bool JsonLines() const { return FJson; }

    // Main thread: a line that came at At, and a mark in its place. Only
    // copied here (a reference to the text); a thread of its own writes.
    void Line(const QString &Text, std::int64_t At);
    void Mark(const TEventMark &Mark);
    // Writes out and syncs everything taken in so far, and waits for it
    // ("Trennen").
    void Flush();

private:
    struct TItem {
        QString Text; // a line's, or a mark's as the viewer shows it
        std::int64_t At;
        int Kind;       // 0: a line; else 1 + TEventMark::TKind
        QString Detail; // a mark's host or reason, as brenvoctl's record has it
    };
    void Run();
    // Appends the item's line; JSON Lines or plain text.
    void Format(std::string &Out, const TItem &Item) const;
    // Writes whole lines; on a failure the file is cut back to its last
    // whole line. errno, or 0.
    int WriteOut(const std::string &Bytes);
    void Failed(int Errno);

    QString FPath;
    bool FJson;
    int FFd = -1;
    std::function<void(const QString &)> FOnFailed;
    std::mutex FMutex;
    std::condition_variable FWake, FFlushed;
    std::vector<TItem> FPending;
    bool FStop = false;
    bool FFailed = false;
    unsigned FFlushWanted = 0, FFlushDone = 0; // guarded by FMutex
    std::thread FThread;
};

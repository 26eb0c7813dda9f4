// "Ereignisse fortlaufend speichern": every line appended to a file the
// operator chose, as it arrives, so that a crash, a power cut or a logout
// loses at most the last seconds. Plain text as the viewer's save writes it
// (a mark as a line beginning with "#"), or, for a name ending in ".jsonl",
// the records brenvoctl --json writes, which brenvo-peer --replay plays back.
#pragma once

#include "events/EventLog.h"

#include <QString>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TLogFile : private ILineReader {
public:
    // How often at least what came is written, and made durable.
    static constexpr int WriteMs = 1000, SyncMs = 5000;
    // What waits for the writer at most: lines copied, and blocks of the
    // log named. Past that the log falls behind, reads the lines from the
    // event log when there is room, and catches up.
    static constexpr std::size_t MostQueuedBytes = std::size_t(4) << 20, MostQueuedBlocks = 64;
    // What one write() gives the file at most: whole lines only.
    static constexpr std::size_t MostWriteBytes = std::size_t(1) << 20;

    // Opens Path for appending (created 0666 less the umask); raises
    // Exception with the system's words. A last line without its line feed
    // (a crash in the middle of a write) is cut back first (CutTornLine).
    // The lines come from Log, which outlives this: with WithPast from its
    // first line and mark on, else from those that come next. OnFailed is
    // called once, on the main thread, with the system's words, when a
    // write fails later (the log has stopped then; the owner ends it).
    TLogFile(const QString &Path, const TEventLog &Log, bool WithPast,
             std::function<void(const QString &Failure)> OnFailed);
    // What was handed to the writer is written and synced, then closed.
    ~TLogFile();
    TLogFile(const TLogFile &) = delete;
    TLogFile &operator=(const TLogFile &) = delete;

    const QString &Path() const { return FPath; }
    bool JsonLines() const { return FJson; }
    // The bytes of a torn last line the file was cut back by, or 0.
    std::int64_t CutTornLine() const { return FCut; }

    // Lines of the log (and marks) not yet handed to the writer.
    qsizetype Behind() const;
    // Writes out and syncs what has been handed to the writer, and waits
    // for it ("Trennen"); when the log is behind, the writer syncs once it
    // has caught up instead, and nothing waits.
    void Flush();

private:
    // Main thread, as a reader of the log: a line or a mark has been added.
    // Hands the writer what its bounds allow, in the log's order; the rest
    // follows from a timer. Never waits for the writer.
    void LineAdded(qsizetype, QStringView, std::int64_t) override { Pump(); }
    void MarkAdded(std::size_t) override { Pump(); }
    // A piece of the log for the writer: lines From to To of a closed
    // block, lines copied from the open block, or a mark.
    struct TItem {
        TBlockRef Block; // for a block's lines
        std::uint32_t From = 0, To = 0;
        std::string Utf8; // copied lines, each followed by '\n'
        std::vector<std::int64_t> Times;
        std::int64_t At = 0; // a mark's
        int Kind = -1;       // -1: a block's lines; 0: copied lines; else 1 + TEventMark::TKind
        QString Text;        // a mark's, as the viewer shows it
        QString Detail;      // a mark's host or reason, as brenvoctl's record has it
    };
    void Pump();
    void Run();
    // Ends the writer once it has written what it was handed, and closes the file.
    void StopWriter();
    // Appends one line or mark; JSON Lines or plain text.
    void Format(std::string &Out, std::string_view Utf8, std::int64_t At, int Kind, const QString &Text,
                const QString &Detail) const;
    // Writes whole lines in pieces of MostWriteBytes at most; on a failure
    // the file is cut back to its last whole line. errno, or 0.
    int WriteOut(const std::string &Bytes);
    void Failed(int Errno);

    QString FPath;
    bool FJson;
    int FFd = -1;
    std::int64_t FCut = 0;
    const TEventLog &FLog;
    std::function<void(const QString &)> FOnFailed;

    // The main thread's: what is next to hand over.
    qsizetype FNext = 0;
    std::size_t FNextMark = 0;
    std::size_t FBlock = 0; // the closed block that holds FNext, or past them
    QTimer FCatchUp;

    std::mutex FMutex;
    std::condition_variable FWake, FFlushed;
    std::vector<TItem> FPending;
    std::size_t FQueuedBytes = 0, FQueuedBlocks = 0;
    bool FStop = false;
    bool FFailed = false;
    bool FSyncWanted = false;                  // once what is handed is written
    unsigned FFlushWanted = 0, FFlushDone = 0; // guarded by FMutex
    std::thread FThread;
};

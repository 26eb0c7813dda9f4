// Where brenvoctl's standard output goes: a thread of its own writes it, so
// that the threads that read the instance never wait for a slow consumer
// line by line.
#pragma once

#include "runtime/WakePipe.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Write only copies (and waits only while a megabyte is pending); each batch
// is written as soon as the previous one is out, so nothing lingers
// unwritten. A consumer that has gone (closed pipe) or a failed write is
// reported once to OnFailed, with errno, and ends the thread. It lives until
// the process ends: its thread may be stuck for good in a write to a
// consumer that never reads, and is then left to the exit.
// Writes all of Bytes to Fd in pieces, waiting for a consumer that is not
// ready, and calls Progressed after each piece; errno of a failed write, or
// 0.
int WriteAllOf(int Fd, const std::string &Bytes, const std::function<void()> &Progressed);

class TOutput {
public:
    // How a batch goes out: errno of a failure, or 0; Progressed after each
    // part of it.
    using TBatchWriter = std::function<int(const std::string &Batch, const std::function<void()> &Progressed)>;

    // Writes to Fd, or with Writer given hands every batch to it (Fd is then
    // only watched for a consumer that has gone; -1: none).
    TOutput(int Fd, std::function<void(int Errno)> OnFailed, TBatchWriter Writer = {});
    ~TOutput() = delete;
    TOutput(const TOutput &) = delete;
    TOutput &operator=(const TOutput &) = delete;

    void Write(std::string_view Bytes);
    // The same, taking Bytes: a batch goes over without a copy while
    // nothing else is pending, and Bytes gets an empty one to fill next.
    void Take(std::string &Bytes);
    // Never blocks a writer again, keeping what is pending: once a stop has
    // begun, no thread may wait for a consumer that may never read.
    void Release();

    // For a loop that waits until everything is written.
    enum class TState { Writing, Written, Failed };
    struct TProgress {
        TState State;
        unsigned long Writes; // how many writes have got through so far
    };
    TProgress Progress();
    // Readable whenever the progress has changed since the last Take; the
    // writer thread notifies it only once somebody has asked for it.
    const TWakePipe &Progressed();

private:
    // Adds to what is pending, with FMutex held, once there is room.
    template <class TAdd>
    void Put(const TAdd &Add);
    void Run();
    void Wrote(); // one more piece is out
    void Fail(int Errno);
    void Changed(); // with FMutex not held

    int FFd;
    std::function<void(int)> FOnFailed;
    TBatchWriter FWriter;
    TWakePipe FMore{"Ausgabe"};
    TWakePipe FProgressed{"Ausgabe geschrieben"};
    std::atomic<bool> FWatched{false};
    std::mutex FMutex;
    std::condition_variable FRoom;
    std::string FPending;
    bool FWriting = false;
    bool FFailed = false;
    bool FReleased = false;
    unsigned long FWrites = 0;
};

#include "cli/Output.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t PendingLimit = 1 << 20;
// Written in pieces, so that a slow consumer's progress is seen.
constexpr std::size_t Piece = 65536;

} // namespace

int WriteAllOf(int Fd, const std::string &Bytes, const std::function<void()> &Progressed)
{
    for (std::size_t Done = 0; Done < Bytes.size();) {
        // 150000 bytes go out as 65536, 65536 and 18928 if each write takes its whole piece; after
        // a shorter write the next one starts where it stopped.
        const ssize_t N = ::write(Fd, Bytes.data() + Done, std::min(Piece, Bytes.size() - Done));
        if (N > 0) {
            Done += std::size_t(N);
            if (Progressed)
                Progressed();
        } else if (N < 0 && errno == EAGAIN) {
            // A non-blocking Fd is full: sleep until it takes bytes again. The result is not
            // needed, since the next write reports any error.
            pollfd Out{Fd, POLLOUT, 0};
            ::poll(&Out, 1, -1);
        } else if (N < 0 && errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

TOutput::TOutput(int Fd, std::function<void(int)> OnFailed, TBatchWriter Writer)
    : FFd(Fd), FOnFailed(std::move(OnFailed)), FWriter(std::move(Writer))
{
    // Must be set before the thread starts, because Run calls FWriter without a lock.
    if (!FWriter)
        FWriter = [this](const std::string &Batch, const std::function<void()> &Progressed) {
            return WriteAllOf(FFd, Batch, Progressed);
        };
    // Never joined: the output lives as long as the process (see above).
    std::thread([this] { Run(); }).detach();
}

void TOutput::Write(std::string_view Bytes)
{
    Put([&] { FPending.append(Bytes); });
}

void TOutput::Take(std::string &Bytes)
{
    Put([&] {
        if (FPending.empty())
            FPending.swap(Bytes);
        else
            FPending.append(Bytes);
    });
    Bytes.clear();
}

template <class TAdd>
void TOutput::Put(const TAdd &Add)
{
    bool WasIdle;
    {
        std::unique_lock Lock(FMutex);
        FRoom.wait(Lock, [&] { return FPending.size() < PendingLimit || FFailed || FReleased; });
        if (FFailed)
            return;
        WasIdle = FPending.empty() && !FWriting;
        Add();
    }
    if (WasIdle)
        FMore.Notify();
}

void TOutput::Release()
{
    {
        std::lock_guard Lock(FMutex);
        FReleased = true;
    }
    FRoom.notify_all();
}

TOutput::TProgress TOutput::Progress()
{
    std::lock_guard Lock(FMutex);
    // A batch being written has already left FPending, so FWriting must count too.
    const TState State = FFailed ? TState::Failed : FPending.empty() && !FWriting ? TState::Written : TState::Writing;
    return {State, FWrites};
}

const TWakePipe &TOutput::Progressed()
{
    FWatched.store(true);
    return FProgressed;
}

void TOutput::Changed()
{
    if (FWatched.load(std::memory_order_relaxed))
        FProgressed.Notify();
}

void TOutput::Fail(int Errno)
{
    {
        std::lock_guard Lock(FMutex);
        if (FFailed)
            return;
        FFailed = true;
        FPending.clear();
    }
    FRoom.notify_all();
    Changed();
    // Called without FMutex, so the handler may use this object.
    if (FOnFailed && Errno != 0)
        FOnFailed(Errno);
}

void TOutput::Wrote()
{
    {
        std::lock_guard Lock(FMutex);
        ++FWrites;
    }
    Changed();
}

void TOutput::Run()
{
    std::string Batch;
    for (;;) {
        bool Room = false;
        {
            std::lock_guard Lock(FMutex);
            if (!FPending.empty() && !FFailed) {
                // Noted before the swap empties FPending; below the limit no writer can be
                // waiting.
                Room = FPending.size() >= PendingLimit;
                Batch.swap(FPending);
                FWriting = true;
            }
        }
        if (Room)
            FRoom.notify_all(); // writers waited for it
        if (Batch.empty()) {
            // Idle: wait for more, and notice a consumer that has gone (a
            // pipe whose reader closed reports an error without a write).
            pollfd Fds[2] = {{FMore.Fd(), POLLIN, 0}, {FFd, 0, 0}};
            if (::poll(Fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (Fds[1].revents & (POLLERR | POLLHUP)) {
                Fail(EPIPE);
                return; // nothing more can be written; polling on would spin
            }
            // Taken before FPending is looked at again, so a later notification is not lost.
            if (Fds[0].revents & POLLIN)
                FMore.Take();
            continue;
        }
        const int Error = FWriter(Batch, [this] { Wrote(); });
        Batch.clear();
        {
            std::lock_guard Lock(FMutex);
            FWriting = false;
        }
        Changed();
        if (Error) {
            Fail(Error);
            return;
        }
    }
}

// An owned socket descriptor: closed when the handle goes, unless released.
#pragma once

#include <unistd.h>

#include <utility>

class TSocketHandle {
public:
    TSocketHandle() = default;
    explicit TSocketHandle(int Fd) noexcept : FFd(Fd) {}
    TSocketHandle(TSocketHandle &&O) noexcept : FFd(std::exchange(O.FFd, -1)) {}
    TSocketHandle &operator=(TSocketHandle &&O) noexcept
    {
        if (this != &O)
            Reset(std::exchange(O.FFd, -1));
        return *this;
    }
    TSocketHandle(const TSocketHandle &) = delete;
    TSocketHandle &operator=(const TSocketHandle &) = delete;
    ~TSocketHandle() { Reset(); }

    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }
    explicit operator bool() const noexcept { return Valid(); }

    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(FFd, -1); }
    // Closes the descriptor held so far and holds Fd instead.
    void Reset(int Fd = -1) noexcept
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = Fd;
    }

private:
    int FFd = -1;
};

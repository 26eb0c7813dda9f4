// A self-pipe that wakes a poll loop: one per named source of wake-ups.
// Notify may come from any thread, a signal thread included; the loop
// polls Fd and takes what was notified. Both ends close with the object.
#pragma once

#include <string>

class TWakePipe {
public:
    // Raises Exception (naming the source) when no pipe can be made.
    explicit TWakePipe(const char *Name);
    ~TWakePipe();
    TWakePipe(const TWakePipe &) = delete;
    TWakePipe &operator=(const TWakePipe &) = delete;

    // Never blocks: a full pipe is awake already.
    void Notify(char Byte = 0) const noexcept;
    // Everything notified so far, in order; the pipe is quiet again.
    std::string Take() const noexcept;
    // The end to poll for reading.
    int Fd() const noexcept { return FFd[0]; }
    const char *Name() const noexcept { return FName; }

private:
    const char *FName;
    int FFd[2] = {-1, -1};
};

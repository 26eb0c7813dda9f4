// The input buffer of a line channel or a script: received bytes in arrival
// order, and the framing of lines at line feeds. Each byte is scanned for
// the line feed once, however the bytes arrive.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

class TLineBuffer {
public:
    enum class TResult { Line, NoLine, TooLong };

    // Room for Count more bytes at the end; Commit says how many came.
    // Raises std::length_error where the buffer would pass 2 GiB.
    char *Reserve(std::size_t Count);
    void Commit(std::size_t Count) { FEnd += Count; }
    void Append(std::string_view Bytes);

    // Takes the next complete line off the front, without its line feed and
    // without one carriage return in front of it. Limit > 0 counts the bytes
    // in front of the line feed: a line beyond it is TooLong and stays where
    // it is, as does an unfinished line that has grown beyond it already.
    // Line stays valid until the buffer next changes.
    TResult TakeLine(int Limit, std::string_view &Line);

    // Whether a complete line is there to be taken; the search is not
    // repeated by the TakeLine that follows.
    bool HasLine() noexcept;

    std::size_t Size() const noexcept { return FEnd - FStart; }
    bool Empty() const noexcept { return FStart == FEnd; }

private:
    std::unique_ptr<char[]> FData; // not zero-filled: every byte used was received
    std::size_t FCapacity = 0;
    std::size_t FStart = 0; // first unread byte
    std::size_t FEnd = 0;   // end of received bytes
    std::size_t FScan = 0;  // the line feed search goes on from here
};

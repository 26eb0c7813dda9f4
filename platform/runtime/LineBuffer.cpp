#include "runtime/LineBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

char *TLineBuffer::Reserve(std::size_t Count)
{
    if (FStart == FEnd) {
        FStart = FEnd = FScan = 0;
    } else if (FCapacity - FEnd < Count && FStart > 0 &&
               ((FEnd - FStart) * 4 <= FCapacity || FCapacity >= 8 * std::max<std::size_t>(Count, 4096))) {
        // Move the unread rest to the front before growing: once it is
        // small beside the buffer, so that a reader that keeps a receive's
        // worth unread does not move as much as it reads.
        std::memmove(FData.get(), FData.get() + FStart, FEnd - FStart);
        FEnd -= FStart;
        FScan -= FStart;
        FStart = 0;
    }
    if (FEnd > std::size_t(0x7FFFFFFF) - Count)
        throw std::length_error("line buffer");
    if (FCapacity - FEnd < Count) {
        const std::size_t Capacity = std::max(FCapacity * 2, FEnd + Count);
        auto Data = std::make_unique_for_overwrite<char[]>(Capacity);
        if (FEnd > 0)
            std::memcpy(Data.get(), FData.get(), FEnd);
        FData = std::move(Data);
        FCapacity = Capacity;
    }
    return FData.get() + FEnd;
}

void TLineBuffer::Append(std::string_view Bytes)
{
    std::memcpy(Reserve(Bytes.size()), Bytes.data(), Bytes.size());
    Commit(Bytes.size());
}

TLineBuffer::TResult TLineBuffer::TakeLine(int Limit, std::string_view &Line)
{
    const char *Base = FData.get();
    // HasLine may have found it already.
    const void *Lf = FScan >= FEnd         ? nullptr
                     : Base[FScan] == '\n' ? Base + FScan
                                           : std::memchr(Base + FScan, '\n', FEnd - FScan);
    if (!Lf) {
        FScan = FEnd;
        // More bytes than the limit and no line feed: this line can only be
        // refused, so it is refused now rather than buffered without bound.
        return Limit > 0 && FEnd - FStart > std::size_t(Limit) ? TResult::TooLong : TResult::NoLine;
    }
    const std::size_t Pos = std::size_t(static_cast<const char *>(Lf) - Base);
    FScan = Pos;
    std::size_t P = Pos - FStart;
    if (Limit > 0 && P > std::size_t(Limit))
        return TResult::TooLong;
    const std::size_t LineStart = FStart;
    FStart = FScan = Pos + 1;
    if (P > 0 && Base[LineStart + P - 1] == '\r')
        --P;
    Line = std::string_view(Base + LineStart, P);
    return TResult::Line;
}

bool TLineBuffer::HasLine() noexcept
{
    if (FScan >= FEnd)
        return false;
    const char *Base = FData.get();
    const void *Lf = std::memchr(Base + FScan, '\n', FEnd - FScan);
    // TakeLine searches on from here: it finds this line feed at once, or
    // passes over what was searched in vain.
    FScan = Lf ? std::size_t(static_cast<const char *>(Lf) - Base) : FEnd;
    return Lf != nullptr;
}

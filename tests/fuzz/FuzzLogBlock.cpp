// The event log's block reader: a packed block of lines made from the input
// comes back exactly; the same block damaged where the input says, or the
// input itself taken as a block, is refused or comes back well-formed,
// never a crash.
#include "events/LogBlock.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A block the readers can use: offsets in order, each line ending in its
// break, lengths and count as the index says.
void CheckWellFormed(const TLogBlock &B, const TBlockFacts &Facts)
{
    Check(B.Count() == Facts.Lines);
    Check(B.Starts.size() == B.Count() + 1 && B.CharStarts.size() == B.Count() + 1);
    Check(B.Starts.back() == B.Text.size() && B.Chars() == Facts.Chars);
    for (std::size_t I = 0; I < B.Count(); ++I) {
        Check(B.Starts[I] < B.Starts[I + 1] && B.Text[B.Starts[I + 1] - 1] == '\n');
        Check(B.CharStarts[I] < B.CharStarts[I + 1]);
        Check(B.CharStarts[I + 1] - B.CharStarts[I] <= B.Starts[I + 1] - B.Starts[I]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const std::string_view In(reinterpret_cast<const char *>(Data), Size);
    if (In.size() < 4)
        return 0;
    const std::uint32_t Where = std::uint32_t(Data[0]) | std::uint32_t(Data[1]) << 8;
    const char Flip = char(Data[2] | 1);
    const std::string_view Rest = In.substr(3);

    // The lines of the input, split at LF, as ASCII with each byte's high
    // bit read as "a two-byte character here".
    TLogBlock Block;
    std::int64_t At = 1'700'000'000'000;
    std::size_t From = 0;
    while (From <= Rest.size()) {
        const std::size_t To = std::min(Rest.find('\n', From), Rest.size());
        std::string Line;
        std::uint64_t Chars = 0;
        for (char C : Rest.substr(From, To - From)) {
            if (std::uint8_t(C) & 0x80)
                Line += "\xC3\xA4"; // ä
            else
                Line += C;
            ++Chars;
        }
        Block.Add(Line, Chars, At);
        At += std::uint8_t(Line.empty() ? 0 : Line[0]);
        From = To + 1;
    }
    const TBlockFacts Facts = FactsOf(Block, std::uint64_t(Data[1]) << 20, Data[2]);
    std::string Packed = PackBlock(Block, Facts, 1);
    Check(!Packed.empty());
    TLogBlock Back;
    Check(UnpackBlock(Packed, Facts, Back));
    Check(Back.Text == Block.Text && Back.Starts == Block.Starts && Back.CharStarts == Block.CharStarts &&
          Back.Times == Block.Times);

    Packed[Where % Packed.size()] ^= Flip;
    if (UnpackBlock(Packed, Facts, Back))
        CheckWellFormed(Back, Facts);
    // The input itself as a packed block, the index's facts from its head.
    TBlockFacts Claimed{std::uint32_t(Data[0]), std::uint64_t(Data[1]) * 3, std::uint32_t(Data[2]) * 5, 0, 0, 0};
    if (UnpackBlock(Rest, Claimed, Back))
        CheckWellFormed(Back, Claimed);
    return 0;
}

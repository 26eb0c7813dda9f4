#include "events/LogBlocks.h"

#include <algorithm>
#include <string>

std::size_t TLogBlocks::BlockOf(qsizetype I) const
{
    const auto After = std::upper_bound(FRefs.begin(), FRefs.end(), I,
                                        [](qsizetype V, const TBlockRef &R) { return V < R.FirstLine; });
    return std::size_t(After - FRefs.begin()) - 1;
}

std::size_t TLogBlocks::BlockAtChar(std::uint64_t C) const
{
    const auto After = std::upper_bound(FRefs.begin(), FRefs.end(), C,
                                        [](std::uint64_t V, const TBlockRef &R) { return V < R.FirstChar; });
    return std::size_t(After - FRefs.begin()) - 1;
}

std::shared_ptr<const TLogBlock> TLogBlocks::Read(const TBlockRef &Ref) const
{
    if (Ref.Held)
        return Ref.Held;
    std::string Packed;
    auto Out = std::make_shared<TLogBlock>();
    if (!FSpiller.Read(Ref.Offset, Ref.Packed, Packed) || !UnpackBlock(Packed, Ref.Facts, *Out))
        return nullptr;
    return Out;
}

std::shared_ptr<const TLogBlock> TLogBlocks::ReadOrReplacement(const TBlockRef &Ref) const
{
    if (std::shared_ptr<const TLogBlock> Lines = Read(Ref))
        return Lines;
    return Replacement(Ref.Facts);
}

std::shared_ptr<const TLogBlock> TLogBlocks::Replacement(const TBlockFacts &Facts)
{
    auto B = std::make_shared<TLogBlock>();
    if (Facts.Lines == 0)
        return B;
    const std::uint64_t Chars = Facts.Chars - Facts.Lines; // without the breaks
    const std::string Unknown = "\xEF\xBF\xBD";            // U+FFFD
    for (std::uint32_t I = 0; I < Facts.Lines; ++I) {
        const std::uint64_t Here = I + 1 == Facts.Lines ? Chars - Chars / Facts.Lines * I : Chars / Facts.Lines;
        std::string Text;
        Text.reserve(Here * 3);
        for (std::uint64_t C = 0; C < Here; ++C)
            Text += Unknown;
        B->Add(Text, Here, Facts.FirstTime);
    }
    return B;
}

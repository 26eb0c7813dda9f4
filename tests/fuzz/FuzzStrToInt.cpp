// The runtime's text-to-integer conversion against a model of its rules.
#include "fuzz/FuzzCheck.h"
#include "runtime/SysUtils.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::int64_t> Model(const std::string &S)
{
    std::size_t I = S.find_first_not_of(' ');
    if (I == std::string::npos)
        return std::nullopt;
    bool Neg = false;
    if (S[I] == '+' || S[I] == '-')
        Neg = S[I++] == '-';
    bool Hex = false;
    // At the end of S the compare sees an empty piece and fails without throwing. This prefix is
    // tried first, since "0x1F" would otherwise be read as decimal and refused at the x.
    if (S.compare(I, 2, "0x") == 0 || S.compare(I, 2, "0X") == 0) {
        Hex = true;
        I += 2;
    } else if (I < S.size() && (S[I] == '$' || S[I] == 'x' || S[I] == 'X')) {
        Hex = true;
        ++I;
    }
    std::string Digits = S.substr(I);
    if (Digits.empty())
        return std::nullopt;
    const char *Allowed = Hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (Digits.find_first_not_of(Allowed) != std::string::npos)
        return std::nullopt;
    Digits.erase(0, std::min(Digits.find_first_not_of('0'), Digits.size() - 1));
    if (Hex) {
        if (Digits.size() > 8)
            return std::nullopt;
        // At most eight hex digits fit 32 bits, and the sign wraps within them: "$FFFFFFFF" and
        // "-$1" both give -1.
        std::uint32_t V = std::uint32_t(std::stoul(Digits, nullptr, 16));
        if (Neg)
            V = 0u - V;
        return std::int32_t(V);
    }
    if (Digits.size() > 10)
        return std::nullopt;
    // Ten digits cannot overflow 64 bits, so the range is tested after the sign: "-2147483648"
    // passes, "2147483648" does not.
    const std::int64_t V = std::stoll(Digits) * (Neg ? -1 : 1);
    if (V < INT32_MIN || V > INT32_MAX)
        return std::nullopt;
    return V;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const std::string Bytes(reinterpret_cast<const char *>(Data), Size);
    const auto Expected = Model(Bytes);
    std::int32_t Value = 0;
    const bool Ok = TryStrToInt(QString::fromLatin1(Bytes.data(), qsizetype(Bytes.size())), Value);
    // Value is compared only after a success; what a failed conversion leaves in it is not
    // checked.
    Check(Ok == Expected.has_value() && (!Ok || Value == *Expected));
    return 0;
}

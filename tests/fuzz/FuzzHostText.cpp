// The dotted-quad rule of the host text against a model.
#include "fuzz/FuzzCheck.h"
#include "net/HostText.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::uint32_t> Model(const std::string &S)
{
    // Starting with one empty field makes back() valid at once and gives one more field than there
    // are dots, so "1..3.4" has an empty second field and is refused.
    std::vector<std::string> Fields{""};
    for (const char C : S) {
        if (C == '.')
            Fields.emplace_back();
        else
            Fields.back() += C;
    }
    if (Fields.size() != 4)
        return std::nullopt;
    std::uint32_t A = 0;
    for (std::string F : Fields) {
        while (!F.empty() && std::uint8_t(F.front()) <= 0x20)
            F.erase(0, 1);
        while (!F.empty() && std::uint8_t(F.back()) <= 0x20)
            F.pop_back();
        if (F.empty() || F.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        // Leaves at least one digit: for "000" the search finds nothing and the minimum, 2, keeps
        // the last "0". Stripping before the length test lets "0001" pass, and that test keeps
        // stoi from overflowing.
        F.erase(0, std::min(F.find_first_not_of('0'), F.size() - 1));
        if (F.size() > 3 || std::stoi(F) > 255)
            return std::nullopt;
        A = (A << 8) | std::uint32_t(std::stoi(F));
    }
    return A;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const std::string Bytes(reinterpret_cast<const char *>(Data), Size);
    Check(ParseDottedQuad(QString::fromLatin1(Bytes.data(), qsizetype(Bytes.size()))) == Model(Bytes));
    return 0;
}

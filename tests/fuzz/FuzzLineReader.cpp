// The line reader fed in segments against a plain model of the framing:
// split at LF, one CR before the LF dropped, a line of more than Limit bytes
// in front of its LF refused for good.
#include "fuzz/FuzzCheck.h"
#include "runtime/LineBuffer.h"
#include "runtime/TextEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool ValidUtf8(const std::string &S)
{
    std::size_t I = 0;
    while (I < S.size()) {
        const auto B = std::uint8_t(S[I]);
        int N;
        std::uint32_t Cp;
        if (B < 0x80) {
            ++I;
            continue;
        }
        if ((B & 0xE0) == 0xC0) {
            N = 1;
            Cp = B & 0x1F;
        } else if ((B & 0xF0) == 0xE0) {
            N = 2;
            Cp = B & 0x0F;
        } else if ((B & 0xF8) == 0xF0) {
            N = 3;
            Cp = B & 0x07;
        } else
            return false;
        for (int K = 1; K <= N; ++K) {
            if (I + K >= S.size())
                return false;
            const auto C = std::uint8_t(S[I + K]);
            if ((C & 0xC0) != 0x80)
                return false;
            Cp = (Cp << 6) | (C & 0x3F);
        }
        const std::uint32_t Min[] = {0, 0x80, 0x800, 0x10000};
        if (Cp < Min[N] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
            return false;
        I += N + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    if (Size < 2)
        return 0;
    const unsigned Seed = Data[0];
    const int Limit = Data[1] % 64; // 0: no limit
    const std::string Stream(reinterpret_cast<const char *>(Data + 2), Size - 2);

    // The model: whole lines, then what stands after the last LF.
    std::vector<std::string> Lines;
    bool ModelTooLong = false;
    std::size_t Start = 0;
    for (std::size_t Lf; (Lf = Stream.find('\n', Start)) != std::string::npos; Start = Lf + 1) {
        std::string Line = Stream.substr(Start, Lf - Start);
        if (Limit > 0 && Line.size() > std::size_t(Limit)) {
            ModelTooLong = true;
            break;
        }
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Lines.push_back(Line);
    }
    const std::size_t Rest = ModelTooLong ? 0 : Stream.size() - Start;

    // The reader, fed in segments of 1 to 16 bytes chosen by the first byte.
    TLineBuffer Buffer;
    std::vector<std::string> Got;
    bool TooLong = false;
    unsigned State = Seed * 2654435761u + 1;
    for (std::size_t At = 0; At < Stream.size() && !TooLong;) {
        State = State * 1103515245u + 12345u;
        const std::size_t Len = std::min<std::size_t>(1 + (State >> 16) % 16, Stream.size() - At);
        Buffer.Append(std::string_view(Stream).substr(At, Len));
        At += Len;
        for (;;) {
            std::string_view Line;
            const auto R = Buffer.TakeLine(Limit, Line);
            if (R == TLineBuffer::TResult::NoLine)
                break;
            if (R == TLineBuffer::TResult::TooLong) {
                TooLong = true;
                break;
            }
            Got.emplace_back(Line);
            // Decoding never fails, and valid UTF-8 comes back unchanged.
            const QString Text = IndyTextEncoding_UTF8().GetString(Line.data(), qsizetype(Line.size()));
            if (ValidUtf8(Got.back()))
                Check(IndyTextEncoding_UTF8().GetBytes(Text).toStdString() == Got.back());
        }
    }

    Check(Got.size() <= Lines.size());
    for (std::size_t I = 0; I < Got.size(); ++I)
        Check(Got[I] == Lines[I]);
    if (TooLong) {
        // Refused early or at its LF: the next line is too long either way,
        // or the unterminated rest already is.
        Check(Got.size() == Lines.size() && (ModelTooLong || (Limit > 0 && Rest > std::size_t(Limit))));
        std::string_view Line;
        Check(Buffer.TakeLine(Limit, Line) == TLineBuffer::TResult::TooLong); // for good
    } else {
        Check(!ModelTooLong);
        Check(Got.size() == Lines.size());
        Check(Buffer.Size() == Rest);
    }
    return 0;
}

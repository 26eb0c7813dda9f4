#include "events/LineFormat.h"

#include "runtime/ByteScan.h"
#include "runtime/TextEncoding.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

TStamp NowStamp()
{
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    return StampAt(std::int64_t(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000);
}

TStamp StampAt(std::int64_t Ms)
{
    // As NowStamp: the calendar part and the offset once a second.
    const std::int64_t Second = Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000;
    const long Millis = long(Ms - Second * 1000);
    thread_local std::int64_t CachedSecond = std::numeric_limits<std::int64_t>::min();
    thread_local TStamp Cached;
    if (Second != CachedSecond) {
        const time_t T = time_t(Second);
        tm Local{};
        localtime_r(&T, &Local);
        const long Minutes = Local.tm_gmtoff / 60;
        const long Abs = Minutes < 0 ? -Minutes : Minutes;
        char Calendar[24];
        strftime(Calendar, sizeof Calendar, "%Y-%m-%dT%H:%M:%S", &Local);
        const int N = snprintf(Cached.Text, sizeof Cached.Text, "%s.000%c%02ld:%02ld", Calendar,
                               Minutes < 0 ? '-' : '+', Abs / 60 % 100, Abs % 60);
        Cached.Size = N > 0 ? std::min(std::size_t(N), sizeof Cached.Text - 1) : 0;
        CachedSecond = Second;
    }
    TStamp Stamp = Cached;
    char *Digits = Stamp.Text + 20; // after "YYYY-MM-DDTHH:MM:SS."
    Digits[0] = char('0' + Millis / 100);
    Digits[1] = char('0' + Millis / 10 % 10);
    Digits[2] = char('0' + Millis % 10);
    return Stamp;
}

const char *LogWord(TLineKind Kind)
{
    switch (Kind) {
    case TLineKind::Request: return "Anfrage";
    case TLineKind::Reply: return "Antwort";
    case TLineKind::Event: return "Ereignis";
    case TLineKind::Error: return "Fehler";
    case TLineKind::Instance: return "Instanz";
    case TLineKind::Connected: return "Verbunden";
    case TLineKind::Disconnected: return "Getrennt";
    }
    return "Ereignis";
}

// No string of its own in between: this runs once for every event line.
void AppendUtf8(std::string &Out, QStringView Text)
{
    const std::size_t Old = Out.size();
    Out.resize(Old + 3 * std::size_t(Text.size()));
    Out.resize(Old + Utf8EncodeTo(Text, Out.data() + Old));
}

namespace {

// The bidirectional embeddings, overrides and isolates: raw on a terminal
// they make a line show its text in another order than it came.
bool IsBidiControl(char16_t U)
{
    return (U >= 0x202A && U <= 0x202E) || (U >= 0x2066 && U <= 0x2069);
}

bool IsControl(char16_t U)
{
    return (U < 0x20 && U != u'\t') || (U >= 0x7F && U < 0xA0) || IsBidiControl(U);
}

} // namespace

bool HasControls(QStringView Text)
{
    for (const QChar C : Text)
        if (IsControl(C.unicode()))
            return true;
    return false;
}

QString Visible(const QString &Text)
{
    if (!HasControls(Text))
        return Text;
    QString Out;
    Out.reserve(Text.size() + 8);
    for (const QChar C : Text) {
        char16_t U = C.unicode();
        if (!IsControl(U)) {
            Out += C;
            continue;
        }
        if (IsBidiControl(U)) {
            Out += QStringLiteral("<U+%1>").arg(int(U), 4, 16, QChar(u'0')).toUpper();
            continue;
        }
        if (U >= 0x80) {
            Out += QStringLiteral("M-");
            U -= 0x80;
        }
        Out += u'^';
        Out += U == 0x7F ? QChar(u'?') : QChar(char16_t(U + 0x40));
    }
    return Out;
}

namespace {

// Visible: the record goes to a terminal, so DEL, the C1 controls (U+0080
// to U+009F, in UTF-8 0xC2 0x80 to 0xC2 0x9F) and the bidirectional
// controls (U+202A to U+202E, U+2066 to U+2069: 0xE2 0x80 0xAA to 0xAE,
// 0xE2 0x81 0xA6 to 0xA9) are escaped too; a reader gets the same text
// back, and the terminal never sees them raw.
void AppendJsonUtf8(std::string &Out, std::string_view Utf8, bool Visible)
{
    static const char Hex[] = "0123456789abcdef";
    Out += '"';
    // The bytes that may need an escape: C0, '"', '\\', 0xEF (a byte-order
    // mark), and with Visible DEL, 0xC2 (C1) and 0xE2 (bidi).
    const auto Marks = [Visible](__m128i Bytes) {
        const int Always =
            BytesAtMost(Bytes, 0x1F) | BytesEqual(Bytes, '"') | BytesEqual(Bytes, '\\') | BytesEqual(Bytes, 0xEF);
        return Visible ? Always | BytesEqual(Bytes, 0x7F) | BytesEqual(Bytes, 0xC2) | BytesEqual(Bytes, 0xE2) : Always;
    };
    for (std::size_t I = 0; I < Utf8.size();) {
        const std::size_t Run = FirstMarked(Utf8, I, Marks);
        Out.append(Utf8.data() + I, Run - I);
        if (Run == Utf8.size())
            break;
        I = Run;
        const char C = Utf8[I];
        const unsigned char U = static_cast<unsigned char>(C);
        if (U == 0xEF && I + 2 < Utf8.size() && Utf8[I + 1] == '\xBB' && Utf8[I + 2] == '\xBF') {
            // A byte-order mark is content here; escaped, no reader takes it
            // for the mark of the stream and drops it.
            Out += "\\ufeff";
            I += 3;
            continue;
        }
        if (U == '"' || U == '\\') {
            Out += '\\';
            Out += C;
        } else if (U == '\n') {
            Out += "\\n";
        } else if (U == '\r') {
            Out += "\\r";
        } else if (U == '\t') {
            Out += "\\t";
        } else if (U < 0x20 || U == 0x7F) {
            Out += "\\u00";
            Out += Hex[U >> 4];
            Out += Hex[U & 15];
        } else if (U == 0xE2 && I + 2 < Utf8.size() &&
                   ((Utf8[I + 1] == '\x80' && static_cast<unsigned char>(Utf8[I + 2]) >= 0xAA &&
                     static_cast<unsigned char>(Utf8[I + 2]) <= 0xAE) ||
                    (Utf8[I + 1] == '\x81' && static_cast<unsigned char>(Utf8[I + 2]) >= 0xA6 &&
                     static_cast<unsigned char>(Utf8[I + 2]) <= 0xA9))) {
            const unsigned Code = 0x2000u | (unsigned(static_cast<unsigned char>(Utf8[I + 1]) & 0x3F) << 6) |
                                  (static_cast<unsigned char>(Utf8[I + 2]) & 0x3Fu);
            Out += "\\u";
            for (int Shift = 12; Shift >= 0; Shift -= 4)
                Out += Hex[(Code >> Shift) & 15];
            I += 2;
        } else if (U == 0xC2 && Visible && I + 1 < Utf8.size() && static_cast<unsigned char>(Utf8[I + 1]) < 0xA0) {
            const unsigned char C1 = static_cast<unsigned char>(Utf8[++I]); // 0x80 to 0x9F: U+0080 to U+009F
            Out += "\\u00";
            Out += Hex[C1 >> 4];
            Out += Hex[C1 & 15];
        } else {
            Out += C; // 0xEF, 0xC2 or 0xE2 that starts another character
        }
        ++I;
    }
    Out += '"';
}

void AppendJsonString(std::string &Out, QStringView Text, bool Visible = false)
{
    thread_local std::string Utf8;
    Utf8.clear();
    AppendUtf8(Utf8, Text);
    AppendJsonUtf8(Out, Utf8, Visible);
}

// Whether well-formed UTF-8 holds a character that IsControl names.
bool HasControlsUtf8(std::string_view Utf8)
{
    const auto *S = reinterpret_cast<const unsigned char *>(Utf8.data());
    const auto Marks = [](__m128i Bytes) {
        return BytesAtMost(Bytes, 0x1F) | BytesEqual(Bytes, 0x7F) | BytesEqual(Bytes, 0xC2) | BytesEqual(Bytes, 0xE2);
    };
    for (std::size_t I = FirstMarked(Utf8, 0, Marks), N = Utf8.size(); I < N; I = FirstMarked(Utf8, I + 1, Marks)) {
        const unsigned char U = S[I];
        if ((U < 0x20 && U != '\t') || U == 0x7F)
            return true;
        if (U == 0xC2 && I + 1 < N && S[I + 1] < 0xA0)
            return true;
        if (U == 0xE2 && I + 2 < N &&
            ((S[I + 1] == 0x80 && S[I + 2] >= 0xAA && S[I + 2] <= 0xAE) ||
             (S[I + 1] == 0x81 && S[I + 2] >= 0xA6 && S[I + 2] <= 0xA9)))
            return true;
    }
    return false;
}

// What stands between a record's time and its text, one literal per kind,
// so that a line costs one append for it.
std::string_view JsonMiddle(TLineKind Kind)
{
    switch (Kind) {
    case TLineKind::Request: return "\",\"kind\":\"request\",\"text\":";
    case TLineKind::Reply: return "\",\"kind\":\"reply\",\"text\":";
    case TLineKind::Event: return "\",\"kind\":\"event\",\"text\":";
    case TLineKind::Error: return "\",\"kind\":\"error\",\"text\":";
    case TLineKind::Instance: return "\",\"kind\":\"instance\",\"address\":"; // named by its address
    case TLineKind::Connected: return "\",\"kind\":\"connected\",\"text\":";
    case TLineKind::Disconnected: return "\",\"kind\":\"disconnected\",\"text\":";
    }
    return "\",\"kind\":\"event\",\"text\":";
}

constexpr std::string_view TextKey = ",\"text\":";

void AppendPlain(std::string &Out, const TLineFormat &Format, QStringView Text)
{
    // The check costs one branch per line when the output is no terminal.
    if (Format.Visible && HasControls(Text))
        AppendUtf8(Out, Visible(Text.toString()));
    else
        AppendUtf8(Out, Text);
}

void AppendPlainUtf8(std::string &Out, const TLineFormat &Format, std::string_view Utf8)
{
    if (Format.Visible && HasControlsUtf8(Utf8))
        AppendUtf8(Out, Visible(IndyTextEncoding_UTF8().GetString(Utf8.data(), qsizetype(Utf8.size()))));
    else
        Out += Utf8;
}

} // namespace

void AppendRecord(std::string &Out, const TLineFormat &Format, const TStamp &Stamp, const TRecord &Record)
{
    if (Format.Json) {
        Out += "{\"time\":\"";
        Out += Stamp.View();
        const std::string_view Middle = JsonMiddle(Record.Kind);
        if (Record.Address.isEmpty() || Record.Kind == TLineKind::Instance) {
            Out += Middle;
        } else {
            // The instance's address before the text.
            Out += Middle.substr(0, Middle.size() - TextKey.size());
            Out += ",\"address\":";
            AppendJsonString(Out, Record.Address, Format.Visible);
            Out += TextKey;
        }
        if (Record.Utf8)
            AppendJsonUtf8(Out, *Record.Utf8, Format.Visible);
        else
            AppendJsonString(Out, Record.Text, Format.Visible);
        if (Record.Fields) {
            Out += ",\"fields\":[";
            for (qsizetype I = 0; I < Record.Fields->size(); ++I) {
                if (I)
                    Out += ',';
                AppendJsonString(Out, Record.Fields->at(I), Format.Visible);
            }
            Out += ']';
        }
        Out += "}\n";
        return;
    }
    if (Format.Timestamps && !Stamp.Empty()) {
        Out += Stamp.View();
        Out += ' ';
    }
    if (!Record.Address.isEmpty() && Record.Kind != TLineKind::Instance) {
        AppendPlain(Out, Format, Record.Address);
        Out += ": ";
    }
    if (Record.Utf8)
        AppendPlainUtf8(Out, Format, *Record.Utf8);
    else
        AppendPlain(Out, Format, Record.Text);
    Out += '\n';
}

std::string FormatRecord(const TLineFormat &Format, const TStamp &Stamp, const TRecord &Record)
{
    std::string Out;
    AppendRecord(Out, Format, Stamp, Record);
    return Out;
}

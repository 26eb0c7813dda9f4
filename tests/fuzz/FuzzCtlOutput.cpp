// What brenvoctl writes from an instance's text: a JSON Lines record parses
// back to exactly that text, and the terminal's forms (plain and JSON) let no
// control character through while keeping every other character in order;
// well-formed bytes give the records their text gives.
#include "cli/Terminal.h"
#include "events/LineFormat.h"
#include "fuzz/FuzzCheck.h"
#include "runtime/TextEncoding.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

bool Control(char16_t U)
{
    return (U < 0x20 && U != u'\t') || (U >= 0x7F && U < 0xA0) || (U >= 0x202A && U <= 0x202E) ||
           (U >= 0x2066 && U <= 0x2069);
}

// A line for a terminal: no C0 control but tab (the final LF aside), no DEL,
// no C1 or bidirectional control in its UTF-8 form.
void CheckNoControlByte(const std::string &Line)
{
    for (std::size_t I = 0; I + 1 < Line.size(); ++I) {
        const unsigned char B = static_cast<unsigned char>(Line[I]);
        Check(B >= 0x20 || B == '\t');
        Check(B != 0x7F);
        Check(!(B == 0xC2 && I + 1 < Line.size() && static_cast<unsigned char>(Line[I + 1]) >= 0x80 &&
                static_cast<unsigned char>(Line[I + 1]) < 0xA0));
        if (B == 0xE2 && I + 2 < Line.size()) {
            const char16_t U = char16_t(0x2000 | ((static_cast<unsigned char>(Line[I + 1]) & 0x3F) << 6) |
                                        (static_cast<unsigned char>(Line[I + 2]) & 0x3F));
            Check(!((U >= 0x202A && U <= 0x202E) || (U >= 0x2066 && U <= 0x2069)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString Text = IndyTextEncoding_UTF8().GetString(reinterpret_cast<const char *>(Data), qsizetype(Size));
    const TStamp Stamp = NowStamp();

    // Into a pipe and onto a terminal alike, the record parses back to the
    // text; on a terminal no raw control byte is left.
    for (const bool OnTerminal : {false, true}) {
        const std::string Json =
            FormatRecord(TLineFormat{false, true, OnTerminal}, Stamp, TRecord{TLineKind::Event, Text});
        Check(!Json.empty() && Json.back() == '\n' && Json.find('\n') == Json.size() - 1);
        QJsonParseError Error{};
        const QJsonDocument Doc = QJsonDocument::fromJson(QByteArray::fromStdString(Json), &Error);
        Check(Error.error == QJsonParseError::NoError && Doc.isObject());
        Check(Doc.object().value(QLatin1String("text")).toString() == Text);
        if (OnTerminal)
            CheckNoControlByte(Json);
    }

    const QString Shown = Visible(Text);
    QString Kept; // what Visible keeps of the text: every character that is no control
    for (const QChar C : Shown)
        Check(!Control(C.unicode()));
    for (const QChar C : Text)
        if (!Control(C.unicode()))
            Kept += C;
    // Removing the masks' own characters from both sides would be circular;
    // instead the kept characters must stand in Shown in order.
    qsizetype At = 0;
    for (const QChar C : Kept) {
        At = Shown.indexOf(C, At);
        Check(At >= 0);
        ++At;
    }

    CheckNoControlByte(FormatRecord(TLineFormat{false, false, true}, Stamp, TRecord{TLineKind::Event, Text}));

    // The bytes go out as they came exactly when their text encodes back to
    // them, and then every record of them is the one of their text.
    const std::string_view Bytes(reinterpret_cast<const char *>(Data), Size);
    std::string Encoded;
    AppendUtf8(Encoded, Text);
    Check(Utf8WellFormed(Bytes) == (Encoded == Bytes));
    if (Utf8WellFormed(Bytes)) {
        static const QString Address = QStringLiteral("127.0.0.2");
        TRecord AsBytes{TLineKind::Event, {}, nullptr, Address};
        AsBytes.Utf8 = &Bytes;
        for (int Options = 0; Options < 16; ++Options) {
            const TLineFormat Format{bool(Options & 1), bool(Options & 2), bool(Options & 4)};
            TRecord AsText{TLineKind::Event, Text, nullptr, AsBytes.Address};
            if (Options & 8)
                AsText.Address = AsBytes.Address = QStringView();
            Check(FormatRecord(Format, Stamp, AsBytes) == FormatRecord(Format, Stamp, AsText));
            AsBytes.Address = Address;
        }
    }
    return 0;
}

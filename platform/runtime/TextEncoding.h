// Text encodings used on the wire. Both are stateless and shared by all
// threads; neither ever fails: what cannot be encoded or decoded becomes
// the replacement character U+FFFD.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string_view>

class IIdTextEncoding {
public:
    virtual ~IIdTextEncoding() = default;
    virtual QByteArray GetBytes(QStringView Text) const = 0;
    virtual QString GetString(const char *Bytes, qsizetype Count) const = 0;
};

// UTF-8 without byte-order mark. Encoding writes a lone surrogate half as
// U+FFFD; decoding keeps a byte-order mark as U+FEFF and turns each maximal
// malformed subsequence into one U+FFFD.
class TIdUTF8Encoding final : public IIdTextEncoding {
public:
    QByteArray GetBytes(QStringView Text) const override;
    QString GetString(const char *Bytes, qsizetype Count) const override;
};

// 7-bit ASCII: bytes 0x80 to 0xFF decode to U+FFFD; characters above 0x7F
// encode as '?'.
class TIdASCIIEncoding final : public IIdTextEncoding {
public:
    QByteArray GetBytes(QStringView Text) const override;
    QString GetString(const char *Bytes, qsizetype Count) const override;
};

// Writes Text as UTF-8 (lone surrogate halves as U+FFFD) to Out, which has
// room for 3 bytes per UTF-16 unit; returns the bytes written.
std::size_t Utf8EncodeTo(QStringView Text, char *Out);

// Whether Bytes is UTF-8 that the decoder takes whole: no U+FFFD comes of
// it, and encoding what it gives yields the same bytes again.
bool Utf8WellFormed(std::string_view Bytes);
const IIdTextEncoding &IndyTextEncoding_UTF8();
const IIdTextEncoding &IndyTextEncoding_ASCII();

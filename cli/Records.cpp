#include "cli/Records.h"

#include "cli/OutputThread.h"
#include "cli/SessionLog.h"
#include "cli/Terminal.h"

#include <cstdio>

void TStandardSink::Out(std::string_view Bytes)
{
    FOutput.Write(Bytes);
}

void TStandardSink::Err(std::string_view Bytes)
{
    std::fwrite(Bytes.data(), 1, Bytes.size(), stderr);
    std::fflush(stderr);
}

QString Printable(const QString &Text)
{
    QString Line = Text;
    while (Line.endsWith(u'\n') || Line.endsWith(u'\r'))
        Line.chop(1);
    if (Line.trimmed().isEmpty())
        Line = QStringLiteral("Unbekannter Fehler.");
    if (TerminalPolicy().ErrorsVisible)
        Line = Visible(Line);
    return Line + u'\n';
}

TRecordWriter TRecordWriter::For(const QString &Address) const
{
    TRecordWriter Named = *this;
    Named.FAddress = Address;
    return Named;
}

// Decided once per record: the log stamps what it keeps, and the output
// shows the same time; without either, no clock is read.
TStamp TRecordWriter::Stamp(const TRecord &Record) const
{
    if (FLog)
        return FLog->Add(Record);
    return FFormat.Timestamps || FFormat.Json ? NowStamp() : TStamp();
}

void TRecordWriter::Event(const QString &Text) const
{
    std::string Line;
    AppendEvent(Line, Text);
    Put(Line);
}

void TRecordWriter::AppendEvent(std::string &Batch, const QString &Text) const
{
    const TRecord Record{TLineKind::Event, Text, nullptr, FAddress};
    AppendRecord(Batch, FFormat, Stamp(Record), Record);
}

void TRecordWriter::Put(std::string &Batch) const
{
    if (Batch.empty())
        return;
    FSink->Out(Batch);
    Batch.clear();
}

void TRecordWriter::Reply(const QString &Text, const QStringList &Fields, bool OneFieldPerLine) const
{
    const TRecord Record{TLineKind::Reply, Text, &Fields, FAddress};
    const TStamp At = Stamp(Record);
    if (!OneFieldPerLine || FFormat.Json) {
        FSink->Out(FormatRecord(FFormat, At, Record));
        return;
    }
    std::string Lines;
    for (const QString &Field : Fields)
        AppendRecord(Lines, FFormat, At, TRecord{TLineKind::Reply, Field, nullptr, FAddress});
    FSink->Out(Lines);
}

void TRecordWriter::ReplyLogged(const QString &Text, const QStringList &Fields) const
{
    if (FLog)
        FLog->Add(TRecord{TLineKind::Reply, Text, &Fields, FAddress});
}

void TRecordWriter::Instance(const QString &Address) const
{
    const TRecord Record{TLineKind::Instance, Address, nullptr, {}};
    FSink->Out(FormatRecord(FFormat, Stamp(Record), Record));
}

void TRecordWriter::Request(const QString &Line) const
{
    const TRecord Record{TLineKind::Request, Line, nullptr, FAddress};
    const TStamp At = Stamp(Record);
    if (FFormat.Json)
        FSink->Out(FormatRecord(FFormat, At, Record));
}

void TRecordWriter::Marker(TLineKind Kind, const QString &Text, const QString &Said) const
{
    const TRecord Record{Kind, Text, nullptr, FAddress};
    const TStamp At = Stamp(Record);
    if (FFormat.Json)
        FSink->Out(FormatRecord(FFormat, At, Record));
    ToErrors(At, Said);
}

void TRecordWriter::Error(const QString &Text) const
{
    const TRecord Record{TLineKind::Error, Text, nullptr, FAddress};
    ToErrors(Stamp(Record), Text);
}

void TRecordWriter::Note(const QString &Text) const
{
    ToErrors(FFormat.Timestamps ? NowStamp() : TStamp(), Text);
}

void TRecordWriter::ToErrors(const TStamp &Stamp, const QString &Text) const
{
    // Error output is for a person: plain text whatever the format, with the
    // time and the instance when those are asked for.
    const TLineFormat Plain{FFormat.Timestamps, false, false};
    const QString Line = Printable(Text);
    const TRecord Record{TLineKind::Error, QStringView(Line).chopped(1), nullptr, FAddress};
    FSink->Err(FormatRecord(Plain, Stamp, Record));
}

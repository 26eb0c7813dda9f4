#include "cli/Records.h"

#include "cli/Journal.h"
#include "cli/Output.h"
#include "cli/SessionLog.h"
#include "cli/Terminal.h"

#include <cstdio>
#include <ctime>

void TStandardSink::Out(std::string_view Bytes)
{
    FOutput.Write(Bytes);
}

void TStandardSink::Hand(std::string &Bytes)
{
    FOutput.Take(Bytes);
}

// Goes past TOutput and its pending bytes, so an error can appear before output that was handed
// over earlier.
void TStandardSink::Err(std::string_view Bytes)
{
    std::fwrite(Bytes.data(), 1, Bytes.size(), stderr);
    std::fflush(stderr);
}

QString Printable(const QString &Text)
{
    QString Line = Text;
    // Whatever line ends the text came with, the result has exactly one: "abc\r\n" becomes
    // "abc\n". ToErrors relies on that.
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
TStamp TRecordWriter::Stamp(const TRecord &Record, std::int64_t At) const
{
    if (FLog)
        return FLog->Add(Record);
    if (!FFormat.Timestamps && !FFormat.Json)
        return TStamp();
    return At >= 0 ? StampAt(At) : NowStamp();
}

// With Printed false a plain or JSON format appends nothing, while the journal still gets its
// entry, only without a line. Lines, if given, stands in for the formatted record.
void TRecordWriter::Append(std::string &Out, const TStamp &At, const TRecord &Record, bool Printed,
                           const std::string *Lines) const
{
    if (!FFormat.Journal) {
        if (Printed)
            Out += Lines ? *Lines : FormatRecord(FFormat, At, Record);
        return;
    }
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    // Microseconds since the epoch: 5 s and 1234567 ns give 5001234.
    const std::int64_t Usec = std::int64_t(Now.tv_sec) * 1000000 + Now.tv_nsec / 1000;
    const std::string Line = !Printed ? std::string() : Lines ? *Lines : FormatRecord(FFormat, At, Record);
    AppendJournalEntry(Out, Record, Usec, Line);
}

bool TRecordWriter::SaidInJournal() const
{
    return FFormat.Journal && FFormat.ErrorsInJournal && TJournalWriter::Reaching();
}

void TRecordWriter::Event(const QString &Text) const
{
    std::string Line;
    AppendEvent(Line, Text);
    Put(Line);
}

void TRecordWriter::AppendEvent(std::string &Batch, const QString &Text, std::int64_t At) const
{
    const TRecord Record{TLineKind::Event, Text, nullptr, FAddress};
    if (FFormat.Journal)
        Append(Batch, Stamp(Record, At), Record, true);
    else
        AppendRecord(Batch, FFormat, Stamp(Record, At), Record);
}

void TRecordWriter::AppendEventUtf8(std::string &Batch, std::string_view Utf8, std::int64_t At) const
{
    TRecord Record{TLineKind::Event, {}, nullptr, FAddress};
    Record.Utf8 = &Utf8;
    AppendRecord(Batch, FFormat, Stamp(Record, At), Record);
}

void TRecordWriter::Put(std::string &Batch) const
{
    if (Batch.empty())
        return;
    FSink->Hand(Batch);
}

void TRecordWriter::Reply(const QString &Text, const QStringList &Fields, bool OneFieldPerLine) const
{
    const TRecord Record{TLineKind::Reply, Text, &Fields, FAddress};
    const TStamp At = Stamp(Record);
    std::string Out;
    // JSON keeps a reply whole even when one field per line was asked for.
    if (!OneFieldPerLine || FFormat.Json) {
        Append(Out, At, Record, true);
    } else {
        // Each field becomes a line with the same time; passed on together, they still make a
        // single journal entry.
        std::string Lines;
        for (const QString &Field : Fields)
            AppendRecord(Lines, FFormat, At, TRecord{TLineKind::Reply, Field, nullptr, FAddress});
        Append(Out, At, Record, true, &Lines);
    }
    FSink->Out(Out);
}

// For the log alone: nothing reaches the sink, and without a log nothing happens.
void TRecordWriter::ReplyLogged(const QString &Text, const QStringList &Fields) const
{
    if (FLog)
        FLog->Add(TRecord{TLineKind::Reply, Text, &Fields, FAddress});
}

void TRecordWriter::Instance(const QString &Address) const
{
    const TRecord Record{TLineKind::Instance, Address, nullptr, {}};
    std::string Out;
    Append(Out, Stamp(Record), Record, true);
    FSink->Out(Out);
}

void TRecordWriter::Request(const QString &Line) const
{
    const TRecord Record{TLineKind::Request, Line, nullptr, FAddress};
    const TStamp At = Stamp(Record);
    std::string Out;
    // A request is shown only in JSON; in plain format Out stays empty and the sink is not called.
    Append(Out, At, Record, FFormat.Json);
    if (!Out.empty())
        FSink->Out(Out);
}

void TRecordWriter::Marker(TLineKind Kind, const QString &Text, const QString &Said) const
{
    const TRecord Record{Kind, Text, nullptr, FAddress};
    const TStamp At = Stamp(Record);
    std::string Out;
    Append(Out, At, Record, FFormat.Json);
    if (!Out.empty())
        FSink->Out(Out);
    // Said is the wording for a person, Text the one for the record; it is left out when the
    // journal carries the errors.
    if (!SaidInJournal())
        ToErrors(At, Said);
}

void TRecordWriter::Error(const QString &Text) const
{
    const TRecord Record{TLineKind::Error, Text, nullptr, FAddress};
    const TStamp At = Stamp(Record);
    if (FFormat.Journal && TJournalWriter::Reaching()) {
        std::string Entry;
        Append(Entry, At, Record, false);
        // SendNow stands first so that the entry is sent in either case. If sending fails, or
        // errors are not meant for the journal alone, the text still goes to error output.
        if (TJournalWriter::SendNow(Entry) && FFormat.ErrorsInJournal)
            return;
    }
    ToErrors(At, Text);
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
    // The record only views Line, without its line end, so Line has to live until FormatRecord is
    // done.
    const TRecord Record{TLineKind::Error, QStringView(Line).chopped(1), nullptr, FAddress};
    FSink->Err(FormatRecord(Plain, Stamp, Record));
}

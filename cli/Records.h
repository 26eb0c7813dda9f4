// The one record writer: every subcommand hands it what happened (a reply,
// an event, an instance found, a request, a connection's state, a failure),
// and it alone decides the time stamp, plain or JSON, terminal masking, the
// instance's name and the session log.
#pragma once

#include "events/LineFormat.h"

#include <string_view>

class TOutput;
class TSessionLog;

// Where the lines of records go.
class IRecordSink {
public:
    virtual ~IRecordSink() = default;
    virtual void Out(std::string_view Bytes) = 0; // standard output
    virtual void Err(std::string_view Bytes) = 0; // standard error
    // Standard output, taking Bytes (left empty, maybe with room to reuse).
    virtual void Hand(std::string &Bytes)
    {
        Out(Bytes);
        Bytes.clear();
    }
};

// Standard output through the output thread, standard error at once.
class TStandardSink final : public IRecordSink {
public:
    explicit TStandardSink(TOutput &Output) : FOutput(Output) {}
    void Out(std::string_view Bytes) override;
    void Err(std::string_view Bytes) override;
    void Hand(std::string &Bytes) override;

private:
    TOutput &FOutput;
};

class TRecordWriter {
public:
    TRecordWriter(const TLineFormat &Format, IRecordSink &Sink, TSessionLog *Log = nullptr)
        : FFormat(Format), FSink(&Sink), FLog(Log)
    {
    }

    // The same writer for one of several instances: each of its records,
    // failures included, names the instance.
    TRecordWriter For(const QString &Address) const;
    const QString &Address() const { return FAddress; }

    void Event(const QString &Text) const;
    // The same record appended to Batch, for a listener that hands a batch
    // of lines on at once (Put) rather than each line.
    // At, when given, is when the line was received (milliseconds since the
    // epoch), for its time stamp; else the clock is read.
    void AppendEvent(std::string &Batch, const QString &Text, std::int64_t At = -1) const;
    // The same for a line as well-formed UTF-8, where TakesUtf8: what is
    // printed is then byte for byte what the text would give.
    void AppendEventUtf8(std::string &Batch, std::string_view Utf8, std::int64_t At = -1) const;
    // Whether a record may come as UTF-8: neither a session log nor the
    // journal, which keep the text itself, takes it.
    bool TakesUtf8() const { return !FLog && !FFormat.Journal; }
    void Put(std::string &Batch) const;
    // With OneFieldPerLine each field is a line of its own (plain text only;
    // a JSON record carries the fields in any case).
    void Reply(const QString &Text, const QStringList &Fields, bool OneFieldPerLine = false) const;
    // A reply that is logged but not shown: it turned out to be no reply.
    void ReplyLogged(const QString &Text, const QStringList &Fields) const;
    void Instance(const QString &Address) const;
    // Logged, and printed as a JSON record (so that a session can be
    // replayed); plain output shows only the replies.
    void Request(const QString &Line) const;
    // A connection's state: a JSON record on standard output, and Said on
    // standard error for a person.
    void Marker(TLineKind Kind, const QString &Text, const QString &Said) const;
    // A failure, on standard error and in the log.
    void Error(const QString &Text) const;
    // Something said to the person (what a shell waits for): on standard
    // error only.
    void Note(const QString &Text) const;

private:
    TStamp Stamp(const TRecord &Record, std::int64_t At = -1) const;
    // Appends the record: its line when it goes to standard output
    // (Printed), or in the journal's format its entry, with that line (or
    // Lines, when given) for the journal's stand-in.
    void Append(std::string &Out, const TStamp &At, const TRecord &Record, bool Printed,
                const std::string *Lines = nullptr) const;
    // Whether what a failure or a state says on standard error would reach
    // the journal twice.
    bool SaidInJournal() const;
    void ToErrors(const TStamp &Stamp, const QString &Text) const;

    TLineFormat FFormat;
    IRecordSink *FSink;
    TSessionLog *FLog;
    QString FAddress;
};

// A failure's text as one line: without the line end some messages carry,
// never empty, shown visibly when error output is a terminal; LF included.
QString Printable(const QString &Text);

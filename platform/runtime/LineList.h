// An append-only list of text lines, each with the time it came, read as
// one text in which every line is followed by a line break (the offsets the
// accessible text interface counts in). The event list reads its lines
// through it, whoever keeps them.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// Who takes the lines as they are added (the list's view, the event log's
// other readers), called on the thread that adds, in the order they
// subscribed, once the line is in.
class ILineReader {
public:
    virtual void LineAdded(qsizetype Line, QStringView Text, std::int64_t At) = 0;
    // A mark among the lines, for a list that keeps them (the event log):
    // its index among the marks.
    virtual void MarkAdded(std::size_t) {}

protected:
    ~ILineReader() = default;
};

class TLineList {
public:
    virtual ~TLineList() = default;

    // A reader takes every line (and mark) added from now on until it goes;
    // it goes before the list does.
    void Subscribe(ILineReader *Reader) const { FReaders.push_back(Reader); }
    void Unsubscribe(ILineReader *Reader) const;

    // At: when the line came, in milliseconds since the epoch (UTC). Times
    // never go back along the list: a clock set back gives the time of the
    // line before.
    virtual void Add(QStringView Text, std::int64_t At) = 0;
    virtual qsizetype Count() const = 0;
    virtual QString Line(qsizetype I) const = 0;
    virtual std::int64_t Time(qsizetype I) const = 0;
    // UTF-16 length of line I.
    virtual qsizetype Length(qsizetype I) const = 0;
    // UTF-16 offset of line I in the whole text; I == Count() gives the end.
    virtual qsizetype Start(qsizetype I) const = 0;
    // The line holding text offset Offset (0 <= Offset < the end).
    virtual qsizetype LineAt(qsizetype Offset) const = 0;
    // Hands lines First to Last (exclusive) to Take as UTF-8, without their
    // breaks, in order; stops at the first false and returns it.
    virtual bool ForEachUtf8(qsizetype First, qsizetype Last,
                             const std::function<bool(std::string_view)> &Take) const = 0;
    // Hands lines First to Last (exclusive) to Take as UTF-8 text, each
    // line followed by '\n', in pieces of many lines (for a file).
    virtual bool ForEachText(qsizetype First, qsizetype Last, const std::function<bool(std::string_view)> &Take) const;
    // Bytes held in memory.
    virtual std::size_t MemoryBytes() const = 0;

protected:
    void TellAdded(qsizetype Line, QStringView Text, std::int64_t At) const
    {
        for (ILineReader *R : FReaders)
            R->LineAdded(Line, Text, At);
    }
    void TellMark(std::size_t Mark) const
    {
        for (ILineReader *R : FReaders)
            R->MarkAdded(Mark);
    }
    bool Read() const { return !FReaders.empty(); }

private:
    mutable std::vector<ILineReader *> FReaders;
};

// What one line looks like in brenvoctl's output and in the window's
// continuous log: plain text, with a time stamp, or a JSON Lines record.
// Pure functions of their arguments (apart from reading the clock in
// NowStamp), so that a fuzz target can hold them to their promises.
#pragma once

#include "runtime/SysUtils.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>

// A time stamp's text, kept without an allocation of its own.
struct TStamp {
    char Text[40] = {};
    std::size_t Size = 0;
    std::string_view View() const { return {Text, Size}; }
    bool Empty() const { return Size == 0; }
};

// The current local time, ISO 8601 with milliseconds and the UTC offset:
// 2026-12-14T13:05:01.123+01:00.
TStamp NowStamp();
// The same for a moment given in milliseconds since the epoch.
TStamp StampAt(std::int64_t Ms);

// What a record is: its JSON kind, and its word in the session log.
enum class TLineKind { Request, Reply, Event, Error, Instance, Connected, Disconnected };
const char *LogWord(TLineKind Kind);

struct TLineFormat {
    bool Timestamps = false;
    bool Json = false;
    // The output is a terminal: control characters shown visibly in plain
    // text, and every one of them escaped in JSON.
    bool Visible = false;
    // Records go to the journal as entries of their own (Journal.h); the
    // line in this format is what standard output gets if it cannot be
    // reached.
    bool Journal = false;
    // Standard error is the journal's stream too: what a failure or a
    // connection's state says there goes as the entry alone.
    bool ErrorsInJournal = false;
};

// One record: what happened, its text, a reply's fields (written in JSON),
// and the instance it came from when several are addressed (plain lines
// then start with "ADDRESS: ", JSON records carry "address").
struct TRecord {
    TLineKind Kind = TLineKind::Event;
    QStringView Text;
    const QStringList *Fields = nullptr;
    QStringView Address = {};
    // The text as well-formed UTF-8 (Utf8WellFormed), in place of Text: a
    // line that came as bytes goes out as them.
    const std::string_view *Utf8 = nullptr;
};

// Appends the record's line, LF included: the time stamp first (when the
// format has one and Stamp is given), then the address, then the text.
// Plain lines carry the text unchanged, unless Format.Visible; so do JSON
// strings, but for their escapes.
void AppendRecord(std::string &Out, const TLineFormat &Format, const TStamp &Stamp, const TRecord &Record);
std::string FormatRecord(const TLineFormat &Format, const TStamp &Stamp, const TRecord &Record);

// The text as a terminal shows it safely, in the caret form of cat -v: a C0
// control character as ^ and its letter (ESC as ^[, BEL as ^G), DEL as ^?,
// a C1 control character (U+0080 to U+009F) as M- and the caret form of its
// low seven bits (U+009B as M-^[), a bidirectional control as <U+202E>. Tab
// stays as it is.
QString Visible(const QString &Text);
// True when Visible would change the text.
bool HasControls(QStringView Text);

// Appends Text as UTF-8 (a lone surrogate as U+FFFD).
void AppendUtf8(std::string &Out, QStringView Text);

// Writing event lines to a file the operator chooses: the event list's and
// the event viewer's "save", alike in their dialog, their file and their
// failure.
#pragma once

#include "runtime/Pattern.h"

#include <QString>

#include <functional>

class QIODevice;
class QWidget;
class TEventLog;

// Replaces the file at Path with what Write puts into the device, once all
// of it is written (Write returns false when a write failed). Raises
// Exception with the system's words when it cannot be written; the old file
// then stays as it was.
void WriteEventsFile(const QString &Path, const std::function<bool(QIODevice &)> &Write);

// "Ereignisse speichern": the standard save dialog (unless Path is given),
// then Save on the path chosen; a failure shows the error box.
void SaveEventsAs(QWidget *Parent, QString Path, const std::function<void(const QString &Path)> &Save);

// Saves the lines of Log up to the last one there is now that Filter lets
// through (null: every line), each followed by a line feed, with its time in
// front (WithTimes) or as it came, as WriteEventsFile writes the file. A
// thread of its own reads the log's blocks and writes them; meanwhile the
// window goes on taking lines, and after a moment a progress dialog offers
// "Abbrechen", which leaves the old file as it was. Returns once it is done;
// false when cancelled. Raises Exception as WriteEventsFile does. AfterPiece,
// when given, runs on the main thread after each piece of the file is
// written, while the thread waits; false cancels (a test's hold on it).
// Only lines First to End (excluded; -1: to the last) are looked at.
bool SaveLogLines(QWidget *Parent, const TEventLog &Log, const QString &Path, const TPatternPtr &Filter, bool WithTimes,
                  const std::function<bool()> &AfterPiece = {}, qsizetype First = 0, qsizetype End = -1);

// Writing event lines to a file the operator chooses: the event list's and
// the event viewer's "save", alike in their dialog, their file and their
// failure.
#pragma once

#include <QString>

#include <functional>

class QIODevice;
class TLineList;
class QWidget;

// Replaces the file at Path with what Write puts into the device, once all
// of it is written (Write returns false when a write failed). Raises
// Exception with the system's words when it cannot be written; the old file
// then stays as it was.
void WriteEventsFile(const QString &Path, const std::function<bool(QIODevice &)> &Write);

// "Ereignisse speichern": the standard save dialog (unless Path is given),
// then Save on the path chosen; a failure shows the error box.
void SaveEventsAs(QWidget *Parent, QString Path, const std::function<void(const QString &Path)> &Save);

// Every line of Lines, each followed by a line feed, as UTF-8 straight from
// where they are kept, into the file at Path as WriteEventsFile writes it.
void SaveEventLines(const TLineList &Lines, const QString &Path);

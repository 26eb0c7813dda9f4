/*
 * Saves event lines through a temporary file that takes the target's place only on commit, and
 * runs the choice of path and the saving under the application's error display.
 */
#include "ui/EventsFile.h"

#include "ui/Forms.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>

void WriteEventsFile(const QString &Path, const std::function<bool(QIODevice &)> &Write)
{
    QSaveFile File(Path);
    auto Failed = [&] {
        throw Exception(QStringLiteral("Die Ereignisse können nicht in „%1“ gespeichert werden: %2")
                            .arg(QDir::toNativeSeparators(Path), File.errorString()));
    };
    // Stops at the first step that fails. Without a commit, QSaveFile discards what was written
    // when it is destroyed.
    if (!File.open(QIODevice::WriteOnly) || !Write(File) || !File.commit())
        Failed();
}

void SaveEventsAs(QWidget *Parent, QString Path, const std::function<void(const QString &Path)> &Save)
{
    Application.Guarded([&] {
        if (Path.isEmpty())
            Path = QFileDialog::getSaveFileName(Parent, QStringLiteral("Ereignisse speichern"),
                                                QDir::home().filePath(QStringLiteral("ereignisse.txt")),
                                                QStringLiteral("Textdateien (*.txt);;Alle Dateien (*)"));
        // A cancelled dialog gives an empty path, and nothing is saved.
        if (!Path.isEmpty())
            Save(Path);
    });
}

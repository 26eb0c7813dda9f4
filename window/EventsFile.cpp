#include "window/EventsFile.h"

#include "runtime/LineList.h"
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
        if (!Path.isEmpty())
            Save(Path);
    });
}

void SaveEventLines(const TLineList &Lines, const QString &Path)
{
    // Runs on the main thread, so no line is handed over meanwhile: those
    // that arrive are all after the file's last line.
    WriteEventsFile(Path, [&Lines](QIODevice &File) {
        return Lines.ForEachText(0, Lines.Count(), [&File](std::string_view Text) {
            return File.write(Text.data(), qint64(Text.size())) == qint64(Text.size());
        });
    });
}

/*
 * Appends stamped records to a file, as JSON or tab-separated text. Add builds, writes and flushes
 * a line under one mutex, so lines from several threads do not mix.
 */
#include "cli/SessionLog.h"

#include "runtime/SysUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TSessionLog::TSessionLog(const QString &Path, bool Json) : FJson(Json)
{
    const QByteArray Name = Path.toLocal8Bit();
    const int Fd = ::open(Name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (Fd >= 0)
        FFile = fdopen(Fd, "a");
    if (!FFile) {
        // Saved first, because close may overwrite errno and the message would then name the wrong
        // cause.
        const int Err = errno;
        if (Fd >= 0)
            ::close(Fd);
        throw Exception(QStringLiteral("Die Protokolldatei „%1“ kann nicht geöffnet werden: %2")
                            .arg(Path, QString::fromLocal8Bit(strerror(Err))));
    }
}

TSessionLog::~TSessionLog()
{
    std::fclose(FFile);
}

TStamp TSessionLog::Add(const TRecord &Record)
{
    std::string Line;
    std::lock_guard Lock(FMutex);
    const TStamp Stamp = NowStamp();
    if (FJson) {
        AppendRecord(Line, TLineFormat{true, true, false}, Stamp, Record);
    } else {
        Line.append(Stamp.View());
        Line += '\t';
        Line += LogWord(Record.Kind);
        Line += '\t';
        AppendUtf8(Line, Record.Text);
        Line += '\n';
    }
    std::fwrite(Line.data(), 1, Line.size(), FFile);
    // Hands the line to the system before Add returns, so it does not sit in the stdio buffer if
    // the process dies.
    std::fflush(FFile);
    return Stamp;
}

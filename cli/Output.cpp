#include "cli/Output.h"

#include "cli/Terminal.h"
#include "runtime/SysUtils.h"

#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

TStamp NowStamp()
{
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    // The calendar part and the offset change once a second at most; they
    // are worked out only then, the milliseconds every time.
    thread_local time_t CachedSecond = -1;
    thread_local TStamp Cached;
    if (Now.tv_sec != CachedSecond) {
        tm Local{};
        localtime_r(&Now.tv_sec, &Local);
        char Offset[24];
        const long Minutes = Local.tm_gmtoff / 60;
        const long Abs = Minutes < 0 ? -Minutes : Minutes;
        snprintf(Offset, sizeof Offset, "%c%02ld:%02ld", Minutes < 0 ? '-' : '+', Abs / 60 % 100, Abs % 60);
        char Calendar[24];
        strftime(Calendar, sizeof Calendar, "%Y-%m-%dT%H:%M:%S", &Local);
        const int N = snprintf(Cached.Text, sizeof Cached.Text, "%s.000%s", Calendar, Offset);
        Cached.Size = N > 0 ? std::min(std::size_t(N), sizeof Cached.Text - 1) : 0;
        CachedSecond = Now.tv_sec;
    }
    TStamp Stamp = Cached;
    const long Ms = Now.tv_nsec / 1000000;
    char *Millis = Stamp.Text + 20; // after "YYYY-MM-DDTHH:MM:SS."
    Millis[0] = char('0' + Ms / 100);
    Millis[1] = char('0' + Ms / 10 % 10);
    Millis[2] = char('0' + Ms % 10);
    return Stamp;
}

namespace {

// Appends Text as UTF-8, with no string of its own in between: this runs
// once for every event line.
void AppendUtf8(std::string &Out, QStringView Text)
{
    QStringEncoder Encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const std::size_t Old = Out.size();
    Out.resize(Old + std::size_t(Encoder.requiredSpace(Text.size())));
    char *End = Encoder.appendToBuffer(Out.data() + Old, Text);
    Out.resize(std::size_t(End - Out.data()));
}

void AppendJsonString(std::string &Out, QStringView Text)
{
    thread_local std::string Utf8;
    Utf8.clear();
    AppendUtf8(Utf8, Text);
    static const char Hex[] = "0123456789abcdef";
    Out += '"';
    auto Plain = [](unsigned char U) { return U >= 0x20 && U != '"' && U != '\\' && U != 0xEF; };
    for (std::size_t I = 0; I < Utf8.size();) {
        std::size_t Run = I;
        while (Run < Utf8.size() && Plain(static_cast<unsigned char>(Utf8[Run])))
            ++Run;
        Out.append(Utf8, I, Run - I);
        if (Run == Utf8.size())
            break;
        I = Run;
        const char C = Utf8[I];
        const unsigned char U = static_cast<unsigned char>(C);
        if (U == 0xEF && I + 2 < Utf8.size() && Utf8[I + 1] == '\xBB' && Utf8[I + 2] == '\xBF') {
            // A byte-order mark is content here; escaped, no reader takes it
            // for the mark of the stream and drops it.
            Out += "\\ufeff";
            I += 3;
            continue;
        }
        if (U == '"' || U == '\\') {
            Out += '\\';
            Out += C;
        } else if (U == '\n') {
            Out += "\\n";
        } else if (U == '\r') {
            Out += "\\r";
        } else if (U == '\t') {
            Out += "\\t";
        } else if (U < 0x20) {
            Out += "\\u00";
            Out += Hex[U >> 4];
            Out += Hex[U & 15];
        } else {
            Out += C; // 0xEF that starts another character
        }
        ++I;
    }
    Out += '"';
}

} // namespace

namespace {

// What stands between a record's time and its text, one literal per kind,
// so that a line costs one append for it.
std::string_view JsonMiddle(TLineKind Kind)
{
    switch (Kind) {
    case TLineKind::Request: return "\",\"kind\":\"request\",\"text\":";
    case TLineKind::Reply: return "\",\"kind\":\"reply\",\"text\":";
    case TLineKind::Event: return "\",\"kind\":\"event\",\"text\":";
    case TLineKind::Error: return "\",\"kind\":\"error\",\"text\":";
    case TLineKind::Instance: return "\",\"kind\":\"instance\",\"address\":"; // named by its address
    case TLineKind::Connected: return "\",\"kind\":\"connected\",\"text\":";
    case TLineKind::Disconnected: return "\",\"kind\":\"disconnected\",\"text\":";
    }
    return "\",\"kind\":\"event\",\"text\":";
}

const char *LogWord(TLineKind Kind)
{
    switch (Kind) {
    case TLineKind::Request: return "Anfrage";
    case TLineKind::Reply: return "Antwort";
    case TLineKind::Event: return "Ereignis";
    case TLineKind::Error: return "Fehler";
    case TLineKind::Instance: return "Instanz";
    case TLineKind::Connected: return "Verbunden";
    case TLineKind::Disconnected: return "Getrennt";
    }
    return "Ereignis";
}

} // namespace

void AppendLine(std::string &Out, const TLineFormat &Format, TLineKind Kind, const TStamp &Stamp, const QString &Text,
                const QStringList *Fields)
{
    if (Format.Json) {
        Out += "{\"time\":\"";
        Out += Stamp.View();
        Out += JsonMiddle(Kind);
        AppendJsonString(Out, Text);
        if (Fields) {
            Out += ",\"fields\":[";
            for (qsizetype I = 0; I < Fields->size(); ++I) {
                if (I)
                    Out += ',';
                AppendJsonString(Out, Fields->at(I));
            }
            Out += ']';
        }
        Out += "}\n";
        return;
    }
    if (Format.Timestamps) {
        Out += Stamp.View();
        Out += ' ';
    }
    // The check costs one branch per line when the output is no terminal.
    if (Format.Visible && HasControls(Text))
        AppendUtf8(Out, Visible(Text));
    else
        AppendUtf8(Out, Text);
    Out += '\n';
}

std::string FormatLine(const TLineFormat &Format, TLineKind Kind, const TStamp &Stamp, const QString &Text,
                       const QStringList *Fields)
{
    std::string Out;
    AppendLine(Out, Format, Kind, Stamp, Text, Fields);
    return Out;
}

std::string FormatReply(const TLineFormat &Format, const TStamp &Stamp, const QString &Reply, const QStringList &Fields,
                        bool OneFieldPerLine)
{
    if (!OneFieldPerLine || Format.Json)
        return FormatLine(Format, TLineKind::Reply, Stamp, Reply, &Fields);
    std::string Out;
    for (const QString &Field : Fields)
        AppendLine(Out, Format, TLineKind::Reply, Stamp, Field);
    return Out;
}

// ---------------------------------------------------------------- output

namespace {

constexpr std::size_t PendingLimit = 1 << 20;

} // namespace

TOutput::TOutput(int Fd, std::function<void(int)> OnFailed) : FFd(Fd), FOnFailed(std::move(OnFailed))
{
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(QStringLiteral("Die Ausgabe kann nicht vorbereitet werden."));
    // Never joined: the output lives as long as the process (see above).
    std::thread([this] { Run(); }).detach();
}

void TOutput::Write(std::string_view Bytes)
{
    bool WasIdle;
    {
        std::unique_lock Lock(FMutex);
        FChanged.wait(Lock, [&] { return FPending.size() < PendingLimit || FFailed || FReleased; });
        if (FFailed)
            return;
        WasIdle = FPending.empty() && !FWriting;
        FPending.append(Bytes);
    }
    if (WasIdle)
        (void)!::write(FWake[1], "x", 1);
}

bool TOutput::Flush()
{
    std::unique_lock Lock(FMutex);
    FChanged.wait(Lock, [&] { return (FPending.empty() && !FWriting) || FFailed; });
    return !FFailed;
}

bool TOutput::Drain(int IdleMs)
{
    std::unique_lock Lock(FMutex);
    for (;;) {
        if (FFailed)
            return false;
        if (FPending.empty() && !FWriting)
            return true;
        const unsigned long Seen = FProgress;
        if (!FChanged.wait_for(Lock, std::chrono::milliseconds(IdleMs),
                               [&] { return FProgress != Seen || FFailed || (FPending.empty() && !FWriting); }))
            return false; // the consumer took nothing for that long
    }
}

void TOutput::Release()
{
    {
        std::lock_guard Lock(FMutex);
        FReleased = true;
    }
    FChanged.notify_all();
}

void TOutput::Fail(int Errno)
{
    {
        std::lock_guard Lock(FMutex);
        if (FFailed)
            return;
        FFailed = true;
        FPending.clear();
    }
    FChanged.notify_all();
    if (FOnFailed && Errno != 0)
        FOnFailed(Errno);
}

void TOutput::Run()
{
    // Written in pieces, so that a slow consumer's progress is seen by Drain.
    constexpr std::size_t Piece = 65536;
    std::string Batch;
    for (;;) {
        {
            std::unique_lock Lock(FMutex);
            if (!FPending.empty() && !FFailed) {
                Batch.swap(FPending);
                FWriting = true;
            }
        }
        FChanged.notify_all(); // room for writers
        if (Batch.empty()) {
            // Idle: wait for more, and notice a consumer that has gone (a
            // pipe whose reader closed reports an error without a write).
            pollfd Fds[2] = {{FWake[0], POLLIN, 0}, {FFd, 0, 0}};
            if (::poll(Fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (Fds[1].revents & (POLLERR | POLLHUP)) {
                Fail(EPIPE);
                return; // nothing more can be written; polling on would spin
            }
            if (Fds[0].revents & POLLIN) {
                char Drain[64];
                while (::read(FWake[0], Drain, sizeof Drain) > 0) {
                }
            }
            continue;
        }
        std::size_t Done = 0;
        int Error = 0;
        while (Done < Batch.size()) {
            const ssize_t N = ::write(FFd, Batch.data() + Done, std::min(Piece, Batch.size() - Done));
            if (N > 0) {
                Done += std::size_t(N);
                {
                    std::lock_guard Lock(FMutex);
                    ++FProgress;
                }
                FChanged.notify_all();
            } else if (N < 0 && errno == EAGAIN) {
                pollfd Out{FFd, POLLOUT, 0};
                ::poll(&Out, 1, -1);
            } else if (N < 0 && errno != EINTR) {
                Error = errno;
                break;
            }
        }
        Batch.clear();
        {
            std::lock_guard Lock(FMutex);
            FWriting = false;
        }
        FChanged.notify_all();
        if (Error) {
            Fail(Error);
            return;
        }
    }
}

// ---------------------------------------------------------------- session log

TSessionLog::TSessionLog(const QString &Path, bool Json) : FJson(Json)
{
    const QByteArray Name = Path.toLocal8Bit();
    const int Fd = ::open(Name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (Fd >= 0)
        FFile = fdopen(Fd, "a");
    if (!FFile) {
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

void TSessionLog::Add(TLineKind Kind, const TStamp &Stamp, const QString &Text, const QStringList *Fields)
{
    std::string Line;
    if (FJson) {
        AppendLine(Line, TLineFormat{true, true, false}, Kind, Stamp, Text, Fields);
    } else {
        Line.append(Stamp.View());
        Line += '\t';
        Line += LogWord(Kind);
        Line += '\t';
        AppendUtf8(Line, Text);
        Line += '\n';
    }
    std::lock_guard Lock(FMutex);
    std::fwrite(Line.data(), 1, Line.size(), FFile);
    std::fflush(FFile);
}

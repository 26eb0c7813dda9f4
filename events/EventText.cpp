/*
 * Turns milliseconds since the epoch into local date and time text, either as a QString or
 * appended as bytes, the appended form keeping the text up to the second for each thread.
 */
#include "events/EventText.h"

#include <QDateTime>

#include <ctime>
#include <limits>

QString EventTimeText(std::int64_t At, bool WithDate)
{
    const QDateTime T = QDateTime::fromMSecsSinceEpoch(At);
    return T.toString(WithDate ? QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss.zzz"));
}

void AppendEventTime(std::string &Out, std::int64_t Ms)
{
    // Rounded down below zero too: -1 gives second -1 and 999 millis, so the three digits come
    // from 0 to 999.
    const std::int64_t Second = Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000;
    const long Millis = long(Ms - Second * 1000);
    thread_local std::int64_t CachedSecond = std::numeric_limits<std::int64_t>::min();
    thread_local char Prefix[32] = {};
    thread_local std::size_t PrefixSize = 0;
    if (Second != CachedSecond) {
        const time_t T = time_t(Second);
        tm Local{};
        localtime_r(&T, &Local);
        PrefixSize = strftime(Prefix, sizeof Prefix, "%d.%m.%Y %H:%M:%S.", &Local);
        CachedSecond = Second;
    }
    Out.append(Prefix, PrefixSize);
    Out += char('0' + Millis / 100);
    Out += char('0' + Millis / 10 % 10);
    Out += char('0' + Millis % 10);
}

void AppendTimedLine(std::string &Out, std::int64_t At, std::string_view Utf8)
{
    AppendEventTime(Out, At);
    Out += '\t';
    Out.append(Utf8);
    Out += '\n';
}

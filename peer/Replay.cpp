/*
 * Parses a session recorded as JSON Lines into the events to push and the replies to give. Events
 * keep their order and their distance in milliseconds from the first one; replies are collected
 * under the text of the request they followed. The first malformed line throws EReplayFormat, so a
 * caller gets the whole recording or none of it.
 */
#include "peer/Replay.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

[[noreturn]] void Malformed(std::size_t Line, const std::string &Why)
{
    throw EReplayFormat("Zeile " + std::to_string(Line) + ": " + Why);
}

// The carriage return counts as blank, so empty lines of a file with CR LF are skipped too.
bool Blank(const std::string &Line)
{
    return Line.find_first_not_of(" \t\r") == std::string::npos;
}

} // namespace

TReplay ParseReplay(const std::string &Content)
{
    TReplay R;
    bool HaveFirst = false;
    std::int64_t FirstMs = 0;
    const std::string *Request = nullptr; // the last request, until its reply
    std::size_t Number = 0;
    for (std::size_t Start = 0; Start < Content.size();) {
        std::size_t End = Content.find('\n', Start);
        // The last line may lack its line end; Start then passes the size and ends the loop.
        if (End == std::string::npos)
            End = Content.size();
        const std::string Line = Content.substr(Start, End - Start);
        Start = End + 1;
        // Counted before blank lines are skipped, so messages give the line number an editor
        // shows.
        ++Number;
        if (Blank(Line))
            continue;

        QJsonParseError Error{};
        const QJsonDocument Doc = QJsonDocument::fromJson(QByteArray::fromStdString(Line), &Error);
        if (Error.error != QJsonParseError::NoError || !Doc.isObject())
            Malformed(Number, "kein JSON-Objekt");
        const QJsonObject O = Doc.object();
        if (!O.value(QLatin1String("kind")).isString())
            Malformed(Number, "\"kind\" fehlt");
        const QString Kind = O.value(QLatin1String("kind")).toString();
        // Other kinds are passed over before "text" is looked at, so they need none.
        if (Kind != QLatin1String("event") && Kind != QLatin1String("request") && Kind != QLatin1String("reply"))
            continue;
        if (!O.value(QLatin1String("text")).isString())
            Malformed(Number, "\"text\" fehlt");
        std::string Text = O.value(QLatin1String("text")).toString().toStdString();

        if (Kind == QLatin1String("event")) {
            const QDateTime Time = QDateTime::fromString(O.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
            if (!Time.isValid())
                Malformed(Number, "\"time\" fehlt oder ist keine Zeit");
            const std::int64_t Ms = Time.toMSecsSinceEpoch();
            // The first event is time zero: events at 12:00:00.250 and 12:00:01.000 get 0 and 750.
            if (!HaveFirst) {
                FirstMs = Ms;
                HaveFirst = true;
            }
            const std::int64_t At = Ms - FirstMs;
            // Equal times are fine; going back is refused, which keeps AtMs rising or level
            // through the list.
            if (At < (R.Events.empty() ? 0 : R.Events.back().AtMs))
                Malformed(Number, "Ereignis vor dem vorigen");
            R.Events.push_back({At, std::move(Text)});
        } else if (Kind == QLatin1String("request")) {
            // Points at the key in the map, as Text may have been moved from. A text seen before
            // keeps its entry and the replies already in it.
            Request = &R.Replies.try_emplace(std::move(Text)).first->first;
        } else if (Request) {
            // Request A, reply x, request A, reply y gives A the list x, y. Clearing Request makes
            // a second reply to one request, like a reply before any request, drop out.
            R.Replies[*Request].push_back(std::move(Text));
            Request = nullptr;
        }
    }
    return R;
}

// How an event line's time and a timed line read, wherever they are shown
// or written: local time, "dd.MM.yyyy hh:mm:ss.zzz" (the date left out where
// the lines span one day only), then a tab and the text in the files.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

// A time as the viewer shows it: local, "hh:mm:ss.zzz", with the date in
// front where the lines span more than one day.
QString EventTimeText(std::int64_t At, bool WithDate);

// The same with the date, appended as UTF-8: the date and the second worked
// out once a second a thread, as a flood needs.
void AppendEventTime(std::string &Out, std::int64_t At);
// A line as the files keep it: its time, a tab, its text, a line feed.
void AppendTimedLine(std::string &Out, std::int64_t At, std::string_view Utf8);

// The shell's session log: every request, reply, event and failure, each
// with its time stamp, appended to a file; one line each, tab-separated, or
// JSON Lines. Text goes in as it came.
#pragma once

#include "events/LineFormat.h"

#include <cstdio>
#include <mutex>

class TSessionLog {
public:
    // Raises Exception when the file cannot be opened.
    TSessionLog(const QString &Path, bool Json);
    ~TSessionLog();
    TSessionLog(const TSessionLog &) = delete;
    TSessionLog &operator=(const TSessionLog &) = delete;

    // Stamps the record and appends it, both under one lock, so the file's
    // times never go back; the stamp, for the record's other copies.
    TStamp Add(const TRecord &Record);

private:
    std::mutex FMutex;
    std::FILE *FFile = nullptr;
    bool FJson;
};

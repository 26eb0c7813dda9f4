// A pattern compiled a second time, for UTF-8 text (the event log's blocks).
// Its own file: PCRE's header declares one code unit width at a time.
#pragma once

#include <QString>

#include <memory>

struct TPatternBytes;

// Pattern compiled with UTF (and caseless when Caseless); null when PCRE
// cannot compile it for UTF-8, and the lines are then matched as UTF-16.
std::shared_ptr<const TPatternBytes> CompileBytes(const QString &Pattern, bool Caseless, const QString &Literal);

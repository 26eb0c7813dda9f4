// brenvoctl's records as journal entries of their own: MESSAGE is the
// record's text as it came, and the fields name the instance and the kind,
// so that journalctl selects by them and a forwarder carries them. Entries
// are built where the records are and sent by the output thread, so that a
// busy journal holds the instance's readers back as a slow pipe would.
#pragma once

#include "events/LineFormat.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Whether the descriptor is the stream that $JOURNAL_STREAM names (its
// device and inode, as systemd hands a service's output to the journal).
bool IsJournalStream(int Fd);

// The instance a record of one addressed instance is about (several
// instances name their own): set once discovery is done, read on any
// thread.
void SetJournalInstance(const QString &Address);

// The journal's fixed MESSAGE_ID of each kind of record, and its word.
const char *JournalMessageId(TLineKind Kind);
const char *JournalKind(TLineKind Kind);

// Appends one entry for the record: its fields, and Fallback, the line that
// goes to standard output instead when the journal cannot be reached (empty:
// none, the record is not printed otherwise).
void AppendJournalEntry(std::string &Batch, const TRecord &Record, std::int64_t ReceivedUsec,
                        std::string_view Fallback);

// The output thread's writer of entries: sends each; once the journal
// cannot be reached it says so once on standard error and from then on
// writes the entries' fallback lines to FallbackFd. Returns errno of a
// failed fallback write, or 0; Progressed is called as entries go out.
class TJournalWriter {
public:
    explicit TJournalWriter(int FallbackFd) : FFallbackFd(FallbackFd) {}
    int Write(const std::string &Batch, const std::function<void()> &Progressed);
    // Whether entries go to the journal (not yet fallen back); any thread.
    static bool Reaching();
    // Sends entries at once, on the calling thread (a failure, which must
    // not wait behind the output, nor be lost at the end); whether they
    // reached the journal. Their fallback lines are dropped.
    static bool SendNow(const std::string &Entries);

private:
    int FFallbackFd;
    std::string FFallback;
};

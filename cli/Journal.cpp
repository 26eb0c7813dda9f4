/*
 * Packs records into a byte batch and later unpacks that batch to send each entry to the systemd
 * journal. AppendJournalEntry writes, and SendEntry reads back, the same layout: a field count,
 * each field as length and bytes, then the fallback line as length and bytes. Both
 * TJournalWriter::Write and SendNow go through SendEntry, which probes the journal's socket before
 * the first entry. One process-wide flag records whether the journal is reached; once it drops,
 * entries are no longer sent and Write puts out their fallback lines instead.
 */
#include "cli/Journal.h"

#include "cli/Output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>
#include <vector>

// The stream systemd connects reads datagrams of its own protocol; from here
// on every entry is sent through it.
bool IsJournalStream(int Fd)
{
    // The variable reads "device:inode" in decimal; if it is unset or does not give both numbers,
    // no descriptor counts as the journal's.
    const char *Stream = std::getenv("JOURNAL_STREAM");
    unsigned long long Device = 0, Inode = 0;
    if (!Stream || std::sscanf(Stream, "%llu:%llu", &Device, &Inode) != 2)
        return false;
    struct stat St {};
    return ::fstat(Fd, &St) == 0 && St.st_dev == Device && St.st_ino == Inode;
}

namespace {

std::mutex InstanceMutex;
QString Instance;
// Starts out true and drops to false at most once; nothing here sets it back, so the fallback is
// final for the process.
std::atomic<bool> JournalReached{true};

void AppendLength(std::string &Out, std::size_t N)
{
    // Lengths are four bytes in the machine's own byte order, which is enough because the batch is
    // read back in the same process. N must fit in 32 bits.
    const auto U = std::uint32_t(N);
    Out.append(reinterpret_cast<const char *>(&U), sizeof U);
}

std::size_t TakeLength(const std::string &In, std::size_t &At)
{
    std::uint32_t U = 0;
    // Copied instead of read through a pointer, since a length can start at any offset. Nothing
    // checks the bounds: At must stand on a length written by AppendLength.
    std::memcpy(&U, In.data() + At, sizeof U);
    At += sizeof U;
    return U;
}

// "NAME=value" with value as UTF-8.
void AppendField(std::string &Out, std::string_view Name, QStringView Value)
{
    // The length goes before the bytes and is known only once the value is encoded, so the field
    // is put together on its own first.
    std::string Field(Name);
    Field += '=';
    AppendUtf8(Field, Value);
    AppendLength(Out, Field.size());
    Out += Field;
}

void AppendField(std::string &Out, std::string_view Name, std::string_view Value)
{
    // The 1 is for the equals sign: PRIORITY with the value 6 is 8 + 1 + 1 = 10 bytes.
    AppendLength(Out, Name.size() + 1 + Value.size());
    Out += Name;
    Out += '=';
    Out += Value;
}

} // namespace

void SetJournalInstance(const QString &Address)
{
    std::lock_guard Lock(InstanceMutex);
    Instance = Address;
}

const char *JournalMessageId(TLineKind Kind)
{
    switch (Kind) {
    case TLineKind::Request: return "4fbdee5607444df2959d67289630c053";
    case TLineKind::Reply: return "167d5eae8f3d464fa3b6b30edffc9e41";
    case TLineKind::Event: return "871add25541d469cb5981fb390419645";
    case TLineKind::Error: return "3a87cb17706e4c79aebcedbcc8deb492";
    case TLineKind::Instance: return "14f04b78c51f417db06f7cf4fb714af8";
    case TLineKind::Connected: return "382656eeb26e4f8a84623fe4f879e617";
    case TLineKind::Disconnected: return "5e5c2e8c7b7d47ceabe9ca709990b7c5";
    }
    return "871add25541d469cb5981fb390419645";
}

const char *JournalKind(TLineKind Kind)
{
    switch (Kind) {
    case TLineKind::Request: return "request";
    case TLineKind::Reply: return "reply";
    case TLineKind::Event: return "event";
    case TLineKind::Error: return "error";
    case TLineKind::Instance: return "instance";
    case TLineKind::Connected: return "connected";
    case TLineKind::Disconnected: return "disconnected";
    }
    return "event";
}

void AppendJournalEntry(std::string &Batch, const TRecord &Record, std::int64_t ReceivedUsec, std::string_view Fallback)
{
    QString Address = Record.Address.toString();
    if (Record.Kind == TLineKind::Instance) {
        Address = Record.Text.toString(); // found, not addressed
    } else if (Address.isEmpty()) {
        // Only a record without an address of its own takes the shared one, copied under the lock
        // because another thread may be setting it.
        std::lock_guard Lock(InstanceMutex);
        Address = Instance;
    }
    const bool Failure = Record.Kind == TLineKind::Error;
    // Must equal the number of AppendField calls below. SendEntry reads this many fields and takes
    // the next length for the fallback's, so a field added without raising it would garble the
    // rest of the batch.
    AppendLength(Batch, 7);
    AppendField(Batch, "MESSAGE", Record.Text);
    // Syslog priorities: 3 is an error, 6 is informational.
    AppendField(Batch, "PRIORITY", Failure ? std::string_view("3") : std::string_view("6"));
    AppendField(Batch, "SYSLOG_IDENTIFIER", std::string_view("brenvoctl"));
    AppendField(Batch, "MESSAGE_ID", std::string_view(JournalMessageId(Record.Kind)));
    AppendField(Batch, "BRENVO_KIND", std::string_view(JournalKind(Record.Kind)));
    AppendField(Batch, "BRENVO_INSTANCE", QStringView(Address));
    AppendField(Batch, "BRENVO_RECEIVED_USEC", std::string_view(std::to_string(ReceivedUsec)));
    AppendLength(Batch, Fallback.size());
    Batch += Fallback;
}

bool TJournalWriter::Reaching()
{
    return JournalReached.load(std::memory_order_relaxed);
}

namespace {

// From now on the fallback; said once for the process.
void Unreachable(int Errno)
{
    // exchange returns the old value, so of several threads that fail at once only the one that
    // finds true prints the message.
    if (!JournalReached.exchange(false))
        return;
    const std::string Said = "Das Journal ist nicht erreichbar (" + std::string(std::strerror(Errno)) +
                             "); die Zeilen gehen auf die Standardausgabe.\n";
    std::fwrite(Said.data(), 1, Said.size(), stderr);
    std::fflush(stderr);
}

// libsystemd drops an entry silently when the journal's socket is not
// there at all; so whether one listens is asked once first.
void ProbeOnce()
{
    static std::once_flag Probed;
    std::call_once(Probed, [] {
        const int Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::strncpy(Address.sun_path, "/run/systemd/journal/socket", sizeof Address.sun_path - 1);
        const int Connected = Fd < 0 ? -1 : ::connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address);
        // Kept before close, which may overwrite errno.
        const int Errno = errno;
        if (Fd >= 0)
            ::close(Fd);
        if (Connected != 0)
            Unreachable(Errno);
    });
}

// Sends the entry at At (moved past it) while the journal is reached; the
// first failure is said, once for the process. Its fallback line is
// appended to Fallback when it was not sent.
void SendEntry(const std::string &Batch, std::size_t &At, std::string &Fallback)
{
    // Kept per thread so that its capacity is reused from entry to entry; SendNow may run beside
    // the output thread.
    thread_local std::vector<iovec> Fields;
    const std::size_t Count = TakeLength(Batch, At);
    Fields.clear();
    for (std::size_t I = 0; I < Count; ++I) {
        const std::size_t Size = TakeLength(Batch, At);
        // The entries point into Batch without a copy, so Batch must stay unchanged until the send
        // returns. The cast is there only because iovec has no const pointer.
        Fields.push_back({const_cast<char *>(Batch.data() + At), Size});
        At += Size;
    }
    const std::size_t FallbackSize = TakeLength(Batch, At);
    ProbeOnce();
    if (TJournalWriter::Reaching()) {
        // Returns a negative errno on failure, hence the sign change for the message.
        const int Sent = sd_journal_sendv(Fields.data(), int(Fields.size()));
        if (Sent < 0)
            Unreachable(-Sent);
    }
    // Asked again, not an else: the send just above may have failed, and that very entry must then
    // go to the fallback too.
    if (!TJournalWriter::Reaching())
        Fallback.append(Batch, At, FallbackSize);
    At += FallbackSize;
}

} // namespace

bool TJournalWriter::SendNow(const std::string &Entries)
{
    std::string Unsent;
    for (std::size_t At = 0; At < Entries.size();)
        SendEntry(Entries, At, Unsent);
    return Reaching();
}

// Goes through the whole batch first and then writes the collected fallback lines together. If the
// journal fails at the third of five entries, two are in the journal and the lines of the other
// three are written here, in their order.
int TJournalWriter::Write(const std::string &Batch, const std::function<void()> &Progressed)
{
    FFallback.clear();
    for (std::size_t At = 0; At < Batch.size();) {
        SendEntry(Batch, At, FFallback);
        if (Progressed)
            Progressed();
    }
    // Also the case when entries were not sent but carry no fallback line.
    if (FFallback.empty())
        return 0;
    return WriteAllOf(FFallbackFd, FFallback, Progressed);
}

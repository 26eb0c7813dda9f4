#include "cli/Journal.h"

#include "cli/Output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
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

constexpr const char *JournalSocket = "/run/systemd/journal/socket";

// A journal that takes no entry for this long is taken for gone: no
// thread waits on it longer, so it never holds the program past its
// --timeout or a stop.
constexpr int JournalWaitMs = 1000;

// The journal's socket, connected once; -1 with Errno set when there is
// none listening (an entry to no socket would be dropped without a word).
int JournalFd(int &Errno)
{
    static int Fd = -1;
    static int Failed = 0;
    static std::once_flag Opened;
    std::call_once(Opened, [] {
        Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::strncpy(Address.sun_path, JournalSocket, sizeof Address.sun_path - 1);
        if (Fd < 0 || ::connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0) {
            Failed = errno;
            if (Fd >= 0)
                ::close(Fd);
            Fd = -1;
        }
    });
    Errno = Failed;
    return Fd;
}

// The journal's native protocol: NAME=VALUE and a line feed, or, for a
// value with a line feed in it, NAME, a line feed, its length as 64 bits
// little-endian, the value and a line feed.
void Serialize(const std::vector<iovec> &Fields, std::string &Out)
{
    Out.clear();
    for (const iovec &F : Fields) {
        const std::string_view Field(static_cast<const char *>(F.iov_base), F.iov_len);
        const std::size_t Equals = Field.find('=');
        const std::string_view Value = Field.substr(Equals + 1);
        if (Value.find('\n') == std::string_view::npos) {
            Out += Field;
        } else {
            Out += Field.substr(0, Equals);
            Out += '\n';
            for (int Byte = 0; Byte < 8; ++Byte)
                Out += char((std::uint64_t(Value.size()) >> (8 * Byte)) & 0xFF);
            Out += Value;
        }
        Out += '\n';
    }
}

// Sends one datagram (or, for an entry too large for one, a sealed memory
// file the journal reads it from), waiting at most until Until for room.
int SendDatagram(int Fd, msghdr &Message, std::chrono::steady_clock::time_point Until)
{
    for (;;) {
        if (::sendmsg(Fd, &Message, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now()).count();
        if (Left <= 0)
            return ETIMEDOUT;
        pollfd P{Fd, POLLOUT, 0};
        ::poll(&P, 1, int(Left));
    }
}

int SendEntryLarge(int Fd, const std::string &Entry, std::chrono::steady_clock::time_point Until)
{
    const int Memory = ::memfd_create("brenvoctl-journal", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (Memory < 0)
        return errno;
    int Failed = WriteAllOf(Memory, Entry, {});
    if (Failed == 0 && ::fcntl(Memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        Failed = errno;
    if (Failed == 0) {
        alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int))] = {};
        msghdr Message{};
        Message.msg_control = Control;
        Message.msg_controllen = sizeof Control;
        cmsghdr *Header = CMSG_FIRSTHDR(&Message);
        Header->cmsg_level = SOL_SOCKET;
        Header->cmsg_type = SCM_RIGHTS;
        Header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(Header), &Memory, sizeof(int));
        Failed = SendDatagram(Fd, Message, Until);
    }
    ::close(Memory);
    return Failed;
}

// 0, or errno of why the entry did not reach the journal.
int SendToJournal(const std::vector<iovec> &Fields)
{
    int Errno = 0;
    const int Fd = JournalFd(Errno);
    if (Fd < 0)
        return Errno;
    thread_local std::string Entry;
    Serialize(Fields, Entry);
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(JournalWaitMs);
    iovec Whole{Entry.data(), Entry.size()};
    msghdr Message{};
    Message.msg_iov = &Whole;
    Message.msg_iovlen = 1;
    const int Failed = SendDatagram(Fd, Message, Until);
    if (Failed == EMSGSIZE || Failed == ENOBUFS)
        return SendEntryLarge(Fd, Entry, Until);
    return Failed;
}

// Sends the entry at At (moved past it) while the journal is reached; the
// first failure is said, once for the process. Its fallback line is
// appended to Fallback when it was not sent.
void SendEntry(const std::string &Batch, std::size_t &At, std::string &Fallback)
{
    thread_local std::vector<iovec> Fields;
    const std::size_t Count = TakeLength(Batch, At);
    Fields.clear();
    for (std::size_t I = 0; I < Count; ++I) {
        const std::size_t Size = TakeLength(Batch, At);
        Fields.push_back({const_cast<char *>(Batch.data() + At), Size});
        At += Size;
    }
    const std::size_t FallbackSize = TakeLength(Batch, At);
    if (TJournalWriter::Reaching()) {
        const int Failed = SendToJournal(Fields);
        if (Failed != 0)
            Unreachable(Failed);
    }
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

/*
 * Chooses folders for a temporary file without a name, opens it in the first one that accepts it,
 * and reads and writes it by absolute offset. SpillFolders gives the order to try and Open walks
 * it; the object then owns the descriptor until its destructor closes it. Write and Read need a
 * successful Open first and share no file position, since pwrite and pread leave it alone.
 */
#include "events/SpillFile.h"

#include "runtime/SysUtils.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

enum class TFolderKind { Disk, Memory, None };

// What the folder is on, once it is there: it is made where it is not yet
// (~/.cache on a new account), and one that cannot be is none.
TFolderKind KindOf(const QString &Folder)
{
    struct statfs S {};
    if (!QDir().mkpath(Folder) || ::statfs(QFile::encodeName(Folder).constData(), &S) != 0)
        return TFolderKind::None;
    return S.f_type == TMPFS_MAGIC || S.f_type == RAMFS_MAGIC ? TFolderKind::Memory : TFolderKind::Disk;
}

int OpenUnnamed(const QString &Folder)
{
    const QByteArray Path = QFile::encodeName(Folder);
    int Fd = ::open(Path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // EISDIR is what a kernel that does not know O_TMPFILE answers, EOPNOTSUPP a file system
    // without it; other errors go to the caller as they are.
    if (Fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return Fd;
    // A file system without unnamed files: a name that goes at once.
    QByteArray Template = Path + "/.brenvocontrol-XXXXXX";
    Fd = ::mkostemp(Template.data(), O_CLOEXEC);
    if (Fd >= 0)
        ::unlink(Template.constData());
    return Fd;
}

} // namespace

std::vector<QString> SpillFolders()
{
    std::vector<QString> Candidates;
    // An unset, empty or relative value is not an absolute path and is passed over.
    if (const QString Cache = qEnvironmentVariable("XDG_CACHE_HOME"); QDir::isAbsolutePath(Cache))
        Candidates.push_back(Cache);
    if (const QString Home = qEnvironmentVariable("HOME"); QDir::isAbsolutePath(Home))
        Candidates.push_back(Home + QStringLiteral("/.cache"));
    Candidates.push_back(QStringLiteral("/var/tmp"));
    std::vector<QString> Disks, Memory;
    for (const QString &Folder : Candidates) {
        const TFolderKind Kind = KindOf(Folder);
        if (Kind != TFolderKind::None)
            (Kind == TFolderKind::Disk ? Disks : Memory).push_back(Folder);
    }
    // Each group keeps its order: with ~/.cache on a tmpfs and /var/tmp on a disk, /var/tmp comes
    // first.
    Disks.insert(Disks.end(), Memory.begin(), Memory.end());
    return Disks;
}

TSpillFile::~TSpillFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

bool TSpillFile::Open(const std::vector<QString> &Folders, QString &Words)
{
    int Err = ENOENT;
    for (const QString &Folder : Folders) {
        QDir().mkpath(Folder); // ~/.cache may not be there yet
        FFd = OpenUnnamed(Folder);
        if (FFd >= 0)
            return true;
        // Kept at once, as the calls that build the text may change errno.
        Err = errno;
        Words = QStringLiteral("„%1“: %2").arg(QDir::toNativeSeparators(Folder), SystemErrorWords(Err));
    }
    if (Folders.empty())
        Words = SystemErrorWords(Err);
    return false;
}

bool TSpillFile::Write(std::uint64_t Offset, std::string_view Data, QString &Words) const
{
    while (!Data.empty()) {
        const ssize_t N = ::pwrite(FFd, Data.data(), Data.size(), off_t(Offset));
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0) {
            // A pwrite that takes no bytes sets no errno, so it is reported as a full disk; trying
            // again could loop without end.
            Words = SystemErrorWords(N < 0 ? errno : ENOSPC);
            return false;
        }
        Data.remove_prefix(std::size_t(N));
        Offset += std::uint64_t(N);
    }
    return true;
}

bool TSpillFile::Read(std::uint64_t Offset, std::size_t Size, std::string &Out) const
{
    Out.resize(Size);
    std::size_t Got = 0;
    while (Got < Size) {
        const ssize_t N = ::pread(FFd, Out.data() + Got, Size - Got, off_t(Offset + Got));
        if (N < 0 && errno == EINTR)
            continue;
        // Zero means the file ends before Size bytes; Out keeps its full size then, with only the
        // first Got bytes read.
        if (N <= 0)
            return false;
        Got += std::size_t(N);
    }
    return true;
}

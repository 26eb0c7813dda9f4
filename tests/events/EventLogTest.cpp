// The event log without a window: what goes in comes back, across blocks,
// the spill file and its cache; the spill file's privacy; a folder that
// cannot take it; a file that comes back damaged.
#include "events/EventLog.h"
#include "runtime/LineStore.h"

#include "fixtures/PrivateMounts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Polls the log until Done, for at most a generous bound.
template <typename F>
bool Eventually(TEventLog &Log, F Done, std::chrono::seconds Bound = 10s)
{
    const auto Until = std::chrono::steady_clock::now() + Bound;
    for (;;) {
        Log.Poll();
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() > Until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

TEventLog::TSettings Small(const QString &Folder)
{
    TEventLog::TSettings S;
    S.BlockBytes = 4096;
    S.CachedBlocks = 2;
    S.Folders = {Folder};
    S.RetryMs = 20;
    return S;
}

// Every reader of the log against the same lines in memory.
void ExpectSame(const TEventLog &Log, const TLineStore &Want)
{
    ASSERT_EQ(Log.Count(), Want.Count());
    ASSERT_EQ(Log.Start(Log.Count()), Want.Start(Want.Count()));
    // Backwards first, so that the cache is missed at each block.
    for (qsizetype I = Want.Count() - 1; I >= 0; --I) {
        ASSERT_EQ(Log.Line(I), Want.Line(I)) << "line " << I;
        ASSERT_EQ(Log.Time(I), Want.Time(I)) << "line " << I;
        ASSERT_EQ(Log.Length(I), Want.Length(I)) << "line " << I;
        ASSERT_EQ(Log.Start(I), Want.Start(I)) << "line " << I;
        ASSERT_EQ(Log.LineAt(Want.Start(I)), I);
        ASSERT_EQ(Log.LineAt(Want.Start(I + 1) - 1), I); // its break
    }
    qsizetype I = 0;
    EXPECT_TRUE(Log.ForEachUtf8(0, Log.Count(), [&](std::string_view Line) {
        EXPECT_EQ(Line, Want.Utf8(I)) << "line " << I;
        return ++I > 0;
    }));
    EXPECT_EQ(I, Want.Count());
}

std::vector<std::string> FilesIn(const QString &Folder)
{
    std::vector<std::string> Names;
    for (const QString &N : QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        Names.push_back(N.toStdString());
    return Names;
}

// The descriptors of this process that are open on a file in Folder.
std::vector<int> DescriptorsInto(const QString &Folder)
{
    std::vector<int> Fds;
    DIR *D = opendir("/proc/self/fd");
    while (dirent *E = readdir(D)) {
        char Target[4096];
        const std::string Link = std::string("/proc/self/fd/") + E->d_name;
        const ssize_t N = readlink(Link.c_str(), Target, sizeof Target - 1);
        if (N > 0 && std::string(Target, std::size_t(N)).rfind(Folder.toStdString() + "/", 0) == 0)
            Fds.push_back(std::atoi(E->d_name));
    }
    closedir(D);
    return Fds;
}

struct TCase {
    const char *Name;
    QString Text;
};

std::vector<TCase> Cases()
{
    return {
        {"empty", QString()},
        {"a block's size with its break", QString(4095, u'x')},
        {"a block's size without its break", QString(4096, u'y')},
        {"one MiB", QString(1 << 20, u'm')},
        {"non-ASCII", QStringLiteral("Größe ✓ 😀 Ende")},
        {"lone surrogates", QString(QChar(0xD800)) + QStringLiteral("mitte") + QChar(0xDC00)},
        {"an ordinary line", QStringLiteral("Ereignis 0001;Zustand=bereit")},
    };
}

} // namespace

TEST(EventLog, LinesAndTimesComeBackAsAddedAcrossBlocksTheFileAndTheCache)
{
    QTemporaryDir Folder;
    TEventLog Log(Small(Folder.path()));
    TLineStore Want;
    std::mt19937 Random(7);
    std::int64_t At = 1'700'000'000'000;
    int Marks = 0;
    for (int Round = 0; Round < 40; ++Round)
        for (const TCase &C : Cases()) {
            // Times as they come: mostly forward, now and then a clock set back.
            At += Random() % 7 == 0 ? -5000 : std::int64_t(Random() % 1000);
            Log.Add(C.Text, At);
            Want.Add(C.Text, At);
            if (Random() % 50 == 0) {
                Log.AddMark({0, At, QStringLiteral("Marke"), TEventMark::TKind::Ended, {}});
                ++Marks;
                ASSERT_EQ(Log.Marks().back().After, Want.Count());
            }
        }
    ASSERT_GT(Log.Blocks().Count(), 10u);
    ASSERT_TRUE(Eventually(Log, [&] { return Log.BlocksInMemory() == 0; })) << "blocks not spilled";
    EXPECT_TRUE(Log.Spilling());
    EXPECT_GT(Log.SpilledBytes(), 0u);
    EXPECT_EQ(int(Log.Marks().size()), Marks);
    ExpectSame(Log, Want);
    // Lone surrogates are kept as U+FFFD, as the list in memory keeps them.
    EXPECT_EQ(Log.Line(5), QString(QChar(0xFFFD)) + QStringLiteral("mitte") + QChar(0xFFFD));
}

// The one way a line or a mark reaches its readers: each reader, in the
// order it subscribed, gets every line (as text, with the time kept) and
// every mark once it is in, in the log's order across block boundaries; a
// reader that goes gets nothing more.
TEST(EventLog, EveryReaderGetsEachLineAndMarkInTheLogsOrder)
{
    struct TRecorder : ILineReader {
        const TEventLog *Log = nullptr;
        QStringList *Seen = nullptr;
        QString Name;
        void LineAdded(qsizetype Line, QStringView Text, std::int64_t At) override
        {
            // Already in: the log reads it back as told.
            EXPECT_EQ(Log->Count(), Line + 1);
            EXPECT_EQ(Log->Line(Line), Text.toString());
            EXPECT_EQ(Log->Time(Line), At);
            *Seen << QStringLiteral("%1 %2 %3 %4").arg(Name).arg(Line).arg(Text).arg(At);
        }
        void MarkAdded(std::size_t Mark) override
        {
            const TEventMark &M = Log->Marks().at(Mark);
            EXPECT_EQ(M.After, Log->Count());
            *Seen << QStringLiteral("%1 mark %2 %3").arg(Name).arg(Mark).arg(M.Text);
        }
    };
    QTemporaryDir Folder;
    TEventLog::TSettings S;
    S.BlockBytes = 64; // a block every few lines
    S.Folders = {Folder.path()};
    TEventLog Log(S);
    QStringList Seen;
    TRecorder First, Second;
    First.Log = Second.Log = &Log;
    First.Seen = Second.Seen = &Seen;
    First.Name = QStringLiteral("a");
    Second.Name = QStringLiteral("b");
    Log.Add(QStringLiteral("vorher"), 5); // before anyone reads
    Log.Subscribe(&First);
    Log.Subscribe(&Second);
    QStringList Expected;
    qsizetype Line = 1;
    std::int64_t At = 10;
    for (int I = 0; I < 40; ++I) {
        const QString Text = QStringLiteral("Zeile %1 mit etwas Text").arg(I);
        // A clock that goes back once: the time kept is the line before's.
        const std::int64_t Given = I == 20 ? 3 : At + I;
        const std::int64_t Kept = I == 20 ? At + 19 : Given;
        if (I % 2)
            Log.Add(Text, Given);
        else {
            const std::string Utf8 = Text.toStdString();
            Log.AddUtf8(Utf8, std::uint64_t(Text.size()), Given);
        }
        for (const QString &Who : {QStringLiteral("a"), QStringLiteral("b")})
            Expected << QStringLiteral("%1 %2 %3 %4").arg(Who).arg(Line).arg(Text).arg(Kept);
        ++Line;
        if (I % 7 == 3) {
            const qsizetype Mark = qsizetype(Log.Marks().size());
            Log.AddMark({0, Kept, QStringLiteral("Marke %1").arg(I), TEventMark::TKind::Note, {}});
            for (const QString &Who : {QStringLiteral("a"), QStringLiteral("b")})
                Expected << QStringLiteral("%1 mark %2 Marke %3").arg(Who).arg(Mark).arg(I);
        }
    }
    ASSERT_GT(Log.Blocks().Count(), 5u);
    EXPECT_EQ(Seen, Expected);
    Log.Unsubscribe(&First);
    Seen.clear();
    Log.Add(QStringLiteral("danach"), 100);
    EXPECT_EQ(Seen, QStringList{QStringLiteral("b %1 danach 100").arg(Line)});
    Log.Unsubscribe(&Second);
}

TEST(EventLog, ALongLineCostsWhatItHoldsOnceSpilled)
{
    QTemporaryDir Folder;
    TEventLog::TSettings S = Small(Folder.path());
    TEventLog Log(S);
    const QString Long(1 << 20, u'l');
    for (int I = 0; I < 20; ++I)
        Log.Add(Long, I);
    // While a block waits for the spill thread, it is held at its own size.
    EXPECT_LT(Log.MemoryBytes(), std::size_t(20 * (1 << 20) + (1 << 20)));
    ASSERT_TRUE(Eventually(Log, [&] { return Log.BlocksInMemory() == 0; }));
    EXPECT_LT(Log.MemoryBytes(), std::size_t(2 * (1 << 20) + 64 * 1024)) << "at most the cache's two blocks";
    EXPECT_EQ(Log.Line(19), Long);
}

TEST(EventLog, TheSpillFileHasNoNameIsTheOwnersOnlyAndGoesWithTheLog)
{
    QTemporaryDir Folder;
    {
        TEventLog Log(Small(Folder.path()));
        for (int I = 0; I < 1000; ++I)
            Log.Add(QStringLiteral("Ereignis %1").arg(I), I);
        ASSERT_TRUE(Eventually(Log, [&] { return Log.BlocksInMemory() == 0; }));
        EXPECT_TRUE(FilesIn(Folder.path()).empty()) << "no name in the folder";
        const std::vector<int> Fds = DescriptorsInto(Folder.path());
        ASSERT_EQ(Fds.size(), 1u);
        struct stat St {};
        ASSERT_EQ(fstat(Fds[0], &St), 0);
        EXPECT_EQ(St.st_nlink, 0u) << "unlinked";
        EXPECT_EQ(St.st_mode & 07777, 0600u);
        EXPECT_GT(St.st_size, 0);
    }
    EXPECT_TRUE(DescriptorsInto(Folder.path()).empty());
    EXPECT_TRUE(FilesIn(Folder.path()).empty());
}

TEST(EventLog, SpillFoldersPreferADiskAndBeginWithTheUsersCache)
{
    QTemporaryDir Home;
    const QByteArray OldHome = qgetenv("HOME"), OldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("HOME", Home.path().toUtf8());
    qunsetenv("XDG_CACHE_HOME");
    std::vector<QString> Folders = SpillFolders();
    EXPECT_NE(std::find(Folders.begin(), Folders.end(), Home.path() + "/.cache"), Folders.end());
    EXPECT_NE(std::find(Folders.begin(), Folders.end(), QStringLiteral("/var/tmp")), Folders.end());
    qputenv("XDG_CACHE_HOME", (Home.path() + "/cache").toUtf8());
    QDir().mkpath(Home.path() + "/cache");
    Folders = SpillFolders();
    ASSERT_EQ(Folders.size(), 3u);
    if (std::string Why = MountSmallTmpfs((Home.path() + "/cache").toStdString(), 1 << 20); Why.empty()) {
        // Held in memory: taken last.
        Folders = SpillFolders();
        EXPECT_EQ(Folders.back(), Home.path() + "/cache");
    }
    // A home under which nothing can be made (a file in its path, for root
    // too): its cache is no candidate, and the next one comes first.
    QFile Blocker(Home.path() + "/datei");
    ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();
    qputenv("HOME", (Home.path() + "/datei/home").toUtf8());
    qputenv("XDG_CACHE_HOME", (Home.path() + "/neu/cache").toUtf8()); // not there yet: made
    Folders = SpillFolders();
    EXPECT_EQ(std::find(Folders.begin(), Folders.end(), Home.path() + "/datei/home/.cache"), Folders.end());
    ASSERT_FALSE(Folders.empty());
    EXPECT_EQ(Folders.front(), Home.path() + "/neu/cache");
    EXPECT_TRUE(QFileInfo(Home.path() + "/neu/cache").isDir());
    qputenv("HOME", OldHome);
    if (OldCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", OldCache);
}

TEST(EventLog, AFolderThatCannotTakeTheFileKeepsEveryLineInMemoryAndSaysSoOnce)
{
    TEventLog::TSettings S = Small(QStringLiteral("/proc/kein-ordner"));
    TEventLog Log(S);
    std::vector<QString> Said;
    Log.SetOnSpillChange([&](const QString &Words) { Said.push_back(Words); });
    TLineStore Want;
    for (int I = 0; I < 2000; ++I) {
        const QString Line = QStringLiteral("Ereignis %1").arg(I);
        Log.Add(Line, I);
        Want.Add(Line, I);
    }
    ASSERT_TRUE(Eventually(Log, [&] { return !Log.Spilling(); }));
    ASSERT_EQ(Said.size(), 1u);
    EXPECT_TRUE(Said[0].contains(QStringLiteral("Auslagerungsdatei"))) << Said[0].toStdString();
    EXPECT_TRUE(Said[0].contains(QStringLiteral("/proc/kein-ordner"))) << Said[0].toStdString();
    for (int I = 0; I < 2000; ++I)
        Log.Add(QStringLiteral("weiter %1").arg(I), 3000 + I), Want.Add(QStringLiteral("weiter %1").arg(I), 3000 + I);
    std::this_thread::sleep_for(50ms);
    Log.Poll();
    EXPECT_EQ(Said.size(), 1u) << "said once, not per block";
    EXPECT_EQ(Log.BlocksInMemory(), Log.Blocks().Count());
    ExpectSame(Log, Want);
}

TEST(EventLog, AFullDiskKeepsLinesInMemoryAndTheySpillOnceThereIsRoom)
{
    QTemporaryDir Folder;
    if (std::string Why = MountSmallTmpfs(Folder.path().toStdString(), 256 * 1024); !Why.empty())
        GTEST_SKIP() << Why;
    // Most of the room taken by another file.
    QFile Filler(Folder.path() + "/filler");
    ASSERT_TRUE(Filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(Filler.write(QByteArray(200 * 1024, 'f')), 200 * 1024);
    Filler.close();
    TEventLog Log(Small(Folder.path()));
    std::vector<QString> Said;
    Log.SetOnSpillChange([&](const QString &Words) { Said.push_back(Words); });
    TLineStore Want;
    std::mt19937 Random(3);
    auto AddRandom = [&](int Lines) {
        for (int I = 0; I < Lines; ++I) {
            QString Line;
            for (int C = 0; C < 60; ++C)
                Line += QChar(char16_t(u'!' + Random() % 90)); // compresses badly
            Log.Add(Line, I);
            Want.Add(Line, I);
        }
    };
    AddRandom(3000); // some 180 KB: more than is left
    ASSERT_TRUE(Eventually(Log, [&] { return !Log.Spilling(); }));
    ASSERT_EQ(Said.size(), 1u);
    EXPECT_TRUE(Said[0].contains(QStringLiteral("Auslagerungsdatei"))) << Said[0].toStdString();
    ExpectSame(Log, Want);

    ASSERT_TRUE(QFile::remove(Folder.path() + "/filler"));
    AddRandom(10); // the next line after the retry time tries again
    ASSERT_TRUE(Eventually(Log, [&] {
        Log.Add(QStringLiteral("noch eine"), 0);
        Want.Add(QStringLiteral("noch eine"), 0);
        return Log.Spilling() && Log.BlocksInMemory() <= 1;
    }));
    ASSERT_EQ(Said.size(), 2u);
    EXPECT_TRUE(Said[1].isEmpty()) << "spilling again is said too";
    ExpectSame(Log, Want);
}

TEST(EventLog, ADamagedOrMisplacedSpillBlockReadsAsReplacementLinesWithTheSameOffsetsAndIsSaidOnce)
{
    // Every block the same lines with the same times: a block copied into
    // another's place differs from it only in the place it carries.
    const struct {
        const char *Name;
        bool Moved; // else junk
    } Cases[] = {{"overwritten with junk", false}, {"the block before copied over it", true}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        QTemporaryDir Folder;
        TEventLog Log(Small(Folder.path()));
        std::vector<QString> Said;
        Log.SetOnSpillChange([&](const QString &Words) { Said.push_back(Words); });
        TLineStore Want;
        for (int I = 0; I < 3000; ++I) {
            const QString Line = QStringLiteral("Ereignis gleich");
            Log.Add(Line, 5);
            Want.Add(Line, 5);
        }
        ASSERT_TRUE(Eventually(Log, [&] { return Log.BlocksInMemory() == 0; }));
        const std::vector<int> Fds = DescriptorsInto(Folder.path());
        ASSERT_EQ(Fds.size(), 1u);
        ASSERT_GT(Log.Blocks().Count(), 3u);
        const TBlockRef Before = Log.Blocks().Block(1), Target = Log.Blocks().Block(2);
        std::string Bytes(Target.Packed, '\x5a');
        if (C.Moved) {
            ASSERT_EQ(Before.Packed, Target.Packed) << "the blocks must be of one size";
            ASSERT_EQ(pread(Fds[0], Bytes.data(), Bytes.size(), off_t(Before.Offset)), ssize_t(Bytes.size()));
        }
        ASSERT_EQ(pwrite(Fds[0], Bytes.data(), Bytes.size(), off_t(Target.Offset)), ssize_t(Bytes.size()));

        const qsizetype First = Target.FirstLine, After = First + qsizetype(Target.Facts.Lines);
        EXPECT_EQ(Log.Line(First), QString(Log.Length(First), QChar(0xFFFD)));
        EXPECT_EQ(Log.Line(First - 1), Want.Line(First - 1));
        EXPECT_EQ(Log.Start(After), Want.Start(After)) << "what follows stays where it was";
        EXPECT_EQ(Log.Line(After), Want.Line(After));
        EXPECT_EQ(Log.LineAt(Want.Start(After)), After);
        for (qsizetype I = First; I < After; ++I)
            EXPECT_EQ(Log.Line(I).size(), Log.Length(I));
        ASSERT_EQ(Said.size(), 1u);
        EXPECT_TRUE(Said[0].contains(QStringLiteral("nicht gelesen"))) << Said[0].toStdString();
    }
}

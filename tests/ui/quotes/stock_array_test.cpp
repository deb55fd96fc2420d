// The self-selected stock list: entries and groups, adding, deleting, moving, page texts, the file read and
// written through the keyed archive, and a damaged or unwritable file.

#include "ui/quotes/StockArray.h"

#include "platform/AlertService.h"
#include "platform/BinaryPropertyList.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "support/FullDisk.h"
#include "support/PipeInPlace.h"
#include "rorezavo/sidefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

class SelfSelected : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::UserFolders::setRoot(dir.path());
        platform::setAlertHandler([this](const QString& text) {
            alerts << text;
            return 1;
        });
    }
    void TearDown() override
    {
        platform::setAlertHandler({});
        platform::UserFolders::setRoot(QString());
    }
    void writeFile(const QStringList& entries) const
    {
        StockArray list;
        ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), platform::StringArrayArchive::archive(entries)));
    }

    QTemporaryDir dir;
    QStringList alerts;
};

TEST_F(SelfSelected, EntriesAndGroups)
{
    StockArray list;
    EXPECT_TRUE(QDir(list.theFilePath).exists());
    EXPECT_TRUE(list.theFilePath.endsWith(QStringLiteral("/mwpd_macosx")));
    struct Case {
        QString code;
        qint32 market;
        bool added;
        QString entry;
        bool extended;
    };
    const Case cases[] = {
        {QStringLiteral("999999"), 1, true, QStringLiteral("1999999"), false},
        {QStringLiteral("399001"), 0, true, QStringLiteral("0399001"), false},
        {QStringLiteral("830001"), 2, true, QStringLiteral("2830001"), false},
        {QStringLiteral("123456"), 3, true, QStringLiteral("3#123456"), true},
        {QStringLiteral("999999"), 1, false, QString(), false}, // again: refused, nothing changes
        {QStringLiteral("600000"), -1, false, QString(), false},
    };
    for (const Case& c : cases) {
        const QStringList before = list.stockCodeArray;
        EXPECT_EQ(list.addStockCode(c.code, c.market), c.added) << c.code.toStdString();
        if (!c.added) {
            EXPECT_EQ(list.stockCodeArray, before);
            continue;
        }
        EXPECT_EQ(list.stockCodeArray.last(), c.entry);
        EXPECT_EQ((c.extended ? list.stockExtArray : list.stockArray).last(), c.entry);
    }
    EXPECT_EQ(list.stockArray.size(), 3);
    EXPECT_EQ(list.stockExtArray, QStringList{QStringLiteral("3#123456")});
    EXPECT_FALSE(list.bIsEmpty);
    EXPECT_EQ(list.nCount, 0); // only a read counts
    EXPECT_TRUE(list.stockInArray(2, QStringLiteral("830001")));
    EXPECT_TRUE(list.stockInArray(3, QStringLiteral("123456")));
    EXPECT_FALSE(list.stockInArray(1, QStringLiteral("000001")));
    EXPECT_EQ(list.getStockCodeString().value(QStringLiteral("1")), QStringLiteral("3#123456"));
    EXPECT_EQ(list.getStockCodeString().value(QStringLiteral("0")), QStringLiteral("199999903990012830001"));
    // Entries read back: "#" splits, else the first character is the market.
    EXPECT_EQ(StockArray::readEntry(QStringLiteral("3#123456")), std::make_pair(3, QStringLiteral("123456")));
    EXPECT_EQ(StockArray::readEntry(QStringLiteral("#123456")), std::make_pair(0, QStringLiteral("123456")));
    EXPECT_EQ(StockArray::readEntry(QStringLiteral("1999999")), std::make_pair(1, QStringLiteral("999999")));
    EXPECT_FALSE(list.addStockCode(QStringLiteral("1null")));
}

TEST_F(SelfSelected, PagesOfTheFirstGroupThenTheExtendedOnes)
{
    StockArray list;
    for (const char* entry : {"1600000", "1600001", "1600002", "4#000001"})
        ASSERT_TRUE(list.addStockCode(QString::fromLatin1(entry)));
    struct Case {
        qint32 start, num, index;
        const char* entry;
    };
    const Case cases[] = {
        {0, 2, 0, "1600000"}, {0, 2, 1, "1600001"}, {0, 2, 2, "4#000001"}, {0, 2, 3, ""},
        {2, 5, 0, "1600002"}, {2, 5, 1, "4#000001"}, {3, 2, 0, "4#000001"}, {0, 0, 0, "4#000001"},
        {0, 2, -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.getStockCode(c.start, c.num, c.index), QString::fromLatin1(c.entry))
            << c.start << " " << c.num << " " << c.index;
    EXPECT_EQ(list.getStockCodeString2(0, 20).value(QStringLiteral("0")), QStringLiteral("160000016000011600002"));
    EXPECT_EQ(list.getStockCodeString2(1, 1).value(QStringLiteral("0")), QStringLiteral("1600001"));
    EXPECT_EQ(list.getStockCodeString2(3, 1).value(QStringLiteral("0")), QString());
    EXPECT_EQ(list.getStockCodeString2(0, 0).value(QStringLiteral("1")), QStringLiteral("4#000001"));
}

TEST_F(SelfSelected, DeleteAndMove)
{
    StockArray list;
    list.initWithTheArray({QStringLiteral("1A"), QStringLiteral("1B"), QStringLiteral("1C")});
    EXPECT_TRUE(list.setObjectFrom(0, 2));
    EXPECT_EQ(list.stockCodeArray, (QStringList{QStringLiteral("1B"), QStringLiteral("1C"), QStringLiteral("1A")}));
    for (const auto& [from, to] : {std::pair{1, 1}, {-1, 0}, {0, 3}, {3, 0}})
        EXPECT_FALSE(list.setObjectFrom(from, to)) << from << "->" << to;
    EXPECT_FALSE(list.deleteObject(QStringLiteral("1Z")));
    EXPECT_FALSE(list.deleteObjectWithIndex(3));
    EXPECT_FALSE(list.deleteObjectWithIndex(-1));
    EXPECT_TRUE(list.deleteObject(QStringLiteral("1C")));
    EXPECT_EQ(list.nCount, 2);
    EXPECT_EQ(list.stockArray.size(), 3); // the groups keep it until the next read
    EXPECT_TRUE(list.deleteObjectWithIndex(0));
    EXPECT_TRUE(list.deleteObject(QStringLiteral("1A")));
    EXPECT_EQ(list.nCount, 0);
    EXPECT_TRUE(list.bIsEmpty);
}

TEST_F(SelfSelected, FileReadAndWritten)
{
    {
        StockArray list;
        EXPECT_FALSE(QFile::exists(list.filePath()));
        EXPECT_FALSE(list.readData());
        EXPECT_TRUE(QFile::exists(list.filePath())); // a missing file is written empty at once
        EXPECT_EQ(list.nCount, 0);
    }
    // Four entries, two of them equal and one blank: counted as listed, two (the grid pages by the count).
    writeFile({QStringLiteral("1999999"), QStringLiteral("0399001"), QStringLiteral("1999999"), QStringLiteral(" ")});
    StockArray list;
    const std::optional<QStringList> read = list.readData();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 4);
    EXPECT_EQ(list.nCount, 2);
    EXPECT_EQ(list.stockCodeArray, (QStringList{QStringLiteral("1999999"), QStringLiteral("0399001")}));
    ASSERT_TRUE(list.addStockCode(QStringLiteral("123456"), 5));
    ASSERT_TRUE(list.saveData());
    StockArray again;
    again.readData();
    EXPECT_EQ(again.stockCodeArray,
              (QStringList{QStringLiteral("1999999"), QStringLiteral("0399001"), QStringLiteral("5#123456")}));
    EXPECT_EQ(again.stockExtArray, QStringList{QStringLiteral("5#123456")});
    EXPECT_TRUE(alerts.isEmpty());
    // Reading the list first when it is empty.
    StockArray fresh;
    EXPECT_TRUE(fresh.stockInArray(5, QStringLiteral("123456")));
}

TEST_F(SelfSelected, UnreadableFileIsKeptAsideAndUnwritableFileReported)
{
    StockArray list;
    const QByteArray damaged = platform::StringArrayArchive::archive({QStringLiteral("1999999")}).left(40);
    ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), damaged));
    EXPECT_FALSE(list.readData());
    EXPECT_TRUE(list.stockCodeArray.isEmpty());
    ASSERT_FALSE(list.setAsidePath().isEmpty());
    QFile aside(list.setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged); // the user's bytes are kept
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(list.setAsidePath()));
    // The list file itself now holds the empty list.
    StockArray reread;
    EXPECT_EQ(reread.readData(), QStringList{});

    // A file that cannot be replaced: the save says so.
    QFile::remove(list.filePath());
    ASSERT_TRUE(QDir().mkpath(list.filePath() + QStringLiteral("/blocked")));
    EXPECT_FALSE(list.saveData());
    EXPECT_NE(list.saveError(), 0);
}

// The same full disk without a mountable file system: a size limit refuses the new list's bytes.
TEST_F(SelfSelected, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
    writeFile({QStringLiteral("1999999")});
    StockArray list;
    ASSERT_TRUE(list.readData());
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(list.addStockCode(QStringLiteral("%1").arg(600000 + i), 1));
    {
        FullDisk disk(256);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(list.saveData());
    }
    EXPECT_EQ(list.saveError(), EFBIG);
    StockArray again;
    EXPECT_EQ(again.readData(), QStringList{QStringLiteral("1999999")});
    ASSERT_TRUE(list.saveData());
    EXPECT_EQ(list.saveError(), 0);
}

// Reading an empty list saves it only when the file does not hold it already: each save is a flush to the disk,
// and the grid reads the list on every refresh.
TEST_F(SelfSelected, AnUnchangedListIsNotWrittenAgain)
{
    StockArray list;
    EXPECT_FALSE(list.readData()); // missing: written at once
    struct stat first{};
    ASSERT_EQ(::stat(QFile::encodeName(list.filePath()).constData(), &first), 0);
    for (int i = 0; i < 5; ++i) {
        list.readData();
        StockArray other;
        other.readData();
        ASSERT_TRUE(list.saveData());
    }
    struct stat later{};
    ASSERT_EQ(::stat(QFile::encodeName(list.filePath()).constData(), &later), 0);
    EXPECT_EQ(later.st_ino, first.st_ino) << "the file was replaced";
    EXPECT_EQ(later.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(later.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

    // A change is written, once.
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600000"), 1));
    ASSERT_TRUE(list.saveData());
    ASSERT_EQ(::stat(QFile::encodeName(list.filePath()).constData(), &later), 0);
    EXPECT_NE(later.st_ino, first.st_ino);
    const ino_t changed = later.st_ino;
    ASSERT_TRUE(list.saveData());
    list.readData();
    ASSERT_EQ(::stat(QFile::encodeName(list.filePath()).constData(), &later), 0);
    EXPECT_EQ(later.st_ino, changed);

    // The list's folder and file are the user's alone.
    EXPECT_EQ(later.st_mode & 0777, 0600u);
    struct stat folder{};
    ASSERT_EQ(::stat(QFile::encodeName(list.theFilePath).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

namespace {

// Counts the openings of one file of a folder, whatever its inode (the list is replaced by a rename).
class OpenCounter {
public:
    OpenCounter(const QString& folder, const QString& name) : m_name(QFile::encodeName(name))
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            // Each opening is followed by its closing, so that the system never merges two openings into one
            // event, as it does with equal events in a row.
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;
    bool valid() const { return m_fd >= 0; }
    // The openings since the last call.
    int take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count += (event->mask & IN_OPEN) && event->len > 0 && QByteArray(event->name) == m_name;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int m_fd = -1;
    QByteArray m_name;
};

} // namespace

// The views ask whether each of their stocks is listed; with an empty list each question read the file again (and
// read it once more to compare the empty list before saving it). The file is read once and kept until it changes.
TEST_F(SelfSelected, TheFileIsReadOnceUntilItChanges)
{
    writeFile({});
    StockArray list;
    OpenCounter opens(list.theFilePath, QString::fromLatin1(StockArray::kFileName));
    ASSERT_TRUE(opens.valid());
    EXPECT_TRUE(list.readData());
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(list.stockInArray(1, QStringLiteral("600000")));
    EXPECT_EQ(opens.take(), 1);

    // Another writer's list (a new file) is read, once.
    writeFile({QStringLiteral("1600000")});
    opens.take();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(list.readData(), QStringList{QStringLiteral("1600000")});
    EXPECT_TRUE(list.stockInArray(1, QStringLiteral("600000")));
    EXPECT_EQ(opens.take(), 1);

    // So is the same file changed in place, and the list's own saves are not read back.
    {
        QFile file(list.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(platform::StringArrayArchive::archive({QStringLiteral("0000001")}));
    }
    opens.take();
    EXPECT_EQ(list.readData(), QStringList{QStringLiteral("0000001")});
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600000"), 1));
    ASSERT_TRUE(list.saveData());
    EXPECT_EQ(list.readData(), (QStringList{QStringLiteral("0000001"), QStringLiteral("1600000")}));
    EXPECT_EQ(opens.take(), 1);
}

// The list's folder may be a link to a folder the user keeps elsewhere: saves go there, as they always did.
TEST_F(SelfSelected, AListInALinkedFolderIsSaved)
{
    const QString kept = dir.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(kept));
    const QString folder = StockArray().theFilePath;
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(kept, folder));
    StockArray list;
    EXPECT_FALSE(list.readData());
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600000"), 1));
    ASSERT_TRUE(list.saveData()) << list.saveError();
    EXPECT_EQ(list.saveError(), 0);
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(StockArray().readData(), QStringList{QStringLiteral("1600000")});
    EXPECT_TRUE(QFile::exists(kept + QLatin1Char('/') + QLatin1String(StockArray::kFileName)));
}

// A full disk while the list is saved: the save says so, and the file still holds the list as it was, so the next
// start reads the user's stocks back rather than setting an empty file aside.
TEST_F(SelfSelected, FullDiskKeepsTheSavedList)
{
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here";
    platform::UserFolders::setRoot(QString::fromStdString(disk.path("home")));
    writeFile({QStringLiteral("1999999"), QStringLiteral("0399001")});
    StockArray list;
    ASSERT_TRUE(list.readData());
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600000"), 1));
    disk.fill();
    EXPECT_FALSE(list.saveData());
    EXPECT_EQ(list.saveError(), ENOSPC);
    disk.release();

    StockArray again;
    EXPECT_EQ(again.readData(), (QStringList{QStringLiteral("1999999"), QStringLiteral("0399001")}));
    EXPECT_TRUE(again.setAsidePath().isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
}

namespace {

int s_renames = 0;

// A folder where every name a file could be set aside under is taken (for a move and for a second name alike).
int EveryNameTaken(const char*, const char*)
{
    ++s_renames;
    errno = EEXIST;
    return -1;
}

} // namespace

// An unreadable list that cannot be set aside stays the only copy of its bytes: it is told once, not read or moved
// again at every question the views ask, and an addition is refused (and says why) rather than written over it.
// Once it can be set aside, the next addition is saved.
TEST_F(SelfSelected, AnUnreadableListThatCannotBeSetAsideIsNeverWrittenOver)
{
    StockArray list;
    const QByteArray garbled = platform::StringArrayArchive::archive({QStringLiteral("1999999")}).left(37);
    ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), garbled));
    const tagSetAsideCalls saved = g_clibSetAsideCalls;
    g_clibSetAsideCalls = {EveryNameTaken, EveryNameTaken};
    s_renames = 0;
    EXPECT_FALSE(list.readData());
    const int firstRenames = s_renames;
    EXPECT_GT(firstRenames, 0);
    for (int i = 0; i < 90; ++i)
        EXPECT_FALSE(list.stockInArray(1, QStringLiteral("600004")));
    EXPECT_EQ(s_renames, firstRenames) << "no retry at every question";
    ASSERT_EQ(alerts.size(), 1) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(alerts[0].contains(list.filePath()));

    ASSERT_TRUE(list.addStockCode(QStringLiteral("600004"), 1));
    EXPECT_FALSE(list.saveData());
    EXPECT_EQ(list.saveError(), EEXIST);
    QFile file(list.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbled) << "the original is kept";
    file.close();
    EXPECT_EQ(alerts.size(), 1);

    g_clibSetAsideCalls = saved;
    EXPECT_TRUE(list.saveData()) << list.saveError();
    ASSERT_FALSE(list.setAsidePath().isEmpty());
    QFile aside(list.setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), garbled);
    EXPECT_EQ(StockArray().readData(), QStringList{QStringLiteral("1600004")});
}

// A list with a bad entry among good ones keeps the good ones. Set aside when it can be, and its good entries
// written in its place; when it cannot be, left as it is, told once, while its good entries are the list.
TEST_F(SelfSelected, ABadEntryCostsOnlyItself)
{
    const QStringList good{QStringLiteral("1600004"), QStringLiteral("0000001"), QStringLiteral("3#123456")};
    const QByteArray bytes = platform::StringArrayArchive::archive(
        {QStringLiteral("1600004"), QString(), QStringLiteral("0000001"), QStringLiteral("3#123456")});
    StockArray list;
    ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), bytes));
    const tagSetAsideCalls saved = g_clibSetAsideCalls;
    g_clibSetAsideCalls = {EveryNameTaken, EveryNameTaken};
    EXPECT_EQ(list.readData(), good);
    EXPECT_EQ(list.stockCodeArray, good);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(list.stockInArray(1, QStringLiteral("600004")));
    EXPECT_EQ(list.readData(), good);
    QFile file(list.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes) << "not written over while it cannot be set aside";
    file.close();
    ASSERT_EQ(alerts.size(), 1) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(alerts[0].contains(list.filePath()));
    g_clibSetAsideCalls = saved;

    alerts.clear();
    StockArray fresh;
    EXPECT_EQ(fresh.readData(), good);
    ASSERT_FALSE(fresh.setAsidePath().isEmpty());
    QFile aside(fresh.setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bytes);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(fresh.setAsidePath()));
    EXPECT_EQ(StockArray().readData(), good) << "the good entries take the file's place";
    EXPECT_EQ(alerts.size(), 1);
}

// A pipe in the list's place: the list is not read (a read would wait for ever), the user is told which file was
// left alone, once, and nothing is written over it or moves it.
TEST_F(SelfSelected, APipeInTheListsPlaceIsLeftAlone)
{
    StockArray list;
    ASSERT_TRUE(platform::makePrivateFolder(list.theFilePath));
    PipeInPlace pipe(QFile::encodeName(list.filePath()).toStdString());
    ASSERT_TRUE(pipe.made());
    std::optional<QStringList> read = QStringList{QStringLiteral("untouched")};
    EXPECT_FALSE(pipe.blocked([&] { read = list.readData(); }));
    EXPECT_FALSE(read);
    EXPECT_FALSE(pipe.blocked([&] { list.stockInArray(1, QStringLiteral("600000")); }));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(list.filePath())) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("不是普通文件"))) << alerts[0].toStdString();
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600000"), 1));
    EXPECT_FALSE(pipe.blocked([&] { EXPECT_FALSE(list.saveData()); }));
    EXPECT_NE(list.saveError(), 0);
    EXPECT_TRUE(pipe.inPlace());
    EXPECT_TRUE(list.setAsidePath().isEmpty());
}

// Another program changes the file between this list's read and its save: the save reads it again and makes this
// list's own change to what it holds, so neither side's change is lost. A file that cannot be read by then is kept
// aside and told, as at start, and takes nothing from the list: the list with this change takes its place.
TEST_F(SelfSelected, AFileChangedBetweenReadAndSaveKeepsBothChanges)
{
    const QStringList read{QStringLiteral("1600000"), QStringLiteral("1600001")};
    const QByteArray garbled = platform::StringArrayArchive::archive(read).left(40);
    const struct {
        const char* what;
        std::function<void(const QString&)> elsewhere;
        std::function<bool(StockArray&)> here;
        QStringList saved;
        bool told;
    } cases[] = {
        {"added there, added here",
         [&](const QString&) { writeFile(read + QStringList{QStringLiteral("0000001")}); },
         [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("0000001"), QStringLiteral("1600002")},
         false},
        {"removed there, added here", [&](const QString&) { writeFile({QStringLiteral("1600001")}); },
         [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600001"), QStringLiteral("1600002")}, false},
        {"added there, removed here",
         [&](const QString&) { writeFile(read + QStringList{QStringLiteral("3#123456")}); },
         [](StockArray& l) { return l.deleteObject(QStringLiteral("1600000")); },
         {QStringLiteral("1600001"), QStringLiteral("3#123456")}, false},
        {"changed in place, the same size",
         [&](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(platform::StringArrayArchive::archive({QStringLiteral("1600000"), QStringLiteral("1600009")}));
         },
         [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600000"), QStringLiteral("1600009"), QStringLiteral("1600002")}, false},
        {"made unreadable there",
         [&](const QString& path) { ASSERT_TRUE(platform::writeFileAtomically(path, garbled)); },
         [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("1600002")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        writeFile(read);
        StockArray list;
        ASSERT_EQ(list.readData(), read);
        c.elsewhere(list.filePath());
        ASSERT_TRUE(c.here(list));
        ASSERT_TRUE(list.saveData()) << list.saveError();
        EXPECT_EQ(StockArray().readData(), c.saved);
        EXPECT_EQ(list.stockCodeArray, c.saved);
        ASSERT_EQ(alerts.size(), c.told ? 1 : 0) << alerts.join(u'|').toStdString();
        if (c.told) {
            EXPECT_TRUE(alerts[0].contains(list.setAsidePath())) << alerts[0].toStdString();
            EXPECT_EQ(platform::readWholeFile(list.setAsidePath()), garbled);
        }
    }
}

// Another program changes the list while the client's own save is being flushed (held here as a slow disk holds
// it): the file is looked at again before the flushed bytes take its place, so both changes are in the file, also
// for a client started afresh; so are two changes made at two flushes in a row.
TEST_F(SelfSelected, AChangeMadeWhileTheSaveIsFlushedIsKept)
{
    const QStringList read{QStringLiteral("1600000"), QStringLiteral("1600001")};
    const auto replaced = [this](QStringList entries) {
        return [this, entries](const QString&) { writeFile(entries); };
    };
    const struct {
        const char* what;
        std::vector<std::function<void(const QString&)>> atFlushes;
        std::function<bool(StockArray&)> here;
        QStringList saved;
    } cases[] = {
        {"added there, added here", {replaced(read + QStringList{QStringLiteral("0000001")})},
         [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("0000001"), QStringLiteral("1600002")}},
        {"removed there, added here", {replaced({QStringLiteral("1600001")})},
         [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600001"), QStringLiteral("1600002")}},
        {"added there, removed here", {replaced(read + QStringList{QStringLiteral("3#123456")})},
         [](StockArray& l) { return l.deleteObject(QStringLiteral("1600000")); },
         {QStringLiteral("1600001"), QStringLiteral("3#123456")}},
        {"changed in place, the same size",
         {[](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(platform::StringArrayArchive::archive({QStringLiteral("1600000"), QStringLiteral("1600009")}));
         }},
         [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600000"), QStringLiteral("1600009"), QStringLiteral("1600002")}},
        {"added there at two flushes in a row",
         {replaced(read + QStringList{QStringLiteral("0000001")}),
          replaced(read + QStringList{QStringLiteral("0000001"), QStringLiteral("0000002")})},
         [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("0000001"), QStringLiteral("0000002"),
          QStringLiteral("1600002")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(read);
        StockArray list;
        ASSERT_EQ(list.readData(), read);
        ASSERT_TRUE(c.here(list));
        // The other program writes at the client's flushes, not at its own.
        size_t flushes = 0;
        bool elsewhere = false;
        platform::setAfterReplacementFlush([&](const QString& path) {
            if (elsewhere || flushes >= c.atFlushes.size())
                return;
            elsewhere = true;
            c.atFlushes[flushes++](path);
            elsewhere = false;
        });
        const bool saved = list.saveData();
        platform::setAfterReplacementFlush({});
        ASSERT_TRUE(saved) << list.saveError();
        EXPECT_EQ(flushes, c.atFlushes.size());
        EXPECT_EQ(list.stockCodeArray, c.saved);
        EXPECT_EQ(StockArray().readData(), c.saved);
        EXPECT_EQ(QDir(list.theFilePath).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QLatin1String(StockArray::kFileName)});
        // The client's next change is made to that list, not to the one it flushed.
        ASSERT_TRUE(list.addStockCode(QStringLiteral("600003"), 1));
        ASSERT_TRUE(list.saveData()) << list.saveError();
        EXPECT_EQ(StockArray().readData(), c.saved + QStringList{QStringLiteral("1600003")});
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
    }
}

// Another program changes the list at every look of one save (at each flush, as one writing every second does on a
// slow disk): the save merges while it can, and otherwise fails and leaves the file as that program made it, never
// renaming over a change it did not read. Either way nothing of the other program's is lost, and a save that says
// it saved has the client's change in the file too.
TEST_F(SelfSelected, AListChangedAtEveryLookOfASaveIsNeverWrittenOver)
{
    const QStringList read{QStringLiteral("1600000"), QStringLiteral("1600001")};
    for (const int changes : {3, 4, 5}) {
        SCOPED_TRACE(changes);
        alerts.clear();
        writeFile(read);
        StockArray list;
        ASSERT_EQ(list.readData(), read);
        ASSERT_TRUE(list.addStockCode(QStringLiteral("600002"), 1));
        // The other program adds one entry to what the file holds at each of the client's flushes (its own write
        // is no flush of the client's).
        QStringList theirs = read;
        int flushes = 0;
        bool elsewhere = false;
        platform::setAfterReplacementFlush([&](const QString& path) {
            if (elsewhere || flushes >= changes)
                return;
            elsewhere = true;
            theirs << QStringLiteral("000000%1").arg(++flushes);
            EXPECT_TRUE(platform::writeFileAtomically(path, platform::StringArrayArchive::archive(theirs)));
            elsewhere = false;
        });
        const bool saved = list.saveData();
        platform::setAfterReplacementFlush({});
        const std::optional<QStringList> inFile = StockArray().readData();
        if (saved) {
            EXPECT_EQ(flushes, changes);
            EXPECT_EQ(inFile, theirs + QStringList{QStringLiteral("1600002")});
        } else {
            // Told, and the file as the other program left it: its every entry, none of the client's.
            EXPECT_EQ(list.saveError(), EAGAIN);
            EXPECT_EQ(inFile, theirs);
            list.restoreSaved();
            EXPECT_FALSE(list.stockCodeArray.contains(QStringLiteral("1600002")));
            // The next save, once the other program is done, makes the change to its list.
            ASSERT_TRUE(list.addStockCode(QStringLiteral("600002"), 1));
            ASSERT_TRUE(list.saveData()) << list.saveError();
            EXPECT_EQ(StockArray().readData(), theirs + QStringList{QStringLiteral("1600002")});
        }
        EXPECT_EQ(QDir(list.theFilePath).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QLatin1String(StockArray::kFileName)});
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
    }
}

// No list yet (a first start), and another program writes one while the client's first save is flushed: it is read
// and kept, with the client's entry added to it.
TEST_F(SelfSelected, AListWrittenWhileTheFirstSaveIsFlushedIsKept)
{
    StockArray list;
    ASSERT_FALSE(QFile::exists(list.filePath()));
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600002"), 1));
    const QStringList theirs{QStringLiteral("1600000"), QStringLiteral("0000001")};
    bool written = false;
    platform::setAfterReplacementFlush([&](const QString&) {
        if (!std::exchange(written, true))
            writeFile(theirs);
    });
    const bool saved = list.saveData();
    platform::setAfterReplacementFlush({});
    ASSERT_TRUE(saved) << list.saveError();
    EXPECT_EQ(StockArray().readData(), theirs + QStringList{QStringLiteral("1600002")});
}

// A change landing after the save has read the file's change and before it writes is no part of what it read: it is
// merged too, not taken for what was read. It lands here while the client tells the user of a damaged file it set
// aside on the way, as a modal alert lets any time pass.
TEST_F(SelfSelected, AChangeBetweenTheSavesReadAndItsWriteIsKept)
{
    const QStringList read{QStringLiteral("1600000"), QStringLiteral("1600001")};
    writeFile(read);
    StockArray list;
    ASSERT_EQ(list.readData(), read);
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600002"), 1));
    ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), platform::StringArrayArchive::archive(read).left(40)));
    bool changed = false;
    platform::setAlertHandler([&](const QString& text) {
        alerts << text;
        if (!std::exchange(changed, true))
            writeFile(read + QStringList{QStringLiteral("0000001")});
        return 1;
    });
    ASSERT_TRUE(list.saveData()) << list.saveError();
    ASSERT_TRUE(changed);
    const QStringList saved{QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("0000001"),
                            QStringLiteral("1600002")};
    EXPECT_EQ(StockArray().readData(), saved);
    EXPECT_EQ(list.stockCodeArray, saved);
    EXPECT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
}

namespace {

// Another program rewriting the list in place, as a sync tool does: the file cut to nothing, then its new bytes in
// two writes through one descriptor, so that a look between them reads half a list. The rest goes, at finish(), into
// the file it began with, whatever took its name since.
class InPlaceWriter {
public:
    InPlaceWriter() = default;
    ~InPlaceWriter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InPlaceWriter(const InPlaceWriter&) = delete;
    InPlaceWriter& operator=(const InPlaceWriter&) = delete;

    void begin(const QString& path, const QByteArray& bytes)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(m_fd, 0);
        const QByteArray half = bytes.left(bytes.size() / 2);
        m_rest = bytes.mid(half.size());
        ASSERT_EQ(::write(m_fd, half.constData(), size_t(half.size())), half.size());
    }
    void finish()
    {
        if (m_fd < 0)
            return;
        EXPECT_EQ(::write(m_fd, m_rest.constData(), size_t(m_rest.size())), m_rest.size());
        ::close(m_fd);
        m_fd = -1;
    }
    static void rewrite(const QString& path, const QByteArray& bytes)
    {
        InPlaceWriter writer;
        writer.begin(path, bytes);
        writer.finish();
    }

private:
    int m_fd = -1;
    QByteArray m_rest;
};

std::function<void(const QString&)> s_afterRename;

void AfterRename(const char* path)
{
    if (s_afterRename)
        s_afterRename(QFile::decodeName(path));
}

} // namespace

// Another program rewrites the list in place (a sync tool) or replaces it around an add of the client's: at the
// client's look (half written then, and read again a moment later), while the bytes that would take the place of a
// list read as damaged are flushed, or just as they took it, while the folder is flushed. Nothing of that program's
// is lost: the add's entry is saved with its list; where the file changes at every look, the add is told it was not
// saved and the file is as that program left it. Only a list that was damaged when replaced is kept aside and told.
TEST_F(SelfSelected, AListRewrittenAroundTheClientsLookLosesNothing)
{
    const QStringList read{QStringLiteral("1600000"), QStringLiteral("1600001")};
    const QStringList theirs = read + QStringList{QStringLiteral("0000001")};
    const QByteArray theirBytes = platform::StringArrayArchive::archive(theirs);
    const QByteArray damaged = platform::StringArrayArchive::archive(read).left(40);
    // What the other program did before the add, and its step at the n-th time (from 1) the client reaches a point.
    using First = std::function<void(const QString& path)>;
    using Step = std::function<void(const QString& path, int n)>;
    InPlaceWriter writer;
    const First halfWritten = [&](const QString& path) { writer.begin(path, theirBytes); };
    const First damagedFirst = [&](const QString& path) {
        ASSERT_TRUE(platform::writeFileAtomically(path, damaged));
    };
    QByteArray lastWritten;
    const struct {
        const char* what;
        First first;
        Step atRead, atFlush, atRename;
        bool saved;
        bool keptAside;
    } cases[] = {
        {"half written at the first look, whole at the second", halfWritten,
         [&](const QString&, int n) {
             if (n == 2)
                 writer.finish();
         },
         {}, {}, true, false},
        {"half written at both looks, finished while the list's bytes are flushed", halfWritten, {},
         [&](const QString&, int n) {
             if (n == 1)
                 writer.finish();
         },
         {}, true, false},
        {"damaged, replaced by a rename while the list's bytes are flushed", damagedFirst, {},
         [&](const QString&, int n) {
             if (n == 1)
                 writeFile(theirs);
         },
         {}, true, false},
        {"damaged, rewritten in place while the list's bytes are flushed", damagedFirst, {},
         [&](const QString& path, int n) {
             if (n == 1)
                 InPlaceWriter::rewrite(path, theirBytes);
         },
         {}, true, false},
        {"damaged, rewritten in place as the list's bytes took its place", damagedFirst, {}, {},
         [&](const QString& path, int n) {
             if (n == 1)
                 InPlaceWriter::rewrite(path, theirBytes);
         },
         true, true},
        {"damaged anew at every flush", damagedFirst, {},
         [&](const QString& path, int n) {
             lastWritten = damaged + QByteArray::number(n);
             ASSERT_TRUE(platform::writeFileAtomically(path, lastWritten));
         },
         {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        QDir(StockArray().theFilePath).removeRecursively();
        writeFile(read);
        StockArray list;
        ASSERT_EQ(list.readData(), read);
        c.first(list.filePath());
        // The other program's own reads and writes are none of the client's.
        bool elsewhere = false;
        const auto at = [&](const Step& step, int& count) {
            return [&, step](const QString& path) {
                if (elsewhere || path != list.filePath())
                    return;
                ++count;
                elsewhere = true;
                if (step)
                    step(path, count);
                elsewhere = false;
            };
        };
        int reads = 0;
        int flushes = 0;
        int renames = 0;
        platform::setBeforeFileRead(at(c.atRead, reads));
        platform::setAfterReplacementFlush(at(c.atFlush, flushes));
        s_afterRename = at(c.atRename, renames);
        const tagSideFileHooks hooks = g_clibSideFileHooks;
        g_clibSideFileHooks.AfterRename = AfterRename;
        // As the main view adds: the list as the file says now, the addition, its save.
        list.readData();
        const bool saved = list.addStockCode(QStringLiteral("600002"), 1) && list.saveData();
        g_clibSideFileHooks = hooks;
        s_afterRename = {};
        platform::setAfterReplacementFlush({});
        platform::setBeforeFileRead({});
        writer.finish();

        EXPECT_EQ(saved, c.saved) << list.saveError();
        QStringList kept{QLatin1String(StockArray::kFileName)};
        if (saved) {
            EXPECT_EQ(StockArray().readData(), theirs + QStringList{QStringLiteral("1600002")});
        } else {
            EXPECT_EQ(list.saveError(), EAGAIN);
            EXPECT_EQ(platform::readWholeFile(list.filePath()), lastWritten);
        }
        if (c.keptAside) {
            ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
            EXPECT_TRUE(alerts[0].contains(list.setAsidePath())) << alerts[0].toStdString();
            EXPECT_EQ(platform::readWholeFile(list.setAsidePath()), damaged);
            kept << QFileInfo(list.setAsidePath()).fileName();
        } else {
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
        }
        kept.sort();
        EXPECT_EQ(QDir(list.theFilePath).entryList(QDir::Files | QDir::Hidden, QDir::Name), kept);
    }
}

// Another program that never finishes its rewrite (a sync tool rewriting the list in place again and again) while
// the client's list is empty: every view asks at each paint whether its stocks are listed, and each question reads
// the file. Once a look has seen the file change while it read half a list, the questions that follow read it once
// each, without the moment's wait before a second look, so the window goes on; nothing is set aside or told, an add
// is told it was not saved, and the list the program writes in the end is read whole.
TEST_F(SelfSelected, AListKeptHalfWrittenHoldsNoViewsQuestion)
{
    const QStringList theirs{QStringLiteral("1600000"), QStringLiteral("1600001")};
    const QByteArray whole = platform::StringArrayArchive::archive(theirs);
    StockArray list;
    int reads = 0;
    QByteArray last;
    // A new half of the list before each of the client's reads, one byte longer or shorter than the one before.
    platform::setBeforeFileRead([&](const QString& path) {
        if (path != list.filePath())
            return;
        ++reads;
        last = whole.left(whole.size() / 2 + reads % 2);
        InPlaceWriter::rewrite(path, last);
    });
    writeFile(theirs);
    EXPECT_EQ(list.readData(), std::nullopt);
    const int questions = 20;
    const int readsBefore = reads;
    for (int n = 0; n < questions; ++n)
        EXPECT_FALSE(list.stockInArray(1, QStringLiteral("600000")));
    EXPECT_LE(reads - readsBefore, questions) << "a second look, after a wait, at a file seen being written";

    const bool saved = list.addStockCode(QStringLiteral("600002"), 1) && list.saveData();
    EXPECT_FALSE(saved);
    EXPECT_EQ(list.saveError(), EAGAIN);
    platform::setBeforeFileRead({});
    EXPECT_EQ(platform::readWholeFile(list.filePath()), last);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
    EXPECT_EQ(QDir(list.theFilePath).entryList(QDir::Files | QDir::Hidden), QStringList{StockArray::kFileName});

    list.restoreSaved();
    InPlaceWriter::rewrite(list.filePath(), whole);
    EXPECT_TRUE(list.stockInArray(1, QStringLiteral("600000")));
    EXPECT_EQ(list.stockCodeArray, theirs);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
}

// The list file was gone when last read (removed by hand) and could not be written again then (a full disk): a list
// another program writes there afterwards is that program's, and the client's next change is made to it at the
// save's very first look, not written over it.
TEST_F(SelfSelected, AListWrittenWhereNoneWasReadIsKeptAtTheFirstLook)
{
    const QStringList read{QStringLiteral("1600000"), QStringLiteral("1600001")};
    const struct {
        const char* what;
        std::function<bool(StockArray&)> here;
        QStringList saved;
    } cases[] = {
        {"removed here", [](StockArray& l) { return l.deleteObject(QStringLiteral("1600000")); },
         {QStringLiteral("1600001"), QStringLiteral("0000001")}},
        {"added here", [](StockArray& l) { return l.addStockCode(QStringLiteral("600002"), 1); },
         {QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("0000001"), QStringLiteral("1600002")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(read);
        StockArray list;
        ASSERT_EQ(list.readData(), read);
        ASSERT_TRUE(QFile::remove(list.filePath()));
        {
            FullDisk full(0);
            if (!full.active())
                GTEST_SKIP() << "no file size limit can be set here";
            list.readData();
        }
        ASSERT_FALSE(QFile::exists(list.filePath()));
        ASSERT_EQ(list.stockCodeArray, read);
        writeFile(read + QStringList{QStringLiteral("0000001")});
        ASSERT_TRUE(c.here(list));
        ASSERT_TRUE(list.saveData()) << list.saveError();
        EXPECT_EQ(StockArray().readData(), c.saved);
        EXPECT_EQ(list.stockCodeArray, c.saved);
    }
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
}

// Entries with a blank, a tab or a line end in them (a list edited by hand) are the entries the user meant:
// listed, found, deleted and saved as such, never read as another market's code.
TEST_F(SelfSelected, EntriesAreReadWithTheirBlanksTrimmed)
{
    writeFile({QStringLiteral(" 1600195"), QStringLiteral("1600196 "), QStringLiteral("\t0000001\r"),
               QStringLiteral("3#123456\t"), QStringLiteral(" \t"), QStringLiteral("1600000\r\n"),
               QStringLiteral("1 600197")});
    const QStringList meant{QStringLiteral("1600195"), QStringLiteral("1600196"), QStringLiteral("0000001"),
                            QStringLiteral("3#123456"), QStringLiteral("1600000"), QStringLiteral("1600197")};
    StockArray list;
    ASSERT_TRUE(list.readData());
    EXPECT_EQ(list.stockCodeArray, meant);
    EXPECT_EQ(list.stockExtArray, QStringList{QStringLiteral("3#123456")});
    EXPECT_EQ(list.getStockCode(0, 10, 1), QStringLiteral("1600196")); // what the grid asks the quote of
    EXPECT_TRUE(list.stockInArray(1, QStringLiteral("600195")));
    EXPECT_FALSE(list.addStockCode(QStringLiteral("600196"), 1)) << "listed already";
    EXPECT_TRUE(list.deleteObject(QStringLiteral("0000001")));
    ASSERT_TRUE(list.saveData());
    EXPECT_EQ(StockArray().readData(), (QStringList{QStringLiteral("1600195"), QStringLiteral("1600196"),
                                                    QStringLiteral("3#123456"), QStringLiteral("1600000"),
                                                    QStringLiteral("1600197")}));
    EXPECT_TRUE(alerts.isEmpty());
}

// Entries whose market is no number (a byte order mark before it, a letter) name no stock: they are not read as
// market 0's (another stock), nor dropped without a word at the next save; the file is set aside and told, and the
// other entries take its place.
TEST_F(SelfSelected, AnEntryWithoutANumberForItsMarketIsNotAnotherStock)
{
    const QStringList entries{QStringLiteral("\uFEFF1600195"), QStringLiteral("1600001"), QStringLiteral("x600002"),
                              QStringLiteral("a#600003")};
    writeFile(entries);
    const QByteArray bytes = platform::readWholeFile(StockArray().filePath()).value_or(QByteArray());
    StockArray list;
    ASSERT_TRUE(list.readData());
    EXPECT_EQ(list.stockCodeArray, QStringList{QStringLiteral("1600001")});
    EXPECT_FALSE(list.stockInArray(0, QStringLiteral("1600195")));
    ASSERT_EQ(alerts.size(), 1) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("3个条目无法读取"))) << alerts[0].toStdString();
    ASSERT_FALSE(list.setAsidePath().isEmpty());
    EXPECT_EQ(platform::readWholeFile(list.setAsidePath()), bytes);
    EXPECT_EQ(StockArray().readData(), QStringList{QStringLiteral("1600001")});
}

namespace {

// Runs the body in a child, which stops itself (SIGSTOP) at the moment a test chose, and kills it there. False when
// it never stopped (it ended first, or did neither within half a minute).
bool killedWhereItStopped(const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    bool stopped = false;
    for (int i = 0; i < 3000; ++i) {
        const pid_t got = ::waitpid(child, &status, WUNTRACED | WNOHANG);
        if (got == child) {
            stopped = WIFSTOPPED(status);
            break;
        }
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return stopped;
}

int StopAfterRename(const char* from, const char* to)
{
    const int done = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    ::raise(SIGSTOP);
    return done;
}

int StopAfterLink(const char* from, const char* to)
{
    const int done = ::link(from, to);
    ::raise(SIGSTOP);
    return done;
}

} // namespace

// The client killed while the alert about unreadable entries is up (a child stopped at the alert, then killed): the
// readable entries are already the list in the file's place, so the next start reads them, and tells once more of
// the damaged bytes kept aside, since the user may not have read the alert.
TEST_F(SelfSelected, AKillWhileTheAlertIsUpLeavesTheReadableEntries)
{
    const QStringList good{QStringLiteral("1600004"), QStringLiteral("0000001")};
    const QByteArray bytes =
        platform::StringArrayArchive::archive({QStringLiteral("1600004"), QString(), QStringLiteral("0000001")});
    {
        StockArray list;
        ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), bytes));
    }
    ASSERT_TRUE(killedWhereItStopped([] {
        platform::setAlertHandler([](const QString&) {
            ::raise(SIGSTOP);
            return 1;
        });
        StockArray list;
        list.readData();
    })) << "the alert was not shown";
    StockArray next;
    EXPECT_EQ(next.readData(), good);
    const QStringList aside =
        QDir(next.theFilePath).entryList({QStringLiteral("VOV.rtf.unreadable-*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1) << aside.join(u'|').toStdString();
    EXPECT_EQ(platform::readWholeFile(QDir(next.theFilePath).filePath(aside[0])), bytes);
    ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
    EXPECT_TRUE(alerts[0].endsWith(QDir(next.theFilePath).filePath(aside[0]))) << alerts[0].toStdString();
    EXPECT_EQ(StockArray().readData(), good);
    EXPECT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
}

// A list an edit holds the alerts of, ended before they were released (so never shown): the bytes kept aside stay
// marked, and the next start tells of them.
TEST_F(SelfSelected, KeptBytesWhoseAlertWasHeldAndNeverShownAreToldByTheNextStart)
{
    const QByteArray bytes =
        platform::StringArrayArchive::archive({QStringLiteral("1600004"), QString(), QStringLiteral("0000001")});
    {
        StockArray list;
        ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), bytes));
    }
    {
        StockArray list;
        list.holdAlerts();
        list.readData();
    }
    ASSERT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
    StockArray next;
    next.readData();
    const QStringList aside =
        QDir(next.theFilePath).entryList({QStringLiteral("VOV.rtf.unreadable-*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1) << aside.join(u'|').toStdString();
    ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
    EXPECT_TRUE(alerts[0].endsWith(QDir(next.theFilePath).filePath(aside[0]))) << alerts[0].toStdString();
    EXPECT_FALSE(aside[0].endsWith(QStringLiteral(".untold"))) << aside[0].toStdString();
}

// The client killed while a damaged list's readable entries are on their way to its place (stopped as the damaged
// bytes get their name aside, then killed): the file is still the damaged one, or already the entries, never
// nothing; the next start reads the entries and keeps the damaged bytes aside.
TEST_F(SelfSelected, AKillWhileADamagedListIsReplacedLeavesItsReadableEntries)
{
    const QStringList good{QStringLiteral("1600004"), QStringLiteral("0000001")};
    const QByteArray bytes =
        platform::StringArrayArchive::archive({QStringLiteral("1600004"), QString(), QStringLiteral("0000001")});
    {
        StockArray list;
        ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), bytes));
    }
    ASSERT_TRUE(killedWhereItStopped([] {
        g_clibSetAsideCalls = {StopAfterRename, StopAfterLink};
        StockArray list;
        list.readData();
    })) << "nothing was set aside";
    StockArray next;
    EXPECT_EQ(next.readData(), good);
    EXPECT_EQ(platform::readWholeFile(next.setAsidePath()), bytes);
    EXPECT_EQ(StockArray().readData(), good);
}

// The client killed inside the replacement of a damaged list: after the damaged bytes got their second name and
// before the entries took the file's place, or after that and before the user was told. The next start keeps the
// damaged bytes under one name and tells the user of it once; the start after it tells nothing.
TEST_F(SelfSelected, AKillInsideTheReplacementOfADamagedListLeavesOneNameToldOnce)
{
    const QStringList good{QStringLiteral("1600004"), QStringLiteral("0000001")};
    const QByteArray bytes =
        platform::StringArrayArchive::archive({QStringLiteral("1600004"), QString(), QStringLiteral("0000001")});
    const struct {
        const char* name;
        std::function<void()> stopThere;
    } cases[] = {
        {"between the second name and the list's rename",
         [] { g_clibSetAsideCalls = {g_clibSetAsideCalls.RenameNoReplace, StopAfterLink}; }},
        {"after the list's rename", [] { g_clibSideFileHooks.AfterRename = [](const char*) { ::raise(SIGSTOP); }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QDir folder(QFileInfo(StockArray().filePath()).path());
        for (const QString& name : folder.entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(folder.filePath(name)));
        alerts.clear();
        {
            StockArray list;
            ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), bytes));
        }
        ASSERT_TRUE(killedWhereItStopped([&c] {
            c.stopThere();
            StockArray list;
            list.readData();
        })) << "it never stopped there";
        StockArray next;
        EXPECT_EQ(next.readData(), good);
        const QStringList aside = folder.entryList({QStringLiteral("VOV.rtf.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << aside.join(u'|').toStdString();
        EXPECT_EQ(platform::readWholeFile(folder.filePath(aside[0])), bytes);
        ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
        EXPECT_TRUE(alerts[0].endsWith(QStringLiteral("已另存为 ") + folder.filePath(aside[0])))
            << alerts[0].toStdString();
        EXPECT_EQ(StockArray().readData(), good);
        EXPECT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
    }
}

namespace {

bool EndsMarked(const char* name)
{
    const QByteArray text(name);
    return text.endsWith(".untold");
}

// The kept bytes' mark going by a rename (the rename flag taken) or by a link (the flag refused), stopped right after.
int StopAfterTheMarksRename(const char* from, const char* to)
{
    const int done = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (!EndsMarked(to))
        ::raise(SIGSTOP);
    return done;
}

int StopAfterTheMarksLink(const char* from, const char* to)
{
    const int done = ::link(from, to);
    if (!EndsMarked(to))
        ::raise(SIGSTOP);
    return done;
}

int RefuseTheFlag(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}

int RefuseLinks(const char*, const char*)
{
    errno = EPERM;
    return -1;
}

} // namespace

// A damaged list replaced, the client killed at any step of it (or of the next start's telling of what the kill
// left), on a file system that takes the rename flag and links, one that refuses the flag, and one that refuses links
// too: the list is its readable entries, the damaged bytes are under one name, told at least once under that name
// (by the killed start before its kill, or by the next one), and never again after; nothing stays marked untold, and
// bytes that were never replaced are not told as set aside.
TEST_F(SelfSelected, AKillAtAnyStepLeavesTheKeptBytesToldAtLeastOnce)
{
    const QStringList good{QStringLiteral("1600004"), QStringLiteral("0000001")};
    const QByteArray bytes =
        platform::StringArrayArchive::archive({QStringLiteral("1600004"), QString(), QStringLiteral("0000001")});
    const QString log = dir.filePath(QStringLiteral("alerts-of-killed-starts.txt"));
    // What a killed start showed the user, kept outside it; stopped at the alert when asked.
    const auto showing = [log](bool stopThere) {
        platform::setAlertHandler([log, stopThere](const QString& text) {
            QFile file(log);
            if (file.open(QIODevice::Append))
                file.write(text.toUtf8() + '\n');
            file.close();
            if (stopThere)
                ::raise(SIGSTOP);
            return 1;
        });
    };
    using Step = std::function<void()>;
    const Step beforeTheReplacement = [] {
        g_clibSideFileHooks.AfterKeepingAsideFlush = [](const char*) { ::raise(SIGSTOP); };
    };
    const Step afterTheListsRename = [] { g_clibSideFileHooks.AfterRename = [](const char*) { ::raise(SIGSTOP); }; };
    const Step whileTheAlertIsUp = [&showing] { showing(true); };
    const Step asTheMarkGoesByARename = [] { g_clibSetAsideCalls.RenameNoReplace = StopAfterTheMarksRename; };
    const Step asTheMarkGoesByALink = [] { g_clibSetAsideCalls.Link = StopAfterTheMarksLink; };
    const struct {
        const char* what;
        tagSetAsideCalls fileSystem;
        std::vector<Step> killedStarts; // each start in a child, killed where its step stops it
    } rounds[] = {
        {"before the replacement", {}, {beforeTheReplacement}},
        {"after the list's rename", {}, {afterTheListsRename}},
        {"while the alert is up", {}, {whileTheAlertIsUp}},
        {"as the mark goes", {}, {asTheMarkGoesByARename}},
        {"as the next start's settle moves the mark", {}, {afterTheListsRename, asTheMarkGoesByARename}},
        {"while the next start's alert is up", {}, {afterTheListsRename, whileTheAlertIsUp}},
        {"flag refused: before the replacement", {RefuseTheFlag, nullptr}, {beforeTheReplacement}},
        {"flag refused: after the list's rename", {RefuseTheFlag, nullptr}, {afterTheListsRename}},
        {"flag refused: as the mark goes", {RefuseTheFlag, nullptr}, {asTheMarkGoesByALink}},
        {"flag refused: as the next start's settle moves the mark", {RefuseTheFlag, nullptr},
         {afterTheListsRename, asTheMarkGoesByALink}},
        {"no links: before the replacement", {RefuseTheFlag, RefuseLinks}, {beforeTheReplacement}},
        {"no links: after the list's rename", {RefuseTheFlag, RefuseLinks}, {afterTheListsRename}},
        {"no links: while the alert is up", {RefuseTheFlag, RefuseLinks}, {whileTheAlertIsUp}},
        {"no links: while the next start's alert is up", {RefuseTheFlag, RefuseLinks},
         {afterTheListsRename, whileTheAlertIsUp}},
    };
    const tagSetAsideCalls real = g_clibSetAsideCalls;
    // Each round on its own: one that fails does not end the others.
    const auto play = [&](const auto& round) {
        SCOPED_TRACE(round.what);
        const tagSetAsideCalls fileSystem{round.fileSystem.RenameNoReplace ? round.fileSystem.RenameNoReplace
                                                                            : real.RenameNoReplace,
                                          round.fileSystem.Link ? round.fileSystem.Link : real.Link};
        const QDir folder(StockArray().theFilePath);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::remove(folder.filePath(name)));
        QFile::remove(log);
        alerts.clear();
        ASSERT_TRUE(platform::writeFileAtomically(StockArray().filePath(), bytes));
        for (const Step& stop : round.killedStarts) {
            ASSERT_TRUE(killedWhereItStopped([&] {
                g_clibSetAsideCalls = fileSystem;
                showing(false);
                stop();
                StockArray list;
                list.readData();
            })) << "it never stopped there";
        }
        g_clibSetAsideCalls = fileSystem;
        StockArray next;
        EXPECT_EQ(next.readData(), good);
        const QStringList nextStart = alerts;
        EXPECT_EQ(StockArray().readData(), good);
        EXPECT_EQ(alerts, nextStart) << "told again at a later start";
        g_clibSetAsideCalls = real;

        const QStringList aside = folder.entryList({QStringLiteral("VOV.rtf.unreadable-*")}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1) << aside.join(u'|').toStdString();
        const QString kept = folder.filePath(aside[0]);
        EXPECT_FALSE(kept.endsWith(QStringLiteral(".untold"))) << kept.toStdString();
        EXPECT_EQ(platform::readWholeFile(kept), bytes);
        QStringList told = nextStart;
        if (const std::optional<QByteArray> shown = platform::readWholeFile(log))
            told = QString::fromUtf8(*shown).split(u'\n', Qt::SkipEmptyParts) + told;
        const QString under = QStringLiteral("已另存为 ") + kept;
        EXPECT_TRUE(std::any_of(told.cbegin(), told.cend(), [&](const QString& text) { return text.endsWith(under); }))
            << "never told: " << told.join(u'|').toStdString();
        for (const QString& text : told)
            EXPECT_TRUE(text.endsWith(under)) << "told another name: " << text.toStdString();
    };
    for (const auto& round : rounds) {
        play(round);
        g_clibSetAsideCalls = real;
    }
}

// A damaged list on a full disk: its readable entries are the list, and the file stays as it was (nothing set aside,
// nothing half written) until they can take its place, told with why; a start meanwhile reads them again. Once
// there is room, the next addition takes its place with them, the damaged bytes kept aside.
TEST_F(SelfSelected, ADamagedListOnAFullDiskStaysUntilItsEntriesCanTakeItsPlace)
{
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here";
    platform::UserFolders::setRoot(QString::fromStdString(disk.path("home")));
    const QStringList good{QStringLiteral("1600004"), QStringLiteral("0000001")};
    const QByteArray bytes =
        platform::StringArrayArchive::archive({QStringLiteral("1600004"), QString(), QStringLiteral("0000001")});
    StockArray list;
    ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), bytes));
    disk.fill();
    EXPECT_EQ(list.readData(), good);
    EXPECT_EQ(list.stockCodeArray, good);
    EXPECT_EQ(platform::readWholeFile(list.filePath()), bytes);
    EXPECT_EQ(QDir(list.theFilePath).entryList(QDir::Files | QDir::Hidden),
              QStringList{QLatin1String(StockArray::kFileName)});
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(list.filePath())) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("磁盘已满"))) << alerts[0].toStdString();
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600005"), 1));
    EXPECT_FALSE(list.saveData());
    EXPECT_EQ(list.saveError(), ENOSPC);
    list.restoreSaved();
    EXPECT_EQ(StockArray().readData(), good);
    EXPECT_EQ(platform::readWholeFile(list.filePath()), bytes);
    disk.release();

    alerts.clear();
    list.readData();
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600005"), 1));
    ASSERT_TRUE(list.saveData()) << list.saveError();
    EXPECT_EQ(StockArray().readData(), good + QStringList{QStringLiteral("1600005")});
    ASSERT_FALSE(list.setAsidePath().isEmpty());
    EXPECT_EQ(platform::readWholeFile(list.setAsidePath()), bytes);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(list.setAsidePath()));
}

// Another program leaves a damaged list while the client runs and the disk is full: the client's additions meanwhile
// fail and say so, and once there is room the next one is made to the damaged list's readable entries, not to an
// empty list.
TEST_F(SelfSelected, AnotherProgramsDamagedListOnAFullDiskLosesNothing)
{
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here";
    platform::UserFolders::setRoot(QString::fromStdString(disk.path("home")));
    writeFile({QStringLiteral("1600000"), QStringLiteral("1600001")});
    StockArray list;
    ASSERT_TRUE(list.readData());
    const QByteArray damaged =
        platform::StringArrayArchive::archive({QStringLiteral("1600000"), QString(), QStringLiteral("0000001")});
    ASSERT_TRUE(platform::writeFileAtomically(list.filePath(), damaged));
    const QStringList readable{QStringLiteral("1600000"), QStringLiteral("0000001")};
    disk.fill();
    // As the main view adds: the list as the file says now, the addition, its save.
    list.readData();
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600002"), 1));
    EXPECT_FALSE(list.saveData());
    EXPECT_EQ(list.saveError(), ENOSPC);
    list.restoreSaved();
    disk.release();
    list.readData();
    ASSERT_TRUE(list.addStockCode(QStringLiteral("600003"), 1));
    ASSERT_TRUE(list.saveData()) << list.saveError();
    EXPECT_EQ(StockArray().readData(), readable + QStringList{QStringLiteral("1600003")});
    EXPECT_EQ(platform::readWholeFile(list.setAsidePath()), damaged);
}

// A list edited by hand while the client runs into something the client cannot read (a line appended to it, text
// with CR LF line ends, plain GBK text, an XML property list): the other program's file is kept aside and told,
// and the client's next addition is made to the list it was showing, not to an empty one.
TEST_F(SelfSelected, AListEditedIntoWhatCannotBeReadKeepsTheClientsList)
{
    const QStringList shown{QStringLiteral("1600000"), QStringLiteral("1600001"), QStringLiteral("0000001"),
                            QStringLiteral("3#123456")};
    const struct {
        const char* what;
        QByteArray bytes;
    } edits[] = {
        {"a line appended", platform::StringArrayArchive::archive(shown) + "1600003\n"},
        {"CR LF line ends", "1600000\r\n1600001\r\n0000001\r\n"},
        {"plain GBK text", "\xD7\xD4\xD1\xA1\xB9\xC9\n1600000\n"},
        {"an XML property list",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><string>1600000</string>"
         "</array></plist>\n"},
    };
    const QStringList saved = shown + QStringList{QStringLiteral("1600002")};
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.what);
        alerts.clear();
        writeFile(shown);
        StockArray list;
        ASSERT_EQ(list.readData(), shown);
        {
            // Saved in place, as an editor does.
            QFile file(list.filePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(edit.bytes), edit.bytes.size());
        }
        list.readData();
        EXPECT_EQ(list.stockCodeArray, shown);
        ASSERT_TRUE(list.addStockCode(QStringLiteral("600002"), 1));
        ASSERT_TRUE(list.saveData()) << list.saveError();
        list.readData();
        EXPECT_EQ(list.stockCodeArray, saved);
        EXPECT_EQ(list.nCount, saved.size());
        EXPECT_EQ(StockArray().readData(), saved);
        ASSERT_EQ(alerts.size(), 1) << alerts.join(u'|').toStdString();
        EXPECT_TRUE(alerts[0].contains(list.setAsidePath())) << alerts[0].toStdString();
        EXPECT_EQ(platform::readWholeFile(list.setAsidePath()), edit.bytes);
    }
}

// What is saved reads back as itself. A code with a "#" in it, a zero character or a blank in it, an empty code and
// "null" are refused when added: each would be saved as another stock, or cost the whole file at the next read. In
// a file such an entry is one that cannot be read: the others are the list, the file is kept aside and told.
TEST_F(SelfSelected, OnlyWhatReadsBackAsItselfIsListed)
{
    StockArray list;
    const struct {
        QString code;
        qint32 market;
    } refused[] = {
        {QStringLiteral("A#B"), 1},     {QStringLiteral("60#0"), 0},     {QStringLiteral("#600000"), 5},
        {QString(), 1},                 {QString(), 3},                  {QString::fromLatin1("\0" "600000", 7), 1},
        {QStringLiteral("600 000"), 1}, {QStringLiteral("600000\t"), 4}, {QStringLiteral("null"), 1},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(list.addStockCode(c.code, c.market)) << c.code.toStdString() << " in " << c.market;
    for (const QString& entry : {QStringLiteral("1#A#B"), QStringLiteral("0#60#0"), QString::fromLatin1("3\0#600000", 9),
                                 QString::fromLatin1("1\0" "600000", 8), QStringLiteral("1")})
        EXPECT_FALSE(list.addStockCode(entry)) << entry.toStdString();
    EXPECT_TRUE(list.stockCodeArray.isEmpty());

    writeFile({QStringLiteral("1600000"), QStringLiteral("1#A#B"), QStringLiteral("0#60#0"),
               QString::fromLatin1("3\0#600000", 9), QStringLiteral("1"), QStringLiteral("0#600001"),
               QStringLiteral("4#000001")});
    ASSERT_TRUE(list.readData());
    const QStringList listed{QStringLiteral("1600000"), QStringLiteral("0600001"), QStringLiteral("4#000001")};
    EXPECT_EQ(list.stockCodeArray, listed);
    EXPECT_EQ(list.nCount, 3);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("4个条目无法读取"))) << alerts[0].toStdString();
    EXPECT_EQ(StockArray().readData(), listed);
}

#include "platform/FileIO.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Sets the process's file-creation mask for the life of the object, so that a default mode is readable by others.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

} // namespace

TEST(FileIO, AtomicWriteCreatesFoldersAndReplacesContents)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a/b/file.dat"));

    ASSERT_TRUE(platform::writeFileAtomically(path, QByteArray("first, longer contents")));
    ASSERT_TRUE(platform::writeFileAtomically(path, QByteArray("second")));
    EXPECT_EQ(platform::readWholeFile(path), QByteArray("second"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("a/b"))).entryList(QDir::Files), QStringList{"file.dat"});
}

TEST(FileIO, FailedWriteLeavesNothingBehindAndReportsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file where a folder must go: the write cannot succeed.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    ASSERT_TRUE(platform::writeFileAtomically(blocker, QByteArray("x")));
    EXPECT_FALSE(platform::writeFileAtomically(blocker + QStringLiteral("/inner.dat"), QByteArray("y")));
    EXPECT_EQ(platform::readWholeFile(blocker), QByteArray("x"));
}

// A disk with less room than the new contents: the writer reports the failure with its cause, and the old file is
// left whole, with no temporary file beside it.
TEST(FileIO, FullDiskFailsTheWriteAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("VOV.rtf"));
    ASSERT_TRUE(platform::writeFileAtomically(path, QByteArray("the old list")));
    int error = 0;
    {
        FullDisk disk(4096);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(platform::writeFileAtomically(path, QByteArray(64 * 1024, 'n'), &error));
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(platform::readWholeFile(path), QByteArray("the old list"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"VOV.rtf"});
}

// The same on a real file system that has no free block left: the small new list does not fit either, and the
// cause is the full disk, which the user reads as such.
TEST(FileIO, FullFileSystemFailsTheWriteAndKeepsTheOldFile)
{
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here";
    const QString path = QString::fromStdString(disk.path("VOV.rtf"));
    ASSERT_TRUE(platform::writeFileAtomically(path, QByteArray("the old list")));
    disk.fill();
    int error = 0;
    EXPECT_FALSE(platform::writeFileAtomically(path, QByteArray("the new list"), &error));
    disk.release();
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(platform::saveFailureText(QStringLiteral("自选股"), error), QStringLiteral("磁盘已满, 自选股未能保存"));
    EXPECT_EQ(platform::readWholeFile(path), QByteArray("the old list"));
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"VOV.rtf"});
}

// A cause other than a full disk reaches the user as the system words it.
TEST(FileIO, OtherFailuresAreReportedWithTheSystemsReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    ASSERT_TRUE(platform::writeFileAtomically(blocker, QByteArray("x")));
    int error = 0;
    EXPECT_FALSE(platform::writeFileAtomically(blocker + QStringLiteral("/inner.dat"), QByteArray("y"), &error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(platform::saveFailureText(QStringLiteral("设置"), EDQUOT), QStringLiteral("磁盘已满, 设置未能保存"));
    EXPECT_EQ(platform::saveFailureText(QStringLiteral("设置"), error),
              QStringLiteral("设置未能保存: ") + QString::fromLocal8Bit(std::strerror(error)));
}

TEST(FileIO, ReadingAMissingFileGivesNothing)
{
    QTemporaryDir dir;
    EXPECT_FALSE(platform::readWholeFile(dir.filePath(QStringLiteral("none"))));
    EXPECT_FALSE(platform::readWholeFile(dir.path())); // a folder is not a file
}

TEST(FileIO, WritesMakeMissingFoldersPrivateAndTheFilePrivate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScopedUmask mask(022);
    const QString path = dir.filePath(QStringLiteral("firm/T0002/wtdata/log.txt"));
    ASSERT_TRUE(platform::writeFileAtomically(path, QByteArray("first")));
    for (const char* folder : {"firm", "firm/T0002", "firm/T0002/wtdata"})
        EXPECT_EQ(modeOf(dir.filePath(QLatin1String(folder))), mode_t(0700)) << folder;
    EXPECT_EQ(modeOf(path), mode_t(0600));

    // A file that was readable by others before (made by something else) is replaced by a private one.
    const QString shared = dir.filePath(QStringLiteral("shared.dat"));
    {
        QFile other(shared);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("old");
    }
    ASSERT_EQ(modeOf(shared), mode_t(0644));
    ASSERT_TRUE(platform::writeFileAtomically(shared, QByteArray("new")));
    EXPECT_EQ(modeOf(shared), mode_t(0600));
    EXPECT_EQ(platform::readWholeFile(shared), QByteArray("new"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"shared.dat"});
}

// A folder that something else made first, open to others, is narrowed when it is asked for; the folders above it
// that existed already are not the program's own and stay as they are.
TEST(FileIO, AnExistingFolderIsMadePrivate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString above = dir.filePath(QStringLiteral("cache"));
    const QString home = above + QStringLiteral("/qinghe");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chmod(QFile::encodeName(above).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0755), 0);
    EXPECT_TRUE(platform::makePrivateFolder(home));
    EXPECT_EQ(modeOf(home), mode_t(0700));
    EXPECT_EQ(modeOf(above), mode_t(0755));
    // A file in its place is no folder.
    ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(QStringLiteral("plain")), QByteArray("x")));
    EXPECT_FALSE(platform::makePrivateFolder(dir.filePath(QStringLiteral("plain"))));
}

TEST(FileIO, PrivateWriteIsNeverReadableByOthersAtAnyStep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("secret.arch"));

    // A traced child does the write; before each of its system calls, every file in the folder (the target and
    // any temporary one) is checked, so a moment at which another user could open the bytes is seen.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(77);
        ::raise(SIGSTOP);
        ::umask(022);
        ::_exit(platform::writeFileAtomically(path, QByteArray(64 * 1024, 's')) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "processes cannot be traced here";
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);

    QStringList exposed;
    int signal = 0;
    while (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) == 0 && ::waitpid(child, &status, 0) == child &&
           WIFSTOPPED(status)) {
        const bool atSystemCall = WSTOPSIG(status) == (SIGTRAP | 0x80);
        signal = atSystemCall ? 0 : WSTOPSIG(status);
        if (!atSystemCall)
            continue;
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
            const mode_t mode = modeOf(dir.filePath(name));
            if (mode != mode_t(-1) && (mode & 077) != 0)
                exposed.append(QStringLiteral("%1 %2").arg(name).arg(mode, 4, 8, QLatin1Char('0')));
        }
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(exposed.isEmpty()) << exposed.join(u',').toStdString();
    EXPECT_EQ(platform::readWholeFile(path), QByteArray(64 * 1024, 's'));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"secret.arch"});
}

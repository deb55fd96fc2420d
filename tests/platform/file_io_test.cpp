#include "platform/FileIO.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

TEST(FileIO, ReadingAMissingFileGivesNothing)
{
    QTemporaryDir dir;
    EXPECT_FALSE(platform::readWholeFile(dir.filePath(QStringLiteral("none"))));
    EXPECT_FALSE(platform::readWholeFile(dir.path())); // a folder is not a file
}

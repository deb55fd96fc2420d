/*
 * Checks a table of paired stock listings read from an XML file, where a code and market number on
 * one side lead to the code and market text on the other. The first test loads a fixture by path
 * and looks up pairs in both directions, the second feeds in files that yield no pairs, and the
 * third goes through the shared instance. That last one depends on order, since the home folder
 * must hold the file before the shared table is first asked for.
 */
#include "util/AHBlockInfo.h"

#include "platform/UserFolders.h"
#include "util/KivUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString kFixture = QStringLiteral(QH_UTIL_TEST_DATA "/ahblock.xml");

} // namespace

TEST(AHBlockInfo, PairsOfTheFile)
{
    const AHBlockInfo info = AHBlockInfo::LoadFrom(kFixture);
    ASSERT_EQ(info.ahInfo().size(), 4); // the two incomplete items are left out, the other section is not read
    EXPECT_EQ(info.GetHStock(QStringLiteral("601939"), 1), (QStringList{"00939", "31"})); // the first of two
    EXPECT_EQ(info.GetHStock(QStringLiteral("000063"), 7), (QStringList{"00763", "31"})); // market not compared
    EXPECT_EQ(info.GetABStock(QStringLiteral("09999"), 31), (QStringList{"601939", "1"}));
    EXPECT_EQ(info.GetABStock(QStringLiteral("01398"), 31), (QStringList{"601398", "1"}));
    // Codes match as whole strings, so " 601398" with a leading space finds nothing although
    // 601398 is in the table.
    for (const char* code : {"601318", "02318", "601998", "600001", " 601398", "601398 ", ""}) {
        EXPECT_EQ(info.GetHStock(QString::fromLatin1(code), 1), std::nullopt) << code;
        EXPECT_EQ(info.GetABStock(QString::fromLatin1(code), 31), std::nullopt) << code;
    }
}

TEST(AHBlockInfo, UnreadableFilesGiveAnEmptyTable)
{
    QTemporaryDir dir;
    const QString broken = dir.path() + QStringLiteral("/broken.xml");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<profileOfsystem><Classification><ITEM HKcode=");
    file.close();
    const QString otherRoot = dir.path() + QStringLiteral("/other.xml");
    QFile other(otherRoot);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // This item has all four attributes, so a loader that ignored the root element would pair 3/4
    // with 1/2 and fail the lookup below.
    other.write("<Root><ITEM HKcode=\"1\" HKsetcode=\"2\" ABcode=\"3\" ABsetcode=\"4\"/></Root>");
    other.close();
    for (const QString& path : {broken, otherRoot, dir.path() + QStringLiteral("/missing.xml")}) {
        const AHBlockInfo info = AHBlockInfo::LoadFrom(path);
        EXPECT_TRUE(info.ahInfo().isEmpty()) << path.toStdString();
        EXPECT_EQ(info.GetHStock(QStringLiteral("3"), 4), std::nullopt);
    }
}

TEST(AHBlockInfo, SharedTableReadsTheHomeFileOnce)
{
    QTemporaryDir root;
    // The root has to move before the first sharedInstance call, because the table is loaded once
    // and kept.
    platform::UserFolders::setRoot(root.path());
    ASSERT_TRUE(QDir().mkpath(KivUtil::GetHomePath() + QStringLiteral("/config")));
    ASSERT_TRUE(QFile::copy(kFixture, KivUtil::GetHomePath() + QStringLiteral("/config/ahblock.xml")));
    const AHBlockInfo& info = AHBlockInfo::sharedInstance();
    EXPECT_EQ(info.ahInfo().size(), 4);
    // With the file gone, the four pairs found afterwards can come only from memory.
    QFile::remove(KivUtil::GetHomePath() + QStringLiteral("/config/ahblock.xml"));
    EXPECT_EQ(&AHBlockInfo::sharedInstance(), &info);
    EXPECT_EQ(AHBlockInfo::sharedInstance().ahInfo().size(), 4);
    platform::UserFolders::setRoot(QString());
}

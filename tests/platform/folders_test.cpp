/*
 * Checks how resource names turn into paths below a chosen folder, and where the per-user folders
 * lie with and without an injected root. Both roots are set through static calls and outlast a
 * single test, so each must be reset to an empty string afterwards. The bundle tests do this in
 * their teardown, the folder test in its own body.
 */
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using platform::Bundle;
using platform::UserFolders;

// Builds a resource root in "res" inside a temporary folder, with one file placed beside it rather
// than in it.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        ASSERT_TRUE(platform::writeFileAtomically(filePath("eTrade.xml"), "<x/>"));
        ASSERT_TRUE(platform::writeFileAtomically(filePath("sub/scinfo2.ini"), "a"));
        // This file really exists, so the lookup of "../outside" must fail because it leaves the
        // root and not because nothing is there.
        ASSERT_TRUE(platform::writeFileAtomically(base.filePath(QStringLiteral("outside.ini")), "a"));
        Bundle::setResourceRoot(base.filePath(QStringLiteral("res")));
    }
    void TearDown() override { Bundle::setResourceRoot(QString()); }

    QString filePath(const char* name) const { return base.filePath(QStringLiteral("res/") + QLatin1String(name)); }

    QTemporaryDir base;
};

TEST_F(BundleTest, FindsResourcesByNameAndType)
{
    EXPECT_EQ(Bundle::pathForResource(QStringLiteral("eTrade"), QStringLiteral("xml")), filePath("eTrade.xml"));
    // With an empty type the name is taken whole, and no dot is added.
    EXPECT_EQ(Bundle::pathForResource(QStringLiteral("eTrade.xml"), QString()), filePath("eTrade.xml"));
    EXPECT_EQ(Bundle::pathForResource(QStringLiteral("sub/scinfo2"), QStringLiteral("ini")),
              filePath("sub/scinfo2.ini"));
}

TEST_F(BundleTest, MissingOrEscapingNamesGiveNoPath)
{
    EXPECT_TRUE(Bundle::pathForResource(QStringLiteral("none"), QStringLiteral("xml")).isEmpty());
    EXPECT_TRUE(Bundle::pathForResource(QString(), QStringLiteral("xml")).isEmpty());
    EXPECT_TRUE(Bundle::pathForResource(QStringLiteral("sub"), QString()).isEmpty()); // a folder
    EXPECT_TRUE(Bundle::pathForResource(QStringLiteral("../outside"), QStringLiteral("ini")).isEmpty());
    EXPECT_TRUE(Bundle::pathForResource(QStringLiteral("/etc/hostname"), QString()).isEmpty());
}

TEST(UserFolders, InjectedRootHoldsAllThreeFolders)
{
    UserFolders::setRoot(QStringLiteral("/tmp/qh-root"));
    EXPECT_EQ(UserFolders::applicationSupportDirectory(), "/tmp/qh-root/ApplicationSupport");
    EXPECT_EQ(UserFolders::cachesDirectory(), "/tmp/qh-root/Caches");
    EXPECT_EQ(UserFolders::documentsDirectory(), "/tmp/qh-root/Documents");
    // An empty root brings back the default locations, which end in the program's own folder name.
    UserFolders::setRoot(QString());
    EXPECT_TRUE(UserFolders::applicationSupportDirectory().endsWith(QStringLiteral("/qinghe")));
    EXPECT_TRUE(UserFolders::cachesDirectory().endsWith(QStringLiteral("/qinghe")));
}

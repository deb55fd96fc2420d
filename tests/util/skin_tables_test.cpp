/*
 * Loads colour and size tables from XML and checks what a lookup answers when a file, group or
 * item is absent. The fixture points the user folder at a temporary directory, and Place copies
 * test data to where the home path then leads, so files must be in place before a table reads
 * them. A KivColorSet holds one table per initXML call, picked by index or by the current skin
 * scheme. Both kinds of table let a known group fall back to Default.
 */
#include "util/SkinTables.h"

#include "platform/UserFolders.h"
#include "util/KivUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString kData = QStringLiteral(QH_UTIL_TEST_DATA);
const QColor kWhite = QColor::fromRgbF(1, 1, 1, 1);

class SkinTablesTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UserFolders::setRoot(m_root.path()); }
    void TearDown() override
    {
        // The root and the skin scheme are static settings that outlive the fixture, so both are
        // put back for the next test. The temporary folder is deleted only afterwards, with the
        // fixture object.
        platform::UserFolders::setRoot(QString());
        KivUtil::SetSkinScheme(1);
    }
    void Place(const QString& fixture, const QString& relative)
    {
        const QString target = KivUtil::GetHomePath() + QLatin1Char('/') + relative;
        // QFile::copy neither creates folders nor overwrites a file, so the path is made first and
        // each target can be placed once.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        ASSERT_TRUE(QFile::copy(kData + QLatin1Char('/') + fixture, target));
    }
    QTemporaryDir m_root;
};

} // namespace

TEST_F(SkinTablesTest, ColoursByGroupWithDefaultAndWhite)
{
    Place(QStringLiteral("color_set.xml"), QStringLiteral("skin/black/color_set.xml"));
    Place(QStringLiteral("color_set.xml"), QStringLiteral("skin/white/color_set.xml"));
    KivColorSet set;
    // Indexes follow the order of the calls: black is 0, missing is 1 and white is 2. Nothing is
    // loaded at 3.
    set.initXML(QStringLiteral("black"));
    set.initXML(QStringLiteral("missing")); // keeps its index with an empty table
    set.initXML(QStringLiteral("white"));

    EXPECT_EQ(set.GetColor("Default", "up", 0), QColor::fromRgbF(1, 0, 0, 1));
    EXPECT_EQ(set.GetColor("Quote", "up", 0), QColor::fromRgbF(1, 0, 0, 1));  // from Default
    EXPECT_EQ(set.GetColor("Quote", "down", 0), QColor::fromRgbF(0, 1, 0, 1)); // the later entry
    EXPECT_EQ(set.GetColor("Default", "text", 0), QColor::fromRgbF(0, 0, 1, 0.5f));
    // An unknown group goes straight to white, although Default holds "up". The fallback to
    // Default needs a group that exists.
    EXPECT_EQ(set.GetColor("Nothing", "up", 0), kWhite);
    EXPECT_EQ(set.GetColor("Default", "broken", 0), kWhite);
    EXPECT_EQ(set.GetColor("Default", "up", 1), kWhite);
    EXPECT_EQ(set.GetColor("Default", "up", 2), QColor::fromRgbF(1, 0, 0, 1));
    EXPECT_EQ(set.GetColor("Default", "up", 3), kWhite);

    // ColorExist looks in the named group alone, so it can say false where GetColor still finds a
    // colour through Default.
    EXPECT_TRUE(set.ColorExist("Quote", "down", 0));
    EXPECT_FALSE(set.ColorExist("Quote", "up", 0)); // only Default holds it
    EXPECT_FALSE(set.ColorExist("Default", "broken", 0));
    EXPECT_FALSE(set.ColorExist("Default", "up", 1));
    EXPECT_FALSE(set.ColorExist("Default", "up", 3));

    // Without an index the current scheme picks the table. The empty table at index 1 would have
    // answered white here.
    KivUtil::SetSkinScheme(2);
    EXPECT_EQ(set.GetColor("Default", "up"), QColor::fromRgbF(1, 0, 0, 1));
    EXPECT_TRUE(set.ColorExist("Default", "up"));
}

TEST_F(SkinTablesTest, SharedColoursWithoutSkinsAreWhite)
{
    const KivColorSet& set = KivColorSet::sharedInstance();
    EXPECT_EQ(set.GetColor("Default", "up", 0), kWhite);
    EXPECT_FALSE(set.ColorExist("Default", "up", 0));
}

TEST_F(SkinTablesTest, SizesFontsAndRates)
{
    KivSizeSet sizes;
    sizes.initXML(kData + QStringLiteral("/size_set.xml"));
    EXPECT_DOUBLE_EQ(sizes.GetFont("Default", "title"), 18.0);
    EXPECT_DOUBLE_EQ(sizes.GetFont("Quote", "title"), 18.0);  // from Default
    EXPECT_DOUBLE_EQ(sizes.GetFont("Nothing", "title"), 0.0); // no such group
    EXPECT_DOUBLE_EQ(sizes.GetFont("Quote", "fixed"), 14.0);
    EXPECT_DOUBLE_EQ(sizes.GetSize("Quote", "fixed"), 14.0);
    // One item can answer differently by kind: price is 15 as a font and 20 as a size, where fixed
    // is 14 for both.
    EXPECT_DOUBLE_EQ(sizes.GetFont("Quote", "price"), 15.0);
    EXPECT_DOUBLE_EQ(sizes.GetSize("Quote", "price"), 20.0);
    EXPECT_DOUBLE_EQ(sizes.GetImgSize("Quote", "price"), 0.0); // no image rates
    EXPECT_DOUBLE_EQ(sizes.GetImgSize("Quote", "only3"), 14.0);
    EXPECT_DOUBLE_EQ(sizes.GetFValue("Quote", "price", 9, 9, 9, 3), 30.0);
    EXPECT_DOUBLE_EQ(sizes.GetFont("Quote", "missing"), 0.0);

    EXPECT_TRUE(sizes.isFontBold("Quote", "price"));
    EXPECT_FALSE(sizes.isFontBold("Quote", "fixed"));
    EXPECT_FALSE(sizes.isFontBold("Quote", "title")); // only Default holds it
    // GetBoldFont does fall back to Default, for weight as well as size, so it is bold here
    // although isFontBold has just said no.
    EXPECT_TRUE(sizes.GetBoldFont("Quote", "title").bold());
    EXPECT_DOUBLE_EQ(sizes.GetBoldFont("Quote", "title").pixelSize(), 18);
    EXPECT_FALSE(sizes.GetBoldFont("Quote", "fixed").bold());

    // A repeated group replaces the earlier one whole: its items are not merged in.
    const QString repeated = m_root.filePath(QStringLiteral("repeated.xml"));
    {
        // The inner block closes the file, which flushes it to disk before initXML reads it.
        QFile file(repeated);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(<Root><Nodes><Quote><Item name="a" Ivalue3="1"/><Item name="b" Ivalue3="2"/></Quote>)"
                   R"(<Quote><Item name="b" Ivalue3="3"/></Quote></Nodes></Root>)");
    }
    KivSizeSet twice;
    twice.initXML(repeated);
    EXPECT_DOUBLE_EQ(twice.GetFont("Quote", "b"), 3.0);
    EXPECT_DOUBLE_EQ(twice.GetFont("Quote", "a"), 0.0);

    KivSizeSet empty;
    // A file that cannot be found leaves an empty table, which answers 0 and a plain font rather
    // than failing.
    empty.initXML(kData + QStringLiteral("/missing.xml"));
    EXPECT_DOUBLE_EQ(empty.GetFont("Default", "title"), 0.0);
    EXPECT_FALSE(empty.GetBoldFont("Default", "title").bold());
}

TEST_F(SkinTablesTest, SharedSizesReadTheHomeFile)
{
    Place(QStringLiteral("size_set.xml"), QStringLiteral("syscfg/size_set.xml"));
    EXPECT_DOUBLE_EQ(KivSizeSet::sharedInstance().GetFont("Default", "title"), 18.0);
}

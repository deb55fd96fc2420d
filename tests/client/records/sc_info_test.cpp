// Reading the market-structure table from its ini text.

#include "client/records/ScInfo.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Seventeen values, each closed by a comma. The blanks after the commas and inside the name are
// there to show that both kinds are removed.
const char* kShanghaiA = "1, 60, 1, 1, Shanghai A, 2, 0, -1, gu, 1, 1, 1, 100, 100, 1000000, 0.003, 5.5,";
const char* kShenzhenA = "0,00,1,0,Shenzhen A,2,0,-1,gu,1,1,1,100,100,1000000,0.003,5,";
// Sixteen values: the last one is absent, which makes the entry incomplete.
const char* kSixteenCommas = "1,900,1,3,Shanghai B,3,1,-1,gu,1,1,1,100,100,1000000,0.003";

// Writes count as given, whatever the number of entries, so a case can announce more or fewer than
// it holds. Keys are numbered from 1 and padded to four digits, as in SC_0001.
QByteArray table(int count, std::initializer_list<const char*> entries)
{
    QByteArray text = "[SCINFO]\r\nSC_NUM=" + QByteArray::number(count) + "\r\n";
    int k = 1;
    for (const char* entry : entries)
        text += "SC_" + QByteArray::number(k++).rightJustified(4, '0') + "=" + entry + "\r\n";
    return text;
}

} // namespace

TEST(ScInfo, ReadsEntriesInFileOrderWithBlanksRemoved)
{
    ScInfo info;
    info.loadScInfosFromText(table(2, {kShanghaiA, kShenzhenA}));
    EXPECT_TRUE(info.m_bHasSCStruc);
    ASSERT_EQ(info.m_scinfos.size(), 2);
    const ScStrucInfo& first = info.m_scinfos[0];
    EXPECT_EQ(first.setcode, 1);
    EXPECT_EQ(first.zqdm, "60");
    EXPECT_EQ(first.lbname, "ShanghaiA");
    EXPECT_EQ(first.nzhlb, 1);
    EXPECT_EQ(first.nxsflag, 2);
    EXPECT_EQ(first.ngzbz, -1);
    EXPECT_EQ(first.jldw, "gu");
    EXPECT_EQ(first.nsbxx, 100);
    EXPECT_EQ(first.nsbsx, 1000000);
    // Neither text nor binary fraction is exact for 0.003, hence the comparison with a small
    // tolerance.
    EXPECT_FLOAT_EQ(first.fyj, 0.003f);
    EXPECT_FLOAT_EQ(first.fqbj, 5.5f);
    // Kept as text; as a number "00" would lose its zeros.
    EXPECT_EQ(info.m_scinfos[1].zqdm, "00");

    // Loading again replaces the table.
    info.loadScInfosFromText(table(2, {kShanghaiA, kShenzhenA}));
    // Two entries, not four.
    EXPECT_EQ(info.m_scinfos.size(), 2);
}

TEST(ScInfo, IncompleteEntriesAndCounts)
{
    // The flag and the entries are stated separately because a table can be present and still have
    // no complete entry, as one row shows.
    struct Case {
        const char* name;
        QByteArray text;
        bool hasTable;
        QStringList prefixes;
    };
    // In the first row the incomplete middle entry is passed over and reading goes on to the
    // third. In the second, three are announced but two keys exist, and only "60" is kept; with a
    // count of 2 the same entries both load.
    const Case cases[] = {
        {"entry with sixteen values skipped", table(3, {kShanghaiA, kSixteenCommas, kShenzhenA}), true,
         {"60", "00"}},
        {"count beyond the keys present", table(3, {kShanghaiA, kShenzhenA}), true, {"60"}},
        {"zero count", table(0, {kShanghaiA}), false, {}},
        {"no count key", QByteArray("SC_0001=") + kShanghaiA, false, {}},
        {"no first entry", QByteArray("SC_NUM=1\r\n"), false, {}},
        {"positive count, nothing complete", table(1, {kSixteenCommas}), true, {}},
        {"not 7-bit text", table(1, {kShanghaiA}) + "\xe6\xb2\xaa", false, {}},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, so nothing left by an earlier load can satisfy a later one.
        ScInfo info;
        info.loadScInfosFromText(c.text);
        EXPECT_EQ(info.m_bHasSCStruc, c.hasTable) << c.name;
        QStringList prefixes;
        for (const ScStrucInfo& entry : info.m_scinfos)
            prefixes.append(entry.zqdm);
        // Comparing the whole list checks number, identity and order at once.
        EXPECT_EQ(prefixes, c.prefixes) << c.name;
    }
}

TEST(ScInfo, AnnouncedCountBeyondTheFileReservesOnlyWhatIsThere)
{
    // The largest count, and one whose reservation would take gigabytes.
    for (const qint32 count : {2147483647, 66666616}) {
        ScInfo info;
        info.loadScInfosFromText(table(count, {kShanghaiA, kShenzhenA}));
        EXPECT_TRUE(info.m_bHasSCStruc) << count;
        // The second entry waits for a third key that never comes.
        ASSERT_EQ(info.m_scinfos.size(), 1) << count;
        EXPECT_EQ(info.m_scinfos[0].zqdm, "60");
        // The bound is tied to the two entries in the text, not to the announced count.
        EXPECT_LT(info.m_scinfos.capacity(), 16) << count;
    }
}

TEST(ScInfo, BundleFileAndMissingFile)
{
    QTemporaryDir dir;
    platform::Bundle::setResourceRoot(dir.path());
    ScInfo info;
    info.loadScInfos();
    EXPECT_FALSE(info.m_bHasSCStruc);
    ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(QStringLiteral("scinfo2.ini")), table(1, {kShenzhenA})));
    // The same object is used again: a load that found no file does not prevent a later one.
    info.loadScInfos();
    EXPECT_TRUE(info.m_bHasSCStruc);
    EXPECT_EQ(info.m_scinfos.size(), 1);
    platform::Bundle::setResourceRoot(QString());
}

// Loading the broker configuration: a table of document fixtures, the bundle file and the log.

#include "client/records/QsConfig.h"
#include "client/records/ScInfo.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

namespace {

// Pastes inner unchanged between the tags of one fixed item, so a fragment becomes that item's
// children and must be well-formed by itself. An empty fragment leaves an item with attributes
// only.
QByteArray document(const char* inner)
{
    // The explicit QByteArray turns each following + into a concatenation that copies; two plain
    // literals could not be added.
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><Classification>"
                      "<ITEM QsTag=\"测试证券\" ClassificationName=\"标准\" QsId=\"77\" QsJc=\"CSZQ\">") +
           inner + "</ITEM></Classification></Root>";
}

// One row of the table. The name also becomes part of the test's name, so it must be unique among
// the rows and hold only letters, digits or underscores.
struct LoaderCase {
    const char* name;
    QByteArray xml;
    // Returns void because the ASSERT macros need that. A fatal failure leaves only the lambda,
    // which is enough, since nothing follows the call in the test body.
    std::function<void(const JyConfig&)> check;
};

// GoogleTest finds this through the argument's namespace when it prints a parameter, so it has to
// stay beside LoaderCase. Without it a failure would show the object's raw bytes.
void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }

// Needs no set-up: the rows hand their bytes straight to the parser and touch no file.
class LoaderTable : public ::testing::TestWithParam<LoaderCase> {};

} // namespace

TEST_P(LoaderTable, Loads)
{
    // Kept in a local because the check receives a reference into it; the assertion below ends the
    // test before an empty optional could be dereferenced.
    const std::optional<JyConfig> config = QsConfig::parseConfiguration(GetParam().xml);
    ASSERT_TRUE(config);
    GetParam().check(*config);
}

// The closing lambda names each instance after its row instead of its index, so a row can be
// picked by filter, for example QsConfig/LoaderTable.Loads/BranchMapRanges.
INSTANTIATE_TEST_SUITE_P(
    QsConfig, LoaderTable,
    ::testing::Values(
        LoaderCase{"IdentityAndDefaults", document(""),
                   [](const JyConfig& c) {
                       EXPECT_EQ(c.qsmc, "测试证券");
                       EXPECT_EQ(c.classfication, "标准");
                       EXPECT_EQ(c.qsid, 77);
                       EXPECT_EQ(c.qsjc, "CSZQ");
                       // With no site elements at all the three flags are expected to be true.
                       // That differs from an element that is present but lacks the attribute,
                       // which gives false in a later row.
                       EXPECT_TRUE(c.bfindbestSite && c.bfindbestVipSite && c.bfindbesthqSite);
                       // These records exist only if their element does, so code that uses them
                       // has to test them before dereferencing.
                       EXPECT_FALSE(c.hqParams || c.network || c.pmisc || c.vyybs || c.zxLinks);
                       // Without security modes the one default mode is offered.
                       ASSERT_EQ(c.secure.size(), 1);
                       EXPECT_EQ(c.secure[0].ntype, 0);
                       EXPECT_EQ(c.secure[0].sname, "澄岳轩加密");
                   }},
        LoaderCase{"SitesSplitByHostType",
                   document("<Site bfindbest=\"yes\">"
                            "<ITEM Name=\"a\" Address=\"127.0.0.1\" Port=\" 7708\" HostType=\"0\" TradVer=\"1\"/>"
                            "<ITEM Name=\"b\" Address=\"127.0.0.2\" Port=\"7708abc\" HostType=\"2\" Weight=\"5\"/>"
                            "<ITEM Name=\"c\" Address=\"127.0.0.3\" Port=\"abc\" HostType=\"0\" yybids=\"1,2\"/>"
                            "</Site><HQSite bfindbest=\"0\"><ITEM Name=\"q\" Address=\"127.0.0.1\" Port=\"7709\" "
                            "TradVer=\"YES\"/></HQSite>"),
                   [](const JyConfig& c) {
                       EXPECT_TRUE(c.bfindbestSite);
                       // Sites a and c have HostType 0 and b has 2. The split keeps document order
                       // within a list, so c, the third item, is found at index 1 here.
                       ASSERT_EQ(c.tradesite.size(), 2);
                       ASSERT_EQ(c.xytradesite.size(), 1);
                       // The leading blank in " 7708" does not spoil the number.
                       EXPECT_EQ(c.tradesite[0].nport, 7708);
                       EXPECT_TRUE(c.tradesite[0].tradever);
                       // "7708abc" yields the digits it begins with, 7708, while "abc" begins with
                       // none and yields 0 below.
                       EXPECT_EQ(c.xytradesite[0].nport, 7708);
                       EXPECT_EQ(c.xytradesite[0].weight, 5);
                       EXPECT_EQ(c.tradesite[1].nport, 0);
                       EXPECT_EQ(c.tradesite[1].yybids, "1,2");
                       // None of this site's attributes supplies a time, so -1 marks one that has
                       // not been measured or set, as distinct from 0.
                       EXPECT_EQ(c.tradesite[1].ntime, -1.0);
                       EXPECT_FALSE(c.bfindbesthqSite);
                       ASSERT_EQ(c.hqsite.size(), 1);
                       EXPECT_FALSE(c.hqsite[0].tradever); // not read for quote sites
                   }},
        LoaderCase{"OnlySecondHostSitesLeaveTradeListEmpty",
                   document("<Site><ITEM Address=\"x\" HostType=\"1\"/></Site>"),
                   [](const JyConfig& c) {
                       EXPECT_FALSE(c.bfindbestSite); // element present, attribute missing
                       EXPECT_TRUE(c.tradesite.isEmpty());
                       // HostType 1 lands in the same list as HostType 2 in the row above, so only
                       // the 0 sites are expected in the trade list.
                       EXPECT_EQ(c.xytradesite.size(), 1);
                   }},
        LoaderCase{"EmptyHqParamsReadsZerosButKeepsSpans", document("<HqParams/>"),
                   [](const JyConfig& c) {
                       // An element with no attributes still creates its record; only a missing
                       // element leaves the pointer unset.
                       ASSERT_TRUE(c.hqParams);
                       EXPECT_FALSE(c.hqParams->bautocheckfast);
                       EXPECT_FALSE(c.hqParams->bautorefreshhq);
                       EXPECT_EQ(c.hqParams->nhqrefreshspan, 0);
                       EXPECT_EQ(c.hqParams->nfontsize, 0);
                       // An absent number reads as 0, as the font size shows, so the 10 here and
                       // the 30 below have to come from the record's own starting values.
                       EXPECT_EQ(c.hqParams->nsortrefreshspan, 10);
                       EXPECT_EQ(c.hqParams->njylockspan, 30);
                   }},
        LoaderCase{"GridColumnsWithMissingEmptyAndZeroSortId",
                   document("<GridParams><ITEM id=\"1\" name=\"代码\" width=\"80\" showFlag=\"YES\" fixFlag=\"1\" "
                            "marketFlag=\"2\"/><ITEM id=\"2\" sortid=\"\"/><ITEM id=\"3\" sortid=\"0\"/>"
                            "</GridParams>"),
                   [](const JyConfig& c) {
                       // An item that lacks most attributes still takes its place in the array,
                       // which keeps the indexes below in step with the document.
                       ASSERT_EQ(c.gridCellInfoArray.size(), 3);
                       const GridCellInfo& first = c.gridCellInfoArray[0];
                       EXPECT_EQ(first.cellName, "代码");
                       EXPECT_EQ(first.cellWidth, 80);
                       // Two spellings of true, "YES" and "1", are mixed on purpose in one item.
                       EXPECT_TRUE(first.cellShowFlag && first.cellFixFlag);
                       EXPECT_EQ(first.cellMarktet, 2);
                       // The first item has no sortid, the second an empty one and the third "0".
                       // The first two give -1 and the third 0, so a column without a sort id
                       // stays distinct from one whose id is zero. A plain number read would give
                       // 0 for all three.
                       EXPECT_EQ(first.cellSortID, -1);
                       EXPECT_EQ(c.gridCellInfoArray[1].cellSortID, -1);
                       EXPECT_EQ(c.gridCellInfoArray[2].cellSortID, 0);
                   }},
        LoaderCase{"BranchMapRanges",
                   document("<BranchMap HEADLEN=\"4\" MAXACCOUNTLEN=\"12\"><yybs>"
                            "<ITEM ID=\"1\" Prefix=\"1-5;7-9;\"/><ITEM ID=\"2\" Prefix=\"1-5\"/>"
                            "<ITEM ID=\"3\" Prefix=\"1-1;2-2;3-3;4-4;5-5;6-6;7-7;8-8;9-9;10-10;11-11;\"/>"
                            "<ITEM ID=\"4\" Prefix=\"junk;20-30;\"/></yybs></BranchMap>"),
                   [](const JyConfig& c) {
                       ASSERT_TRUE(c.vyybs);
                       EXPECT_EQ(c.vyybs->headlen, 4);
                       EXPECT_EQ(c.vyybs->maxaccountlen, 12);
                       ASSERT_EQ(c.vyybs->yybrange.size(), 4);
                       const YybRange& two = c.vyybs->yybrange[0];
                       // "1-5;7-9;" is cut at its semicolons into two ranges, and index 1 holds 7
                       // to 9.
                       EXPECT_EQ(two.nRealNum, 2);
                       EXPECT_EQ(two.GetStartRange(1), 7);
                       EXPECT_EQ(two.GetEndRange(1), 9);
                       EXPECT_EQ(c.vyybs->yybrange[1].nRealNum, 0); // no closing semicolon
                       // Eleven closed ranges are given and ten kept. Index 9 therefore holds
                       // 10-10, and 11-11 is dropped without failing the load.
                       EXPECT_EQ(c.vyybs->yybrange[2].nRealNum, 10);
                       EXPECT_EQ(c.vyybs->yybrange[2].GetEndRange(9), 10);
                       EXPECT_EQ(c.vyybs->yybrange[3].nRealNum, 1); // a segment without "-" is skipped
                       // The skipped segment leaves no gap: 20-30 is stored at index 0, not 1.
                       EXPECT_EQ(c.vyybs->yybrange[3].GetStartRange(0), 20);
                   }},
        LoaderCase{"StyleFqGoesToVersionRecord",
                   document("<VersionParams hostupdate=\"1\" zxupdate=\"4\"/><StyleParams colorStyle=\"3\" "
                            "fqStyle=\"2\"/>"),
                   [](const JyConfig& c) {
                       ASSERT_TRUE(c.versionParams && c.styleParams);
                       // The 2 is written as fqStyle on the style element but is expected in the
                       // version record, while the style record's field of the same name stays 0.
                       // The four attributes carry different numbers, 1, 4, 3 and 2, so a mix-up
                       // would show.
                       EXPECT_EQ(c.versionParams->blzdone, 2);
                       EXPECT_EQ(c.versionParams->hostUpdate, 1);
                       EXPECT_EQ(c.versionParams->zxUpdate, 4);
                       EXPECT_EQ(c.styleParams->colorStyle, 3);
                       EXPECT_EQ(c.styleParams->blzdone, 0);
                   }},
        LoaderCase{"StyleFqDroppedWithoutVersionRecord", document("<StyleParams fqStyle=\"2\"/>"),
                   [](const JyConfig& c) {
                       // The style record is made all the same, and its fqStyle does not bring a
                       // version record into being.
                       EXPECT_TRUE(c.styleParams);
                       EXPECT_FALSE(c.versionParams);
                   }},
        LoaderCase{"NetworkLinksLoginAndVersions",
                   document("<Network><Timeout JobTimeout=\"30\" ConnectTimeout=\"6\"/></Network>"
                            "<ZxLinks mainName=\"资讯\" mainUrl=\"http://127.0.0.1/\"><ITEM name=\"a\" url=\"u\"/>"
                            "</ZxLinks><JyParams lockscreenspan=\"15\"/><LOGINSET buse=\"1\" AuthType=\"2\"/>"
                            "<UpdateInfo MainVer=\"1.0\" AssVer=\"2.0\" UpdateTag=\"t\"/><MachInfo MainVer=\"3.0\"/>"
                            "<LoginMode><ITEM AccountType=\"0\" Prompt=\"深A\"/></LoginMode>"
                            "<Branch><ITEM ID=\"12\" Name=\"营业部\" AutoFill=\"1\"/></Branch>"
                            "<SecurityMode><ITEM SecurityType=\"1\" Prompt=\"口令\"/></SecurityMode>"
                            "<Misc><Option MustAccountLen=\"8\" SUPPORTLIMITMOD=\"Yes\" UrlApplyAuthPass=\"a\"/>"
                            "</Misc>"),
                   [](const JyConfig& c) {
                       ASSERT_TRUE(c.network);
                       EXPECT_EQ(c.network->njobtimeout, 30);
                       EXPECT_EQ(c.network->nconnecttimeout, 6);
                       // Checks the outer record before the inner link, since the lines below
                       // dereference both.
                       ASSERT_TRUE(c.zxLinks && c.zxLinks->mainlink);
                       EXPECT_EQ(c.zxLinks->mainlink->zxname, "资讯");
                       // The main link comes from the element's own attributes and is not counted
                       // among the items.
                       EXPECT_EQ(c.zxLinks->linkItems.size(), 1);
                       EXPECT_EQ(c.jyParams->nlockscreenspan, 15);
                       EXPECT_EQ(c.loginsets->authtype, 2);
                       EXPECT_EQ(c.fversion, "1.0");
                       EXPECT_EQ(c.updatetag, "t");
                       EXPECT_EQ(c.fversion_mac, "3.0");
                       // The machine element gives only a main version. Its missing second version
                       // stays empty and does not fall back to the "2.0" of the update element.
                       EXPECT_TRUE(c.assversion_mac.isEmpty());
                       EXPECT_EQ(c.loginmode[0].zhlx, 0);
                       // The branch id is kept as text, unlike the numeric qsid.
                       EXPECT_EQ(c.yybs[0].yybid, "12");
                       EXPECT_EQ(c.yybs[0].autofill, 1);
                       // A listed mode takes the place of the default one: the size is still 1,
                       // but the type is now 1, not 0.
                       ASSERT_EQ(c.secure.size(), 1);
                       EXPECT_EQ(c.secure[0].ntype, 1);
                       EXPECT_EQ(c.pmisc->mustaccountlen, 8);
                       EXPECT_TRUE(c.pmisc->bsupportlimitmode);
                   }},
        LoaderCase{"NetworkWithoutTimeoutHasZeroTimeouts", document("<Network/><SecurityMode/>"),
                   [](const JyConfig& c) {
                       ASSERT_TRUE(c.network);
                       // The record depends on the outer element alone; without the inner Timeout
                       // its figures are 0.
                       EXPECT_EQ(c.network->njobtimeout, 0);
                       ASSERT_EQ(c.secure.size(), 1); // an empty element still gives the default mode
                   }},
        LoaderCase{"FirstClassificationItemWins",
                   "<Root><Classification><ITEM QsId=\"1\"/></Classification>"
                   "<Classification><ITEM QsId=\"2\"/></Classification></Root>",
                   [](const JyConfig& c) { EXPECT_EQ(c.qsid, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QsConfig, BooleanAttributeSpellings)
{
    // The first element names std::pair and the braces after it take their type from that. "true"
    // and "2" are expected to be false, so the reader matches certain spellings and does not test
    // for a nonzero number.
    for (auto [text, expected] : {std::pair{"YES", true}, {"yes", true}, {"Yes", true}, {"1", true},
                                  {"true", false}, {"0", false}, {"2", false}, {"", false}}) {
        // The joined fragment converts to a character pointer into a temporary. That is fine
        // because document() copies the text before the full expression ends.
        const QByteArray xml = document(QByteArray("<Site bfindbest=\"") + text + "\"/>");
        EXPECT_EQ(QsConfig::parseConfiguration(xml)->bfindbestSite, expected) << text;
    }
}

TEST(QsConfig, UnreadableDocumentsGiveNothing)
{
    EXPECT_FALSE(QsConfig::parseConfiguration(QByteArray()));
    // ITEM and Classification are never closed here, whereas the next document is well-formed and
    // fails for want of a Classification element.
    EXPECT_FALSE(QsConfig::parseConfiguration("<Root><Classification><ITEM></Root>"));
    EXPECT_FALSE(QsConfig::parseConfiguration("<Root><Other><ITEM/></Other></Root>"));
    // The bytes FF and FE never occur in UTF-8. The same document without them loads in the first
    // row of the table, so they alone cause the refusal.
    EXPECT_FALSE(QsConfig::parseConfiguration(document("") + "\xff\xfe"));
    // A document declaring an external entity still loads; the entity is neither fetched nor substituted.
    const QByteArray withEntity = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                                  "<Root><Classification><ITEM QsJc=\"a\">&x;</ITEM></Classification></Root>";
    const auto config = QsConfig::parseConfiguration(withEntity);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->qsjc, "a");
}

// Points both roots into a temporary folder, so these tests neither read the application's own
// bundle nor write to the user's folders. The roots are static and outlive a test, which is why
// they are reset afterwards.
class QsConfigFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(dir.isValid());
        // Only paths are set; nothing is created, so a test starts without a bundle file unless it
        // writes one.
        platform::Bundle::setResourceRoot(dir.filePath(QStringLiteral("bundle")));
        platform::UserFolders::setRoot(dir.filePath(QStringLiteral("home")));
    }
    void TearDown() override
    {
        platform::Bundle::setResourceRoot(QString());
        platform::UserFolders::setRoot(QString());
    }
    // Each test has its own folder. As a member it is removed after TearDown, when the roots no
    // longer point into it.
    QTemporaryDir dir;
};

TEST_F(QsConfigFiles, MissingFileLeavesNoConfigurationButALogPath)
{
    // Constructing the object is enough to attempt the load; no separate call is made.
    const QsConfig config;
    EXPECT_TRUE(config.jyconfigs.isEmpty());
    // The log path does not depend on a configuration having been found.
    EXPECT_EQ(config.logcachefile, dir.filePath(QStringLiteral(
                                       "home/ApplicationSupport/mwpd_macosx/Library/Caches/rorudur/RVKM/T0002/"
                                       "wtdata/log.txt")));
}

TEST_F(QsConfigFiles, BundleFileLoadsOneConfigurationAndReloadReplacesIt)
{
    // Has to come before the constructor, which reads the file.
    ASSERT_TRUE(platform::writeFileAtomically(dir.filePath(QStringLiteral("bundle/eTrade.xml")), document("")));
    QsConfig config;
    ASSERT_EQ(config.jyconfigs.size(), 1);
    EXPECT_EQ(config.jyconfigs[0].qsid, 77);
    config.loadjyconfig();
    // Stays at 1, not 2: a reload does not append to the list.
    EXPECT_EQ(config.jyconfigs.size(), 1);
}

TEST_F(QsConfigFiles, LogLinesAreAppendedWithTimeAndCarriageReturnInAPrivateFolder)
{
    QsConfig config;
    // The mask belongs to the whole process, so the old one is put back right after the first log
    // line, the one that creates the folders and the file. Under 022 they would by default get
    // modes 755 and 644, so tighter modes can only come from the logging code.
    const mode_t mask = ::umask(022); // a default mode that others could read
    config.SetLog(QStringLiteral("connected"));
    ::umask(mask);
    // The second entry goes through the other method and must continue the same file in the same
    // form.
    config.writeLog(QStringLiteral("登录"));
    // A missing file becomes empty text, so the match below fails with a message.
    const QString text = QString::fromUtf8(platform::readWholeFile(config.logcachefile).value_or(QByteArray()));
    // A line is eight digits, a colon, six digits, "---/", the text and a carriage return with no
    // line feed. The anchors allow exactly two such lines.
    static const QRegularExpression lines(
        QStringLiteral("^\\d{8}:\\d{6}---/connected\\r\\d{8}:\\d{6}---/登录\\r$"));
    EXPECT_TRUE(lines.match(text).hasMatch()) << text.toStdString();

    // The firm's folder and those below it are created for the user alone, like the cache folders.
    const QFileInfo log(config.logcachefile);
    // Clears the owner's read and write bits and expects nothing to remain. Mode 600 gives 0,
    // while 644 would leave the group and other read bits.
    EXPECT_EQ(log.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), 0);
    // Climbs from wtdata through T0002 and RVKM and stops on reaching rorudur, whose own mode is
    // not examined.
    for (QDir folder = log.dir(); folder.dirName() != QLatin1String("rorudur"); folder.cdUp()) {
        // Write bits are not listed because the mask 022 already denies them to group and others.
        EXPECT_EQ(QFileInfo(folder.path()).permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                            QFile::ExeOther),
                  0)
            << folder.path().toStdString();
    }
}

// The files the application ships load as the firm the loopback servers play.
TEST(ShippedResources, ConfigurationAndMarketStructureLoad)
{
    // There is no fixture here, so the test sets the root itself and resets it at the end.
    platform::Bundle::setResourceRoot(QStringLiteral(QH_SOURCE_RESOURCES_DIR));
    const QsConfig config;
    // The figures from here on describe the shipped files and must be changed together with them.
    ASSERT_EQ(config.jyconfigs.size(), 1);
    const JyConfig& firm = config.jyconfigs[0];
    EXPECT_EQ(firm.qsjc, "QHZQ");
    ASSERT_FALSE(firm.hqsite.isEmpty());
    EXPECT_EQ(firm.hqsite[0].ip, "127.0.0.1");
    EXPECT_EQ(firm.tradesite.size(), 1);
    EXPECT_EQ(firm.xytradesite.size(), 1);
    EXPECT_EQ(firm.network->njobtimeout, 25);

    // Reads its table from the same resource root, so it has to run before the reset.
    ScInfo table;
    table.loadScInfos();
    EXPECT_TRUE(table.m_bHasSCStruc);
    EXPECT_EQ(table.m_scinfos.size(), 19);
    platform::Bundle::setResourceRoot(QString());
}

// Archive round trips of the configuration, account and login records: each writes exactly its keys, and a
// decoded record archives again to the same bytes, so every archived field (absent and empty texts apart)
// survives. The quirks of individual records follow the table.

#include "client/records/BankFundRecords.h"
#include "client/records/BrokerConfig.h"
#include "client/records/HolderRecords.h"
#include "client/records/LoginSiteRecords.h"

#include <gtest/gtest.h>

#include <QCborMap>

#include <functional>

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {

// One record type's row. The type itself is hidden in decodeAndArchive, so that records of
// unrelated types fit into a single vector and share the three tests below.
struct RoundTripCase {
    // Becomes the last part of the test name, so it has to be unique and made of letters and
    // digits.
    std::string name;
    // The complete set of keys in whatever order; the test sorts before comparing.
    QStringList keys;
    QCborMap archived;
    QByteArray written; // the record's archive written straight to bytes, without the map
    // Decodes the given map into the record's type and archives the result again.
    std::function<QCborMap(const QCborMap&)> decodeAndArchive;
};

// GoogleTest finds this by argument lookup and prints the name; without it a failure would dump
// the struct's raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// Archives the sample twice, first to a map and then straight to bytes. Archiving can change a
// record: HttpProxyInfo empties its null words. A proxy sample with an absent address would
// therefore give null in the map and an empty text in the bytes.
template <platform::Archivable T>
RoundTripCase roundTrip(std::string name, T sample, QStringList keys)
{
    const QCborMap archived = KeyedArchiver::archive(sample);
    // The lambda captures nothing but knows the type, which is how the row remembers what to
    // decode.
    return {std::move(name), std::move(keys), archived, KeyedArchiver::archiveBytes(sample),
            [](const QCborMap& map) { return KeyedArchiver::archive(T::initWithCoder(KeyedUnarchiver(map))); }};
}

// A fixed time in UTC with no milliseconds, so the archived bytes don't depend on the clock or the
// time zone of the machine.
const QDateTime kSaved(QDate(2026, 12, 11), QTime(15, 2, 3), Qt::UTC);

// Sets the fields that are archived. The search results are left alone here, because they don't
// belong to the archive.
TradeSite sampleSite(const char* ip)
{
    TradeSite site;
    site.nport = 7709;
    site.weight = 3;
    site.hosttype = 1;
    site.tradever = true;
    site.sname = QStringLiteral("电信主站");
    site.ip = QString::fromLatin1(ip);
    site.yybids = QStringLiteral(""); // empty, not absent
    return site;
}

// Mixes the three states a text can have: filled, absent in xwdm and empty in memo.
GdmxInfo sampleHolder(qint32 type, const char* code)
{
    GdmxInfo info;
    info.wttype = type;
    info.specTrade = 2;
    info.bxyjygd = true;
    info.gdmc = QStringLiteral("张三");
    info.gddm = QString::fromLatin1(code);
    info.zjzh = QStringLiteral("10086");
    info.xwdm = QString(); // absent
    info.memo = QStringLiteral("");
    return info;
}

// Fractions are chosen to test the number types: 1e12 + 0.25 is exact in a double but not in a
// float, so a decoder that went through float would change the bytes.
JjdmInfo sampleFundCode()
{
    JjdmInfo code;
    code.njjbs = 4;
    code.zdcyfe = 100.5f;
    code.zgshfe = 1e12 + 0.25;
    code.jjjz = 1.234f;
    code.grzdsgje = 1000;
    code.frzdsgje = 50000;
    code.njjjyzt = 1;
    code.jjgsdm = QStringLiteral("98");
    code.jjdm = QStringLiteral("000001");
    code.jjmc = QStringLiteral("成长基金");
    code.jjjyzt = QStringLiteral("募集期");
    return code;
}

// bsavezh is false here while a new LoginInfo has true, so the sample doesn't rest on the
// defaults.
LoginInfo sampleLogin(qint32 type, const char* account)
{
    LoginInfo info;
    info.bsavezh = false;
    info.naqfs = 2;
    info.m_loginWtType = type;
    info.m_rawzjzh = QString::fromLatin1(account);
    info.m_rawbranchid = QStringLiteral("0012");
    info.m_strzhlx = QString();
    return info;
}

// Builds the table when the suite is instantiated. Neighbouring fields get different values where
// possible, so that a field decoded from another one's key changes the second archive.
std::vector<RoundTripCase> cases()
{
    HqParamInfo hq;
    hq.bautocheckfast = false;
    hq.nhqrefreshspan = 7;
    hq.nsortrefreshspan = 9;
    hq.nfontsize = 14;
    // Must be at least 1. Decoding raises smaller spans to 1, so a sample with 0 would not archive
    // back to the same bytes.
    hq.njylockspan = 5;

    ZxLinkInfo links;
    // The main link is optional. This row has one, and its items include an absent address and an
    // empty name.
    links.mainlink = ZxLinks{QStringLiteral("资讯"), QStringLiteral("http://127.0.0.1/zx")};
    links.linkItems = {ZxLinks{QStringLiteral("公告"), QString()}, ZxLinks{QStringLiteral(""), QStringLiteral("x")}};
    // Without a main link the key ZxLinkInfomainlink must still be written, as the same key list
    // in the table demands.
    ZxLinkInfo noMain;
    noMain.linkItems = {ZxLinks{}};

    GdInfo holders;
    // Holders are held by shared pointers; the archive must contain the records behind them, in
    // list order.
    holders.gddms = {std::make_shared<GdmxInfo>(sampleHolder(0, "0001234567")),
                     std::make_shared<GdmxInfo>(sampleHolder(1, "A123456789"))};
    holders.savedate = kSaved;

    // Its date is stored under GdInfosavedate, the key GdInfo uses too, and the lists under
    // szGpdlm and shGpdlm. Renaming a key to match the type would make stored archives unreadable.
    GpdmlInfo codes;
    codes.szGPArray = {StockInfo{0, QStringLiteral("000001"), QStringLiteral("平安银行"), QStringLiteral("PAYH")}};
    codes.shGPArray = {StockInfo{1, QStringLiteral("600000"), QString(), QStringLiteral("")}};
    codes.savedate = kSaved;

    Yhxxmx bank{1, 2, 3, 4, QStringLiteral("03"), QStringLiteral("农业银行"), QStringLiteral("6228"), QString()};
    YhxxInfo banks;
    banks.bqueryyhflag = true; // not archived: decodes NO, so the re-archived bytes still match
    banks.savedate = kSaved;
    // A filled entry next to a default one, so that a nested record without content is covered as
    // well.
    banks.yhmxs = {bank, Yhxxmx{}};

    // Nests three lists of different record types. Their first elements also serve as the samples
    // for the rows of JjgsInfo and JjZhInfo.
    JjInfo funds;
    funds.jjgsinfo = {JjgsInfo{4, QStringLiteral("98"), QStringLiteral("基金公司"), QStringLiteral("98 基金公司")}};
    funds.jjzhinfo = {JjZhInfo{QStringLiteral("98"), QString(), QStringLiteral("J01"), QStringLiteral("李四"),
                               QStringLiteral("")}};
    funds.jjdminfo = {sampleFundCode()};
    funds.savedate = kSaved;

    MultizhLogininfo logins;
    logins.zhinfos = {sampleLogin(8, "10086"), sampleLogin(0, "0001234567")};

    TradeSiteInfo sites;
    // Here bfindbest is archived, unlike the field of the same name in TradeSite, which the
    // table's key list leaves out.
    sites.bfindbest = true;
    sites.nlastindex = 1;
    sites.tradesites = {sampleSite("127.0.0.1"), sampleSite("127.0.0.2")};

    // Four different amounts and two dates three days apart, so exchanged counters or dates would
    // show.
    DataLitj traffic{1.5f, 2.5f, 3.5f, 4.5f, kSaved, kSaved.addDays(-3)};

    // The password isn't set, yet its key is expected in the archive; what happens to a real
    // password is tested further down.
    HttpProxyInfo proxy;
    proxy.beUsedFlag = true;
    proxy.httpProxyAddress = QStringLiteral("127.0.0.1");
    proxy.httpProxyPort = QStringLiteral("3128");
    proxy.httpProxyUsername = QStringLiteral("user");

    GridCellInfo cell;
    cell.cellID = 3;
    cell.cellName = QStringLiteral("现价");
    cell.cellSortID = -1;
    gridCellInfoForCache grid{{cell, GridCellInfo{}}};

    // Each row lists its keys in full. A newly archived field needs its key added here, otherwise
    // WritesExactlyItsKeys fails.
    return {
        roundTrip("TradeSite", sampleSite("127.0.0.1"),
                  {"TradeSitenport", "TradeSiteweight", "TradeSitehosttype", "TradeSitetradever", "TradeSitesname",
                   "TradeSiteip", "TradeSiteyybids"}),
        roundTrip("HqParamInfo", hq,
                  {"HqParamInfobautocheckfast", "HqParamInfobautorefreshhq", "HqParamInfonhqrefreshspan",
                   "HqParamInfonsortrefreshspan", "HqParamInfonfontsize", "HqParamInfonjylockspan"}),
        roundTrip("ZxLinks", ZxLinks{QStringLiteral("行情"), QString()}, {"ZxLinksname", "ZxLinksurl"}),
        roundTrip("ZxLinkInfo", links, {"ZxLinkInfomainlink", "ZxLinkInfolinkItems"}),
        roundTrip("ZxLinkInfoWithoutMain", noMain, {"ZxLinkInfomainlink", "ZxLinkInfolinkItems"}),
        roundTrip("JyParamInfo", JyParamInfo{15}, {"JyParamInfonhqrefreshspan"}),
        roundTrip("VersionParam", VersionParam{1, 2, 3, 4, 5, 6, 7},
                  {"VersionParamversionID", "VersionParamhostUpdate", "VersionParamriskUpdate",
                   "VersionParamserviceUpdate", "VersionParamzxUpdate", "VersionParamblzdone",
                   "VersionParamblzdtwo"}),
        roundTrip("StyleParams", StyleParams{1, 2, 3, 4, 5, 6},
                  {"StyleParamcolorStyle", "StyleParampaomaStyle", "StyleParamlanStyle", "StyleParambackStyle",
                   "StyleParamblzdone", "StyleParamblzdtwo"}),
        roundTrip("GdmxInfo", sampleHolder(12, "0099"),
                  {"GdmxInfowttype", "GdmxInfospecTrade", "GdmxInfobxyjygd", "GdmxInfogdmc", "GdmxInfogddm",
                   "GdmxInfozjzh", "GdmxInfoxwdm", "GdmxInfomemo"}),
        roundTrip("GdInfo", holders, {"GdInfogddms", "GdInfosavedate"}),
        roundTrip("GpdmlInfo", codes, {"szGpdlm", "shGpdlm", "GdInfosavedate"}),
        roundTrip("Yhxxmx", bank,
                  {"Yhxxmxyhdm", "Yhxxmxyhmc", "Yhxxmxyhzh", "Yhxxmxzjzh", "Yhxxmxbz", "Yhxxmxzrmm", "Yhxxmxzcmm",
                   "Yhxxmxyhyemm"}),
        roundTrip("YhxxInfo", banks, {"YhxxInfoyhmxs", "YhxxInfosavedate"}),
        roundTrip("JjgsInfo", funds.jjgsinfo[0],
                  {"JjgsInfonjjbs", "JjgsInfojjgsdm", "JjgsInfojjgsmc", "JjgsInfojjgsdesc"}),
        roundTrip("JjZhInfo", funds.jjzhinfo[0],
                  {"JjZhInfojjgsdm", "JjZhInfojjgsmc", "JjZhInfojjzh", "JjZhInfokhmc", "JjZhInfozjhm"}),
        roundTrip("JjdmInfo", sampleFundCode(),
                  {"JjdmInfozdcyfe", "JjdmInfozgshfe", "JjdmInfojjjz", "JjdmInfogrzdsgje", "JjdmInfofrzdsgje",
                   "JjdmInfonjjjyzt", "JjdmInfonjjbs", "JjdmInfojjgsdm", "JjdmInfojjdm", "JjdmInfojjmc",
                   "JjdmInfojjjyzt"}),
        roundTrip("JjInfo", funds, {"JjInfojjgsinfo", "JjInfojjzhinfo", "JjInfojjdminfo", "JjInfosavedate"}),
        roundTrip("LoginInfo", sampleLogin(0, "0001234567"),
                  {"LoginInfobsavezh", "LoginInfonaqfs", "LoginInfom_loginWtType", "LoginInfom_rawzjzh",
                   "LoginInfom_rawbranchid", "LoginInfom_strzhlx"}),
        roundTrip("MultizhLogininfo", logins, {"MultizhLogininfozhinfos"}),
        roundTrip("TradeSiteInfo", sites,
                  {"TradeSiteInfobfindbest", "TradeSiteInfonlastindex", "TradeSiteInfotradesites"}),
        roundTrip("DataLitj", traffic,
                  {"DataLitjWifisndlen", "DataLitjWifircvlen", "DataLitjg3sndlen", "DataLitjg3rcvlen",
                   "DataLitjsavedate", "DataLitjcleandate"}),
        roundTrip("HttpProxyInfo", proxy,
                  {"HttpProxyUseFlag", "HttpProxyAddress", "HttpProxyPort", "HttpProxyUsername",
                   "HttpProxyPassword"}),
        roundTrip("gridCellInfoForCache", grid, {"gridCellInfoForCacheArray"}),
    };
}

class AccountArchive : public ::testing::TestWithParam<RoundTripCase> {};

} // namespace

// Catches both a missing key and an extra one, so a field can't slip into the archive unnoticed.
TEST_P(AccountArchive, WritesExactlyItsKeys)
{
    QStringList written;
    for (const auto& [key, value] : GetParam().archived)
        written.append(key.toString());
    QStringList expected = GetParam().keys;
    // The map's own order isn't part of the contract checked here, so both lists are sorted.
    written.sort();
    expected.sort();
    EXPECT_EQ(written, expected);
}

// Comparing encoded bytes and not record fields means that the record types need no equality
// operator. Only archived fields are covered; what a record loses on the way is tested separately
// below.
TEST_P(AccountArchive, DecodedRecordArchivesToTheSameBytes)
{
    const QCborMap again = GetParam().decodeAndArchive(GetParam().archived);
    // The readable form is printed on failure, since two byte arrays would say little about the
    // field that differs.
    EXPECT_EQ(again.toCborValue().toCbor(), GetParam().archived.toCborValue().toCbor())
        << again.toCborValue().toDiagnosticNotation().toStdString();
}

// There are two ways to the same bytes: through a map, or straight from the record. They must
// agree, so that a reader needn't know which was used.
TEST_P(AccountArchive, BytesWrittenStraightFromTheRecordAreThoseOfItsMap)
{
    EXPECT_EQ(GetParam().written, platform::encodeCbor(GetParam().archived));
}

// Names the tests after the rows instead of numbering them, so a failure points to the record
// type.
INSTANTIATE_TEST_SUITE_P(ClientRecords, AccountArchive, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// ---- quirks of single records

namespace {

// Shortens the decoding in the tests below. Given an empty map it shows what a record looks like
// when its keys are missing.
template <platform::Archivable T>
T decode(const QCborMap& map)
{
    return T::initWithCoder(KeyedUnarchiver(map));
}

} // namespace

// Three sources give three states: a new site has times of -1, a decoded one has 0, and a deep
// copy is back at -1. Code that takes -1 to mean "not measured" must not expect it after decoding.
TEST(ArchiveQuirks, TradeSiteSearchResultsAreNeitherArchivedNorCopied)
{
    TradeSite site = sampleSite("127.0.0.1");
    EXPECT_EQ(site.ntime, -1.0);
    EXPECT_EQ(site.stime, -1.0);
    // Changes the three search fields from their defaults, so that a value carried over would be
    // seen.
    site.bfindbest = true;
    site.ntime = 0.25;
    site.stime = 0.5;

    const TradeSite decoded = decode<TradeSite>(KeyedArchiver::archive(site));
    EXPECT_FALSE(decoded.bfindbest);
    EXPECT_EQ(decoded.ntime, 0.0);
    EXPECT_EQ(decoded.stime, 0.0);

    const TradeSite copy = site.deepcopy();
    EXPECT_FALSE(copy.bfindbest);
    EXPECT_EQ(copy.ntime, -1.0);
    EXPECT_EQ(copy.stime, -1.0);
    // The lasting fields do go into the copy.
    EXPECT_EQ(copy.ip, site.ip);
    EXPECT_EQ(copy.nport, site.nport);
}

// A span below 1 is raised when a record is decoded and when it is copied. The assignment itself
// doesn't clamp, so a freshly set record can still hold 0 or -5.
TEST(ArchiveQuirks, LockSpanNeverBelowOneMinute)
{
    EXPECT_EQ(HqParamInfo{}.njylockspan, 30);
    for (qint32 span : {0, -5}) {
        HqParamInfo hq;
        hq.njylockspan = span;
        EXPECT_EQ(decode<HqParamInfo>(KeyedArchiver::archive(hq)).njylockspan, 1) << span;
        EXPECT_EQ(hq.deepcopy().njylockspan, 1) << span;
    }
    // An empty archive decodes from zero, not from the defaults, and still clamps the span.
    const HqParamInfo empty = decode<HqParamInfo>(QCborMap());
    // A new HqParamInfo starts with a lock span of 30, but an archive without the key gives 0,
    // which the clamp turns into 1.
    EXPECT_FALSE(empty.bautocheckfast);
    EXPECT_EQ(empty.nhqrefreshspan, 0);
    EXPECT_EQ(empty.njylockspan, 1);
}

// Defaults apply to new records and not to decoded ones: with no keys at all bsavezh is false
// instead of true and the type 0 instead of 8.
TEST(ArchiveQuirks, LoginInfoDecodesFromZeroAndCopiesAbsentTextsAsNullWord)
{
    const LoginInfo decoded = decode<LoginInfo>(QCborMap());
    EXPECT_FALSE(decoded.bsavezh);
    EXPECT_EQ(decoded.m_loginWtType, 0);
    EXPECT_TRUE(decoded.m_rawzjzh.isNull());

    const LoginInfo fresh;
    EXPECT_TRUE(fresh.bsavezh);
    EXPECT_EQ(fresh.m_loginWtType, 8);
    // The text was never set, yet its deep copy holds the six characters "(null)". A copy is
    // therefore not equal to its source, and a check for emptiness fails on it.
    EXPECT_EQ(fresh.deepcopy().m_rawzjzh, "(null)");
}

// Both forms are empty to isEmpty(), but isNull() tells them apart. Code working with holders
// should test with isEmpty() to treat new and decoded records alike.
TEST(ArchiveQuirks, HolderTextsStartEmptyButDecodeAbsent)
{
    const GdmxInfo fresh;
    EXPECT_FALSE(fresh.gddm.isNull());
    EXPECT_TRUE(fresh.gddm.isEmpty());
    const GdmxInfo decoded = decode<GdmxInfo>(QCborMap());
    EXPECT_TRUE(decoded.gddm.isNull());
    EXPECT_TRUE(decoded.memo.isNull());
}

TEST(ArchiveQuirks, ProxyPasswordNeverReachesTheArchiveAndNullWordReadsEmpty)
{
    HttpProxyInfo proxy;
    proxy.httpProxyPassword = QStringLiteral("s3cret");
    const QCborMap archived = KeyedArchiver::archive(proxy);
    // The key is written with an empty text, so the archive keeps its full set of keys.
    EXPECT_EQ(archived.value(QStringLiteral("HttpProxyPassword")).toString(), "");
    // Searches the whole encoding, so the password would also be found under another key.
    EXPECT_FALSE(archived.toCborValue().toCbor().contains("s3cret"));
    EXPECT_EQ(proxy.httpProxyPassword, "s3cret"); // still there in memory
    EXPECT_EQ(proxy.deepcopy().httpProxyPassword, "s3cret");

    QCborMap stored;
    // Older text of this form is read as empty. The address, whose key is missing altogether, also
    // decodes to an empty text that isn't null.
    stored.insert(QStringLiteral("HttpProxyPort"), QStringLiteral("(null)"));
    const HttpProxyInfo decoded = decode<HttpProxyInfo>(stored);
    EXPECT_EQ(decoded.httpProxyPort, "");
    EXPECT_FALSE(decoded.httpProxyPort.isNull());
    EXPECT_FALSE(decoded.httpProxyAddress.isNull());
}

// Archiving has a side effect on the record. The map receives the texts as they were, and
// afterwards absent texts and "(null)" have become empty in memory, so a second archive of the
// same record can differ from the first.
TEST(ArchiveQuirks, ProxyEncodingWritesTheTextsAsHeldThenEmptiesTheRecordsNullWords)
{
    HttpProxyInfo proxy;
    proxy.httpProxyAddress = QString(); // absent
    proxy.httpProxyPort = QStringLiteral("(null)");
    proxy.httpProxyUsername = QStringLiteral("user");
    proxy.httpProxyPassword = QStringLiteral("(null)");
    const QCborMap archived = KeyedArchiver::archive(proxy);
    EXPECT_TRUE(archived.value(QStringLiteral("HttpProxyAddress")).isNull());
    EXPECT_EQ(archived.value(QStringLiteral("HttpProxyPort")).toString(), "(null)");
    EXPECT_EQ(archived.value(QStringLiteral("HttpProxyUsername")).toString(), "user");

    // These checks must follow the archiving, since they look at what it left behind in the
    // record.
    EXPECT_EQ(proxy.httpProxyAddress, "");
    EXPECT_FALSE(proxy.httpProxyAddress.isNull());
    EXPECT_EQ(proxy.httpProxyPort, "");
    // An ordinary text is left as it was.
    EXPECT_EQ(proxy.httpProxyUsername, "user");
    EXPECT_EQ(proxy.httpProxyPassword, "");
}

// The list of fund codes is archived, the dictionary built from it is not. After decoding, a
// lookup by code finds nothing until the dictionary has been filled again, even though the list
// has the entry.
TEST(ArchiveQuirks, FundDictionariesAreNotArchived)
{
    JjInfo funds;
    const JjdmInfo code = sampleFundCode();
    funds.jjdminfo = {code};
    funds.jjdmdict.insert(code.jjdm, code);
    funds.njjnum = 1;
    // Shows that the lookup works before archiving, so the failure after decoding is due to the
    // missing dictionary.
    ASSERT_TRUE(funds.GetJjdmInfo(code.jjdm));

    const JjInfo decoded = decode<JjInfo>(KeyedArchiver::archive(funds));
    EXPECT_EQ(decoded.jjdminfo.size(), 1);
    EXPECT_FALSE(decoded.GetJjdmInfo(code.jjdm));
    EXPECT_EQ(decoded.njjnum, 0);
}

// The flags and the main holder are computed by CalcGdInfo and aren't part of the archive. A
// decoded list must go through it again before they are used.
TEST(ArchiveQuirks, DecodedHolderListHasNoComputedState)
{
    GdInfo holders;
    holders.gddms = {std::make_shared<GdmxInfo>(sampleHolder(0, "0001"))};
    holders.CalcGdInfo(8, QString());
    // Makes sure there was computed state to lose; otherwise the zero after decoding would prove
    // nothing.
    ASSERT_EQ(holders.m_SZA_MainFlag, 1);

    GdInfo decoded = decode<GdInfo>(KeyedArchiver::archive(holders));
    EXPECT_EQ(decoded.m_SZA_MainFlag, 0);
    EXPECT_FALSE(decoded.m_SZA_MainGd);
    decoded.CalcGdInfo(8, QString());
    ASSERT_TRUE(decoded.m_SZA_MainGd);
    // Compares pointers: the main holder is the very object in the decoded list, not a copy, so a
    // change to one is seen through the other.
    EXPECT_EQ(decoded.m_SZA_MainGd, decoded.gddms[0]);
}

// Market, account type, default holder account and currency of security codes.

#include "client/records/ClientInfo.h"

#include <gtest/gtest.h>

namespace {

ScStrucInfo entry(qint32 setcode, const char* prefix, qint32 zhlb, qint32 decimals = 2)
{
    ScStrucInfo e;
    e.setcode = setcode;
    e.zqdm = QString::fromLatin1(prefix);
    e.nzhlb = zhlb;
    e.nxsflag = decimals;
    return e;
}

} // namespace

TEST(CodeClassification, BuiltInTable)
{
    const ClientInfo info;
    struct Row {
        const char* code;
        qint32 market;
        qint16 type;
    };
    const Row rows[] = {
        {"600000", 1, 1},  {"900901", 1, 3},  {"000001", 0, 0},  {"200002", 0, 2}, {"420001", 0, 13},
        {"410001", 0, 14}, {"430001", 0, 12}, {"300001", 0, 0},  {"159001", 2, -1}, {"100115", 0, 0},
        {"000696", 1, 1},  {"", 1, 1},        {"111016", 0, 0},  {"110001", 1, 1}, {"204001", 1, 1},
        {"500001", 1, 1},  {"184001", 0, 0},  {"700001", 1, 1},
    };
    for (const Row& row : rows) {
        const QString code = QString::fromLatin1(row.code);
        EXPECT_EQ(info.GetDomainFromCode(code, -1), row.market) << row.code;
        EXPECT_EQ(info.GetScNoZS_FromCode(code, -1), row.type) << row.code;
    }
}

TEST(CodeClassification, MarketStructureTableTakesTheLongestPrefix)
{
    ClientInfo info;
    info.scinfos.m_scinfos = {entry(1, "60", 1), entry(1, "600", 1, 3), entry(1, "600", 1, 4), entry(0, "", 0)};
    EXPECT_EQ(info.GetNowSC(QStringLiteral("600000"), -1), -1); // no table until it is marked present
    info.scinfos.m_bHasSCStruc = true;

    EXPECT_EQ(info.GetNowSC(QStringLiteral("600000"), -1), 1);
    EXPECT_EQ(info.GetScStructInfo(QStringLiteral("600000"), 1)->nxsflag, 3);
    EXPECT_EQ(info.GetNowSC(QStringLiteral("601000"), -1), 0);
    EXPECT_EQ(info.GetNowSC(QStringLiteral("600000"), 0), -1); // other market; an empty prefix never fits
    EXPECT_FALSE(info.GetScStructInfo(QStringLiteral("600000"), 0));
}

TEST(CodeClassification, TableEntryWinsOverBuiltInRules)
{
    ClientInfo info;
    info.scinfos.m_scinfos = {entry(0, "6", 21)};
    info.scinfos.m_bHasSCStruc = true;
    EXPECT_EQ(info.GetDomainFromCode(QStringLiteral("600000"), -1), 0);
    EXPECT_EQ(info.GetScNoZS_FromCode(QStringLiteral("600000"), -1), 21);
    EXPECT_EQ(info.GetDomainFromCode(QStringLiteral("000001"), -1), 0); // built in
    EXPECT_EQ(info.GetScNoZS_FromCode(QStringLiteral("900001"), 1), 3);

    // Type 21 has no main-account market: absent, unless the given account already fits.
    auto foreign = std::make_shared<GdmxInfo>();
    foreign->wttype = 21;
    EXPECT_FALSE(info.AutoChangeGddm(nullptr, QStringLiteral("600000"), false, -1));
    EXPECT_EQ(info.AutoChangeGddm(foreign, QStringLiteral("600000"), false, -1), foreign);
    EXPECT_FALSE(info.AutoChangeGddm(foreign, QStringLiteral("600000"), true, -1));
}

TEST(CodeClassification, DefaultHolderAccountForACode)
{
    ClientInfo info;
    auto sha = std::make_shared<GdmxInfo>();
    sha->wttype = 1;
    sha->gddm = QStringLiteral("A001");
    auto shaCredit = std::make_shared<GdmxInfo>();
    shaCredit->wttype = 1;
    shaCredit->bxyjygd = true;
    shaCredit->gddm = QStringLiteral("A002");
    auto sza = std::make_shared<GdmxInfo>();
    sza->wttype = 0;
    sza->gddm = QStringLiteral("0001");
    info.gdinfos.gddms = {sha, shaCredit, sza};
    info.gdinfos.CalcGdInfo(8, QString());

    EXPECT_EQ(info.AutoChangeGddm(sha, QStringLiteral("600000"), false, -1), sha); // fits already
    EXPECT_EQ(info.AutoChangeGddm(sha, QStringLiteral("000001"), false, -1), sza);
    EXPECT_EQ(info.AutoChangeGddm(sza, QStringLiteral("600000"), true, -1), shaCredit);
    EXPECT_FALSE(info.AutoChangeGddm(sza, QStringLiteral("000001"), true, -1)); // no Shenzhen credit account
    EXPECT_EQ(info.AutoChangeGddm(sza, QStringLiteral("159001"), false, -1), sza); // no account type applies

    info.m_nQsbs = 4; // this firm keeps no credit accounts apart
    EXPECT_EQ(info.AutoChangeGddm(sza, QStringLiteral("600000"), true, -1), sha);
}

// A code no table lists (a new listing) whose market a server named goes by that market and its holder, not by the
// built-in rules' guess: 920001 guessed Shanghai B, named Shenzhen; 800001 guessed Shanghai A, named Shenzhen;
// 399901 guessed Shenzhen A, named Shanghai. Without a market named, the guess stands.
TEST(CodeClassification, ACodeNoTableListsTakesTheMarketNamed)
{
    ClientInfo info;
    info.scinfos.m_scinfos = {entry(1, "60", 1), entry(0, "00", 0)};
    info.scinfos.m_bHasSCStruc = true;
    auto sha = std::make_shared<GdmxInfo>();
    sha->wttype = 1;
    sha->gddm = QStringLiteral("A001");
    auto shb = std::make_shared<GdmxInfo>();
    shb->wttype = 3;
    shb->gddm = QStringLiteral("C001");
    auto sza = std::make_shared<GdmxInfo>();
    sza->wttype = 0;
    sza->gddm = QStringLiteral("0001");
    info.gdinfos.gddms = {sha, shb, sza};
    info.gdinfos.CalcGdInfo(8, QString());
    struct Row {
        const char* code;
        qint32 named; // -1: none
        qint32 market;
        qint16 type;
        GdmxInfoRef holder;
    };
    const Row rows[] = {
        {"920001", 0, 0, 0, sza}, {"920001", -1, 1, 3, shb}, {"920001", 1, 1, 3, shb},
        {"800001", 0, 0, 0, sza}, {"800001", -1, 1, 1, sha}, {"399901", 1, 1, 1, sha},
        {"399901", -1, 0, 0, sza}, {"159001", 0, 0, 0, sza}, {"159001", 2, 2, -1, nullptr},
    };
    for (const Row& row : rows) {
        const QString code = QString::fromLatin1(row.code);
        SCOPED_TRACE(std::string(row.code) + " named " + std::to_string(row.named));
        EXPECT_EQ(info.GetDomainFromCode(code, row.named), row.market);
        EXPECT_EQ(info.GetScNoZS_FromCode(code, row.named), row.type);
        EXPECT_EQ(info.AutoChangeGddm(nullptr, code, false, row.named), row.holder);
    }
    // A code the table lists keeps the table's market and type.
    EXPECT_EQ(info.GetScNoZS_FromCode(QStringLiteral("600000"), 1), 1);
    EXPECT_EQ(info.GetDomainFromCode(QStringLiteral("000001"), 0), 0);
}

TEST(CodeClassification, Currencies)
{
    for (auto [type, currency] : {std::pair{14, 2}, {2, 2}, {13, 1}, {3, 1}, {12, 0}, {0, 0}, {99, 0}})
        EXPECT_EQ(ClientInfo::GetBzFromZhlb(type), currency) << type;
    EXPECT_EQ(ClientInfo::GetBzStr(0), "人民币");
    EXPECT_EQ(ClientInfo::GetBzStr(7), "人民币");
    EXPECT_EQ(ClientInfo::GetBzStr(1), "美元");
    EXPECT_EQ(ClientInfo::GetBzStr(2), "港币");
}

// Look-ups and small behaviours of the bank, fund, login, broker configuration and trade records.

#include "client/records/BankFundRecords.h"
#include "client/records/BrokerConfig.h"
#include "client/records/LoginSiteRecords.h"
#include "client/records/TradeConfigRecords.h"
#include "client/records/TradeSessionRecords.h"

#include <gtest/gtest.h>

// The search key is the code, two blanks and the name in one text, so 03 and 农业银行 with a single
// blank between them find nothing. Callers must build the text in this same form.
TEST(BankRecords, BankFoundByCodeAndNameJoinedWithTwoBlanks)
{
    YhxxInfo banks;
    banks.yhmxs = {Yhxxmx{0, 0, 0, 0, QStringLiteral("01"), QStringLiteral("工商银行"), {}, QStringLiteral("A")},
                   Yhxxmx{1, 0, 0, 0, QStringLiteral("03"), QStringLiteral("农业银行"), {}, QStringLiteral("B")}};
    EXPECT_FALSE(banks.GetYhmxFromYhmc(QStringLiteral("03 农业银行")));
    ASSERT_TRUE(banks.GetYhmxFromYhmc(QStringLiteral("03  农业银行")));
    EXPECT_EQ(banks.GetYhmxFromYhmc(QStringLiteral("03  农业银行"))->zjzh, "B");
    EXPECT_EQ(banks.GetYhmxFromzjzh(QStringLiteral("A"))->yhdm, "01");
    EXPECT_FALSE(banks.GetYhmxFromzjzh(QStringLiteral("C")));

    // Codes 1 and 2 have names of their own; 0, 5 and -1 give 人民币, so a code without a name is
    // shown as that one. The first element has to name std::pair, since the others take their type
    // from it.
    for (auto [currency, name] : {std::pair{0, "人民币"}, {1, "美元"}, {2, "港币"}, {5, "人民币"}, {-1, "人民币"}}) {
        Yhxxmx link;
        link.nbz = currency;
        EXPECT_EQ(link.GetBzStr(), QString::fromUtf8(name)) << currency;
    }
}

TEST(FundRecords, DescriptionsAndFallbackToTheCode)
{
    JjdmInfo code;
    code.jjdm = QStringLiteral("000001");
    code.jjmc = QStringLiteral("成长");
    code.jjjyzt = QStringLiteral("正常");
    EXPECT_EQ(code.GetJjDescribe(), "000001 成长(正常)");
    EXPECT_EQ(code.GetJjDescribe2(), "000001 成长");

    JjInfo funds;
    // The code is put straight into the dictionary, where the description looks it up; the list
    // stays empty. A code that is not there is answered with itself, without a name.
    funds.jjdmdict.insert(code.jjdm, code);
    funds.strjjzhztbz = QStringLiteral("正常");
    funds.njjzhztbz = 2;
    funds.njjnum = 1;
    EXPECT_EQ(funds.GetJJDescribe(QStringLiteral("000001")), "000001 成长");
    EXPECT_EQ(funds.GetJJDescribe(QStringLiteral("519999")), "519999");

    funds.releasejjinfos();
    EXPECT_EQ(funds.njjnum, 0);
    EXPECT_TRUE(funds.jjdmdict.isEmpty());
    EXPECT_EQ(funds.njjzhztbz, 2); // status fields are left as they are
    EXPECT_EQ(funds.strjjzhztbz, "正常");
}

TEST(LoginRecords, RememberedLoginIndex)
{
    auto login = [](qint32 type, const char* account) {
        LoginInfo info;
        info.m_loginWtType = type;
        info.m_rawzjzh = QString::fromLatin1(account);
        return info;
    };
    MultizhLogininfo logins;
    logins.zhinfos = {login(8, "10086"), login(0, "0001"), login(8, "0001")};

    EXPECT_EQ(logins.getIndex(login(8, "10086")), 0); // found first
    EXPECT_EQ(logins.getIndex(login(8, "0001")), 2);
    EXPECT_EQ(logins.getIndex(login(9, "0001")), 0); // not found answers 0 as well
    EXPECT_EQ(logins.getIndex(std::nullopt), 0);

    // With no login mode the type is ignored and the first match, index 1, wins; a mode of type 8
    // skips to index 2. Type 9 matches nothing and gives 0, which is the index of the first entry
    // too, so 0 does not prove a match.
    EXPECT_EQ(logins.getIndex(QStringLiteral("0001"), std::nullopt), 1);
    EXPECT_EQ(logins.getIndex(QStringLiteral("0001"), LoginMode{8, 0, {}}), 2);
    EXPECT_EQ(logins.getIndex(QStringLiteral("0001"), LoginMode{9, 0, {}}), 0);
    EXPECT_EQ(logins.getIndex(QString(), std::nullopt), 0);
}

TEST(LoginRecords, AccountDescriptionByLoginType)
{
    LoginInfo info;
    info.m_rawzjzh = QStringLiteral("123");
    // The variant matters for type 9, where 0 gives 客户号 and 16 gives 卡号. Type 7 has no label, and
    // then the account stands alone, without a leading blank.
    for (auto [type, variant, text] : {std::tuple{0, 0, "深A 123"}, {8, 0, "资金账号 123"}, {9, 0, "客户号 123"},
                                       {9, 16, "卡号 123"}, {14, 0, "三板G 123"}, {7, 0, "123"}}) {
        info.m_loginWtType = type;
        EXPECT_EQ(info.GetZhDescribe(variant), QString::fromUtf8(text)) << type;
    }
}

TEST(LoginRecords, TrafficCleanThenCopyKeepsCleanDateAndStampsSaveDate)
{
    DataLitj traffic{10, 20, 30, 40, {}, {}};
    // Taken before clean, so the three times must come in order. They may fall in the same
    // millisecond, hence the comparisons allow equality. deepcopy stamps the copy and leaves the
    // source's save date unset.
    const QDateTime before = QDateTime::currentDateTime();
    traffic.clean();
    const DataLitj copy = traffic.deepcopy();
    EXPECT_EQ(copy.Wifisndlen, 0);
    EXPECT_EQ(copy.g3rcvlen, 0);
    EXPECT_EQ(copy.cleandate, traffic.cleandate);
    EXPECT_GE(traffic.cleandate, before);
    EXPECT_GE(copy.savedate, traffic.cleandate);
    EXPECT_FALSE(traffic.savedate.isValid());
}

TEST(BrokerConfig, DefaultsAndBranchRanges)
{
    EXPECT_EQ(LoginMode{}.zhlx, 8);
    const JyConfig config;
    EXPECT_TRUE(config.bfindbesthqSite && config.bfindbestSite && config.bfindbestVipSite);
    EXPECT_TRUE(config.tradesite.isEmpty() && config.hqsite.isEmpty() && config.gridCellInfoArray.isEmpty());
    EXPECT_FALSE(config.hqParams || config.network || config.versionParams);
    EXPECT_EQ(JyParamInfo{}.nlockscreenspan, 30);

    YybRange range;
    // Indexes 0 and 9 are the two ends of the range. Writes at 10 and -1 are dropped, and reads
    // there answer 0.
    range.SetStartRange(9, 100);
    range.SetEndRange(0, 200);
    range.SetStartRange(10, 7);
    range.SetStartRange(-1, 7);
    EXPECT_EQ(range.GetStartRange(9), 100);
    EXPECT_EQ(range.GetEndRange(0), 200);
    EXPECT_EQ(range.GetEndRange(10), 0);
    EXPECT_EQ(range.GetStartRange(-1), 0);
    // Stops before 9, which holds 100. Zeros here show that neither the dropped writes nor the end
    // value 200 landed in the start values.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(range.nstart[size_t(i)], 0);
}

TEST(TradeConfig, CodeListsBeforeAndAfterLoading)
{
    Tradeccf ccf;
    EXPECT_EQ(ccf.nLSWTJGTS, 31);
    EXPECT_FALSE(ccf.Islcgsdm(QStringLiteral("88")));
    EXPECT_EQ(ccf.GetGsType(QStringLiteral("99")), -1);

    // These are set first to show what loading does with them: bweaktip and m_bAllowBjnull go back
    // to false and 0, while nszgzdw keeps its 3.
    ccf.bweaktip = true;
    ccf.m_bAllowBjnull = 5;
    ccf.nszgzdw = 3;
    ccf.loadTradeccf();
    // 88 is both listed and excepted, while 98 is listed without being excepted. GetGsType gives 1
    // for 99, 0 for 98 and, for the unknown 97, -1, the same answer as before loading.
    EXPECT_TRUE(ccf.Islcgsdm(QStringLiteral("88")));
    EXPECT_TRUE(ccf.Islcgsdm(QStringLiteral("98")));
    EXPECT_TRUE(ccf.IsExceptLcgsdm(QStringLiteral("88")));
    EXPECT_FALSE(ccf.IsExceptLcgsdm(QStringLiteral("98")));
    EXPECT_EQ(ccf.GetGsType(QStringLiteral("99")), 1);
    EXPECT_EQ(ccf.GetGsType(QStringLiteral("98")), 0);
    EXPECT_EQ(ccf.GetGsType(QStringLiteral("97")), -1);
    EXPECT_FALSE(ccf.bweaktip);
    EXPECT_EQ(ccf.m_bAllowBjnull, 0);
    EXPECT_EQ(ccf.nszgzdw, 3);
}

TEST(TradeConfig, PledgedRepoCodePrefixes)
{
    Tradeccf ccf;
    for (auto [code, expected] : {std::pair{"090001", true}, {"104001", true}, {"107999", true}, {"09", false},
                                  {"600000", false}, {"", false}, {"108001", false}}) {
        EXPECT_EQ(ccf.IsZyckgpdm(QString::fromLatin1(code)), expected) << code;
    }
    // With 2019 as an entry the longer code 201901 matches, but a code equal to the entry does
    // not: something must follow the prefix.
    ccf.zyckgpdms = {QStringLiteral("2019")};
    EXPECT_TRUE(ccf.IsZyckgpdm(QStringLiteral("201901")));
    EXPECT_FALSE(ccf.IsZyckgpdm(QStringLiteral("2019")));
}

TEST(TradeSession, DefaultsAndPasswordBuffers)
{
    InputSave input;
    EXPECT_EQ(input.nreloginaccoutType, 0);
    EXPECT_FALSE(input.password);
    EXPECT_FALSE(input.authpassword);

    // An empty password still creates a buffer, which differs from no password set; releasing
    // brings back the unset state.
    input.setjyPassword("", 0);
    ASSERT_TRUE(input.password);
    EXPECT_TRUE(input.password->isEmpty());
    // The length is passed because the third byte is zero; measuring the text up to its first zero
    // would keep two bytes of the four.
    input.setjyPassword("\x01\x02\x00\x03", 4);
    EXPECT_EQ(input.password->toByteArray(), QByteArray("\x01\x02\x00\x03", 4));
    input.releasePassword();
    EXPECT_FALSE(input.password);

    input.setauthPassword("abc", 3);
    EXPECT_EQ(input.authpassword->toByteArray(), "abc");
    input.releaseauthPassword();
    EXPECT_FALSE(input.authpassword);

    input.setReloginSession(QStringLiteral("token"));
    EXPECT_EQ(input.reloginsession, "token");
    input.releasereloginsession();
    EXPECT_FALSE(input.reloginsession.isNull());
    EXPECT_TRUE(input.reloginsession.isEmpty());

    const RecvField field;
    EXPECT_TRUE(field.m_bvisible);
    EXPECT_EQ(field.maxwidth, 0);
    EXPECT_TRUE(field.m_sFieldName.isNull());

    DateSave saved;
    EXPECT_EQ(saved.xwdm, "");
    EXPECT_FALSE(saved.xwdm.isNull());
    EXPECT_EQ(saved.jysdxjc_login, "");
    EXPECT_EQ(saved.xgsg_ed_sz, "0");
    EXPECT_EQ(saved.xgsg_ed_sh, "0");
    EXPECT_FALSE(saved.b_isFirstUsed);
    EXPECT_EQ(saved.nzjlsBZ, 0);
    EXPECT_TRUE(saved.arrayData.isEmpty());
    EXPECT_TRUE(saved.DBPHZ_dfmm().isNull());
    saved.setDBPHZ_dfmm(QStringLiteral("口令1"));
    EXPECT_EQ(saved.DBPHZ_dfmm(), "口令1");
    saved.setDBPHZ_dfmm(QString());
    EXPECT_TRUE(saved.DBPHZ_dfmm().isNull());
}

// The wiped bytes are read in storage the buffer still owns: wiping keeps the storage, and a move assignment
// hands the replaced storage to its source.
TEST(TradeSession, SecretBytesWipeTheBytesTheyHeldAndMoveWithoutCopying)
{
    SecretBytes held("secret", 6);
    const char* storage = held.data();
    held.wipe();
    EXPECT_TRUE(held.isEmpty());
    // Fatal on purpose: if the storage had been replaced, the next line could read memory the
    // buffer no longer owns.
    ASSERT_EQ(held.data(), storage);
    EXPECT_EQ(QByteArray(storage, 6), QByteArray(6, '\0'));

    SecretBytes first("secret", 6);
    const char* buffer = first.data();
    SecretBytes second = std::move(first);
    EXPECT_TRUE(first.isEmpty()); // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_EQ(second.data(), buffer);
    EXPECT_EQ(second.toByteArray(), "secret");

    SecretBytes replacement("x", 1);
    second = std::move(replacement);
    EXPECT_EQ(second.toByteArray(), "x");
    EXPECT_TRUE(replacement.isEmpty()); // NOLINT(bugprone-use-after-move)
    // The old buffer of second has gone to replacement, wiped, so its six bytes can still be read
    // here while replacement lives.
    ASSERT_EQ(replacement.data(), buffer);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray(6, '\0'));
}

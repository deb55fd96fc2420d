// The login answer into the client and its "ClientConfig" document: identity, login information, sub-accounts,
// further tables, session and branch name, and the document as text.

#include "tests/rudiv/dediz/TcFixture.h"

#include <cstdio>

using namespace tcfix;

namespace {

// A dictionary whose login answer is structure 101 (requests take even ids from 4, answers the next) and whose
// shareholder answer is structure 103.
CIXDict* LoginDict()
{
    static CIXDict* dict = [] {
        std::string text = "<root><types><type name='char' id='10'/></types><aligns><align name='left' id='2'/>"
                           "</aligns><fields>";
        const char* const fields[][2] = {{"uid", "120"},    {"uname", "122"},   {"utype", "125"}, {"msg", "149"},
                                         {"qxdm", "220"},   {"branch", "1212"}, {"state", "1215"},
                                         {"sess", "1248"}, {"f110", "110"},  {"extra", "501"},
                                         {"gddm", "123"}};
        for (const auto& f : fields)
            text += std::string("<field name='") + f[0] + "' id='" + f[1] + "' desc='" + f[0] +
                    "' type='char' align='left' width='12'/>";
        text += "</fields><sessions>";
        for (int i = 0; i < 48; ++i)
            text += "<session><request><uid/></request><response><uid/></response></session>";
        text += "<session><request><uid/></request><response><branch/><uid/><uname/><utype/><msg/><qxdm/>"
                "<state/><sess/><f110/><extra/></response></session>"
                "<session><request><uid/></request><response><gddm/><uid/></response></session></sessions></root>";
        const std::string path = ::testing::TempDir() + "tc_login_dict.xml";
        FILE* file = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
        auto* d = new CIXDict;
        EXPECT_TRUE(d->ImportFromXML(path.c_str()));
        return d;
    }();
    return dict;
}

struct Answer {
    Answer(unsigned short structId, const std::string& returnLine, const std::vector<std::string>& rows)
    {
        std::string text = returnLine + "\r\n";
        for (const std::string& row : rows)
            text += row + "\r\n";
        bytes.assign(text.begin(), text.end());
        opened = ds.CreateStructToNodeRead(structId, bytes.data(), unsigned(bytes.size()));
    }
    std::vector<unsigned char> bytes;
    CIXCommon ds{LoginDict(), static_cast<CWtCache*>(nullptr)};
    bool opened = false;
};

class TcClientInfoTest : public ModelTest {
protected:
    std::string Config(CTcClient* pClient)
    {
        std::vector<char> buffer(65536);
        const int n = pClient->GetClientConfig(buffer.data(), int(buffer.size()));
        return std::string(buffer.data(), size_t(std::max(n, 0)));
    }
};

} // namespace

TEST_F(TcClientInfoTest, LoginAnswerFillsTheDocument)
{
    CTcClient* pClient = NewClient();
    pClient->SetQsid(88, "QS");
    pClient->SetClientAccount(8, "10086", "jy", "tx");
    // Return line: number, message (the identity text), total; then the account rows.
    Answer login(101, "0|12,10086-S,Zhang San|2|",
                 {"12|10086|Zhang San|1|welcome|QX1|ok|SECRET-SESSION|SECRET110|x1|",
                  "|20001||0||||||x2|"});
    ASSERT_TRUE(login.opened);
    pClient->UpdateClientInfo2(&login.ds);
    EXPECT_EQ(pClient->m_dwBranchId, 12u);
    EXPECT_STREQ(pClient->m_szServerUID, "10086");
    EXPECT_STREQ(pClient->m_szUserName, "Zhang San");
    EXPECT_EQ(pClient->m_cServerUIDType, 1);
    EXPECT_STREQ(pClient->m_szLoginMessage, "welcome");
    EXPECT_STREQ(pClient->m_szSession, "SECRET-SESSION");
    EXPECT_STREQ(pClient->m_szLoginField110, "SECRET110");

    const std::string config = Config(pClient);
    for (const char* part : {"<LoginInfo", "Qsid=\"88\"", "UID=\"10086\"", "<Summary", "QXDM=\"QX1\"",
                             "Name=\"Zhang San\"", "<UID ", "UName=\"Zhang San\"", "F501=\"x1\"", "<SubUIDs",
                             "UID=\"20001\"", "F501=\"x2\"", "Status=\"ok\""})
        EXPECT_NE(config.find(part), std::string::npos) << part << "\n" << config;
    // The session and field 110 never reach the document.
    EXPECT_EQ(config.find("SECRET"), std::string::npos) << config;
    // A sub-account without a branch or a name takes the client's.
    EXPECT_NE(config.find("Branch=\"12\" UID=\"20001\" UName=\"Zhang San\""), std::string::npos) << config;

    pClient->UpdateBranchName("Main branch");
    pClient->UpdateSessionState();
    pClient->UpdateTradeCcf(reinterpret_cast<const BYTE*>("[Trade]\nLimit=5\n"), 16);
    const std::string later = Config(pClient);
    // Attribute names match without case: the branch name lands in the summary's BranchName.
    EXPECT_NE(later.find("BranchName=\"Main branch\""), std::string::npos) << later;
    EXPECT_NE(later.find("<Session SessionUsed="), std::string::npos) << later;
    EXPECT_NE(later.find("<Configs"), std::string::npos) << later;
    EXPECT_NE(later.find("Limit"), std::string::npos) << later;
    // A buffer too small gets nothing; freeing empties the document.
    char small[16];
    EXPECT_EQ(pClient->GetClientConfig(small, sizeof(small)), 0);
    pClient->FreeClientConfig();
    EXPECT_EQ(Config(pClient).find("<LoginInfo"), std::string::npos);
}

TEST_F(TcClientInfoTest, IdentityTextAndFurtherTables)
{
    CTcClient* pClient = NewClient();
    // An empty identity text changes nothing.
    Answer empty(103, "0||0|", {});
    ASSERT_TRUE(empty.opened);
    pClient->m_dwBranchId = 3;
    pClient->UpdateClientInfo1(&empty.ds);
    EXPECT_EQ(pClient->m_dwBranchId, 3u);

    Answer holders(103, "0||2|", {"A123|10086|", "0456|10086|"});
    ASSERT_TRUE(holders.opened);
    pClient->UpdateMoreInfos(&holders.ds, "Gddms");
    pClient->UpdateMoreInfos(&holders.ds, "MoreInfos_950");
    const std::string config = [&] {
        std::vector<char> buffer(65536);
        const int n = pClient->GetClientConfig(buffer.data(), int(buffer.size()));
        return std::string(buffer.data(), size_t(std::max(n, 0)));
    }();
    for (const char* part : {"<Gddms TimeStamp=", "<Field ID=\"123\"", "Name=\"gddm\"", "F123=\"A123\"",
                             "F123=\"0456\"", "<MoreInfos_950"})
        EXPECT_NE(config.find(part), std::string::npos) << part << "\n" << config;
    // A second update replaces the rows rather than adding to them.
    pClient->UpdateMoreInfos(&holders.ds, "Gddms");
    std::vector<char> buffer(65536);
    const std::string again(buffer.data(), size_t(pClient->GetClientConfig(buffer.data(), int(buffer.size()))));
    size_t count = 0;
    for (size_t at = again.find("F123=\"A123\""); at != std::string::npos; at = again.find("F123=\"A123\"", at + 1))
        ++count;
    EXPECT_EQ(count, 2u); // once under Gddms, once under MoreInfos_950
}

// The trading model's secure-connection provider core over loopback HTTP sites, and its language texts.

#include "tests/rudiv/dediz/TcFixture.h"

#include "litexml/xml.h"
#include "peers/transport/HttpServer.h"

using namespace tcfix;
using loopkit::tagHTTPREPLY;

namespace {

// The clock stands still until a test moves it, so a site choice can be aged by minutes without
// any waiting.
class ClockModel : public RecordingModel {
public:
    using RecordingModel::RecordingModel;
    time_t NowSeconds() const override { return m_tNow; }
    time_t m_tNow = 2000000;
};

std::string HttpAnswer(const std::string& body)
{
    // The length is taken from the body itself, so the reader knows where the answer ends even
    // when the link stays open.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A site that answers "/siteinfo" (or closes on it) and every other request with its path and body.
struct Site {
    explicit Site(const std::string& name, bool bAnswerProbe = true)
        : server([name, bAnswerProbe](const std::string& head, const std::string& body) {
              // The match must start at 0 and includes the space after the path, so a POST or a
              // longer path such as "/siteinfo2" gets the echo instead.
              if (head.find("GET /siteinfo ") == 0)
                  return bAnswerProbe ? tagHTTPREPLY{HttpAnswer("ok"), false, false} : tagHTTPREPLY{"", false, true};
              // The path lies between the first two spaces of the request line. In "GET /quote
              // HTTP/1.1" they are at 3 and 10, so 10 - 3 - 1 = 6 characters are taken from
              // position 4.
              const std::string path = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
              return tagHTTPREPLY{HttpAnswer(name + ":" + path + ":" + body), false, false};
          })
    {
        EXPECT_TRUE(server.Start());
    }
    // Counts the request heads the server recorded, so a probe that was closed without an answer
    // counts too.
    size_t Probes()
    {
        size_t n = 0;
        for (const std::string& head : server.Heads())
            n += head.find("GET /siteinfo ") == 0 ? 1 : 0;
        return n;
    }
    loopkit::CHttpServer server;
};

class TcSSLProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal check, so the model is not built over a directory that could not be made.
        ASSERT_TRUE(m_home.valid() && m_work.valid());
        clibSetSwapDir(m_home.dir().c_str());
        m_model = std::make_unique<ClockModel>(m_home.dir().c_str(), m_work.dir().c_str(), "Org", "Uid", 0, 14, 1);
        m_model->AddSiteGroup(3, "web", false);
    }
    void AddSite(DWORD dwId, Site& site, const char* lpszHost = "127.0.0.1")
    {
        // The port is the one the running server reports, which is why Site starts its server in
        // the constructor.
        m_model->AddSite(3, dwId, "site", lpszHost, site.server.Port(), 0, 0, enumTCPTUNNELMODE(0));
    }
    // One request on the default connection: the body, or "!" and the error text.
    std::string Call(const char* lpszPath, const char* lpszBody = nullptr, uint32_t nCapacity = 256)
    {
        ISSLProviderCore::tagSSLREQUEST request{0, nullptr, lpszPath, nullptr, lpszBody};
        // One byte more than the capacity passed on, so a write at index nCapacity still falls
        // inside the vector.
        std::vector<uint8_t> buffer(nCapacity + 1);
        ISSLProviderCore::tagSSLRESPONSE response{0, buffer.data(), nCapacity, 0, {}, 0};
        char error[128] = {};
        // Bodies echoed by a site begin with the site's name, so the "!" in front keeps an error
        // text from being taken for an answer.
        if (!m_model->CallSSLConnect(nullptr, &request, &response, error, sizeof(error)))
            return std::string("!") + error;
        EXPECT_EQ(response.m_nStatus, 200u);
        EXPECT_STREQ(response.m_szStatus, "OK");
        // Built from the reported length and not up to a terminator, so a wrong m_cbBody shows in
        // the comparison.
        return std::string(reinterpret_cast<char*>(buffer.data()), response.m_cbBody);
    }
    TempDir m_home, m_work;
    std::unique_ptr<ClockModel> m_model;
};

} // namespace

TEST_F(TcSSLProviderTest, SitesOfAGroup)
{
    Site a("a");
    AddSite(1, a, "alpha.invalid");
    AddSite(2, a);
    EXPECT_EQ(m_model->GetGrpCount(3), 2);
    EXPECT_EQ(m_model->GetGrpCount(4), 0);
    char host[64] = "unchanged";
    uint16_t port = 1;
    // Room for 6 means five characters and the terminator, so "alpha.invalid" comes back as
    // "alpha".
    EXPECT_TRUE(m_model->GetGrpInfo(3, 0, host, 6, port));
    EXPECT_STREQ(host, "alpha");
    // With two sites the valid indexes are 0 and 1; these are the nearest ones outside, and a
    // refused call must leave the host buffer alone.
    for (int index : {-1, 2}) {
        std::strcpy(host, "unchanged");
        EXPECT_FALSE(m_model->GetGrpInfo(3, index, host, sizeof(host), port));
        EXPECT_STREQ(host, "unchanged");
    }
}

TEST_F(TcSSLProviderTest, RequestsGoToTheBalanceSite)
{
    Site first("first"), second("second");
    AddSite(1, first);
    AddSite(2, second);
    // The null handle stands for the default connection, the same one Call sends on.
    m_model->SetSSLConnectContext(nullptr, 3, nullptr, static_cast<const tagSSLPARAM*>(nullptr));
    m_model->SetBalanceSite(3, 2);
    // The choice was made at 2000000 and still holds at 2000599. The later step of 2 makes its age
    // 601, which is past the limit.
    m_model->m_tNow += 599;
    EXPECT_EQ(Call("/quote", "x=1"), "second:/quote:x=1");
    // No probe at all shows that the site came from SetBalanceSite and not from a search.
    EXPECT_EQ(first.Probes() + second.Probes(), 0u);
    const std::vector<std::string> heads = second.server.Heads();
    EXPECT_NE(heads.back().find("Host: 127.0.0.1:" + std::to_string(second.server.Port()) + "\r\n"), std::string::npos)
        << heads.back();
    // The link closed after the answer (no keep-alive); a stale choice searches again before the next one.
    m_model->m_tNow += 2;
    // Both sites answer the probe, so either may win; the firm evidence of a new search is the
    // total of two probes below.
    const std::string answer = Call("/again");
    EXPECT_TRUE(answer == "first:/again:" || answer == "second:/again:") << answer;
    EXPECT_EQ(first.Probes() + second.Probes(), 2u);
    EXPECT_EQ(m_model->GetFreshBalanceSite(3) == CTcCliModel::kNoSite, false);
}

TEST_F(TcSSLProviderTest, SiteChoiceFailuresAndLimits)
{
    // Without a default connection.
    auto hDefault = m_model->m_pDefSSLConnect;
    // The handle is set aside and put back afterwards, because the later calls in this test need
    // the default connection.
    m_model->m_pDefSSLConnect = nullptr;
    char error[8];
    // Request and response are null as well, so the call has to fail without reading them. The
    // error buffer of 8 just holds "invalid" and its terminator.
    EXPECT_FALSE(m_model->CallSSLConnect(nullptr, nullptr, nullptr, error, sizeof(error)));
    EXPECT_STREQ(error, "invalid");
    m_model->m_pDefSSLConnect = hDefault;
    // A group without sites, and a group that does not exist.
    m_model->SetSSLConnectContext(nullptr, 3, nullptr, static_cast<const tagSSLPARAM*>(nullptr));
    EXPECT_EQ(Call("/x"), "!" + Gbk("连接失败!\r\n错误原因:通讯故障或服务已关闭。"));
    m_model->SetSSLConnectContext(nullptr, 9, nullptr, static_cast<const tagSSLPARAM*>(nullptr));
    EXPECT_EQ(Call("/x"), "!" + Gbk("连接失败!\r\n错误原因:通讯故障或服务已关闭。"));
    // A search that finds nothing still takes the first site with a host.
    Site silent("silent", false);
    AddSite(1, silent);
    // The context was last set to group 9, so it has to be bound to group 3 again before the new
    // site can be reached.
    m_model->SetSSLConnectContext(nullptr, 3, nullptr, static_cast<const tagSSLPARAM*>(nullptr));
    EXPECT_EQ(Call("/y"), "silent:/y:");
    EXPECT_EQ(silent.Probes(), 1u);
    // A body exactly as long as the buffer is refused.
    const std::string full = "silent:/z:";
    // The answer "silent:/z:" has 10 characters: a capacity of 10 is refused and 11 is enough.
    EXPECT_EQ(Call("/z", nullptr, uint32_t(full.size())), "!Bad response pointer or size");
    EXPECT_EQ(Call("/z", nullptr, uint32_t(full.size() + 1)), full);
}

TEST_F(TcSSLProviderTest, KeptLinksAndContexts)
{
    Site site("kept");
    AddSite(1, site);
    // Choosing the site beforehand avoids a search, whose probes would add to the accepted
    // connections counted below.
    m_model->SetBalanceSite(3, 1);
    CTcCliModel::HSSLCONNECT hConnect = m_model->OpenSSLConnect();
    EXPECT_TRUE(m_model->SetSSLConnectContext(hConnect, 3, nullptr, static_cast<const tagSSLPARAM*>(nullptr)));
    m_model->SetSSLConnectProps(hConnect, true);
    std::vector<uint8_t> buffer(128);
    ISSLProviderCore::tagSSLREQUEST request{0, "POST", "/a", nullptr, "first body"};
    ISSLProviderCore::tagSSLRESPONSE response{0, buffer.data(), 128, 0, {}, 0};
    char error[128] = {};
    ASSERT_TRUE(m_model->CallSSLConnect(hConnect, &request, &response, error, sizeof(error))) << error;
    // The link stays; the next request starts with an empty body.
    request.m_lpszBody = nullptr;
    ASSERT_TRUE(m_model->CallSSLConnect(hConnect, &request, &response, error, sizeof(error))) << error;
    // The site echoes the body after the last colon, so anything left over from "first body" would
    // show here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), response.m_cbBody), "kept:/a:");
    m_model->SetSSLConnectProps(hConnect, true);
    ASSERT_TRUE(m_model->CallSSLConnect(hConnect, &request, &response, error, sizeof(error))) << error;
    // Three calls over one accepted connection: setting the keep property to true a second time
    // did not drop the link.
    EXPECT_EQ(site.server.Accepted(), 1);
    m_model->SetSSLConnectProps(hConnect, false);
    ASSERT_TRUE(m_model->CallSSLConnect(hConnect, &request, &response, error, sizeof(error))) << error;
    // With the property off, the next call arrives over a second connection.
    EXPECT_EQ(site.server.Accepted(), 2);
    // A client without certificate information binds nothing.
    CTcClient* pClient = m_model->CreateClient(0);
    // The same client is refused first and accepted once it has certificate information, so that
    // information alone makes the difference.
    EXPECT_FALSE(m_model->SetSSLConnectContext(hConnect, 3, pClient));
    pClient->SetCertificateInfo("cred-1");
    EXPECT_TRUE(m_model->SetSSLConnectContext(hConnect, 3, pClient));
    m_model->DestroyClient(pClient);
    m_model->CloseSSLConnect(hConnect);
    m_model->CloseSSLConnect(nullptr);
}

TEST(TcLocaleTexts, ItemsByIdModulo256)
{
    CXML xml;
    // The tag is matched in any letter case, while "Other" is skipped. ID 300 is stored under 300
    // - 256 = 44, the later of the two items with ID 5 wins, and an item without an ID goes to 0.
    const std::string text = "<root><Item ID='300' Name='x'/><ITEM ID='5' Name='five'/><Other ID='6' Name='no'/>"
                             "<item ID='5' Name='again'/><Item Name='no id'/></root>";
    ASSERT_TRUE(xml.LoadXmlMem(text.data(), int(text.size()), 936));
    CTcCliModel::TEXTMAP map;
    CTcCliModel::InitLocalizer(&xml, xml.GetRoot(), &map);
    char buffer[16] = "untouched";
    EXPECT_STREQ(CTcCliModel::GetLocaleText(&map, 44, buffer, sizeof(buffer)), "x");
    EXPECT_STREQ(CTcCliModel::GetLocaleText(&map, 5, buffer, sizeof(buffer)), "again");
    EXPECT_STREQ(CTcCliModel::GetLocaleText(&map, 0, buffer, sizeof(buffer)), "no id");
    // An unknown id clears the buffer, which still held "no id" from the call before.
    EXPECT_STREQ(CTcCliModel::GetLocaleText(&map, 6, buffer, sizeof(buffer)), "");
    std::strcpy(buffer, "untouched");
    // With a size of 0 there is no room even for a terminator, so nothing may be written.
    CTcCliModel::GetLocaleText(&map, 44, buffer, 0);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_STREQ(CTcCliModel::GetLocaleText(&map, 5, buffer, 3), "ag");
}

// The trading job run against loopback trading sites: admission by client state, the choice among sites by their
// load answers, the server-information request, reconnection choices, the site search, and stale answers.

#include "tests/rudiv/dediz/TcFixture.h"
#include "tests/rudiv/dediz/TcServerInfo.h"

#include "peers/transport/TradeServer.h"
#include "rorezavo/collection/clibstr.h"
#include "support/Patience.h"

#include <atomic>
#include <thread>

using namespace tcfix;
using loopkit::CTradeServer;
using loopkit::TradeAnswer;
using loopkit::tagTRADEREPLY;
using loopkit::tagTRADEREQUEST;

namespace {

std::mutex g_journalLock;
std::string g_journal;

void Journal(__HTCCLIMODEL*, __HTCCLIENT*, __HTCJOB*, DWORD, const char* lpszText)
{
    std::lock_guard<std::mutex> lock(g_journalLock);
    g_journal += lpszText;
}

std::string JournalText()
{
    std::lock_guard<std::mutex> lock(g_journalLock);
    return g_journal;
}

// A job hook that holds every job on its first enter, once.
std::atomic<int> g_holdsLeft{0};
DWORD HoldOnEnter(__HTCCLIMODEL*, __HTCJOB* pJob, enumTCJOBEVENT eEvent, DWORD)
{
    if (eEvent == TCJE_ENTER && g_holdsLeft.fetch_sub(1) > 0)
        pJob->SuspendExecute();
    return 0;
}

// The enciphered server-information answer body (its length not a multiple of 8: the tail stays plain) with the
// default entry point at offset 4.
Bytes ServerInfoBody()
{
    ServerInfo info;
    info.fixed[4] = 0x34, info.fixed[5] = 0x12;
    return EngineBlowfish(info.Build(), true);
}

const std::string kNoKeyText = Gbk("数据解密失败。");
constexpr int32_t kStopCode = -99;
constexpr const char* kStopText = "no login here";

// The body of a server error answer (4200): the code at 16 and the text at 22.
Bytes ServerError(int32_t nCode, const std::string& text)
{
    return Bytes(16, '\0') + std::string(reinterpret_cast<const char*>(&nCode), 4) + Bytes(2, '\0') + text + '\0';
}

// A site: load requests get the load body (or whatever the function makes of them), the server information its
// answer.
using LoadReply = std::function<tagTRADEREPLY(const tagTRADEREQUEST&)>;
CTradeServer::Script SiteScript(LoadReply load)
{
    return [load](const tagTRADEREQUEST& request) -> std::vector<tagTRADEREPLY> {
        if (request.m_wReqNo == 3000 || request.m_wReqNo == 3010)
            return {load(request)};
        if (request.m_wReqNo == 3002)
            return {tagTRADEREPLY{TradeAnswer(request.m_dwTransId, 3002, ServerInfoBody()), false}};
        // The login steps after the server information are refused: these sites only connect.
        return {tagTRADEREPLY{TradeAnswer(request.m_dwTransId, 4200, ServerError(kStopCode, kStopText)), false}};
    };
}

LoadReply Load(uint32_t nCur, uint32_t nMax, uint32_t nThird, const Bytes& extra = Bytes())
{
    return [=](const tagTRADEREQUEST& request) {
        return tagTRADEREPLY{
            TradeAnswer(request.m_dwTransId, request.m_wReqNo, loopkit::TradeLoadBody(nCur, nMax, nThird) + extra),
            false};
    };
}

// Extended load data (89 bytes in all) with the tunnel text and required mode.
Bytes Extended(uint32_t dwMode)
{
    Bytes extra(77, '\0');
    std::memcpy(&extra[50 - 12], "GW-7", 4);
    std::memcpy(&extra[82 - 12], &dwMode, 4);
    extra[86 - 12] = 1;
    return extra;
}

class TcJobRunTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        std::lock_guard<std::mutex> lock(g_journalLock);
        g_journal.clear();
    }
    void TearDown() override
    {
        m_servers.clear();
        ModelTest::TearDown();
    }
    CTradeServer& NewServer(CTradeServer::Script script)
    {
        m_servers.push_back(std::make_unique<CTradeServer>(std::move(script)));
        EXPECT_TRUE(m_servers.back()->Start());
        return *m_servers.back();
    }
    // A group of the sites (ids from 1), the client bound to it.
    void Group(DWORD dwGrp, bool bSearch, const std::vector<CTradeServer*>& servers, int nLevel = 0,
               const std::vector<DWORD>& factors = {})
    {
        ASSERT_TRUE(Model().AddSiteGroup(dwGrp, "group", bSearch));
        for (size_t i = 0; i < servers.size(); ++i) {
            const std::string name = std::string(1, char('A' + i));
            ASSERT_TRUE(Model().AddSite(dwGrp, DWORD(i + 1), name.c_str(), "127.0.0.1", servers[i]->Port(), nLevel,
                                        i < factors.size() ? factors[i] : 0, enumTCPTUNNELMODE(0)));
        }
    }
    struct Outcome {
        int kind, code;
        std::string text;
        DWORD site;
    };
    Outcome Wait(CTcJob* pJob)
    {
        EXPECT_TRUE(pJob->WaitForCompletion(20000));
        Outcome outcome{pJob->m_nErrType, pJob->m_nErrCode, pJob->m_szErrInfo, pJob->GetJobLong(0)};
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        return outcome;
    }

    std::vector<std::unique_ptr<CTradeServer>> m_servers;
};


} // namespace

TEST_F(TcJobRunTest, AdmissionByClientState)
{
    CTcClient* pClient = NewClient();
    struct Case {
        DWORD kind, state;
        std::string text;
    } cases[] = {
        {TCJOB_FINDBESTSITE, TCSTATE_LOGGEDIN, Gbk("连接必须为空连接。")},
        {TCJOB_LOGIN, TCSTATE_LOGGEDIN, Gbk("尚未从服务器注销,当前请求提交失败。")},
        {TCJOB_LOGIN, TCSTATE_LOGGINGIN, Gbk("正在登录到服务器,当前请求提交失败。")},
        {TCJOB_RECONNECT, TCSTATE_RECONNECTING, Gbk("正在重连连接到服务器,当前请求提交失败。")},
        {TCJOB_RECONNECT, TCSTATE_LOGGINGOUT, Gbk("正在从服务器注销,当前请求提交失败。")},
        {TCJOB_LOGIN, TCSTATE_LOSTINSTEP, Gbk("系统重新连接中,可能存在通讯故障,必要时请退出客户端后重新登录(4)。")},
    };
    for (const Case& c : cases) {
        pClient->SetClientState(c.state);
        const DWORD serial = pClient->GetConnectSerial();
        const Outcome o = Wait(new CTcJob(&Model(), pClient, c.kind, VIZUJOB_SYNC, 0, 0, nullptr));
        EXPECT_EQ(o.kind, 7) << c.text;
        EXPECT_EQ(o.code, 10014) << c.text;
        EXPECT_EQ(o.text, c.text);
        // Refused by state: neither the state nor the serial moves.
        EXPECT_EQ(pClient->GetClientState(), c.state) << c.text;
        EXPECT_EQ(pClient->GetConnectSerial(), serial) << c.text;
    }
    // Held by a hook on its first enter, a login enters again in state 4 and goes on: to the missing site group.
    Model().SetJobEventHook(HoldOnEnter, 0);
    g_holdsLeft = 1;
    pClient->SetClientState(TCSTATE_NOCONNECTION);
    auto* pJob = new CTcJob(&Model(), pClient, TCJOB_LOGIN, VIZUJOB_SYNC, 0, 0, nullptr);
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGGINGIN);
    EXPECT_FALSE(pJob->m_bCompleted.load());
    pJob->ResumeExecute();
    EXPECT_EQ(pJob->m_nEnterCount, 2);
    const Outcome o = Wait(pJob);
    EXPECT_EQ(o.code, 10003);
    EXPECT_EQ(o.text, Gbk("服务器分组未配置。"));
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGINFAILED);
    Model().SetJobEventHook(nullptr, 0);
}

TEST_F(TcJobRunTest, CallsWithoutPeer)
{
    CTcClient* pClient = NewClient();
    CTcParameterSet params;
    // The model is asked for a reconnection first; with none made the call is refused.
    Outcome o = Wait(pClient->SendRequest(1, 0, 106, VIZUJOB_SYNC, &params, 0, 0));
    EXPECT_EQ(o.code, 10014);
    EXPECT_EQ(o.text, Gbk("和服务器的连接已断开,请检查网络状态重新登录。"));
    EXPECT_EQ(Model().Reports("reconnect").size(), 1u);
    // With bit 2 the model is not asked and the sending step meets the missing peer itself.
    o = Wait(new CTcJob(&Model(), pClient, 1, 0, 106, VIZUJOB_SYNC, TCJOBF_NORECONNECT, 0, &params));
    EXPECT_EQ(Model().Reports("reconnect").size(), 1u);
    EXPECT_NE(o.text, Gbk("和服务器的连接已断开,请检查网络状态重新登录。"));
}

TEST_F(TcJobRunTest, LoginChoosesTheLighterSiteAndAsksItsServerInformation)
{
    Model().SetJournalHook(Journal, 0);
    Model().m_bFindBestSite = 0;
    Model().m_bTakeFirstUsable = 0;
    Model().m_bServerKeySignRequired = 0;
    CTradeServer& heavy = NewServer(SiteScript(Load(95, 100, 0)));
    CTradeServer& light = NewServer(SiteScript(Load(5, 100, 0)));
    Group(7, true, {&heavy, &light});
    CTcClient* pClient = NewClient();
    pClient->SetGrpID(7);
    const Outcome o = Wait(pClient->TraderLogin(nullptr, 0, 0));
    // The key negotiation that follows needs a server key, which this server information does not carry.
    EXPECT_EQ(o.code, 10006);
    EXPECT_EQ(o.text, kNoKeyText);
    EXPECT_EQ(o.site, 2u);
    const std::string site = "B(127.0.0.1:" + std::to_string(light.Port()) + ")";
    EXPECT_NE(JournalText().find("开始以查找最快主站方式发起连接....\r\n"), std::string::npos);
    EXPECT_NE(JournalText().find("连接主站\r\n已经成功连接到" + site + "\r\n"), std::string::npos) << JournalText();
    EXPECT_NE(JournalText().find("ID METRIC DELAY STAT WEIGHTS IDELAY"), std::string::npos) << JournalText();
    EXPECT_EQ(pClient->m_wDefEntryPointId, 0x1234); // from the answer, deciphered over its first 40 bytes
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGINFAILED);
    ASSERT_EQ(light.Received().size(), 2u);
    EXPECT_EQ(light.Received()[0].m_wReqNo, 3000);
    EXPECT_EQ(light.Received()[0].m_strBody.size(), 48u);
    EXPECT_EQ(heavy.Received().size(), 1u); // its load only
    const Bytes info = light.Received()[1].m_strBody;
    ASSERT_EQ(light.Received()[1].m_wReqNo, 3002);
    ASSERT_GE(info.size(), 92u);
    uint32_t word = 0, ext = 0;
    std::memcpy(&word, info.data(), 4);
    std::memcpy(&ext, info.data() + 88, 4);
    EXPECT_EQ(word & 31u, 27u);
    EXPECT_TRUE(word & (1u << 21)); // client flags 0
    EXPECT_FALSE(word & (1u << 23));
    EXPECT_FALSE(word & (1u << 25));
    EXPECT_EQ(word >> 24 & 0xF, 0xDu); // 24, 26, 27 set; 25 clear
    EXPECT_EQ(info.size(), 92u + ext);
    EXPECT_NE(info.find(std::string(",,\0", 3)), std::string::npos);
}

TEST_F(TcJobRunTest, ServerInformationOfAFirstLevelServerIsShort)
{
    Model().m_bServerKeySignRequired = 0;
    CTradeServer& site = NewServer(SiteScript(Load(5, 100, 0)));
    Group(3, false, {&site}, 1);
    CTcClient* pClient = NewClient();
    pClient->SetGrpID(3);
    Wait(pClient->TraderLogin(nullptr, 0, 0));
    ASSERT_GE(site.Received().size(), 2u);
    EXPECT_EQ(site.Received()[1].m_strBody.size(), 72u);
}

TEST_F(TcJobRunTest, OneSiteEndsWithWhatItsLoadAnswerSaid)
{
    auto reply = [](uint16_t wNo, const Bytes& body, bool bClose = false) -> LoadReply {
        return [=](const tagTRADEREQUEST& request) {
            return tagTRADEREPLY{TradeAnswer(request.m_dwTransId, wNo ? wNo : request.m_wReqNo, body), bClose};
        };
    };
    Bytes error(16, '\0');
    const int32_t nCode = -12;
    error += std::string(reinterpret_cast<const char*>(&nCode), 4) + Bytes(2, '\0') + "site closed" + '\0';
    struct Case {
        const char* name;
        LoadReply load;
        bool branch, signRequired;
        int kind, code;
        std::string text;
        int groupMode = 0;
    } cases[] = {
        {"short load answer", reply(0, Bytes(8, '\1')), false, false, 7, 10006, Gbk("数据解包失败。")},
        {"busy", Load(1, 100, 1), false, false, 7, 10013, Gbk("网络通讯繁忙,服务被拒绝。")},
        {"branch refuses", Load(1, 100, 0xFFFFFFFF), true, false, 7, 10013, Gbk("网络通讯繁忙,服务被拒绝。")},
        {"server error", reply(4200, error), false, false, 4, -12, "site closed"},
        {"another answer", reply(3001, loopkit::TradeLoadBody(1, 2, 0)), false, false, 7, 10012,
         Gbk("请求发生错误，但是错误通知协议因客户端版本过低而不能识别。")},
        {"tunnel mode it cannot take", Load(1, 100, 0, Extended(2)), false, false, 7, 10005,
         Gbk("SSL通道模式不正确,请检查服务器配置。")},
        {"tunnel it cannot upgrade to", Load(1, 100, 0, Extended(3)), false, false, 7, 10018, "ssl not support", 2},
        {"tunnel upgraded to plain", Load(1, 100, 0, Extended(1)), false, false, 7, 10006, kNoKeyText, 2},
        {"unsigned server key", Load(1, 100, 0), false, true, 7, 10015, ""},
        {"usable", Load(1, 100, 0, Extended(1)), false, false, 7, 10006, kNoKeyText},
    };
    DWORD dwGrp = 100;
    for (const Case& c : cases) {
        Model().m_bBranchLoader = c.branch ? 1 : 0;
        Model().m_bServerKeySignRequired = c.signRequired ? 1 : 0;
        CTradeServer& site = NewServer(SiteScript(c.load));
        Group(++dwGrp, false, {&site});
        tagSSLOPTIONS options;
        ZeroSSLOptions(&options);
        ASSERT_TRUE(Model().SetSiteGroup(dwGrp, enumTCPTUNNELMODE(c.groupMode), &options));
        CTcClient* pClient = NewClient();
        pClient->SetGrpID(dwGrp);
        pClient->SetEntryPointID(0x55);
        const Outcome o = Wait(pClient->TraderLogin(nullptr, 0, 0));
        EXPECT_EQ(o.kind, c.kind) << c.name;
        EXPECT_EQ(o.code, c.code) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(o.text, c.text) << c.name;
        }
        // The load query: 48 bytes, the entry point at 0 (branch query only), the connection's tunnel mode at 40.
        const tagTRADEREQUEST load = site.Received().at(0);
        EXPECT_EQ(load.m_wReqNo, c.branch ? 3010 : 3000) << c.name;
        ASSERT_EQ(load.m_strBody.size(), 48u) << c.name;
        EXPECT_EQ(Word(load.m_strBody, 0), c.branch ? 0x55 : 0) << c.name;
        EXPECT_EQ(Word(load.m_strBody, 40), c.groupMode ? c.groupMode : 1) << c.name;
        EXPECT_EQ(pClient->GetTcPeer(), nullptr) << c.name;
    }
}

TEST_F(TcJobRunTest, SiteClosingMidLoginEndsWithItsOwnError)
{
    CTradeServer& site = NewServer([](const tagTRADEREQUEST&) { return std::vector<tagTRADEREPLY>{{"", true}}; });
    Group(5, false, {&site});
    CTcClient* pClient = NewClient();
    pClient->SetGrpID(5);
    const Outcome o = Wait(pClient->TraderLogin(nullptr, 0, 0));
    EXPECT_NE(o.kind, 0);
    EXPECT_NE(o.code, 10005); // one failed site: its own error
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGINFAILED);
}

TEST_F(TcJobRunTest, SeveralSitesNoneUsable)
{
    Model().SetJournalHook(Journal, 0);
    Model().m_bFindBestSite = 0;
    CTradeServer& busy = NewServer(SiteScript(Load(1, 100, 1)));
    CTradeServer& closing =
        NewServer([](const tagTRADEREQUEST&) { return std::vector<tagTRADEREPLY>{{"", true}}; });
    Group(6, true, {&busy, &closing});
    CTcClient* pClient = NewClient();
    pClient->SetGrpID(6);
    const Outcome o = Wait(pClient->TraderLogin(nullptr, 0, 0));
    EXPECT_EQ(o.code, 10005);
    EXPECT_EQ(o.text, Gbk("连接失败!\r\n错误原因:通讯故障或服务已关闭。"));
    EXPECT_NE(JournalText().find("连接主站\r\n无法找到可用站点\r\n"), std::string::npos) << JournalText();
}

// The journal is written in UTF-8: the sites' names and the attempts' error texts, which the model keeps in GBK,
// are converted where an attempt's line is written, for one site and in the table of several.
TEST_F(TcJobRunTest, JournalLinesAreInOneEncoding)
{
    Model().SetJournalHook(Journal, 0);
    Model().m_bFindBestSite = 0;
    struct Case {
        const char* name;
        int sites; // the first busy, the others closing at once
        const char* line; // the line of the busy site, in UTF-8, before its port
    } cases[] = {
        {"one site", 1, "连接主站\r\n连接主站[主站一(127.0.0.1:"},
        {"several sites", 2, "主站一(127.0.0.1:"},
    };
    DWORD dwGrp = 300;
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(g_journalLock);
            g_journal.clear();
        }
        ++dwGrp;
        ASSERT_TRUE(Model().AddSiteGroup(dwGrp, "group", c.sites > 1));
        for (int i = 0; i < c.sites; ++i) {
            CTradeServer& server =
                i == 0 ? NewServer(SiteScript(Load(1, 100, 1)))
                       : NewServer([](const tagTRADEREQUEST&) { return std::vector<tagTRADEREPLY>{{"", true}}; });
            const std::string name = Gbk(i == 0 ? "主站一" : "主站二");
            ASSERT_TRUE(Model().AddSite(dwGrp, DWORD(i + 1), name.c_str(), "127.0.0.1", server.Port(), 0, 0,
                                        enumTCPTUNNELMODE(0)));
        }
        CTcClient* pClient = NewClient();
        pClient->SetGrpID(dwGrp);
        Wait(pClient->TraderLogin(nullptr, 0, 0));
        const std::string journal = JournalText();
        EXPECT_EQ(Iconv("UTF-8", "UTF-8", journal), journal) << c.name << ": not UTF-8 throughout\n" << journal;
        const size_t at = journal.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << journal;
        EXPECT_NE(journal.find("网络通讯繁忙,服务被拒绝。", at), std::string::npos) << c.name << "\n" << journal;
    }
}

TEST_F(TcJobRunTest, ReconnectionPicksItsSite)
{
    // Every site closes at once: the reconnection fails on the one it picked. The model's timer must not start
    // reconnections of its own for the failed clients.
    ModelWithoutTimerReconnects();
    auto closing = [](const tagTRADEREQUEST&) { return std::vector<tagTRADEREPLY>{{"", true}}; };
    struct Case {
        int mode, sites;
        std::vector<int> allowed;
    } cases[] = {{3, 3, {0}}, {2, 3, {0, 1}}, {2, 1, {0}}, {3, 1, {0}}};
    DWORD dwGrp = 200;
    for (const Case& c : cases) {
        for (int round = 0; round < (c.mode == 2 ? 6 : 1); ++round) {
            Model().m_nConnectMode = c.mode;
            std::vector<CTradeServer*> servers;
            for (int i = 0; i < c.sites; ++i)
                servers.push_back(&NewServer(closing));
            Group(++dwGrp, false, servers);
            CTcClient* pClient = NewClient();
            pClient->SetGrpID(dwGrp);
            pClient->SetClientState(TCSTATE_RECONNFAILED); // one failed reconnection
            pClient->m_nLastSiteIndex = c.sites - 1;
            Wait(pClient->Reconnect(nullptr, 0, 0));
            int nPicked = -1;
            for (int i = 0; i < c.sites; ++i)
                if (!servers[size_t(i)]->Received().empty())
                    nPicked = i;
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), nPicked), c.allowed.end())
                << "mode " << c.mode << " picked " << nPicked;
            EXPECT_EQ(pClient->m_nLastSiteIndex, nPicked);
        }
    }
}

TEST_F(TcJobRunTest, SiteSearchWithoutAnswerConnectsNowhere)
{
    Model().SetJournalHook(Journal, 0);
    // A port nobody listens on: take one from a server and stop it.
    uint16_t wPort;
    {
        CTradeServer gone;
        ASSERT_TRUE(gone.Start());
        wPort = gone.Port();
    }
    ASSERT_TRUE(Model().AddSiteGroup(9, "group", true));
    ASSERT_TRUE(Model().AddSite(9, 1, "A", "127.0.0.1", wPort, 0, 0, enumTCPTUNNELMODE(0)));
    CTcClient* pClient = NewClient();
    pClient->SetGrpID(9);
    const Outcome o = Wait(pClient->FindBestSite(0, 0));
    EXPECT_EQ(o.code, 10005);
    EXPECT_EQ(o.text, Gbk("连接失败!\r\n错误原因:通讯故障或服务已关闭。"));
    EXPECT_NE(JournalText().find("最快主站查找完成,站点序号为(-1)...\r\n"), std::string::npos) << JournalText();
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_NOCONNECTION);
}

TEST_F(TcJobRunTest, FindBestSiteClosesEverything)
{
    Model().m_bFindBestSite = 0;
    CTradeServer& a = NewServer(SiteScript(Load(50, 100, 0)));
    CTradeServer& b = NewServer(SiteScript(Load(1, 100, 0)));
    Group(4, false, {&a, &b});
    CTcClient* pClient = NewClient();
    pClient->SetGrpID(4);
    Model().m_bTakeFirstUsable = 0;
    const Outcome o = Wait(pClient->FindBestSite(0, 0));
    EXPECT_EQ(o.kind, 0);
    EXPECT_EQ(o.site, 2u);
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_NOCONNECTION);
    EXPECT_EQ(pClient->GetTcPeer(), nullptr);
    for (CTradeServer* pServer : {&a, &b})
        for (int i = 0; i < 500 && pServer->WaitConnections(1, 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(a.WaitConnections(1, 0));
    EXPECT_FALSE(b.WaitConnections(1, 0));
}

TEST_F(TcJobRunTest, LateAnswerAfterANewerConnectionIsStale)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool bRelease = false;
    CTradeServer& site = NewServer(SiteScript([&](const tagTRADEREQUEST& request) {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_for(lock, support::kPatience, [&] { return bRelease; });
        return tagTRADEREPLY{TradeAnswer(request.m_dwTransId, 3000, loopkit::TradeLoadBody(1, 100, 0)), false};
    }));
    Group(8, false, {&site});
    CTcClient* pClient = NewClient();
    pClient->SetGrpID(8);
    CTcJob* pJob = pClient->TraderLogin(nullptr, 0, 0);
    ASSERT_TRUE(site.WaitReceived(1));
    pClient->AdvanceConnectSerial(); // what a newer login does
    {
        std::lock_guard<std::mutex> lock(mutex);
        bRelease = true;
    }
    cond.notify_all();
    const Outcome o = Wait(pJob);
    EXPECT_EQ(o.code, 10014);
    EXPECT_EQ(o.text, Gbk("客户机状态脏。"));
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_LOGGINGIN);
}

TEST_F(TcJobRunTest, ParallelConnectsTakeTheBalanceTimeoutFirst)
{
    Model().m_bFindBestSite = 0;
    struct Case {
        DWORD balance, create, expected;
    } cases[] = {{8000, 10000, 8000}, {0, 10000, 10000}, {0, 0, 5000}};
    DWORD dwGrp = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Model().m_PeerOpt.m_nBalanceTimeout = c.balance;
        Model().m_PeerOpt.m_nConnectTimeout = c.create;
        // Sites that take the connection and never answer its load query: the attempts stay open to be looked at.
        CTradeServer& a = NewServer([](const tagTRADEREQUEST&) { return std::vector<tagTRADEREPLY>{}; });
        CTradeServer& b = NewServer([](const tagTRADEREQUEST&) { return std::vector<tagTRADEREPLY>{}; });
        Group(dwGrp, true, {&a, &b});
        CTcClient* pClient = NewClient();
        pClient->SetGrpID(dwGrp++);
        CTcJob* pJob = pClient->TraderLogin(nullptr, 0, 0);
        ASSERT_TRUE(a.WaitReceived(1) && b.WaitReceived(1));
        {
            CAutoLock lock(&pClient->m_lock);
            ASSERT_EQ(pJob->m_lstAttempts.size(), 2u);
            for (const tagTCATTEMPT& attempt : pJob->m_lstAttempts)
                EXPECT_EQ(attempt.pPeer->m_PeerOpt.m_nConnectTimeout, c.expected);
        }
        // The sites go: both attempts fail and the login ends without a site.
        a.Stop();
        b.Stop();
        const Outcome o = Wait(pJob);
        EXPECT_EQ(o.code, 10005);
    }
}

TEST_F(TcJobRunTest, TheWaitRuleProceedsWithoutTheSilentSites)
{
    Model().m_bFindBestSite = 0;
    Model().m_bServerKeySignRequired = 0;
    Model().m_bTakeFirstUsable = 0;
    auto silent = [](const tagTRADEREQUEST& request) -> std::vector<tagTRADEREPLY> {
        if (request.m_wReqNo == 3000)
            return {};
        return {tagTRADEREPLY{TradeAnswer(request.m_dwTransId, 4200, ServerError(kStopCode, kStopText)), false}};
    };
    // A load answer that comes only after a pause, so that a time limit of 1 ms has passed when it arrives.
    auto late = [](const tagTRADEREQUEST& request) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return tagTRADEREPLY{TradeAnswer(request.m_dwTransId, 3000, loopkit::TradeLoadBody(1, 100, 0)), false};
    };
    struct Case {
        const char* name;
        int timeLimit;
        int answering, silentOnes;
        bool late;
    } cases[] = {
        // Three wanted of five: four eligible are more than wanted, the fifth is not waited for.
        {"more eligible than wanted", 600000, 4, 1, false},
        // One eligible of three, but the time limit has passed when it answers.
        {"time limit passed", 1, 1, 2, true},
        // Without a time limit, as many eligible as wanted are enough.
        {"as many as wanted", 0, 3, 1, false},
    };
    DWORD dwGrp = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().m_nMultiConnTimeLimit = c.timeLimit;
        std::vector<CTradeServer*> servers;
        for (int i = 0; i < c.answering; ++i)
            servers.push_back(&NewServer(SiteScript(c.late ? LoadReply(late) : Load(DWORD(10 + i), 100, 0))));
        for (int i = 0; i < c.silentOnes; ++i)
            servers.push_back(&NewServer(silent));
        Group(dwGrp, true, servers);
        CTcClient* pClient = NewClient();
        pClient->SetGrpID(dwGrp++);
        const Outcome o = Wait(pClient->TraderLogin(nullptr, 0, 0));
        // A site was chosen and asked for its server information (the key negotiation then fails: no key).
        EXPECT_EQ(o.code, 10006) << o.text;
        EXPECT_GE(o.site, 1u);
        EXPECT_LE(o.site, DWORD(c.answering));
        // The silent sites were never asked for more than their load (which may not even have reached them).
        for (int i = c.answering; i < int(servers.size()); ++i)
            EXPECT_LE(servers[size_t(i)]->Received().size(), 1u);
    }
}

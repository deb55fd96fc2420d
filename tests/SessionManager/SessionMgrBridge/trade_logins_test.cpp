// Trade sessions over a recording core: the multi-account login by trade functions 100 and 112 or by one named
// login call, its re-login by token after a reconnection and how failures end it; the trade-data caches and the
// wrappers that share them; the level-2 and multi-session checks with their rights test; the TC sessions' records.
#include "BridgeRig.h"
#include "LoginRig.h"
#include "TradeRig.h"

#include "client/ix/IXCommon.h"
#include "ix/CWtCache.h"
#include "tests/SessionManager/support/AccountService.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// A session that remembers its first commit, as the real one does, and counts aborted logins.
class TradeSession final : public ScriptedSession {
public:
    using ScriptedSession::ScriptedSession;
    // A commit sets both flags, and nothing in this class clears them. An aborted login is only
    // counted, so a test can tell a failed re-login from a session that never logged in.
    void CommitLoginSuccess() override { committed = everLogin = true; }
    void AbortLoginOperator() override { ++aborts; }
    bool IsEverLogin() override { return everLogin; }
    bool everLogin = false;
    int aborts = 0;
};

// The client holds its session by value, so the two live and die together. A session pointer taken
// by a test is good only until the core destroys the client.
class TradeClient final : public qhtest::NullClient {
public:
    explicit TradeClient(const std::string& name) : session(name), m_name(name) {}
    kiv::mobile::ISession* GetSession() override { return &session; }
    const char* GetClientName() override { return m_name.c_str(); }
    // Joins the four values with bars so that a test can compare them in one go. The three texts
    // must not be null, as they go straight into std::string.
    void SetNeedInfo(const char* lpszKIVID, const char* lpszUID, const char* lpszBranch, int nQSID) override
    {
        needInfo = std::string(lpszKIVID) + "|" + lpszUID + "|" + lpszBranch + "|" + std::to_string(nQSID);
    }
    TradeSession session;
    std::string needInfo;

private:
    std::string m_name;
};

class TradeCore final : public qhtest::TestAppCore {
public:
    using TestAppCore::TestAppCore;
    int32_t Init(kiv::mobile::IAppInfo*) override { return 0; }
    kiv::mobile::ISessionManager* GetSessionManager() override { return nullptr; }
    // Asking twice for one name gives the same client. The refusal comes before the map is
    // touched, so it leaves no empty entry behind.
    kiv::mobile::IMBClient* CreateMBClient(kiv::mobile::emConnOption, const char* lpszName) override
    {
        if (refuseClients)
            return nullptr;
        auto& slot = clients[lpszName];
        if (!slot)
            slot = std::make_unique<TradeClient>(lpszName);
        return slot.get();
    }
    kiv::mobile::IMBClient* FindIMBClientByName(const char* lpszName) override
    {
        auto found = clients.find(lpszName);
        return found == clients.end() ? nullptr : found->second.get();
    }
    // Erasing the entry also frees the client's session. Tests that expect a closed session
    // therefore ask by name again and look for null.
    void DestroyMBClient(const char* lpszName) override { clients.erase(lpszName); }
    TradeClient* Client(const std::string& name)
    {
        auto found = clients.find(name);
        return found == clients.end() ? nullptr : found->second.get();
    }
    TradeSession* Session(const std::string& name)
    {
        TradeClient* pClient = Client(name);
        return pClient ? &pClient->session : nullptr;
    }
    std::map<std::string, std::unique_ptr<TradeClient>> clients;
    // Set by a test to make new connections fail at their first step. Clients that already exist
    // can still be found by name.
    bool refuseClients = false;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// A missing job reads as an empty text, so a test that expected one fails on the comparison
// instead of crashing on a null pointer.
std::string Body(const FakeJob* pJob)
{
    return pJob ? pJob->Value("Body") : std::string();
}

std::string JobName(const FakeJob* pJob)
{
    return pJob ? pJob->Value("Name") : std::string();
}

// The fields of row 1 of a sent trade request, by id.
std::map<int, std::string> SentFields(const FakeJob* pJob, const char* lpszStruct)
{
    return FieldsByID(QString::fromStdString(Body(pJob)), lpszStruct);
}

// The fields of row 1 of a sent check, by name, in the order written.
Fields CheckFields(const FakeJob* pJob)
{
    return logintest::CheckFields(Body(pJob));
}

using logintest::CheckAnswer;

// The tests play the engine's part themselves: they call the bridge's On... methods in the order a
// real connection would, then look at the session's jobs and at the reports gathered in calls.
class TradeLogins : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(mgr.Init("1.00"));
    }
    SessionCallParamPtr Caller(const QVariant& param = QVariant())
    {
        auto cb = std::make_shared<SessionCallParam>();
        cb->Param = param;
        // The handler keeps both arguments in the order the reports arrive, so the size of calls
        // shows how often a caller was told. It holds the fixture's pointer and must not run after
        // the test ends.
        cb->Sel = [this](const QVariantMap& event, const QVariant& second) { calls.push_back({event, second}); };
        return cb;
    }
    // Builds the event a handler gets: an error code, 0 unless given, and the answer's text.
    static QVariantMap Answer(const QString& text, int nErrCode = 0)
    {
        return {{QStringLiteral("ERR_CODE"), nErrCode}, {QStringLiteral("KEY_DATA"), text}};
    }
    struct Call {
        QVariantMap event;
        QVariant second;
    };
    UserRoot root;
    TradeCore core;
    // The manager takes the core's address and the bridge the manager's, so the three must stay
    // declared in this order.
    SessionMgr mgr{&core};
    SessionMgrBridge bridge{&mgr};
    std::vector<Call> calls;
};

// The caller's login request of the trade route: account, password, machine text with the placeholder.
const QString kRequest = TradeText(QStringLiteral("100"), {{120, QStringLiteral("A100")},
                                                            {134, QStringLiteral("secret")},
                                                            {1292, QStringLiteral("mac;***wwipreplaceflag****")},
                                                            {121, QStringLiteral("7")}});
// The account here is F120 while the request has A100, so a later field 120 shows which of the two
// it was taken from. Field 1248 is the token that the re-login sends back.
const QString kAnswer100 = TradeAnswer(QStringLiteral("100"), 0, {{120, QStringLiteral("F120")}, {1248, QStringLiteral("TOK")}});
const QString kAnswer112 = TradeAnswer(QStringLiteral("112"), 0, {{125, QStringLiteral("ok")}});

TEST_F(TradeLogins, TradeRouteSendsTheRequestThenFetchesAndReportsOnceAfterTheFetch)
{
    // The first free code is 1000, and its session's name ends in the code less 1000, here 0. The
    // text "X" has no colon, so the route by functions 100 and 112 is taken.
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(QStringLiteral("mine")), QString(),
                                 QStringLiteral("acct")),
              1000);
    TradeSession* pSession = core.Session("TPMultiJYSession0");
    ASSERT_NE(pSession, nullptr);
    // Set after the login call and before the connection. The address that replaces the
    // placeholder must thus be read when the request is sent, not when the login is stored.
    pSession->internetIp = "1.2.3.4";

    // No text means that the link is up; a text would be the reason why it failed.
    bridge.OnTPMultiJYConnected(std::nullopt, 1000);
    ASSERT_EQ(pSession->jobs.size(), 1u);
    EXPECT_EQ(JobName(pSession->Last()), "X:100");
    EXPECT_EQ(pSession->Last()->Int("JobType"), 2);
    EXPECT_EQ(QString::fromStdString(Body(pSession->Last())),
              QString(kRequest).replace(QStringLiteral("***wwipreplaceflag****"), QStringLiteral("1.2.3.4")));

    bridge.OnTPMultiJYLogin(Answer(kAnswer100), 1000);
    // The answer of 100 alone is no finished login: it starts the fetch by 112, and the caller
    // hears nothing until that has answered.
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(pSession->jobs.size(), 2u);
    EXPECT_EQ(JobName(pSession->Last()), "X:112");
    // 125 always; 120 from the answer, 134 and 1292 from the request; 1210 has no value and stays out. The
    // session's cache adds what it keeps.
    std::map<int, std::string> fetch = SentFields(pSession->Last(), "112");
    EXPECT_EQ(fetch[120], "F120");
    EXPECT_EQ(fetch[125], "9");
    EXPECT_EQ(fetch[134], "secret");
    EXPECT_EQ(fetch[1292], "mac;1.2.3.4");
    // Asked with count, because the map's operator[] would add an empty entry for 1210.
    EXPECT_FALSE(fetch.count(1210));

    bridge.OnTPMultiJYFetchCacheData(Answer(kAnswer112), 1000);
    ASSERT_EQ(calls.size(), 1u);
    // The one report carries the text of the 100 answer, kept since then, and not that of the 112
    // answer that set it off.
    EXPECT_EQ(calls[0].event.value("KEY_DATA").toString(), kAnswer100);
    EXPECT_EQ(calls[0].event.value("KEY_SESSIONNAME").toString(), "acct");
    EXPECT_EQ(calls[0].event.value("KEY_SESSIONID").toInt(), 1000);
    EXPECT_EQ(calls[0].second.toString(), "mine");
    EXPECT_TRUE(pSession->committed);
    // This route commits the session by itself, with fixed guest values and the number 0, and does
    // not wait for the caller to do it.
    EXPECT_EQ(core.Client("TPMultiJYSession0")->needInfo, "guest|guest|guest|0");
    EXPECT_EQ(bridge.GetZJZH_M(QStringLiteral("acct")), QStringLiteral("F120"));

    // After a reconnection: a fresh cache and the re-login by token; no account until the fetch answers.
    CWtCache* pOld = bridge.GetTPJYCData(1000, 0);
    bridge.OnTPMultiJYConnected(std::nullopt, 1000);
    EXPECT_NE(bridge.GetTPJYCData(1000, 0), pOld);
    // The account is hidden again from the moment of the reconnection, so callers must be ready
    // for an empty result while a re-login runs.
    EXPECT_FALSE(bridge.GetZJZH_M(QStringLiteral("acct")));
    EXPECT_EQ(JobName(pSession->Last()), "X:100");
    // The re-login mixes its sources: 120 and the token in 1248 come from the last answer; 121,
    // 134 and 1292 come from the first request; 1214 is added as "1". Function 100 is used as
    // before.
    EXPECT_EQ(SentFields(pSession->Last(), "100"),
              (std::map<int, std::string>{{120, "F120"}, {121, "7"}, {134, "secret"}, {1292, "mac;1.2.3.4"},
                                          {1214, "1"}, {1248, "TOK"}}));

    // A failed answer now aborts the current login; record and session stay.
    bridge.OnTPMultiJYLogin(Answer(QString(), 10001), 1000);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].event.value("ERR_CODE").toInt(), 10001);
    EXPECT_EQ(calls[1].event.value("KEY_SESSIONID").toInt(), 1000);
    // Once a login has been committed, a failure aborts only the running attempt. Before the first
    // commit the same failure removes both record and session.
    EXPECT_EQ(pSession->aborts, 1);
    EXPECT_EQ(bridge.GetSessionID_M(QStringLiteral("acct")), 1000);
    EXPECT_NE(core.Session("TPMultiJYSession0"), nullptr);
}

TEST_F(TradeLogins, AnAnswerWithoutTokenOrAccountMakesTheNextLoginSendTheFirstTextAgain)
{
    ASSERT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("acct")), 1000);
    TradeSession* pSession = core.Session("TPMultiJYSession0");
    bridge.OnTPMultiJYConnected(std::nullopt, 1000);
    // The body is kept with the address already filled in, for the comparison at the end.
    const std::string first = Body(pSession->Last());
    // The answer succeeds but holds neither 120 nor 1248. That must not stop the login, only
    // change what can be sent later.
    bridge.OnTPMultiJYLogin(Answer(TradeAnswer(QStringLiteral("100"), 0, {{121, QStringLiteral("x")}})), 1000);
    // Nor a fund account: the fetch goes without 120 and the login completes without one.
    EXPECT_FALSE(SentFields(pSession->Last(), "112").count(120));
    bridge.OnTPMultiJYFetchCacheData(Answer(kAnswer112), 1000);
    EXPECT_TRUE(pSession->committed);
    EXPECT_FALSE(bridge.GetZJZH_M(QStringLiteral("acct")));
    bridge.OnTPMultiJYConnected(std::nullopt, 1000);
    // Without a token there is nothing to log in with again, so the first request goes out once
    // more, equal to the last byte.
    EXPECT_EQ(Body(pSession->Last()), first);
}

TEST_F(TradeLogins, FailuresBeforeTheFirstCommitEndTheLoginWithOneReport)
{
    // Each row is one way to fail. The flag tells a broken link, reported with CON_ERR, from a bad
    // answer, reported without it.
    const struct {
        const char* what;
        std::function<void(SessionMgrBridge&)> fail;
        bool conErr;
    } cases[] = {
        {"link", [](SessionMgrBridge& b) { b.OnTPMultiJYConnected(QStringLiteral("gone"), 1000); }, true},
        {"answer of 100", [](SessionMgrBridge& b) { b.OnTPMultiJYLogin(Answer(QString(), 7), 1000); }, false},
        {"return number of 100",
         [](SessionMgrBridge& b) {
             // Here the event itself says 0 and the failure lies in the answer's text, whose
             // return number is -3. Both have to be looked at.
             b.OnTPMultiJYLogin(Answer(TradeAnswer(QStringLiteral("100"), -3, {{120, QStringLiteral("F")}})), 1000);
         },
         false},
        {"answer of 112", [](SessionMgrBridge& b) { b.OnTPMultiJYFetchCacheData(Answer(QString(), 9), 1000); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // Getting 1000 in every round shows that the failure before it gave back both the name and
        // the code.
        ASSERT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("acct")), 1000);
        // The handlers are called straight after the start, without the earlier steps. The record
        // made by the start is enough for them to find the caller.
        c.fail(bridge);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].event.value("KEY_SESSIONNAME").toString(), "acct");
        EXPECT_EQ(calls[0].event.value("KEY_SESSIONID").toInt(), 1000);
        EXPECT_EQ(calls[0].event.contains("CON_ERR"), c.conErr);
        if (c.conErr) {
            EXPECT_EQ(calls[0].event.value("CON_ERR").toInt(), 1000);
            EXPECT_EQ(calls[0].event.value("ERR_INFO").toString(), "gone");
            // A broken link is told by CON_ERR and its text alone. A caller that looks only at
            // ERR_CODE would find none here.
            EXPECT_FALSE(calls[0].event.contains("ERR_CODE"));
        }
        EXPECT_EQ(bridge.GetSessionID_M(QStringLiteral("acct")), -1);
        EXPECT_EQ(core.Session("TPMultiJYSession0"), nullptr);
        EXPECT_FALSE(bridge.GetLoginZJZH(1000));
    }
}

TEST_F(TradeLogins, NamedCallRouteLogsInWithOneCallAndTakesTheUserID)
{
    // The request is built with the wrapper itself: start, value, end of line, end of record, then
    // the text. The user_id written here is what the bridge reports as the account in the end.
    IXCommon request;
    request.WriteInit(QStringLiteral("0"), 4096);
    request.SetItemValue(QStringLiteral("user_id"), QStringLiteral("u-77"), false);
    request.AddEOL();
    request.SetEOR();
    QString text = request.GetIXStr(IXEncodingUTF8).value_or(QString());
    text.chop(1);
    // A name with a colon is taken as the whole call, so the job below is named "QQ:login" and no
    // function number is added.
    ASSERT_EQ(bridge.TPJYLogin_M(QStringLiteral("QQ:login"), text, Caller(), QString(), QStringLiteral("qq")), 1000);
    TradeSession* pSession = core.Session("TPMultiJYSession0");
    bridge.OnTPMultiJYConnected(std::nullopt, 1000);
    ASSERT_EQ(pSession->jobs.size(), 1u);
    EXPECT_EQ(JobName(pSession->Last()), "QQ:login");
    bridge.OnTPMultiJYQQLogin(Answer(TradeAnswer(QStringLiteral("0"), 0, {{1, QStringLiteral("ok")}})), 1000);
    // Still one job: this route has no fetch after its answer and so reports and commits at once.
    EXPECT_EQ(pSession->jobs.size(), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event.value("KEY_SESSIONNAME").toString(), "qq");
    EXPECT_TRUE(pSession->committed);
    // The answer holds only field 1, so the account can have come only from the request's user_id.
    EXPECT_EQ(bridge.GetZJZH_M(QStringLiteral("qq")), QStringLiteral("u-77"));
}

TEST_F(TradeLogins, RecordsByNameAndTheirCodes)
{
    // A login needs a name to be found by; an empty one is refused with 0, which is no valid code.
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QString()), 0);
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("a")), 1000);
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("b")), 1001);
    // A name in use is refused even though its login has not finished; the record counts from the
    // start.
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("a")), 0);
    EXPECT_FALSE(bridge.GetZJZH_M(QStringLiteral("a")));
    // An unknown name gives 0. The next line makes sure that the call did not end up in the
    // session of another record, here that of "b".
    EXPECT_EQ(bridge.CallTQL_M(QStringLiteral("f"), QStringLiteral("t"), QStringLiteral("nobody"), Caller()), 0);
    EXPECT_EQ(core.Session("TPMultiJYSession1")->jobs.size(), 0u);

    bridge.TPJYQuit_M(QStringLiteral("a"));
    EXPECT_EQ(bridge.GetSessionID_M(QStringLiteral("a")), -1);
    EXPECT_EQ(core.Session("TPMultiJYSession0"), nullptr);
    // The quit freed 1000 while "b" still holds 1001, so a new record takes the lowest free code
    // and not the next higher one.
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("c")), 1000);

    // Readers answer nothing without a record.
    for (auto reader : {&SessionMgrBridge::GetLoginZJZH, &SessionMgrBridge::GetResultZJZH, &SessionMgrBridge::GetLoginPwd,
                        &SessionMgrBridge::GetLogin1292, &SessionMgrBridge::GetLogin1210,
                        &SessionMgrBridge::GetLoginUserID})
        EXPECT_FALSE((bridge.*reader)(1500));
    // The password can be read from the stored request right after the start, before any answer.
    // Field 1210 was not in the request, so its reader gives nothing.
    EXPECT_EQ(bridge.GetLoginPwd(1000), QStringLiteral("secret"));
    EXPECT_FALSE(bridge.GetLogin1210(1000));

    // A start whose connection cannot start frees name and code again.
    core.refuseClients = true;
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("d")), 0);
    EXPECT_EQ(bridge.GetSessionID_M(QStringLiteral("d")), -1);
    // Records "c" and "b" hold 1000 and 1001, so the next free code is 1002. Had "d" kept its
    // place, it would be 1003.
    EXPECT_EQ(bridge.GetTPMultiSessionTyppe(), 1002);
}

TEST_F(TradeLogins, CachesBelongToTradeSessionsAndWrappersKeepTheirShare)
{
    auto connect = std::make_shared<SessionCallParam>();
    ASSERT_TRUE(bridge.ConnectSession(5, connect));
    // Types 6 and 7 get no cache at all, while the trade session, type 5, gets one on request.
    EXPECT_EQ(bridge.GetTPJYCData(6, 0), nullptr);
    EXPECT_EQ(bridge.GetTPJYCData(7, 0), nullptr);
    CWtCache* pFirst = bridge.GetTPJYCData(5, 0);
    ASSERT_NE(pFirst, nullptr);
    // The single trade session: the caller's login request as a login job, then the caller's commit.
    EXPECT_EQ(bridge.TPJYLogin(QStringLiteral("T:100"), kRequest, Caller()), 1);
    TradeSession* pTrade = core.Session("TPJYSession");
    ASSERT_NE(pTrade->Last(), nullptr);
    EXPECT_EQ(JobName(pTrade->Last()), "T:100");
    EXPECT_EQ(pTrade->Last()->Int("JobType"), 2);
    bridge.TPJYSerLoginSuccess(QStringLiteral("k"), QStringLiteral("u"), QStringLiteral("b"), 7);
    EXPECT_EQ(core.Client("TPJYSession")->needInfo, "k|u|b|7");
    EXPECT_TRUE(pTrade->committed);

    // A wrapper made now stores an answer's cache fields after a reset and after the quit: into its own share.
    auto wrapper = std::make_unique<IXCommon>(bridge.TradeCaches(), 5);
    // The reset replaces the cache instead of emptying it. The wrapper made before still has its
    // share of the first one, so that cache stays valid and its address cannot be used again for
    // the second.
    bridge.ResetTPJYCData(5);
    CWtCache* pSecond = bridge.GetTPJYCData(5, 0);
    EXPECT_NE(pSecond, nullptr);
    EXPECT_NE(pSecond, pFirst);
    EXPECT_EQ(pSecond->GetCount(), 0);
    bridge.TPJYQuit();
    EXPECT_EQ(bridge.GetTPJYCData(5, 0), nullptr);
    // By now the bridge has no cache left for type 5. The writes must land in the wrapper's share,
    // not in freed memory.
    EXPECT_TRUE(wrapper->WriteInit(QStringLiteral("100"), 1024));
    wrapper->SetItemValue2(120, QStringLiteral("x"), false);
    EXPECT_TRUE(wrapper->AddEOL());
    wrapper.reset();

    ASSERT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("n")), 1000);
    // Looking a cache up by session name and by code must lead to the same object, or the two
    // kinds of callers would see different data.
    EXPECT_EQ(bridge.GetTPJYCData2(QStringLiteral("n"), 0), bridge.GetTPJYCData(1000, 0));
    EXPECT_EQ(bridge.GetTPJYCData2(QStringLiteral("m"), 0), nullptr);
}

// ---- level-2 and multi-session checks ----

QVariantMap LoginDict(const QString& loginType, const QString& deviceToken = QString())
{
    // The caller's login data with first values T0 and O0, which differ from the T1 and O1 of an
    // answer, so a test can see which pair was sent. The machine text has the placeholder for the
    // address.
    return {{"TOKEN", "T0"}, {"OID", "O0"}, {"MMINFO", "mm;***wwipreplaceflag****"}, {"LOGINTYPE", loginType},
            {"DEVICETOKEN", deviceToken}, {"SSOMODE", ""}, {"QSID", ""}};
}

QString Checked(const QString& rights, bool bWithToken = true)
{
    std::vector<std::pair<QString, QString>> fields{{"KIVID", "K9"}, {"YYB", "B1"}, {"QSID", "33"}};
    if (bWithToken)
        fields.insert(fields.end(), {{"Token", "T1"}, {"OID", "O1"}});
    // A null text leaves the rights field out altogether, while an empty one would still write it.
    if (!rights.isNull())
        fields.emplace_back("RightEx", rights);
    return CheckAnswer(fields);
}

TEST_F(TradeLogins, MultiSessionChecksFirstAndAfterAReconnection)
{
    // These sessions have their own codes from 5000, and the session's name ends in the code less
    // 5000.
    ASSERT_EQ(bridge.KivMultiSessionLogin(LoginDict("3"), Caller(), QString()), 5000);
    TradeSession* pSession = core.Session("KivMultiSession0");
    ASSERT_NE(pSession, nullptr);
    pSession->internetIp = "9.9.9.9";
    bridge.OnKivMultiSessionConnected(std::nullopt, 5000);
    using F = std::vector<std::pair<std::string, std::string>>;
    // With no device token the check sends PTYPE -1 and an empty PTOKEN. The fields are compared
    // in order, so a change of order fails as well.
    EXPECT_EQ(CheckFields(pSession->Last()),
              (F{{"LoginType", "3"}, {"Token", "T0"}, {"MobileMachineInfo", "mm;9.9.9.9"}, {"OID", "O0"},
                 {"PTYPE", "-1"}, {"PTOKEN", ""}, {"CHANNEL", "2"}}));
    bridge.OnKivMultiSessionLogin(Answer(Checked("SZ")), 5000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event.value("ERR_CODE").toInt(), 0);
    EXPECT_EQ(calls[0].event.value("KEY_SESSIONID").toInt(), 5000);
    // K9 from the answer fills the first two places; the branch B1 and the number 33 come from its
    // YYB and QSID fields.
    EXPECT_EQ(core.Client("KivMultiSession0")->needInfo, "K9|K9|B1|33");

    // Losing the link after a finished login is reported with a code of its own, 400603, and does
    // not end the session: the next connection logs in again.
    bridge.OnKivMultiSessionConnected(QStringLiteral("lost"), 5000);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].event.value("ERR_CODE").toInt(), 400603);
    bridge.OnKivMultiSessionConnected(std::nullopt, 5000);
    // The second check has LoginType 5 instead of 3, the token and OID of the last answer in place
    // of the caller's, and two more fields that mark it as a reconnection.
    EXPECT_EQ(CheckFields(pSession->Last()),
              (F{{"LoginType", "5"}, {"Token", "T1"}, {"MobileMachineInfo", "mm;9.9.9.9"}, {"OID", "O1"},
                 {"PTYPE", "-1"}, {"PTOKEN", ""}, {"CHANNEL", "2"}, {"Reconnect", "1"}, {"NotUpdateDevice", "1"}}));
}

TEST_F(TradeLogins, TheRightsTestAndTheBridgesOwnErrors)
{
    // The rights pass when both S and Z occur anywhere in the text, as in "xSyZ"; one alone or a
    // missing field gives 400602. LoginType 99 skips the test, so even a missing field stands.
    const struct {
        const char* loginType;
        QString rights;
        int code; // 0: the login stands
    } answers[] = {
        {"3", "S", 400602}, {"3", "Z", 400602}, {"3", QString(), 400602}, {"3", "xSyZ", 0},
        {"99", "S", 0},     {"99", QString(), 0},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(std::string(a.loginType) + " " + a.rights.toStdString());
        calls.clear();
        // The caller notes whether the session had committed its login when it heard of the answer.
        bool bCommitted = false;
        SessionCallParamPtr cb = Caller();
        // The old handler is copied into inner before the assignment replaces it. Calling cb->Sel
        // from inside would make the new handler call itself without end.
        cb->Sel = [&, inner = cb->Sel](const QVariantMap& event, const QVariant& second) {
            TradeSession* pSession = core.Session("KivMultiSession0");
            // Looked up at the time of the report, so a true value also shows that a refused
            // session still exists while its caller is told and is closed only afterwards.
            bCommitted = pSession && pSession->committed;
            inner(event, second);
        };
        ASSERT_EQ(bridge.KivMultiSessionLogin(LoginDict(a.loginType), cb, QString()), 5000);
        bridge.OnKivMultiSessionLogin(Answer(Checked(a.rights)), 5000);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].event.value("ERR_CODE").toInt(), a.code);
        EXPECT_TRUE(bCommitted); // before the rights test either way
        // A refusal by rights closes the session although the server accepted the login; a passed
        // test leaves it open.
        EXPECT_EQ(core.Session("KivMultiSession0") == nullptr, a.code != 0);
        if (a.code) {
            EXPECT_EQ(calls[0].event.value("ERR_TYPE").toInt(), a.code);
            EXPECT_EQ(calls[0].event.value("ERR_INFO").toString(), QStringLiteral("没有权限"));
            EXPECT_TRUE(bridge.KivMultiRecords().empty());
        } else {
            // A login that stands keeps its record, so it is ended here. Otherwise the next round
            // would not get 5000 again.
            bridge.KivMultiSessionQuit(5000);
        }
    }

    // The text of the failed link decides the code: "E_PKickout" gives 400601 without CON_ERR, and
    // the other text gives 400600 with it.
    const struct {
        QString text;
        int code;
        bool conErr;
    } links[] = {{"E_PKickout", 400601, false}, {"refused", 400600, true}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.text.toStdString());
        calls.clear();
        ASSERT_EQ(bridge.KivMultiSessionLogin(LoginDict("3"), Caller(), QString()), 5000);
        bridge.OnKivMultiSessionConnected(l.text, 5000);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].event.value("ERR_CODE").toInt(), l.code);
        EXPECT_EQ(calls[0].event.value("ERR_INFO").toString(), l.text);
        EXPECT_EQ(calls[0].event.contains("CON_ERR"), l.conErr);
        EXPECT_EQ(calls[0].event.value("CON_ERR").toInt(), 0); // absent reads as 0 too
        // The code is free again, so a link that fails before the first login leaves no record.
        EXPECT_EQ(bridge.GetKivMultiSessionTyppe(), 5000);
    }
}

TEST_F(TradeLogins, LevelTwoCheckRunsOnTheQuoteSessionAndItsQuitClosesIt)
{
    // Login data without any entry is refused. So is a second check while one is running, two
    // lines below, as there is a single level-2 record.
    EXPECT_FALSE(bridge.HQL2Login(QVariantMap(), Caller(), QString()));
    ASSERT_TRUE(bridge.HQL2Login(LoginDict("3", "dev"), Caller(), QString()));
    EXPECT_FALSE(bridge.HQL2Login(LoginDict("3"), Caller(), QString()));
    TradeSession* pSession = core.Session("HQSession");
    ASSERT_NE(pSession, nullptr);
    pSession->committed = pSession->everLogin = true; // the quote session's guest commit
    bridge.OnHQL2Connected(std::nullopt);
    ASSERT_NE(pSession->Last(), nullptr);
    // The check travels over a session that is committed already, and so as an ordinary job of
    // type 5, not as a login job of type 2.
    EXPECT_EQ(pSession->Last()->Int("JobType"), 5);
    const auto fields = CheckFields(pSession->Last());
    // Asserted first, because the next two lines read places 4 and 5. A device token turns PTYPE
    // into 2 and goes along as PTOKEN.
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[4], (std::pair<std::string, std::string>{"PTYPE", "2"}));
    EXPECT_EQ(fields[5], (std::pair<std::string, std::string>{"PTOKEN", "dev"}));
    bridge.OnHQL2Login(Answer(Checked("S")), QVariant());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event.value("ERR_CODE").toInt(), 400602);
    // The single level-2 login has no session code to report, unlike the multi-session ones.
    EXPECT_FALSE(calls[0].event.contains("KEY_SESSIONID"));
    EXPECT_FALSE(bridge.HQL2Record());
    // The check borrowed the quote session, and its end closes that session too. Whoever needs
    // quotes afterwards has to connect again.
    EXPECT_EQ(core.Session("HQSession"), nullptr);

    // While the quote session is already waited for, the level-2 check would never hear of it: refused.
    ASSERT_TRUE(bridge.ConnectSession(0, std::make_shared<SessionCallParam>()));
    EXPECT_FALSE(bridge.HQL2Login(LoginDict("3"), Caller(), QString()));
    // The refused check must not leave a record either, or each later check would be turned away
    // as a second one.
    EXPECT_FALSE(bridge.HQL2Record());
}

TEST_F(TradeLogins, StartsThatCannotConnectKeepNothing)
{
    // All four kinds of start are tried against a core that makes no clients. Each refuses in its
    // own way, 0 or false, and must undo what it noted before it tried to connect.
    core.refuseClients = true;
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("a")), 0);
    EXPECT_EQ(bridge.KivMultiSessionLogin(LoginDict("3"), Caller(), QString()), 0);
    EXPECT_EQ(bridge.TCJYConnectSession(Caller(), QString()), 0);
    EXPECT_FALSE(bridge.HQL2Login(LoginDict("3"), Caller(), QString()));
    EXPECT_TRUE(bridge.TPMultiJYRecords().empty());
    EXPECT_TRUE(bridge.KivMultiRecords().empty());
    EXPECT_FALSE(bridge.HQL2Record());
    core.refuseClients = false;
    // The first code of each range and the same name "a" are given out now, which proves that the
    // failed starts held on to neither.
    EXPECT_EQ(bridge.TPJYLogin_M(QStringLiteral("X"), kRequest, Caller(), QString(), QStringLiteral("a")), 1000);
    EXPECT_EQ(bridge.KivMultiSessionLogin(LoginDict("3"), Caller(), QString()), 5000);
    EXPECT_EQ(bridge.TCJYConnectSession(Caller(), QString()), 2000);
    EXPECT_TRUE(bridge.HQL2Login(LoginDict("3"), Caller(), QString()));
}

// ---- TC sessions ----

TEST_F(TradeLogins, TCSessionsPassOnlyForCodesWithARecord)
{
    // TC sessions take their codes from 2000 and, as the lines below show, the lowest free one
    // first.
    EXPECT_EQ(bridge.TCJYConnectSession(Caller(), QString()), 2000);
    EXPECT_EQ(bridge.TCJYConnectSession(Caller(), QString()), 2001);
    bridge.TCJYSessionQuit(2000);
    EXPECT_EQ(core.Session("TCMultiJYSession0"), nullptr);
    EXPECT_EQ(bridge.TCJYConnectSession(Caller(), QString()), 2000);

    EXPECT_FALSE(bridge.TCJYCall5xHJob(100, QStringLiteral("x"), 2005, Caller()));
    EXPECT_FALSE(bridge.TCJYCall5xHCheck(100, QStringLiteral("x"), 2005, Caller()));
    // Refused for want of a record, the calls must not leave their callbacks waiting for an answer
    // that cannot come.
    EXPECT_EQ(bridge.JobCBs().size(), 0u);
    // Code 2001 has a record and belongs to the session ending in 1. As a check, the call passes
    // before any login is committed.
    EXPECT_TRUE(bridge.TCJYCall5xHCheck(100, QStringLiteral("x"), 2001, Caller()));
    EXPECT_EQ(core.Session("TCMultiJYSession1")->jobs.size(), 1u);

    // 2000 and 2001 are open, so these four starts take 2002 to 2005 and give the code 2005,
    // refused above, its record.
    for (int i = 2; i <= 5; ++i)
        bridge.TCJYConnectSession(Caller(), QString());
    bridge.TCJYLoginSuccess(QStringLiteral("k"), QStringLiteral("u"), QStringLiteral("b"), 3, 2005);
    EXPECT_EQ(core.Client("TCMultiJYSession5")->needInfo, "k|u|b|3");
    EXPECT_TRUE(core.Session("TCMultiJYSession5")->committed);
    // Reporting success for a code without a record must do nothing, and above all must not create
    // a client for it.
    bridge.TCJYLoginSuccess(QStringLiteral("k"), QStringLiteral("u"), QStringLiteral("b"), 3, 2009);
    EXPECT_EQ(core.Client("TCMultiJYSession9"), nullptr);

    core.refuseClients = true;
    EXPECT_EQ(bridge.TCJYConnectSession(Caller(), QString()), 0);
    core.refuseClients = false;
    // 2000 to 2005 are taken, so the next code is 2006. The failed start before it has used none
    // up.
    EXPECT_EQ(bridge.TCJYConnectSession(Caller(), QString()), 2006);
}

} // namespace

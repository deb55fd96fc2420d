// The account-server, device and numbered logins over a recording core: what each request holds, what a
// successful answer commits and keeps, how failures end a login, and how the four logins differ.
#include "LoginRig.h"

#include "platform/KeyStore.h"
#include "platform/NotificationCenter.h"
#include "util/KivKeychain.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace bridgetest;
using namespace logintest;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The bridge over a recording core, a key store of the test's own holding the device identifier, and the
// notifications and call-backs in the order they came.
class Logins : public ::testing::Test {
protected:
    // The key store is swapped before the identifier is written, so KIVIDFV_MAC lands in the
    // temporary directory; the requests expected below name this KivMac_TEST-ID. The observer is
    // added last, so the journal holds nothing that Init might post.
    void SetUp() override
    {
        App();
        ASSERT_TRUE(keys.isValid());
        platform::setKeyStore(std::make_shared<platform::FileKeyStore>(keys.path()));
        ASSERT_TRUE(KivKeychain::setValue(QStringLiteral("KivMac_TEST-ID"), QStringLiteral("KIVIDFV_MAC")));
        ASSERT_TRUE(mgr.Init("1.00"));
        // The empty name stands for no particular notification: the callback journals whichever
        // name it is given, so a test that compares the whole journal also fails on a notification
        // it did not expect.
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const QString& name, const QVariantMap&) { journal.push_back(name.toStdString()); });
    }
    // The notification center and the key store outlive a single test. The observer's lambda holds
    // this fixture's pointer, so it must be removed before the fixture is destroyed, and the store
    // must go before its directory is deleted with `keys`.
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        platform::setKeyStore(nullptr);
    }
    // A caller's record that notes each call (with its second object) and, while it runs, whether the session
    // of the name still exists.
    SessionCallParamPtr Caller(const QVariant& param = QVariant(), const std::string& watch = "TPSerSession")
    {
        // The session is looked up by name when the bridge makes the call, not when the record is
        // built. That is how a test tells a session still open during the call from one already
        // closed. The lambda keeps the fixture's pointer, so the record must not be called after
        // the test ends.
        auto cb = std::make_shared<SessionCallParam>();
        cb->Param = param;
        cb->Sel = [this, watch](const QVariantMap& event, const QVariant& second) {
            calls.push_back({event, second});
            journal.push_back(std::string("call ") + (core.Session(watch) ? "with session" : "without session"));
        };
        return cb;
    }
    // Builds the event a login answer arrives in: an error code, 0 for success, beside the dataset
    // text. A case that needs the text to be absent altogether has to build its map by hand.
    static QVariantMap Answer(const QString& text, int nErrCode = 0)
    {
        return {{QStringLiteral("ERR_CODE"), nErrCode}, {QStringLiteral("KEY_DATA"), text}};
    }
    // Gives the fields of the session's latest job in the order they were sent, so a comparison
    // checks order as well as content. A missing session or one without jobs gives an empty list,
    // which fails the comparison instead of crashing.
    static Fields Sent(RecordingSession* pSession)
    {
        return pSession && pSession->Last() ? CheckFields(pSession->Last()->Body()) : Fields();
    }

    struct Call {
        QVariantMap event;
        QVariant second;
    };
    UserRoot root;
    QTemporaryDir keys;
    // The order of these three matters: the manager is built on the core's address and the bridge
    // on the manager's. Members are destroyed in reverse, so the bridge goes first and the core
    // last.
    RecordingCore core;
    SessionMgr mgr{&core};
    SessionMgrBridge bridge{&mgr};
    std::vector<Call> calls;
    std::vector<std::string> journal;
    // Stays 0 if an assertion in SetUp fails before the observer is registered; TearDown runs even
    // then and passes this value on.
    int observer = 0;
};

// The account request most tests share. MachineInfo carries the placeholder that is replaced by
// the session's internet address on connection, and InputZH, SSOMode and CHANNEL come back in the
// request sent after a reconnection.
const QString kGuest = CheckText({{QStringLiteral("InputZH"), QStringLiteral("guest")},
                                  {QStringLiteral("MachineInfo"), QStringLiteral("7;mac;***wwipreplaceflag****;x")},
                                  {QStringLiteral("LoginType"), QStringLiteral("99")},
                                  {QStringLiteral("SSOMode"), QStringLiteral("2")},
                                  {QStringLiteral("CHANNEL"), QStringLiteral("2")}});

// Follows one account login through its whole life: start, connect, answer, reconnect, lost link
// and quit. Each stage relies on the state left by the one before, so the steps cannot be
// reordered.
TEST_F(Logins, GuestLoginSendsTheCallersTextCommitsAndReloginsWithTheToken)
{
    // A start returns the login's session code, 6 here, and 0 when it is refused. The second start
    // is refused although nothing has connected yet: the login counts as open from its start, not
    // from its commit.
    ASSERT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 6);
    EXPECT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 0)
        << "one login at a time";
    RecordingSession* pSession = core.Session("TPSerSession");
    ASSERT_NE(pSession, nullptr);
    EXPECT_EQ(pSession->cluster, "200");
    // Must be set before the connected call, because the placeholder is filled in while the
    // request is being built there.
    pSession->internetIp = "203.0.113.9";

    // An empty optional reports a link that came up; a text reports a failure. The login request
    // goes out from inside this call, so the job can be checked right after it.
    bridge.OnTPSerConnected(std::nullopt);
    ASSERT_EQ(pSession->jobs.size(), 1u);
    EXPECT_EQ(pSession->Last()->Int("JobType"), 2);
    EXPECT_EQ(pSession->Last()->sets.front(), "Name=ACL.checkuser");
    QString expected = kGuest;
    expected.replace(QStringLiteral("***wwipreplaceflag****"), QStringLiteral("203.0.113.9"));
    EXPECT_EQ(pSession->Last()->Body(), expected.toStdString()) << "exactly the caller's text, the address filled in";

    const QString answer = CheckAnswer({{QStringLiteral("KIVID"), QStringLiteral("K-1")},
                                      {QStringLiteral("YYB"), QStringLiteral("0101")},
                                      {QStringLiteral("QSID"), QStringLiteral("57")},
                                      {QStringLiteral("Token"), QStringLiteral("tok-1")},
                                      {QStringLiteral("OID"), QStringLiteral("oid-9")}});
    // Calls the handler directly instead of going through the answer record kept for the job. A
    // successful answer commits the session, records the identity, informs the cloud and
    // statistics services and then reaches the caller.
    bridge.OnTPSerLogin(Answer(answer), QVariant());
    ASSERT_EQ(core.Session("TPSerSession"), pSession) << "the login holds";
    EXPECT_TRUE(pSession->committed);
    // The identity mixes both sides: K-1, 0101 and 57 are the answer's KIVID, YYB and QSID, while
    // guest is the InputZH of the request.
    EXPECT_EQ(core.Client("TPSerSession")->needInfo, "K-1|guest|0101|57");
    // Only looks for the entry, since the commit may send the cloud service other options too; the
    // statistics options below are compared as a complete list.
    EXPECT_NE(std::find(core.cloud.options.begin(), core.cloud.options.end(), "OID=oid-9|"), core.cloud.options.end());
    EXPECT_EQ(core.behavior.options,
              (std::vector<std::string>{"SetCurClient=TPSerSession", "ClientLoginInfo=1|||"}));
    EXPECT_EQ(journal, (std::vector<std::string>{"MSG_BEHAVIOR_LOGIN", "call with session", "MSG_TPSER_LOGIN_OK"}))
        << "the caller hears of it before the notification";
    EXPECT_EQ(bridge.GetToken(6), QStringLiteral("tok-1"));
    EXPECT_EQ(bridge.GetLoginRetData(6), answer);

    // A reconnection logs in again with what the server returned and what the first request held.
    bridge.OnTPSerConnected(std::nullopt);
    // Token and OID come from the answer, while InputZH, SSOMode and CHANNEL come from the first
    // request. LoginType changes from 99 to 2, and MachineInfo keeps the address already filled in
    // rather than the placeholder. PTYPE is -1 because there is no PTOKEN.
    EXPECT_EQ(Sent(pSession), (Fields{{"InputZH", "guest"},
                                      {"Token", "tok-1"},
                                      {"MachineInfo", "7;mac;203.0.113.9;x"},
                                      {"SSOMode", "2"},
                                      {"LoginType", "2"},
                                      {"OID", "oid-9"},
                                      {"MobileMachineInfo", ""},
                                      {"PTYPE", "-1"},
                                      {"PTOKEN", ""},
                                      {"CHANNEL", "2"}}));
    // After a commit a lost link is the session's own business.
    bridge.OnTPSerConnected(QStringLiteral("link lost"));
    // Still the single call made for the answer. The lost link is not reported to the caller and
    // the record stays, unlike a failure before the commit, which ends the login.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(bridge.TPSerLoginRecord().has_value());

    bridge.TPSerQuit();
    EXPECT_FALSE(bridge.TPSerLoginRecord().has_value());
    EXPECT_EQ(core.Session("TPSerSession"), nullptr);
    // The options of the login itself are still in the list, so only the last three are compared,
    // in order: no current client, anonymous again, then the exit.
    EXPECT_EQ(std::vector<std::string>(core.cloud.options.end() - 3, core.cloud.options.end()),
              (std::vector<std::string>{"SetCurClient=null", "AnonyClient=1|", "ConnectExit=1|"}));
    EXPECT_EQ(bridge.GetToken(6), std::nullopt);
}

// The failures take different routes: a nonzero ERR_CODE, a dataset whose own return number is -1
// under ERR_CODE 0, a text that is no dataset, and an event without KEY_DATA. All must end the
// login in the same way.
TEST_F(Logins, AFailedAnswerReachesTheCallerBeforeTheSessionGoes)
{
    const struct {
        const char* what;
        QVariantMap event;
    } cases[] = {
        {"error code", Answer(CheckAnswer({{QStringLiteral("Token"), QStringLiteral("t")}}), 10002)},
        {"return number", Answer(CheckAnswer({{QStringLiteral("Token"), QStringLiteral("t")}}, -1))},
        {"no dataset", Answer(QStringLiteral("<html>not a dataset</html>"))},
        {"no text", {{QStringLiteral("ERR_CODE"), 0}}},
    };
    for (const auto& c : cases) {
        calls.clear();
        journal.clear();
        // Getting 6 again in every round after the first also shows that the previous failure
        // released the login; a record left behind would make this start return 0.
        ASSERT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 6)
            << c.what;
        bridge.OnTPSerConnected(std::nullopt);
        bridge.OnTPSerLogin(c.event, QVariant());
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(calls[0].event, c.event) << "handed on as received: " << c.what;
        // One entry proves two things: the session still existed while the caller ran, and a
        // failed login posted no notification. The next check shows the session gone once the
        // handler has returned.
        EXPECT_EQ(journal, (std::vector<std::string>{"call with session"})) << c.what;
        EXPECT_EQ(core.Session("TPSerSession"), nullptr) << c.what;
        EXPECT_FALSE(bridge.TPSerLoginRecord().has_value()) << c.what;
    }
}

// Without a token there is nothing to build a token login from, so the reconnection must repeat
// the first body byte for byte. The login is committed all the same, and its answer text stays
// available.
TEST_F(Logins, AnAnswerWithoutTokenResendsTheFirstTextOnReconnection)
{
    ASSERT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 6);
    RecordingSession* pSession = core.Session("TPSerSession");
    bridge.OnTPSerConnected(std::nullopt);
    // Copied now because Last() will refer to the newer job after the reconnection.
    const std::string first = pSession->Last()->Body();
    bridge.OnTPSerLogin(Answer(CheckAnswer({{QStringLiteral("KIVID"), QStringLiteral("K")}})), QVariant());
    EXPECT_EQ(bridge.GetToken(6), std::nullopt);
    EXPECT_TRUE(bridge.GetLoginRetData(6).has_value());
    bridge.OnTPSerConnected(std::nullopt);
    EXPECT_EQ(pSession->Last()->Body(), first);
}

// The first failure removes the record and the session, so the second finds no login to end and
// the caller is not called again. The final start returns 6, showing that the failure left nothing
// in its way.
TEST_F(Logins, ALinkFailureBeforeTheCommitEndsTheLoginOnceAndANewStartWorks)
{
    ASSERT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(QStringLiteral("p")),
                                QStringLiteral("200")),
              6);
    bridge.OnTPSerConnected(QStringLiteral("连接失败"));
    bridge.OnTPSerConnected(QStringLiteral("again"));
    ASSERT_EQ(calls.size(), 1u);
    // A link failure has its own event shape: the text under ERR_INFO and the session code under
    // CON_ERR, with no ERR_CODE or KEY_DATA. The caller's Param still comes as the second object.
    EXPECT_EQ(calls[0].event, (QVariantMap{{QStringLiteral("ERR_INFO"), QStringLiteral("连接失败")},
                                           {QStringLiteral("CON_ERR"), 6}}));
    EXPECT_EQ(calls[0].second, QStringLiteral("p"));
    EXPECT_EQ(core.Session("TPSerSession"), nullptr);
    EXPECT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 6);
}

TEST_F(Logins, AStartWhoseConnectionCannotStartLeavesNothingBehind)
{
    // Makes the core refuse new clients, so each of the four starts gets as far as its connection
    // and must then undo its own record and return 0.
    core.refuseClients = true;
    EXPECT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 0);
    EXPECT_FALSE(bridge.TPSerLoginRecord().has_value());
    EXPECT_EQ(bridge.TPSer2Login(kGuest, Caller(), QStringLiteral("200")), 0);
    EXPECT_EQ(bridge.TPSer2MultiLogin(kGuest, Caller(), QStringLiteral("200")), 0);
    EXPECT_EQ(bridge.TPSerMultiLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 0);
    EXPECT_TRUE(bridge.TPSer2MultiRecords().empty());
    EXPECT_TRUE(bridge.TPSerMultiRecords().empty());
    core.refuseClients = false;
    EXPECT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 6);
    // The refused numbered start must not use up its code: had its record stayed, the first free
    // code would now be 3001.
    EXPECT_EQ(bridge.GetTPSer2MultiSessionTyppe(), 3000) << "the code is free again";
}

// Both service logins are held open at once with different tokens, so an answer stored under the
// wrong code would show up as the other login's value.
TEST_F(Logins, TokensAndAnswersAreAnsweredForTheTwoServiceLoginsOnly)
{
    ASSERT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 6);
    bridge.OnTPSerConnected(std::nullopt);
    const QString answer6 = CheckAnswer({{QStringLiteral("Token"), QStringLiteral("six")}});
    bridge.OnTPSerLogin(Answer(answer6), QVariant());
    // A device login needs no InputZH in its request: the name sent is the identifier from the key
    // store.
    ASSERT_EQ(bridge.TPSer2Login(CheckText({{QStringLiteral("CHANNEL"), QStringLiteral("3")}}), Caller(),
                                 QStringLiteral("200")),
              7);
    bridge.OnTPSer2Connected(std::nullopt);
    const QString answer7 = CheckAnswer({{QStringLiteral("Token"), QStringLiteral("seven")}});
    bridge.OnTPSer2Login(Answer(answer7), QVariant());

    // An empty optional is expected for every code except 6 and 7, including 0, the quote
    // session's code, the first code of each numbered range, and a negative one.
    const struct {
        int nType;
        std::optional<QString> token, retData;
    } cases[] = {
        {6, QStringLiteral("six"), answer6}, {7, QStringLiteral("seven"), answer7}, {0, {}, {}},
        {3000, {}, {}},                      {4000, {}, {}},                        {-1, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge.GetToken(c.nType), c.token) << c.nType;
        EXPECT_EQ(bridge.GetLoginRetData(c.nType), c.retData) << c.nType;
    }
}

TEST_F(Logins, DictionaryLoginLogoutAndTheQuoteSessionsGuestCheck)
{
    // The dictionary's keys become request fields: TOKEN turns into Token, and DEVICETOKEN into
    // PTOKEN, with PTYPE 2 because a push token is present. No InputZH, MachineInfo or SSOMode is
    // sent, as the token identifies the login.
    ASSERT_EQ(bridge.TPSerLoginWithDict({{QStringLiteral("TOKEN"), QStringLiteral("tk")},
                                         {QStringLiteral("OID"), QStringLiteral("o")},
                                         {QStringLiteral("DEVICETOKEN"), QStringLiteral("push-1")}},
                                        Caller(), QStringLiteral("200")),
              6);
    RecordingSession* pSession = core.Session("TPSerSession");
    bridge.OnTPSerConnected(std::nullopt);
    EXPECT_EQ(Sent(pSession), (Fields{{"LoginType", "2"},
                                      {"Token", "tk"},
                                      {"MobileMachineInfo", ""},
                                      {"OID", "o"},
                                      {"PTYPE", "2"},
                                      {"PTOKEN", "push-1"},
                                      {"CHANNEL", "2"}}));

    // The offline notice is an ordinary call: it needs the committed login.
    pSession->committed = true;
    // The notice names the stored device identifier, not the push token push-1 given at login.
    // Sending it does not close the login, so the record checked below is still there.
    bridge.TPSerLogoutWithDict({}, Caller());
    EXPECT_EQ(pSession->Last()->Int("JobType"), 5);
    EXPECT_EQ(pSession->Last()->sets.front(), "Name=PUL.device_offline");
    EXPECT_EQ(pSession->Last()->Body(), R"([{"DEVICE_TOKEN":"KivMac_TEST-ID"}])");
    EXPECT_TRUE(bridge.TPSerLoginRecord().has_value());

    // The quote session is connected through the manager with the bridge's handler for code 0,
    // since no login of the bridge opens it.
    ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(0), 0, "100"));
    core.Session("HQSession")->internetIp = "198.51.100.4";
    EXPECT_EQ(bridge.TPHqLogin(Caller()), 1);
    // The open login was started from a dictionary without InputZH, so guest here is supplied by
    // the check itself. The request has no MachineInfo, and thus the address set above does not
    // appear. Sending it does not commit the session.
    EXPECT_EQ(Sent(core.Session("HQSession")),
              (Fields{{"InputZH", "guest"}, {"LoginType", "99"}, {"SSOMode", "2"}, {"CHANNEL", "2"}}));
    EXPECT_FALSE(core.Session("HQSession")->committed);
}

// Codes are reused, not counted upwards: after 3000 quits, the next login gets 3000 although 3001
// is still open. The session's name carries the code's offset in its range, so 3001 belongs to
// TPSer2MultiSession1. Codes from 4000 are handed out separately.
TEST_F(Logins, NumberedLoginsTakeTheFirstFreeCodeOfTheirRange)
{
    EXPECT_EQ(bridge.TPSer2MultiLogin(kGuest, Caller(), QStringLiteral("200")), 3000);
    EXPECT_EQ(bridge.TPSer2MultiLogin(kGuest, Caller(), QStringLiteral("200")), 3001);
    EXPECT_NE(core.Session("TPSer2MultiSession0"), nullptr);
    EXPECT_NE(core.Session("TPSer2MultiSession1"), nullptr);
    bridge.TPSer2MultiQuit(3000);
    EXPECT_EQ(core.Session("TPSer2MultiSession0"), nullptr);
    EXPECT_EQ(bridge.TPSer2MultiLogin(kGuest, Caller(), QStringLiteral("200")), 3000);
    EXPECT_EQ(bridge.TPSerMultiLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 4000);
    EXPECT_NE(core.Session("TPSerMultiSession0"), nullptr);
    bridge.TPSerMultiQuit(4999); // no entry: nothing
    EXPECT_EQ(bridge.TPSerMultiRecords().size(), 1u);
}

// The single and the numbered device login must build the same request, so each case runs through
// both. The request's InputZH is dropped for the stored identifier, and its MobileMachineInfo
// fills both machine fields with the placeholder replaced. PTYPE is 2 with a PTOKEN and -1
// without; OID and SSOMode are appended only when given.
TEST_F(Logins, DeviceRequestsAreBuiltFromTheStoredValues)
{
    const struct {
        const char* what;
        QString option;
        Fields sent;
    } cases[] = {
        {"bare request: CHANNEL 0, no SSOMode, no OID",
         CheckText({{QStringLiteral("InputZH"), QStringLiteral("ignored")}}),
         {{"InputZH", "KivMac_TEST-ID"},
          {"InputZHLB", "0"},
          {"MachineInfo", ""},
          {"LoginType", "99"},
          {"MobileMachineInfo", ""},
          {"PTYPE", "-1"},
          {"PTOKEN", ""},
          {"CHANNEL", "0"}}},
        {"full request",
         CheckText({{QStringLiteral("MobileMachineInfo"), QStringLiteral("mm;***wwipreplaceflag****")},
                    {QStringLiteral("PTOKEN"), QStringLiteral("pt")},
                    {QStringLiteral("CHANNEL"), QStringLiteral("5")},
                    {QStringLiteral("OID"), QStringLiteral("o1")},
                    {QStringLiteral("SSOMode"), QStringLiteral("2")}}),
         {{"InputZH", "KivMac_TEST-ID"},
          {"InputZHLB", "0"},
          {"MachineInfo", "mm;192.0.2.1"},
          {"LoginType", "99"},
          {"MobileMachineInfo", "mm;192.0.2.1"},
          {"PTYPE", "2"},
          {"PTOKEN", "pt"},
          {"CHANNEL", "5"},
          {"OID", "o1"},
          {"SSOMode", "2"}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(bridge.TPSer2Login(c.option, Caller(), QStringLiteral("200")), 7) << c.what;
        // Set between start and connection: the session exists only after the start, and the
        // address is read when the request is built.
        core.Session("TPSer2Session")->internetIp = "192.0.2.1";
        bridge.OnTPSer2Connected(std::nullopt);
        EXPECT_EQ(Sent(core.Session("TPSer2Session")), c.sent) << c.what;
        const int nMulti = static_cast<int>(bridge.TPSer2MultiLogin(c.option, Caller(), QStringLiteral("200")));
        // The session's number is the code minus the start of the range, so 3000 gives
        // TPSer2MultiSession0.
        core.Session("TPSer2MultiSession" + std::to_string(nMulti - 3000))->internetIp = "192.0.2.1";
        bridge.OnTPSer2MultiConnected(std::nullopt, nMulti);
        EXPECT_EQ(Sent(core.Session("TPSer2MultiSession" + std::to_string(nMulti - 3000))), c.sent) << c.what;
        // Both logins are closed so the next case can start; a device login still open would keep
        // it from getting code 7.
        bridge.TPSer2Quit();
        bridge.TPSer2MultiQuit(nMulti);
    }
}

// The four logins that send the check, side by side: one start, connect and successful answer each, with an
// answer whose "KIVID" is empty.
TEST_F(Logins, TheFourLoginsDifferAsTheirKindsSay)
{
    const QString request = CheckText({{QStringLiteral("InputZH"), QStringLiteral("u1")},
                                       {QStringLiteral("LoginType"), QStringLiteral("99")}});
    const QString answer = CheckAnswer({{QStringLiteral("KIVID"), QString("")},
                                      {QStringLiteral("YYB"), QStringLiteral("B")},
                                      {QStringLiteral("QSID"), QStringLiteral("3")},
                                      {QStringLiteral("Token"), QStringLiteral("t")},
                                      {QStringLiteral("OID"), QStringLiteral("o")}});
    // What one kind of login is expected to do. The flags cover the shared services: logins 6 and
    // 7 touch the cloud and statistics, the numbered ones touch neither, and only the account
    // login passes its OID on to the cloud.
    struct Row {
        const char* kind;
        int64_t nType;
        std::string session;
        std::string firstInputZH; // what the first request names
        std::string needInfo;     // empty: no identity recorded
        bool cloudChanged;
        bool oidToCloud;
        bool statistics;
        std::vector<std::string> notifications;
        // The numbered device login wraps the caller's Param in a list behind its code, here 3000
        // and P; the other kinds hand Param over as it is.
        QVariant second;
    };
    const Row rows[] = {
        {"account", 6, "TPSerSession", "u1", "", true, true, true, {"MSG_BEHAVIOR_LOGIN", "MSG_TPSER_LOGIN_OK"},
         QStringLiteral("P")},
        {"device", 7, "TPSer2Session", "KivMac_TEST-ID", "KivMac_TEST-ID||B|3", true, false, true,
         {"MSG_BEHAVIOR_LOGIN", "MSG_TPSER2_LOGIN_OK"}, QStringLiteral("P")},
        {"multi device", 3000, "TPSer2MultiSession0", "KivMac_TEST-ID", "KivMac_TEST-ID||B|3", false, false, false, {},
         QVariantList{3000, QStringLiteral("P")}},
        {"multi account", 4000, "TPSerMultiSession0", "u1", "", false, false, false, {}, QStringLiteral("P")},
    };
    // Sessions of earlier rows stay open until the quits at the end, so each login must work
    // beside the others. The recorders are cleared in each round because they would otherwise
    // still hold the previous row's entries.
    for (const Row& row : rows) {
        calls.clear();
        journal.clear();
        core.cloud.options.clear();
        core.behavior.options.clear();
        const QString kind = QString::fromLatin1(row.kind);
        const SessionCallParamPtr cb = Caller(QStringLiteral("P"), row.session);
        int64_t nType = 0;
        if (kind == QStringLiteral("account"))
            nType = bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), request, cb, QStringLiteral("200"));
        else if (kind == QStringLiteral("device"))
            nType = bridge.TPSer2Login(request, cb, QStringLiteral("200"));
        else if (kind == QStringLiteral("multi device"))
            nType = bridge.TPSer2MultiLogin(request, cb, QStringLiteral("200"));
        else
            nType = bridge.TPSerMultiLogin(QStringLiteral("ACL.checkuser"), request, cb, QStringLiteral("200"));
        ASSERT_EQ(nType, row.nType) << row.kind;
        RecordingSession* pSession = core.Session(row.session);
        ASSERT_NE(pSession, nullptr) << row.kind;

        // The numbered handlers take the session code as an extra argument, since one handler
        // serves a whole range and has to find the right record.
        if (row.nType == 6)
            bridge.OnTPSerConnected(std::nullopt);
        else if (row.nType == 7)
            bridge.OnTPSer2Connected(std::nullopt);
        else if (row.nType == 3000)
            bridge.OnTPSer2MultiConnected(std::nullopt, 3000);
        else
            bridge.OnTPSerMultiConnected(std::nullopt, 4000);
        ASSERT_FALSE(Sent(pSession).empty()) << row.kind;
        EXPECT_EQ(Sent(pSession).front(), (std::pair<std::string, std::string>{"InputZH", row.firstInputZH}))
            << row.kind;
        ASSERT_EQ(pSession->jobs.size(), 1u);
        // The answer record the bridge gave the job: its second object is the session id for the numbered ones.
        const SessionCallParamPtr answerCB = bridge.JobCBs().at(QString::number(bridge.JobCurIndex()));
        // Answering through the record, with its own Param, takes the path a real job answer
        // takes. For the numbered logins this is what carries the session code back; the direct
        // handler calls in other tests leave that step out.
        answerCB->Sel(Answer(answer), answerCB->Param);

        EXPECT_TRUE(pSession->committed) << row.kind;
        EXPECT_EQ(core.Client(row.session)->needInfo, row.needInfo) << row.kind;
        EXPECT_EQ(!core.cloud.options.empty(), row.cloudChanged) << row.kind;
        EXPECT_EQ(std::count(core.cloud.options.begin(), core.cloud.options.end(), "OID=o|"), row.oidToCloud ? 1 : 0)
            << row.kind;
        EXPECT_EQ(!core.behavior.options.empty(), row.statistics) << row.kind;
        // Keeps only the notifications, in order. The journal also holds the caller's own "call
        // ..." entry, which is not compared here.
        std::vector<std::string> notifications;
        for (const std::string& entry : journal) {
            if (entry.rfind("MSG_", 0) == 0)
                notifications.push_back(entry);
        }
        EXPECT_EQ(notifications, row.notifications) << row.kind;
        ASSERT_EQ(calls.size(), 1u) << row.kind;
        EXPECT_EQ(calls[0].second, row.second) << row.kind;
    }
    // Quits: only the account login's resets the cloud service.
    core.cloud.options.clear();
    // The account quit comes last so that the list, still empty after the other three, shows that
    // none of them wrote to the cloud service.
    bridge.TPSer2Quit();
    bridge.TPSer2MultiQuit(3000);
    bridge.TPSerMultiQuit(4000);
    EXPECT_TRUE(core.cloud.options.empty());
    bridge.TPSerQuit();
    EXPECT_FALSE(core.cloud.options.empty());
}

TEST_F(Logins, NumberedLoginsReportTheirOwnFailures)
{
    // A device login started without a value gets the null object beside its session id.
    ASSERT_EQ(bridge.TPSer2MultiLogin(kGuest, Caller(), QStringLiteral("200")), 3000);
    bridge.OnTPSer2MultiConnected(std::nullopt, 3000);
    const SessionCallParamPtr answerCB = bridge.JobCBs().at(QString::number(bridge.JobCurIndex()));
    // Error code 7 makes the answer a failure, so the caller is told and the login's record is
    // then removed.
    answerCB->Sel(Answer(QString(), 7), answerCB->Param);
    ASSERT_EQ(calls.size(), 1u);
    const QVariantList second = calls[0].second.toList();
    // The list keeps both places even though the caller gave no value, so a reader can take the
    // second element without checking the size. The gap is a typed null, not an invalid variant.
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0], 3000);
    EXPECT_EQ(second[1].metaType(), QMetaType::fromType<std::nullptr_t>());
    EXPECT_TRUE(bridge.TPSer2MultiRecords().empty()) << "a failed answer ends that login";

    // Session 4000 loses its link before its first commit.
    calls.clear();
    ASSERT_EQ(bridge.TPSerMultiLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(QStringLiteral("P"), ""),
                                     QStringLiteral("200")),
              4000);
    bridge.OnTPSerMultiConnected(QStringLiteral("down"), 4000);
    ASSERT_EQ(calls.size(), 1u);
    // The same event shape as for login 6, but CON_ERR holds the numbered code, so a caller with
    // several logins can tell which one failed.
    EXPECT_EQ(calls[0].event, (QVariantMap{{QStringLiteral("ERR_INFO"), QStringLiteral("down")},
                                           {QStringLiteral("CON_ERR"), 4000}}));
    // Records are kept under the code written as text, hence the string key.
    EXPECT_FALSE(bridge.TPSerMultiRecords().count(QStringLiteral("4000")));
    EXPECT_EQ(core.Session("TPSerMultiSession0"), nullptr);
}

TEST_F(Logins, StatisticsGoToTheAccountSessionWhileItsLoginIsOpenElseToTheDevicesession)
{
    // Only the session is connected here, with no device login started. That is enough for
    // statistics to use it while no account login is open.
    ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(7), 7, "200"));
    bridge.SetBehaviorAnalysisData(QStringLiteral("页1"), QStringLiteral("名"), QStringLiteral("f"),
                                   QStringLiteral("功能"), QStringLiteral("操作"), QString(""), QStringLiteral("o"));
    // Each record takes two options: the first selects the client and the second carries the data,
    // so their order matters. In the expected text below, the literal is split before the digit 1,
    // because a hex escape would otherwise take that digit in as part of itself.
    ASSERT_EQ(core.behavior.options.size(), 2u);
    EXPECT_EQ(core.behavior.options[0], "SetCurClient=TPSer2Session");
    // GBK for all but the operation, which stays UTF-8; the page-count mark is 0.
    EXPECT_EQ(core.behavior.options[1], "ClientOperInfo=\xD2\xB3" "1|\xC3\xFB|f|\xB9\xA6\xC4\xDC|"
                                        "\xE6\x93\x8D\xE4\xBD\x9C||0|0|o|0|");
    // From this start on, the choice moves to the account session, although session 7 is still
    // connected and nothing has been answered yet.
    ASSERT_EQ(bridge.TPSerLogin(QStringLiteral("ACL.checkuser"), kGuest, Caller(), QStringLiteral("200")), 6);
    core.behavior.options.clear();
    bridge.SetBehaviorLogininfo(QStringLiteral("1"), QString(""), QString(""));
    EXPECT_EQ(core.behavior.options,
              (std::vector<std::string>{"SetCurClient=TPSerSession", "ClientLoginInfo=1|||"}))
        << "the login is open though not committed";

    // A null text records nothing and posts nothing.
    core.behavior.options.clear();
    journal.clear();
    // One null argument is enough to drop the whole record. Even the option that selects the
    // client must not be sent, so the list has to stay completely empty.
    bridge.SetBehaviorLogininfo(QStringLiteral("1"), QString(), QString(""));
    bridge.SetBehaviorAnalysisData(QString(""), QString(""), QString(""), QString(""), QString(""), QString(""),
                                   QString());
    EXPECT_TRUE(core.behavior.options.empty());
    EXPECT_TRUE(journal.empty());
}

} // namespace

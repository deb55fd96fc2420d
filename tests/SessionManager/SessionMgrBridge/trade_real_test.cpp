// The multi-account trade login over the real session core and real sockets: the loopback Inet server answers the
// trade functions "X:100" and "X:112" behind a relay that cuts links on cue, and the bridge logs in again by token
// once the session has reconnected by itself.
#include "BridgeRig.h"
#include "TradeRig.h"

#include "tests/SessionManager/support/InetHome.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace bridgetest;

namespace {

// The trade functions as the server receives them (bodies by call name), answered from the test's texts.
class TradeFunctions {
public:
    // The handlers keep a pointer to this object, so it has to outlive the serving of calls; the
    // fixture stops the server before it lets this object go.
    explicit TradeFunctions(loopkit::CInetServer& server)
    {
        for (const char* lpszName : {"X:100", "X:112"}) {
            const std::string name = lpszName;
            server.SetCall(name, [this, name](const std::string& body, const std::string&) {
                std::lock_guard<std::mutex> hold(m_lock);
                // The body is stored before the answer is returned, so whoever has seen the answer
                // can already find the request in Bodies.
                m_bodies[name].push_back(body);
                // A function for which no text was set answers with an empty one, since the map
                // creates the entry on first use.
                return std::vector<loopkit::tagINETFRAME>{{m_answers[name], std::string(), 0}};
            });
        }
    }
    void Answer(const std::string& name, const QString& text)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answers[name] = text.toStdString();
    }
    // Hands out a copy made under the lock, so a test can index it while further calls come in. A
    // function that has not been called yields an empty list.
    std::vector<std::string> Bodies(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_bodies[name];
    }

private:
    std::mutex m_lock;
    std::map<std::string, std::string> m_answers;
    std::map<std::string, std::vector<std::string>> m_bodies;
};

class RealTrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order below is a chain: the functions are registered before the server starts, the
        // relay needs the server's port, the settings file needs the relay's port, and the file
        // has to be there before the bridge is initialized. Pointing the settings at the relay
        // rather than the server is what lets a test cut the link.
        App();
        root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
        std::filesystem::create_directories(root.Home() + "/Certificate");
        server = std::make_unique<loopkit::CInetServer>(root.Home() + "/Certificate/", qhtest::SessionInetSettings());
        functions = std::make_unique<TradeFunctions>(*server);
        ASSERT_TRUE(server->Ready() && server->Start());
        relay = std::make_unique<loopkit::CCutRelay>(server->Port());
        ASSERT_TRUE(relay->Start());
        root.WriteHome("syscfg/rudiv.xml", qhtest::InetEngineXml({relay->Port()}, "200"));
        mgr = std::make_unique<SessionMgr>();
        bridge = std::make_unique<SessionMgrBridge>(mgr.get());
        ASSERT_TRUE(bridge->Init(QStringLiteral("1.00")));
    }
    void TearDown() override
    {
        // The bridge was given a raw pointer to the manager, so it goes first. Events still queued
        // are then run while the rest of the fixture exists.
        bridge.reset();
        mgr.reset();
        QCoreApplication::processEvents();
        // TearDown also runs when an assertion in SetUp failed, so the server may not have been
        // made.
        if (server)
            server->Stop(); // its connections end before the functions their scripts fill go
    }

    UserRoot root;
    std::unique_ptr<loopkit::CInetServer> server;
    // Declared after the server and therefore destroyed before it, which is why TearDown has to
    // stop the server explicitly.
    std::unique_ptr<TradeFunctions> functions;
    std::unique_ptr<loopkit::CCutRelay> relay;
    std::unique_ptr<SessionMgr> mgr;
    std::unique_ptr<SessionMgrBridge> bridge;
    std::vector<QVariantMap> reports;
};

TEST_F(RealTrade, TradeRouteLogsInFetchesAndLogsInAgainByTokenAfterTheLinkIsCut)
{
    // Field 120 holds "A100" here and "F120" in the answer, so the checks below can tell which of
    // the two the bridge uses. The marked text in field 1292 is to be replaced by the session's
    // address before sending.
    const QString request = TradeText(QStringLiteral("100"), {{120, QStringLiteral("A100")},
                                                              {134, QStringLiteral("pw")},
                                                              {1292, QStringLiteral("m;***wwipreplaceflag****")}});
    const QString answer100 =
        TradeAnswer(QStringLiteral("100"), 0, {{120, QStringLiteral("F120")}, {1248, QStringLiteral("TOK")}});
    functions->Answer("X:100", answer100);
    functions->Answer("X:112", TradeAnswer(QStringLiteral("112"), 0, {{125, QStringLiteral("ok")}}));
    auto cb = std::make_shared<SessionCallParam>();
    cb->Sel = [this](const QVariantMap& event, const QVariant&) { reports.push_back(event); };

    // The session number comes back at once; the outcome of the login arrives later through the
    // callback.
    ASSERT_EQ(bridge->TPJYLogin_M(QStringLiteral("X"), request, cb, QStringLiteral("200"), QStringLiteral("acct")),
              1000);
    ASSERT_TRUE(WaitOnMain([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0].value("ERR_CODE").toInt(), 0);
    // The report carries the answer to the login, not the one to the fetch that follows it.
    EXPECT_EQ(reports[0].value("KEY_DATA").toString(), answer100);
    EXPECT_EQ(reports[0].value("KEY_SESSIONID").toInt(), 1000);
    EXPECT_TRUE(mgr->FindSession(1000)->IsEverLogin());
    EXPECT_EQ(bridge->GetZJZH_M(QStringLiteral("acct")), QStringLiteral("F120"));

    const QString address = bridge->GetInternetIP(1000);
    ASSERT_EQ(functions->Bodies("X:100").size(), 1u);
    // The whole text is compared, so apart from the replaced address the request must reach the
    // server unchanged.
    EXPECT_EQ(QString::fromStdString(functions->Bodies("X:100")[0]),
              QString(request).replace(QStringLiteral("***wwipreplaceflag****"), address));
    // Checked without another wait: the fetch has to have reached the server by the time the login
    // is reported.
    ASSERT_EQ(functions->Bodies("X:112").size(), 1u);
    // The bridge builds this request itself, taking field 120 from the login answer and field 134
    // from the original request. A field that is absent would read as empty through the map's
    // index operator.
    std::map<int, std::string> fetch = FieldsByID(QString::fromStdString(functions->Bodies("X:112")[0]), "112");
    EXPECT_EQ(fetch[120], "F120");
    EXPECT_EQ(fetch[125], "9");
    EXPECT_EQ(fetch[134], "pw");
    EXPECT_EQ(fetch[1292], "m;" + address.toStdString());

    // No bridge call follows the cut. The second report and the second "X:100" must come from the
    // reconnect alone.
    relay->CutAll();
    ASSERT_TRUE(WaitOnMain([&] { return reports.size() == 2; }));
    ASSERT_EQ(functions->Bodies("X:100").size(), 2u);
    std::map<int, std::string> relogin = FieldsByID(QString::fromStdString(functions->Bodies("X:100")[1]), "100");
    EXPECT_EQ(relogin[120], "F120");
    EXPECT_EQ(relogin[1214], "1");
    // The token is the one the first answer gave in field 1248.
    EXPECT_EQ(relogin[1248], "TOK");
    EXPECT_EQ(relogin[134], "pw");
    EXPECT_FALSE(reports[1].contains("CON_ERR"));

    bridge->TPJYQuit_M(QStringLiteral("acct"));
    // The session is gone as soon as the quit returns; nothing is waited for.
    EXPECT_EQ(mgr->FindSession(1000), nullptr);
}

} // namespace

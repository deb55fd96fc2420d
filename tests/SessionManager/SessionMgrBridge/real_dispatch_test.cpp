// The frame over the real session core and the loopback Inet server: a handler built from the frame and the rules
// commits the account-server session as guest on its connect event, after which a named call (refused before any
// commit) goes out over real sockets and its answer comes back to the caller's record on the main thread.
#include "BridgeRig.h"

#include "platform/TextCodec.h"
#include "tests/SessionManager/support/InetHome.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <QThread>

using namespace bridgetest;

namespace {

class GuestBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    void OnTPSerNotify(int nType) override
    {
        onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        EventFrame(nType, [&](const SessionEvent& event) {
            switch (RouteOf(event, EventOrder::JobTypeFirst)) {
            case EventRoute::Connect:
                CommitGuestLogin(event);
                connects.push_back(event.nEvent);
                break;
            case EventRoute::Answer: {
                const std::optional<BodyForm> form = BodyFormOf(event.className);
                if (!form)
                    return;
                QVariantMap dict = AnswerDict(event, *form);
                if (!DeliverLocalNotice(event, dict))
                    DeliverToJob(event, dict);
                break;
            }
            default:
                break;
            }
        });
    }
    std::vector<int> connects;
    bool onMain = true;
};

// Turns of the main thread until the condition holds; a minute at most, so that a broken link fails.
template <class Cond>
bool Serve(Cond cond)
{
    const auto deadline = std::chrono::steady_clock::now() + support::kPatience;
    while (!cond() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return cond();
}

TEST(BridgeRealDispatch, AGuestCommittedSessionAnswersANamedCallThroughTheFrame)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
    std::filesystem::create_directories(root.Home() + "/Certificate");
    loopkit::CInetServer server(root.Home() + "/Certificate/", qhtest::SessionInetSettings());
    ASSERT_TRUE(server.Ready() && server.Start());
    server.SetCall("Bridge.Echo", [](const std::string& body, const std::string&) {
        return std::vector<loopkit::tagINETFRAME>{{"answer:" + body + ":" + encodeGb18030(QStringLiteral("行情")).toStdString(),
                                                  "", 0}};
    });
    root.WriteHome("syscfg/rudiv.xml", qhtest::InetEngineXml({server.Port()}, "200"));
    {
        SessionMgr mgr;
        GuestBridge bridge(&mgr);
        ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
        ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(6), 6, "200"));
        ASSERT_TRUE(Serve([&] { return !bridge.connects.empty(); }));
        EXPECT_EQ(bridge.connects.front(), 18);
        kiv::mobile::ISession* pSession = mgr.FindSession(6);
        ASSERT_NE(pSession, nullptr);
        EXPECT_TRUE(pSession->IsEverLogin()) << "committed as guest by the connect event";

        std::vector<QVariantMap> answers;
        auto cb = std::make_shared<SessionCallParam>();
        cb->Param = QStringLiteral("mine");
        cb->Sel = [&](const QVariantMap& event, const QVariant& param) {
            EXPECT_EQ(param, QStringLiteral("mine"));
            answers.push_back(event);
        };
        ASSERT_EQ(bridge.CallTQL(QStringLiteral("Bridge.Echo"), QStringLiteral("ping"), 6, cb), 1);
        ASSERT_TRUE(Serve([&] { return !answers.empty(); }));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].value("ERR_TYPE"), QVariant(0));
        EXPECT_EQ(answers[0].value("KEY_DATA"), QVariant(QStringLiteral("answer:ping:行情")));
        EXPECT_TRUE(answers[0].contains("ERR_INFO"));
        EXPECT_TRUE(bridge.JobCBs().empty());
        EXPECT_TRUE(bridge.onMain);
        EXPECT_TRUE(mgr.DestroySession(6));
    }
    QCoreApplication::processEvents();
}

} // namespace

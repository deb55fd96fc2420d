// Sessions over real sockets: the engine's Inet client opens (connect, touch, key handshake) against the loopback
// Inet server, links are cut by the server's side, opens are refused.
#include "tests/SessionManager/support/InetHome.h"

#include <gtest/gtest.h>

using namespace qhtest;

namespace {

TEST(InetSessionTest, OpensLogsInAndReconnectsAfterTheServerClosesTheLink)
{
    InetSessionRig rig;
    ASSERT_TRUE(rig.inet.ready);
    ASSERT_EQ(rig.initResult, 0);
    CKIVSession* pSession = rig.NewSession();
    ASSERT_NE(pSession, nullptr);
    ASSERT_TRUE(rig.LogIn(pSession));
    EXPECT_EQ(rig.PopTypes(), std::vector<int>{18});
    const int nTouches = static_cast<int>(rig.inet.server->Requests(9901).size());
    EXPECT_EQ(nTouches, 1) << "the open touched the server once";
    char szServerNow[16] = {};
    pSession->GetOpt("ServerNow", szServerNow, static_cast<int>(sizeof szServerNow));
    const long nServerNow = atol(szServerNow);
    EXPECT_GE(nServerNow, 1700000000L) << "the session keeps the server's time from the open";
    EXPECT_LT(nServerNow, 1700000000L + 600);

    rig.inet.relay->CutAll();
    ASSERT_TRUE(rig.waiter.Until([&] { return rig.inet.server->Requests(9901).size() == 2; }))
        << "the session opened again";
    ASSERT_TRUE(rig.waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
    std::vector<int> types;
    ASSERT_TRUE(rig.waiter.Until([&] {
        for (int nType : rig.PopTypes())
            types.push_back(nType);
        return !types.empty() && types.back() == 19;
    })) << "after a login the new link is announced as 19";
}

TEST(InetSessionTest, RefusedOpensGiveUpAfterMaxReConTimesAndLeaveTheSessionDormant)
{
    InetSessionRig rig;
    ASSERT_TRUE(rig.inet.ready);
    ASSERT_EQ(rig.initResult, 0);
    rig.inet.relay->Stop();
    CKIVSession* pSession = rig.NewSession("S", [](CKIVSession* p) { p->SetOpt("MaxReConTimes", 2); });
    ASSERT_NE(pSession, nullptr);
    pSession->Connect();
    std::vector<std::pair<int, int>> events;
    ASSERT_TRUE(rig.waiter.Until([&] {
        for (auto& event : rig.PopEvents())
            events.push_back(event);
        return !events.empty();
    }));
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{20, 2}}));
    ASSERT_TRUE(rig.waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Dormant; }));
    EXPECT_EQ(rig.inet.server->Requests(9901).size(), 0u);
}

// A home without the server's root key (its "Certificate/" folder gone, or a server whose key changed): every open
// fails its key check. A session set up as the client sets up its own is started and stopped many times, at
// different points of its tries: its owner hears of nothing but a failed connect, never of a step as an answer,
// and nothing crashes on the way or at the stop.
TEST(InetSessionTest, WithoutTheServersRootKeyASessionStartedAndStoppedManyTimesHearsOnlyOfAFailedConnect)
{
    for (int nRun = 0; nRun < 20; ++nRun) {
        SCOPED_TRACE(nRun);
        InetSessionRig rig(SessionInetSettings(), false);
        ASSERT_TRUE(rig.inet.ready);
        ASSERT_EQ(rig.initResult, 0);
        CKIVSession* pSession = rig.NewSession();
        ASSERT_NE(pSession, nullptr);
        pSession->SetOpt("UseBGBalance", 1);
        pSession->Connect();
        // Stopped after the first try, after the one at once, or after the first paced one.
        const size_t nTries = 1 + static_cast<size_t>(nRun % 3);
        ASSERT_TRUE(rig.waiter.Until([&] { return rig.inet.server->Requests(9901).size() >= nTries; }));
        EXPECT_TRUE(rig.inet.server->Requests(9902).empty()) << "no handshake without the key";
        for (const auto& [nType, nJobType] : rig.PopEvents())
            EXPECT_EQ(nType, 20) << "job type " << nJobType;
    }
}

TEST(InetSessionTest, ALoggedInSessionsRequestIsAnsweredByTheServerAsEventSixteen)
{
    InetSessionRig rig;
    ASSERT_TRUE(rig.inet.ready);
    ASSERT_EQ(rig.initResult, 0);
    CKIVSession* pSession = rig.LoggedInSession();
    ASSERT_NE(pSession, nullptr);
    rig.PopEvents();
    kiv::rudiv::IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
    ASSERT_NE(pJob, nullptr);
    const std::string body = "over the wire";
    pJob->Set("Name", "echo");
    pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
    pSession->Execute(pJob);
    pJob->Release();

    kiv::mobile::tagEventInfo answer{};
    ASSERT_TRUE(rig.waiter.Until([&] {
        rig.manager->PopEvent(answer);
        return answer.pJob != nullptr || answer.nEventType != 0;
    }));
    EXPECT_EQ(answer.nEventType, 16);
    ASSERT_NE(answer.pJob, nullptr);
    const unsigned char* lpData = nullptr;
    int nLength = 0;
    answer.pJob->Get("Body", &lpData, &nLength);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lpData), lpData ? size_t(nLength) : 0), body);
    answer.pJob->Release();
}

} // namespace

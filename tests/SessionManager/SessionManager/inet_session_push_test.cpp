// Server pushes reaching logged-in sessions over real sockets: the loopback Inet server pushes route, roam and
// chain frames on cue to the engine's Inet client; a kick-out hands the session's owner event 17, closes the link
// and leaves the session idle until a request brings it back, other pushes arrive as event 23 on a link that stays.
#include "peers/transport/RpcServer.h"
#include "tests/SessionManager/support/InetHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace qhtest;
using namespace loopkit::rpcwire;

namespace {

// One event taken from the manager's queue with what a push carries, job released.
struct PushSeen {
    int nType = 0;
    int nJobType = -1;
    std::string strClass;
    int nPushType = -1;
    std::string strBody; // "PushBody"
    std::string strMsg;  // "PushMsg"
    std::string strKickFrom;
    std::string strKickAddr;
    uint64_t nKickValue = 0;
};

std::vector<PushSeen> PopPushes(InetSessionRig& rig)
{
    std::vector<PushSeen> seen;
    for (;;) {
        kiv::mobile::tagEventInfo event{};
        rig.manager->PopEvent(event);
        if (event.nEventType == 0 && !event.pJob)
            return seen;
        PushSeen one;
        one.nType = event.nEventType;
        if (kiv::rudiv::IJob* pJob = event.pJob) {
            pJob->Get("JobType", &one.nJobType);
            const char* lpszClass = nullptr;
            pJob->Get("ObjClsName", &lpszClass);
            one.strClass = lpszClass ? lpszClass : "";
            if (one.nType == 17 || one.nType == 23) {
                pJob->Get("PushType", &one.nPushType);
                const unsigned char* lpBody = nullptr;
                uint32_t nLength = 0;
                pJob->Get("PushBody", &lpBody, &nLength);
                one.strBody.assign(reinterpret_cast<const char*>(lpBody), lpBody ? nLength : 0);
                const char* lpszMsg = nullptr;
                pJob->Get("PushMsg", &lpszMsg);
                one.strMsg = lpszMsg ? lpszMsg : "";
                const char* lpszFrom = nullptr;
                const char* lpszAddr = nullptr;
                pJob->Get("PushKickOut", &lpszFrom, &lpszAddr, &one.nKickValue);
                one.strKickFrom = lpszFrom ? lpszFrom : "";
                one.strKickAddr = lpszAddr ? lpszAddr : "";
            }
            pJob->Release();
        }
        seen.push_back(one);
    }
}

// Collects events until one of the type has arrived; false when none does within the waiter's limit.
bool CollectUntilType(InetSessionRig& rig, std::vector<PushSeen>& seen, int nType)
{
    return rig.waiter.Until([&] {
        bool bFound = false;
        for (PushSeen& event : PopPushes(rig)) {
            bFound = bFound || event.nType == nType;
            seen.push_back(event);
        }
        return bFound;
    });
}

std::vector<int> Types(const std::vector<PushSeen>& seen)
{
    std::vector<int> types;
    for (const PushSeen& event : seen)
        types.push_back(event.nType);
    return types;
}

// A kick-out's content: origin text, a 16-byte address (2001:db8::1) and a 64-bit value.
std::string KickOutContent()
{
    const std::string address = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01";
    return Text("AP-7") + address + Le(0x0102030405060708ULL, 8);
}

} // namespace

// The kind of frame and the push type decide what the owner sees and whether the link survives.
TEST(InetSessionPush, EachPushKindReachesTheOwnerAndOnlyAKickOutEndsTheLink)
{
    const std::string quote = Section(std::string("\x01\x00" "600000", 8));
    struct Case {
        const char* name;
        uint16_t wFrame;
        std::string body;
        int nEvent;
        const char* lpszClass;
        int nPushType;
        std::string pushBody; // what "PushBody" gives: the content after the header
        bool bKickOut;
    };
    const Case cases[] = {
        {"route kick-out", 200, RouteHeader(102) + KickOutContent(), 17, "CTAJob_PushingX7ByRoute", 102,
         KickOutContent(), true},
        {"roam kick-out", 201, RouteHeader(102, 3) + KickOutContent(), 17, "CTAJob_PushingX7ByRoam", 102,
         KickOutContent(), true},
        {"chain kick-out", 202, ChainHeader(9, 102) + KickOutContent(), 17, "CTAJob_PushingX7ByChain", 102,
         KickOutContent(), true},
        {"route message", 200, RouteHeader(103) + Text("hi"), 23, "CTAJob_PushingX7ByRoute", 103, Text("hi"), false},
        {"route quote", 200, RouteHeader(111) + quote, 23, "CTAJob_PushingX7ByRoute", 111, quote, false},
        {"chain quote", 202, ChainHeader(4, 111) + quote, 23, "CTAJob_PushingX7ByChain", 111, quote, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InetSessionRig rig;
        ASSERT_TRUE(rig.inet.ready);
        ASSERT_EQ(rig.initResult, 0);
        CKIVSession* pSession = rig.LoggedInSession();
        ASSERT_NE(pSession, nullptr);
        ASSERT_EQ(Types(PopPushes(rig)), std::vector<int>{18});
        ASSERT_EQ(pSession->GetState(), uint32_t(CKIVSession::SS_Login));
        ASSERT_EQ(rig.inet.server->Push(c.wFrame, c.body), 1);

        std::vector<PushSeen> seen;
        ASSERT_TRUE(CollectUntilType(rig, seen, c.nEvent));
        ASSERT_EQ(Types(seen), std::vector<int>{c.nEvent}) << "the push is the only event";
        const PushSeen& push = seen.front();
        EXPECT_EQ(push.nJobType, 5);
        EXPECT_EQ(push.strClass, c.lpszClass);
        EXPECT_EQ(push.nPushType, c.nPushType);
        EXPECT_EQ(push.strBody, c.pushBody);
        if (c.bKickOut) {
            EXPECT_EQ(push.strKickFrom, "AP-7");
            EXPECT_EQ(push.strKickAddr, "2001:db8::1");
            EXPECT_EQ(push.nKickValue, 0x0102030405060708ULL);
            EXPECT_TRUE(rig.waiter.Until([&] { return rig.inet.server->Connections() == 0; }))
                << "the kicked-out session closes its link";
            EXPECT_EQ(pSession->GetState(), uint32_t(CKIVSession::SS_Idle));
        } else {
            EXPECT_EQ(pSession->GetState(), uint32_t(CKIVSession::SS_Login));
            EXPECT_EQ(rig.inet.server->Connections(), 1) << "the link stays";
            EXPECT_TRUE(pSession->IsLogin());
        }
        if (c.nPushType == 103) {
            EXPECT_EQ(push.strMsg, "hi");
        }
    }
}

// After a kick-out the session stays idle: the link's end is no failed connect, and the next request reconnects
// it, which the owner sees as a reconnection after a login (19) to log in again.
TEST(InetSessionPush, AfterAKickOutARequestBringsTheSessionBack)
{
    InetSessionRig rig;
    ASSERT_TRUE(rig.inet.ready);
    CKIVSession* pSession = rig.LoggedInSession();
    ASSERT_NE(pSession, nullptr);
    PopPushes(rig);
    const size_t nTouches = rig.inet.server->Requests(9901).size();
    ASSERT_EQ(rig.inet.server->Push(200, RouteHeader(102) + KickOutContent()), 1);
    std::vector<PushSeen> seen;
    ASSERT_TRUE(CollectUntilType(rig, seen, 17));
    ASSERT_TRUE(rig.waiter.Until([&] { return rig.inet.server->Connections() == 0; }));
    // The link's end reaches the idle session (it clears the login) before anything else happens.
    ASSERT_TRUE(rig.waiter.Until([&] { return !pSession->IsLogin(); }));
    ASSERT_EQ(pSession->GetState(), uint32_t(CKIVSession::SS_Idle));

    kiv::rudiv::IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
    ASSERT_NE(pJob, nullptr);
    pJob->Set("Name", "Echo.Call");
    pJob->Set("Body", reinterpret_cast<const unsigned char*>("x"), 1u);
    EXPECT_EQ(pSession->Execute(pJob), 20) << "an idle session connects and sends nothing";
    pJob->Release();
    ASSERT_TRUE(CollectUntilType(rig, seen, 19));
    EXPECT_EQ(Types(seen), (std::vector<int>{17, 19})) << "no failure and no other event between";
    EXPECT_GT(rig.inet.server->Requests(9901).size(), nTouches) << "a new link was opened";
    EXPECT_EQ(pSession->GetState(), uint32_t(CKIVSession::SS_Connected));
    pSession->CommitLoginSuccess();
    EXPECT_EQ(pSession->GetState(), uint32_t(CKIVSession::SS_Login));
    EXPECT_EQ(rig.inet.server->Push(200, RouteHeader(103) + Text("back")), 1);
    ASSERT_TRUE(CollectUntilType(rig, seen, 23));
    EXPECT_EQ(seen.back().strMsg, "back");
}

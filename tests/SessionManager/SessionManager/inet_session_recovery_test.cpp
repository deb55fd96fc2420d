// Sessions recovering over real sockets: a dormant session woken by a request (refused at once, or held and sent
// after the next login commit), repeated time-outs closing the link (a request right after still reopens it), and
// the exit notice after a login.
#include "tests/SessionManager/support/InetHome.h"
#include "SessionManager/Base/LocalText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qhtest;

namespace {

// One event taken from the manager's queue, job released.
struct SeenEvent {
    int nType = 0;
    // Stays -1 for an event without a job, so it can't be mistaken for a job type the manager
    // reported.
    int nJobType = -1;
    int nErrType = 0;
    int nErrCode = 0;
    std::string strInfo;
    std::string strBody;
};

// Empties the queue in one go and returns the events in the order they were popped. Each job is
// released here, so callers only ever hold copies.
std::vector<SeenEvent> PopSeen(InetSessionRig& rig)
{
    std::vector<SeenEvent> seen;
    for (;;) {
        kiv::mobile::tagEventInfo event{};
        rig.manager->PopEvent(event);
        // The queue counts as empty only when the type is 0 and there is no job; an event with
        // just one of the two is still recorded.
        if (event.nEventType == 0 && !event.pJob)
            return seen;
        SeenEvent one;
        one.nType = event.nEventType;
        if (event.pJob) {
            event.pJob->Get("JobType", &one.nJobType);
            event.pJob->Get("ErrType", &one.nErrType);
            event.pJob->Get("ErrCode", &one.nErrCode);
            const char* lpszInfo = nullptr;
            event.pJob->Get("ErrInfo", &lpszInfo);
            // The text is copied while the job is still held, because the pointer came from the
            // job and is not used after the Release below. A null pointer becomes an empty string.
            one.strInfo = lpszInfo ? lpszInfo : "";
            const unsigned char* lpBody = nullptr;
            int nLength = 0;
            event.pJob->Get("Body", &lpBody, &nLength);
            // A null body or a length of zero or less gives an empty string; without the check a
            // negative length would turn into a huge size_t.
            one.strBody.assign(reinterpret_cast<const char*>(lpBody), lpBody && nLength > 0 ? size_t(nLength) : 0);
            event.pJob->Release();
        }
        seen.push_back(one);
    }
}

// Collects events until one satisfies the condition; false when none does within the waiter's limit.
bool CollectUntil(InetSessionRig& rig, std::vector<SeenEvent>& seen, const std::function<bool(const SeenEvent&)>& done)
{
    // Only freshly popped events are tested, so a match already in seen from an earlier call does
    // not end the wait. The whole batch is kept even after a match, which means seen.back() is the
    // matching event only if nothing followed it in that batch.
    return rig.waiter.Until([&] {
        bool bFound = false;
        for (SeenEvent& event : PopSeen(rig)) {
            bFound = bFound || done(event);
            seen.push_back(event);
        }
        return bFound;
    });
}

// Sends one request and drops its own reference right after Execute. The result of Execute is
// ignored: the tests judge the outcome by events and by what the server received. A failed ASSERT
// here leaves only this helper, not the calling test.
void Call(CKIVSession* pSession, const std::string& name, const std::string& body)
{
    kiv::rudiv::IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
    ASSERT_NE(pJob, nullptr);
    pJob->Set("Name", name.c_str());
    pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
    pSession->Execute(pJob);
    pJob->Release();
}

size_t CallsNamed(InetSessionRig& rig, const std::string& name)
{
    size_t nCalls = 0;
    // A call's options begin with its name and a zero byte. Comparing the name plus that byte
    // makes "echo" match "echo\0..." but not a longer name such as "echo2".
    for (const loopkit::tagINETREQUEST& request : rig.inet.server->Requests(9803))
        nCalls += request.m_frame.m_strOptions.compare(0, name.size() + 1, name + std::string(1, '\0')) == 0;
    return nCalls;
}

// A logged-in session whose reconnects are refused until it gives up: two refused opens, 20 for the open job,
// dormant.
CKIVSession* DormantAfterLogin(InetSessionRig& rig, bool bUseJobCache)
{
    CKIVSession* pSession = rig.LoggedInSession("S", [&](CKIVSession* p) {
        p->SetOpt("MaxReConTimes", 2);
        p->SetOpt("UseJobCache", bUseJobCache ? 1 : 0);
    });
    if (!pSession)
        return nullptr;
    // Drops the login's events, so that seen starts with what the cut causes.
    PopSeen(rig);
    // Refusing has to start before the cut; the other way round, a quick reconnect could get
    // through and the session would never give up.
    rig.inet.relay->Refuse(true);
    rig.inet.relay->CutAll();
    std::vector<SeenEvent> seen;
    const bool bGaveUp = CollectUntil(rig, seen, [](const SeenEvent& event) { return event.nType == 20; });
    EXPECT_TRUE(bGaveUp);
    if (bGaveUp) {
        EXPECT_EQ(seen.back().nJobType, 2) << "the open job that gave up";
    }
    // The event and the state are waited for separately, so the test does not depend on which of
    // them shows first.
    if (!rig.waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Dormant; }))
        return nullptr;
    // Opens are let through again only once the session is dormant, so none of its own retries can
    // succeed and only a request can wake it.
    rig.inet.relay->Refuse(false);
    return pSession;
}

TEST(InetSessionRecovery, ARequestWakesADormantSessionAndIsRefusedOrHeldUntilTheNextLogin)
{
    struct Case {
        const char* name;
        bool bUseJobCache;
    };
    for (const Case& c : {Case{"refused at once", false}, Case{"held, sent after the commit", true}}) {
        SCOPED_TRACE(c.name);
        InetSessionRig rig;
        ASSERT_TRUE(rig.inet.ready);
        ASSERT_EQ(rig.initResult, 0);
        CKIVSession* pSession = DormantAfterLogin(rig, c.bUseJobCache);
        ASSERT_NE(pSession, nullptr);
        // Taken before the request, because the login has already touched the server; only growth
        // beyond this count proves a new open.
        const size_t nTouches = rig.inet.server->Requests(9901).size();

        Call(pSession, "echo", "while dormant");
        ASSERT_TRUE(rig.waiter.Until([&] { return rig.inet.server->Requests(9901).size() > nTouches; }))
            << "the request opened the link again";
        std::vector<SeenEvent> seen;
        ASSERT_TRUE(CollectUntil(rig, seen, [](const SeenEvent& event) { return event.nType == 19; }))
            << "the new link after a login is announced as 19";
        ASSERT_TRUE(rig.waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
        if (!c.bUseJobCache) {
            ASSERT_FALSE(seen.empty());
            // The refusal comes before the new link's 19, so it must be the first event collected
            // since the request.
            const SeenEvent& refused = seen.front();
            EXPECT_EQ(refused.nType, 16);
            EXPECT_EQ(refused.nErrType, 100);
            EXPECT_EQ(refused.nErrCode, 20000);
            EXPECT_EQ(refused.strInfo, GbkText("系统重连中,请稍后!"));
        } else {
            for (const SeenEvent& event : seen)
                EXPECT_NE(event.nType, 16) << "nothing answered before the login";
        }
        EXPECT_EQ(CallsNamed(rig, "echo"), 0u) << "nothing sent before the login commit";

        pSession->CommitLoginSuccess();
        if (c.bUseJobCache) {
            ASSERT_TRUE(CollectUntil(rig, seen, [](const SeenEvent& event) { return event.nType == 16; }));
            EXPECT_EQ(seen.back().nErrType, 0);
            EXPECT_EQ(seen.back().strBody, "while dormant") << "the held request went out and was answered";
            EXPECT_EQ(CallsNamed(rig, "echo"), 1u);
        }
        // Whatever was held is gone: a request now goes straight out.
        Call(pSession, "echo", "after");
        ASSERT_TRUE(CollectUntil(rig, seen, [](const SeenEvent& event) { return event.strBody == "after"; }));
        // Held case: the held request plus this one make 2. Refused case: only this one counts,
        // which shows that the refused request was not sent later after all.
        EXPECT_EQ(CallsNamed(rig, "echo"), c.bUseJobCache ? 2u : 1u);
    }
}

TEST(InetSessionRecovery, RepeatedTimeOutsDropTheLinkAtTheLimitOnly)
{
    InetSessionRig rig;
    ASSERT_TRUE(rig.inet.ready);
    ASSERT_EQ(rig.initResult, 0);
    // With no frames to send back, a "silent" call can end only through the session's own
    // time-out.
    rig.inet.server->SetCall("silent", [](const std::string&, const std::string&) {
        return std::vector<loopkit::tagINETFRAME>{}; // never answered
    });
    CKIVSession* pSession = rig.LoggedInSession("S", [](CKIVSession* p) {
        p->SetOpt("MaxTimeOutTimes", 3);
        p->SetOpt("JobTimeOut", 200);
        p->SetOpt("MaxReConTimes", 1);
    });
    ASSERT_NE(pSession, nullptr);
    PopSeen(rig);
    std::vector<SeenEvent> seen;
    // Rounds 1 and 2 stay below the limit of 3. Each waits for its time-out before the next call,
    // so the time-outs come one after another.
    for (int nRound = 1; nRound <= 2; ++nRound) {
        Call(pSession, "silent", "no answer");
        ASSERT_TRUE(CollectUntil(rig, seen, [](const SeenEvent& event) { return event.nType == 16; }));
        EXPECT_EQ(seen.back().nErrType, 7);
        EXPECT_EQ(seen.back().nErrCode, 10001);
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Login) << "time-out " << nRound << " keeps the link";
    }
    Call(pSession, "silent", "no answer");
    // This waits on the state and pops nothing, so events of the third time-out stay queued. The
    // next CollectUntil gathers them, and its condition passes over a 16.
    ASSERT_TRUE(rig.waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Dormant; }))
        << "the third time-out in a row closes the link";
    // The link is gone: the next request opens a new one, also when it comes while that link is still closing (the
    // engine then refuses the open): connecting is not given up (20), the new link is announced (19).
    const size_t nTouches = rig.inet.server->Requests(9901).size();
    Call(pSession, "echo", "again");
    // Accepting 20 as well ends the wait at once if the session gives up. The count below then
    // covers everything collected since the login.
    ASSERT_TRUE(CollectUntil(rig, seen, [](const SeenEvent& event) { return event.nType == 19 || event.nType == 20; }));
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const SeenEvent& event) { return event.nType == 20; }), 0)
        << "the request's wake was given up";
    EXPECT_GT(rig.inet.server->Requests(9901).size(), nTouches);
    // The new link reaches Connected, not Login, since no login is committed on it.
    EXPECT_TRUE(rig.waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
}

TEST(InetSessionRecovery, ExitAnnouncesCompletionOnlyAfterALogin)
{
    struct Case {
        const char* name;
        bool bLogIn;
    };
    for (const Case& c : {Case{"connected, never logged in", false}, Case{"logged in", true}}) {
        SCOPED_TRACE(c.name);
        InetSessionRig rig;
        ASSERT_TRUE(rig.inet.ready);
        CKIVSession* pSession = rig.NewSession();
        ASSERT_NE(pSession, nullptr);
        // Connects without the login helper, so that the commit below is the only difference
        // between the two cases.
        pSession->Connect();
        ASSERT_TRUE(rig.waiter.Until([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
        if (c.bLogIn)
            pSession->CommitLoginSuccess();
        PopSeen(rig);
        pSession->Exit(false);
        // The queue is read just once afterwards, so the session must be closed first or a later
        // notice would be missed.
        ASSERT_TRUE(rig.waiter.Until([&] { return pSession->IsClosed(); }));
        std::vector<int> types;
        for (const SeenEvent& event : PopSeen(rig))
            types.push_back(event.nType);
        // After a login exactly one 9 is expected, so a repeated notice fails as well as a missing
        // one.
        EXPECT_EQ(std::count(types.begin(), types.end(), 9), c.bLogIn ? 1 : 0);
    }
}

} // namespace

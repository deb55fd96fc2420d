// The manager's sessions, global hooks and queue, its dispatch of engine completions, and its options.
#include "EngineRig.h"

#include <thread>

using namespace qhtest;
using kiv::rudiv::IJob;

namespace {

// These tests drive a manager and its sessions by hand: a request goes out through SendOne, Serve
// lets the scripted server answer, and the resulting events are read from the manager's queue.
// Hooks record calls as text, so both their number and their order can be compared.
class ManagerTest : public ManagerRig {
protected:
    // The login can be committed only after Serve has answered the open that Connect sent. The
    // final PopAll drops the events of the start, so a test sees only what it causes itself.
    CKIVSession* LoggedIn(const char* lpszName)
    {
        CKIVSession* pSession = NewSession(lpszName);
        pSession->Connect();
        Serve();
        pSession->CommitLoginSuccess();
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Login);
        PopAll();
        return pSession;
    }
    // Execute does not take over the caller's reference, so it is released here. The function
    // returns void because ASSERT_NE needs that, and a failed assertion leaves only this helper,
    // not the calling test.
    void SendOne(CKIVSession* pSession)
    {
        IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
        ASSERT_NE(pJob, nullptr);
        pSession->Execute(pJob);
        pJob->Release();
    }
};

TEST_F(ManagerTest, SessionsByNameAndByClient)
{
    kiv::mobile::ISession* pFirst = manager->CreateSession("A");
    EXPECT_EQ(manager->CreateSession("A"), pFirst) << "the same name gives the same session";
    CKIVSession* pSession = NewSession("A");
    EXPECT_EQ(pSession, pFirst);
    EXPECT_EQ(manager->FindSession("A"), pFirst);
    EXPECT_EQ(manager->FindSession(pSession->GetClient()), pFirst);
    EXPECT_EQ(manager->FindSession("B"), nullptr);
    // The cast selects the client overload; a bare nullptr would also fit the name overload.
    EXPECT_EQ(manager->FindSession(static_cast<kiv::rudiv::IClient*>(nullptr)), nullptr);
    manager->DestroySession("nobody");
    manager->DestroySession("A");
    EXPECT_EQ(manager->FindSession("A"), nullptr);
    EXPECT_EQ(manager->TakeSessions().size(), 0u);
}

TEST_F(ManagerTest, GlobalHooksReachEverySessionOnce)
{
    manager->AddGlobalEventHook(&first);
    CKIVSession* pA = LoggedIn("A");
    // One hook is added before any session exists and the other after A does, so both existing and
    // later sessions must get the global hooks.
    manager->AddGlobalEventHook(&second);
    manager->AddGlobalEventHook(&second);
    CKIVSession* pB = LoggedIn("B");
    first.calls.clear();
    second.calls.clear();
    SendOne(pA);
    SendOne(pB);
    Serve();
    // Both requests go out before Serve runs, hence two sends followed by two answers. For the
    // second hook that is also 2 sessions times 2 calls, 4 in all.
    EXPECT_EQ(first.Calls(), (std::vector<std::string>{"first:send 6", "first:send 6", "first:recv 16", "first:recv 16"}));
    EXPECT_EQ(second.Calls().size(), 4u) << "added twice, called once";
    manager->RemoveGlobalEventHook(&first);
    first.calls.clear();
    SendOne(pA);
    Serve();
    EXPECT_TRUE(first.Calls().empty());
    manager->RemoveGlobalEventHook(&second);
}

TEST_F(ManagerTest, GlobalQueueAndSessionsThatAreGone)
{
    kiv::mobile::tagEventInfo event{7, nullptr, nullptr};
    EXPECT_FALSE(manager->PopEvent(event));
    EXPECT_EQ(event.nEventType, 7) << "an empty queue leaves the record";
    CKIVSession* pSession = LoggedIn("A");
    SendOne(pSession);
    Serve();
    manager->DestroySession("A");
    // Clearing the record proves that the type and job checked next were written by this PopEvent,
    // although it returns false.
    event = {};
    EXPECT_FALSE(manager->PopEvent(event)) << "the session is no longer registered";
    EXPECT_EQ(event.nEventType, 16);
    ASSERT_NE(event.pJob, nullptr);
    // The popped job comes with a reference that the caller must release, even when PopEvent
    // returned false.
    event.pJob->Release();
    event = {};
    EXPECT_FALSE(manager->PopEvent(event));
    EXPECT_EQ(event.pJob, nullptr) << "the event was removed";
}

TEST_F(ManagerTest, DispatchTakesCompletionsOffTheEngineQueue)
{
    manager->JobQueueNotify(); // an empty queue: nothing
    CKIVSession* pSession = LoggedIn("A");
    CRIZaduze& engine = *static_cast<kiv::rudiv::Engine*>(manager->GetEngine())->GetEngine();
    // Puts the job on the engine's own queue as a finished one, gives up the local reference, and
    // then has the manager dispatch it, so the queue must keep the job alive in between.
    auto post = [&](IJob* pJob) {
        engine.DefaultQueue().PostQueuedCompletionJob(dynamic_cast<CTAOriginJob*>(pJob)->ToCVizuJob());
        pJob->Release();
        manager->JobQueueNotify();
    };
    post(pSession->CreateJob("CTAJob_InetTQL", 0, 5));
    EXPECT_EQ(Types(), std::vector<int>{16});

    // A job of a client no session owns is released unhandled.
    kiv::rudiv::IClient* pStray = manager->GetEngine()->CreateClient("CT_INET", 4);
    ASSERT_NE(pStray, nullptr);
    post(manager->GetEngine()->CreateJob(pStray, "CTAJob_InetTQL", 5, 0, 0, nullptr));
    EXPECT_TRUE(PopAll().empty());
    pStray->Release();
}

TEST_F(ManagerTest, ClientKindTheEngineRefusesFailsInit)
{
    auto* pSession = static_cast<CKIVSession*>(manager->CreateSession("A"));
    // The class name has to be set before Init, where the client is created, so this test uses
    // CreateSession directly.
    pSession->SetOpt("ClassName", "CT_NONE");
    EXPECT_FALSE(pSession->Init(&sink, kiv::mobile::CO_NONE, "4"));
    EXPECT_EQ(pSession->GetLastResult(), 9);
    EXPECT_TRUE(pSession->IsClosed());
    EXPECT_EQ(pSession->GetClient(), nullptr);
    IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
    EXPECT_EQ(pJob, nullptr) << "no client, no job";
}

TEST_F(ManagerTest, OptionsAndExit)
{
    EXPECT_EQ(manager->SetOpt("SetLogLevel", 0), 0);
    // An unknown option also returns 0, so the result does not tell whether the name was
    // recognised.
    EXPECT_EQ(manager->SetOpt("Unknown", 1), 0);
    void* pResources = nullptr;
    EXPECT_EQ(manager->GetOpt("RSManager", &pResources), 0);
    EXPECT_NE(pResources, nullptr);
    EXPECT_NE(manager->GetJobQueue(), nullptr);
    EXPECT_NE(manager->GetSyncQueue(), nullptr);

    manager->AddGlobalEventHook(&hook);
    // Exit meets two different sessions: A is logged in, while B was never connected.
    LoggedIn("A");
    NewSession("B");
    hook.calls.clear();
    // This must come before Exit; an answered close would let A finish and could call the hook.
    StopServing(); // the close jobs of Exit are not answered
    manager->Exit();
    EXPECT_EQ(manager->GetEngine(), nullptr);
    EXPECT_EQ(manager->FindSession("A"), nullptr);
    EXPECT_TRUE(hook.Calls().empty()) << "A is still closing its link; it never finishes without the engine";
}

// Hooks and sessions changing on several threads while requests flow: the manager never calls a session while
// holding its own lock, so nothing deadlocks (and ThreadSanitizer sees no race).
TEST_F(ManagerTest, HooksAndSessionsChangeWhileRequestsFlow)
{
    CKIVSession* pSession = LoggedIn("A");
    std::thread hooks([&] {
        for (int i = 0; i < 200; i++) {
            manager->AddGlobalEventHook(&first);
            manager->RemoveGlobalEventHook(&first);
        }
    });
    std::thread sessions([&] {
        for (int i = 0; i < 50; i++) {
            // The remainder limits the names to T0, T1 and T2, so the same names are created and
            // destroyed again and again. They never touch A, which carries the requests.
            const std::string name = "T" + std::to_string(i % 3);
            manager->CreateSession(name.c_str());
            manager->FindSession(name.c_str());
            manager->DestroySession(name.c_str());
        }
    });
    // The hook may or may not see a given request, depending on timing, so its calls are not
    // checked; the test counts only that all 50 requests arrived.
    for (int i = 0; i < 50; i++) {
        SendOne(pSession);
        Serve();
        PopAll();
    }
    hooks.join();
    sessions.join();
    EXPECT_EQ(g_script.requests, 50);
}

} // namespace

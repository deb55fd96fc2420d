// A session's life over the engine: start, login, link loss, requests by state, hooks, time-outs and exit.
#include "EngineRig.h"
#include "SessionManager/Base/LocalText.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace qhtest;
using kiv::rudiv::IJob;

namespace {

class SessionTest : public ManagerRig {
protected:
    // Init, Connect, the open answered, the login committed.
    CKIVSession* LoggedIn(const char* lpszName = "S")
    {
        CKIVSession* pSession = NewSession(lpszName);
        pSession->Connect();
        EXPECT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
        pSession->CommitLoginSuccess();
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Login);
        return pSession;
    }
    // Hands the session a finished job of the class, as the manager does with the engine's completions.
    void Finish(CKIVSession* pSession, const char* lpszClass, int nPushType = 0)
    {
        IJob* pJob = pSession->CreateJob(lpszClass, 0, 5);
        ASSERT_NE(pJob, nullptr);
        if (nPushType)
            pJob->Set("PushType", nPushType);
        pSession->JobQueueNotify(pJob);
        pJob->Release();
    }
    int Send(CKIVSession* pSession, int nType = 5)
    {
        IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, static_cast<uint32_t>(nType));
        EXPECT_NE(pJob, nullptr);
        const int nRet = pSession->Execute(pJob);
        pJob->Release();
        return nRet;
    }
};

TEST_F(SessionTest, StartLoginThenLinkLossReconnectsAndDeliversNineteen)
{
    manager->AddGlobalEventHook(&hook);
    CKIVSession* pSession = NewSession();
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Idle);
    pSession->Connect();
    ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
    EXPECT_TRUE(pSession->IsConnected());
    EXPECT_EQ(Types(), std::vector<int>{18});
    pSession->CommitLoginSuccess();
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Login);
    EXPECT_TRUE(pSession->IsLogin());
    EXPECT_EQ(hook.Calls().back(), "hook:login");

    // The server closes the link: the session reconnects and the reconnection is 19, not 18.
    Finish(pSession, "CTAJob_Closed");
    ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
    EXPECT_EQ(Types(), std::vector<int>{19});
    EXPECT_EQ(g_script.opens, 2);
    EXPECT_FALSE(pSession->IsLogin());
    EXPECT_TRUE(pSession->IsEverLogin());
    manager->RemoveGlobalEventHook(&hook);
}

TEST_F(SessionTest, RequestsByState)
{
    CKIVSession* pSession = NewSession();
    EXPECT_EQ(Send(pSession), CKIVSession::State_Logining) << "an ordinary request before the login";
    EXPECT_EQ(Send(pSession, 2), CKIVSession::State_NotInit) << "a login request in SS_Idle connects";
    ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
    PopAll();
    EXPECT_EQ(Send(pSession, 2), 0) << "a login request is sent once connected";
    ASSERT_TRUE(WaitFor([&] { return g_script.requests == 1; }));
    pSession->CommitLoginSuccess();
    EXPECT_EQ(Send(pSession), 0);
    ASSERT_TRUE(WaitFor([&] { return g_script.requests == 2; }));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 2; }));
    EXPECT_EQ(Types(), (std::vector<int>{16, 16}));

    // Dormant (time-out limit): a request is refused at once and wakes the session.
    pSession->RunEvent(CKIVSession::E_TimeOut, nullptr);
    ASSERT_EQ(pSession->GetState(), CKIVSession::SS_Dormant);
    g_script.refuseOpens = true; // keep it from connecting again for the check
    EXPECT_EQ(Send(pSession), 0);
    auto events = PopAll();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), std::make_pair(16, GbkText("系统重连中,请稍后!")));
}

TEST_F(SessionTest, JobCacheDefersRequestsUntilTheLoginIsCommittedAgain)
{
    CKIVSession* pSession = LoggedIn();
    pSession->SetOpt("UseJobCache", 1);
    g_script.refuseOpens = true;
    pSession->RunEvent(CKIVSession::E_TimeOut, nullptr);
    ASSERT_EQ(pSession->GetState(), CKIVSession::SS_Dormant);
    PopAll();
    g_script.refuseOpens = false;
    const int nBefore = g_script.requests;
    EXPECT_EQ(Send(pSession), 0) << "deferred, and the session reconnects";
    ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
    EXPECT_EQ(g_script.requests, nBefore) << "nothing sent before the login";
    pSession->CommitLoginSuccess();
    ASSERT_TRUE(WaitFor([&] { return g_script.requests == nBefore + 1; }));
}

TEST_F(SessionTest, DeferredRequestsGoToTheEngineWhenConnectingFailsForGood)
{
    CKIVSession* pSession = LoggedIn();
    pSession->SetOpt("UseJobCache", 1);
    g_script.refuseOpens = true;
    pSession->RunEvent(CKIVSession::E_TimeOut, nullptr);
    PopAll();
    const int nBefore = g_script.requests;
    EXPECT_EQ(Send(pSession), 0);
    Serve();
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Dormant);
    EXPECT_EQ(g_script.requests, nBefore + 1) << "executed (and failed by the engine) rather than kept";
    std::vector<int> types = Types();
    EXPECT_NE(std::find(types.begin(), types.end(), 20), types.end());
}

TEST_F(SessionTest, KickOutPushIsDeliveredAndEndsInIdle)
{
    CKIVSession* pSession = LoggedIn();
    PopAll();
    Finish(pSession, "CTAJob_PushingX7ByRoute", 1);
    EXPECT_EQ(Types(), std::vector<int>{23});
    Finish(pSession, "CTAJob_PushingX7ByRoute", 102);
    EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Idle);
    EXPECT_EQ(Types(), std::vector<int>{17});
    ASSERT_TRUE(WaitFor([&] { return g_script.closes == 1; }));
}

TEST_F(SessionTest, ConsecutiveTimeOutsMakeTheSessionDormant)
{
    CKIVSession* pSession = LoggedIn();
    pSession->SetOpt("MaxTimeOutTimes", 3);
    g_script.refuseOpens = true;
    g_script.timeOutAnswers = true;
    for (int i = 1; i <= 2; i++) {
        Send(pSession);
        ASSERT_TRUE(WaitFor([&] { return g_script.requests == i; }));
        ASSERT_TRUE(WaitFor([&] { return sink.Count() >= i + 1; }));
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Login) << i;
    }
    g_script.timeOutAnswers = false;
    Send(pSession); // a good answer resets the count
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 4; }));
    g_script.timeOutAnswers = true;
    for (int i = 0; i < 2; i++) {
        Send(pSession);
        ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 5 + i; }));
        EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Login);
    }
    Send(pSession);
    ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Dormant; }));
}

// A request wakes the session that time-outs made dormant while the old link is still closing. The open it sends
// is refused because that link still stands, and the refusal and the old link's loss come back in any order, the
// refusal even while the connect step that sent it still runs. None of that is a failed attempt: the wake is not
// given up (20), the open goes out again once the old link is gone, and the session connects (19). An open the
// engine took after all is answered alone: the old link's loss sends no second one.
TEST_F(SessionTest, AWakeWhileTheOldLinkClosesConnectsWhateverComesBackFirst)
{
    enum Order { RefusedAtOnceThenLoss, RefusedThenLoss, LossThenRefused, LossThenAccepted };
    struct Case {
        const char* name;
        Order order;
        int nMaxReConTimes;
    };
    const Case cases[] = {
        {"refused inside the connect step, then the loss", RefusedAtOnceThenLoss, 1},
        {"refused, then the loss", RefusedThenLoss, 1},
        {"the loss, then refused", LossThenRefused, 1},
        {"the loss, then refused, two attempts", LossThenRefused, 2},
        {"the loss, then accepted", LossThenAccepted, 1},
        {"the loss, then accepted, two attempts", LossThenAccepted, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKIVSession* pSession = LoggedIn(c.name);
        pSession->SetOpt("MaxReConTimes", c.nMaxReConTimes);
        pSession->SetOpt("MaxTimeOutTimes", 1);
        g_script.timeOutAnswers = true;
        Send(pSession);
        ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Dormant; }));
        g_script.timeOutAnswers = false;
        PopAll();
        g_script.opens = 0;

        const auto refuse = [&](IJob* pOpen) {
            pOpen->Set("ErrType", 7); // an application error of the job
            pOpen->Set("ErrCode", TAJOB_ERR_CONNECTED);
            pOpen->Set("ErrInfo", "the link stands");
            Complete(pOpen);
        };
        // The open the wake sends, taken out of the scripted server's hands.
        const auto takeOpen = [&]() -> IJob* {
            std::lock_guard<std::mutex> hold(g_script.lock);
            for (auto it = g_script.executed.begin(); it != g_script.executed.end(); ++it) {
                const char* lpszClass = "";
                (*it)->Get("ObjClsName", &lpszClass);
                if (std::string(lpszClass ? lpszClass : "") == "CTAJob_OpenEx") {
                    IJob* pOpen = *it;
                    g_script.executed.erase(it);
                    return pOpen;
                }
            }
            return nullptr;
        };
        const auto loseOldLink = [&] { Finish(pSession, "CTAJob_Closed"); };

        if (c.order == RefusedAtOnceThenLoss) {
            g_script.answerAtOnce = [&](IJob* pJob) {
                const char* lpszClass = "";
                pJob->Get("ObjClsName", &lpszClass);
                if (std::string(lpszClass ? lpszClass : "") != "CTAJob_OpenEx")
                    return false;
                g_script.answerAtOnce = nullptr; // the next open is the scripted server's
                EXPECT_EQ(pSession->GetState(), CKIVSession::SS_Dormant) << "answered inside the connect step";
                refuse(pJob);
                return true;
            };
        }
        Send(pSession);
        g_script.answerAtOnce = nullptr;
        IJob* pOpen = c.order == RefusedAtOnceThenLoss ? nullptr : takeOpen();
        ASSERT_TRUE(c.order == RefusedAtOnceThenLoss || pOpen);
        switch (c.order) {
        case RefusedAtOnceThenLoss: loseOldLink(); break;
        case RefusedThenLoss:
            refuse(pOpen);
            loseOldLink();
            break;
        case LossThenRefused:
            loseOldLink();
            refuse(pOpen);
            break;
        case LossThenAccepted:
            loseOldLink();
            Answer(pOpen);
            break;
        }
        if (pOpen)
            pOpen->Release();
        ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Connected; }))
            << "state " << pSession->GetState();
        const std::vector<int> types = Types();
        EXPECT_EQ(std::count(types.begin(), types.end(), 20), 0) << "the wake was given up";
        EXPECT_EQ(std::count(types.begin(), types.end(), 19), 1);
        EXPECT_EQ(g_script.opens, 1) << "the server answers the open sent again, or the accepted one alone";
    }
}

TEST_F(SessionTest, HooksStopRequestsAndAnswersAndRunInOrder)
{
    CKIVSession* pSession = LoggedIn();
    pSession->AddSessionEventHook(&first);
    pSession->AddSessionEventHook(&second);
    pSession->AddSessionEventHook(&first); // stored once
    PopAll();
    second.stopRecv = true;
    EXPECT_EQ(Send(pSession), 0);
    ASSERT_TRUE(WaitFor([&] { return second.Calls().size() == 2; }));
    EXPECT_EQ(first.Calls(), std::vector<std::string>{"first:send 6"});
    EXPECT_EQ(second.Calls(), (std::vector<std::string>{"second:send 6", "second:recv 16"}));
    EXPECT_TRUE(PopAll().empty()) << "a consumed answer is not queued";

    // A hook removed by another during the chain is not called any more: its owner may be gone once the removal
    // has returned. The answer goes on to the queue.
    second.stopRecv = false;
    second.onRecv = [&] { pSession->RemoveSessionEventHook(&first); };
    const size_t firstCalls = first.Calls().size();
    Send(pSession);
    ASSERT_TRUE(WaitFor([&] { return !PopAll().empty(); }));
    const auto calls = first.Calls();
    for (size_t i = firstCalls; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].find("recv"), std::string::npos) << calls[i];

    // A hook answering in SS_Dormant wakes the session although nothing is sent.
    second.onRecv = nullptr;
    second.stopSend = true;
    g_script.refuseOpens = true;
    pSession->RunEvent(CKIVSession::E_TimeOut, nullptr);
    ASSERT_EQ(pSession->GetState(), CKIVSession::SS_Dormant);
    const int nOpens = g_script.opens;
    Send(pSession);
    ASSERT_TRUE(WaitFor([&] { return g_script.opens > nOpens; }));
}

TEST_F(SessionTest, ExitDeliversNineOnlyAfterALogin)
{
    CKIVSession* pNever = NewSession("never");
    pNever->AddSessionEventHook(&hook);
    pNever->Exit(false);
    EXPECT_TRUE(pNever->IsClosed());
    EXPECT_TRUE(Types().empty());
    EXPECT_TRUE(hook.Calls().empty());

    CKIVSession* pSession = LoggedIn();
    pSession->AddSessionEventHook(&hook);
    PopAll();
    pSession->Exit(false);
    ASSERT_TRUE(WaitFor([&] { return pSession->IsClosed(); }));
    EXPECT_EQ(hook.Calls(), std::vector<std::string>{"hook:exit"});
    auto events = PopAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(9, std::string("exit complete")));
}

// Its owner deletes the sink once Exit has returned (the bridge does so at once): a call into it under way on an
// engine thread ends first, and no call comes after. The delivering thread stays inside the sink, telling the
// session of more events from there, until they no longer reach the sink (the exit has let go of it) or the exit
// has returned.
TEST_F(SessionTest, ExitReturnsOnlyOnceACallIntoTheSinkOnAnotherThreadHasEnded)
{
    struct HoldingSink : kiv::mobile::IMsgNotify {
        void Notify() override
        {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (bInside) {
                    ++nReached; // a further event told from inside the held call
                    return;
                }
                bInside = true;
                changed.notify_all();
            }
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return bExitStarted; });
            while (!bExitReturned) {
                const int nBefore = nReached;
                hold.unlock();
                kiv::mobile::tagEventInfo more{CKIVSession::E_Connected, pSession, nullptr};
                pSession->PushEvent(more, false);
                hold.lock();
                if (nReached == nBefore)
                    break; // let go of
                changed.wait_for(hold, std::chrono::milliseconds(1));
            }
            bReturned = true;
        }
        CKIVSession* pSession = nullptr;
        std::mutex lock;
        std::condition_variable changed;
        bool bInside = false, bExitStarted = false, bExitReturned = false, bReturned = false;
        int nReached = 0;
    } held;
    auto* pSession = static_cast<CKIVSession*>(manager->CreateSession("held"));
    pSession->AddRef(); // the delivering thread's, as the manager's dispatch holds one
    held.pSession = pSession;
    ASSERT_TRUE(pSession->Init(&held, kiv::mobile::CO_NONE, "4"));
    std::thread engineThread([&] {
        kiv::mobile::tagEventInfo event{CKIVSession::E_Connected, pSession, nullptr};
        pSession->PushEvent(event, false);
    });
    {
        std::unique_lock<std::mutex> hold(held.lock);
        EXPECT_TRUE(held.changed.wait_for(hold, std::chrono::minutes(1), [&] { return held.bInside; }));
        held.bExitStarted = true;
        held.changed.notify_all();
    }
    pSession->Exit(true);
    bool bEndedFirst = false;
    {
        std::lock_guard<std::mutex> hold(held.lock);
        bEndedFirst = held.bReturned;
        held.bExitReturned = true;
        held.changed.notify_all();
    }
    engineThread.join();
    EXPECT_TRUE(bEndedFirst) << "Exit returned while the sink was still being called";
    const int nReached = held.nReached;
    kiv::mobile::tagEventInfo after{CKIVSession::E_Connected, pSession, nullptr};
    pSession->PushEvent(after, false);
    EXPECT_EQ(held.nReached, nReached) << "nothing reaches the sink after the exit";
    pSession->Release();
    PopAll();
}

// Two engine threads are inside the sink at once while the session is ended, by a third thread or by the sink from
// inside one of the two calls: the exit waits for every call on another thread (never for its own), and each of them
// ends before it returns. Each held call tells the session of more events from inside, until they no longer reach
// the sink.
TEST_F(SessionTest, AnExitWaitsForEveryCallIntoTheSinkOnOtherThreadsButItsOwn)
{
    struct TwoCallsSink : kiv::mobile::IMsgNotify {
        void Notify() override
        {
            const std::thread::id self = std::this_thread::get_id();
            std::unique_lock<std::mutex> hold(lock);
            if (std::count(inside.begin(), inside.end(), self) || inside.size() == 2) {
                ++nReached; // told from inside a held call
                return;
            }
            inside.push_back(self);
            const bool bFirst = inside.size() == 1;
            changed.notify_all();
            changed.wait(hold, [&] { return bGo; });
            if (bFirst && bEndFromInside) {
                hold.unlock();
                pSession->Exit(true);
                hold.lock();
                bExitReturned = true;
                changed.notify_all();
                return;
            }
            while (!bExitReturned) {
                const int nBefore = nReached;
                hold.unlock();
                kiv::mobile::tagEventInfo more{CKIVSession::E_Connected, pSession, nullptr};
                pSession->PushEvent(more, false);
                hold.lock();
                if (nReached == nBefore)
                    break; // let go of
                changed.wait_for(hold, std::chrono::milliseconds(1));
            }
            if (bExitReturned)
                ++nEndedAfterExit;
        }
        CKIVSession* pSession = nullptr;
        bool bEndFromInside = false;
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::thread::id> inside;
        bool bGo = false, bExitReturned = false;
        int nReached = 0, nEndedAfterExit = 0;
    };
    for (const bool bEndFromInside : {false, true}) {
        SCOPED_TRACE(bEndFromInside ? "ended from inside one call" : "ended by a third thread");
        TwoCallsSink sink;
        sink.bEndFromInside = bEndFromInside;
        auto* pSession = static_cast<CKIVSession*>(manager->CreateSession("twice"));
        pSession->AddRef(); // the delivering threads', as the manager's dispatch holds one
        sink.pSession = pSession;
        ASSERT_TRUE(pSession->Init(&sink, kiv::mobile::CO_NONE, "4"));
        std::vector<std::thread> engineThreads;
        for (int i = 0; i < 2; ++i)
            engineThreads.emplace_back([pSession] {
                kiv::mobile::tagEventInfo event{CKIVSession::E_Connected, pSession, nullptr};
                pSession->PushEvent(event, false);
            });
        {
            std::unique_lock<std::mutex> hold(sink.lock);
            EXPECT_TRUE(sink.changed.wait_for(hold, std::chrono::minutes(1), [&] { return sink.inside.size() == 2; }));
            sink.bGo = true;
            sink.changed.notify_all();
        }
        if (!bEndFromInside) {
            pSession->Exit(true);
            std::lock_guard<std::mutex> hold(sink.lock);
            sink.bExitReturned = true;
            sink.changed.notify_all();
        }
        for (std::thread& thread : engineThreads)
            thread.join();
        EXPECT_EQ(sink.nEndedAfterExit, 0) << "Exit returned while a call on another thread was under way";
        const int nReached = sink.nReached;
        kiv::mobile::tagEventInfo after{CKIVSession::E_Connected, pSession, nullptr};
        pSession->PushEvent(after, false);
        EXPECT_EQ(sink.nReached, nReached) << "nothing reaches the sink after the exit";
        EXPECT_TRUE(pSession->IsClosed());
        pSession->Release();
        PopAll();
    }
}

// A sink may end its session from inside its own call: the exit does not wait for the call it is made from.
TEST_F(SessionTest, ASinkMayEndItsSessionFromInsideItsOwnCall)
{
    struct EndingSink : kiv::mobile::IMsgNotify {
        void Notify() override
        {
            if (nCalls++ == 0)
                pSession->Exit(true);
        }
        CKIVSession* pSession = nullptr;
        int nCalls = 0;
    } ending;
    auto* pSession = static_cast<CKIVSession*>(manager->CreateSession("ending"));
    pSession->AddRef();
    ending.pSession = pSession;
    ASSERT_TRUE(pSession->Init(&ending, kiv::mobile::CO_NONE, "4"));
    kiv::mobile::tagEventInfo event{CKIVSession::E_Connected, pSession, nullptr};
    pSession->PushEvent(event, false);
    pSession->PushEvent(event, false);
    EXPECT_EQ(ending.nCalls, 1);
    EXPECT_TRUE(pSession->IsClosed());
    pSession->Release();
    PopAll();
}

TEST_F(SessionTest, OwnQueueAndClosedSession)
{
    CKIVSession* pSession = NewSession("own", 0, "4", [](CKIVSession* p) { p->SetOpt("PushQueueTag", 1); });
    pSession->Connect();
    ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
    EXPECT_TRUE(PopAll().empty()) << "nothing in the global queue";
    kiv::mobile::tagEventInfo event{};
    ASSERT_TRUE(pSession->PopEvent(event));
    EXPECT_EQ(event.nEventType, 18);
    EXPECT_EQ(event.pSession, pSession);
    event.pJob->Release();
    EXPECT_FALSE(pSession->PopEvent(event));
    // Events queued after the session closed stay until it goes; the destruction releases them.
    pSession->CommitLoginSuccess();
    Send(pSession);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 2; }));
    pSession->Exit(false);
    ASSERT_TRUE(WaitFor([&] { return pSession->IsClosed(); }));
    EXPECT_FALSE(pSession->PopEvent(event));
}

TEST_F(SessionTest, TimerReconnectsAfterTimingTimeAndLazyIdleLimit)
{
    CKIVSession* pSession = LoggedIn();
    g_script.refuseOpens = true;
    Finish(pSession, "CTAJob_Closed");
    ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Dormant; }));
    IJob* pTimer = pSession->CreateJob("CTAJob_Null", 0, 5);
    const int nOpens = g_script.opens;
    now += 30;
    pSession->OnTime(pTimer);
    EXPECT_EQ(g_script.opens, nOpens) << "30 s is not more than TimingTime";
    g_script.refuseOpens = false;
    now += 1;
    pSession->OnTime(pTimer);
    ASSERT_TRUE(WaitFor([&] { return pSession->GetState() == CKIVSession::SS_Connected; }));
    pTimer->Release();

    // A lazy session goes dormant once idle longer than LazyTimeOut (0 stores 60).
    CKIVSession* pLazy = NewSession("lazy", kiv::mobile::CO_LAZYCON, "4", [](CKIVSession* p) { p->SetOpt("LazyTimeOut", 0); });
    char szText[16] = {};
    pLazy->GetOpt("LazyTimeOut", szText, 16);
    EXPECT_STREQ(szText, "60");
    pLazy->Connect();
    ASSERT_TRUE(WaitFor([&] { return pLazy->GetState() == CKIVSession::SS_Connected; }));
    pLazy->CommitLoginSuccess();
    IJob* pLazyTimer = pLazy->CreateJob("CTAJob_Null", 0, 5);
    now += 60;
    pLazy->OnTime(pLazyTimer);
    EXPECT_EQ(pLazy->GetState(), CKIVSession::SS_Login);
    now += 1;
    pLazy->OnTime(pLazyTimer);
    EXPECT_EQ(pLazy->GetState(), CKIVSession::SS_Dormant);
    pLazyTimer->Release();
}

} // namespace

// Synchronous calls that could wait for ever: the call of a job that had already finished, a call made once the
// engine has stopped; and the queues of such calls when the engine goes (the leak checker sees one left behind).
#include "tests/rudiv/engine/LoaderKit.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

using loaderkit::ErrCode;
using loaderkit::WaitFor;

namespace {

// Runs Execute on a thread of its own and waits a generous while for it to return. A call that never returns
// leaves nothing that could be torn down soundly: the program ends there, failed.
void ExecuteOrDie(kiv::rudiv::IJob* pJob)
{
    auto pReturned = std::make_shared<std::promise<void>>();
    std::future<void> returned = pReturned->get_future();
    std::thread([pJob, pReturned] {
        pJob->Execute();
        pReturned->set_value();
    }).detach();
    if (returned.wait_for(support::kPatience) != std::future_status::ready) {
        std::fprintf(stderr, "Execute never returned\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
}

bool Holds(kiv::rudiv::IJobQueue* pQueue, kiv::rudiv::IJob* pJob)
{
    unsigned nError = 0;
    kiv::rudiv::IJob* pPeek = pQueue->PeekCompletionJob(0, nError);
    if (pPeek)
        pPeek->Release();
    return pPeek == pJob;
}

} // namespace

TEST(SyncCallTest, AJobThatHasAlreadyFinishedReturnsAtOnceWithItsOutcome)
{
    // The job ends before its call, as one whose setting was refused does; here a cancel makes it look at its
    // client, which has no connection, so it ends with 10005.
    struct tagCASE
    {
        const char* lpszName;
        bool bQueued; // its completion already waits in the queue when the call begins, else it is under way
    };
    const tagCASE cases[] = {
        {"its completion already queued", true},
        {"its completion under way", false},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        loaderkit::tagIDLEENGINE rig;
        ASSERT_TRUE(rig.Start());
        kiv::rudiv::IJobQueue* pSync = rig.engine.pQueue;
        kiv::rudiv::IJob* pJob = rig.NewJob(pSync);
        ASSERT_NE(pJob, nullptr);
        pJob->Cancel();
        if (c.bQueued) {
            ASSERT_TRUE(WaitFor([&] { return Holds(pSync, pJob); }));
        }
        ExecuteOrDie(pJob);
        EXPECT_EQ(ErrCode(pJob), TAJOB_ERR_NOT_CONNECTED);

        // The slot is free for the next call, which runs as usual.
        kiv::rudiv::IJob* pNext = rig.NewJob(pSync);
        ASSERT_NE(pNext, nullptr);
        ExecuteOrDie(pNext);
        EXPECT_EQ(ErrCode(pNext), TAJOB_ERR_NOT_CONNECTED);

        // Once the engine has stopped every completion has come: the finished job's went to its call.
        rig.engine.pIEngine->ShutdownEx(0);
        unsigned nError = 0;
        kiv::rudiv::IJob* pLeft = pSync->GetCompletionJob(0, nError);
        EXPECT_EQ(pLeft, nullptr) << "a completion nobody reads was kept";
        if (pLeft)
            pLeft->Release();
        pNext->Release();
        pJob->Release();
    }
}

TEST(SyncCallTest, ACallOnceTheEngineHasStoppedEndsCancelled)
{
    for (const bool bCleared : {false, true}) {
        SCOPED_TRACE(bCleared ? "after the clear-up" : "after the stop");
        loaderkit::tagIDLEENGINE rig;
        ASSERT_TRUE(rig.Start());
        kiv::rudiv::IJob* pJob = rig.NewJob(rig.engine.pQueue);
        ASSERT_NE(pJob, nullptr);
        rig.engine.pIEngine->ShutdownEx(0);
        if (bCleared)
            rig.engine.pIEngine->ClearupEx();
        ExecuteOrDie(pJob);
        EXPECT_EQ(ErrCode(pJob), TAJOB_ERR_CANCELLED);
        pJob->Release();
    }
}

TEST(SyncCallTest, AQueueHeldPastTheEngineGoesWithItsLastReference)
{
    for (const bool bHolding : {false, true}) {
        SCOPED_TRACE(bHolding ? "holding a finished job nobody took" : "empty");
        loaderkit::tagIDLEENGINE rig;
        ASSERT_TRUE(rig.Start());
        kiv::rudiv::IJobQueue* pQueue = rig.engine.pIEngine->CreateJobQueue("kept", nullptr, nullptr, false, false);
        ASSERT_NE(pQueue, nullptr);
        if (bHolding) {
            // The job is bound to the queue and the queue holds the job: the engine has to separate them.
            kiv::rudiv::IJob* pJob = rig.NewJob(pQueue);
            ASSERT_NE(pJob, nullptr);
            pJob->Execute();
            ASSERT_TRUE(WaitFor([&] { return Holds(pQueue, pJob); }));
            pJob->Release();
        }
        rig.engine.Stop();
        const char* lpszClass = nullptr;
        pQueue->Get("ObjClsName", &lpszClass);
        EXPECT_STREQ(lpszClass, "CTAVizuJobQueue") << "the caller's reference still holds it";
        pQueue->Release();
    }
}

// What the engine's stop does with jobs no thread will run any more, and with finished jobs a queue still holds
// when the engine goes: every job ends and reaches whoever can take it, and nothing calls into a queue that is
// being destroyed (the sanitizer builds see what does).
#include "tests/rudiv/engine/LoaderKit.h"

#include "rudiv/src/RIZaduze.h"

#include <gtest/gtest.h>

#include <string>

using loaderkit::ErrCode;
using loaderkit::WaitFor;
using tagSTOPRIG = loaderkit::tagIDLEENGINE;

TEST(EngineStopTest, AStartStillQueuedWhenTheEngineStopsEndsCancelled)
{
    enum Stage
    {
        kWhileStopping, // the start was posted behind the routine threads' quit
        kAfterStop,     // the start was posted once the engine had stopped, before its clear-up
    };
    struct tagCASE
    {
        const char* lpszName;
        Stage eStage;
        bool bOwnQueue; // bound to a queue of its own, else completed into the default queue
    };
    const tagCASE cases[] = {
        {"own queue, engine stopping", kWhileStopping, true},
        {"default queue, engine stopping", kWhileStopping, false},
        {"own queue, engine stopped", kAfterStop, true},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        tagSTOPRIG rig;
        ASSERT_TRUE(rig.Start());
        kiv::rudiv::IJobQueue* pOwn =
            c.bOwnQueue ? rig.engine.pIEngine->CreateJobQueue("own", nullptr, nullptr, false, false) : nullptr;
        kiv::rudiv::IJobQueue* pTaken = pOwn ? pOwn : rig.engine.pIEngine->QueryJobQueue(nullptr);
        ASSERT_NE(pTaken, nullptr);
        kiv::rudiv::IJob* pJob = rig.NewJob(pOwn);
        ASSERT_NE(pJob, nullptr);

        unsigned nError = 0;
        if (c.eStage == kWhileStopping) {
            // The routine threads stop first, as the stop's quit makes them do before a start posted behind it
            // is ever read; the stop then finds the start still queued.
            rig.engine.pEngine->Shutdown(0);
            pJob->Execute();
            rig.engine.pIEngine->ShutdownEx(0);
            kiv::rudiv::IJob* pDone = pTaken->GetCompletionJob(30000, nError);
            ASSERT_EQ(pDone, pJob) << "the caller hears of the end as of any other";
            EXPECT_EQ(ErrCode(pDone), TAJOB_ERR_CANCELLED) << "it never started, so it did not fail for the link";
            pDone->Release();
        } else {
            rig.engine.pIEngine->ShutdownEx(0);
            pJob->Execute();
            rig.engine.pIEngine->ClearupEx();
            EXPECT_EQ(ErrCode(pJob), TAJOB_ERR_CANCELLED);
            EXPECT_EQ(pTaken->GetCompletionJob(0, nError), nullptr) << "no queue takes completions any more";
        }
        pJob->Release();
        if (pOwn)
            pOwn->Release();
    }
}

TEST(EngineStopTest, AQueueGoingWithTheEngineLetsGoOfTheFinishedJobsItHolds)
{
    // The job's completion is left untaken and the caller lets go of job and queue: the queue then lives on the
    // job's reference alone, and goes with the engine while it still holds the job.
    tagSTOPRIG rig;
    ASSERT_TRUE(rig.Start());
    kiv::rudiv::IJobQueue* pQueue = rig.engine.pIEngine->CreateJobQueue("untaken", nullptr, nullptr, false, false);
    ASSERT_NE(pQueue, nullptr);
    kiv::rudiv::IJob* pJob = rig.NewJob(pQueue);
    ASSERT_NE(pJob, nullptr);
    pJob->Execute();
    unsigned nError = 0;
    ASSERT_TRUE(WaitFor([&] {
        kiv::rudiv::IJob* pPeek = pQueue->PeekCompletionJob(0, nError);
        if (pPeek)
            pPeek->Release();
        return pPeek == pJob;
    }));
    EXPECT_EQ(ErrCode(pJob), TAJOB_ERR_NOT_CONNECTED);
    pJob->Release();
    pQueue->Release();
    rig.engine.Stop();
}

// Shutting the engine down while a connect job still waits on its hosts: the job ends with an error, its candidate
// connections close, and everything it held is given back (the sanitizer builds see what is not).
#include "tests/rudiv/engine/LoaderKit.h"

#include "peers/transport/LoopServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/TAJobOpen.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using loaderkit::WaitFor;
using loopkit::CFamily11Server;

namespace {

size_t PeerCount(CRIZaduze* pEngine, bool bConnectedOnly = false)
{
    std::vector<CVizuPeer*> peers;
    pEngine->ClonePeerList(peers, bConnectedOnly);
    const size_t nPeers = peers.size();
    pEngine->DestroyPeerList(peers);
    return nPeers;
}

size_t ConnectedPeers(CRIZaduze* pEngine)
{
    return PeerCount(pEngine, true);
}

struct tagSHUTCASE
{
    const char* lpszName;
    int nSilent;      // hosts that accept and read but never answer the loader request
    int nFullBacklog; // hosts whose connect never completes
    bool bBalance;
    bool bReleaseFirst; // the caller lets go of the job before the engine stops
};

} // namespace

TEST(OpenShutdownTest, AnOpenInFlightEndsWithAnErrorAndLeavesNothingBehind)
{
    const tagSHUTCASE cases[] = {
        {"loader never answered", 2, 0, true, false},
        {"connect never completes", 0, 2, true, false},
        {"one of each", 1, 1, true, false},
        {"direct to a silent host", 1, 0, false, false},
        {"caller already let go", 1, 1, true, true},
    };
    for (const tagSHUTCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        TempDir home;
        std::vector<std::unique_ptr<CFamily11Server>> silent;
        std::vector<std::unique_ptr<loopkit::CFullBacklogListener>> full;
        std::vector<uint16_t> ports;
        for (int i = 0; i < c.nSilent; ++i) {
            silent.push_back(std::make_unique<CFamily11Server>(
                [](const loopkit::tagFRAME11&, int) { return std::vector<loopkit::tagFRAMEREPLY>(); }));
            ASSERT_TRUE(silent.back()->Start());
            ports.push_back(silent.back()->Port());
        }
        for (int i = 0; i < c.nFullBacklog; ++i) {
            full.push_back(std::make_unique<loopkit::CFullBacklogListener>());
            if (!full.back()->Start())
                GTEST_SKIP() << "this system does not hold a full listen queue";
            ports.push_back(full.back()->Port());
        }
        const std::string xml = "<RIZaduze><DEDIZ Enable=\"0\"/>" +
                                loaderkit::ClusterXml(ports, c.bBalance) + "</RIZaduze>";
        loaderkit::tagLOADERENGINE engine;
        ASSERT_TRUE(engine.Start(xml, home.dir()));
        kiv::rudiv::IJobQueue* pAsync = engine.pIEngine->CreateJobQueue("async", nullptr, nullptr, false, false);
        ASSERT_NE(pAsync, nullptr);
        kiv::rudiv::IJob* pJob = engine.pIEngine->CreateJob(engine.pClient, "CTAJob_Open", 0, 0, 0, pAsync);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("ConnectTimeout", 600000);
        pJob->Execute();

        // In flight: every silent host has the loader request, every other candidate is still connecting.
        const size_t nCandidates = c.bBalance ? ports.size() : 1;
        ASSERT_TRUE(WaitFor([&] { return PeerCount(engine.pEngine) >= nCandidates; }));
        for (auto& pServer : silent) {
            if (c.bBalance || &pServer == &silent.front()) {
                ASSERT_TRUE(WaitFor([&] { return !pServer->Received().empty(); }));
            }
        }
        EXPECT_EQ(engine.Client()->GetLinkState(), TACLIENT_LINK_CONNECTING);

        if (c.bReleaseFirst)
            pJob->Release();
        engine.pIEngine->ShutdownEx(0);

        // The caller hears of the end as of any other: the job comes back on its queue, cancelled.
        unsigned nError = 0;
        kiv::rudiv::IJob* pDone = pAsync->GetCompletionJob(30000, nError);
        ASSERT_NE(pDone, nullptr);
        int nErrCode = 0;
        pDone->Get("ErrCode", &nErrCode);
        EXPECT_EQ(nErrCode, TAJOB_ERR_CANCELLED);
        pDone->Release();
        if (!c.bReleaseFirst) {
            EXPECT_EQ(pDone, pJob);
            pJob->Release();
        }
        EXPECT_EQ(ConnectedPeers(engine.pEngine), 0u) << "no candidate stays connected";
        EXPECT_EQ(engine.pEngine->GetOpenJobCount(), 0u);
        EXPECT_EQ(engine.Client()->GetLinkState(), TACLIENT_LINK_NONE) << "the client may connect again";
        pAsync->Release();
        engine.Stop();
    }
}

namespace {

// Answers a connect's completion with a new connect (on a queue of its own), once, as a session that retries a
// failed link does; it takes every completion as it is told of it.
struct tagRETRIER
{
    static void Notify(void* pData) { static_cast<tagRETRIER*>(pData)->Take(); }
    void Take()
    {
        unsigned nError = 0;
        while (kiv::rudiv::IJob* pDone = pQueue->GetCompletionJob(0, nError)) {
            std::lock_guard<std::mutex> hold(lock);
            nTaken++;
            if (!pRetry) {
                pRetry = pIEngine->CreateJob(pClient, "CTAJob_Open", 0, 0, 0, pRetryQueue);
                if (pRetry)
                    pRetry->Execute();
            }
            pDone->Release();
        }
    }

    kiv::rudiv::IEngine* pIEngine = nullptr;
    kiv::rudiv::IClient* pClient = nullptr;
    kiv::rudiv::IJobQueue* pQueue = nullptr;
    kiv::rudiv::IJobQueue* pRetryQueue = nullptr;
    std::mutex lock;
    kiv::rudiv::IJob* pRetry = nullptr;
    int nTaken = 0;
};

int ErrCodeOf(kiv::rudiv::IJob* pJob)
{
    int nCode = -1;
    pJob->Get("ErrCode", &nCode);
    return nCode;
}

} // namespace

TEST(OpenShutdownTest, AConnectBegunOnceTheStopHasAbortedTheOthersEndsCancelledAndStartsNothing)
{
    // Directly after the stop's abort of the connects under way (the routine threads still run), and from the
    // completion of an aborted connect while the stop goes on: either way the new connect would be left waiting
    // on candidates nobody ends, holding them, its cluster and its client past the engine's pools.
    for (const bool bFromCompletion : {false, true}) {
        SCOPED_TRACE(bFromCompletion ? "begun from the aborted connect's completion" : "begun after the abort");
        TempDir home;
        CFamily11Server silent([](const loopkit::tagFRAME11&, int) { return std::vector<loopkit::tagFRAMEREPLY>(); });
        ASSERT_TRUE(silent.Start());
        loaderkit::tagLOADERENGINE engine;
        ASSERT_TRUE(engine.Start("<RIZaduze><DEDIZ Enable=\"0\"/>" + loaderkit::ClusterXml({silent.Port()}, true) +
                                     "</RIZaduze>",
                                 home.dir()));
        tagRETRIER retrier;
        retrier.pIEngine = engine.pIEngine;
        retrier.pClient = engine.pClient;
        kiv::rudiv::IJobQueue* pAsync = engine.pIEngine->CreateJobQueue(
            "async", bFromCompletion ? &tagRETRIER::Notify : nullptr, &retrier, false, false);
        kiv::rudiv::IJobQueue* pLateQueue =
            bFromCompletion ? engine.pIEngine->CreateJobQueue("retry", nullptr, nullptr, false, false) : pAsync;
        ASSERT_NE(pAsync, nullptr);
        ASSERT_NE(pLateQueue, nullptr);
        retrier.pQueue = pAsync;
        retrier.pRetryQueue = pLateQueue;

        kiv::rudiv::IJob* pLate = nullptr;
        if (bFromCompletion) {
            kiv::rudiv::IJob* pFirst = engine.pIEngine->CreateJob(engine.pClient, "CTAJob_Open", 0, 0, 0, pAsync);
            ASSERT_NE(pFirst, nullptr);
            pFirst->Execute();
            ASSERT_TRUE(WaitFor([&] { return !silent.Received().empty(); })) << "the first connect is under way";
            pFirst->Release();
            engine.pIEngine->ShutdownEx(0);
            std::lock_guard<std::mutex> hold(retrier.lock);
            ASSERT_NE(retrier.pRetry, nullptr) << "the aborted connect's completion was taken";
            pLate = retrier.pRetry;
            retrier.pRetry = nullptr;
            unsigned nError = 0;
            kiv::rudiv::IJob* pDone = pLateQueue->GetCompletionJob(0, nError);
            EXPECT_EQ(pDone, pLate) << "it reached its queue before the stop was over";
            if (pDone)
                pDone->Release();
        } else {
            engine.pEngine->AbortOpenJobs();
            pLate = engine.pIEngine->CreateJob(engine.pClient, "CTAJob_Open", 0, 0, 0, pAsync);
            ASSERT_NE(pLate, nullptr);
            pLate->Execute();
            unsigned nError = 0;
            kiv::rudiv::IJob* pDone = pAsync->GetCompletionJob(30000, nError);
            ASSERT_EQ(pDone, pLate) << "it ends at once, while the engine still runs";
            pDone->Release();
            EXPECT_EQ(PeerCount(engine.pEngine), 0u) << "no candidate was made";
        }
        EXPECT_EQ(ErrCodeOf(pLate), TAJOB_ERR_CANCELLED);
        EXPECT_EQ(engine.pEngine->GetOpenJobCount(), 0u);
        EXPECT_EQ(ConnectedPeers(engine.pEngine), 0u);
        EXPECT_EQ(engine.Client()->GetLinkState(), TACLIENT_LINK_NONE);
        pLate->Release();
        if (pLateQueue != pAsync)
            pLateQueue->Release();
        pAsync->Release();
        engine.Stop();
    }
}

TEST(OpenShutdownTest, ABalanceDeadlineDroppedByTheStopEndsTheConnectCancelled)
{
    // The deadline takes the connect off the engine's list and posts it a message; when the stop drops that
    // message instead of running it, the connect must end on it, as nothing else would end it any more.
    TempDir home;
    CFamily11Server silent([](const loopkit::tagFRAME11&, int) { return std::vector<loopkit::tagFRAMEREPLY>(); });
    ASSERT_TRUE(silent.Start());
    loaderkit::tagLOADERENGINE engine;
    ASSERT_TRUE(engine.Start(
        "<RIZaduze><DEDIZ Enable=\"0\"/>" + loaderkit::ClusterXml({silent.Port()}, true) + "</RIZaduze>", home.dir()));
    kiv::rudiv::IJobQueue* pAsync = engine.pIEngine->CreateJobQueue("async", nullptr, nullptr, false, false);
    ASSERT_NE(pAsync, nullptr);
    kiv::rudiv::IJob* pJob = engine.pIEngine->CreateJob(engine.pClient, "CTAJob_Open", 0, 0, 0, pAsync);
    ASSERT_NE(pJob, nullptr);
    pJob->Execute();
    ASSERT_TRUE(WaitFor([&] { return !silent.Received().empty(); })) << "the connect is under way";

    dynamic_cast<CTAJob_Open*>(pJob)->OnMessage(true, TAJOB_MSG_BALANCE_DEADLINE, 0, 0);
    unsigned nError = 0;
    kiv::rudiv::IJob* pDone = pAsync->GetCompletionJob(30000, nError);
    ASSERT_EQ(pDone, pJob);
    pDone->Release();
    EXPECT_EQ(ErrCodeOf(pJob), TAJOB_ERR_CANCELLED);
    EXPECT_EQ(ConnectedPeers(engine.pEngine), 0u) << "its candidate closed";
    EXPECT_EQ(engine.Client()->GetLinkState(), TACLIENT_LINK_NONE);
    pJob->Release();
    pAsync->Release();
    engine.Stop();
}

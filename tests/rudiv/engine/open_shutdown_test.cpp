// Shutting the engine down while a connect job still waits on its hosts: the job ends with an error, its candidate
// connections close, and everything it held is given back (the sanitizer builds see what is not).
#include "tests/rudiv/engine/LoaderKit.h"

#include "peers/transport/LoopServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/TAJobOpen.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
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

#pragma once
// An engine with an Inet-speaking client connected to the loopback Inet server, and helpers that run one job
// synchronously and read its outcome.

#include "peers/transport/InetServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "tests/rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace inettest {

// A family-11 client that runs nothing of its own, for engines built without the Inet client.
class CPlainInetClient : public CTAClient
{
    DECLARE_RTCLASS(CPlainInetClient)
    CPlainInetClient()
    {
        m_pIdentityClass = RTCLASS(CTAIdentityMC);
        m_nFamily = 11;
        m_nReserved = 4;
        m_cTypeMark = 11;
    }
};

struct tagOUTCOME
{
    int nErrType = -1;
    int nErrCode = -1;
    std::string strErrInfo;
    std::string strBody;
    std::string strOption;
    int nFragNo = 0;
};

tagOUTCOME Outcome(kiv::rudiv::IJob* pJob);

// Hears the outcome of a connect.
class CConnectWaiter : public CVizuCaller
{
public:
    void OnTransactionProcess(CVizuPeer*, tagSKEPTRANSACTION* pTrans) override;
    void CallerAddRef() override {}
    void CallerRelease() override {}
    bool WaitUp();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
    bool m_bUp = false;
};

// "<config>" pieces: the cluster of the server and a route whose calls carry routing values.
std::string EngineConfig(uint16_t nPort);

struct InetFixture : ::testing::Test
{
    // Starts the server (root in <home>/roots) and an engine with every registered class and an Inet client that
    // nobody auto-starts: the tests run and receive all of its jobs.
    void StartServer(const loopkit::tagINETSETTINGS& settings = loopkit::tagINETSETTINGS());
    void StartEngine();
    void Start(const loopkit::tagINETSETTINGS& settings = loopkit::tagINETSETTINGS())
    {
        StartServer(settings);
        StartEngine();
    }
    // A connection of the client to the server, without any Inet step.
    void Connect();
    void TearDown() override { Close(); }
    void Close();

    CTAClient* Client() const { return dynamic_cast<CTAClient*>(m_pIClient); }
    CTAIdentity* Identity() const { return Client() ? Client()->m_pIdentity : nullptr; }
    CTAPeer* Peer() const;
    // A job by class name on the synchronous queue; the setter runs before Execute.
    kiv::rudiv::IJob* NewJob(const char* lpszClass);
    tagOUTCOME Run(const char* lpszClass, const std::function<void(kiv::rudiv::IJob*)>& setup = {});
    // Touch, then handshake; both must succeed.
    void Secure();

    std::string m_strOEMName = "QHROOT";
    uint16_t m_nHostPort = 0; // the cluster's host when not the server
    TempDir m_home;
    TempDir m_files;
    std::unique_ptr<loopkit::CInetServer> m_pServer;
    std::vector<std::unique_ptr<CConnectWaiter>> m_waiters;
    kiv::rudiv::IEngine* m_pIEngine = nullptr;
    CRIZaduze* m_pEngine = nullptr;
    kiv::rudiv::IClient* m_pIClient = nullptr;
    kiv::rudiv::IJobQueue* m_pQueue = nullptr;
};

} // namespace inettest

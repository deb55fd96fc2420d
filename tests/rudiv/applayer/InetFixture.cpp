/*
 * Brings up a loopback server, an engine and one client for a test, runs jobs against them and
 * takes everything down again. The server comes first, because the engine's configuration needs
 * its port and the client's identity its OEM name. Connect then binds a peer and waits for the
 * connection, and Secure runs the touch and handshake jobs over it. Run executes a job and copies
 * its results into a plain outcome before releasing it. Close undoes all this in an order that
 * keeps the engine's threads off the connection.
 */
#include "InetFixture.h"

#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

namespace inettest {

IMPLEMENT_RTCLASS(CPlainInetClient, CTAClient)

tagOUTCOME Outcome(kiv::rudiv::IJob* pJob)
{
    tagOUTCOME outcome;
    const char* lpszInfo = nullptr;
    const unsigned char* lpData = nullptr;
    int nLength = 0;
    pJob->Get("ErrType", &outcome.nErrType);
    pJob->Get("ErrCode", &outcome.nErrCode);
    pJob->Get("ErrInfo", &lpszInfo);
    outcome.strErrInfo = lpszInfo ? lpszInfo : "";
    pJob->Get("Body", &lpData, &nLength);
    if (lpData)
        outcome.strBody.assign(reinterpret_cast<const char*>(lpData), size_t(nLength));
    // Reset so that a job without an Option does not get its body copied a second time.
    lpData = nullptr;
    nLength = 0;
    pJob->Get("Option", &lpData, &nLength);
    if (lpData)
        outcome.strOption.assign(reinterpret_cast<const char*>(lpData), size_t(nLength));
    pJob->Get("FragNo", &outcome.nFragNo);
    return outcome;
}

// Failure also sets m_bDone, so the waiting thread wakes either way and reads the result from
// m_bUp.
void CConnectWaiter::OnTransactionProcess(CVizuPeer*, tagSKEPTRANSACTION* pTrans)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDone = true;
    m_bUp = pTrans->m_eFuncState == SKEPFS_NORMAL;
    m_cv.notify_all();
}

bool CConnectWaiter::WaitUp()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers an outcome that arrives before the wait starts. There is no time limit.
    m_cv.wait(lock, [this] { return m_bDone; });
    return m_bUp;
}

std::string EngineConfig(uint16_t nPort)
{
    return "<RIZaduze><DEDIZ Enable=\"0\"/><CertRoot><Root Path=\"roots\"/></CertRoot>"
           "<ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" Addr=\"127.0.0.1\" Port=\"" +
           std::to_string(nPort) +
           "\"/></Cluster></ClusterGroup>"
           "<JobOptionRIGroup><Route Call=\"RT:*\" Cluster=\"quotes\"/></JobOptionRIGroup></RIZaduze>";
}

void InetFixture::StartServer(const loopkit::tagINETSETTINGS& settings)
{
    std::filesystem::create_directories(m_home.path("roots"));
    m_strOEMName = settings.strOEMName;
    loopkit::tagINETSETTINGS withKey = settings;
    // The server is given the key from the client side's model settings, so both ends encrypt with
    // the same one.
    withKey.strFixedBlowfishKey = GetTcModelSettings().strBlowfishKey;
    m_pServer = std::make_unique<loopkit::CInetServer>(m_home.path("roots") + "/", withKey, m_files.dir());
    ASSERT_TRUE(m_pServer->Ready());
    ASSERT_TRUE(m_pServer->Start());
}

void InetFixture::StartEngine()
{
    RegisterAllRudivClasses();
    // A port set by the test wins over the server's; without either, port 1 lets the engine start
    // with no server at all.
    const std::string config = EngineConfig(m_nHostPort ? m_nHostPort : m_pServer ? m_pServer->Port() : 1);
    m_pIEngine = RuDiv_CreateInstanceEx(config.c_str(), int(config.size()), m_home.dir().c_str(), "");
    ASSERT_NE(m_pIEngine, nullptr);
    m_pEngine = static_cast<kiv::rudiv::Engine*>(m_pIEngine)->GetEngine();
    // Without the Inet client of its own layer the engine gets a plain family-11 client.
    if (!m_pEngine->GetClientRTClass("CT_INET")) {
        ASSERT_TRUE(m_pEngine->SetClientKind("CT_INET", RTCLASS(CPlainInetClient), nullptr));
    }
    char szError[128] = {};
    ASSERT_TRUE(m_pIEngine->StartupEx(szError, sizeof szError)) << szError;
    m_pIClient = m_pIEngine->CreateClient("CT_INET", 1);
    ASSERT_NE(m_pIClient, nullptr);
    // The identity names the server's root.
    Identity()->SetOEMName(m_strOEMName.c_str());
    m_pQueue = m_pIEngine->CreateJobQueue("calls", nullptr, nullptr, false, true);
    ASSERT_NE(m_pQueue, nullptr);
}

void InetFixture::Connect()
{
    CTAClient* pClient = Client();
    CTAPeer* pPeer = m_pEngine->CreatePeer(pClient);
    ASSERT_NE(pPeer, nullptr);
    pClient->BindPeer(pPeer, &pClient->m_propertyLock);
    pClient->SetLinkState(TACLIENT_LINK_CONNECTED);
    // The waiter's CallerAddRef and CallerRelease do nothing, so the connect cannot keep it alive;
    // m_waiters holds it for as long as the fixture lives.
    m_waiters.push_back(std::make_unique<CConnectWaiter>());
    CConnectWaiter& waiter = *m_waiters.back();
    ASSERT_TRUE(pPeer->ConnectEx("inet", "127.0.0.1", m_pServer->Port(), enumTCPTUNNELMODE(0), nullptr, nullptr,
                                 nullptr, 0, &waiter));
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    ASSERT_TRUE(waiter.WaitUp());
}

// Copes with a start that failed halfway, and clears the pointers so that TearDown can follow a
// test's own Close.
void InetFixture::Close()
{
    if (m_pQueue)
        m_pQueue->Release();
    // The engine's threads stop before the client gives its connection back under its own lock: they read it
    // under the engine's.
    if (m_pIEngine && m_pEngine->IsRunning())
        m_pIEngine->ShutdownEx(0);
    if (CTAClient* pClient = Client()) {
        pClient->BindPeer(nullptr, &pClient->m_propertyLock);
        m_pIClient->Release();
    }
    if (m_pIEngine)
        m_pIEngine->Release();
    m_pQueue = nullptr;
    m_pIClient = nullptr;
    m_pIEngine = nullptr;
    m_pServer.reset();
}

CTAPeer* InetFixture::Peer() const
{
    CVizuPeer* pPeer = Client() ? Client()->QueryPeerOfClient(nullptr) : nullptr;
    // The queried reference is given back at once, so the caller gets a borrowed pointer that
    // lasts while the client keeps its peer bound.
    if (pPeer)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    return dynamic_cast<CTAPeer*>(pPeer);
}

kiv::rudiv::IJob* InetFixture::NewJob(const char* lpszClass)
{
    return m_pIEngine->CreateJob(m_pIClient, lpszClass, 0, 0, 0, m_pQueue);
}

// A job that could not be created gives the default outcome, whose ErrType of -1 differs from the
// 0 of success.
tagOUTCOME InetFixture::Run(const char* lpszClass, const std::function<void(kiv::rudiv::IJob*)>& setup)
{
    kiv::rudiv::IJob* pJob = NewJob(lpszClass);
    if (!pJob)
        return {};
    if (setup)
        setup(pJob);
    pJob->Execute();
    tagOUTCOME outcome = Outcome(pJob);
    pJob->Release();
    return outcome;
}

// A failed ASSERT leaves just this function, so the calling test runs on unless it checks for a
// fatal failure.
void InetFixture::Secure()
{
    const tagOUTCOME touch = Run("CTAJob_InetTouch");
    ASSERT_EQ(touch.nErrType, 0) << touch.nErrCode << " " << touch.strErrInfo;
    const tagOUTCOME shake = Run("CTAJob_InetSSLShake");
    ASSERT_EQ(shake.nErrType, 0) << shake.nErrCode << " " << shake.strErrInfo;
}

} // namespace inettest

/*
 * Brings up a loopback RPC server and an engine configured to reach it, runs jobs for the tests
 * and takes everything down in order. Start has to come first, since the other members use the
 * engine, client and queue it creates. Invoke goes through Run, which executes a job on the
 * fixture's queue and copies its outcome before letting it go. Jobs that the engine puts on its
 * default queue are fetched with TakeDefault instead.
 */
#include "tests/rudiv/applayer-rpc/RpcFixture.h"

#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace rpctest {

std::string TakeRelationEvents()
{
    // RTLD_NOLOAD gives a handle only if the engine has already loaded the module, so asking for
    // events never loads it. The handle counts as a reference, which dlclose gives back.
    void* hModule = dlopen(RPC_RELATION_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!hModule)
        return "<not loaded>";
    auto take = reinterpret_cast<void (*)(char*, unsigned)>(dlsym(hModule, "TakeEvents"));
    // Zero-filled, so a module without TakeEvents yields an empty string.
    char szEvents[4096] = {};
    if (take)
        take(szEvents, sizeof szEvents);
    dlclose(hModule);
    return szEvents;
}

bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after at least 15 seconds of polling, so a condition met during the final
    // sleep still counts.
    return condition();
}

void RpcFixture::Start(const loopkit::tagRPCSETTINGS& settings, const std::string& rpcHosts)
{
    loopkit::tagRPCSETTINGS withKey = settings;
    // Replaces whatever key the caller's settings hold, so that the server uses the key from the
    // model settings.
    withKey.strBlowfishKey = GetTcModelSettings().strBlowfishKey;
    m_pServer = std::make_unique<loopkit::CRpcServer>(withKey);
    ASSERT_TRUE(m_pServer->Start());
    RegisterAllRudivClasses();
    // Built only after the server has started, because its port goes into the text. m_strHostExtra
    // directly follows a closing quote, so it must be set before Start and begin with a space.
    const std::string config = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" "
                               "Addr=\"127.0.0.1\" Port=\"" +
                               std::to_string(m_pServer->Port()) + "\"" + m_strHostExtra +
                               "/></Cluster></ClusterGroup><RPCGroup RelationModule=\"" RPC_RELATION_MODULE
                               "\">" + rpcHosts +
                               "</RPCGroup><JobOptionRIGroup><Route Call=\"RT:*\" Cluster=\"quotes\"/>"
                               "</JobOptionRIGroup></RIZaduze>";
    m_pIEngine = RuDiv_CreateInstanceEx(config.c_str(), int(config.size()), m_home.dir().c_str(), "");
    ASSERT_NE(m_pIEngine, nullptr);
    m_pEngine = static_cast<kiv::rudiv::Engine*>(m_pIEngine)->GetEngine();
    char szError[128] = {};
    ASSERT_TRUE(m_pIEngine->StartupEx(szError, sizeof szError)) << szError;
    m_pIClient = m_pIEngine->CreateClient("CT_RPC", 1);
    ASSERT_NE(m_pIClient, nullptr);
    m_pClient = dynamic_cast<CTAClient*>(m_pIClient);
    ASSERT_NE(Rpc(), nullptr);
    m_pQueue = m_pIEngine->CreateJobQueue("calls", nullptr, nullptr, false, true);
    ASSERT_NE(m_pQueue, nullptr);
    // Drops the events recorded during startup, so a test reads only those it causes.
    TakeRelationEvents();
}

void RpcFixture::StartAndConnect(const loopkit::tagRPCSETTINGS& settings)
{
    Start(settings);
    ASSERT_TRUE(Rpc()->AutoStart());
    ASSERT_TRUE(WaitFor([this] { return Rpc()->IsReady(); }));
}

// Can run twice, once from a test and again from TearDown: the members are cleared at the end, so
// the second run finds nothing to release. The checks also cover a Start that stopped halfway.
void RpcFixture::Close()
{
    if (m_pQueue)
        m_pQueue->Release();
    if (m_pClient) {
        // m_pClient and m_pIClient are the same object, so the single Release below is enough.
        m_pClient->BindPeer(nullptr, &m_pClient->m_propertyLock);
        m_pIClient->Release();
    }
    for (kiv::IObject* pUser : m_users)
        pUser->Release();
    if (m_pIEngine) {
        if (m_pEngine->IsRunning())
            m_pIEngine->ShutdownEx(0);
        m_pIEngine->Release();
    }
    m_users.clear();
    m_pQueue = nullptr;
    m_pIClient = nullptr;
    m_pClient = nullptr;
    m_pIEngine = nullptr;
    // The server goes last, so the engine still has its peer while it shuts down.
    m_pServer.reset();
}

CTARpcUserInfo* RpcFixture::NewUser(const char* lpszData)
{
    kiv::IObject* pUser = m_pIEngine->CreateRPCVUser(lpszData, "dev", "build", "10.0.0.1", "1.2.3.4",
                                                     "001122334455", 120, "1.2.3", 0x12, 77);
    // The fixture keeps the creator's reference and releases it in Close; a test must not release
    // the user itself.
    if (pUser)
        m_users.push_back(pUser);
    return static_cast<CTARpcUserInfo*>(pUser);
}

tagOUTCOME RpcFixture::Run(const char* lpszClass, const std::function<void(kiv::rudiv::IJob*)>& setup)
{
    kiv::rudiv::IJob* pJob = m_pIEngine->CreateJob(m_pIClient, lpszClass, 0, 0, 0, m_pQueue);
    // If no job can be created, setup is not called and the outcome is a default-built one.
    if (!pJob)
        return {};
    if (setup)
        setup(pJob);
    pJob->Execute();
    tagOUTCOME outcome = Outcome(pJob);
    pJob->Release();
    return outcome;
}

tagOUTCOME RpcFixture::Invoke(uint32_t dwVUID, const char* lpszName, const std::string& body,
                              const std::function<void(kiv::rudiv::IJob*)>& setup)
{
    return Run("CTAJob_RPCInvoke", [&](kiv::rudiv::IJob* pJob) {
        // The body goes as pointer and length, so it may contain zero bytes. The caller's setup
        // runs afterwards and can add to these values.
        pJob->Set("Body", unsigned(dwVUID), "CT_TQL", lpszName, reinterpret_cast<const unsigned char*>(body.data()),
                  unsigned(body.size()));
        if (setup)
            setup(pJob);
    });
}

kiv::rudiv::IJob* RpcFixture::TakeDefault(const char* lpszClass)
{
    // Jobs of other classes are released on the way and cannot be fetched later, so a test must
    // ask for classes in the order they arrive. The returned job is the caller's to release.
    for (int i = 0; i < 1000; ++i) {
        unsigned nError = 0;
        kiv::rudiv::IJob* pJob = m_pEngine->DefaultQueue().GetCompletionJob(20, nError);
        const char* lpszName = nullptr;
        if (pJob)
            pJob->Get("ObjClsName", &lpszName);
        if (lpszName && strcmp(lpszName, lpszClass) == 0)
            return pJob;
        if (pJob)
            pJob->Release();
    }
    return nullptr;
}

} // namespace rpctest

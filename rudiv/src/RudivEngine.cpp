/*
 * Forwards the calls of the layer above to one CRIZaduze object and makes that pair of objects.
 * RuDiv_CreateInstanceEx sets up the process-wide texts and swap folder, constructs the engine,
 * feeds it the configuration and then links engine and wrapper. After that the methods convert
 * types and pass through m_pEngine, while _set and _get choose their action by a text key and read
 * its untyped arguments from a va_list. The wrapper's life ends in _release.
 */
#include "rudiv/src/RudivEngine.h"

#include "mlang/mlang.h"
#include "rorezavo/clibdebug.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAJob.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace kiv::rudiv {

namespace {

const char* TextArg(va_list args)
{
    const char* lpszText = va_arg(args, const char*);
    return lpszText ? lpszText : "";
}

bool Is(const char* lpszKey, const char* lpszName)
{
    return strcmp(lpszKey, lpszName) == 0;
}

// "ProXY" and "ProXYEx": hop 0, the second form with the domain after the password.
void SetProxyKey(CRIZaduze& engine, va_list args, bool bWithDomain)
{
    // The reads below follow the caller's argument order exactly; a variadic call carries no
    // types, so moving or skipping one shifts every later value.
    tagRUDIVPROXY proxy;
    proxy.nType = static_cast<uint32_t>(va_arg(args, int));
    proxy.strServer = TextArg(args);
    // Integers narrower than int arrive promoted to int, so port and flags are read as int and
    // then converted; a port of 65537 would become 1.
    proxy.wPort = static_cast<uint16_t>(va_arg(args, int));
    proxy.bAuthorization = va_arg(args, int) != 0;
    proxy.strUsername = TextArg(args);
    proxy.strPassword = TextArg(args);
    // Only the long form carries a domain, placed before the DNS flag. The short form must not
    // read one, or it would take the flag for a pointer; it uses the domain from the engine's peer
    // options instead.
    if (bWithDomain)
        proxy.strDomain = TextArg(args);
    else
        proxy.strDomain = engine.m_PeerOpt.m_szProxyDomain;
    proxy.bDNS = va_arg(args, int) != 0;
    proxy.strExclude = TextArg(args);
    engine.SetProxy(proxy);
}

} // namespace

// The destructor is private and does not touch the engine, so the engine's reference has to be
// given back here before the wrapper deletes itself.
void Engine::_release()
{
    m_pEngine->DbgReleaseCliModel(__FILE__, __LINE__);
    delete this;
}

// Keys match exactly, including case. A null key is treated as an empty one, matches no branch and
// ends in the log line with its arguments unread.
void Engine::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    CRIZaduze& engine = *m_pEngine;
    if (Is(lpszName, "JobNotify")) {
        // The function is read in its own statement because C++ does not fix the order in which
        // call arguments are evaluated; two va_arg reads inside one call could swap function and
        // parameter.
        auto pfn = va_arg(args, JobNotifyFn);
        engine.SetJobNotify(pfn, va_arg(args, void*));
    } else if (Is(lpszName, "CheckPoint")) {
        auto pfn = va_arg(args, CRIZaduze::CheckPointFn);
        engine.SetCheckPoint(pfn, va_arg(args, void*));
    } else if (Is(lpszName, "ProXY") || Is(lpszName, "ProXYEx")) {
        SetProxyKey(engine, args, Is(lpszName, "ProXYEx"));
    } else if (Is(lpszName, "KIVProXY")) {
        tagRUDIVPROXY proxy = KivProxyDefaults();
        proxy.nType = static_cast<uint32_t>(va_arg(args, int));
        proxy.strServer = TextArg(args);
        proxy.wPort = static_cast<uint16_t>(va_arg(args, int));
        engine.SetKivProxy(proxy);
    } else if (Is(lpszName, "ConfigXml")) {
        const char* lpText = va_arg(args, const char*);
        const unsigned nLength = va_arg(args, unsigned);
        // ReLoadConfig takes a signed length, so a null text, a zero length or one above INT32_MAX
        // is dropped without a log line.
        if (lpText && nLength > 0 && nLength <= INT32_MAX)
            engine.ReLoadConfig(lpText, static_cast<int>(nLength));
    } else if (Is(lpszName, "ClusterPKIKey")) {
        const int nType = va_arg(args, int);
        const BYTE nIndex = static_cast<BYTE>(va_arg(args, int));
        engine.PrepareClusterPKIKeys(nType, nIndex, va_arg(args, int) != 0);
    } else if (Is(lpszName, "LogLv")) {
        SetLogLv(va_arg(args, int));
    } else if (Is(lpszName, "PWRegFunc")) {
        // Index, name, parameter count and function of one more genuineness-program function.
        const int nIndex = va_arg(args, int);
        FuncInfo info;
        std::snprintf(info.szName, sizeof info.szName, "%s", TextArg(args));
        info.nParams = va_arg(args, int);
        info.pfn = va_arg(args, PwFunction);
        if (!engine.GuardEvaluator().RegFunc(nIndex, info))
            Log(LOG_LV_WARNING, "CRIZaduze::_set %s: index %d refused", lpszName, nIndex);
    } else {
        Log(LOG_LV_DEBUG, "CRIZaduze::_set NOT FOUND %s", lpszName);
    }
}

// Each branch writes through a pointer of the type it reads, so the caller must pass a matching,
// non-null pointer; CertByName alone accepts null for its outputs. An unknown key leaves the
// caller's variables untouched.
void Engine::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    Log(LOG_LV_DEBUG, "CRIZaduze::_get, %s", lpszName);
    CRIZaduze& engine = *m_pEngine;
    if (Is(lpszName, "Version")) {
        *va_arg(args, int*) = static_cast<int>(CRIZaduze::kVersion);
    } else if (Is(lpszName, "ReqBufSize") || Is(lpszName, "AnsBufSize")) {
        *va_arg(args, int*) = static_cast<int>(engine.GetSpreadBufMax());
    } else if (Is(lpszName, "Status")) {
        *va_arg(args, int*) = engine.IsRunning() ? 1 : 0;
    } else if (Is(lpszName, "ObjClsName")) {
        *va_arg(args, const char**) = "CRIZaduze";
    } else if (Is(lpszName, "UserCount")) {
        *va_arg(args, int*) = static_cast<int>(engine.RpcUsers().RpcUserCount());
    } else if (Is(lpszName, "RSManager")) {
        *va_arg(args, void**) = static_cast<CSysRSManager*>(&engine);
    } else if (Is(lpszName, "BytesSend")) {
        *va_arg(args, int*) = static_cast<int>(engine.m_nBytesSent.load());
    } else if (Is(lpszName, "BytesRecv")) {
        *va_arg(args, int*) = static_cast<int>(engine.m_nBytesReceived.load());
    } else if (Is(lpszName, "CertByName")) {
        // All four arguments are read before the lookup. When the name is null or not found
        // nothing is written, so a caller has to preset its variables to tell a miss from a hit.
        const char* lpszCert = va_arg(args, const char*);
        auto ppCert = va_arg(args, const tagROOTCERT**);
        int* pnValue = va_arg(args, int*);
        auto ppKey = va_arg(args, const BYTE**);
        const tagROOTCERT* pCert = lpszCert ? engine.FindRootCertByName(lpszCert) : nullptr;
        if (!pCert)
            return;
        if (ppCert)
            *ppCert = pCert;
        if (pnValue)
            *pnValue = 0; // the record keeps nothing after the key
        // The key pointer points into the certificate record itself, so it is good only as long as
        // that record.
        if (ppKey)
            *ppKey = reinterpret_cast<const BYTE*>(&pCert->m_PubKey);
    } else {
        Log(LOG_LV_DEBUG, "CRIZaduze::_get NOT FOUND %s", lpszName);
    }
}

bool Engine::StartupEx(char* lpszError, unsigned nSize)
{
    return m_pEngine->StartupEx(lpszError, nSize);
}

void Engine::ShutdownEx(unsigned nFlags)
{
    m_pEngine->RelationModuleNotify("ShutDown", static_cast<IEngine*>(this));
    m_pEngine->ShutdownEx(nFlags);
}

void Engine::ClearupEx()
{
    m_pEngine->ClearupEx();
}

IClient* Engine::QueryClient(const char* lpszName)
{
    CTAClient* pClient = m_pEngine->QueryClient(lpszName);
    return pClient ? pClient->ToIClient() : nullptr;
}

IClient* Engine::CreateClient(const char* lpszType, unsigned nClusterId)
{
    CTAClient* pClient = m_pEngine->CreateClient(lpszType, nClusterId);
    return pClient ? pClient->ToIClient() : nullptr;
}

IJob* Engine::CreateJob(IClient* pIClient, const char* lpszClass, unsigned nJobType, unsigned nJobFlags,
                        unsigned long long nJobData, IJobQueue* pIQueue)
{
    // The cast gives null both for a null client and for an IClient that is not a CTAClient, so
    // neither reaches the engine.
    auto* pClient = dynamic_cast<CTAClient*>(pIClient);
    if (!pClient)
        return nullptr;
    const CRTClass* pClass = m_pEngine->GetJobRTClass(lpszClass);
    if (!pClass) {
        Log(LOG_LV_DEBUG, "CRIZaduze::CreateJob Job Is Not Exist %s", lpszClass ? lpszClass : "");
        return nullptr;
    }
    CTAJob* pJob = m_pEngine->CreateJob(pClient, pClass, nJobType, nJobFlags, nJobData);
    if (!pJob) {
        Log(LOG_LV_ERROR, "CRIZaduze::CreateJob Job Failed %s", lpszClass);
        return nullptr;
    }
    // A null queue, or one of another class, is passed over silently: the job is still returned,
    // without SetJobQueue having been called.
    if (auto* pQueue = dynamic_cast<CTAVizuJobQueue*>(pIQueue))
        pJob->SetJobQueue(pQueue);
    return pJob->ToIJob();
}

IJobQueue* Engine::QueryJobQueue(const char* lpszName)
{
    return m_pEngine->QueryJobQueue(lpszName);
}

IJobQueue* Engine::CreateJobQueue(const char* lpszName, void (*pfnNotify)(void*), void* pUserData, bool bMerge,
                                  bool bSync)
{
    return m_pEngine->CreateJobQueue(lpszName, pfnNotify, pUserData, bMerge, bSync);
}

kiv::IObject* Engine::CreateRPCVUser(const char* lpszUserData, const char* lpszDevice, const char* lpszBuildName,
                                     const char* lpszEtherAddr, const char* lpszInetAddr, const char* lpszMac,
                                     uint16_t wClientType, const char* lpszClientVer, unsigned nServerId,
                                     unsigned nSessionId)
{
    const tagRPCUSERFIELDS fields{lpszUserData, lpszDevice, lpszBuildName, lpszEtherAddr, lpszInetAddr, lpszMac,
                                  wClientType,  lpszClientVer, nServerId,  nSessionId};
    return m_pEngine->CreateRpcUser(fields);
}

void Engine::RemoveRpcUser(unsigned nVUID)
{
    m_pEngine->RpcUsers().RemoveRpcUser(nVUID);
}

void Engine::ClearRpcUser()
{
    m_pEngine->RpcUsers().ClearRpcUser();
}

} // namespace kiv::rudiv

kiv::rudiv::IEngine* RuDiv_CreateInstanceEx(const char* lpText, unsigned nLength, const char* lpszHomeDir,
                                            const char* lpszLogDir)
{
    static CMLangMngr s_texts;
    static std::once_flag s_textsOnce;
    std::call_once(s_textsOnce, [] { _mlangInitializeStatic(&s_texts, nullptr, "rudiv", 10240); });
    clibSetSwapDir(lpszHomeDir ? lpszHomeDir : "");
    // A length above INT32_MAX counts as zero, and with zero the configuration is neither read nor
    // logged below.
    const int nText = nLength <= INT32_MAX ? static_cast<int>(nLength) : 0;
    auto* pEngine = new (std::nothrow)
        CRIZaduze(lpText, nText, "RIZaduze", lpszHomeDir ? lpszHomeDir : "", lpszLogDir ? lpszLogDir : "");
    if (!pEngine)
        return nullptr;
    Log(LOG_LV_INFO, "CRIZaduze::CreateInstance OK");
    if (lpText && nText > 0)
        pEngine->ReadXMLConfig(lpText, nText);
    // The wrapper needs the engine in its constructor, and the engine is told of the wrapper
    // afterwards, so the configuration above is read before SetWrapper has been called.
    auto* pWrapper = new kiv::rudiv::Engine(pEngine);
    pEngine->SetWrapper(pWrapper);
    Log(LOG_LV_DEBUG, "XML Content.0x%p", static_cast<void*>(pWrapper));
    if (lpText && nText > 0) {
        // Password values never reach the log.
        const std::string masked = MaskConfigSecrets(std::string(lpText, static_cast<size_t>(nText)));
        LogStr(LOG_LV_DEBUG, masked.data(), static_cast<int>(masked.size()));
    }
    return pWrapper;
}

kiv::rudiv::IEngine* RuDiv_CreateInstance(const char* lpText, unsigned nLength)
{
    return RuDiv_CreateInstanceEx(lpText, nLength, "", "");
}

#pragma once
// A test client kind of family 11 whose loader exchange is one 9-byte body (byte 0 unused, the maximum load at 1,
// the current load at 5, little-endian), the loopback family-11 servers that answer it with a scripted load after
// a pause (loaders for the connect job and the host finder's probes alike), and an engine assembled with it.

#include "peers/transport/Family11Server.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/TAPeer.h"
#include "skepsock/sitefinder.h"
#include "tests/rorezavo/TempDir.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace loaderkit {

constexpr unsigned short kLoaderReqNo = 9900;
constexpr size_t kLoaderBody = 9;
constexpr unsigned short kHeartBeatReqNo = 2101;
constexpr unsigned short kLogoutReqNo = 2102;

inline std::string LoaderBody(uint32_t dwNow, uint32_t dwMax)
{
    std::string body(kLoaderBody, '\0');
    for (int i = 0; i < 4; ++i) {
        body[1 + i] = static_cast<char>((dwMax >> (8 * i)) & 0xFF);
        body[5 + i] = static_cast<char>((dwNow >> (8 * i)) & 0xFF);
    }
    return body;
}

inline bool ReadLoad(const unsigned char* lpBody, unsigned nLength, uint32_t& dwNow, uint32_t& dwMax)
{
    if (!lpBody || nLength < kLoaderBody)
        return false;
    dwMax = dwNow = 0;
    for (int i = 3; i >= 0; --i) {
        dwMax = (dwMax << 8) | lpBody[1 + i];
        dwNow = (dwNow << 8) | lpBody[5 + i];
    }
    return true;
}

// Polls until the condition holds or a generous limit passes; false when it never did.
bool WaitFor(const std::function<bool()>& condition);

// A plain request of the peer's family with the body in place, or null when it does not fit.
tagSKEPTRANSACTION* Request(CTAPeer* pPeer, unsigned short wReqNo, const std::string& body,
                            unsigned short wCallerValue = 0);

class CLoaderClient : public CTAClient
{
    DECLARE_RTCLASS(CLoaderClient)
    CLoaderClient()
    {
        m_pIdentityClass = RTCLASS(CTAIdentityMC);
        m_nFamily = 11;
        m_cTypeMark = 11;
    }
    tagSKEPTRANSACTION* LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue) override
    {
        const std::string body(kLoaderBody, '\0');
        return Request(pPeer, kLoaderReqNo, body, wCallerValue);
    }
    void LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord) override
    {
        unsigned char* lpOptions = nullptr;
        unsigned char* lpBody = nullptr;
        unsigned int nOptions = 0, nBody = 0;
        uint32_t dwNow = 0, dwMax = 0;
        if (!pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody) ||
            !ReadLoad(lpBody, nBody, dwNow, dwMax)) {
            pRecord->bOk = false; // too short to judge
            return;
        }
        pRecord->dwLoadNow = dwNow;
        pRecord->dwLoadMax = dwMax;
        pRecord->dwBaseDelay = 100;
        pRecord->bExcluded = false;
    }
    // Keep-alive and logout: empty requests of their own numbers; their answers are counted.
    tagSKEPTRANSACTION* HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue) override
    {
        return Request(pPeer, kHeartBeatReqNo, "", wCallerValue);
    }
    void HeartBeatResponseHandler(CTAPeer*, tagSKEPMSG*) override { m_nHeartBeatAnswers.fetch_add(1); }
    tagSKEPTRANSACTION* LogoutRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue) override
    {
        return Request(pPeer, kLogoutReqNo, "", wCallerValue);
    }
    void LogoutResponseHandler(CTAPeer*, tagSKEPMSG* pMsg) override
    {
        m_nLogoutAnswers.fetch_add(pMsg ? 1 : 100);
    }
    std::atomic<int> m_nHeartBeatAnswers{0};
    std::atomic<int> m_nLogoutAnswers{0};

    bool LoaderRequestBuilderMT(const tagIPV6&, const tagMAC&, unsigned char* lpBuffer, unsigned int nSize,
                                unsigned short& wReqNo, unsigned short& wLength) override
    {
        if (nSize < kLoaderBody)
            return false;
        memset(lpBuffer, 0, kLoaderBody);
        wReqNo = kLoaderReqNo;
        wLength = kLoaderBody;
        return true;
    }
    bool LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo) override
    {
        auto* pInfo = static_cast<CSiteFinder::tagFINDINFO*>(pFindInfo);
        uint32_t dwNow = 0, dwMax = 0;
        if (!ReadLoad(lpBody, nLength, dwNow, dwMax))
            return false;
        pInfo->m_bRefused = pInfo->m_bClosed = false;
        pInfo->m_nDelay = 0;
        pInfo->m_nMaxLoad = static_cast<int32_t>(dwMax);
        pInfo->m_nCurLoad = static_cast<int32_t>(dwNow);
        pInfo->m_nExtValue = 100;
        return true;
    }
};

struct tagLOAD
{
    uint32_t dwNow = 10;
    uint32_t dwMax = 100;
    int nDelayMs = 0;
    bool bRefuse = false; // answers with an error record instead
};

// Answers loader requests with the load after the pause, every other request with its own body.
inline loopkit::CFamily11Server::Script LoaderScript(tagLOAD load)
{
    return [load](const loopkit::tagFRAME11& request, int) {
        loopkit::tagFRAMEREPLY reply;
        reply.m_nDelayMs = load.nDelayMs;
        if (request.m_wReqNo != kLoaderReqNo)
            reply.m_strBytes = loopkit::Frame11(loopkit::Answer11(request, request.m_strBody));
        else if (load.bRefuse)
            reply.m_strBytes = loopkit::Frame11(loopkit::Error11(request, -7, "refused"));
        else
            reply.m_strBytes = loopkit::Frame11(loopkit::Answer11(request, LoaderBody(load.dwNow, load.dwMax)));
        return std::vector<loopkit::tagFRAMEREPLY>{reply};
    };
}

// A cluster element of the servers' hosts (ids from 1, names "h<id>"), with balancing on or off.
inline std::string ClusterElement(uint32_t dwId, const std::vector<uint16_t>& ports, bool bBalance,
                                  const std::string& extra = "")
{
    std::string xml = "<Cluster ID=\"" + std::to_string(dwId) + "\" Balance=\"" + std::string(bBalance ? "YES" : "NO") +
                      "\"" + extra + ">";
    for (size_t i = 0; i < ports.size(); ++i)
        xml += "<Host ID=\"" + std::to_string(i + 1) + "\" Name=\"h" + std::to_string(i + 1) +
               "\" Addr=\"127.0.0.1\" Port=\"" + std::to_string(ports[i]) + "\"/>";
    return xml + "</Cluster>";
}

// The cluster group of one such cluster, id 1.
inline std::string ClusterXml(const std::vector<uint16_t>& ports, bool bBalance, const std::string& extra = "")
{
    return "<ClusterGroup>" + ClusterElement(1, ports, bBalance, extra) + "</ClusterGroup>";
}

// An engine over the configuration text with this client kind, started, with one client of the cluster and a
// synchronous queue "calls"; Stop ends it (and is safe to call twice).
struct tagLOADERENGINE
{
    bool Start(const std::string& xml, const std::string& home, unsigned nCluster = 1);
    void Stop();
    CLoaderClient* Client() const { return dynamic_cast<CLoaderClient*>(pClient); }

    kiv::rudiv::IEngine* pIEngine = nullptr;
    CRIZaduze* pEngine = nullptr;
    kiv::rudiv::IClient* pClient = nullptr;
    kiv::rudiv::IJobQueue* pQueue = nullptr;
};

// An engine whose one client is never connected: a job that needs a connection fails at its start with 10005.
struct tagIDLEENGINE
{
    bool Start()
    {
        // The cluster's host is never dialled; it only has to exist for the client to be made.
        return engine.Start("<RIZaduze><DEDIZ Enable=\"0\"/>" + ClusterXml({1}, false) + "</RIZaduze>", home.dir());
    }
    ~tagIDLEENGINE() { engine.Stop(); }
    kiv::rudiv::IJob* NewJob(kiv::rudiv::IJobQueue* pQueue)
    {
        return engine.pIEngine->CreateJob(engine.pClient, "CTAJob_RAW", 0, 0, 0, pQueue);
    }

    TempDir home;
    tagLOADERENGINE engine;
};

inline int ErrCode(kiv::rudiv::IJob* pJob)
{
    int nCode = -1;
    pJob->Get("ErrCode", &nCode);
    return nCode;
}

} // namespace loaderkit

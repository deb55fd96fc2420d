#include "rudiv/src/applayer-rpc/TAClientRPC.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RpcUserRegistry.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClientFamily11.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJobBasic.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/applayer-rpc/TAJobRPC.h"

#include <cstring>

namespace {

constexpr unsigned short kKeepAliveReq = 4560;
constexpr unsigned short kLogoutReq = 9906;

} // namespace

IMPLEMENT_RTCLASS(CTAClientRPC, CTAClient)

CTAClientRPC::CTAClientRPC()
{
    Log(LOG_LV_DEBUG, "CTAClientRPC()");
    m_pIdentityClass = RTCLASS(CTAIdentityRPC);
    m_nFamily = 11;
    m_nReserved = 4;
    m_cTypeMark = 11;
}

CTAClientRPC::~CTAClientRPC()
{
    Log(LOG_LV_DEBUG, "~CTAClientRPC()");
}

void CTAClientRPC::_set(const char* lpszKey, va_list args)
{
    CAutoLock lock(&m_propertyLock);
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "ServerID") == 0) {
        m_dwServerId = va_arg(args, unsigned);
    } else if (strcmp(lpszName, "Domain") == 0) {
        const char* lpszDomain = va_arg(args, const char*);
        m_strDomain = lpszDomain ? lpszDomain : "";
    } else {
        CTAClient::_set(lpszKey, args);
    }
}

void CTAClientRPC::_get(const char* lpszKey, va_list args)
{
    CAutoLock lock(&m_propertyLock);
    const char* lpszName = lpszKey ? lpszKey : "";
    Log(LOG_LV_DEBUG, "CTAClientRPC::_get, %s", lpszName);
    if (strcmp(lpszName, "ServerID") == 0) {
        if (auto* pValue = va_arg(args, unsigned*))
            *pValue = m_dwServerId.load();
        return;
    }
    CTAClient::_get(lpszKey, args);
}

std::string CTAClientRPC::GetDomain()
{
    CAutoLock lock(&m_propertyLock);
    return m_strDomain;
}

void CTAClientRPC::SetChannelSettings(uint32_t dwServerId, const char* lpszDomain, uint8_t cFromExtern,
                                      uint8_t cPartition, uint8_t cMSFlag)
{
    CAutoLock lock(&m_propertyLock);
    m_dwServerId = dwServerId;
    m_strDomain = lpszDomain ? lpszDomain : "";
    m_cFromExtern = cFromExtern;
    m_cPartition = cPartition;
    m_cMSFlag = cMSFlag;
}

void CTAClientRPC::CopyChannelSettings(CTAClient* pFrom)
{
    auto* pOther = dynamic_cast<CTAClientRPC*>(pFrom);
    if (!pOther || pOther == this)
        return;
    SetChannelSettings(pOther->GetServerID(), pOther->GetDomain().c_str(), pOther->GetFromExtern(),
                       pOther->GetPartition(), pOther->GetMSFlag());
}

void CTAClientRPC::SetCluster(CTACluster* pCluster)
{
    CTAClient::SetCluster(pCluster);
    m_pCluster = pCluster;
}

CTACluster* CTAClientRPC::GetCluster()
{
    return m_pCluster.load();
}

uint32_t CTAClientRPC::GetConnectState()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    return m_nConnectState;
}

bool CTAClientRPC::AutoStart()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    m_nConnectState = kConnecting;
    m_bShuttingDown = false;
    m_bAutoStart = true;
    return StepConnect(false);
}

bool CTAClientRPC::IsReady()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    if (m_bShuttingDown)
        return false;
    if (m_nConnectState == kReady)
        return true;
    Log(LOG_LV_DEBUG, "CTAClientRPC::IsReady() Not");
    if (m_nConnectState == kClosed) {
        m_nConnectState = kConnecting;
        StepConnect(false);
    }
    return false;
}

bool CTAClientRPC::Shutdown()
{
    if (!m_pEngine)
        return false;
    m_bShuttingDown = true;
    return true;
}

bool CTAClientRPC::StepConnect(bool)
{
    if (!m_pEngine)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    const CRTClass* pClass = nullptr;
    const char* lpszLog = nullptr;
    switch (m_nConnectState) {
    case kConnecting:
        pClass = RTCLASS(CTAJob_Open);
        lpszLog = "Execute RCP::StepConnect CTAJob_Open";
        break;
    case kTouching:
        pClass = RTCLASS(CTAJob_RPCTouch);
        lpszLog = "Execute RCP::StepConnect CTAJob_RPCTouch";
        break;
    case kSessionKey:
        pClass = RTCLASS(CTAJob_RPCSessionKey);
        lpszLog = "Execute RCP::StepConnect CTAJob_RPCSessionKey";
        break;
    case kLogin:
        pClass = RTCLASS(CTAJob_RPCLogin);
        lpszLog = "Execute RCP::StepConnect CTAJob_RPCLogin";
        break;
    case kClosing:
        pClass = RTCLASS(CTAJob_Close);
        lpszLog = "Execute RCP::StepConnect CTAJob_Close";
        break;
    default:
        return true;
    }
    CTAJob* pJob = m_pEngine->CreateJob(this, pClass, 0, 0, 0);
    kiv::rudiv::IJob* pIJob = pJob ? pJob->ToIJob() : nullptr;
    if (!pIJob)
        return false;
    Log(LOG_LV_INFO, "%s", lpszLog);
    if (m_nConnectState == kConnecting)
        pIJob->Set("UseBalance", 1);
    pIJob->Execute();
    pIJob->Release();
    return true;
}

bool CTAClientRPC::FilterCompletionJobEx(CTAOriginJob* pJob)
{
    if (!pJob)
        return false;
    const CRTClass* pClass = pJob->GetClassRT();
    if (m_bAutoStart) {
        if (pClass == RTCLASS(CTAJob_Closed)) {
            if (!m_pEngine)
                return false;
            m_pEngine->CheckPoint(pJob);
            if (m_bShuttingDown)
                return false;
            std::lock_guard<std::recursive_mutex> lock(m_connectLock);
            m_nConnectState = kClosed;
            return true;
        }
        if (pClass == RTCLASS(CTAJob_Close)) {
            std::lock_guard<std::recursive_mutex> lock(m_connectLock);
            if (m_nConnectState != kClosing)
                return false;
            m_nConnectState = kClosed;
            return true;
        }
        struct tagSTEP
        {
            const CRTClass* pClass;
            uint32_t nState;
            uint32_t nNext;
        };
        const tagSTEP steps[] = {
            {RTCLASS(CTAJob_Open), kConnecting, kTouching},
            {RTCLASS(CTAJob_RPCTouch), kTouching, kSessionKey},
            {RTCLASS(CTAJob_RPCSessionKey), kSessionKey, kLogin},
            {RTCLASS(CTAJob_RPCLogin), kLogin, kReady},
        };
        for (const tagSTEP& step : steps) {
            if (pClass != step.pClass)
                continue;
            std::lock_guard<std::recursive_mutex> lock(m_connectLock);
            if (m_nConnectState != step.nState)
                return false;
            m_nConnectState = pJob->m_nErrType != 0 ? kClosing : step.nNext;
            StepConnect(false);
            return true;
        }
    }
    // A finished call gives back its user and its transaction entry, whatever its outcome.
    auto* pInvoke = dynamic_cast<CTAJob_RPCInvoke*>(pJob);
    if (pInvoke && m_pEngine) {
        if (CTARpcUserInfo* pUser = pInvoke->TakeUser())
            pUser->DelRef("RemoveTransID");
        if (const uint32_t dwTransID = pInvoke->TakeTransID())
            m_pEngine->RpcUsers().RemoveTransID(dwTransID);
    }
    return false;
}

bool CTAClientRPC::LoaderRequestBuilderMT(const tagIPV6& localAddr, const tagMAC& localMac, unsigned char* lpBuffer,
                                          unsigned int nSize, unsigned short& wReqNo, unsigned short& wLength)
{
    return family11::LoaderRequestMT(m_pIdentity, localAddr, localMac, lpBuffer, nSize, wReqNo, wLength);
}

bool CTAClientRPC::LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo)
{
    return family11::LoaderResponseMT(lpBody, nLength, pFindInfo);
}

tagSKEPTRANSACTION* CTAClientRPC::LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue)
{
    return family11::LoaderRequestAS(m_pIdentity, pPeer, wCallerValue);
}

void CTAClientRPC::LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord)
{
    family11::LoaderResponseAS(pPeer, pMsg, pRecord);
}

tagSKEPTRANSACTION* CTAClientRPC::HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue)
{
    return family11::OneByteRequest(pPeer, wCallerValue, kKeepAliveReq);
}

tagSKEPTRANSACTION* CTAClientRPC::LogoutRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue)
{
    return family11::OneByteRequest(pPeer, wCallerValue, kLogoutReq);
}

#include "rudiv/src/applayer-mc/TAClientMC.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJobBasic.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer/TAJobInet.h"
#include "rudiv/src/applayer/TAJobNamedCall.h"
#include "skepsock/siteweight.h"

#include <cstdio>
#include <cstring>

namespace {

// "查找最快完成", "服务器连接正常。", "数据解包错误。" in GBK.
constexpr char kFinderDone[] = "\xB2\xE9\xD5\xD2\xD7\xEE\xBF\xEC\xCD\xEA\xB3\xC9";
constexpr char kServerFine[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xC1\xAC\xBD\xD3\xD5\xFD\xB3\xA3\xA1\xA3";
constexpr char kUnpackError[] = "\xCA\xFD\xBE\xDD\xBD\xE2\xB0\xFC\xB4\xED\xCE\xF3\xA1\xA3";
constexpr unsigned short kLoaderReq = 9900;
constexpr unsigned short kKeepAliveReq = 9905;
constexpr unsigned short kLogoutReq = 9906;
// Byte 0 of a loader answer is not read; the maximum and current load follow.
constexpr unsigned kLoaderAnswerAS = 9;
constexpr unsigned kLoaderAnswerMT = 25;
constexpr unsigned kPasswordRoom = 128;

void PutLe(unsigned char* lpAt, uint32_t nValue, unsigned nSize)
{
    for (unsigned i = 0; i < nSize; ++i)
        lpAt[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

uint32_t GetLe32(const unsigned char* lpAt)
{
    return uint32_t(lpAt[0]) | uint32_t(lpAt[1]) << 8 | uint32_t(lpAt[2]) << 16 | uint32_t(lpAt[3]) << 24;
}

} // namespace

IMPLEMENT_RTCLASS(CTAClientMC, CTAClient)

CTAClientMC::CTAClientMC()
{
    Log(LOG_LV_DEBUG, "CTAClientMC()");
    m_pIdentityClass = RTCLASS(CTAIdentityMC);
    m_nFamily = 11;
    m_nReserved = 4;
    m_cTypeMark = 11;
}

CTAClientMC::~CTAClientMC()
{
    Log(LOG_LV_DEBUG, "~CTAClientMC()");
}

void CTAClientMC::_set(const char* lpszKey, va_list args)
{
    CAutoLock lock(&m_propertyLock);
    CTAClient::_set(lpszKey, args);
}

void CTAClientMC::_get(const char* lpszKey, va_list args)
{
    CAutoLock lock(&m_propertyLock);
    CTAClient::_get(lpszKey, args);
}

void CTAClientMC::SetAccountTexts(const char* lpszBType, const char* lpszAType, const char* lpszSID,
                                  const char* lpszRYYB, const char* lpszLYYB)
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    m_strBType = lpszBType ? lpszBType : "";
    m_strAType = lpszAType ? lpszAType : "";
    m_strSID = lpszSID ? lpszSID : "";
    m_strRYYB = lpszRYYB ? lpszRYYB : "";
    m_strLYYB = lpszLYYB ? lpszLYYB : "";
}

uint32_t CTAClientMC::GetConnectState()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    return m_nConnectState;
}

bool CTAClientMC::AutoStart()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    m_nConnectState = kConnecting;
    m_bShuttingDown = false;
    m_bAutoStart = true;
    return StepConnect(false);
}

bool CTAClientMC::IsReady()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    if (m_bShuttingDown)
        return false;
    if (m_nConnectState == kReady)
        return true;
    Log(LOG_LV_DEBUG, "CTAClientMC::IsReady() Not");
    if (m_nConnectState == kClosed) {
        m_nConnectState = kConnecting;
        StepConnect(false);
    }
    return false;
}

bool CTAClientMC::Shutdown()
{
    if (!m_pEngine)
        return false;
    m_bShuttingDown = true;
    CTAJob* pJob = m_pEngine->CreateJob(this, RTCLASS(CTAJob_Close), 0, 0, 0);
    kiv::rudiv::IJob* pIJob = pJob ? pJob->ToIJob() : nullptr;
    if (!pIJob)
        return false;
    pIJob->Execute();
    pIJob->Release();
    return true;
}

bool CTAClientMC::StartAccountCheck()
{
    CTAIdentity* pIdentity = m_pIdentity;
    if (!pIdentity)
        return false;
    if (pIdentity->GetLoginID()[0]) {
        m_nConnectState = kReady;
        return true;
    }
    CTAJob* pJob = m_pEngine->CreateJob(this, RTCLASS(CTAJob_CheckACC), 0, 0, 0);
    auto* pCheck = dynamic_cast<CTAJob_CheckACC*>(pJob);
    if (!pCheck)
        return false;
    Log(LOG_LV_INFO, "Execute INet::StepConnect CTAJob_CheckACC");
    char szPassword[kPasswordRoom + 1] = {};
    unsigned nPassword = kPasswordRoom;
    pIdentity->GetLoginPass(szPassword, &nPassword);
    if (nPassword > kPasswordRoom)
        nPassword = 0;
    szPassword[nPassword] = 0;
    pCheck->SetBody(m_strBType.c_str(), m_strAType.c_str(), pIdentity->GetLoginID(), m_strSID.c_str(), szPassword,
                    m_strRYYB.c_str(), m_strLYYB.c_str());
    pCheck->Execute();
    memset(szPassword, 0xFF, sizeof szPassword);
    pCheck->Release();
    return true;
}

bool CTAClientMC::StepConnect(bool)
{
    if (!m_pEngine)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_connectLock);
    const CRTClass* pClass = nullptr;
    const char* lpszLog = nullptr;
    switch (m_nConnectState) {
    case kConnecting:
        pClass = RTCLASS(CTAJob_Open);
        lpszLog = "Execute INet::StepConnect CTAJob_Open";
        break;
    case kTouching:
        pClass = RTCLASS(CTAJob_InetTouch);
        lpszLog = "Execute INet::StepConnect CTAJob_InetTouch";
        break;
    case kShaking:
        pClass = RTCLASS(CTAJob_InetSSLShake);
        lpszLog = "Execute INet::StepConnect CTAJob_InetSSLShake";
        break;
    case kCheckingAccount:
        return StartAccountCheck();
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

bool CTAClientMC::FilterCompletionJobEx(CTAOriginJob* pJob)
{
    if (!m_bAutoStart || !pJob)
        return false;
    const CRTClass* pClass = pJob->GetClassRT();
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
    struct tagSTEP
    {
        const CRTClass* pClass;
        uint32_t nState;
        uint32_t nNext;
    };
    const tagSTEP steps[] = {
        {RTCLASS(CTAJob_Open), kConnecting, kTouching},
        {RTCLASS(CTAJob_InetTouch), kTouching, kShaking},
        {RTCLASS(CTAJob_InetSSLShake), kShaking, kCheckingAccount},
        {RTCLASS(CTAJob_CheckACC), kCheckingAccount, kReady},
    };
    if (pClass == RTCLASS(CTAJob_Close)) {
        std::lock_guard<std::recursive_mutex> lock(m_connectLock);
        if (m_nConnectState != kClosing)
            return false;
        m_nConnectState = kClosed;
        return true;
    }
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
    return false;
}

void CTAClientMC::WriteLoaderBody(unsigned char* lpBody, const tagIPV6& addr, const tagMAC& mac)
{
    CTAIdentity* pIdentity = m_pIdentity;
    memset(lpBody, 0, kLoaderBody);
    PutLe(lpBody, pIdentity ? pIdentity->GetEntryPointID() : 0, 2);
    memcpy(lpBody + 2, addr.m_cbAddr, 16);
    memcpy(lpBody + 18, mac.m_cbAddr, 6);
    PutLe(lpBody + 24, pIdentity ? pIdentity->GetClientType() : 0, 2);
    PutLe(lpBody + 26, pIdentity ? pIdentity->GetClientVer() : 0, 4);
}

bool CTAClientMC::LoaderRequestBuilderMT(const tagIPV6& localAddr, const tagMAC& localMac, unsigned char* lpBuffer,
                                         unsigned int nSize, unsigned short& wReqNo, unsigned short& wLength)
{
    if (!lpBuffer || nSize < kLoaderBody)
        return false;
    WriteLoaderBody(lpBuffer, localAddr, localMac);
    wReqNo = kLoaderReq;
    wLength = kLoaderBody;
    return true;
}

bool CTAClientMC::LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo)
{
    auto* pInfo = static_cast<CSiteFinder::tagFINDINFO*>(pFindInfo);
    if (!pInfo)
        return false;
    snprintf(pInfo->m_szErrInfo, sizeof pInfo->m_szErrInfo, "%s", kFinderDone);
    pInfo->m_nErrCode = 0;
    if (!lpBody || nLength < kLoaderAnswerMT)
        return false;
    pInfo->m_bRefused = false;
    pInfo->m_bClosed = false;
    pInfo->m_nDelay = 0;
    pInfo->m_nMaxLoad = static_cast<int32_t>(GetLe32(lpBody + 1));
    pInfo->m_nCurLoad = static_cast<int32_t>(GetLe32(lpBody + 5));
    pInfo->m_nExtValue = 100;
    return true;
}

tagSKEPTRANSACTION* CTAClientMC::AllocRequest(CTAPeer* pPeer, unsigned short wCallerValue, unsigned short wReqNo,
                                              unsigned nBody, unsigned char*& lpBody)
{
    if (!pPeer)
        return nullptr;
    tagSKEPTRANSACTION* pTrans =
        pPeer->DbgAllocTATransaction(wCallerValue, wReqNo, SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
    unsigned char* lpOptions = nullptr;
    unsigned nOptions = 0, nRoom = 0;
    if (!pTrans || !pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom) ||
        nRoom < nBody) {
        if (pTrans)
            pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        return nullptr;
    }
    pTrans->m_pReqMsg->m_dwPacker = nBody;
    return pTrans;
}

tagSKEPTRANSACTION* CTAClientMC::LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue)
{
    unsigned char* lpBody = nullptr;
    tagSKEPTRANSACTION* pTrans = AllocRequest(pPeer, wCallerValue, kLoaderReq, kLoaderBody, lpBody);
    if (pTrans)
        WriteLoaderBody(lpBody, pPeer->m_ProxyReportedAddr, pPeer->m_LocalMac);
    return pTrans;
}

void CTAClientMC::LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord)
{
    if (!pRecord)
        return;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned nOptions = 0, nBody = 0;
    // Two load values that are not there cannot rank the server.
    if (!pPeer || !pMsg || !pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody) || !lpBody ||
        nBody < kLoaderAnswerAS) {
        pRecord->bOk = false;
        pRecord->nErrType = VIZUJOB_ERR_APP;
        pRecord->nErrCode = TAJOB_ERR_UNPACK;
        snprintf(pRecord->szErrInfo, sizeof pRecord->szErrInfo, "%s", kUnpackError);
        return;
    }
    pRecord->bOk = true;
    snprintf(pRecord->szErrInfo, sizeof pRecord->szErrInfo, "%s", kServerFine);
    pRecord->dwLoadMax = GetLe32(lpBody + 1);
    pRecord->dwLoadNow = GetLe32(lpBody + 5);
    pRecord->dwBaseDelay = 100;
    pRecord->bExcluded = false;
}

tagSKEPTRANSACTION* CTAClientMC::OneByteRequest(CTAPeer* pPeer, unsigned short wCallerValue, unsigned short wReqNo)
{
    unsigned char* lpBody = nullptr;
    tagSKEPTRANSACTION* pTrans = AllocRequest(pPeer, wCallerValue, wReqNo, 1, lpBody);
    if (pTrans)
        lpBody[0] = 0;
    return pTrans;
}

tagSKEPTRANSACTION* CTAClientMC::HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue)
{
    return OneByteRequest(pPeer, wCallerValue, kKeepAliveReq);
}

tagSKEPTRANSACTION* CTAClientMC::LogoutRequestBuilder(CTAPeer* pPeer, unsigned short wCallerValue)
{
    return OneByteRequest(pPeer, wCallerValue, kLogoutReq);
}

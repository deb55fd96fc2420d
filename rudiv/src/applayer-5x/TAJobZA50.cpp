#include "rudiv/src/applayer-5x/TAJobZA50.h"

#include "ix/CIXCommon.h"
#include "rorezavo/clibdebug.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer-5x/TAClient5X.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "security/ByteOrder.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GBK texts: "作业已超时", "连接未建立", "DEDIZ 没有启用", "数据包错误。", "ZedIR解析失败。",
// "参数为空。", "数据错误", "数据转换失败", "发送作业 %s, 0x%p, 0x%p, tid:%u".
constexpr char kTimedOut[] = "\xD7\xF7\xD2\xB5\xD2\xD1\xB3\xAC\xCA\xB1";
constexpr char kNotConnected[] = "\xC1\xAC\xBD\xD3\xCE\xB4\xBD\xA8\xC1\xA2";
constexpr char kNoModel[] = "DEDIZ \xC3\xBB\xD3\xD0\xC6\xF4\xD3\xC3";
constexpr char kBadPacket[] = "\xCA\xFD\xBE\xDD\xB0\xFC\xB4\xED\xCE\xF3\xA1\xA3";
constexpr char kBadZedir[] = "ZedIR\xBD\xE2\xCE\xF6\xCA\xA7\xB0\xDC\xA1\xA3";
constexpr char kNoParameters[] = "\xB2\xCE\xCA\xFD\xCE\xAA\xBF\xD5\xA1\xA3";
constexpr char kDataError[] = "\xCA\xFD\xBE\xDD\xB4\xED\xCE\xF3";
constexpr char kConvertFailed[] = "\xCA\xFD\xBE\xDD\xD7\xAA\xBB\xBB\xCA\xA7\xB0\xDC";
constexpr char kSending[] = "\xB7\xA2\xCB\xCD\xD7\xF7\xD2\xB5 %s, 0x%p, 0x%p, tid:%u";

constexpr BYTE kFuncTypes = 6;
// The largest ZEDIR answer the job builds; a writer that asks for more is refused.
constexpr unsigned kZedirMax = 64u * 1048576u;

// Fields whose values are secrets (passwords and their like): never logged, sent with the secure flag.
bool IsSecureField(unsigned short wId)
{
    return (wId >= 134 && wId <= 138) || wId == 1238 || wId == 1239;
}

std::string FuncIdName(WORD wFuncId)
{
    return std::to_string(static_cast<short>(wFuncId));
}

} // namespace

IMPLEMENT_RTCLASS_ABSTRACT(CTAJob_ZA50, CTAJob)

CTAJob_ZA50::CTAJob_ZA50(WORD wFuncId, BYTE cFuncType) : CTcJob(cFuncType, wFuncId, 0, 0, 0)
{
    m_nRefs = 1;
    Log(LOG_LV_DEBUG, "CTAJob_ZA50()");
}

CTAJob_ZA50::~CTAJob_ZA50()
{
    Log(LOG_LV_DEBUG, "~CTAJob_ZA50()");
}

void CTAJob_ZA50::DeleteSelf()
{
    if (m_pEngine)
        m_pEngine->DeletePoolObject(static_cast<CRTObject*>(this));
    else
        DeleteSelfRT();
}

CTAClient5X* CTAJob_ZA50::GetClient5X() const
{
    return dynamic_cast<CTAClient5X*>(m_pOwnerClient);
}

CTcPeer* CTAJob_ZA50::GetTcPeer()
{
    CTAClient5X* pClient = GetClient5X();
    return pClient ? pClient->GetTcPeerEx() : nullptr;
}

CTcClient* CTAJob_ZA50::GetTcClient()
{
    CTAClient5X* pClient = GetClient5X();
    return pClient ? pClient->GetTcClient() : nullptr;
}

CTcCliModel* CTAJob_ZA50::GetTcCliModel()
{
    return GetClient5X() && m_pEngine ? m_pEngine->GetTcCliModel() : nullptr;
}

void CTAJob_ZA50::FollowEnginePeer()
{
    CTAClient5X* pClient = GetClient5X();
    if (!pClient)
        return;
    CVizuPeer* pPeer = pClient->QueryPeerOfClient(nullptr);
    if (pPeer != m_pOwnerPeer)
        SetOwner(pClient, pPeer);
    if (auto* pEnginePeer = dynamic_cast<CTAPeer*>(pPeer); pEnginePeer && pClient->GetTcPeerEx())
        pClient->GetTcPeerEx()->RebindEnginePeer(pEnginePeer);
    if (pPeer)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

void CTAJob_ZA50::DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient, unsigned nJobType, unsigned nJobFlags,
                                 unsigned long long nJobData)
{
    CTAJob::DelayConstruct(pEngine, pClient, nJobType, nJobFlags, nJobData);
    SetJobType(static_cast<int>(nJobType));
    m_pEngine = pEngine;
    m_pTcModel = pEngine ? pEngine->GetTcCliModel() : nullptr;
    CVizuJob::DelayConstruct(pEngine, m_dwKind, nJobFlags, nJobData);
    if (pClient && pEngine) {
        SetOwner(pClient, nullptr);
        FollowEnginePeer();
    }
}

void CTAJob_ZA50::_release()
{
    Log(LOG_LV_DEBUG, "%s::_release() 0x%p, refcount=%u", GetClassName(), static_cast<void*>(this),
        static_cast<unsigned>(m_nRefs.load()));
    DbgReleaseJobInstance(__FILE__, __LINE__);
}

void CTAJob_ZA50::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    auto is = [lpszName](const char* lpszWhat) { return std::strcmp(lpszName, lpszWhat) == 0; };
    if (is("FuncID")) {
        m_wFuncId = m_wCurFuncId = static_cast<WORD>(va_arg(args, int));
    } else if (is("FuncType")) {
        m_cFuncType = m_cCurFuncType = static_cast<BYTE>(va_arg(args, int));
    } else if (is("ParamByte")) {
        const auto wId = static_cast<unsigned short>(va_arg(args, int));
        m_Request.SetParameter(wId, static_cast<unsigned char>(va_arg(args, int)));
    } else if (is("ParamDword")) {
        const auto wId = static_cast<unsigned short>(va_arg(args, int));
        m_Request.SetParameter(wId, va_arg(args, unsigned int));
    } else if (is("ParamInt") || is("ParamLong")) {
        const auto wId = static_cast<unsigned short>(va_arg(args, int));
        m_Request.SetParameter(wId, va_arg(args, int));
    } else if (is("ParamFloat")) {
        const auto wId = static_cast<unsigned short>(va_arg(args, int));
        const double dValue = va_arg(args, double);
        m_Request.SetParameter(wId, static_cast<float>(dValue), va_arg(args, int));
    } else if (is("ParamString")) {
        const auto wId = static_cast<unsigned short>(va_arg(args, int));
        const char* lpszText = va_arg(args, const char*);
        m_Request.SetParameter(wId, lpszText, va_arg(args, int) != 0);
    } else if (is("ParamBytes")) {
        const auto wId = static_cast<unsigned short>(va_arg(args, int));
        const auto* lpData = va_arg(args, const unsigned char*);
        const auto wLength = static_cast<unsigned short>(va_arg(args, int));
        m_Request.SetParameter(wId, lpData, wLength, va_arg(args, int) != 0, true);
    } else if (is("ParamSet")) {
        if (const auto* pSet = va_arg(args, const CTcParameterSet*))
            m_Request = *pSet;
    } else if (is("JobLong")) {
        const int nIndex = va_arg(args, int);
        SetJobLong(nIndex, va_arg(args, unsigned int));
    } else if (is("AddRef")) {
        const LONG nRefs = DbgQueryJobInstance(__FILE__, __LINE__);
        Log(LOG_LV_DEBUG, "%s::AddRefJobInstance() 0x%p, refcount=%u", GetClassName(), static_cast<void*>(this),
            static_cast<unsigned>(nRefs));
    } else {
        CTAJob::_set(lpszKey, args);
    }
}

void CTAJob_ZA50::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    auto is = [lpszName](const char* lpszWhat) { return std::strcmp(lpszName, lpszWhat) == 0; };
    if (is("ErrCode")) {
        *va_arg(args, int*) = m_nErrCode;
    } else if (is("ErrType")) {
        *va_arg(args, int*) = m_nErrType;
    } else if (is("ErrInfo")) {
        *va_arg(args, const char**) = m_szErrInfo;
    } else if (is("JobType")) {
        *va_arg(args, int*) = GetJobType();
    } else if (is("JobFlag")) {
        *va_arg(args, int*) = static_cast<int>(m_dwFlags.load());
    } else if (is("JobData")) {
        *va_arg(args, unsigned long long*) = m_nData;
    } else if (is("ObjClsName")) {
        *va_arg(args, const char**) = GetClassName();
    } else if (is("Engine")) {
        if (m_pEngine)
            *va_arg(args, kiv::rudiv::IEngine**) = m_pEngine->GetWrapper();
    } else if (is("Client")) {
        if (CTAClient5X* pClient = GetClient5X())
            *va_arg(args, kiv::rudiv::IClient**) = pClient->ToIClient();
    } else if (is("ParamSet")) {
        *va_arg(args, CTcParameterSet**) = &m_Request;
    } else {
        CTAJob::_get(lpszKey, args);
    }
}

void CTAJob_ZA50::Execute()
{
    CTAClient5X* pClient = GetClient5X();
    Log(LOG_LV_DEBUG, "%s::Execute() 0x%p, 0x%p", GetClassName(),
        static_cast<void*>(pClient ? pClient->ToIClient() : nullptr), static_cast<void*>(ToIJob()));
    PostExecMessage(TAJOB_MSG_EXECUTE, 0, 0);
}

void CTAJob_ZA50::Cancel()
{
    PostUserMessage(TAJOB_MSG_CANCEL, 0, 0);
}

void CTAJob_ZA50::OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t, uint64_t)
{
    if (m_nSignals.load() > 0 || m_bCompleted.load())
        return;
    if (bDiscarded) {
        if (EndsJobWhenDiscarded(dwMsgId))
            SignalJobAbortOnAppError(TAJOB_ERR_CANCELLED, "%s", tajobtext::kCancelled);
        return;
    }
    FollowEnginePeer();
    if (!m_pOwnerPeer) {
        SignalJobAbortOnAppError(TAJOB_ERR_NOT_CONNECTED, "%s", kNotConnected);
        return;
    }
    switch (dwMsgId) {
    case TAJOB_MSG_QUEUE_TIMEOUT:
        SignalJobAbortOnAppError(TAJOB_ERR_TIMEOUT, "%s", kTimedOut);
        break;
    case TAJOB_MSG_CANCEL:
        SignalJobAbortOnAppError(TAJOB_ERR_CANCELLED, "%s", tajobtext::kCancelled);
        break;
    case TAJOB_MSG_EXECUTE:
        if (m_pEngine && m_pEngine->GetTcCliModel() && GetTcClient())
            OnJobStart(false);
        else
            SignalJobAbortOnAppError(ZA50_ERR_NO_MODEL, "%s", kNoModel);
        break;
    default:
        break;
    }
}

void CTAJob_ZA50::StartWithConnectSerial()
{
    // The job runs now: its steps and completion see it as resumed on the client's current connection.
    m_nSuspend = 0;
    if (CTcClient* pClient = GetTcClient())
        m_dwConnectSerial = pClient->GetConnectSerial();
}

void CTAJob_ZA50::OnTransactionProcess(CVizuPeer*, tagSKEPTRANSACTION* pTrans)
{
    if (m_nSignals.load() > 0 || m_bCompleted.load())
        return;
    FollowEnginePeer();
    auto* pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
    if (!pPeer) {
        SignalJobAbortOnAppError(TAJOB_ERR_NOT_CONNECTED, "%s", kNotConnected);
        return;
    }
    OnJobTransactionProcess(pPeer, pTrans);
}

void CTAJob_ZA50::OnJobCompleted()
{
    if (m_pEngine && m_pEngine->GetTcCliModel() && GetTcClient())
        CTcJob::OnJobCompleted();
    else
        CVizuJob::OnJobCompleted();
}

BOOL CTAJob_ZA50::SendTalkingByPeer(tagSKEPTRANSACTION* pTalking, CTcPeer*)
{
    CTAClient5X* pClient = GetClient5X();
    Log(LOG_LV_DEBUG, kSending, GetClassName(), static_cast<void*>(pClient ? pClient->ToIClient() : nullptr),
        static_cast<void*>(ToIJob()), pTalking ? static_cast<unsigned>(pTalking->m_dwTransId) : 0u);
    auto* pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
    if (!pTalking || !pTalking->m_pReqMsg) {
        Log(LOG_LV_ERROR, "pTransaction or m_pReqMsg is NULL, pTransaction=0x%p", static_cast<void*>(pTalking));
        return FALSE;
    }
    const tagSKEPMSG* pReq = pTalking->m_pReqMsg;
    const unsigned nOptions = pReq->m_nBufSize > 5 ? pReq->m_pBuf[5] : 0;
    // The request's options and body may carry tokens and passwords: only their lengths are logged.
    if (nOptions && TC_REQ_HEAD + nOptions <= pReq->m_nBufSize)
        Log(LOG_LV_DEBUG, "Job %s, Option len=%u", GetClassName(), nOptions);
    Log(LOG_LV_DEBUG, "Job %s, Data len=%u", GetClassName(), static_cast<unsigned>(pReq->m_dwPacker));
    if (m_dwJobFlags & TCJOBF_COMPRESS)
        pTalking->m_wFlags |= SKEPTF_COMPRESS;
    if (m_dwJobFlags & TCJOBF_NOENCRYPT)
        pTalking->m_wFlags |= SKEPTF_NOENCRYPT;
    if (!pPeer) {
        if (auto* pOwner = dynamic_cast<CTAPeer*>(pTalking->m_pPeer))
            pOwner->DbgDiscardTATransaction(pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(TAJOB_ERR_NOT_CONNECTED, "%s", kNotConnected);
        return FALSE;
    }
    return pPeer->PackSendAndReleaseTransaction(pTalking, this);
}

bool CTAJob_ZA50::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!pTrans || (pTrans->m_eFuncState != SKEPFS_NORMAL && pTrans->m_eFuncState != SKEPFS_WRITTEN_NOANSWER) ||
        pTrans->m_eErrKind != SKEPEK_NONE) {
        const int nKind = pTrans ? static_cast<int>(pTrans->m_eErrKind) : VIZUJOB_ERR_APP;
        const int nCode = pTrans ? static_cast<int>(pTrans->m_dwErrCode) : ZA50_ERR_PACKET;
        SignalJobAbort(nKind, nCode, tajobtext::kTransportError, nKind, nCode);
        return false;
    }
    tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    if (!pAns || pAns->m_cbData == 0) {
        SignalJobAbortOnAppError(ZA50_ERR_PACKET, "%s", kBadPacket);
        return false;
    }
    if (!pPeer->UnpackTransaction(pTrans, pAns)) {
        SignalJobAbort(VIZUJOB_ERR_APP, ZA50_ERR_PACKET, "%s", tajobtext::kUnpackError);
        return false;
    }
    int nKind = 0, nCode = 0;
    char szText[1024] = {};
    if (!pPeer->OnTransactionErrorCheck(pTrans->m_wReqNo, pAns, nKind, nCode, szText, sizeof szText)) {
        SignalJobAbort(nKind, nCode, "%s", szText);
        return false;
    }
    return true;
}

void CTAJob_ZA50::FinishCall(int nReceived, CIXCommon& ds)
{
    if (nReceived != 2)
        return; // the receive step has ended the job
    const int nReturn = ds.GetReturnNo();
    if (nReturn < 0) {
        char szMessage[1024] = {};
        ds.GetErrmsg(szMessage, sizeof szMessage);
        SignalJobAbortOnAppError(nReturn, "%s", szMessage);
        return;
    }
    SignalJobSuccessCompleted("%s", "");
}

bool CTAJob_ZA50::LoadFromZEDIR(CTcParameterSet* pSet)
{
    if (!pSet) {
        SignalJobAbortOnAppError(ZA50_ERR_DATA, "%s", kNoParameters);
        return false;
    }
    if (m_pDictRef) {
        m_pDictRef->ReleaseDictInterface();
        m_pDictRef = nullptr;
    }
    CTcClient* pClient = GetTcClient();
    if (m_cFuncType >= kFuncTypes)
        clibReportVerify("src/applayer-5x/dediz/TcClient", 79, "cFuncType<ARRAYSIZE(m_apDicts)");
    else if (pClient)
        m_pDictRef = pClient->QueryDict(m_cFuncType);
    if (!m_pDictRef) {
        if (m_cFuncType < kFuncTypes)
            clibReportVerify("src/applayer-5x/tajobs5x", 420, "m_pDictRef!=__null");
        SignalJobAbortOnAppError(ZA50_ERR_PACKET, "%s", kBadZedir);
        return false;
    }
    CIXCommon ds(m_pDictRef->GetDict(), m_pDictRef->GetCache());
    const std::string name = FuncIdName(m_wFuncId);
    const char* lpszText = reinterpret_cast<const char*>(GetBody());
    if (!lpszText || GetBodyLength() == 0 || !ds.LoadFromZEDIR(true, name.c_str(), lpszText, GetBodyLength()) ||
        !ds.MoveToLine(1)) {
        SignalJobAbortOnAppError(ZA50_ERR_PACKET, "%s", kBadZedir);
        return false;
    }
    const unsigned short nFields = ds.GetFieldNum();
    std::vector<char> value(1024);
    for (unsigned short i = 0; i < nFields; ++i) {
        const unsigned short wId = ds.GetFieldIDAt(i);
        std::fill(value.begin(), value.end(), 0);
        // By id: the field-tag line's order need not be the dataset's column order.
        ds.GetItemValueFromID(wId, value.data(), static_cast<unsigned short>(value.size()));
        pSet->SetParameter(wId, value.data(), IsSecureField(wId));
    }
    OPENSSL_cleanse(value.data(), value.size());
    return true;
}

bool CTAJob_ZA50::SaveToZEDIR(CIXCommon* pDataset)
{
    const int nReturn = pDataset->GetReturnNo();
    if (nReturn < 0) {
        char szMessage[1024] = {};
        pDataset->GetErrmsg(szMessage, sizeof szMessage);
        SignalJobAbortOnAppError(nReturn, "%s", szMessage);
        return false;
    }
    const std::string name = FuncIdName(m_wFuncId);
    std::vector<char> buffer(ZA50_ZEDIR_BUFFER);
    for (;;) {
        unsigned int nLength = static_cast<unsigned int>(buffer.size());
        if (pDataset->SaveToZEDIR(false, name.c_str(), buffer.data(), nLength)) {
            SetBody(reinterpret_cast<const unsigned char*>(buffer.data()), std::min<unsigned>(nLength, buffer.size()));
            return true;
        }
        // Too small: the writer says how much it needs; the buffer doubles while that stays above it.
        const size_t nBigger = buffer.size() * 2;
        if (nLength <= buffer.size() || nLength >= nBigger || nBigger > kZedirMax) {
            SignalJobAbortOnAppError(ZA50_ERR_DATA, "%s", kConvertFailed);
            return false;
        }
        buffer.assign(nBigger, 0);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The classes

IMPLEMENT_RTCLASS(CTAJob_ZA50_Login, CTAJob_ZA50)

CTAJob_ZA50_Login::CTAJob_ZA50_Login() : CTAJob_ZA50(3006, 0)
{
    Log(LOG_LV_DEBUG, "CTAJob_ZA50_Login()");
}

CTAJob_ZA50_Login::~CTAJob_ZA50_Login()
{
    Log(LOG_LV_DEBUG, "~CTAJob_ZA50_Login()");
}

void CTAJob_ZA50_Login::SendServerInfo()
{
    m_dwKind = TCJOB_LOGIN;
    StartWithConnectSerial();
    CTcClient* pClient = GetTcClient();
    send_get_server_info(pClient->GetClientType(), pClient->m_dwClientFlags.load());
}

void CTAJob_ZA50_Login::OnJobStart(bool)
{
    SendServerInfo();
}

bool CTAJob_ZA50_Login::OnJobTransactionProcess(CTAPeer*, tagSKEPTRANSACTION* pTrans)
{
    handle_connect_login(GetTcPeer(), pTrans);
    return m_nErrType == 0;
}

IMPLEMENT_RTCLASS(CTAJob_ZA50_RawCall, CTAJob_ZA50)

CTAJob_ZA50_RawCall::CTAJob_ZA50_RawCall() : CTAJob_ZA50(3012, 0)
{
    Log(LOG_LV_DEBUG, "CTAJob_ZA50_RawCall()");
}

CTAJob_ZA50_RawCall::~CTAJob_ZA50_RawCall()
{
    Log(LOG_LV_DEBUG, "~CTAJob_ZA50_RawCall()");
}

void CTAJob_ZA50_RawCall::OnJobStart(bool)
{
    m_dwKind = TCJOB_RAWCALL;
    StartWithConnectSerial();
    send_rawcall(TCTALK_RAWCALL, m_wFuncId, &m_Request);
}

bool CTAJob_ZA50_RawCall::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CTAJob_ZA50::OnJobTransactionProcess(pPeer, pTrans))
        return false;
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    if (recv_rawcall(pTrans, &ds) != 2)
        return false;
    // A raw answer is no dataset (an empty one would read as return code -1): its own words decide, the return
    // code and the length of the data that follows, and the data becomes the job's body.
    const tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    const unsigned char* lpBody = pAns->m_pBuf + TC_ANS_HEAD;
    const unsigned cbBody = std::min<unsigned>(pAns->m_dwPacker, pAns->m_nBufSize - TC_ANS_HEAD);
    const unsigned cbData = cbBody >= 8 ? security::readLe32(lpBody + 4) : 0;
    if (cbBody < 8 || cbData > cbBody - 8) {
        SignalJobAbortOnAppError(ZA50_ERR_PACKET, "%s", kBadPacket);
        return false;
    }
    const int nReturn = static_cast<int>(security::readLe32(lpBody));
    if (nReturn < 0) {
        SignalJobAbortOnAppError(nReturn, "%s", "");
        return false;
    }
    SetBody(lpBody + 8, cbData);
    SignalJobSuccessCompleted("%s", "");
    return true;
}

IMPLEMENT_RTCLASS(CTAJob_ZA50_SimpCall, CTAJob_ZA50)

CTAJob_ZA50_SimpCall::CTAJob_ZA50_SimpCall() : CTAJob_ZA50(3013, 0)
{
    Log(LOG_LV_DEBUG, "CTAJob_ZA50_SimpCall()");
}

CTAJob_ZA50_SimpCall::~CTAJob_ZA50_SimpCall()
{
    Log(LOG_LV_DEBUG, "~CTAJob_ZA50_SimpCall()");
}

void CTAJob_ZA50_SimpCall::OnJobStart(bool)
{
    m_dwKind = TCJOB_SIMPCALL;
    StartWithConnectSerial();
    send_simpcall(TCTALK_SIMPCALL, m_cFuncType, m_wFuncId, &m_Request);
}

bool CTAJob_ZA50_SimpCall::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CTAJob_ZA50::OnJobTransactionProcess(pPeer, pTrans))
        return false;
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    FinishCall(recv_simpcall(pTrans, &ds), ds);
    return true;
}

IMPLEMENT_RTCLASS(CTAJob_ZA50_FuncCall, CTAJob_ZA50)

CTAJob_ZA50_FuncCall::CTAJob_ZA50_FuncCall() : CTAJob_ZA50(4000, 0)
{
    Log(LOG_LV_DEBUG, "CTAJob_ZA50_FuncCall()");
}

CTAJob_ZA50_FuncCall::~CTAJob_ZA50_FuncCall()
{
    Log(LOG_LV_DEBUG, "~CTAJob_ZA50_FuncCall()");
}

void CTAJob_ZA50_FuncCall::OnJobStart(bool)
{
    m_dwKind = TCJOB_FUNCCALL;
    StartWithConnectSerial();
    send_funccall(TCTALK_FUNCCALL, m_cFuncType, m_wFuncId, &m_Request);
}

bool CTAJob_ZA50_FuncCall::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CTAJob_ZA50::OnJobTransactionProcess(pPeer, pTrans))
        return false;
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    FinishCall(recv_funccall(pTrans, &ds, false), ds);
    return true;
}

IMPLEMENT_RTCLASS(CTAJob_ZA50_Login_ZEDIR, CTAJob_ZA50_Login)

CTAJob_ZA50_Login_ZEDIR::CTAJob_ZA50_Login_ZEDIR()
{
    Log(LOG_LV_DEBUG, "CTAJob_ZA50_Login_ZEDIR()");
}

CTAJob_ZA50_Login_ZEDIR::~CTAJob_ZA50_Login_ZEDIR()
{
    Log(LOG_LV_DEBUG, "~CTAJob_ZA50_Login_ZEDIR()");
}

void CTAJob_ZA50_Login_ZEDIR::OnJobStart(bool)
{
    m_dwKind = TCJOB_LOGIN;
    CTcClient* pClient = GetTcClient();
    CTcParameterSet* pSet = pClient->GetParameterSet();
    if (!LoadFromZEDIR(pSet))
        return;
    char szAccount[64] = {}, szFirst[64] = {}, szSecond[64] = {};
    const BYTE cType = static_cast<BYTE>(pSet->GetLongParameter(125, 8));
    pSet->GetParameter(120, szAccount, sizeof szAccount, "");
    pSet->GetParameter(134, szFirst, sizeof szFirst, "");
    pSet->GetParameter(138, szSecond, sizeof szSecond, "");
    pClient->SetClientAccount(cType, szAccount, szFirst, szSecond);
    OPENSSL_cleanse(szFirst, sizeof szFirst);
    OPENSSL_cleanse(szSecond, sizeof szSecond);
    SendServerInfo();
}

bool CTAJob_ZA50_Login_ZEDIR::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    const DWORD dwTalking = pTrans ? pTrans->m_dwCallerValue : 0;
    if (!CTAJob_ZA50_Login::OnJobTransactionProcess(pPeer, pTrans) || dwTalking != TCTALK_LOGIN)
        return false;
    CTcResultSet* pResult = GetTcResultSet();
    CIXCommon* pDataset = pResult ? pResult->GetTIXCommon() : nullptr;
    if (!pDataset) {
        SignalJobAbortOnAppError(ZA50_ERR_DATA, "%s", kDataError);
        return false;
    }
    return SaveToZEDIR(pDataset);
}

IMPLEMENT_RTCLASS(CTAJob_ZA50_ZEDIR, CTAJob_ZA50)

CTAJob_ZA50_ZEDIR::CTAJob_ZA50_ZEDIR() : CTAJob_ZA50(4000, 0)
{
    Log(LOG_LV_DEBUG, "CTAJob_ZA50_ZEDIR()");
}

CTAJob_ZA50_ZEDIR::~CTAJob_ZA50_ZEDIR()
{
    Log(LOG_LV_DEBUG, "~CTAJob_ZA50_ZEDIR()");
}

void CTAJob_ZA50_ZEDIR::OnJobStart(bool)
{
    m_dwKind = TCJOB_FUNCCALL;
    StartWithConnectSerial();
    if (!LoadFromZEDIR(&m_Request))
        return;
    send_funccall(TCTALK_FUNCCALL, m_cFuncType, m_wFuncId, &m_Request);
}

bool CTAJob_ZA50_ZEDIR::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CTAJob_ZA50::OnJobTransactionProcess(pPeer, pTrans))
        return false;
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    if (recv_funccall(pTrans, &ds, false) != 2)
        return false;
    if (SaveToZEDIR(&ds))
        SignalJobSuccessCompleted("%s", "");
    return true;
}

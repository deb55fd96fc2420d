/*
 * Builds the requests of the three connect steps and of the remote call, and reads their answers.
 * The connect jobs fill a body of fixed length at fixed offsets. A remote call is prepared in two
 * stages: Execute() writes the user, the call's description and its arguments into the job's own
 * buffer, then OnJobStart() reports a failed preparation or adds the options and sends. Answer
 * fragments are joined in m_Answer, which m_pBody then points into. The user reference, the
 * transaction id and the load count are each cleared as they are taken, so that completion and
 * destructor can both ask for them.
 */
#include "rudiv/src/applayer-rpc/TAJobRPC.h"

#include "rorezavo/sequence.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RpcUserRegistry.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer-rpc/TAClientRPC.h"
#include "rudiv/src/applayer/InetRequest.h"

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace inetjob;

namespace {

constexpr char kNoUser[] = "RPC check Vritual user";
constexpr char kSequenceFailed[] = "MakeRPCInvokeSequence Failed";
constexpr int kErrJob = 10003;
constexpr unsigned kPasswordRoom = 128;
constexpr unsigned kCodePage = 936;
// The limit for a joined answer in bytes, at first 64 << 20 = 67108864. It is atomic because it is
// shared by all calls and can be changed while they run.
std::atomic<size_t> g_nMaxAnswer{64u << 20};

// A request with room for a body of nBody bytes, zero-filled and its length set; false (the job has failed)
// without one.
bool AllocBody(CTAOriginJob& job, unsigned short wReqNo, int eBufType, unsigned char cEncrypt, unsigned nBody,
               tagREQUEST& request)
{
    if (!AllocRequest(job, wReqNo, eBufType, 0, cEncrypt, request))
        return false;
    // The request already exists here, so it is discarded before the job is failed; the caller
    // only has to return.
    if (request.nRoom < nBody) {
        request.Discard();
        job.SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return false;
    }
    // Fields the caller leaves out, such as the login's texts when there is no identity, go out as
    // zeros.
    memset(request.lpBody, 0, nBody);
    request.SetBodyLength(nBody);
    return true;
}

// The first 16 bytes of a good answer tell the peer its Internet address, unless it knows one already.
void LearnInternetAddress(CTAPeer* pPeer, const unsigned char* lpBody, unsigned nBody)
{
    // The first answer with an address wins. If the touch has filled it, the session key's answer
    // changes nothing; if the touch's body was shorter than 16 bytes, the session key's answer
    // gets its chance.
    if (pPeer && lpBody && nBody >= 16 && IsZero(pPeer->m_ProxyReportedAddr.m_cbAddr, 16))
        memcpy(pPeer->m_ProxyReportedAddr.m_cbAddr, lpBody, 16);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Connect steps

IMPLEMENT_RTCLASS(CTAJob_RPCTouch, CTABinaryJob)

CTAJob_RPCTouch::CTAJob_RPCTouch()
{
    Log(LOG_LV_DEBUG, "CTAJob_RPCTouch()");
}

CTAJob_RPCTouch::~CTAJob_RPCTouch()
{
    Log(LOG_LV_DEBUG, "~CTAJob_RPCTouch()");
}

void CTAJob_RPCTouch::OnJobStart(bool)
{
    CTAIdentity* pIdentity = IdentityOf(*this);
    tagREQUEST request;
    if (!AllocBody(*this, 4561, SPREADBUF_SMALL, 0, kBodyLength, request))
        return;
    unsigned char* lpBody = request.lpBody;
    // The layout is fixed: device from 0, local address 16 to 31, MAC 32 to 37, build name from
    // 38, client type 54 to 55, client version 56 to 59. kBodyLength must therefore be at least
    // 60, and without an identity the texts are empty and the numbers 0.
    PutShortText(lpBody, pIdentity ? pIdentity->GetDevice() : "");
    memcpy(lpBody + 16, request.pPeer->m_LocalAddr.m_cbAddr, 16);
    memcpy(lpBody + 32, request.pPeer->m_LocalMac.m_cbAddr, 6);
    PutShortText(lpBody + 38, pIdentity ? pIdentity->GetBuildName() : "");
    PutLe(lpBody + 54, pIdentity ? pIdentity->GetClientType() : 0, 2);
    PutLe(lpBody + 56, pIdentity ? pIdentity->GetClientVer() : 0, 4);
    SendTransactionByPeer(request.pTrans, request.pPeer);
}

void CTAJob_RPCTouch::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    // The base goes first because the body and the finished state are looked at only after it.
    // m_bRead keeps a further run from handling the same answer twice.
    if (IsFinished() || !m_bCompleteWhenProcessed || m_bRead)
        return;
    m_bRead = true;
    if (CTAClient* pClient = GetTAClient())
        pClient->SetLogoutOnClose();
    LearnInternetAddress(pPeer, m_pBody, m_nBody);
}

IMPLEMENT_RTCLASS(CTAJob_RPCSessionKey, CTABinaryJob)

CTAJob_RPCSessionKey::CTAJob_RPCSessionKey()
{
    Log(LOG_LV_DEBUG, "CTAJob_RPCSessionKey()");
}

CTAJob_RPCSessionKey::~CTAJob_RPCSessionKey()
{
    Log(LOG_LV_DEBUG, "~CTAJob_RPCSessionKey()");
}

void CTAJob_RPCSessionKey::OnJobStart(bool)
{
    tagREQUEST request;
    if (!AllocBody(*this, 4562, SPREADBUF_HUGE, 0, kBodyLength, request))
        return;
    // This is the address learned from the touch's answer; it is still all zero if that answer
    // brought none.
    memcpy(request.lpBody, request.pPeer->m_ProxyReportedAddr.m_cbAddr, 16);
    SendTransactionByPeer(request.pTrans, request.pPeer);
}

void CTAJob_RPCSessionKey::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    if (IsFinished() || !m_bCompleteWhenProcessed || m_bRead)
        return;
    m_bRead = true;
    LearnInternetAddress(pPeer, m_pBody, m_nBody);
}

IMPLEMENT_RTCLASS(CTAJob_RPCLogin, CTABinaryJob)

CTAJob_RPCLogin::CTAJob_RPCLogin()
{
    Log(LOG_LV_DEBUG, "CTAJob_RPCLogin()");
}

CTAJob_RPCLogin::~CTAJob_RPCLogin()
{
    Log(LOG_LV_DEBUG, "~CTAJob_RPCLogin()");
}

void CTAJob_RPCLogin::LogRequestData()
{
    // The login's body carries the password, so only its length is written to the log.
    Log(LOG_LV_DEBUG, "Job %s, Data len=%u", GetClassName(), m_nBody);
}

void CTAJob_RPCLogin::OnJobStart(bool)
{
    CTAIdentity* pIdentity = IdentityOf(*this);
    auto* pClient = dynamic_cast<CTAClientRPC*>(GetTAClient());
    tagREQUEST request;
    if (!AllocBody(*this, 4563, SPREADBUF_SMALL, pIdentity ? pIdentity->GetEncryptLv() : 0, kBodyLength, request))
        return;
    unsigned char* lpBody = request.lpBody;
    PutLe(lpBody, pClient ? pClient->GetServerID() : 0, 4);
    char szPassword[kPasswordRoom + 1] = {};
    if (pIdentity) {
        PutShortText(lpBody + 4, pIdentity->GetLoginID());
        unsigned nPassword = kPasswordRoom;
        pIdentity->GetLoginPass(szPassword, &nPassword);
        // nPassword goes in as the room and comes back as the length. Clamping it keeps the
        // terminator inside the array: a reported length of 128 or more puts the zero at index
        // 128, the last of the 129 bytes.
        szPassword[nPassword < kPasswordRoom ? nPassword : kPasswordRoom] = 0;
        PutShortText(lpBody + 20, szPassword);
    }
    memset(szPassword, 0xFF, sizeof szPassword);
    SendTransactionByPeer(request.pTrans, request.pPeer);
}

// ---------------------------------------------------------------------------------------------------------------
// Remote call

IMPLEMENT_RTCLASS(CTAJob_RPCInvoke, CTABinaryJob)

CTAJob_RPCInvoke::CTAJob_RPCInvoke()
{
    Log(LOG_LV_DEBUG, "CTAJob_RPCInvoke()");
    m_RI.InitIfNotValid();
}

CTAJob_RPCInvoke::~CTAJob_RPCInvoke()
{
    Log(LOG_LV_DEBUG, "~CTAJob_RPCInvoke()");
    DropUser("~CTAJob_RPCInvoke");
    // A call released before the engine routed it still leaves the load figure and the transaction map.
    OnJobFinished();
    if (const uint32_t dwTransID = TakeTransID())
        if (m_pEngine)
            m_pEngine->RpcUsers().RemoveTransID(dwTransID);
}

void CTAJob_RPCInvoke::DropUser(const char* lpszTag)
{
    if (CTARpcUserInfo* pUser = TakeUser())
        pUser->DelRef(lpszTag);
}

CTARpcUserInfo* CTAJob_RPCInvoke::TakeUser()
{
    // The reference passes to the caller, who must call DelRef on it; a second call gets null.
    CTARpcUserInfo* pUser = m_pUser;
    m_pUser = nullptr;
    return pUser;
}

uint32_t CTAJob_RPCInvoke::TakeTransID()
{
    // The exchange lets just one caller have the id. Zero means that no entry is to be removed.
    return m_dwTransID.exchange(0);
}

CTAJob_RPCInvoke::enumCALLTYPE CTAJob_RPCInvoke::CallTypeOf(const char* lpszText)
{
    if (!lpszText)
        return CT_NONE;
    if (strcmp(lpszText, "CT_TQL") == 0)
        return CT_TQL;
    if (strcmp(lpszText, "CT_TJS") == 0)
        return CT_TJS;
    if (strcmp(lpszText, "CT_IX") == 0)
        return CT_IX;
    // The match is case-sensitive. The setters take CT_NONE as a refusal and keep the type they
    // have.
    return CT_NONE;
}

void CTAJob_RPCInvoke::SetRPCName(const char* lpszName)
{
    // A name too long for m_szName is cut, and a null name becomes empty, with which Execute()
    // starts nothing.
    snprintf(m_szName, sizeof m_szName, "%s", lpszName ? lpszName : "");
    // The route's settings are looked up by the name just stored, so the job needs its client
    // before the name is set; otherwise m_RI stays as it was.
    if (CTAClient* pClient = GetTAClient())
        pClient->GetRIInfo(m_RI, m_szName);
}

void CTAJob_RPCInvoke::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "Body") == 0) {
        // Five arguments in this order: user id, call type, call name, body, body length. They are
        // read before the type is checked, and an unknown type leaves the whole job unchanged
        // rather than half set.
        const unsigned dwVUID = va_arg(args, unsigned);
        const char* lpszType = va_arg(args, const char*);
        const char* lpszCall = va_arg(args, const char*);
        const unsigned char* lpBody = va_arg(args, const unsigned char*);
        const unsigned nBody = va_arg(args, unsigned);
        const enumCALLTYPE eType = CallTypeOf(lpszType);
        if (eType == CT_NONE)
            return;
        m_dwVUID = dwVUID;
        m_eCallType = eType;
        SetRPCName(lpszCall);
        SetBody(lpBody, nBody);
    } else if (strcmp(lpszName, "VUserID") == 0) {
        m_dwVUID = va_arg(args, unsigned);
    } else if (strcmp(lpszName, "CallType") == 0) {
        const enumCALLTYPE eType = CallTypeOf(va_arg(args, const char*));
        if (eType != CT_NONE)
            m_eCallType = eType;
    } else if (strcmp(lpszName, "InvokeName") == 0) {
        SetRPCName(va_arg(args, const char*));
    } else if (strcmp(lpszName, "JNIBody") == 0) {
        const unsigned char* lpBody = va_arg(args, const unsigned char*);
        const unsigned nBody = va_arg(args, unsigned);
        SetBody(lpBody, nBody);
    } else if (strcmp(lpszName, "OptionRIJS") == 0) {
        SetOptionRIJS(m_RI, args);
    } else {
        CTABinaryJob::_set(lpszKey, args);
    }
}

void CTAJob_RPCInvoke::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    Log(LOG_LV_DEBUG, "CTAJob_RPCInvoke::_get, %s", lpszName);
    // The caller must pass a valid destination. "Name" hands out the job's own buffer, so the text
    // changes with the next name and ends with the job.
    if (strcmp(lpszName, "VUserID") == 0) {
        *va_arg(args, unsigned*) = m_dwVUID;
    } else if (strcmp(lpszName, "Name") == 0) {
        *va_arg(args, const char**) = m_szName;
    } else if (strcmp(lpszName, "OptionRIJS") == 0) {
        GetOptionRIJS(m_RI, args);
    } else {
        CTABinaryJob::_get(lpszKey, args);
    }
}

void CTAJob_RPCInvoke::FormatAP(char (&szAP)[16], uint32_t dwServerId, uint32_t dwVUID)
{
    // Server 0x12 and user 0x3456 give "001200003456". Up to server id 0xFFFF the text has exactly
    // twelve characters, the four and eight that the push parser's DecodeAP expects.
    snprintf(szAP, sizeof szAP, "%04X%08X", dwServerId, dwVUID);
}

bool CTAJob_RPCInvoke::MakeRPCInvokeSequence(CSequence& out, unsigned int dwVUID, enumCALLTYPE eType,
                                             const char* lpszName, const unsigned char* lpBody, unsigned int nBody)
{
    // A repeated Execute() would otherwise overwrite m_pUser and lose the reference of the run
    // before.
    DropUser("MakeRPCInvokeSequence");
    auto* pClient = dynamic_cast<CTAClientRPC*>(GetTAClient());
    CRIZaduze* pEngine = pClient ? pClient->GetEngine() : nullptr;
    // Not reported as a sequence failure: m_pUser is null by now, and OnJobStart() refuses the
    // call for that reason.
    if (!pEngine)
        return true;
    m_pUser = pEngine->RpcUsers().GetRpcUser(dwVUID);
    if (!m_pUser)
        return true; // the start refuses the call: no user
    const DWORD nUserAt = out.BeginSection();
    unsigned nUser = 0;
    // With the cursor at or past the capacity the rest is 0; a plain unsigned subtraction could
    // wrap to a huge room.
    const DWORD nRest = out.GetCapacity() > out.GetCursor() ? out.GetCapacity() - out.GetCursor() : 0;
    if (!m_pUser->SerializeUserW(out.GetBuffer() + out.GetCursor(), nRest, nUser))
        Log(LOG_LV_ERROR, "pRpcUserInfo->SerializeUserW(pRest,cbRest,cbUserSection)");
    // The user was serialised straight into the buffer without the sequence knowing, so the cursor
    // has to be moved over those nUser bytes before the section is closed.
    if (!out.WriteBlank(nUser))
        Log(LOG_LV_ERROR, "ReqSequence.WriteBlank(cbUserSection)");
    out.EndSection(nUserAt);

    char szAP[16] = {};
    FormatAP(szAP, pClient->GetServerID(), dwVUID);
    const DWORD nCallAt = out.BeginSection();
    // The fields are written one after another without names, so their order and types are the
    // format. The casts on the call type and the two zeros fix the type that is written and must
    // stay.
    out.WriteValue(pClient->GetFromExtern());
    out.WriteString(pClient->GetDomain().c_str());
    out.WriteString(szAP);
    out.WriteValue(static_cast<uint8_t>(eType));
    out.WriteValue(pClient->GetPartition());
    out.WriteValue(pClient->GetMSFlag());
    out.WriteString(lpszName);
    out.WriteValue(m_pUser->m_dwCodePage);
    out.WriteValue(uint32_t(0));
    out.WriteValue(uint32_t(0));
    std::string ri;
    int nText = 0;
    // The first SaveJsonMem call has no buffer and only yields the size, the second fills the
    // text. If either fails, ri ends up empty and is still written, so that the field keeps its
    // place.
    if (m_RI.root && JsonApi::JsonVariantChildCount(m_RI.root) > 0 &&
        m_RI.SaveJsonMem(true, nullptr, 0, &nText, kCodePage, kCodePage) && nText > 0) {
        ri.assign(static_cast<size_t>(nText), '\0');
        int nWritten = 0;
        if (!m_RI.SaveJsonMem(true, reinterpret_cast<unsigned char*>(ri.data()), nText, &nWritten, kCodePage,
                              kCodePage))
            ri.clear();
        // Cuts the text at its first zero byte, so a terminator counted in nText is not kept as
        // part of the string. strnlen stays within the buffer even if there is none.
        ri.resize(strnlen(ri.c_str(), ri.size()));
    }
    out.WriteString(ri.c_str());
    out.EndSection(nCallAt);
    // The arguments follow the closed call section. A null body is written with length 0, whatever
    // nBody says.
    out.WriteBuffer(lpBody, lpBody ? nBody : 0);
    // The single writes above are not checked; this one test at the end catches a request that did
    // not fit.
    return !out.IsOverflow();
}

void CTAJob_RPCInvoke::Execute()
{
    // Without a type and a name nothing is built or started, and no error is signalled here.
    if (m_eCallType == CT_NONE || !m_szName[0])
        return;
    Log(LOG_LV_DEBUG, "CTAJob_RPCInvoke::Execute(), %u,%u,%s", m_dwVUID, unsigned(m_eCallType), m_szName);
    // The call's arguments may hold the user's secrets: their length only.
    Log(LOG_LV_DEBUG, "Job %s, Data len=%u", GetClassName(), m_nBody);
    CSequence out(m_cbRequest, sizeof m_cbRequest, 0);
    // The request is complete from here on: a body, type or option set after Execute() no longer
    // reaches it. A failure is only remembered, and OnJobStart() reports it.
    m_bRequestFailed = !MakeRPCInvokeSequence(out, m_dwVUID, m_eCallType, m_szName, m_pBody, m_nBody);
    m_nRequest = out.GetCursor();
    Log(LOG_LV_DEBUG, "CTAJob_RPCInvoke::Execute()");
    CTABinaryJob::Execute();
}

void CTAJob_RPCInvoke::OnJobStart(bool)
{
    auto* pClient = dynamic_cast<CTAClientRPC*>(GetTAClient());
    if (!pClient || !m_pUser) {
        SignalJobAbortOnAppError(kErrJob, "%s", kNoUser);
        return;
    }
    if (m_bRequestFailed) {
        SignalJobAbortOnAppError(kErrJob, "%s", kSequenceFailed);
        return;
    }
    unsigned char cbOptions[kOptionsRoom] = {};
    CSequence options(cbOptions, sizeof cbOptions, 0);
    const DWORD nAt = options.BeginSection();
    options.WriteString(pClient->GetDomain().c_str());
    options.WriteString(m_szName);
    options.WriteValue(m_pUser->m_cZoneID);
    options.WriteValue(m_pUser->m_wEntryPoint);
    options.WriteValue(m_pUser->m_dwUOrgID);
    options.EndSection(nAt);
    // The length is passed on as an unsigned char, so kMaxOptions must not exceed 255: a length of
    // 260 would become 4 in the cast below.
    if (options.IsOverflow() || options.GetCursor() > kMaxOptions) {
        SignalJobAbortOnAppError(kErrOptions, "%s", kOptionsTooLarge);
        return;
    }
    CTAIdentity* pIdentity = pClient->m_pIdentity;
    tagREQUEST request;
    if (!AllocRequest(*this, 4565, SPREADBUF_HUGE, static_cast<unsigned char>(options.GetCursor()),
                      pIdentity ? pIdentity->GetEncryptLv() : 0, request))
        return;
    // Both copies below rely on this check. The request is discarded before the job is failed,
    // since it will not be sent.
    if (!request.lpOptions || request.nOptions < options.GetCursor() || m_nRequest > request.nRoom) {
        request.Discard();
        SignalJobAbortOnAppError(kErrBody, "%s", kBodyTooLarge);
        return;
    }
    memcpy(request.lpOptions, cbOptions, options.GetCursor());
    memcpy(request.lpBody, m_cbRequest, m_nRequest);
    request.SetBodyLength(m_nRequest);
    // The call counts and its user is mapped before the request leaves, so that neither an early answer nor a
    // push about the call can come first.
    const uint32_t dwTransID = request.pTrans->m_dwTransId;
    m_dwTransID = dwTransID;
    // The flag makes a job count once even if it is started again, and OnJobFinished() takes back
    // only what was counted here.
    if (!m_bCounted.exchange(true))
        pClient->CallStarted();
    if (CRIZaduze* pEngine = pClient->GetEngine())
        pEngine->RpcUsers().NewTransID(dwTransID, m_pUser);
    SendTransactionByPeer(request.pTrans, request.pPeer);
}

void CTAJob_RPCInvoke::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    // After an error found by the base no fragment is joined; the messages are then searched only
    // for route options, further down.
    const bool bError = m_nErrType != 0;
    if (!bError && pPeer) {
        for (tagSKEPMSG* pMsg = m_pMsgChain; pMsg; pMsg = pMsg->m_pNext) {
            unsigned char* lpOptions = nullptr;
            unsigned char* lpBody = nullptr;
            unsigned int nOptions = 0, nRaw = 0;
            if (!pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nRaw))
                continue;
            const size_t nAt = static_cast<size_t>(lpBody - pMsg->m_pBuf);
            // Subtracting after the first test avoids a sum that could wrap. With a buffer of 100
            // and the body at 60, an nRaw of 50 exceeds the remaining 40 and is set to 0; a body
            // pointer before the buffer gives a huge nAt and fails the first test.
            if (nAt > pMsg->m_nBufSize || nRaw > pMsg->m_nBufSize - nAt)
                nRaw = 0; // refused by the base already; nothing is read past the buffer
            m_nFragNo = static_cast<int>(pMsg->m_dwLevel);
            Log(LOG_LV_DEBUG, "\tCTAJob_RPCInvoke<0x%p>:\tRecv Fragment=%d, Data Size=%u", static_cast<void*>(this),
                m_nFragNo, nRaw);
            // After a fragment of 100 bytes m_Answer holds 101, so nJoined is 100; a next one of
            // 50 makes 150 bytes and a new terminator.
            const size_t nJoined = m_Answer.empty() ? 0 : m_Answer.size() - 1; // without its terminating zero
            // An answer of exactly the limit is still accepted. Beyond it the partial answer is
            // dropped, and m_pBody has to be cleared with it because it points into m_Answer.
            if (nJoined + nRaw > GetMaxAnswer()) {
                m_Answer.clear();
                m_pBody = nullptr;
                m_nBody = 0;
                RemovePumpedMsg();
                SignalJobAbortOnAppError(TAJOB_ERR_UNPACK, "%s", tajobtext::kUnpackError);
                return;
            }
            // The old terminator must go before the next bytes are added, or a zero would stay in
            // the middle of the answer.
            if (!m_Answer.empty())
                m_Answer.pop_back();
            if (nRaw)
                m_Answer.insert(m_Answer.end(), lpBody, lpBody + nRaw);
            m_Answer.push_back(0);
            // Set anew for each fragment, because inserting may move the vector's storage; a body
            // pointer kept from an earlier notification may then no longer be valid. The length
            // leaves out the terminator.
            m_pBody = m_Answer.data();
            m_nBody = static_cast<unsigned>(m_Answer.size() - 1);
            // The final answer's options may name the route's router cluster.
            if (pMsg->m_dwLevel >= 100 && lpOptions && nOptions && m_szName[0])
                if (CTAClient* pClient = GetTAClient())
                    pClient->UpdateRIInfo(m_szName, lpOptions, nOptions);
            // The notification comes once per fragment, and the body it sees is the whole answer
            // so far, not just the new piece.
            CallJobNotify();
        }
        // The joined messages are removed so that the next run does not append them a second time.
        RemovePumpedMsg();
        if (!m_bCompleteWhenProcessed)
            return;
    }
    if (!bError)
        return;
    CTAClient* pClient = GetTAClient();
    if (!pClient)
        return;
    // For these three codes the route is first updated without options. This must stay ahead of
    // the loop below, so that options carried by the answer itself are applied last.
    if (m_nErrCode == -7431 || m_nErrCode == -7430 || m_nErrCode == -7429)
        pClient->UpdateRIInfo(m_szName, nullptr, 0);
    // An answer that ends the call with an error may still name the route's router cluster.
    if (pPeer && m_szName[0]) {
        for (tagSKEPMSG* pMsg = m_pMsgChain; pMsg; pMsg = pMsg->m_pNext) {
            unsigned char* lpOptions = nullptr;
            unsigned char* lpBody = nullptr;
            unsigned int nOptions = 0, nRaw = 0;
            if (pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nRaw) && lpOptions && nOptions)
                pClient->UpdateRIInfo(m_szName, lpOptions, nOptions);
        }
    }
}

size_t CTAJob_RPCInvoke::GetMaxAnswer()
{
    // Read again for each fragment, so a changed limit also applies to calls already receiving
    // their answer.
    return g_nMaxAnswer.load();
}

void CTAJob_RPCInvoke::SetMaxAnswer(size_t nBytes)
{
    g_nMaxAnswer.store(nBytes);
}

void CTAJob_RPCInvoke::OnJobFinished()
{
    // Both the end of the job and the destructor may come here. Only the first finds the flag set,
    // and a call that was refused before sending was not counted, so the load figure is lowered
    // once per counted call.
    if (!m_bCounted.exchange(false))
        return;
    if (auto* pClient = dynamic_cast<CTAClientRPC*>(GetTAClient()))
        pClient->CallEnded();
}

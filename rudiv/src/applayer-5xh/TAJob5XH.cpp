/*
 * Runs the key exchange and the business calls of the HTTP-carried client. Each start method gets
 * the typed client, prepares a payload and hands it to SendRequest, which allocates, fills,
 * enciphers when asked and sends one transaction. Each process method lets the binary base collect
 * the answer, then judges it and either leaves the job to complete or turns it into an answer
 * failure. The order of the jobs matters: the touch stores the server's key on the peer, the shake
 * needs that key and installs the session key, and a call refuses to start until the shake has
 * marked the session secure.
 */
#include "rudiv/src/applayer-5xh/TAJob5XH.h"

#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer-5xh/Http5xhCodec.h"
#include "rudiv/src/applayer-5xh/Http5xhTexts.h"
#include "rudiv/src/applayer-5xh/TAClient5XH.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kErrAnswer = 4;
constexpr char kTouchPath[] = "/Session.dll?CMD=ssltouch";
constexpr char kShakePath[] = "/Session.dll?CMD=sslshake";
constexpr char kCallPath[] = "/Trade.dll?";
// "服务器公钥不符" in GBK: the touch delivered another key than the pinned one.
constexpr char kKeyNotPinned[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xB9\xAB\xD4\xBF\xB2\xBB\xB7\xFB";

// Both texts must be non-null, which is why the callers test the key first.
bool Is(const char* lpszKey, const char* lpszName)
{
    return strcmp(lpszKey, lpszName) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Shared steps

CTAClient5XH* CTA5xhBinaryJob::StartOn5xhClient()
{
    // The cast gives null both for a job without a client and for a client of another kind, so one
    // test covers the two.
    auto* pClient = dynamic_cast<CTAClient5XH*>(GetTAClient());
    if (!pClient)
        SignalJobAbortOnAppError(TAJOB_ERR_NOT_CONNECTED, "%s", texts5xh::kWrongClient);
    return pClient;
}

CTAPeer* CTA5xhBinaryJob::JobPeer() const
{
    return dynamic_cast<CTAPeer*>(m_pOwnerPeer);
}

// Allocates, copies, enciphers and sends, in that order. The payload area comes back zero-filled,
// so the bytes behind the copied payload already are the padding, and nPadded must be at least the
// payload's size. With 24-byte blocks a payload of 30 bytes travels in 48, the last 18 of them
// zero.
bool CTA5xhBinaryJob::SendRequest(CTAClient5XH* pClient, const char* lpszPath, const std::string& payload,
                                  unsigned nPadded, bool bEncrypt)
{
    CTAPeer* pPeer = JobPeer();
    unsigned char* lpPayload = nullptr;
    int nErrCode = 0;
    const char* lpszErrText = nullptr;
    tagSKEPTRANSACTION* pTrans =
        pClient->AllocRequest(pPeer, TA5XH_REQ_CALL, lpszPath, nPadded, lpPayload, nErrCode, lpszErrText);
    if (!pTrans) {
        SignalJobAbortOnAppError(nErrCode, "%s", lpszErrText);
        return false;
    }
    // The touch passes an empty payload and a padded length of 0, so it has nothing to copy.
    if (!payload.empty())
        memcpy(lpPayload, payload.data(), payload.size());
    if (bEncrypt && !pClient->Encrypt(pPeer, lpPayload, nPadded)) {
        // A transaction that will not be sent has to go back to the peer here, before the job is
        // ended.
        pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        SignalJobAbortOnAppError(TA5XH_ERR_REQUEST, "%s", texts5xh::kKeyEncrypt);
        return false;
    }
    SendTransactionByPeer(pTrans, pPeer);
    return true;
}

// The base call may still be waiting for more of the answer or may have ended the job itself.
// Callers must return at once on false, because the body is then not ready to be judged.
bool CTA5xhBinaryJob::AnswerComplete(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    return m_bCompleteWhenProcessed && !IsFinished();
}

void CTA5xhBinaryJob::FailAnswer(int nCode, const std::string& text)
{
    // The mark is withdrawn before the abort, so that a failed job is no longer due to complete
    // after processing.
    m_bCompleteWhenProcessed = false;
    SignalJobAbort(kErrAnswer, nCode, "%s", text.c_str());
}

// The size is tested first, so that the later tests see a body with a whole inner header. A body
// of 19 bytes is refused as badly formatted, 20 and 4096 pass this step, and 4097 is refused
// again.
bool CTA5xhBinaryJob::CheckKeyAnswer()
{
    if (!m_pBody || m_nBody < http5xh::kInnerHeader || m_nBody > http5xh::kMaxKeyAnswer) {
        FailAnswer(TA5XH_ERR_ANSWER, texts5xh::kBadFormat);
    } else if (!http5xh::IsBinaryBody(m_pBody, m_nBody)) {
        // A body that is not binary is taken as a message from the server, and its text becomes
        // the job's error text.
        FailAnswer(TA5XH_ERR_ANSWER, http5xh::ServerText(http5xh::TextPart(m_pBody, m_nBody)));
    } else if (http5xh::IsEncryptedBody(m_pBody, m_nBody)) {
        FailAnswer(TA5XH_ERR_ANSWER, texts5xh::kUnsupported);
    } else {
        return true;
    }
    return false;
}

// The result is a view into the body and not a copy, so it must not be used after m_pBody's memory
// is gone. It is empty for a missing body, a short one and one that is exactly the inner header.
std::string_view CTA5xhBinaryJob::AnswerText() const
{
    if (!m_pBody || m_nBody < http5xh::kInnerHeader)
        return {};
    return std::string_view(reinterpret_cast<const char*>(m_pBody) + http5xh::kInnerHeader,
                            m_nBody - http5xh::kInnerHeader);
}

// ---------------------------------------------------------------------------------------------------------------
// Touch

IMPLEMENT_RTCLASS(CTAJob_5xhSSLTouch, CTABinaryJob)

CTAJob_5xhSSLTouch::CTAJob_5xhSSLTouch()
{
    Log(LOG_LV_DEBUG, "CTAJob_5xhSSLTouch()");
}

CTAJob_5xhSSLTouch::~CTAJob_5xhSSLTouch()
{
    Log(LOG_LV_DEBUG, "~CTAJob_5xhSSLTouch()");
}

void CTAJob_5xhSSLTouch::OnJobStart(bool)
{
    CTAClient5XH* pClient = StartOn5xhClient();
    if (!pClient)
        return;
    // Type 0 means no preferred key type and also stands in for a missing identity. The path then
    // goes out without the parameter; type 2 would give "/Session.dll?CMD=ssltouch&spki=2".
    const unsigned nPKIType = pClient->m_pIdentity ? pClient->m_pIdentity->GetIdealPKIType() : 0;
    char szPath[64];
    if (nPKIType == 0)
        snprintf(szPath, sizeof szPath, "%s", kTouchPath);
    else
        snprintf(szPath, sizeof szPath, "%s&spki=%u", kTouchPath, nPKIType);
    SendRequest(pClient, szPath, std::string(), 0, false);
}

void CTAJob_5xhSSLTouch::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!AnswerComplete(pPeer, pTrans) || !CheckKeyAnswer())
        return;
    // The text must have at least three bytes: a body of 22 bytes is refused, one of 23 goes on to
    // ReadTouch.
    if (m_nBody <= http5xh::kInnerHeader + 2) {
        FailAnswer(TA5XH_ERR_ANSWER, texts5xh::kBadFormat);
        return;
    }
    const http5xh::tagTOUCH touch = http5xh::ReadTouch(AnswerText());
    if (!touch.bGood) {
        FailAnswer(touch.nCode, texts5xh::kTouchError);
        return;
    }
    auto* pClient = dynamic_cast<CTAClient5XH*>(GetTAClient());
    // SetPKI leaves the peer's keys alone unless it takes the new one. A missing client is counted
    // as a malformed key, so the single failure branch below covers it too.
    const CTAClient5XH::enumSETPKI eTaken =
        pClient ? pClient->SetPKI(pPeer, touch.nPKIType, touch.nKeyBits, touch.strKey.c_str(), touch.strSign.c_str())
                : CTAClient5XH::SETPKI_MALFORMED;
    // Without the server's key no key exchange can follow.
    if (eTaken != CTAClient5XH::SETPKI_TAKEN)
        FailAnswer(TA5XH_ERR_ANSWER,
                   eTaken == CTAClient5XH::SETPKI_MALFORMED ? texts5xh::kBadFormat : kKeyNotPinned);
}

// ---------------------------------------------------------------------------------------------------------------
// Shake

IMPLEMENT_RTCLASS(CTAJob_5xhSSLShake, CTABinaryJob)

CTAJob_5xhSSLShake::CTAJob_5xhSSLShake()
{
    Log(LOG_LV_DEBUG, "CTAJob_5xhSSLShake()");
}

CTAJob_5xhSSLShake::~CTAJob_5xhSSLShake()
{
    Log(LOG_LV_DEBUG, "~CTAJob_5xhSSLShake()");
}

// The client's public key is wrapped with the server's key from the touch, and the whole payload
// is then enciphered once more with the peer's current 3DES key. If either key is missing, the job
// ends before anything is sent.
void CTAJob_5xhSSLShake::OnJobStart(bool)
{
    CTAClient5XH* pClient = StartOn5xhClient();
    if (!pClient)
        return;
    CTAPeer* pPeer = JobPeer();
    char szKey[1024];
    unsigned nKey = sizeof szKey;
    if (!pClient->GetPubKeyBySvrPubKey(pPeer, szKey, nKey)) {
        SignalJobAbortOnAppError(TA5XH_ERR_REQUEST, "%s", texts5xh::kKeyEncrypt);
        return;
    }
    const std::string payload = std::string("skey=") + szKey;
    // A key text of 344 characters makes a payload of 349 bytes, which is padded to 360, or 15
    // blocks of 24. A result of 0 means that the peer has no 3DES key.
    const unsigned nPadded = pClient->CalcEncLen(pPeer, static_cast<unsigned>(payload.size()));
    if (nPadded == 0) {
        SignalJobAbortOnAppError(TA5XH_ERR_REQUEST, "%s", texts5xh::kKeyEncrypt);
        return;
    }
    SendRequest(pClient, kShakePath, payload, nPadded, true);
}

void CTAJob_5xhSSLShake::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!AnswerComplete(pPeer, pTrans) || !CheckKeyAnswer())
        return;
    auto* pClient = dynamic_cast<CTAClient5XH*>(GetTAClient());
    // The separator is a setting of the client, so the answer has to be split with the same one.
    // Without a client the default lets the parse run, and the null is caught before the key is
    // set.
    const http5xh::tagSHAKE shake = http5xh::ReadShake(AnswerText(), pClient ? pClient->GetSeparator() : '|');
    if (shake.bKeyMissing) {
        FailAnswer(TA5XH_ERR_ANSWER, texts5xh::kBadFormat);
    } else if (!shake.bGood) {
        FailAnswer(shake.nCode, shake.strText);
    } else if (!pClient || !pClient->SetDes3(pPeer, shake.strKey.c_str())) {
        // A session key that does not decode must not leave the session looking secure.
        FailAnswer(TA5XH_ERR_ANSWER, texts5xh::kBadFormat);
    } else {
        // The peer already holds the session key at this point, so a call that finds the session
        // secure is enciphered under that key and not under the default one.
        pClient->SetSecureSession(1);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Call

IMPLEMENT_RTCLASS(CTAJob_5xHttp, CTABinaryJob)

CTAJob_5xHttp::CTAJob_5xHttp()
{
    Log(LOG_LV_DEBUG, "CTAJob_5xHttp()");
}

CTAJob_5xHttp::~CTAJob_5xHttp()
{
    Log(LOG_LV_DEBUG, "~CTAJob_5xHttp()");
}

void CTAJob_5xHttp::_set(const char* lpszKey, va_list args)
{
    // The numbers arrive as int, since smaller integers are promoted in a variable argument list.
    // The cast keeps the low 16 bits, so 65537 would be stored as 1.
    if (lpszKey && (Is(lpszKey, "FuncType") || Is(lpszKey, "FuncID"))) {
        (Is(lpszKey, "FuncType") ? m_wFuncType : m_wFuncID) = static_cast<uint16_t>(va_arg(args, int));
        return;
    }
    CTA5xhBinaryJob::_set(lpszKey, args);
}

void CTAJob_5xHttp::_get(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return;
    Log(LOG_LV_DEBUG, "CTAJob_5xHttp::_get, %s", lpszKey);
    // The caller must pass a non-null int* for the two 16-bit numbers and a non-null uint64_t* for
    // the session id.
    if (Is(lpszKey, "FuncType") || Is(lpszKey, "FuncID"))
        *va_arg(args, int*) = Is(lpszKey, "FuncType") ? m_wFuncType : m_wFuncID;
    else if (Is(lpszKey, "SessionID"))
        *va_arg(args, uint64_t*) = m_nSessionID;
    else
        CTA5xhBinaryJob::_get(lpszKey, args);
}

void CTAJob_5xHttp::OnJobStart(bool)
{
    CTAClient5XH* pClient = StartOn5xhClient();
    if (!pClient)
        return;
    // Before a shake the payload would go under the default key, which every client knows.
    if (!pClient->IsSecureSession()) {
        SignalJobAbortOnAppError(TA5XH_ERR_REQUEST, "%s", texts5xh::kNotSecure);
        return;
    }
    const std::string params = pClient->CallParameters(m_wFuncType, m_wFuncID);
    if (params.empty()) {
        SignalJobAbortOnAppError(TA5XH_ERR_REQUEST, "%s", texts5xh::kParameters);
        return;
    }
    if (!m_pBody || m_nBody == 0) {
        SignalJobAbortOnAppError(TA5XH_ERR_REQUEST, "%s", texts5xh::kEmptyBody);
        return;
    }
    // Parameters and body are joined before the padding is computed, because they are enciphered
    // as one run of blocks.
    std::string payload = params;
    payload.append(reinterpret_cast<const char*>(m_pBody), m_nBody);
    // The limit applies to the unpadded payload: 65535 bytes are accepted and padded to 65544,
    // while 65536 are refused. Both causes of failure give 0, so the size is tested again below to
    // choose the error text.
    const unsigned nPadded = payload.size() > 0xFFFF ? 0 : pClient->CalcEncLen(JobPeer(), unsigned(payload.size()));
    if (nPadded == 0) {
        SignalJobAbortOnAppError(TA5XH_ERR_REQUEST, "%s", payload.size() > 0xFFFF ? texts5xh::kBuildHttp
                                                                                   : texts5xh::kPadLength);
        return;
    }
    SendRequest(pClient, kCallPath, payload, nPadded, true);
}

void CTAJob_5xHttp::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!AnswerComplete(pPeer, pTrans))
        return;
    if (!m_pBody || m_nBody < http5xh::kInnerHeader) {
        FailAnswer(TA5XH_ERR_ANSWER, texts5xh::kBadFormat);
        return;
    }
    if (!http5xh::IsBinaryBody(m_pBody, m_nBody)) {
        FailAnswer(TA5XH_ERR_ANSWER, http5xh::ServerText(http5xh::TextPart(m_pBody, m_nBody)));
        return;
    }
    auto* pClient = dynamic_cast<CTAClient5XH*>(GetTAClient());
    // The answer text lies behind the inner header, in the message's own buffer.
    auto* lpText = const_cast<unsigned char*>(m_pBody) + http5xh::kInnerHeader;
    // This is 0 for a body of exactly 20 bytes; such an answer has no leading '0' and goes on to
    // the error parse.
    unsigned nText = m_nBody - http5xh::kInnerHeader;
    if (http5xh::IsEncryptedBody(m_pBody, m_nBody)) {
        if (!pClient || !pClient->Decrypt(pPeer, lpText, nText)) {
            FailAnswer(TA5XH_ERR_ANSWER, texts5xh::kBadFormat);
            return;
        }
        // Deciphered text still carries its zero padding, so it ends at the first zero byte: 10
        // characters in a 24-byte block give a length of 10. Text that came unenciphered keeps its
        // full length.
        nText = static_cast<unsigned>(strnlen(reinterpret_cast<const char*>(lpText), nText));
    }
    const std::string_view text(reinterpret_cast<const char*>(lpText), nText);
    if (!text.empty() && text[0] == '0') {
        // The session id is read from the inner header, so this must happen before m_pBody is
        // moved behind that header.
        m_nSessionID = http5xh::ReadSessionId(m_pBody, m_nBody);
        if (pClient)
            pClient->SetSessionID(m_nSessionID);
        // The body now points at the answer text inside the message's buffer, with the leading '0'
        // still in it.
        m_pBody = lpText;
        m_nBody = nText;
        return;
    }
    http5xh::tagCALLERROR error;
    if (http5xh::ReadCallError(text, pClient ? pClient->GetSeparator() : '|', error))
        FailAnswer(error.nCode, error.strText);
    else
        FailAnswer(TA5XH_ERR_ANSWER, texts5xh::kBadFormat);
}

// ---------------------------------------------------------------------------------------------------------------
// Keep-alive

IMPLEMENT_RTCLASS(CTAJob_5xhKeepAlive, CTAJob_Null)

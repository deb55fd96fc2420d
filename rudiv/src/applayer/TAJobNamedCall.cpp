/*
 * Builds, sends and reads back calls that carry a function name in their option bytes, with an
 * account check built on such a call and a redirect that picks its target by number.
 * StartNamedCall packs name and routing through BuildOptions, copies the body into an allocated
 * request and hands it to the peer. As frames arrive, OnJobTransactionProcess joins them in
 * m_Answer, passes their option bytes to the client and notifies the caller with everything
 * gathered so far. The account check adds a refusal before sending and a test of the joined
 * answer, and zeroes its body buffer because that text holds a password.
 */
#include "rudiv/src/applayer/TAJobNamedCall.h"

#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer/InetRequest.h"
#include "skepsock/vizumodel.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>

using namespace inetjob;

namespace {

// "数据包错。", "数据包格式错(长度)。", "CheckACC 失败" in GBK.
constexpr char kNoPacket[] = "\xCA\xFD\xBE\xDD\xB0\xFC\xB4\xED\xA1\xA3";
constexpr char kBadLength[] = "\xCA\xFD\xBE\xDD\xB0\xFC\xB8\xF1\xCA\xBD\xB4\xED(\xB3\xA4\xB6\xC8)\xA1\xA3";
constexpr char kCheckFailed[] = "CheckACC \xCA\xA7\xB0\xDC";
constexpr char kAccountPass[] = "[[0, '";
constexpr char kBadTypes[] = "BTYPE and ATYPE must be digits";
// 936 is the Windows number of the GBK code page; BuildOptions gives it for both code page
// arguments when it saves the routing object.
constexpr unsigned int kCodePage = 936;

// Server answers that the call's routing value is stale.
bool IsStaleRoute(int nCode)
{
    // Three codes match: -7431, -7430 and -7429.
    return nCode >= -7431 && nCode <= -7429;
}

bool IsDigits(const char* lpszText)
{
    // Null and empty texts fail, and so does a sign, a space or a decimal point: "12" passes, "-1"
    // and "1.0" do not.
    if (!lpszText || !*lpszText)
        return false;
    for (; *lpszText; ++lpszText)
        if (!isdigit(static_cast<unsigned char>(*lpszText)))
            return false;
    return true;
}

// A value inside single quotes: its quote and backslash characters escaped.
std::string Quoted(const char* lpszText)
{
    std::string text;
    for (const char* p = lpszText ? lpszText : ""; *p; ++p) {
        // O'Neil becomes O\'Neil, so the quote does not close the value early; a null text gives
        // an empty one.
        if (*p == '\'' || *p == '\\')
            text += '\\';
        text += *p;
    }
    return text;
}

void WipeString(std::string& text)
{
    // Zeroed before clear(), which by itself only resets the length and leaves the characters in
    // memory.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Named call

IMPLEMENT_RTCLASS(CTAJob_InetTQL, CTABinaryJob)

CTAJob_InetTQL::CTAJob_InetTQL()
{
    Log(LOG_LV_DEBUG, "CTAJob_InetTQL()");
    m_bComposite = true;
    m_RI.InitIfNotValid();
}

CTAJob_InetTQL::~CTAJob_InetTQL()
{
    Log(LOG_LV_DEBUG, "~CTAJob_InetTQL()");
}

void CTAJob_InetTQL::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    // The name is stored first because GetRIInfo is asked with it. SetCallName alone, as the
    // account check's constructor uses it, does not make this query.
    if (strcmp(lpszName, "Name") == 0) {
        SetCallName(va_arg(args, const char*));
        if (CTAClient* pClient = GetTAClient())
            pClient->GetRIInfo(m_RI, m_strName.c_str());
    } else if (strcmp(lpszName, "OptionRIJS") == 0) {
        SetOptionRIJS(m_RI, args);
    } else {
        CTABinaryJob::_set(lpszKey, args);
    }
}

void CTAJob_InetTQL::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    // The caller gets a pointer into m_strName, good only until the name changes or the job is
    // destroyed.
    if (strcmp(lpszName, "Name") == 0) {
        *va_arg(args, const char**) = m_strName.c_str();
    } else if (strcmp(lpszName, "OptionRIJS") == 0) {
        GetOptionRIJS(m_RI, args);
    } else {
        CTABinaryJob::_get(lpszKey, args);
    }
}

bool CTAJob_InetTQL::BuildOptions(std::string& options)
{
    options.assign(m_strName);
    options += '\0';
    int nText = 0;
    // The first save has no buffer and only measures the text; the second writes into a string of
    // that size. A missing or empty routing object leaves nothing between the two NULs.
    if (m_RI.root && JsonApi::JsonVariantChildCount(m_RI.root) > 0 &&
        m_RI.SaveJsonMem(true, nullptr, 0, &nText, kCodePage, kCodePage) && nText > 0) {
        if (nText > static_cast<int>(kMaxOptions))
            return false;
        std::string text(static_cast<size_t>(nText), '\0');
        int nWritten = 0;
        if (!m_RI.SaveJsonMem(true, reinterpret_cast<unsigned char*>(text.data()), nText, &nWritten, kCodePage,
                              kCodePage))
            return false;
        // Stops at the first NUL, so a terminator counted in the written length is not sent as
        // text. The smaller of the two lengths keeps the scan inside the buffer, and a count of
        // zero or less falls back to the measured one.
        options.append(text.data(), strnlen(text.data(), static_cast<size_t>(std::min(nWritten > 0 ? nWritten : nText, nText))));
    }
    options += '\0';
    // Counts the name and both NULs as well: "checkacc" without routing takes 8 + 1 + 1 = 10
    // bytes, which leaves 244 for routing text. StartNamedCall relies on this limit when it casts
    // the size to one byte.
    return options.size() <= kMaxOptions;
}

bool CTAJob_InetTQL::StartNamedCall(const unsigned char* lpBody, unsigned nBody)
{
    std::string options;
    if (!BuildOptions(options)) {
        SignalJobAbortOnAppError(kErrOptions, "%s", kOptionsTooLarge);
        return false;
    }
    CTAIdentity* pIdentity = IdentityOf(*this);
    tagREQUEST request;
    if (!AllocRequestFor(*this, m_wReqNo, nBody, static_cast<unsigned char>(options.size()),
                         pIdentity ? pIdentity->GetEncryptLv() : 0, request))
        return false;
    memcpy(request.lpOptions, options.data(), options.size());
    // A body must be shorter than the room, not equal to it: a room of 100 takes 99 bytes at most.
    // The request is already allocated here, so it is discarded before the job is failed.
    if (nBody >= request.nRoom) {
        request.Discard();
        SignalJobAbortOnAppError(kErrBody, "%s", kBodyTooLarge);
        return false;
    }
    if (nBody)
        memcpy(request.lpBody, lpBody, nBody);
    request.SetBodyLength(nBody);
    return SendTransactionByPeer(request.pTrans, request.pPeer) != FALSE;
}

void CTAJob_InetTQL::OnJobStart(bool)
{
    Log(LOG_LV_DEBUG, "CTAJob_InetTQL name=%s", m_strName.c_str());
    StartNamedCall(m_pBody, m_nBody);
}

void CTAJob_InetTQL::OnJobAfterStart()
{
    CTABinaryJob::OnJobAfterStart();
    // The buffer keeps one NUL at its end, so the answer's real length is size() - 1, here 0. The
    // reset also keeps a new run from appending to an earlier answer.
    m_Answer.assign(1, 0);
    m_FirstOptions.clear();
    m_bHaveFirstOptions = false;
}

void CTAJob_InetTQL::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    // The base runs first, because the tests below depend on the finished state, the error code
    // and m_pLastChecked as they stand after it.
    CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    CTAClient* pClient = GetTAClient();
    // A job that ended with a stale route reports null options for its name, in place of the bytes
    // an answer frame would bring.
    if (IsFinished() && IsStaleRoute(m_nErrCode) && pClient)
        pClient->UpdateRIInfo(m_strName.c_str(), nullptr, 0);
    if (!IsFinished() && pPeer && m_pLastChecked) {
        // Takes frames from the head of the chain up to and including m_pLastChecked; those behind
        // it are not read in this pass.
        for (tagSKEPMSG* pMsg = m_pMsgChain; pMsg; pMsg = pMsg->m_pNext) {
            unsigned char* lpOptions = nullptr;
            unsigned char* lpBody = nullptr;
            unsigned nOptions = 0, nBody = 0;
            if (pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody)) {
                if (lpOptions && nOptions && pClient)
                    pClient->UpdateRIInfo(m_strName.c_str(), lpOptions, nOptions);
                // The flag is set even when the first frame has no options, so that a later
                // frame's options are not taken for the first's.
                if (!m_bHaveFirstOptions) {
                    m_bHaveFirstOptions = true;
                    if (lpOptions)
                        m_FirstOptions.assign(lpOptions, lpOptions + nOptions);
                }
                Log(LOG_LV_DEBUG, "CTAJob_InetTQL<0x%p>:\tRecv Fragment=%d, Data Size=%u", static_cast<void*>(this),
                    static_cast<int>(pMsg->m_dwLevel), nBody);
                m_nFragNo = static_cast<int>(pMsg->m_dwLevel);
                // New bytes go in before the closing NUL: "ab" followed by a frame "cd" becomes
                // "abcd" plus NUL, and m_nBody becomes 4. The buffer must hold that NUL first, or
                // end() - 1 would lie outside it.
                if (m_Answer.empty())
                    m_Answer.assign(1, 0);
                // The answer arrives checked against the message's size by the layout.
                m_Answer.insert(m_Answer.end() - 1, lpBody, lpBody + nBody);
            }
            // Set again for each frame because the insert may have moved the buffer. The caller is
            // notified with the whole joined answer, not with the new frame alone.
            m_pOption = m_FirstOptions.empty() ? nullptr : m_FirstOptions.data();
            m_nOption = static_cast<unsigned>(m_FirstOptions.size());
            m_pBody = m_Answer.data();
            m_nBody = static_cast<unsigned>(m_Answer.size() - 1);
            CallJobNotify();
            if (pMsg == m_pLastChecked)
                break;
        }
    }
    // The frames go back; what the caller reads lives in the job's own buffers.
    RemovePumpedMsg();
    // Repeated here because a finished job or a missing peer skips the loop, and these pointers
    // must not lead into frames just removed.
    m_pOption = m_FirstOptions.empty() ? nullptr : m_FirstOptions.data();
    m_nOption = static_cast<unsigned>(m_FirstOptions.size());
    m_pBody = m_Answer.empty() ? nullptr : m_Answer.data();
    m_nBody = m_Answer.empty() ? 0 : static_cast<unsigned>(m_Answer.size() - 1);
}

// Sends and reads exactly as CTAJob_InetTQL does; only the run-time class and the log lines are
// its own.
IMPLEMENT_RTCLASS(CTAJob_InetTJS, CTAJob_InetTQL)

CTAJob_InetTJS::CTAJob_InetTJS()
{
    Log(LOG_LV_DEBUG, "CTAJob_InetTJS()");
}

CTAJob_InetTJS::~CTAJob_InetTJS()
{
    Log(LOG_LV_DEBUG, "~CTAJob_InetTJS()");
}

// Another named call under its own run-time class, with sending and reading inherited unchanged.
IMPLEMENT_RTCLASS(CTAJob_IX, CTAJob_InetTQL)

CTAJob_IX::CTAJob_IX()
{
    Log(LOG_LV_DEBUG, "CTAJob_IX()");
}

CTAJob_IX::~CTAJob_IX()
{
    Log(LOG_LV_DEBUG, "~CTAJob_IX()");
}

// ---------------------------------------------------------------------------------------------------------------
// Account check

IMPLEMENT_RTCLASS(CTAJob_CheckACC, CTAJob_InetTQL)

CTAJob_CheckACC::CTAJob_CheckACC()
{
    Log(LOG_LV_DEBUG, "CTAJob_CheckACC()");
    SetCallName("checkacc");
}

CTAJob_CheckACC::~CTAJob_CheckACC()
{
    Log(LOG_LV_DEBUG, "~CTAJob_CheckACC()");
    // A job refused in OnJobStart returns before the wipe there, so the body text with the
    // password is still to be cleared here.
    std::fill(m_BodyBuffer.begin(), m_BodyBuffer.end(), 0);
}

void CTAJob_CheckACC::SetBody(const char* lpszBType, const char* lpszAType, const char* lpszAID, const char* lpszSID,
                              const char* lpszPassword, const char* lpszRYYB, const char* lpszLYYB)
{
    // Unquoted numbers: anything else could end the object early and add members of its own.
    m_bBadTypes = !IsDigits(lpszBType) || !IsDigits(lpszAType);
    // Nothing is built, and the refusal waits for OnJobStart. The flag is worked out anew on each
    // call, so a later call with digits lifts it.
    if (m_bBadTypes)
        return;
    std::string password = Quoted(lpszPassword);
    std::string text = std::string("{'BTYPE':") + lpszBType + " ,'ATYPE':" + lpszAType + ",'AID':'" +
                       Quoted(lpszAID) + "','SID':'" + Quoted(lpszSID) + "','PSWD':'" + password + "','RYYB':'" +
                       Quoted(lpszRYYB) + "','LYYB':'" + Quoted(lpszLYYB) + "'}";
    // A repeated call may replace a longer body, so the old text is zeroed before the new one is
    // set.
    std::fill(m_BodyBuffer.begin(), m_BodyBuffer.end(), 0);
    CTAJob::SetBody(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
    WipeString(password);
    WipeString(text);
}

void CTAJob_CheckACC::OnJobStart(bool bResume)
{
    if (m_bBadTypes) {
        SignalJobAbortOnAppError(kErrOptions, "%s", kBadTypes);
        return;
    }
    // The password goes out only under the session key when the identity asks for it.
    CTAIdentity* pIdentity = IdentityOf(*this);
    auto* pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
    // Levels 0 and 1, or no identity, pass without a session key. An owner that is not a CTAPeer
    // counts as having none.
    if (pIdentity && pIdentity->GetEncryptLv() >= 2 && (!pPeer || !pPeer->m_bSessionKeySet)) {
        SignalJobAbortOnAppError(kErrRefused, "%s", kNotAllowed);
        return;
    }
    CTAJob_InetTQL::OnJobStart(bResume);
    // StartNamedCall has by now copied the body into the request or failed; either way the job's
    // own text with the password is no longer needed.
    std::fill(m_BodyBuffer.begin(), m_BodyBuffer.end(), 0);
}

int CTAJob_CheckACC::CheckAnswer(const unsigned char* lpBody, unsigned nLength, const char*& lpszText)
{
    lpszText = nullptr;
    // The answer is a four-byte little-endian length and then that many bytes of text, which must
    // open with kAccountPass. The text [[0, 'x']] has 10 bytes, so the whole body must be 14. The
    // sum is made in 64 bits, so a length of 0xFFFFFFFF does not wrap round to 3.
    if (!lpBody || nLength == 0) {
        lpszText = kNoPacket;
    } else if (nLength < 4 || static_cast<uint64_t>(uint32_t(lpBody[0]) | uint32_t(lpBody[1]) << 8 |
                                                   uint32_t(lpBody[2]) << 16 | uint32_t(lpBody[3]) << 24) +
                                      4 !=
                                  nLength) {
        lpszText = kBadLength;
    } else if (nLength - 4 < sizeof kAccountPass - 1 || memcmp(lpBody + 4, kAccountPass, sizeof kAccountPass - 1) != 0) {
        lpszText = kCheckFailed;
    }
    return lpszText ? kErrFormat : 0;
}

void CTAJob_CheckACC::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTAJob_InetTQL::OnJobTransactionProcess(pPeer, pTrans);
    // A frame may bring only part of the answer, and the length word would then not match, so the
    // check waits for m_bCompleteWhenProcessed.
    if (IsFinished() || !m_bCompleteWhenProcessed)
        return;
    const char* lpszText = nullptr;
    if (const int nCode = CheckAnswer(m_pBody, m_nBody, lpszText)) {
        // Withdrawn before the abort, so that a rejected answer is not left marked for completion.
        m_bCompleteWhenProcessed = false;
        SignalJobAbortOnAppError(nCode, "%s", lpszText);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Redirect

IMPLEMENT_RTCLASS(CTAJob_Redirect, CTABinaryJob)

CTAJob_Redirect::CTAJob_Redirect()
{
    Log(LOG_LV_DEBUG, "CTAJob_Redirect()");
    m_bNoEncrypt = true;
}

CTAJob_Redirect::~CTAJob_Redirect()
{
    Log(LOG_LV_DEBUG, "~CTAJob_Redirect()");
}

void CTAJob_Redirect::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    // Small integers reach a variable argument list as int, so they are read as int and then
    // narrowed: 65537 for "ReqNo" becomes 1, 300 for "Target" becomes 44.
    if (strcmp(lpszName, "ReqNo") == 0)
        m_wFunction = static_cast<uint16_t>(va_arg(args, int));
    else if (strcmp(lpszName, "Target") == 0)
        m_cTarget = static_cast<uint8_t>(va_arg(args, int));
    else if (strcmp(lpszName, "UseBridge") == 0)
        m_bUseBridge = va_arg(args, int) != 0;
    else if (strcmp(lpszName, "NoTouch") == 0)
        m_bNoTouch = va_arg(args, int) != 0;
    else
        CTABinaryJob::_set(lpszKey, args);
}

void CTAJob_Redirect::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "ReqNo") == 0)
        *va_arg(args, int*) = m_wFunction;
    else if (strcmp(lpszName, "Target") == 0)
        *va_arg(args, int*) = m_cTarget;
    else if (strcmp(lpszName, "UseBridge") == 0)
        *va_arg(args, int*) = m_bUseBridge ? 1 : 0;
    else
        CTABinaryJob::_get(lpszKey, args);
}

void CTAJob_Redirect::OnJobStart(bool)
{
    const unsigned char cOptions = m_bUseBridge ? 4 : 3;
    tagREQUEST request;
    if (!AllocRequest(*this, m_bNoTouch ? 9918 : 9908, SPREADBUF_HUGE, cOptions, 0, request))
        return;
    // Unlike StartNamedCall, this lets the body fill the room exactly. The option area is checked
    // as well, since up to four bytes are written into it below.
    if (request.nOptions < cOptions || request.nRoom < m_nBody) {
        request.Discard();
        SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return;
    }
    // Low byte first: function 9803 (0x264B) is written as 0x4B, 0x26.
    request.lpOptions[0] = static_cast<unsigned char>(m_wFunction & 0xFF);
    request.lpOptions[1] = static_cast<unsigned char>(m_wFunction >> 8);
    request.lpOptions[2] = m_cTarget;
    if (m_bUseBridge)
        request.lpOptions[3] = 1;
    if (m_pBody && m_nBody)
        memcpy(request.lpBody, m_pBody, m_nBody);
    request.SetBodyLength(m_nBody);
    SendTransactionByPeer(request.pTrans, request.pPeer);
}

std::string CTAJob_InetTQL::DescribeJob() const
{
    return "ReqNO=" + std::to_string(m_wReqNo) + ",Name=" + m_strName;
}

std::string CTAJob_Redirect::DescribeJob() const
{
    char szText[64];
    // The longest text, with 65535, 255 and 1, has 35 characters, so 64 bytes are enough.
    snprintf(szText, sizeof szText, "ReqNO=%u,Target=%u,bUseBridge=%u", static_cast<unsigned>(m_wFunction),
             static_cast<unsigned>(m_cTarget), m_bUseBridge ? 1u : 0u);
    return szText;
}

/*
 * Builds the requests and judges the answers of a client that carries its calls in HTTP POST
 * messages, and sets up the keys of each peer. Load, balance and keep-alive requests go through
 * AllocRequest, which lays out head, inner header and payload in one transaction buffer. In a key
 * exchange SetPKI must accept the server's key first, then GetPubKeyBySvrPubKey installs and sends
 * the client's key, and SetDes3 takes the session key from the reply. The property lock guards the
 * client's own values, and each peer's lock guards its address and keys.
 */
#include "rudiv/src/applayer-5xh/TAClient5XH.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TextResult.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer-5xh/Http5xhCodec.h"
#include "rudiv/src/applayer-5xh/Http5xhTexts.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/textcodec.h"
#include "security/TPKI.h"
#include "skepsock/vizumodel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Guards g_settings, which is copied whole in both directions: a caller works on its own snapshot
// and sees a later change only by asking again.
std::mutex g_settingsLock;
tag5XHSETTINGS g_settings;

constexpr char kBalancePath[] = "/Session.dll?CMD=sslbalance";
// Used for every heartbeat, and for the balance request too when neither the engine nor the
// cluster asks for SSL balance.
constexpr char kTradeIdlePath[] = "/Trade.dll?FUNCTYPE=0&FUNCID=0";
// The longest head: the path, the peer's address (255 bytes at most) and the figures.
constexpr unsigned kHeadRoom = 512;

// An exact, case-sensitive match; strcmp needs two real strings, so _set and _get turn a null key
// away first.
bool Is(const char* lpszKey, const char* lpszName)
{
    return strcmp(lpszKey, lpszName) == 0;
}

// The body of an answer message and its length, or false for a message without one.
bool AnswerBody(CTAPeer* pPeer, tagSKEPMSG* pMsg, const unsigned char*& lpBody, size_t& nBody)
{
    unsigned char* lpOptions = nullptr;
    unsigned char* lpData = nullptr;
    unsigned int nOptions = 0, nRaw = 0;
    // The outputs are written only after every test has passed, so on failure the caller's
    // variables keep their starting values.
    if (!pPeer || !pMsg || !pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpData, nRaw) || !lpData)
        return false;
    lpBody = lpData;
    nBody = nRaw;
    return true;
}

} // namespace

tag5XHSETTINGS Get5xhSettings()
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings;
}

void Set5xhSettings(const tag5XHSETTINGS& settings)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = settings;
}

IMPLEMENT_RTCLASS(CTAClient5XH, CTAClient)

CTAClient5XH::CTAClient5XH()
{
    Log(LOG_LV_DEBUG, "CTAClient5XH()");
    m_pIdentityClass = RTCLASS(CTAIdentity5XH);
    m_nFamily = TAFAMILY_HTTP;
    m_nReserved = 4;
    m_cTypeMark = 14;
}

CTAClient5XH::~CTAClient5XH()
{
    Log(LOG_LV_DEBUG, "~CTAClient5XH()");
}

// The key decides which type is read from the argument list, so the caller must pass exactly that
// type. Keys not known here go on to the base class with the arguments still unread.
void CTAClient5XH::_set(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return;
    CAutoLock lock(&m_propertyLock);
    if (Is(lpszKey, "SessionID")) {
        // Needs a real 64-bit argument: a plain int constant such as 0 has to be cast by the
        // caller, or the read is undefined.
        m_nSessionID = va_arg(args, uint64_t);
    } else if (Is(lpszKey, "BranchID")) {
        m_nBranchID = va_arg(args, int);
    } else if (Is(lpszKey, "HttpReqIP") || Is(lpszKey, "HttpReqMAC")) {
        // A null text clears the property.
        const char* lpszText = va_arg(args, const char*);
        (Is(lpszKey, "HttpReqIP") ? m_strHttpReqIP : m_strHttpReqMAC) = lpszText ? lpszText : "";
    } else if (Is(lpszKey, "Separator")) {
        // A char is promoted to int when passed through variable arguments, so it has to be read
        // back as one.
        m_cSeparator = static_cast<char>(va_arg(args, int));
    } else {
        CTAClient::_set(lpszKey, args);
    }
}

void CTAClient5XH::_get(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return;
    Log(LOG_LV_DEBUG, "CTAClient5XH::_get, %s", lpszKey);
    // Held while results are written, so that a concurrent _set cannot change a string in the
    // middle of the copy. The separator comes back through an int pointer as 0 to 255, never
    // negative.
    CAutoLock lock(&m_propertyLock);
    if (Is(lpszKey, "SessionID")) {
        *va_arg(args, uint64_t*) = m_nSessionID;
    } else if (Is(lpszKey, "BranchID")) {
        *va_arg(args, int*) = m_nBranchID;
    } else if (Is(lpszKey, "HttpReqIP") || Is(lpszKey, "HttpReqMAC")) {
        kiv::GetTextResult(args, (Is(lpszKey, "HttpReqIP") ? m_strHttpReqIP : m_strHttpReqMAC).c_str());
    } else if (Is(lpszKey, "Separator")) {
        *va_arg(args, int*) = static_cast<unsigned char>(m_cSeparator);
    } else {
        CTAClient::_get(lpszKey, args);
    }
}

char CTAClient5XH::GetSeparator()
{
    CAutoLock lock(&m_propertyLock);
    return m_cSeparator;
}

uint64_t CTAClient5XH::GetSessionID()
{
    CAutoLock lock(&m_propertyLock);
    return m_nSessionID;
}

void CTAClient5XH::SetSessionID(uint64_t nSessionID)
{
    CAutoLock lock(&m_propertyLock);
    m_nSessionID = nSessionID;
}

bool CTAClient5XH::IsSecureSession()
{
    CAutoLock lock(&m_propertyLock);
    return m_bSecureSession;
}

std::string CTAClient5XH::CallParameters(uint16_t wFuncType, uint16_t wFuncID)
{
    // One hold covers the branch, the IP and the MAC, so the parameters cannot mix values from
    // before and after a _set.
    CAutoLock lock(&m_propertyLock);
    return http5xh::CallParameters(wFuncType, wFuncID, m_nBranchID, m_strHttpReqIP, m_strHttpReqMAC);
}

unsigned CTAClient5XH::makeHttpHead(char* lpBuffer, unsigned nCapacity, const char* lpszHost, unsigned nPort,
                                    const char* lpszPath, unsigned nContentLength)
{
    return http5xh::MakeHttpHead(lpBuffer, nCapacity, lpszHost, nPort, lpszPath, m_bHttpKeepAlive, nContentLength);
}

// The buffer must have room for the 20 header bytes. Session id and separator are read under one
// lock and so belong together.
void CTAClient5XH::InitHTTPEXTHDR(unsigned char* lpBuffer, uint32_t dwSerial)
{
    CAutoLock lock(&m_propertyLock);
    http5xh::InitInnerHeader(lpBuffer, dwSerial, m_nSessionID, m_cSeparator);
}

// Returns a transaction whose request is complete except for the payload, which is zeroed for the
// caller to fill at lpPayload. The error outputs are set before anything is tried and remain set
// on success, so only the returned pointer tells whether it worked.
tagSKEPTRANSACTION* CTAClient5XH::AllocRequest(CTAPeer* pPeer, unsigned short wReqNo, const char* lpszPath,
                                               unsigned nPayload, unsigned char*& lpPayload, int& nErrCode,
                                               const char*& lpszErrText)
{
    nErrCode = TAJOB_ERR_NO_TRANSACTION;
    lpszErrText = texts5xh::kNoTransaction;
    lpPayload = nullptr;
    if (!pPeer)
        return nullptr;
    // Payloads above 2048 bytes ask for the huge buffer; whether the message really fits is
    // checked against nRoom further down.
    tagSKEPTRANSACTION* pTrans =
        pPeer->DbgAllocTATransaction(0, wReqNo, nPayload > 2048 ? SPREADBUF_HUGE : SPREADBUF_MEDIUM, 0, 0, __FILE__,
                                     __LINE__);
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned int nOptions = 0, nRoom = 0;
    if (!pTrans || !pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom)) {
        if (pTrans)
            pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        return nullptr;
    }
    char szHost[sizeof pPeer->m_szAddress];
    unsigned nPort;
    {
        // Address and port are copied under one lock so that they match, and the last byte is
        // forced to NUL because the head builder takes a C string.
        CAutoLock lock(&pPeer->m_lock);
        memcpy(szHost, pPeer->m_szAddress, sizeof szHost);
        szHost[sizeof szHost - 1] = 0;
        nPort = pPeer->m_nPort;
    }
    // Summed in 64 bits because a 32-bit sum could wrap: a payload of 0xFFFFFFF0 plus 20 would
    // come out as 4 and pass the size tests.
    const uint64_t nContent = uint64_t(http5xh::kInnerHeader) + nPayload;
    // Zero stands for both a content too long and a head that did not fit, so one test below
    // covers them. With a head of 200 bytes, a payload of 65000 makes 65220 and passes, while
    // 65500 makes 65720 and is refused.
    const unsigned nHead = nContent > 0xFFFF ? 0
                                             : makeHttpHead(reinterpret_cast<char*>(lpBody), std::min(nRoom, kHeadRoom),
                                                            szHost, nPort, lpszPath, static_cast<unsigned>(nContent));
    // The whole message travels with a 16-bit length.
    if (nHead == 0 || nHead + nContent > nRoom || nHead + nContent > 0xFFFF) {
        pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        nErrCode = TA5XH_ERR_REQUEST;
        lpszErrText = texts5xh::kBuildHttp;
        return nullptr;
    }
    // The transaction id serves as the serial in the inner header.
    InitHTTPEXTHDR(lpBody + nHead, pTrans->m_dwTransId);
    lpPayload = lpBody + nHead + http5xh::kInnerHeader;
    memset(lpPayload, 0, nPayload);
    // The length really used, head and content together, not the size of the buffer.
    pTrans->m_pReqMsg->m_dwPacker = static_cast<DWORD>(nHead + nContent);
    return pTrans;
}

tagSKEPTRANSACTION* CTAClient5XH::LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short)
{
    Log(LOG_LV_DEBUG, "CTAClient5XH::LoaderRequestBuilderAS,0x%p", static_cast<void*>(pPeer));
    // Either switch is enough, the engine's startup setting or the cluster's own.
    bool bSecure = m_pEngine && m_pEngine->GetStartupSettings().bSSLBalance;
    if (CTACluster* pCluster = GetCluster())
        bSecure = bSecure || pCluster->bSSLBalance;
    unsigned char* lpPayload = nullptr;
    int nErrCode = 0;
    const char* lpszErrText = nullptr;
    return AllocRequest(pPeer, TA5XH_REQ_BALANCE, bSecure ? kBalancePath : kTradeIdlePath, 0, lpPayload, nErrCode,
                        lpszErrText);
}

// Resets the peer's keys as a side effect, whatever the answer says, and then rates the answer.
// Without SSL balance in the engine's settings the message is not looked at, and the default
// result is returned with the fine text.
tag5XHBALANCE CTAClient5XH::JudgeBalance(CTAPeer* pPeer, tagSKEPMSG* pMsg)
{
    tag5XHBALANCE result;
    result.strText = texts5xh::kServerFine;
    if (pPeer) {
        // A new connection starts from the default key and without the client key pair of an earlier shake.
        const std::string key = Get5xhSettings().strDefaultKey;
        // The default key was fetched before this lock, so the settings lock and the peer's lock
        // are not held together.
        CAutoLock lock(&pPeer->m_lock);
        pPeer->SetDes3Key(key.c_str(), CDes3::ALGO_D3DES);
        pPeer->SetClientPKIKey(nullptr, nullptr);
    }
    if (!m_pEngine || !m_pEngine->GetStartupSettings().bSSLBalance)
        return result;
    // From here on the result is a failure until ReadBalance succeeds; the branches below differ
    // only in the text they give.
    result.bOk = false;
    result.nErrType = VIZUJOB_ERR_APP;
    result.nErrCode = TAJOB_ERR_UNPACK;
    const unsigned char* lpBody = nullptr;
    size_t nBody = 0;
    // The order matters: the encryption mark and the text mean something only once the body is
    // known to be binary with an inner header.
    if (!AnswerBody(pPeer, pMsg, lpBody, nBody) || !http5xh::IsBinaryBody(lpBody, nBody)) {
        result.strText = texts5xh::kProtocolData;
    } else if (http5xh::IsEncryptedBody(lpBody, nBody)) {
        result.strText = texts5xh::kUnsupported;
    } else if (nBody <= http5xh::kInnerHeader + 2) {
        // More than two text bytes must follow the 20-byte header: a body of 22 bytes is refused,
        // one of 23 goes on to the reader.
        result.strText = texts5xh::kBadFormat;
    } else {
        http5xh::tagBALANCE balance;
        const std::string_view text(reinterpret_cast<const char*>(lpBody) + http5xh::kInnerHeader,
                                    nBody - http5xh::kInnerHeader);
        // With the separator | a text such as I|0|now=5&max=100 gives a load of 5 out of 100.
        if (http5xh::ReadBalance(text, GetSeparator(), balance)) {
            result.bOk = true;
            result.nErrType = result.nErrCode = 0;
            result.strText = texts5xh::kServerFine;
            result.nLoadNow = balance.nLoadNow;
            result.nLoadMax = balance.nLoadMax;
        } else {
            result.strText = texts5xh::kBalanceError;
        }
    }
    return result;
}

void CTAClient5XH::LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord)
{
    // Judged before the record is tested, because the key reset in JudgeBalance is wanted even
    // when nobody takes the result.
    const tag5XHBALANCE balance = JudgeBalance(pPeer, pMsg);
    if (!pRecord)
        return;
    pRecord->bOk = balance.bOk;
    pRecord->nErrType = balance.nErrType;
    pRecord->nErrCode = balance.nErrCode;
    snprintf(pRecord->szErrInfo, sizeof pRecord->szErrInfo, "%s", balance.strText.c_str());
    pRecord->dwLoadNow = balance.nLoadNow;
    pRecord->dwLoadMax = balance.nLoadMax;
    pRecord->dwBaseDelay = balance.nBaseDelay;
    pRecord->bExcluded = false;
}

tagSKEPTRANSACTION* CTAClient5XH::HeartBeatRequestBuilder(CTAPeer* pPeer, unsigned short)
{
    Log(LOG_LV_DEBUG, "CTAClient5XH::HeartBeatRequestBuilder,0x%p", static_cast<void*>(pPeer));
    unsigned char* lpPayload = nullptr;
    int nErrCode = 0;
    const char* lpszErrText = nullptr;
    return AllocRequest(pPeer, TA5XH_REQ_BALANCE, kTradeIdlePath, 0, lpPayload, nErrCode, lpszErrText);
}

// A live answer ends here silently. Anything else is reported through a job that carries the code
// and the text.
void CTAClient5XH::HeartBeatResponseHandler(CTAPeer* pPeer, tagSKEPMSG* pMsg)
{
    const unsigned char* lpBody = nullptr;
    size_t nBody = 0;
    // These values stand when there is no usable answer at all; a readable one replaces both with
    // what the server said.
    int nCode = TA5XH_ERR_ANSWER;
    std::string text = "Alive";
    if (AnswerBody(pPeer, pMsg, lpBody, nBody) && http5xh::IsBinaryBody(lpBody, nBody) &&
        nBody >= http5xh::kInnerHeader) {
        const http5xh::tagALIVE alive = http5xh::ReadKeepAlive(
            std::string_view(reinterpret_cast<const char*>(lpBody) + http5xh::kInnerHeader, nBody - http5xh::kInnerHeader));
        if (alive.bAlive)
            return;
        nCode = alive.nCode;
        text = alive.strText;
    }
    // The owner hears of the failed keep-alive as a completed job of its own.
    const CRTClass* pClass = m_pEngine ? m_pEngine->GetJobRTClass("CTAJob_5xhKeepAlive") : nullptr;
    CTAJob* pJob = pClass ? m_pEngine->CreateJob(this, pClass, 0, 0, 0) : nullptr;
    if (!pJob) {
        Log(LOG_LV_ERROR, "CTAClient5XH::HeartBeatResponseHandler, no CTAJob_5xhKeepAlive for %d", nCode);
        return;
    }
    // Code and text must be set before Execute runs the job. Release comes last, and the pointer
    // is not used after it.
    pJob->Set("ErrCode", nCode);
    pJob->Set("ErrInfo", text.c_str());
    pJob->Execute();
    pJob->Release();
}

// Works in place and does not pad: without a key, or with a length that is no multiple of the
// block, it returns false. With 24-byte blocks 48 passes and 50 does not, so size the buffer with
// CalcEncLen first.
bool CTAClient5XH::Encrypt(CTAPeer* pPeer, unsigned char* lpData, unsigned nLength)
{
    if (!pPeer || !lpData)
        return false;
    CAutoLock lock(&pPeer->m_lock);
    // In 24-byte blocks straight through the cipher: the peer's own wrapper insists on 48.
    return pPeer->m_bDes3KeySet && nLength % unsigned(pPeer->m_Des3.GetBlockSize()) == 0 &&
           pPeer->m_Des3.Encrypt(lpData, static_cast<int>(nLength));
}

bool CTAClient5XH::Decrypt(CTAPeer* pPeer, unsigned char* lpData, unsigned nLength)
{
    if (!pPeer || !lpData)
        return false;
    CAutoLock lock(&pPeer->m_lock);
    // The same conditions as in Encrypt; the key test comes first, so the cipher is not touched
    // before a key is set.
    return pPeer->m_bDes3KeySet && nLength % unsigned(pPeer->m_Des3.GetBlockSize()) == 0 &&
           pPeer->m_Des3.Decrypt(lpData, static_cast<int>(nLength));
}

// Rounds up to whole cipher blocks: with 24-byte blocks 50 becomes 72 and 48 stays 48. Zero means
// no peer, no key or a length too near the 32-bit limit, but also comes back for a length of 0.
unsigned CTAClient5XH::CalcEncLen(CTAPeer* pPeer, unsigned nLength)
{
    if (!pPeer)
        return 0;
    CAutoLock lock(&pPeer->m_lock);
    if (!pPeer->m_bDes3KeySet)
        return 0;
    const unsigned nBlock = static_cast<unsigned>(pPeer->m_Des3.GetBlockSize());
    return nLength > 0xFFFFFFFFu - nBlock ? 0 : (nLength + nBlock - 1) / nBlock * nBlock;
}

// Turns the server's key text into the peer's session key: URL and Base64 decoding, then
// decryption with the client's key pair. That pair must already be on the peer, put there by
// GetPubKeyBySvrPubKey. On failure the former session key stays.
bool CTAClient5XH::SetDes3(CTAPeer* pPeer, const char* lpszKeyText)
{
    if (!pPeer || !lpszKeyText)
        return false;
    std::string cipher = http5xh::DecodeKeyText(lpszKeyText, http5xh::kMaxKeyText, http5xh::kMaxSessionKey);
    if (cipher.empty()) {
        clibReportVerify(__FILE__, __LINE__, "session key text");
        return false;
    }
    std::vector<unsigned char> buffer(cipher.begin(), cipher.end());
    // The decryption works in place and gets 8192 bytes of room; the extra byte is kept back for
    // the terminator.
    buffer.resize(std::max<size_t>(buffer.size(), 8192) + 1);
    CAutoLock lock(&pPeer->m_lock);
    const int nKey = pPeer->PKIDecryptClient(buffer.data(), static_cast<int>(cipher.size()),
                                             static_cast<int>(buffer.size() - 1));
    const bool bGood = nKey > 0 && static_cast<size_t>(nKey) < buffer.size();
    if (bGood) {
        buffer[size_t(nKey)] = 0;
        // The key travels as text; it ends at its first NUL as the cipher's pass phrase does.
        pPeer->SetDes3Key(reinterpret_cast<const char*>(buffer.data()), CDes3::ALGO_D3DES);
    }
    // Both copies are overwritten on success and failure alike, so the key does not linger in
    // freed memory.
    std::fill(buffer.begin(), buffer.end(), 0);
    std::fill(cipher.begin(), cipher.end(), '\0');
    return bGood;
}

// Decides whether the server's key is accepted. Nothing on the peer changes until all checks have
// passed, so a refusal leaves its former keys in place.
CTAClient5XH::enumSETPKI CTAClient5XH::SetPKI(CTAPeer* pPeer, int ePKIType, int nKeyBits, const char* lpszKeyText,
                                               const char* lpszSignText)
{
    if (!pPeer || !lpszKeyText)
        return SETPKI_MALFORMED;
    // A size the type has no key of cannot be exchanged with.
    const int nIndex = TPKI::GuessKeyIndex(ePKIType, nKeyBits);
    // The index is stored in a BYTE further down, hence the upper bound of 255.
    if (nIndex < 0 || nIndex > 255) {
        Log(LOG_LV_ERROR, "CTAClient5XH::SetPKI, no key of type %d and %d bits", ePKIType, nKeyBits);
        return SETPKI_MALFORMED;
    }
    const std::string key = http5xh::DecodeKeyText(lpszKeyText, http5xh::kMaxKeyText, http5xh::kMaxServerKey);
    if (key.empty()) {
        clibReportVerify(__FILE__, __LINE__, "server key text");
        return SETPKI_MALFORMED;
    }
    // A configured pin decides alone; the signature is then not looked at.
    const std::string pin = Get5xhSettings().strServerKeyPin;
    if (!pin.empty()) {
        std::vector<unsigned char> pinned(pin.size() + 1);
        // Base64 text is longer than the bytes it stands for, so a buffer of the pin's own length
        // is enough. The sizes are compared before memcmp, which therefore stays inside both
        // buffers.
        const int nPinned = Base64DecodeBinary(pin.c_str(), pinned.data(), static_cast<int>(pinned.size()));
        if (nPinned <= 0 || size_t(nPinned) != key.size() || memcmp(pinned.data(), key.data(), key.size()) != 0) {
            Log(LOG_LV_ERROR, "CTAClient5XH::SetPKI, the server key is not the pinned one");
            return SETPKI_NOT_PINNED;
        }
    } else {
        // A substituted key would let a man in the middle read every call: without a pin only a signed key is taken.
        const std::string sign = lpszSignText && *lpszSignText
                                     ? http5xh::DecodeKeyText(lpszSignText, http5xh::kMaxSignText,
                                                              http5xh::kMaxSignature)
                                     : std::string();
        const char* lpszRoot = m_pIdentity ? m_pIdentity->GetOEMName() : "";
        // Without an engine nobody can verify the signature, so that counts as unsigned.
        if (!m_pEngine || !m_pEngine->VerifySignOfServByRK(lpszRoot, key.data(), static_cast<int>(key.size()),
                                                           reinterpret_cast<const BYTE*>(sign.data()),
                                                           static_cast<int>(sign.size()))) {
            Log(LOG_LV_ERROR, "CTAClient5XH::SetPKI, the server key is not signed by the root \"%s\"", lpszRoot);
            return SETPKI_UNSIGNED;
        }
    }
    // Taken only now, after the slow checks, and held over all three calls so that no other thread
    // sees the new key type with the old key.
    CAutoLock lock(&pPeer->m_lock);
    // The peer's present values are passed back in, so only the key type and index change here.
    pPeer->SetPKIOptions(ePKIType, static_cast<BYTE>(nIndex), pPeer->m_nSessionAlgo, pPeer->m_nPKIOption,
                         pPeer->m_bDigestPlain, pPeer->m_bDigestCipher, pPeer->m_nDigestAlgo, nullptr);
    pPeer->SetServerPublicKey(reinterpret_cast<const BYTE*>(key.data()), static_cast<int>(key.size()));
    // The old client pair may not fit the new key type; GetPubKeyBySvrPubKey installs another.
    pPeer->SetClientPKIKey(nullptr, nullptr);
    return SETPKI_TAKEN;
}

// Sends the client's public key as Base64, enciphered for the server and then encoded again for
// the URL. On entry nSize is the capacity of lpszText, on success the text length without the
// terminator; on failure both are left alone.
bool CTAClient5XH::GetPubKeyBySvrPubKey(CTAPeer* pPeer, char* lpszText, unsigned& nSize)
{
    if (!pPeer || !lpszText || nSize == 0)
        return false;
    int eType;
    BYTE nIndex;
    {
        CAutoLock lock(&pPeer->m_lock);
        eType = pPeer->m_ePKIType;
        nIndex = pPeer->m_nKeyIndex;
    }
    // The length must fit the key structure, since that many bytes of cbData are read below.
    const int nPublic = TPKI::CalcKeyLen(eType, nIndex, true);
    if (nPublic < 1 || nPublic > int(sizeof(tagPUBLICKEY)))
        return false;
    // The key store may make the pair: outside the peer's lock.
    auto pPub = std::make_unique<tagPUBLICKEY>();
    auto pPri = std::make_unique<tagPRIVATEKEY>();
    const bool bKeys = pPeer->m_pModel->GetPeerKeys(eType, nIndex, pPub.get(), pPri.get());
    std::string text;
    if (bKeys) {
        // Four characters for every three bytes begun, plus the terminator: 128 bytes need 43
        // groups, so 173.
        std::vector<char> base64((size_t(nPublic) + 2) / 3 * 4 + 1);
        const int nBase64 = Base64Encode(pPub->cbData, nPublic, base64.data(), static_cast<int>(base64.size()));
        CAutoLock lock(&pPeer->m_lock);
        // The pair has to be on the peer before the text goes out, because SetDes3 decrypts the
        // server's reply with it.
        pPeer->SetClientPKIKey(pPub.get(), pPri.get());
        if (nBase64 > 0) {
            const int nNeed = TPKI::CalcOpMaxNeedLen(eType, &pPeer->m_ServerPubKey, true, nBase64);
            // Encryption is in place, so the buffer must hold the larger of input and output;
            // taking the maximum also covers a negative nNeed.
            std::vector<unsigned char> cipher(size_t(std::max(nNeed, nBase64)) + 64);
            memcpy(cipher.data(), base64.data(), size_t(nBase64));
            const int nCipher = pPeer->PKIEncrypt(cipher.data(), nBase64, static_cast<int>(cipher.size()));
            if (nCipher > 0)
                text = http5xh::EncodeKeyText(cipher.data(), size_t(nCipher));
        }
    }
    // Clears this copy of the private key on every path that got this far, before the failure
    // return below.
    memset(pPri.get(), 0, sizeof(tagPRIVATEKEY));
    // The terminator needs a byte as well: a text of 100 characters takes a capacity of at least
    // 101.
    if (text.empty() || text.size() >= nSize) {
        clibReportVerify(__FILE__, __LINE__, text.empty() ? "client key text empty" : "client key text too long");
        return false;
    }
    memcpy(lpszText, text.c_str(), text.size() + 1);
    nSize = static_cast<unsigned>(text.size());
    return true;
}

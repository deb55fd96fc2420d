/*
 * Carries one server connection's requests and answers between the job steps and the socket layer.
 * A request starts as a talking whose 12-byte header is written at allocation; packing then
 * compresses the body and enciphers it in place, in that order, and unpacking an answer undoes the
 * two in reverse. Answers find their request through the transaction id in their header, while
 * pushes and closed links end up at the owner client and the model. The peer's lock covers the
 * ciphers, the gateway options and the stored formula, tick and scout script. A reference to the
 * owner client is taken for each closed link or push and has to be given back on every way out.
 */
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

#include "ix/CPolymer.h"
#include "rorezavo/clibdebug.h"
#include "security/ByteOrder.h"
#include "rorezavo/randombytes.h"
#include "rorezavo/safeformat.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcLog.h"
#include "skepsock/vizumodel.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Header offset of the option-byte count. The body starts at TC_REQ_HEAD plus this byte, so the
// allocation that writes it and PackTransaction that reads it must agree.
constexpr unsigned int kRequestOptionsAt = 5;
// Push numbers, read from offset 10 of the answer header and told apart in OnPush.
constexpr WORD kPushKick = 4305;
constexpr WORD kPushJob = 4302;
constexpr WORD kPushFrontEnd = 4300;
// Size of the head before the image in a front-end push: its first four bytes must be zero and its
// last four hold the image length.
constexpr unsigned int kFrontEndHead = 16;


// The script tag of a scout payload: the script's 32-bit length and the script follow it.
constexpr BYTE kScriptTag[8] = {'V', 'X', 'J', 'S', 'C', 'O', 'D', 'E'};

} // namespace

const BYTE CVxGuardNodeEx::m_gsJSCode[1] = {0};
const DWORD CTcPeer::m_adwGuardConstants[8] = {0x6B1E29C3, 0x0D57A4F1, 0x93C2E807, 0x4F6A1D35,
                                               0xB8E05C7A, 0x217F93D6, 0xE4C8B6A0, 0x5A3D0F19};
tagIPV6 CTcPeer::m_InetIpFrom3rd{};
std::once_flag CTcPeer::m_onceInetIpFrom3rd;

CVxGuardNodeEx::CVxGuardNodeEx()
{
    // Drawn once per node: GetMalwareScoutLoadInfo hands this value out and UpdateMalwareScout
    // later unmixes with it, so it must not change in between.
    clibRandomBytes(&m_dwRandom, sizeof(m_dwRandom));
}

// The script pointer points into m_Bytes, so every change of m_Bytes needs another call, or the
// pointer dangles.
void CVxGuardNodeEx::FindJSCode()
{
    // Cleared first, so that each early return leaves no script instead of a pointer into earlier
    // bytes.
    m_pJSCode = nullptr;
    m_cbJSCode = 0;
    if (m_Bytes.size() < sizeof(kScriptTag) + 4)
        return;
    auto it = std::search(m_Bytes.begin(), m_Bytes.end(), std::begin(kScriptTag), std::end(kScriptTag));
    if (it == m_Bytes.end())
        return;
    const size_t at = size_t(it - m_Bytes.begin()) + sizeof(kScriptTag);
    // The tag was found whole, so the offset is at most the size and this subtraction cannot wrap.
    if (m_Bytes.size() - at < 4)
        return;
    const DWORD cbScript = security::readLe32(m_Bytes.data() + at);
    // Compared by subtraction, since adding a huge length to the offset could overflow. With 20
    // bytes and the tag at the start, the offset is 8 and a script of up to 8 bytes is accepted.
    if (cbScript > m_Bytes.size() - at - 4)
        return;
    m_pJSCode = m_Bytes.data() + at + 4;
    m_cbJSCode = cbScript;
}

// ---------------------------------------------------------------------------------------------------------------

void TcCallRequestNumbers(bool bExtProtocol, bool bLoginVariant, bool bCallVariant, WORD& wSimp, WORD& wLogin,
                          WORD& wFunc)
{
    // The extended protocol overrides the other two flags.
    if (bExtProtocol) {
        wSimp = 3019, wLogin = 3020, wFunc = 3021;
        return;
    }
    wSimp = 3013;
    wLogin = bLoginVariant ? 3017 : 3006;
    // The call variant counts only together with the login variant; alone it still gives 3006 for
    // the login and 4000 for the function call.
    wFunc = bLoginVariant && bCallVariant ? 3018 : 4000;
}

// Scans all records and keeps the longest matching prefix: with prefixes "60" and "600", the code
// "600123" gets the record of "600". The result points into the caller's array and lives no longer
// than it.
const tagSCINFO1* FindScInfoByCode(const BYTE* lpRecords, size_t nCount, const char* lpszCode)
{
    if (!lpRecords || !lpszCode)
        return nullptr;
    const tagSCINFO1* pBest = nullptr;
    size_t nBest = 0;
    for (size_t i = 0; i < nCount; ++i) {
        const auto* pRecord = reinterpret_cast<const tagSCINFO1*>(lpRecords + i * TC_SCINFO_SIZE);
        // A prefix that fills all 8 characters has no terminator, hence the bounded length.
        const size_t nPrefix = strnlen(pRecord->m_szPrefix, sizeof(pRecord->m_szPrefix));
        if (strncmp(lpszCode, pRecord->m_szPrefix, nPrefix) != 0)
            continue;
        // The strict comparison keeps the first of equally long prefixes. The test for no record
        // yet lets an empty prefix, which matches any code, serve as the fallback.
        if (!pBest || nPrefix > nBest) {
            pBest = pRecord;
            nBest = nPrefix;
        }
    }
    return pBest;
}

// ResetKeyOptions calls virtual functions; during construction they resolve to this class's
// versions, not to the overrides of a derived peer.
CTcPeer::CTcPeer(CTcCliModel* pModel, int nProtocolLevel, bool)
    : CVizuPeer(pModel), m_nProtocolLevel(nProtocolLevel), m_pTcModel(pModel)
{
    ResetServerData();
    ResetKeyOptions();
}

CTcPeer::~CTcPeer()
{
    // A plain memset on a dying object may be optimised away; this call is not.
    OPENSSL_cleanse(m_acTick, sizeof(m_acTick));
}

tagMD5BIN CTcPeer::GetServerKeyMD5()
{
    tagMD5BIN digest{};
    std::memcpy(digest.m_cbDigest, m_cbServerKeyDigest, sizeof digest.m_cbDigest);
    return digest;
}

tagIPV6 CTcPeer::GetLocalIp()
{
    CAutoLock lock(&m_lock);
    return m_LocalAddr;
}

tagMAC CTcPeer::GetLocalMac()
{
    CAutoLock lock(&m_lock);
    return m_LocalMac;
}

// Gives the address held in m_ProxyReportedAddr, which is separate from m_InetIp.
tagIPV6 CTcPeer::GetInternetIp()
{
    CAutoLock lock(&m_lock);
    return m_ProxyReportedAddr;
}

void CTcPeer::ResetKeyOptions()
{
    SetPKIOptions(0, 2, 0, 0, false, false, 0, nullptr);
    ExchangeSessionKey(nullptr, 0);
    SetClientPKIKey(nullptr, nullptr);
    SetServerPublicKey(nullptr, 0);
}

// Restores the defaults of the member initialisers, some of which are not zero: address source 1,
// protocol option 2 and the 4X style on. A new default has to be changed in both places.
void CTcPeer::ResetServerData()
{
    m_InetIp = tagIPV6{};
    m_nClockOffset = 0;
    std::fill(std::begin(m_adwServerValues), std::end(m_adwServerValues), 0);
    m_szServerCode[0] = m_szDisplayName[0] = 0;
    m_cInetIpSource = 1;
    m_TableA.clear(), m_TableB.clear(), m_ScInfos.clear();
    // The digests go together with their tables, so that no digest stands for a table that is
    // gone.
    m_md5TableA = m_md5TableB = m_md5ScInfos = tagMD5BIN{};
    m_dwCallboard1 = m_dwCallboard2 = 0;
    for (std::string& text : m_strCallboard)
        text.clear();
    m_cProtocolOption = 2;
    std::fill(std::begin(m_abSecurityModes), std::end(m_abSecurityModes), false);
    m_bScntrSupported = m_bScntrErrCtlOn = m_bOption6 = m_bOption7 = false;
    m_bIsHasScntr = m_bIsHasIcntr = m_bIsHasCcntr = false;
    m_bIs4XStyle = true;
    m_bOption5 = m_bPrepareOption = m_bVipHost = m_bLogin98 = m_bInfoOption = m_bLoginInfoOption = false;
    m_OptionBlock.clear();
    m_md5OptionBlock = tagMD5BIN{};
    m_cKeyType = 0;
    m_bLoginVariant = m_bCallVariant = m_bExtProtocol = m_bKeepAliveOption = false;
    m_bXGuardRequired = m_bXGuardOff = m_bXGuardReady = false;
    m_bPlainNoted = false;
    // Must follow the clearing of the three flags it reads; with all of them off the numbers
    // become 3013, 3006 and 4000.
    AdjustFuncCallProtocol();
}

void CTcPeer::AdjustFuncCallProtocol()
{
    TcCallRequestNumbers(m_bExtProtocol, m_bLoginVariant, m_bCallVariant, m_wSimpCallReqNo, m_wLoginReqNo,
                         m_wFuncCallReqNo);
}

// The reference is added while the lock is still held, so the owner is read and referenced in one
// step. A caller that gets a client must release it with DbgReleaseClientInstance; an owner of
// another class gives null.
CTcClient* CTcPeer::QueryOwnerClient()
{
    CAutoLock lock(&m_lock);
    auto* pClient = dynamic_cast<CTcClient*>(m_pOwner);
    if (pClient)
        pClient->DbgQueryClientInstance(__FILE__, __LINE__);
    return pClient;
}

// ---------------------------------------------------------------------------------------------------------------
// Talkings and framing

tagSKEPTRANSACTION* CTcPeer::DbgAllocTcTalking(DWORD dwKind, WORD wReqNo, enumSPREADBUFTYPE eBufType, BYTE cOptions,
                                               BYTE cMode, const char* lpszFile, int nLine)
{
    tagSKEPTRANSACTION* pTalking = m_pModel->DbgAllocTransaction(m_dwPeerId, SKEPTT_REQUEST, dwKind, lpszFile, nLine);
    if (!pTalking) {
        clibReportVerify(__FILE__, __LINE__, "pTalking!=NULL");
        return nullptr;
    }
    if (!pTalking->m_pReqMsg || !pTalking->m_pAnsMsg) {
        clibReportVerify(__FILE__, __LINE__,
                         !pTalking->m_pReqMsg ? "pTalking->m_pReqMsg!=NULL" : "pTalking->m_pAnsMsg!=NULL");
        m_pModel->DbgReleaseVizuOvl(pTalking, lpszFile, nLine);
        return nullptr;
    }
    tagSKEPMSG* pReq = pTalking->m_pReqMsg;
    // Only the header and the options are checked for room here; whether the body fits is checked
    // in PackTransaction.
    if (!m_pModel->ResizeMsgBuf(pReq, eBufType, 0) || !pReq->m_pBuf ||
        pReq->m_nBufSize < TC_REQ_HEAD + cOptions) {
        m_pModel->DbgReleaseVizuOvl(pTalking, lpszFile, nLine);
        return nullptr;
    }
    pTalking->m_wReqNo = wReqNo;
    pReq->m_wReqNo = wReqNo;
    // Both buffers are zeroed over their full size, so that nothing from an earlier use can leave
    // with this request.
    for (tagSKEPMSG* pMsg : {pTalking->m_pReqMsg, pTalking->m_pAnsMsg}) {
        if (pMsg->m_pBuf)
            std::memset(pMsg->m_pBuf, 0, pMsg->m_nBufSize);
        pMsg->m_cbData = 0;
        pMsg->m_dwPacker = 0;
    }
    // The session cipher needs the gateway; without it the request goes plain, which the log tells once per
    // connection.
    const BYTE cUsed = (cMode == 1 && !m_baGatewayFlags[0]) ? 0 : cMode;
    // The exchange returns the old value, so only one thread logs even when several requests fall
    // back at once. Only mode 1 falls back; the other modes stay as asked.
    if (cUsed != cMode && !m_bPlainNoted.exchange(true))
        TCLOG(XLOG_WARN, "requests to %s:%u go without the session cipher: the gateway option is off", m_szHost,
              unsigned(m_nPort));
    BYTE* p = pReq->m_pBuf;
    // The low four bits hold the family, bit 4 is left for the compression mark and the top three
    // bits hold the cipher mode: family 14 with mode 2 gives 0x4E.
    p[0] = BYTE(m_cFamily | (cUsed << 5));
    // The answer brings this id back at its offset 5, where OnTransactionMatchAndPump reads it.
    // Offsets 6 to 9 stay zero until packing fills in the lengths.
    security::writeLe32(p + 1, pTalking->m_dwTransId);
    p[kRequestOptionsAt] = cOptions;
    security::writeLe16(p + 10, wReqNo);
    return pTalking;
}

void CTcPeer::DbgDiscardTcTalking(tagSKEPTRANSACTION* pTalking, const char* lpszFile, int nLine)
{
    if (pTalking)
        m_pModel->DbgReleaseVizuOvl(pTalking, lpszFile, nLine);
}

void CTcPeer::WriteClientToken(tagSKEPTRANSACTION*, CTcPeer*, CTcClient*, CTcCliModel*, int, BYTE*, unsigned int,
                               unsigned int& cbWritten)
{
    // The length is set even though nothing is written, so that the caller never reads an unset
    // value.
    cbWritten = 0;
}

// Deflates into a buffer of its own and copies back only on success, so a failure leaves the body
// as it was. A small body can grow, which is why the result is checked against the room behind the
// header and not against the old length.
bool CTcPeer::CompressBody(BYTE* lpBody, DWORD cbBody, DWORD cbRoom, DWORD& cbSent)
{
    std::vector<BYTE> out(compressBound(cbBody));
    uLongf cbOut = uLongf(out.size());
    if (compress(out.data(), &cbOut, lpBody, cbBody) != Z_OK || cbOut > cbRoom)
        return false;
    std::memcpy(lpBody, out.data(), cbOut);
    cbSent = DWORD(cbOut);
    return true;
}

// Takes the body length from m_dwPacker and leaves the frame length in m_cbData. It works in
// place, so a message must be packed only once. For example, 100 body bytes without options or
// compression in mode 2 are padded to 104: offset 6 holds 104, offset 8 holds 100 and m_cbData
// becomes 116.
BOOL CTcPeer::PackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg)
{
    CAutoLock lock(&m_lock);
    if (!pMsg || !pMsg->m_pBuf || pMsg->m_nBufSize < TC_REQ_HEAD)
        return FALSE;
    BYTE* p = pMsg->m_pBuf;
    const DWORD cbHead = TC_REQ_HEAD + p[kRequestOptionsAt];
    const DWORD cbBody = pMsg->m_dwPacker;
    // An empty body is refused, and so is one whose length does not fit the 16-bit header fields.
    if (cbBody == 0 || cbBody > 0xFFFF || cbHead + cbBody > pMsg->m_nBufSize)
        return FALSE;
    const DWORD cbRoom = pMsg->m_nBufSize - cbHead;
    const WORD wFlags = pTrans ? pTrans->m_wFlags : 0;
    const DWORD nCompress = m_PeerOpt.m_nCompressMode;
    // Mode 1 compresses from the minimum size up, a higher mode always does, and the transaction's
    // own flag forces it in any mode.
    const bool bCompress = (nCompress == 1 && cbBody >= m_PeerOpt.m_nCompressMin) || (nCompress > 1) ||
                           (wFlags & SKEPTF_COMPRESS);
    // Clears the three cipher bits, so the switch below takes the plain case.
    if (wFlags & SKEPTF_NOENCRYPT)
        p[0] &= 0x1F;
    p[0] = BYTE(m_cFamily | (bCompress ? 0x10 : 0) | (p[0] & 0xE0));
    security::writeLe16(p + 6, WORD(cbBody));
    // Offset 8 keeps the length before compression and padding; offset 6 is written again once the
    // sent length is known.
    security::writeLe16(p + 8, WORD(cbBody));
    BYTE* lpBody = p + cbHead;
    DWORD cbSent = cbBody;
    if (bCompress && !CompressBody(lpBody, cbBody, cbRoom, cbSent))
        return FALSE;
    switch (p[0] >> 5) {
    case 0:
        break;
    case 1: {
        // Without a session key the request fails here; it does not go out plain.
        if (!m_bSessionKeySet)
            return FALSE;
        // This cipher may change the length, so it is told the room and returns the new length,
        // negative on failure.
        const int nSent = SessionEncrypt(lpBody, int(cbSent), int(cbRoom));
        if (nSent < 0)
            return FALSE;
        cbSent = DWORD(nSent);
        break;
    }
    case 2:
    case 3: {
        // Mode 2 pads to 8 bytes and mode 3 to 48, so 100 bytes become 104 or 144.
        const DWORD nUnit = (p[0] >> 5) == 2 ? 8 : 48;
        const DWORD cbPadded = (cbSent + nUnit - 1) / nUnit * nUnit;
        if (cbPadded > cbRoom)
            return FALSE;
        // The padding is zeros, never what an earlier request left in the buffer.
        std::memset(lpBody + cbSent, 0, cbPadded - cbSent);
        const BOOL bDone = nUnit == 8 ? BlowfishEncrypt(lpBody, int(cbPadded)) : Des3Encrypt(lpBody, int(cbPadded));
        if (!bDone)
            return FALSE;
        cbSent = cbPadded;
        break;
    }
    default:
        return FALSE;
    }
    // Checked again because padding or compression can lengthen the body: 65535 bytes padded to
    // units of 8 make 65536.
    if (cbSent > 0xFFFF)
        return FALSE;
    security::writeLe16(p + 6, WORD(cbSent));
    pMsg->m_cbData = cbHead + cbSent;
    return TRUE;
}

// Tells the transport how long the next frame is. Until the 16-byte header is there it asks for
// just that; then a length field of 100 gives 116.
DWORD CTcPeer::OnTransactionSeparate(DWORD, const BYTE* lpBuffer, DWORD cbReady)
{
    if (cbReady < TC_ANS_HEAD)
        return TC_ANS_HEAD;
    return TC_ANS_HEAD + security::readLe16(lpBuffer + 12);
}

BOOL CTcPeer::OnTransactionMatchAndPump(tagSKEPTRANSACTION* pRecv, tagSKEPTRANSACTION** ppMatched, WORD* pReqNo,
                                        DWORD* pMsgType, DWORD* pLevel)
{
    // The header is never enciphered, so the id and the request number can be read before the
    // answer is unpacked.
    const BYTE* p = pRecv->m_pAnsMsg->m_pBuf;
    *ppMatched = MatchAndPumpTransactionReq(security::readLe32(p + 5), true);
    *pReqNo = security::readLe16(p + 10);
    *pMsgType = *ppMatched ? 0 : 2;
    *pLevel = 100;
    return TRUE;
}

// Works in place and leaves the cipher and compression bits of the header set, so each message
// must be unpacked only once.
BOOL CTcPeer::UnpackTransaction(tagSKEPTRANSACTION*, tagSKEPMSG* pMsg)
{
    if (!pMsg || !pMsg->m_pBuf) {
        clibReportVerify(__FILE__, __LINE__, "pAnsMsg->m_pBuf!=NULL");
        return FALSE;
    }
    const DWORD cbFrame = pMsg->m_cbData;
    if (cbFrame < TC_ANS_HEAD)
        return FALSE;
    DWORD cbSent = security::readLe16(pMsg->m_pBuf + 12);
    const DWORD cbRaw = security::readLe16(pMsg->m_pBuf + 14);
    // The header may not claim more than the frame brought.
    if (TC_ANS_HEAD + cbSent > cbFrame)
        return FALSE;
    // The inflated body is copied back over the sent one, so the buffer must hold the larger of
    // the two.
    const DWORD cbNeed = TC_ANS_HEAD + std::max(cbSent, cbRaw);
    if (pMsg->m_nBufSize < cbNeed && !m_pModel->EnlargeMsg(pMsg, cbNeed, cbFrame))
        return FALSE;
    CAutoLock lock(&m_lock);
    // Taken only now, because enlarging the message may have moved its buffer.
    BYTE* p = pMsg->m_pBuf;
    BYTE* lpBody = p + TC_ANS_HEAD;
    // In an answer the cipher and compression bits sit in byte 4, not in byte 0 as in a request.
    switch ((p[4] >> 5) & 7) {
    case 0:
        break;
    case 1: {
        const int nPlain = SessionDecrypt(lpBody, int(cbSent), int(pMsg->m_nBufSize - TC_ANS_HEAD));
        if (nPlain < 0)
            return FALSE;
        cbSent = DWORD(nPlain);
        break;
    }
    case 2:
        // A length that is not a whole number of cipher units is refused. The padding is not cut
        // off here; the raw length in the header tells where the body ends.
        if (cbSent % 8 != 0 || !BlowfishDecrypt(lpBody, int(cbSent)))
            return FALSE;
        break;
    case 3:
        if (cbSent % 48 != 0 || !Des3Decrypt(lpBody, int(cbSent)))
            return FALSE;
        break;
    default:
        return FALSE;
    }
    if (p[4] & 0x10) {
        std::vector<BYTE> raw(size_t(cbRaw) + 1);
        uLongf cbOut = uLongf(cbRaw);
        // A stream that fails, or that would run past the raw length, is refused.
        if (cbRaw == 0 || uncompress(raw.data(), &cbOut, lpBody, uLong(cbSent)) != Z_OK || cbOut != cbRaw)
            return FALSE;
        std::memcpy(lpBody, raw.data(), cbOut);
        cbSent = DWORD(cbOut);
    } else if (cbRaw > cbSent) {
        // Without compression the raw length may be below the sent one, because of padding, but
        // never above it.
        return FALSE;
    }
    // The header now gives the length of the deciphered and inflated body, while m_dwPacker gets
    // the raw length that readers go by.
    security::writeLe16(p + 12, WORD(cbSent));
    pMsg->m_dwPacker = cbRaw;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// Links and pushes

void CTcPeer::OnTransactionProcess(CVizuPeer*, tagSKEPTRANSACTION* pTrans)
{
    if (!pTrans)
        return;
    if (pTrans->m_eType == SKEPTT_LINK)
        OnLinkClosed(pTrans);
    else if (pTrans->m_eType == SKEPTT_PUSH)
        OnPush(pTrans);
}

void CTcPeer::OnLinkClosed(tagSKEPTRANSACTION* pTrans)
{
    CTcClient* pClient = QueryOwnerClient();
    if (!pClient)
        return;
    // A client that has already moved to another connection is left alone; only its reference is
    // given back.
    if (pClient->GetTcPeer() == this) {
        const DWORD eKind = pTrans->m_eErrKind;
        const DWORD nCode = pTrans->m_dwErrCode;
        // A final close leaves the client closed and skips the reconnect attempt below.
        const bool bFinal = (eKind == 2 || eKind == 3) && nCode == 6;
        // The client lets go of this connection before its state changes and before the model
        // hears of it, so the reconnect attempt starts from a client without a peer.
        pClient->SetPeerOfClient(nullptr, &pClient->m_lock);
        const DWORD dwOld = pClient->GetClientState();
        // A logged-out client keeps its state. A loss during login, reconnect or logout gets a
        // state of its own, apart from the loss of an idle connection.
        if (dwOld != TCSTATE_LOGGEDOUT) {
            if (dwOld == TCSTATE_LOGGINGIN || dwOld == TCSTATE_RECONNECTING || dwOld == TCSTATE_LOGGINGOUT)
                pClient->SetClientState(TCSTATE_LOSTINSTEP);
            else
                pClient->SetClientState(bFinal ? TCSTATE_CLOSED : TCSTATE_LOST);
        }
        // Gets the state from before the change, so the model can tell what the loss interrupted.
        m_pTcModel->OnClientConnectionClosed(pClient, dwOld, bFinal, eKind, nCode);
        if (!bFinal)
            m_pTcModel->TryReconnectOneWhenNeed(pClient, TCRECONN_CLOSED, time(nullptr));
    }
    pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
}

void CTcPeer::OnPush(tagSKEPTRANSACTION* pTrans)
{
    tagSKEPMSG* pMsg = pTrans->m_pAnsMsg;
    if (!UnpackTransaction(pTrans, pMsg))
        return;
    const BYTE* lpBody = pMsg->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pMsg->m_dwPacker;
    const WORD wReqNo = security::readLe16(pMsg->m_pBuf + 10);
    // May be null; the handlers below are called with it all the same.
    CTcClient* pClient = QueryOwnerClient();
    switch (wReqNo) {
    case kPushKick:
        if (cbBody < CTcCliModel::kKickNoticeSize)
            TCLOG(XLOG_WARN, "kick notice of %u bytes dropped", unsigned(cbBody));
        else
            m_pTcModel->OnKickNotify(pClient, lpBody, cbBody);
        break;
    case kPushJob:
        if (cbBody < TCJOB_PUSH_HEAD) {
            TCLOG(XLOG_WARN, "pushed job of %u bytes dropped", unsigned(cbBody));
        } else {
            // The pushed body is split into a head of TCJOB_PUSH_HEAD bytes and the data behind
            // it, both pointing into the message buffer.
            auto* pJob = new CTcJob(m_pTcModel, pClient, this, lpBody, lpBody + TCJOB_PUSH_HEAD,
                                    cbBody - TCJOB_PUSH_HEAD);
            m_pTcModel->OnTcJobDeliver(pJob);
            // Gives back the reference that came with creating the job.
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        }
        break;
    case kPushFrontEnd: {
        // The size test also keeps the subtraction below from wrapping. Each break here leaves
        // only the switch, so the client is still released at the end.
        if (cbBody < kFrontEndHead || security::readLe32(lpBody) != 0)
            break;
        const DWORD cbImage = security::readLe32(lpBody + 12);
        if (cbImage > cbBody - kFrontEndHead)
            break;
        // Declared before the polymer and so destroyed after it, which keeps the bytes alive for
        // as long as the polymer may use them.
        std::vector<BYTE> image(lpBody + kFrontEndHead, lpBody + kFrontEndHead + cbImage);
        CPolymer polymer;
        if (cbImage == 0 || !polymer.Create(image.data(), cbImage, cbImage))
            break;
        std::string text;
        if (polymer.IsDataExist(0)) {
            const char* lpText = reinterpret_cast<const char*>(polymer.GetDataAddr(0));
            // The text ends at its first zero or at the entry's length, whichever comes first; a
            // negative length counts as empty.
            text.assign(lpText, strnlen(lpText, size_t(std::max(polymer.GetDataLength(0), 0))));
        }
        // Points into the local string, so it is valid only during the call that follows.
        const tagMSGINFO info{nullptr, 1, text.c_str()};
        m_pTcModel->OnClientFrontEndMsg(pClient, &info);
        break;
    }
    default:
        break;
    }
    if (pClient)
        pClient->DbgReleaseClientInstance(__FILE__, __LINE__);
}

// ---------------------------------------------------------------------------------------------------------------
// Tunnel, gateway, genuineness and scout

bool CTcPeer::UpgradeTCPTunnelMode(enumTCPTUNNELMODE eMode, bool& bSystemError, TClibStr& strText)
{
    // Recorded even when the tunnel then fails. Only mode 3 builds a tunnel object here; the
    // others succeed at once.
    m_eUsedTunnelMode = eMode;
    if (eMode != 3)
        return true;
    // The old tunnel goes first, so a failed upgrade leaves the connection with none.
    if (m_pTunnel) {
        m_pModel->DeleteTCPTunnel(m_pTunnel);
        m_pTunnel = nullptr;
    }
    m_pTunnel = m_pModel->NewTCPTunnel(m_szHost, m_szAddress, m_nPort, eMode, &m_SSLOptions, &m_SSLCert,
                                       &m_SSLParam, &bSystemError, &strText);
    return m_pTunnel != nullptr;
}

void CTcPeer::UpdateGatewayOptions(bool bGateway, bool bFlagB, DWORD dwValue)
{
    CAutoLock lock(&m_lock);
    // Decides whether requests allocated from now on keep mode 1 or fall back to plain.
    m_baGatewayFlags[0] = bGateway;
    m_baGatewayFlags[1] = bFlagB;
    m_dwGatewayValue = dwValue;
}

void CTcPeer::UpdateTCPTunnelInfo(const char* lpszText)
{
    // Null counts as empty, and longer text is cut to fit the field.
    clibSafeSnprintf(m_szTunnelInfo, sizeof(m_szTunnelInfo), "%s", lpszText ? lpszText : "");
}

// Unscrambles the formula in the caller's buffer, which is therefore changed. Only the low byte of
// the mix counts: for a length of 2 the two bytes are XORed with 0x5A and 0x4B. An oversized tick
// is refused before anything changes, so the old formula and tick stay together.
bool CTcPeer::UpdateXGuard(BYTE* lpFormula, unsigned int cbFormula, const BYTE* lpTick, unsigned int cbTick)
{
    if (cbTick > TC_TICK_MAX) {
        clibReportVerify(__FILE__, __LINE__, "cbTick<=sizeof(m_acTick)");
        return false;
    }
    CAutoLock lock(&m_lock);
    // The formula arrives scrambled by its length and each byte's position.
    for (unsigned int i = 0; i < cbFormula; ++i)
        lpFormula[i] ^= BYTE((cbFormula * 131u + i * 17u) ^ 0x5C);
    m_Node2.m_Bytes.assign(lpFormula, lpFormula + cbFormula);
    std::memcpy(m_acTick, lpTick, cbTick);
    m_cbTick = cbTick;
    return true;
}

bool CTcPeer::UpdateXGuardTick(const BYTE* lpTick, unsigned int cbTick)
{
    if (cbTick > TC_TICK_MAX) {
        clibReportVerify(__FILE__, __LINE__, "cbTick<=sizeof(m_acTick)");
        return false;
    }
    CAutoLock lock(&m_lock);
    // A length of zero empties the tick and needs no pointer.
    if (cbTick)
        std::memcpy(m_acTick, lpTick, cbTick);
    m_cbTick = cbTick;
    return true;
}

std::string CTcPeer::GetXGuardTick()
{
    CAutoLock lock(&m_lock);
    // Built with an explicit length, since the tick may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(m_acTick), m_cbTick);
}

void CTcPeer::GetXGuardCipher(BYTE*, unsigned int, unsigned int& cbLength)
{
    CAutoLock lock(&m_lock);
    cbLength = 0;
    // The tick counts as used up: GetXGuardTick returns an empty string until a new one is stored.
    m_cbTick = 0;
}

void CTcPeer::GetMalwareScoutLoadInfo(uint64_t& nSeed, unsigned int& nLimit)
{
    nSeed = m_Node1.m_dwRandom;
    // The same limit that UpdateMalwareScout enforces on the payload.
    nLimit = TC_SCOUT_MAX;
}

bool CTcPeer::UpdateMalwareScout(WORD wKind, unsigned int nValue, BYTE* lpData, unsigned int cbData)
{
    // A null pointer is accepted only with a length of zero, which empties the node.
    if (cbData > TC_SCOUT_MAX || (cbData && !lpData)) {
        clibReportVerify(__FILE__, __LINE__, "cbData<=262144");
        return false;
    }
    CAutoLock lock(&m_lock);
    // The four bytes of the mix are applied in turn from the lowest: a mix of 0x11223344 XORs with
    // 0x44, 0x33, 0x22, 0x11 and then starts over. The caller's buffer is changed in place.
    const DWORD dwMix = (DWORD(wKind) * 0x9E3779B1u) ^ nValue ^ m_Node1.m_dwRandom;
    for (unsigned int i = 0; i < cbData; ++i)
        lpData[i] ^= BYTE(dwMix >> (8 * (i % 4)));
    m_Node1.m_Bytes.assign(lpData, lpData + cbData);
    // Must follow the assignment, which may move the bytes the old script pointer referred to.
    m_Node1.FindJSCode();
    return true;
}

bool CTcPeer::AMW_Io(CTcPeer* pPeer, int nKind, BYTE* lpBuffer, unsigned int cbBuffer)
{
    // Any other kind, or a buffer under 4 bytes, is refused with the buffer untouched.
    if (!pPeer || nKind != 1 || !lpBuffer || cbBuffer < 4)
        return false;
    security::writeLe32(lpBuffer, pPeer->m_adwServerValues[2]);
    return true;
}

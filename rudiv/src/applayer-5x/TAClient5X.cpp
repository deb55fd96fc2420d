/*
 * Lets the trading model's client work over the engine's connections. An adapter peer holds a
 * counted reference to the engine peer bound at the moment and forwards packing, framing, key
 * exchange and address queries to it, with a fallback result while none is bound. The client owns
 * one adapter and one trading client, passes settings on to the latter, and builds and reads the
 * loader requests that rank servers. Keep-alives come from a trading job whose send is captured,
 * so the request goes back to the caller. DelayConstruct has to make both objects before
 * FollowEnginePeer can give the adapter a connection.
 */
#include "rudiv/src/applayer-5x/TAClient5X.h"

#include "rorezavo/valuestr.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAJobOpen.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/guard/ClientGuard.h"
#include "skepsock/sitefinder.h"

#include <cstdio>
#include <cstring>

namespace {

// "查找最快完成", "服务器连接正常。", "网络通讯繁忙,服务被拒绝。" in GBK.
constexpr char kFinderDone[] = "\xB2\xE9\xD5\xD2\xD7\xEE\xBF\xEC\xCD\xEA\xB3\xC9";
constexpr char kServerFine[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xC1\xAC\xBD\xD3\xD5\xFD\xB3\xA3\xA1\xA3";
constexpr char kRefused[] =
    "\xCD\xF8\xC2\xE7\xCD\xA8\xD1\xB6\xB7\xB1\xC3\xA6,\xB7\xFE\xCE\xF1\xB1\xBB\xBE\xDC\xBE\xF8\xA1\xA3";

// Reads byte by byte, so neither the alignment of the body nor the host's byte order matters: 64
// 00 00 00 gives 100.
uint32_t Le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The four address bytes are copied as they lie in memory, not converted to a number: on a
// little-endian host the bytes 01 02 03 04 become 0x04030201.
uint32_t Ipv4Word(const tagIPV6& address)
{
    const tagIPV4 v4 = IPConvert6To4(address);
    uint32_t value = 0;
    std::memcpy(&value, v4.m_cbAddr, sizeof value);
    return value;
}

// The three words of a loader answer.
struct tagLOADWORDS
{
    // w0 is the current load and w1 the maximum; w2 is a delay when balancing by entry point and a
    // set of flags otherwise.
    uint32_t w0, w1, w2;
};

// Reads 12 bytes unchecked; both answer handlers compare the length with TA5X_LOADER_ANSWER first.
tagLOADWORDS LoadWords(const unsigned char* lpBody)
{
    return {Le32(lpBody), Le32(lpBody + 4), Le32(lpBody + 8)};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The peer adapter

CTcPeerEx::CTcPeerEx(CTcCliModel* pModel, CTAClient5X* pClient) : CTcPeer(pModel, 0, false), m_pClient5X(pClient)
{
    // The engine's loader answers carry no gateway flags, which read as the gateway on: the login then exchanges
    // a session key as it does over the trading model's own connections.
    UpdateGatewayOptions(true, false, 0);
}

// Binding null gives back the reference held on the engine peer.
CTcPeerEx::~CTcPeerEx()
{
    RebindEnginePeer(nullptr);
}

// Swaps the bound peer. The new one gets its reference before it is stored, and the old one is
// released only after m_bindLock is left, so a concurrent QueryEnginePeer gets either peer with a
// valid reference, and the return of a peer to its pool does not run under the lock.
void CTcPeerEx::RebindEnginePeer(CTAPeer* pPeer)
{
    CTAPeer* pOld = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_bindLock);
        // Binding the same peer again must not take a second reference, as only one is given back
        // later.
        if (pPeer == m_pEnginePeer)
            return;
        if (pPeer)
            pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
        pOld = m_pEnginePeer;
        m_pEnginePeer = pPeer;
    }
    if (pPeer) {
        // The trading steps read the connection's own addresses from their peer.
        CAutoLock lock(&m_lock);
        m_LocalAddr = pPeer->m_LocalAddr;
        m_LocalMac = pPeer->m_LocalMac;
    }
    if (pOld)
        pOld->DbgReleasePeerInstance(__FILE__, __LINE__);
}

// The reference is taken under the lock, before a rebind can drop the adapter's own. The caller
// gives it back with DbgReleasePeerInstance; null means no peer is bound.
CTAPeer* CTcPeerEx::QueryEnginePeer()
{
    std::lock_guard<std::mutex> guard(m_bindLock);
    if (m_pEnginePeer)
        m_pEnginePeer->DbgQueryPeerInstance(__FILE__, __LINE__);
    return m_pEnginePeer;
}

// Runs the call on the bound engine peer under a reference of its own, so a rebind meanwhile
// cannot send that peer back to the pool in mid-call. m_bindLock is not held during the call, and
// without a bound peer the fallback is the result.
template <typename Result, typename Call>
Result CTcPeerEx::Forward(Result fallback, Call call)
{
    CTAPeer* pPeer = QueryEnginePeer();
    if (!pPeer)
        return fallback;
    Result result = call(*pPeer);
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    return result;
}

tagSKEPTRANSACTION* CTcPeerEx::DbgAllocTcTalking(DWORD dwKind, WORD wReqNo, enumSPREADBUFTYPE eBufType,
                                                 BYTE cOptions, BYTE cMode, const char* lpszFile, int nLine)
{
    // The trading model counts modes as the wire does (1 the session cipher, 2 Blowfish, 3 triple DES); the
    // engine's wish counts 1 as Blowfish and 2 as the session cipher. Passed as they stand, every request the
    // model wants under the negotiated key would go under the fixed Blowfish key. The engine has no triple DES
    // choice: Blowfish stands in for it.
    const unsigned char cWish = cMode == 0 ? 0 : cMode == 1 ? 2 : 1;
    return Forward<tagSKEPTRANSACTION*>(nullptr, [&](CTAPeer& peer) {
        return peer.DbgAllocTATransaction(dwKind, wReqNo, eBufType, cOptions, cWish, lpszFile, nLine);
    });
}

// The peer recorded in the transaction discards it, not the one bound now, since a rebind may have
// come between allocation and discard.
void CTcPeerEx::DbgDiscardTcTalking(tagSKEPTRANSACTION* pTalking, const char* lpszFile, int nLine)
{
    if (!pTalking)
        return;
    if (auto* pPeer = dynamic_cast<CTAPeer*>(pTalking->m_pPeer))
        pPeer->DbgDiscardTATransaction(pTalking, lpszFile, nLine);
}

BOOL CTcPeerEx::PackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg)
{
    return Forward<BOOL>(FALSE, [&](CTAPeer& peer) { return peer.PackTransaction(pTrans, pMsg); });
}

BOOL CTcPeerEx::UnpackTransaction(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg)
{
    return Forward<BOOL>(FALSE, [&](CTAPeer& peer) { return peer.UnpackTransaction(pTrans, pMsg); });
}

DWORD CTcPeerEx::OnTransactionSeparate(DWORD cbCapacity, const BYTE* lpBuffer, DWORD cbReady)
{
    return Forward<DWORD>(0, [&](CTAPeer& peer) { return peer.OnTransactionSeparate(cbCapacity, lpBuffer, cbReady); });
}

BOOL CTcPeerEx::OnTransactionMatchAndPump(tagSKEPTRANSACTION* pRecv, tagSKEPTRANSACTION** ppMatched, WORD* pReqNo,
                                          DWORD* pMsgType, DWORD* pLevel)
{
    return Forward<BOOL>(FALSE, [&](CTAPeer& peer) {
        return peer.OnTransactionMatchAndPump(pRecv, ppMatched, pReqNo, pMsgType, pLevel);
    });
}

void CTcPeerEx::OnTransactionProcess(CVizuPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    // Forward needs a result type, so the void call is wrapped to return a bool that nobody reads.
    Forward<bool>(false, [&](CTAPeer& peer) {
        peer.OnTransactionProcess(pPeer, pTrans);
        return true;
    });
}

// The close goes to the engine peer alone: the base class's own close is not run, and the adapter
// stays bound until the next rebind.
void CTcPeerEx::ClosePeer(enumSKEPERRKIND eKind, DWORD nCode, const char* lpszText, bool bDiscard)
{
    Forward<bool>(false, [&](CTAPeer& peer) {
        peer.ClosePeer(eKind, nCode, lpszText, bDiscard);
        return true;
    });
}

tagMD5BIN CTcPeerEx::GetServerKeyMD5()
{
    // The digest is copied out while Forward still holds the peer, so the result does not depend
    // on the peer afterwards.
    return Forward<tagMD5BIN>(tagMD5BIN{}, [](CTAPeer& peer) {
        tagMD5BIN digest{};
        std::memcpy(digest.m_cbDigest, peer.m_cbServerKeyDigest, sizeof digest.m_cbDigest);
        return digest;
    });
}

BOOL CTcPeerEx::BlowfishDecrypt(BYTE* lpBuffer, int nLength)
{
    return Forward<BOOL>(FALSE, [&](CTAPeer& peer) { return peer.BlowfishDecrypt(lpBuffer, nLength); });
}

// Asks the bound peer at each call, under that peer's own lock, instead of using the copy made by
// RebindEnginePeer, so a later change of the address is seen.
tagIPV6 CTcPeerEx::GetLocalIp()
{
    return Forward<tagIPV6>(tagIPV6{}, [](CTAPeer& peer) {
        CAutoLock lock(&peer.m_lock);
        return peer.m_LocalAddr;
    });
}

tagMAC CTcPeerEx::GetLocalMac()
{
    return Forward<tagMAC>(tagMAC{}, [](CTAPeer& peer) {
        CAutoLock lock(&peer.m_lock);
        return peer.m_LocalMac;
    });
}

tagIPV6 CTcPeerEx::GetInternetIp()
{
    return Forward<tagIPV6>(tagIPV6{}, [](CTAPeer& peer) {
        CAutoLock lock(&peer.m_lock);
        return peer.m_ProxyReportedAddr;
    });
}

DWORD CTcPeerEx::GetPKIType()
{
    return Forward<DWORD>(0, [](CTAPeer& peer) { return DWORD(peer.m_ePKIType); });
}

BYTE CTcPeerEx::GetPKIKeySizeIndex()
{
    return Forward<BYTE>(0, [](CTAPeer& peer) { return peer.m_nKeyIndex; });
}

// This and the other key steps act on the engine peer because requests are packed and answers
// unpacked there. Each step looks up the bound peer afresh, so a rebind in the middle of an
// exchange would spread its steps over two peers.
BOOL CTcPeerEx::SetClientPKIKey(const tagPUBLICKEY* pPubKey, const tagPRIVATEKEY* pPriKey)
{
    return Forward<BOOL>(FALSE, [&](CTAPeer& peer) { return peer.SetClientPKIKey(pPubKey, pPriKey); });
}

BOOL CTcPeerEx::ExchangePubKey(BYTE* lpOut, WORD& nLength, BYTE* lpSign, int* pSignLength)
{
    return Forward<BOOL>(FALSE,
                         [&](CTAPeer& peer) { return peer.ExchangePubKey(lpOut, nLength, lpSign, pSignLength); });
}

BOOL CTcPeerEx::SetPKIOptions(int eType, BYTE nKeyIndex, BYTE nSessionAlgo, BYTE nOption, bool bDigestPlain,
                              bool bDigestCipher, BYTE nDigestAlgo, const char* lpszKeyFile)
{
    return Forward<BOOL>(FALSE, [&](CTAPeer& peer) {
        return peer.SetPKIOptions(eType, nKeyIndex, nSessionAlgo, nOption, bDigestPlain, bDigestCipher, nDigestAlgo,
                                  lpszKeyFile);
    });
}

BOOL CTcPeerEx::SetServerPublicKey(const BYTE* lpKey, int nLength)
{
    return Forward<BOOL>(FALSE, [&](CTAPeer& peer) { return peer.SetServerPublicKey(lpKey, nLength); });
}

BOOL CTcPeerEx::ExchangeSessionKey(const BYTE* lpData, int nLength)
{
    return Forward<BOOL>(FALSE, [&](CTAPeer& peer) { return peer.ExchangeSessionKey(lpData, nLength); });
}

// Builds the token for a request from the scout data in m_Node1, the session id and the
// connection's addresses. The adapter's fields are copied under m_lock and evaluated after it is
// released. cbWritten is set to 0 first, so every early return reports an empty token.
void CTcPeerEx::WriteClientToken(tagSKEPTRANSACTION*, CTcPeer*, CTcClient*, CTcCliModel*, int nRequest, BYTE* lpArea,
                                 unsigned int cbArea, unsigned int& cbWritten)
{
    cbWritten = 0;
    CRIZaduze* pEngine = m_pClient5X ? m_pClient5X->GetEngine() : nullptr;
    if (!pEngine || !lpArea)
        return;
    CTAPeer* pPeer = QueryEnginePeer();
    tagSCOUTINPUT in;
    std::vector<uint8_t> scout;
    {
        CAutoLock lock(&m_lock);
        scout = m_Node1.m_Bytes;
        const BYTE* lpData = m_Node1.m_Bytes.data();
        // The code pointer leads into m_Node1's bytes, while the evaluation works on the copy in
        // scout, so it is turned into an offset: bytes at 0x1000 with code at 0x1040 give 64. A
        // pointer outside the bytes is ignored, and offset and length stay as constructed.
        if (m_Node1.m_pJSCode && m_Node1.m_cbJSCode && m_Node1.m_pJSCode >= lpData &&
            m_Node1.m_pJSCode < lpData + m_Node1.m_Bytes.size()) {
            in.nCodeOffset = size_t(m_Node1.m_pJSCode - lpData);
            in.cbCode = m_Node1.m_cbJSCode;
        }
        in.dwSeed = m_Node1.m_dwRandom;
        in.dwSessionId = m_adwServerValues[2];
        in.dwInetIp = Ipv4Word(m_InetIp);
    }
    // lpData points into scout, which is therefore declared outside the locked block and has to
    // live until the token is built.
    in.lpData = scout.data();
    in.cbData = scout.size();
    in.dwLocalIp = pPeer ? Ipv4Word(pPeer->m_LocalAddr) : 0;
    in.wClientType = m_pClient5X->m_pIdentity ? m_pClient5X->m_pIdentity->GetClientType() : 0;
    in.pClient = m_pClient5X->ToIClient();
    if (pPeer)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    // No token, and no count, until the scout code has come whole.
    if (cbArea < GUARD_TOKEN_SIZE || in.cbData < 28 || in.cbCode == 0 || in.cbCode > in.cbData - in.nCodeOffset)
        return;
    // Counted after the checks, so a call that is turned away uses up no number.
    const uint32_t dwCounter = ++m_nTokenCounter;
    cbWritten = BuildClientToken(pEngine->GuardEvaluator(), in, uint32_t(nRequest), dwCounter, lpArea, cbArea);
}

// Builds the keep-alive's guard record from the stored tick and the bytes of m_Node2. Unlike
// WriteClientToken it passes pointers into the adapter's own buffers, so m_lock is held until the
// record is complete. Without a tick or an engine the length stays 0.
void CTcPeerEx::GetXGuardCipher(BYTE* lpBuffer, unsigned int cbCapacity, unsigned int& cbLength)
{
    cbLength = 0;
    CRIZaduze* pEngine = m_pClient5X ? m_pClient5X->GetEngine() : nullptr;
    CAutoLock lock(&m_lock);
    if (m_cbTick && pEngine) {
        tagXGUARDINPUT in;
        in.lpTick = m_acTick;
        in.cbTick = m_cbTick;
        in.lpData = m_Node2.m_Bytes.data();
        in.cbData = m_Node2.m_Bytes.size();
        in.dwSessionId = m_adwServerValues[2];
        in.pClient = m_pClient5X->ToIClient();
        cbLength = BuildXGuardRecord(pEngine->GuardEvaluator(), in, lpBuffer, cbCapacity);
    }
    // A tick answers one keep-alive only.
    m_cbTick = 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The keep-alive job

CTcJobEx::CTcJobEx(CTcClient* pClient)
    : CTcJob(pClient ? pClient->GetTcCliModel() : nullptr, pClient, TCJOB_KEEPALIVE, 0, TCJOBF_HELD, 0, nullptr)
{
}

// A request that nobody fetched with TakeCaptured still belongs to the job and is discarded with
// it.
CTcJobEx::~CTcJobEx()
{
    if (m_pCaptured)
        Discard(m_pCaptured);
}

void CTcJobEx::Discard(tagSKEPTRANSACTION* pTalking)
{
    if (CTcPeer* pPeer = GetTcPeer())
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
}

// Keeps the request instead of sending it and reports success to the step that wanted it sent. The
// job owns one request at most, so a second one discards the first; a null request counts as a
// failed send.
BOOL CTcJobEx::SendTalkingByPeer(tagSKEPTRANSACTION* pTalking, CTcPeer*)
{
    if (m_pCaptured)
        Discard(m_pCaptured);
    m_pCaptured = pTalking;
    return pTalking != nullptr;
}

// Ownership passes to the caller; the field is cleared so that the destructor does not discard the
// request as well.
tagSKEPTRANSACTION* CTcJobEx::TakeCaptured()
{
    tagSKEPTRANSACTION* pTalking = m_pCaptured;
    m_pCaptured = nullptr;
    return pTalking;
}

// ---------------------------------------------------------------------------------------------------------------
// The client

IMPLEMENT_RTCLASS(CTAClient5X, CTAClient)

CTAClient5X::CTAClient5X()
{
    Log(LOG_LV_DEBUG, "CTAClient5X()");
    // Plain values only: the adapter and the trading client need the engine's trading model and
    // are made in DelayConstruct.
    m_pIdentityClass = RTCLASS(CTAIdentity5X);
    m_nFamily = 14;
    m_nReserved = 4;
    m_cTypeMark = 14;
}

// The trading client goes first, because BindPeer gave it the adapter as its peer; the adapter is
// let go only after that.
CTAClient5X::~CTAClient5X()
{
    Log(LOG_LV_DEBUG, "~CTAClient5X()");
    CTcCliModel* pModel = GetTcCliModel();
    if (m_pTcClient && pModel)
        pModel->DestroyClient(m_pTcClient);
    m_pTcClient = nullptr;
    if (m_pPeerEx) {
        // Unbinding explicitly returns the engine peer now, even if somebody else still holds a
        // reference on the adapter.
        m_pPeerEx->RebindEnginePeer(nullptr);
        m_pPeerEx->DbgReleasePeerInstance(__FILE__, __LINE__);
        m_pPeerEx = nullptr;
    }
}

// Null without an engine or when the engine has no trading model, so each caller has to check.
CTcCliModel* CTAClient5X::GetTcCliModel() const
{
    return m_pEngine ? m_pEngine->GetTcCliModel() : nullptr;
}

// The base call goes first, since GetTcCliModel relies on m_pEngine. Without a trading model the
// adapter and the trading client stay null: settings then go to the base class alone and no
// keep-alive is built.
void CTAClient5X::DelayConstruct(CRIZaduze* pEngine, DWORD dwNumber)
{
    CTAClient::DelayConstruct(pEngine, dwNumber);
    CTcCliModel* pModel = GetTcCliModel();
    if (!pModel)
        return;
    m_pPeerEx = new CTcPeerEx(pModel, this);
    m_pTcClient = pModel->CreateClient(0);
}

// Selects one of two loader dialogues. Request builders and answer handlers each ask anew, so the
// setting must not change between a request and its answer, or the third word would be read by the
// wrong rule.
bool CTAClient5X::ByEntryPoint() const
{
    return m_pEngine && m_pEngine->GetStartupSettings().bBalanceByEPID;
}

// Points the adapter at the client's current engine peer. The reference from the query is given
// back at the end, as RebindEnginePeer takes its own. When there is no current peer, or it is not
// a CTAPeer, the adapter keeps the one it had.
void CTAClient5X::FollowEnginePeer()
{
    if (!m_pPeerEx)
        return;
    CVizuPeer* pPeer = QueryPeerOfClient(nullptr);
    if (auto* pEnginePeer = dynamic_cast<CTAPeer*>(pPeer))
        m_pPeerEx->RebindEnginePeer(pEnginePeer);
    if (pPeer)
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
}

// Sorts settings between the trading client and the base class; some go to both. The list carries
// no types, so each branch must read exactly what the caller passed for that key, in the same
// order.
void CTAClient5X::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (!m_pTcClient) {
        CTAClient::_set(lpszKey, args);
        return;
    }
    auto is = [lpszName](const char* lpszWhat) { return std::strcmp(lpszName, lpszWhat) == 0; };
    if (is("BranchID") || is("EntryPointID")) {
        // Small integers arrive in a variable argument list as int, so the value is read as int
        // and then narrowed: 65537 would end up as 1.
        m_pTcClient->SetEntryPointID(static_cast<WORD>(va_arg(args, int)));
    } else if (is("QSID")) {
        // Number and code are read in separate statements because the list must be consumed in
        // order, which two va_arg calls inside one argument list would not guarantee.
        const unsigned nQsid = va_arg(args, unsigned);
        const char* lpszCode = va_arg(args, const char*);
        m_pTcClient->SetQsid(nQsid, lpszCode ? lpszCode : "");
    } else if (is("InitQueryOn")) {
        // The switch sits in the model, not in the client, so it also affects other clients of the
        // same model.
        if (CTcCliModel* pModel = m_pTcClient->GetTcCliModel())
            pModel->m_bInitQueryOn = va_arg(args, int) != 0 ? 1 : 0;
    } else if (is("ClientType")) {
        const int nType = va_arg(args, int);
        const char* lpszVersion = va_arg(args, const char*);
        m_pTcClient->SetClientVersion(static_cast<WORD>(nType), lpszVersion ? lpszVersion : "");
    } else if (is("ClientLong")) {
        const int nIndex = va_arg(args, int);
        m_pTcClient->SetClientLong(nIndex, va_arg(args, unsigned long long));
    } else if (is("IdentityInfo")) {
        // The base class gets the list first; type and version are then read back from the
        // identity, since the list must not be read a second time.
        CTAClient::_set(lpszKey, args);
        if (m_pIdentity) {
            char szVersion[64] = {};
            VersionDwordString(m_pIdentity->GetClientVer(), szVersion, sizeof szVersion);
            m_pTcClient->SetClientVersion(m_pIdentity->GetClientType(), szVersion);
        }
    } else if (is("KivPName") || is("KivUName") || is("KivUToken")) {
        CTAClient::_set(lpszKey, args);
        const int nIndex = is("KivPName") ? 2 : is("KivUName") ? 3 : 4;
        const char* lpszText = nIndex == 2 ? m_szKivPName : nIndex == 3 ? m_szKivUName : m_szKivUToken;
        // Only the address of the text goes into the slot, as a 64-bit number, so the text must
        // stay in place for as long as the trading client may read it.
        m_pTcClient->SetClientLong(nIndex, reinterpret_cast<uint64_t>(lpszText));
    } else {
        CTAClient::_set(lpszKey, args);
    }
}

// The answers given here are written through an int pointer, so the caller has to pass one. The
// session id comes from the adapter and reads 0 when there is none.
void CTAClient5X::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (!m_pTcClient) {
        CTAClient::_get(lpszKey, args);
        return;
    }
    if (std::strcmp(lpszName, "ClientType") == 0) {
        *va_arg(args, int*) = m_pTcClient->GetClientType();
    } else if (std::strcmp(lpszName, "ClientVer") == 0) {
        *va_arg(args, int*) = m_pTcClient->GetClientVer();
    } else if (std::strcmp(lpszName, "SessionID") == 0) {
        *va_arg(args, int*) = m_pPeerEx ? static_cast<int>(m_pPeerEx->GetSessionId()) : 0;
    } else {
        CTAClient::_get(lpszKey, args);
    }
}

// Writes only the body of a loader request, for a caller that has no peer to frame it. The body is
// the entry point, low byte first: 0x1234 gives 34 12. Without balancing by entry point, or
// without an identity, it is 0.
bool CTAClient5X::LoaderRequestBuilderMT(const tagIPV6&, const tagMAC&, unsigned char* lpBuffer, unsigned int nSize,
                                         unsigned short& wReqNo, unsigned short& wLength)
{
    if (!lpBuffer || nSize < 2)
        return false;
    const bool bByEntryPoint = ByEntryPoint();
    const uint16_t wEntryPoint = bByEntryPoint && m_pIdentity ? m_pIdentity->GetEntryPointID() : 0;
    lpBuffer[0] = static_cast<unsigned char>(wEntryPoint);
    lpBuffer[1] = static_cast<unsigned char>(wEntryPoint >> 8);
    wReqNo = bByEntryPoint ? TA5X_REQ_BRANCH_LOADER : TA5X_REQ_LOADER;
    wLength = 2;
    return true;
}

// Translates a loader answer into the finder's record. False means that the record was missing or
// the answer too short to hold the three words; a refusal still returns true and shows in the
// flags.
bool CTAClient5X::LoaderResponseHandlerMT(unsigned char* lpBody, unsigned int nLength, void* pFindInfo)
{
    auto* pInfo = static_cast<CSiteFinder::tagFINDINFO*>(pFindInfo);
    if (!pInfo)
        return false;
    std::snprintf(pInfo->m_szErrInfo, sizeof pInfo->m_szErrInfo, "%s", kFinderDone);
    pInfo->m_nErrCode = 0;
    if (!lpBody || nLength < TA5X_LOADER_ANSWER)
        return false;
    const tagLOADWORDS w = LoadWords(lpBody);
    const bool bByEntryPoint = ByEntryPoint();
    pInfo->m_bRefused = bByEntryPoint && w.w2 == 0xFFFFFFFFu;
    pInfo->m_bClosed = !bByEntryPoint && (lpBody[8] & 1);
    // A refusal passes through here too: 0xFFFFFFFF is stored as a delay of -1, so m_bRefused has
    // to be looked at before the delay.
    pInfo->m_nDelay = bByEntryPoint ? static_cast<int32_t>(w.w2) : 0;
    pInfo->m_nMaxLoad = static_cast<int32_t>(w.w1);
    pInfo->m_nCurLoad = static_cast<int32_t>(w.w0);
    pInfo->m_nExtValue = bByEntryPoint ? static_cast<int32_t>(w.w2) : 100;
    return true;
}

// Carries the same two-byte body as LoaderRequestBuilderMT, but in a transaction framed by the
// peer. The caller owns the result; null means that nothing was built and nothing is left to free.
tagSKEPTRANSACTION* CTAClient5X::LoaderRequestBuilderAS(CTAPeer* pPeer, unsigned short wCallerValue)
{
    if (!pPeer)
        return nullptr;
    const bool bByEntryPoint = ByEntryPoint();
    tagSKEPTRANSACTION* pTrans = pPeer->DbgAllocTATransaction(
        wCallerValue, bByEntryPoint ? TA5X_REQ_BRANCH_LOADER : TA5X_REQ_LOADER, SPREADBUF_SMALL, 0, 0, __FILE__,
        __LINE__);
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned nOptions = 0, nRoom = 0;
    // A transaction that turns out unusable has to be discarded here, because the caller sees only
    // null.
    if (!pTrans || !pPeer->TransactionReqInfo(pTrans->m_pReqMsg, lpOptions, nOptions, lpBody, nRoom) || nRoom < 2) {
        if (pTrans)
            pPeer->DbgDiscardTATransaction(pTrans, __FILE__, __LINE__);
        return nullptr;
    }
    const uint16_t wEntryPoint = bByEntryPoint && m_pIdentity ? m_pIdentity->GetEntryPointID() : 0;
    lpBody[0] = static_cast<unsigned char>(wEntryPoint);
    lpBody[1] = static_cast<unsigned char>(wEntryPoint >> 8);
    // PackTransaction takes the raw body length from this field; the two entry point bytes are the
    // whole body.
    pTrans->m_pReqMsg->m_dwPacker = 2;
    return pTrans;
}

// Turns a loader answer into a candidate's record. A refused server is marked both not ok and
// excluded, whereas an unreadable answer only clears bOk and sets the error.
void CTAClient5X::LoaderResponseHandlerAS(CTAPeer* pPeer, tagSKEPMSG* pMsg, tagTAOPTIONALPEER* pRecord)
{
    if (!pRecord)
        return;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned nOptions = 0, nBody = 0;
    // Three words that are not there cannot rank the server: the candidate is not ok.
    if (!pPeer || !pMsg || !pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody) || !lpBody ||
        nBody < TA5X_LOADER_ANSWER) {
        pRecord->bOk = false;
        pRecord->nErrType = VIZUJOB_ERR_APP;
        pRecord->nErrCode = TA5X_ERR_DATA;
        std::snprintf(pRecord->szErrInfo, sizeof pRecord->szErrInfo, "%s", tajobtext::kUnpackError);
        return;
    }
    const tagLOADWORDS w = LoadWords(lpBody);
    const bool bByEntryPoint = ByEntryPoint();
    // By entry point only the value with all bits set refuses, so a delay of 1 passes. Otherwise
    // the lowest bit decides: 1 refuses, 2 passes.
    const bool bRefused = bByEntryPoint ? w.w2 == 0xFFFFFFFFu : (w.w2 & 1) != 0;
    pRecord->dwLoadNow = w.w0;
    pRecord->dwLoadMax = w.w1;
    // Without entry points the answer brings no delay, so such servers all get the same 100 and
    // differ only in their loads.
    pRecord->dwBaseDelay = bByEntryPoint ? w.w2 : 100;
    pRecord->bOk = !bRefused;
    pRecord->bExcluded = bRefused;
    if (bRefused) {
        pRecord->nErrType = VIZUJOB_ERR_APP;
        pRecord->nErrCode = TA5X_ERR_REFUSED;
        std::snprintf(pRecord->szErrInfo, sizeof pRecord->szErrInfo, "%s", kRefused);
    } else {
        std::snprintf(pRecord->szErrInfo, sizeof pRecord->szErrInfo, "%s", kServerFine);
    }
}

// Runs the trading model's keep-alive step on a short-lived job and returns the request it
// captured, which the caller then owns. The peer passed in is not used; the request is built
// through the adapter. Null also results when the step sent nothing.
tagSKEPTRANSACTION* CTAClient5X::HeartBeatRequestBuilder(CTAPeer*, unsigned short)
{
    // Before a trading job has given the adapter a connection there is nothing to build the request on.
    CTAPeer* pEnginePeer = m_pTcClient && m_pPeerEx ? m_pPeerEx->QueryEnginePeer() : nullptr;
    if (!pEnginePeer)
        return nullptr;
    // The reference served only to find out whether a peer is bound; the adapter takes its own for
    // each call it forwards.
    pEnginePeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    auto* pJob = new CTcJobEx(m_pTcClient);
    pJob->send_alive();
    // The request must be taken before the job is released, because the job's destructor discards
    // whatever it still holds.
    tagSKEPTRANSACTION* pTalking = pJob->TakeCaptured();
    pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    return pTalking;
}

// Feeds the answer to a fresh job, so nothing kept in the requesting job is available here. The
// transaction on the stack is only a wrapper: its answer message is set, its other fields are
// zero.
void CTAClient5X::HeartBeatResponseHandler(CTAPeer*, tagSKEPMSG* pMsg)
{
    if (!m_pTcClient || !pMsg)
        return;
    auto* pJob = new CTcJobEx(m_pTcClient);
    tagSKEPTRANSACTION answer{};
    answer.m_pAnsMsg = pMsg;
    pJob->recv_alive(&answer);
    pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
}

void CTAClient5X::BindPeer(CVizuPeer* pPeer, CLock* pLock)
{
    CTAClient::BindPeer(pPeer, pLock);
    if (!m_pTcClient)
        return;
    // The trading client gets the adapter whatever pPeer is, so its peer stays the same across
    // reconnects; FollowEnginePeer decides which connection the adapter leads to.
    m_pTcClient->SetPeerOfClient(m_pPeerEx, &m_pTcClient->m_lock);
    // The state changes after the peer is set, so the adapter is already in place for whoever acts
    // on the new state.
    m_pTcClient->SetClientState(TCSTATE_RECONNECTING);
}

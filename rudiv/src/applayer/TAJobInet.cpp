/*
 * Runs the two steps that secure a connection: a touch (request 9901) that introduces the client,
 * then a key exchange (9902). The touch's answer carries the server's time and, from encryption
 * level 2 up, cipher options and a signed server key, which go to the peer. The exchange gets a
 * key pair for the peer's key type and index, sends the public key with a proof and installs the
 * session key from the answer. The touch must therefore come first on the same peer. Each job
 * builds its body in OnJobStart and reads its answer once in OnJobTransactionProcess.
 */
#include "rudiv/src/applayer/TAJobInet.h"

#include "rorezavo/randombytes.h"
#include "rorezavo/sequence.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer/InetRequest.h"

#include <cstring>
#include <memory>

using namespace inetjob;

namespace {

// 16 letters and digits from the system's generator.
void MakeConnectionKey(char (&szKey)[CTAJob_InetTouch::kKeyLength + 1])
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char cbRandom[CTAJob_InetTouch::kKeyLength];
    clibRandomBytes(cbRandom, sizeof cbRandom);
    // 62 is the number of letters and digits without the terminator. A random byte of 100 gives
    // index 38, the letter 'm'.
    for (unsigned i = 0; i < CTAJob_InetTouch::kKeyLength; ++i)
        szKey[i] = kLetters[cbRandom[i] % 62];
    szKey[CTAJob_InetTouch::kKeyLength] = 0;
}

} // namespace

namespace inetjob {

// Splits the answer into an address at the front, a little-endian number at offset 36 and a
// section from offset 40. The key and signature are returned as pointers rather than copies, so
// they must be used while the buffer behind them is still alive. After a false result some fields
// may already be filled.
bool ParseTouchAnswer(const unsigned char* lpBody, unsigned nLength, bool bSecured, tagTOUCHANSWER& answer)
{
    answer = tagTOUCHANSWER();
    // kAnswerMin must be at least 40: bytes 36 to 39 are read below, and nLength - 40 is unsigned
    // and would wrap for a shorter body.
    if (!lpBody || nLength < CTAJob_InetTouch::kAnswerMin)
        return false;
    memcpy(answer.cAddress, lpBody, sizeof answer.cAddress);
    answer.dwServerNow = uint32_t(lpBody[36]) | uint32_t(lpBody[37]) << 8 | uint32_t(lpBody[38]) << 16 |
                         uint32_t(lpBody[39]) << 24;
    CSequence reader(const_cast<unsigned char*>(lpBody) + 40, nLength - 40, nLength - 40);
    CSequence section;
    // The section must be readable even for an unsecured session, although its content is then
    // ignored.
    if (!reader.ReadSection(section))
        return false;
    if (!bSecured)
        return true;
    const BYTE* lpKey = nullptr;
    const BYTE* lpSign = nullptr;
    DWORD nKey = 0, nSign = 0;
    // The reads follow the order of the fields in the section, so neither the order nor the field
    // types can change without the server's side changing too.
    if (!section.ReadValue(answer.cPkiType) || !section.ReadValue(answer.cKeyIndex) ||
        !section.ReadValue(answer.cSessionAlgo) || !section.ReadValue(answer.cOption) ||
        !section.ReadValue(answer.cDigestPlain) || !section.ReadValue(answer.cDigestCipher) ||
        !section.ReadValue(answer.cDigestAlgo) || !section.ReadBuffer(lpKey, nKey) || !section.ReadBuffer(lpSign, nSign))
        return false;
    answer.lpServerKey = lpKey;
    answer.nServerKey = nKey;
    answer.lpSignature = lpSign;
    answer.nSignature = nSign;
    answer.bSecured = true;
    return true;
}

// Skips the first byte without looking at it, then takes the first buffer of the section that
// follows. On false the outputs are null and 0; on true lpKey is not null, and it is a pointer,
// not a copy.
bool ParseShakeAnswer(const unsigned char* lpBody, unsigned nLength, const unsigned char*& lpKey, unsigned& nKey)
{
    lpKey = nullptr;
    nKey = 0;
    if (!lpBody || nLength < 3)
        return false;
    CSequence reader(const_cast<unsigned char*>(lpBody) + 1, nLength - 1, nLength - 1);
    CSequence section;
    const BYTE* lpData = nullptr;
    DWORD nData = 0;
    if (!reader.ReadSection(section) || !section.ReadBuffer(lpData, nData) || !lpData)
        return false;
    lpKey = lpData;
    nKey = nData;
    return true;
}

} // namespace inetjob

IMPLEMENT_RTCLASS(CTAJob_InetTouch, CTABinaryJob)

CTAJob_InetTouch::CTAJob_InetTouch()
{
    Log(LOG_LV_DEBUG, "CTAJob_InetTouch()");
}

CTAJob_InetTouch::~CTAJob_InetTouch()
{
    Log(LOG_LV_DEBUG, "~CTAJob_InetTouch()");
}

void CTAJob_InetTouch::_get(const char* lpszKey, va_list args)
{
    // The value is written through an int pointer, so the caller must pass the address of an int.
    if (lpszKey && strcmp(lpszKey, "ServerNow") == 0) {
        *va_arg(args, int*) = static_cast<int>(m_dwServerNow);
        return;
    }
    CTABinaryJob::_get(lpszKey, args);
}

void CTAJob_InetTouch::OnJobStart(bool)
{
    CTAClient* pClient = GetTAClient();
    CTAIdentity* pIdentity = IdentityOf(*this);
    // A touch is refused once the client's session is marked secure, and also when the job has no
    // client or identity to describe.
    if (!pClient || !pIdentity || pClient->m_bSecureSession) {
        SignalJobAbortOnAppError(kErrRefused, "%s", kNotAllowed);
        return;
    }
    tagREQUEST request;
    // AllocRequest has already failed the job with its own error, so returning is enough.
    if (!AllocRequest(*this, 9901, SPREADBUF_SMALL, 0, 0, request))
        return;
    // Checked before the first write, since the offsets below are fixed and do no checking of
    // their own.
    if (request.nRoom < kBodyLength) {
        request.Discard();
        SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return;
    }
    unsigned char* lpBody = request.lpBody;
    CTAPeer* pPeer = request.pPeer;
    // Fields that are not filled below go out as zero, such as the key area when GetWeakAlgoRirm
    // gives false.
    memset(lpBody, 0, kBodyLength);
    PutShortText(lpBody, pIdentity->GetDevice());
    memcpy(lpBody + 16, pPeer->m_LocalAddr.m_cbAddr, 16);
    memcpy(lpBody + 32, pPeer->m_LocalMac.m_cbAddr, 6);
    PutShortText(lpBody + 38, pIdentity->GetBuildName());
    PutLe(lpBody + 54, pIdentity->GetClientType(), 2);
    PutLe(lpBody + 56, pIdentity->GetClientVer(), 4);
    PutLe(lpBody + 60, pIdentity->GetEntryPointID(), 2);
    lpBody[62] = pIdentity->GetPersistentFlag();
    char szKey[kKeyLength + 1] = {};
    const bool bWeak = pIdentity->GetWeakAlgoRirm();
    if (bWeak) {
        MakeConnectionKey(szKey);
        memcpy(lpBody + kKeyAt, szKey, kKeyLength + 1);
    }
    lpBody[80] = pIdentity->GetEncryptLv();
    lpBody[81] = pIdentity->GetIdealPKIType();
    request.SetBodyLength(kBodyLength);
    // The touch itself leaves plain; every later request that asks for Blowfish uses the connection key.
    SendTransactionByPeer(request.pTrans, pPeer);
    if (bWeak)
        pPeer->SetBlowfishKey(szKey);
    memset(szKey, 0, sizeof szKey);
}

void CTAJob_InetTouch::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    // m_bRead keeps a second transaction from being read as another answer. A job that the base
    // class has already finished is left alone.
    if (IsFinished() || !m_pFirstMsg || m_bRead || !pPeer)
        return;
    m_bRead = true;
    CTAIdentity* pIdentity = IdentityOf(*this);
    const bool bSecured = pIdentity && pIdentity->GetEncryptLv() >= 2;
    tagTOUCHANSWER answer;
    const bool bParsed = ParseTouchAnswer(m_pBody, m_nBody, bSecured, answer);
    // Read again apart from the parser's result, so "ServerNow" is available even when the section
    // turns out to be malformed. Bytes 00 F1 53 65 give 0x6553F100, or 1700000000.
    if (m_pBody && m_nBody >= 40)
        m_dwServerNow = uint32_t(m_pBody[36]) | uint32_t(m_pBody[37]) << 8 | uint32_t(m_pBody[38]) << 16 |
                        uint32_t(m_pBody[39]) << 24;
    // An address the peer already has is kept; only an all-zero one is replaced by the first 16
    // bytes of the answer.
    if (m_pBody && m_nBody >= 16 && IsZero(pPeer->m_ProxyReportedAddr.m_cbAddr, 16))
        memcpy(pPeer->m_ProxyReportedAddr.m_cbAddr, m_pBody, 16);
    if (!bParsed) {
        SignalJobAbortOnAppError(kErrFormat, "%s", kBadFormat);
        // Each failure path in these answer handlers clears this flag after signalling the abort;
        // a new one should do the same.
        m_bCompleteWhenProcessed = false;
        return;
    }
    if (!bSecured)
        return;
    pPeer->SetPKIOptions(answer.cPkiType, answer.cKeyIndex, answer.cSessionAlgo, answer.cOption,
                         answer.cDigestPlain != 0, answer.cDigestCipher != 0, answer.cDigestAlgo, nullptr);
    pPeer->ExchangeSessionKey(nullptr, 0);
    // A missing engine counts as a failed check. pIdentity cannot be null here, because bSecured
    // is true only with an identity. The server key reaches the peer only after this check, so the
    // exchange does not start from a key whose signature was rejected.
    if (!m_pEngine || !m_pEngine->VerifySignOfServByRK(pIdentity->GetOEMName(), answer.lpServerKey,
                                                        static_cast<int>(answer.nServerKey), answer.lpSignature,
                                                        static_cast<int>(answer.nSignature))) {
        SignalJobAbortOnAppError(kErrServer, "%s", kWrongServer);
        m_bCompleteWhenProcessed = false;
        return;
    }
    // A key over the record's size leaves the peer without one: the handshake then refuses.
    pPeer->SetServerPublicKey(answer.lpServerKey, static_cast<int>(answer.nServerKey));
    // Drops any client key pair set before; the exchange job sets a new one when it starts.
    pPeer->SetClientPKIKey(nullptr, nullptr);
}

IMPLEMENT_RTCLASS(CTAJob_InetSSLShake, CTABinaryJob)

CTAJob_InetSSLShake::CTAJob_InetSSLShake()
{
    Log(LOG_LV_DEBUG, "CTAJob_InetSSLShake()");
}

CTAJob_InetSSLShake::~CTAJob_InetSSLShake()
{
    Log(LOG_LV_DEBUG, "~CTAJob_InetSSLShake()");
}

void CTAJob_InetSSLShake::OnJobStart(bool)
{
    CTAIdentity* pIdentity = IdentityOf(*this);
    // Below level 2 there is no session key to agree on, so the job succeeds at once without
    // sending anything. A missing identity does not take this way out.
    if (pIdentity && pIdentity->GetEncryptLv() < 2) {
        SignalJobSuccessCompleted("%s", "");
        return;
    }
    tagREQUEST request;
    // The huge class is taken because the sizes of the key and proof are not known until they have
    // been produced further down.
    if (!AllocRequest(*this, 9902, SPREADBUF_HUGE, 0, 1, request))
        return;
    CTAPeer* pPeer = request.pPeer;
    auto pPublic = std::make_unique<tagPUBLICKEY>();
    auto pPrivate = std::make_unique<tagPRIVATEKEY>();
    if (!m_pEngine || !m_pEngine->GetPeerKeys(pPeer->m_ePKIType, pPeer->m_nKeyIndex, pPublic.get(), pPrivate.get())) {
        request.Discard();
        SignalJobAbortOnAppError(kErrRefused, "%s", kNoKeyPair);
        return;
    }
    pPeer->SetClientPKIKey(pPublic.get(), pPrivate.get());
    memset(pPrivate.get(), 0, sizeof(tagPRIVATEKEY));
    auto lpKey = std::make_unique<BYTE[]>(kPublicKeyRoom);
    BYTE cbProof[kProofRoom];
    WORD nKey = kPublicKeyRoom;
    int nProof = kProofRoom;
    // nProof goes in as the room and is used afterwards as the length. A negative value must stop
    // here: cast to DWORD for WriteBuffer, -1 would become 4294967295.
    if (!pPeer->ExchangePubKey(lpKey.get(), nKey, cbProof, &nProof) || nProof < 0) {
        request.Discard();
        SignalJobAbortOnAppError(kErrExchange, "%s", kExchangeFailed);
        return;
    }
    // The body is one zero byte, a section with key type, public key and proof, and a second
    // section with the 16-byte reported address, which the touch may have filled in.
    request.lpBody[0] = 0;
    CSequence writer(request.lpBody + 1, request.nRoom - 1, 0);
    const DWORD nFirst = writer.BeginSection();
    writer.WriteValue(static_cast<uint8_t>(pPeer->m_ePKIType));
    writer.WriteBuffer(lpKey.get(), nKey);
    writer.WriteBuffer(cbProof, static_cast<DWORD>(nProof));
    writer.EndSection(nFirst);
    const DWORD nSecond = writer.BeginSection();
    writer.WriteBinary(pPeer->m_ProxyReportedAddr.m_cbAddr, 16);
    writer.EndSection(nSecond);
    // One check after the last write covers both sections, so the single writes need none. The
    // request is still unsent here and can be given back.
    if (writer.IsOverflow()) {
        request.Discard();
        SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return;
    }
    // The cursor does not count the leading byte, because the writer starts after it: a cursor of
    // 300 means a body of 301 bytes.
    request.SetBodyLength(1 + writer.GetCursor());
    SendTransactionByPeer(request.pTrans, pPeer);
}

void CTAJob_InetSSLShake::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTABinaryJob::OnJobTransactionProcess(pPeer, pTrans);
    if (IsFinished() || !m_pFirstMsg || m_bRead || !pPeer)
        return;
    m_bRead = true;
    const unsigned char* lpKey = nullptr;
    unsigned nKey = 0;
    if (!ParseShakeAnswer(m_pBody, m_nBody, lpKey, nKey)) {
        SignalJobAbortOnAppError(kErrFormat, "%s", kBadFormat);
        m_bCompleteWhenProcessed = false;
        return;
    }
    // A session key that cannot be installed would leave requests that ask for the session cipher on Blowfish
    // while the caller believes the session secured: the handshake fails and the connection ends.
    if (!pPeer->ExchangeSessionKey(lpKey, static_cast<int>(static_cast<uint16_t>(nKey)))) {
        SignalJobAbortOnAppError(kErrExchange, "%s", kExchangeFailed);
        m_bCompleteWhenProcessed = false;
        pPeer->ClosePeer(SKEPEK_TRANSPORT, kErrExchange, kExchangeFailed);
        return;
    }
    // Reached only after the peer has accepted the session key, so the client is not marked secure
    // by a failed exchange.
    if (CTAClient* pClient = GetTAClient())
        pClient->SetSecureSession(1);
}

// The trading job's login steps: key negotiation, the scout, the customer verification, the client token, the
// login information and the dictionary download, and the additional information sets of the login answer.

#include "rudiv/src/applayer-5x/dediz/TcJob.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcTexts.h"

#include "ix/CPolymer.h"
#include "rorezavo/codepage.h"
#include "rorezavo/safeformat.h"
#include "security/ByteOrder.h"
#include "security/Md5.h"
#include "security/TPKI.h"

#include <cstring>
#include <memory>

namespace {

constexpr int kRecvDone = 2;
// The smallest buffer the key negotiation request accepts; the room for its image is counted from
// this value, not from the real buffer size.
constexpr DWORD kCallBuffer = 4096;
// The key area has this size in the request, at offset 22, and in the answer, at offset 2.
constexpr DWORD kKeyArea = 516;
// The three lengths are cuts through one layout: 570 ends after the login dictionary's digest, 586
// after the second digest, and 590 after the image length.
constexpr DWORD kPrepareShort = 570;
constexpr DWORD kPrepareDigests = 586;
constexpr DWORD kPrepareFixed = 590;
// Two bytes of key length, the key area of 516 and four bytes of image length make 522.
constexpr DWORD kPrepareAnswerFixed = 522;
constexpr DWORD kSignatureMax = 1024;
// A dictionary larger than this is not a dictionary.
constexpr DWORD kDictMax = 16u << 20;
constexpr BYTE kDictDone = 6;

// A text cut to 259 bytes and converted between code pages when they differ.
std::string Converted(const char* lpszText, DWORD dwFrom, DWORD dwTo)
{
    // The buffer is twice the size of the cut text, because a conversion can make it longer. A
    // null text is treated as empty.
    char szText[520] = {};
    clibSafeSnprintf(szText, 260, "%s", lpszText ? lpszText : "");
    if (dwFrom != dwTo && szText[0])
        ConvertCodePage(szText, int(sizeof(szText)), dwFrom, dwTo, false);
    szText[sizeof(szText) - 1] = 0;
    return szText;
}

// The private half of a key pair, wiped when it goes.
struct CKeyPair {
    tagPUBLICKEY pub{};
    tagPRIVATEKEY pri{};
    ~CKeyPair()
    {
        // The writes go through a volatile pointer, since a compiler may drop plain writes to
        // memory that is about to go out of use.
        volatile BYTE* p = pri.cbData;
        for (size_t i = 0; i < sizeof(pri.cbData); ++i)
            p[i] = 0;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Key negotiation

void CTcJob::send_prepare_login(const char* lpszQsCode, const char* lpszPid, bool bKeyExchange)
{
    // Offers the server the client's public key, if wanted, and the digests of the login
    // dictionaries it holds. recv_prepare_login takes the session key and any newer dictionaries
    // from the answer. Every failure after the allocation goes through the fail helper.
    SetJobStep("和主站协商密钥");
    if (!CheckConnecting())
        return;
    CTcPeer* pPeer = GetTcPeer();
    if (!pPeer) {
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return;
    }
    CTcClient* pClient = GetTcClient();
    CTcClient* pRoot = pClient->GetRootClient();
    CTcCliModel* pModel = GetTcCliModel();
    // Allocated directly because this request needs a huge buffer and two option bytes ahead of
    // its body, which AllocStepTalking does not offer.
    tagSKEPTRANSACTION* pTalking =
        pPeer->DbgAllocTcTalking(TCTALK_PREPARELOGIN, 3005, SPREADBUF_HUGE, 2, 0, __FILE__, __LINE__);
    if (!pTalking || pTalking->m_pReqMsg->m_nBufSize < kCallBuffer) {
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return;
    }
    // Gives the unsent request back before the job is aborted; a plain return past this point
    // would leave it with the peer.
    auto fail = [&](DWORD dwCode, const char* lpszText) {
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(dwCode, "%s", lpszText);
    };
    BYTE* lpOptions = pTalking->m_pReqMsg->m_pBuf + TC_REQ_HEAD;
    security::writeLe16(lpOptions, pClient->GetEffectiveEntryPointID());
    BYTE* p = lpOptions + 2;
    const DWORD cbRoom = kCallBuffer - TC_REQ_HEAD - 2 - 1;
    // The key, its length and the key flag are written only on some paths, so zeros stand for
    // their absence.
    std::memset(p, 0, kPrepareFixed);
    // The address and adapter as the call header writes them.
    BYTE acHeader[32];
    WriteCallHeader(acHeader, 1, 0, 0, 0);
    // The header is built only to be copied from: its bytes 19 to 22 go to the start of the body
    // and bytes 13 to 18 behind them.
    std::memcpy(p, acHeader + 19, 4);
    std::memcpy(p + 4, acHeader + 13, 6);
    security::writeLe16(p + 10, pClient->GetClientType());
    security::writeLe16(p + 12, pClient->GetClientVer());
    security::writeLe16(p + 14, pClient->GetReleaseVer());

    std::unique_ptr<BYTE[]> signature;
    int cbSignature = 0;
    // Without the gateway's flag no key is sent, even if the caller asks for one. The answer is
    // read under the same flag.
    if (bKeyExchange && pPeer->m_baGatewayFlags[0]) {
        security::writeLe32(p + 16, 1);
        // Lives only in this block, so the private half is wiped on success and on each failing
        // return alike.
        CKeyPair keys;
        if (!pModel ||
            !pModel->GetPeerKeys(int(pPeer->GetPKIType()), pPeer->GetPKIKeySizeIndex(), &keys.pub, &keys.pri))
            return fail(10006, tctexts::kDecryptText);
        // The pair must be set on the peer first, because ExchangePubKey is given no key and has
        // to use the peer's.
        pPeer->SetClientPKIKey(&keys.pub, &keys.pri);
        const DWORD dwCertificate = pRoot->GetCertificateFlag();
        // The value 0xFFFFFFFF means that the root client has no choice of its own, and the
        // model's default decides. Any other value decides by being zero or not.
        const bool bSign = dwCertificate != 0xFFFFFFFFu ? dwCertificate != 0 : pModel->m_bDefKeyOption != 0;
        if (bSign) {
            signature.reset(new BYTE[kSignatureMax]());
            cbSignature = int(kSignatureMax);
        }
        // Passed in as the size of the key area and written to the body afterwards as the length
        // of the key. A signature that was asked for but came back empty is a failure too.
        WORD wKeyLength = WORD(kKeyArea);
        if (!pPeer->ExchangePubKey(p + 22, wKeyLength, signature.get(), bSign ? &cbSignature : nullptr) ||
            (bSign && cbSignature <= 0))
            return fail(10006, tctexts::kDecryptText);
        security::writeLe16(p + 20, wKeyLength);
    }
    std::memcpy(p + 554, &pClient->m_md5LoginDict, 16);
    std::memcpy(p + 570, &pClient->m_md5ScntrLoginDict, 16);

    // The peer's options choose the length. Without m_bPrepareOption the body stops at 570, before
    // the second digest. With it alone it is 586. With m_bOption5 as well, an image follows, and
    // only this form has a place for the signature, as item 3.
    DWORD cbBody = kPrepareShort;
    if (pPeer->m_bPrepareOption && !pPeer->m_bOption5) {
        cbBody = kPrepareDigests;
    } else if (pPeer->m_bPrepareOption) {
        CPolymer image;
        if (!image.Create(p + kPrepareFixed, cbRoom - kPrepareFixed, 0))
            return fail(10008, tctexts::kOverflowText);
        // Code page 936, simplified Chinese, is the fallback when there is no model.
        const DWORD dwLang = pModel ? pModel->m_dwLangCodePage : 936;
        const std::string firm = Converted(lpszQsCode, dwLang, pClient->m_dwRemoteCodePage);
        const std::string pid = Converted(lpszPid, dwLang, pClient->m_dwRemoteCodePage);
        if (!image.SetString(0, 0, firm.c_str(), -1) || !image.SetString(1, 0, pid.c_str(), -1) ||
            (signature && !image.SetData(3, signature.get(), unsigned(cbSignature), nullptr)))
            return fail(10008, tctexts::kOverflowText);
        security::writeLe32(p + 586, image.GetUsedLength());
        // The image length was written just ahead of the image at offset 586. An image of 60 bytes
        // gives a body of 650.
        cbBody = kPrepareFixed + image.GetUsedLength();
    }
    pTalking->m_pReqMsg->m_dwPacker = cbBody;
    SendTalkingByPeer(pTalking, pPeer);
}

int CTcJob::recv_prepare_login(bool bKeyExchange, tagSKEPTRANSACTION* pTrans)
{
    // Must come first: the peer and the client are used below without a null test.
    if (!CheckCurrentPeer())
        return 0;
    CTcPeer* pPeer = GetTcPeer();
    CTcClient* pClient = GetTcClient();
    CTcCliModel* pModel = GetTcCliModel();
    BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pTrans->m_pAnsMsg->m_dwPacker;
    // Only whole blocks of 8 bytes are decrypted; a shorter tail is left as it came.
    const DWORD cbCipher = cbBody & ~DWORD(7);
    if (cbCipher && !pPeer->BlowfishDecrypt(lpBody, int(cbCipher))) {
        SignalJobAbortOnAppError(10006, "%s", tctexts::kDecryptText);
        return 0;
    }
    // The fixed part must be complete before the image length at offset 518 is read, and the
    // subtraction below would wrap on a shorter body.
    if (cbBody < kPrepareAnswerFixed)
        return 0;
    // The key's length is the server's word: it must lie within its area.
    const DWORD cbKey = security::readLe16(lpBody);
    const DWORD cbExt = security::readLe32(lpBody + 518);
    if (cbKey > kKeyArea || cbExt > cbBody - kPrepareAnswerFixed)
        return 0;
    std::vector<BYTE> ext(lpBody + kPrepareAnswerFixed, lpBody + kPrepareAnswerFixed + cbExt);
    CPolymer image;
    if (cbExt && !image.Create(ext.data(), cbExt, cbExt))
        return 0;
    // Besides the request's own conditions, the session key is taken over only if the model's talk
    // encryption is 1.
    if (bKeyExchange && pModel && pModel->m_cTalkingEncrypt == 1 && pPeer->m_baGatewayFlags[0]) {
        if (!pPeer->ExchangeSessionKey(lpBody + 2, int(cbKey))) {
            SignalJobAbortOnAppError(10006, "%s", tctexts::kDecryptText);
            return 0;
        }
    }
    if (cbExt) {
        if (image.IsDataExist(15))
            pClient->UpdateLoginDict(image.GetDataAddr(15), DWORD(image.GetDataLength(15)));
        // The second login dictionary has item number 36 when the peer has m_bLoginInfoOption, and
        // 18 otherwise.
        const BYTE cScntr = pPeer->m_bLoginInfoOption ? 36 : 18;
        if (image.IsDataExist(cScntr))
            pClient->UpdateScntrLoginDict(image.GetDataAddr(cScntr), DWORD(image.GetDataLength(cScntr)));
    }
    return kRecvDone;
}

// Differs from AllocStepTalking by checking the connecting state itself and by passing the model's
// talk encryption, option bytes and buffer type. A non-null result proves that both the client and
// the peer exist, and the senders rely on it. On null the job has already been aborted.
tagSKEPTRANSACTION* CTcJob::AllocLoginTalking(DWORD dwKind, WORD wReqNo, const char* lpszStep, BYTE cOptions,
                                              enumSPREADBUFTYPE eBufType)
{
    if (!CheckConnecting())
        return nullptr;
    CTcPeer* pPeer = GetTcPeer();
    CTcCliModel* pModel = GetTcCliModel();
    SetJobStep(lpszStep);
    tagSKEPTRANSACTION* pTalking =
        pPeer ? pPeer->DbgAllocTcTalking(dwKind, wReqNo, eBufType, cOptions, pModel ? pModel->m_cTalkingEncrypt : 0,
                                         __FILE__, __LINE__)
              : nullptr;
    if (!pTalking)
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
    return pTalking;
}

// ---------------------------------------------------------------------------------------------------------------
// Scout and client token

void CTcJob::send_get_malwarescout()
{
    tagSKEPTRANSACTION* pTalking = AllocLoginTalking(TCTALK_SCOUT, 3016, "获取数据字典", 0, SPREADBUF_HUGE);
    if (!pTalking)
        return;
    CTcPeer* pPeer = GetTcPeer();
    CTcClient* pRoot = GetTcClient()->GetRootClient();
    BYTE* p = BodyAfter(pTalking, 0);
    uint64_t nSeed = 0;
    unsigned int nLimit = 0;
    pPeer->GetMalwareScoutLoadInfo(nSeed, nLimit);
    // The body is 19 bytes of numbers followed by a text field of 64, which makes 83. Bytes 12 to
    // 15 stay zero.
    std::memset(p, 0, 83);
    // The 64-bit value goes out as two little-endian halves, the low one first.
    security::writeLe32(p, DWORD(nSeed));
    security::writeLe32(p + 4, DWORD(nSeed >> 32));
    security::writeLe32(p + 8, nLimit);
    security::writeLe16(p + 16, pRoot->GetEffectiveEntryPointID());
    p[18] = pRoot->m_cUIDType;
    // The identifier is cut to 63 characters so that its terminator still lies within the field.
    clibSafeSnprintf(reinterpret_cast<char*>(p + 19), 64, "%s", pRoot->m_szUID);
    pTalking->m_pReqMsg->m_dwPacker = 83;
    SendTalkingByPeer(pTalking, pPeer);
}

int CTcJob::recv_get_malwarescout(tagSKEPTRANSACTION* pTrans)
{
    if (!CheckCurrentPeer())
        return 0;
    std::vector<BYTE> bytes;
    CPolymer image;
    if (!OpenAnswerImage(pTrans, 4, bytes, image))
        return 0;
    CTcPeer* pPeer = GetTcPeer();
    // Starts at zero so that an item shorter than four bytes leaves the other flag bits clear.
    DWORD dwFlags = 0;
    // Bit 0x20 of item 43 switches the guard off for this peer. The step is then done, and a
    // payload in item 44 is ignored.
    if (image.GetData(43, reinterpret_cast<BYTE*>(&dwFlags), 4) > 0 && (security::readLe32(reinterpret_cast<BYTE*>(&dwFlags)) & 0x20)) {
        pPeer->m_bXGuardOff = true;
        return kRecvDone;
    }
    if (image.IsDataExist(44)) {
        CTcClient* pClient = GetTcClient();
        std::vector<BYTE> payload(image.GetDataAddr(44), image.GetDataAddr(44) + image.GetDataLength(44));
        pPeer->UpdateMalwareScout(pClient->GetClientType(),
                                  unsigned(pClient->GetReleaseVer()) << 16 | pClient->GetClientVer(), payload.data(),
                                  unsigned(payload.size()));
    }
    return kRecvDone;
}

void CTcJob::send_get_xguard()
{
    tagSKEPTRANSACTION* pTalking = AllocLoginTalking(TCTALK_XGUARD, 3015, "获取数据字典", 0, SPREADBUF_HUGE);
    if (!pTalking)
        return;
    security::writeLe32(BodyAfter(pTalking, 0), 0);
    pTalking->m_pReqMsg->m_dwPacker = 4;
    SendTalkingByPeer(pTalking, GetTcPeer());
}

// The two items are useful only together. If either is missing, the peer is left unchanged and the
// step still counts as done.
int CTcJob::recv_get_xguard(tagSKEPTRANSACTION* pTrans)
{
    if (!CheckCurrentPeer())
        return 0;
    std::vector<BYTE> bytes;
    CPolymer image;
    if (!OpenAnswerImage(pTrans, 4, bytes, image))
        return 0;
    if (image.IsDataExist(40) && image.IsDataExist(41)) {
        std::vector<BYTE> formula(image.GetDataAddr(40), image.GetDataAddr(40) + image.GetDataLength(40));
        std::vector<BYTE> tick(image.GetDataAddr(41), image.GetDataAddr(41) + image.GetDataLength(41));
        GetTcPeer()->UpdateXGuard(formula.data(), unsigned(formula.size()), tick.data(), unsigned(tick.size()));
    }
    return kRecvDone;
}

// ---------------------------------------------------------------------------------------------------------------
// Customer verification

void CTcJob::send_login()
{
    // Builds the verification call from the login dictionary, the client's parameters and the
    // job's own, and sends it. recv_login reads the answer into the result set prepared here.
    SetJobStep("校验客户身份");
    if (!CheckConnecting())
        return;
    CTcPeer* pPeer = GetTcPeer();
    CTcClient* pClient = GetTcClient();
    if (!pPeer) {
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return;
    }
    const WORD wFuncId = pPeer->m_bLogin98 ? 98 : 100;
    m_cFuncType = 0;
    m_wFuncId = wFuncId;
    // The job holds the login dictionary from here on. Without it the call has no structure to be
    // built on, so the job ends before a request is allocated.
    HoldDict(pClient->QueryLoginDict(false));
    if (!m_pDictRef) {
        SignalJobAbortOnAppError(10007, tctexts::kNoStructText, 0, int(wFuncId));
        return;
    }
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    tagCALLSTART start;
    if (!BeginCall(1, TCTALK_LOGIN, pPeer->m_wLoginReqNo, 0, wFuncId, false, ds, start))
        return;
    m_dwCallSn = start.dwCallSn;
    // One copy serves the overflow check, the request and the result set, so all three see the
    // same parameters even if the client's change meanwhile.
    CTcParameterSet clientSet;
    clientSet.CopyParameterSet(pClient->GetParameterSet());
    // Checked before anything is encoded, since an overflowed set would send an incomplete login.
    // The request from BeginCall is not going to be sent, so it must be discarded here.
    if (clientSet.IsOverflow() || m_ResultSet.GetParameters().IsOverflow()) {
        pPeer->DbgDiscardTcTalking(start.pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(10008, "%s", tctexts::kOverflowText);
        return;
    }
    clientSet.ToTIXCommon(ds);
    m_ResultSet.GetParameters().ToTIXCommon(ds);
    set_basic_params(0, wFuncId, &ds, pClient, pPeer);
    set_khjy_params(&ds, pClient, pPeer);
    // The result set is prepared only if the call was really sent; a failed send leaves it as it
    // was.
    if (FinishCallAndSend(start, ds))
        m_ResultSet.Initialize(TCTALK_LOGIN, 0, wFuncId, &clientSet);
}

// Checks the answer in steps and touches the client only at the end, so a refused login leaves the
// client's startup time and information as they were.
int CTcJob::recv_login(tagSKEPTRANSACTION* pTrans)
{
    if (!CheckCurrentPeer())
        return 0;
    CTcClient* pClient = GetTcClient();
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    DWORD dwToken = 0, dwStartup = 0;
    if (ReadCallAnswer(pTrans, 1, &ds, dwToken, dwStartup) != kRecvDone)
        return 0;
    int nRows = 0;
    // The segment must be added before the row check below, which counts the rows of the result
    // set and not those of this packet. The packet is also reported before the return number is
    // tested, so refused logins are reported too.
    m_ResultSet.AppendResultSegment(&ds, true, nRows);
    ReportPacket(&ds, false, m_dwCallSn, dwToken);
    const int nReturn = ds.GetReturnNo();
    // A negative number is the server's refusal, and its own message becomes the job's error.
    if (nReturn < 0) {
        char szMessage[1024] = {};
        ds.GetErrmsg(szMessage, sizeof(szMessage));
        SignalJobAbort(6, nReturn, "%s", szMessage);
        return 0;
    }
    if (m_ResultSet.GetTotalRows() < 1) {
        SignalJobAbortOnAppError(10011, "%s", tctexts::kNoRowsText);
        return 0;
    }
    // An error that was recorded on the job while the answer was handled still stops the login,
    // even though the answer itself was good.
    if (m_nErrType != 0) {
        SignalJobToProcessOnExistedError();
        return 0;
    }
    pClient->UpdateStartupTime(dwStartup);
    pClient->UpdateClientInfo2(&ds);
    return kRecvDone;
}

// ---------------------------------------------------------------------------------------------------------------
// Login information and dictionaries

void CTcJob::send_get_logininfo()
{
    tagSKEPTRANSACTION* pTalking = AllocLoginTalking(TCTALK_LOGININFO, 3007, "读取数据字典信息", 4, SPREADBUF_HUGE);
    if (!pTalking)
        return;
    CTcPeer* pPeer = GetTcPeer();
    CTcClient* pClient = GetTcClient();
    BYTE* lpOptions = pTalking->m_pReqMsg->m_pBuf + TC_REQ_HEAD;
    // The branch goes into the four option bytes, so the body starts behind them.
    security::writeLe32(lpOptions, pClient->m_dwBranchId);
    BYTE* p = lpOptions + 4;
    std::memset(p, 0, 132);
    security::writeLe32(p, 5);
    {
        // Digests and sizes are read under one lock, so that they describe the same dictionaries
        // even if another thread updates them.
        CAutoLock lock(&pClient->m_lock);
        security::writeLe32(p + 4, pClient->m_adwUrgent[0]);
        std::memcpy(p + 8, &pClient->m_md5TradeCcf, 16);
        // Digest i starts at 24 + 16 * i, so digest 2 is at 56. The sizes start at 120, which
        // leaves room for at most six digests; a larger kFuncTypes would run into them.
        for (int i = 0; i < CTcClient::kFuncTypes; ++i)
            std::memcpy(p + 24 + 16 * i, &pClient->m_amd5Dicts[i], 16);
        for (int i = 0; i < 3; ++i)
            security::writeLe32(p + 120 + 4 * i, pClient->m_acbDicts[i]);
    }
    // Without m_bInfoOption the body ends just before the three sizes, which take the last 12 of
    // the 132 bytes.
    pTalking->m_pReqMsg->m_dwPacker = pPeer->m_bInfoOption ? 132 : 120;
    SendTalkingByPeer(pTalking, pPeer);
}

// Takes over the settings of the answer and then finishes the login in one of two ways: either the
// dictionaries came along and recv_logininfo_or_dict runs now, or they are fetched by
// send_get_dict and it runs after the last one.
int CTcJob::recv_get_logininfo(tagSKEPTRANSACTION* pTrans)
{
    if (!CheckCurrentPeer())
        return 0;
    std::vector<BYTE> bytes;
    CPolymer image;
    if (!OpenAnswerImage(pTrans, 8, bytes, image))
        return 0;
    CTcClient* pClient = GetTcClient();
    CTcPeer* pPeer = GetTcPeer();
    CTcCliModel* pModel = GetTcCliModel();
    const BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
    if (image.IsDataExist(16))
        pClient->UpdateTradeCcf(image.GetDataAddr(16), DWORD(image.GetDataLength(16)));
    // The peer's display name is the fallback if item 21 is missing. The length is bounded in case
    // the name fills its buffer without a terminator.
    std::string branch(pPeer->m_szDisplayName, strnlen(pPeer->m_szDisplayName, 259));
    if (image.IsDataExist(21))
        branch = Converted(ItemText(image, 21).c_str(), pClient->m_dwRemoteCodePage,
                           pModel ? pModel->m_dwLangCodePage : 936);
    pClient->UpdateBranchName(branch.c_str());
    pClient->UpdateUrgent(this, security::readLe32(lpBody + 4), security::readLe32(lpBody),
                          ItemText(image, 11).c_str(), ItemText(image, 12).c_str(), ItemText(image, 13).c_str());
    if (pModel) {
        char szMessage[4096];
        // The callback gets a copy, cut to 4095 bytes, and is called for an empty message too,
        // with 0 in place of 1.
        clibSafeSnprintf(szMessage, sizeof(szMessage), "%s", pClient->m_szLoginMessage);
        const tagMSGINFO info{this, szMessage[0] ? 1u : 0u, szMessage};
        pModel->OnBackEndMsg(pClient, &info);
    }
    // The mere presence of item 39 asks for the separate download. The state and the collected
    // bytes are reset, so that nothing of an earlier download is continued.
    if (image.IsDataExist(39)) {
        pClient->m_bDictStepWanted = 1;
        m_DictState = tagDICTSTATE{};
        m_DictBytes.clear();
        return kRecvDone;
    }
    pClient->m_bDictStepWanted = 0;
    // Types 0 to 3 are items 35 to 38 with m_bLoginInfoOption, and 17 to 20 without it. An absent
    // or empty item leaves the client's dictionary in place.
    const BYTE cFirst = pPeer->m_bLoginInfoOption ? 35 : 17;
    for (BYTE cType = 0; cType < 4; ++cType)
        if (image.GetDataLength(BYTE(cFirst + cType)) > 0)
            pClient->UpdateDict(cType, image.GetDataAddr(BYTE(cFirst + cType)),
                                DWORD(image.GetDataLength(BYTE(cFirst + cType))));
    return recv_logininfo_or_dict(pClient);
}

void CTcJob::send_get_dict()
{
    tagSKEPTRANSACTION* pTalking = AllocLoginTalking(TCTALK_DICT, 3014, "获取数据字典", 0, SPREADBUF_SMALL);
    if (!pTalking)
        return;
    CTcClient* pClient = GetTcClient();
    // The type is used as an array index below, so one out of range, such as the state after the
    // last dictionary, becomes 0.
    const BYTE cType = m_DictState.cFuncType < CTcClient::kFuncTypes ? m_DictState.cFuncType : 0;
    BYTE* p = BodyAfter(pTalking, 0);
    // Branch 4, type 1, digest 16, size 4 and offset 4 make 29 bytes.
    std::memset(p, 0, 29);
    security::writeLe32(p, pClient->m_dwBranchId);
    p[4] = cType;
    {
        CAutoLock lock(&pClient->m_lock);
        std::memcpy(p + 5, &pClient->m_amd5Dicts[cType], 16);
        security::writeLe32(p + 21, pClient->m_acbDicts[cType]);
    }
    // The bytes collected so far are the offset of the next chunk: 0 for the first request, and
    // 4000 once 4000 bytes have arrived. recv_get_dict demands the same offset in the answer.
    security::writeLe32(p + 25, DWORD(m_DictBytes.size()));
    pTalking->m_pReqMsg->m_dwPacker = 29;
    SendTalkingByPeer(pTalking, GetTcPeer());
}

// Collects one dictionary over several answers, then goes on to the next type. With bRepeat set
// the caller has to send another send_get_dict, for the next chunk or the next type. The login is
// finished from here after type 2.
int CTcJob::recv_get_dict(tagSKEPTRANSACTION* pTrans, bool& bRepeat)
{
    bRepeat = false;
    if (!CheckCurrentPeer())
        return 0;
    CTcClient* pClient = GetTcClient();
    const BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pTrans->m_pAnsMsg->m_dwPacker;
    // Drops the state and the partial bytes before aborting, so a later download cannot build on
    // them.
    auto refuse = [this] {
        m_DictState = tagDICTSTATE{};
        m_DictBytes.clear();
        SignalJobAbortOnAppError(10017, "%s", tctexts::kDictText);
        return 0;
    };
    // The header is a 16-byte digest followed by total, offset and chunk length, 28 bytes
    // together.
    if (cbBody < 28)
        return refuse();
    const DWORD cbTotal = security::readLe32(lpBody + 16);
    const DWORD dwOffset = security::readLe32(lpBody + 20);
    const DWORD cbChunk = security::readLe32(lpBody + 24);
    // Each chunk lies within its frame and continues the download; the total has a cap.
    if (cbChunk > cbBody - 28)
        return refuse();
    const BYTE cType = m_DictState.cFuncType;
    if (cbChunk == 0) {
        // The client's dictionary is current; a download already under way cannot stop half-way.
        if (!m_DictBytes.empty())
            return refuse();
    } else {
        // The first chunk fixes the digest and the total. Every later one must repeat both and
        // start exactly where the collected bytes end, so a dictionary that changes on the server
        // during the download is refused instead of being mixed.
        if (m_DictBytes.empty() && dwOffset == 0) {
            if (cbTotal == 0 || cbTotal > kDictMax)
                return refuse();
            std::memcpy(m_DictState.acMd5, lpBody, 16);
            m_DictState.cbTotal = cbTotal;
        } else if (std::memcmp(m_DictState.acMd5, lpBody, 16) != 0 || cbTotal != m_DictState.cbTotal ||
                   dwOffset != m_DictBytes.size()) {
            return refuse();
        }
        // The collected size is below the total here, so the subtraction cannot wrap. With a total
        // of 1000 and 800 bytes collected, a chunk may have at most 200.
        if (cbChunk > m_DictState.cbTotal - m_DictBytes.size())
            return refuse();
        m_DictBytes.insert(m_DictBytes.end(), lpBody + 28, lpBody + 28 + cbChunk);
        if (m_DictBytes.size() < m_DictState.cbTotal) {
            bRepeat = true;
            return kRecvDone;
        }
        // The whole dictionary must be the one the server described before it replaces the client's.
        tagMD5BIN digest{};
        kiv::MD5Bin_Buffer(m_DictBytes.data(), DWORD(m_DictBytes.size()), &digest);
        if (std::memcmp(&digest, m_DictState.acMd5, 16) != 0)
            return refuse();
        pClient->UpdateDict(cType, m_DictBytes.data(), DWORD(m_DictBytes.size()));
    }
    // Emptied before the next type, because the size of this buffer is the offset that
    // send_get_dict asks for.
    m_DictBytes.clear();
    m_DictState.cbTotal = 0;
    std::memset(m_DictState.acMd5, 0, 16);
    // Types 0 and 1 are followed by the next one; type 2 is the last that is downloaded.
    if (cType < 2) {
        m_DictState.cFuncType = BYTE(cType + 1);
        bRepeat = true;
        return kRecvDone;
    }
    m_DictState.cFuncType = kDictDone;
    return recv_logininfo_or_dict(pClient);
}

// Last step of the login on both dictionary paths. It runs after the dictionaries are updated
// because the embedded datasets are read with dictionary 0. A failing row ends the job, but what
// earlier rows gave the client stays.
int CTcJob::recv_logininfo_or_dict(CTcClient* pClient)
{
    CIXCommon* pLogin = m_ResultSet.GetTIXCommon();
    // Under structure 101 the answer has no embedded datasets to unpack, and only the final notice
    // is left to do.
    if (atoi(pLogin->GetStructName()) != 101) {
        // The query takes a reference, so each way out of this block has to release it when it is
        // not null.
        CTcDict* pDict = pClient->QueryDict(0);
        // Every row of the merged answer, counted from 1, embeds one dataset.
        const int nRows = m_ResultSet.GetRowsReceived();
        for (int nRow = 1; nRow <= nRows; ++nRow) {
            CIXCommon nested(pDict ? pDict->GetDict() : nullptr, pDict ? pDict->GetCache() : nullptr);
            // A missing dictionary is an error only if there is a row to read; with no rows the
            // loop is skipped.
            if (!pDict || !pLogin->MoveToLine(unsigned(nRow)) || !pLogin->GetItemIXCommonValue(0xFFFF, 0, false, &nested)) {
                if (pDict)
                    pDict->ReleaseDictInterface();
                SignalJobAbortOnAppError(10002, "%s", tctexts::kNoResultSetText);
                return 0;
            }
            const int nReturn = nested.GetReturnNo();
            if (nReturn < 0) {
                char szMessage[1024] = {};
                // The message is copied out before the dataset that holds it is freed.
                nested.GetErrmsg(szMessage, sizeof(szMessage));
                CIXCommon::FreeIXCommonValue(&nested);
                pDict->ReleaseDictInterface();
                SignalJobAbort(6, nReturn, "%s", szMessage);
                return 0;
            }
            // The structure name of the dataset is its function number, and it decides which part
            // of the client is updated.
            switch (const int nFunc = atoi(nested.GetStructName())) {
            case 101:
                pClient->UpdateUIDInfo(&nested, false);
                break;
            case 113:
                nested.MoveToLine(0);
                nested.SaveCacheFields();
                break;
            case 149:
                pClient->UpdateSubUIDsInfo(&nested);
                break;
            case 909:
                pClient->UpdateMoreInfos(&nested, "Yhxxs");
                break;
            case 1123:
                pClient->UpdateMoreInfos(&nested, "Gddms");
                break;
            default: {
                char szName[32];
                // An unknown function is kept under a name made from its number, so 205 becomes
                // MoreInfos_205.
                clibSafeSnprintf(szName, sizeof(szName), "MoreInfos_%d", nFunc);
                pClient->UpdateMoreInfos(&nested, szName);
                break;
            }
            }
            CIXCommon::FreeIXCommonValue(&nested);
        }
        if (pDict)
            pDict->ReleaseDictInterface();
    }
    // The model is told last, when all rows have been applied, so that its handler finds the
    // client complete.
    if (CTcCliModel* pModel = GetTcCliModel())
        pModel->OnClientLoginReady(pClient, this);
    return kRecvDone;
}

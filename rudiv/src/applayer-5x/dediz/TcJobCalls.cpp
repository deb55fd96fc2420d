// The trading job's calls: function calls (with paging through field 1207), simple and raw calls, their headers,
// sub-headers and standard fields, the three function calls of the login sequence, the keep-alive, the two notices
// and the logout.

#include "rudiv/src/applayer-5x/dediz/TcJob.h"

#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "rudiv/src/applayer-5x/dediz/TcTexts.h"

#include "ix/CPolymer.h"
#include "rorezavo/safeformat.h"
#include "security/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// Call kinds of the shared writers and readers.
enum { kCallSimple = 0, kCallLogin = 1, kCallFunc = 2 };

// The request buffer a call is built in; the dataset may fill it up to, not including, its last byte.
constexpr DWORD kCallBuffer = 4096;
// Indexed by call kind: simple 28, login 32, function 27. WriteCallHeader fills 25, 29 and 24 of
// them; the last three bytes of each stay zero.
constexpr BYTE kOptionBytes[] = {28, 32, 27};
// The request numbers, by call kind, whose body opens with a flag byte and a length byte.
// WriteCallSubHeader tests the request against them and ReadCallAnswer the answer, so both sides
// must keep the same order of kinds.
constexpr WORD kFramedNumber[] = {3019, 3020, 3021};
// Bytes of the answer layout before the interface code: simple u32; login u32 and the start-up time.
constexpr DWORD kAnswerLead[] = {4, 8, 0};
constexpr int kRecvDone = 2;
// Upper bound that ReadCallAnswer sets on the length word of an answer, whatever the size of the
// message that carried it.
constexpr DWORD kDatasetMax = 65535;
constexpr unsigned int kPasswordBuffer = 4096;

// Picks the text with which AdmitCall refuses a function call. The logged-in state has no case
// because AdmitCall asks only when the client is in another state; a state not listed gets the
// unknown-state text.
const char* StateRefusal(DWORD dwState)
{
    switch (dwState) {
    case TCSTATE_NOCONNECTION:
        return tctexts::kNoConnectionText;
    case TCSTATE_LOST:
        return tctexts::kLostCallText;
    case TCSTATE_CLOSED:
        return tctexts::kClosedCallText;
    case TCSTATE_LOGGINGIN:
        return tctexts::kLoggingInCallText;
    case TCSTATE_RECONNECTING:
        return tctexts::kReconnectingCallText;
    case TCSTATE_LOGGINGOUT:
        return tctexts::kLoggingOutCallText;
    case TCSTATE_LOGINFAILED:
        return tctexts::kLoginFailedCallText;
    case TCSTATE_RECONNFAILED:
        return tctexts::kReconnFailedCallText;
    case TCSTATE_LOGGEDOUT:
        return tctexts::kLoggedOutCallText;
    case TCSTATE_LOSTINSTEP:
        return tctexts::kLostInStepCallText;
    default:
        return tctexts::kUnknownStateCallText;
    }
}

// The IPv4 form of an address: the last four bytes of an IPv4-compatible or IPv4-mapped address, else 0.
DWORD Ipv4Of(const tagIPV6& address, BYTE (&out)[4])
{
    // Cleared first, so an address of neither IPv4 form leaves four zero bytes and a result of 0.
    std::memset(out, 0, 4);
    if (IsIPv4(address)) {
        const tagIPV4 v4 = IPConvert6To4(address);
        std::memcpy(out, v4.m_cbAddr, 4);
    } else {
        static const BYTE kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(address.m_cbAddr, kMapped, 12) == 0)
            std::memcpy(out, address.m_cbAddr + 12, 4);
    }
    return security::readLe32(out);
}

// Takes the array by reference so that its length comes from the type; a bare pointer does not
// compile. WriteCallHeader uses it to tell an address or MAC that was not set.
template <size_t N>
bool AllZero(const BYTE (&bytes)[N])
{
    return std::all_of(std::begin(bytes), std::end(bytes), [](BYTE b) { return b == 0; });
}

// The passwords of the vault, wiped when the fields are written.
class CPasswords {
public:
    // Both passwords are fetched at once, into buffers that the member initialisers have already
    // zeroed. Keep the object in the narrowest scope, since its end is what wipes them.
    explicit CPasswords(CTcClient* pClient)
    {
        pClient->GetJymm(m_szJymm, int(sizeof(m_szJymm)));
        pClient->GetTxmm(m_szTxmm, int(sizeof(m_szTxmm)));
    }
    ~CPasswords()
    {
        // Written through a volatile pointer because the compiler may otherwise drop stores to
        // memory that is about to go out of use. The whole buffer is cleared, not just the length
        // of the text.
        volatile char* p = m_szJymm;
        for (size_t i = 0; i < sizeof(m_szJymm); ++i)
            p[i] = 0;
        p = m_szTxmm;
        for (size_t i = 0; i < sizeof(m_szTxmm); ++i)
            p[i] = 0;
    }
    // Copying is forbidden so that the plain text stays in one object with one wipe.
    CPasswords(const CPasswords&) = delete;
    CPasswords& operator=(const CPasswords&) = delete;
    // The pointer is into this object's buffer: use it only while the object lives.
    const char* Jymm() const { return m_szJymm; }
    const char* Txmm() const { return m_szTxmm; }

private:
    char m_szJymm[kPasswordBuffer] = {};
    char m_szTxmm[kPasswordBuffer] = {};
};

void SetText(CIXCommon* pDataset, WORD wId, const char* lpszValue, bool bEncrypt = false)
{
    // A null text is written as an empty one, so the field is still set. bEncrypt is handed on to
    // the dataset; the callers here set it for the password fields.
    pDataset->SetItemValue(wId, lpszValue ? lpszValue : "", bEncrypt);
}

// 1248 session, 1214 reconnect flag, 1303 last session information and 1216 VIP flag, shared by the login and
// simple calls.
void SetSessionFields(CIXCommon* pDataset, CTcClient* pClient, bool bReconnect)
{
    SetText(pDataset, 1248, pClient->m_szSession);
    pDataset->SetItemFlagValue(1214, bReconnect ? 1 : 0);
    DWORD a = 0, b = 0, c = 0, d = 0, e = 0;
    pClient->GetLastSessionInfo(a, b, c, d, e);
    char szInfo[64] = {};
    // With b zero, field 1303 goes out as an empty text. Otherwise the values 7, 26, 3, 4, 5 give
    // "7,0000001A,3,4,00000005"; the longest form is 50 characters, which fits the 64 bytes.
    if (b != 0)
        clibSafeSnprintf(szInfo, sizeof(szInfo), "%u,%08X,%u,%u,%08X", a, b, c, d, e);
    SetText(pDataset, 1303, szInfo);
    pDataset->SetItemFlagValue(1216, pClient->GetVipTermFlag());
}

// 1206 cli type, 1203 the version "%d.%02d.%d" (high and low byte of the version word, then the release) and
// 1251 "1".
void SetVersionFields(CIXCommon* pDataset, CTcClient* pClient, WORD wRelease)
{
    pDataset->SetItemFlagValue(1206, pClient->GetCliType());
    const WORD wVersion = pClient->GetClientVer();
    char szVersion[32];
    // A version word of 0x0205 with release 7 gives "2.05.7".
    clibSafeSnprintf(szVersion, sizeof(szVersion), "%d.%02d.%d", wVersion >> 8, wVersion & 0xFF, int(wRelease));
    SetText(pDataset, 1203, szVersion);
    SetText(pDataset, 1251, "1");
}

// 1235 the machine information, unless the model leaves it out.
void SetMachineField(CIXCommon* pDataset, CTcClient* pClient, CTcPeer* pPeer)
{
    CTcCliModel* pModel = pClient->GetTcCliModel();
    // Only a model that says so suppresses the field; a client without a model still sends it.
    if (pModel && pModel->m_bNoMachineInfo)
        return;
    char szInfo[1024] = {};
    pClient->GetMachineInfo(pPeer, szInfo, int(sizeof(szInfo)));
    SetText(pDataset, 1235, szInfo);
}

} // namespace

bool CTcJob::IsReconnecting(CTcClient* pClient) const
{
    // Two ways to tell: the job is itself the reconnect, or it is of another kind but runs while
    // the client is reconnecting. The result becomes flag 1214 of the login and simple calls.
    return m_dwKind == TCJOB_RECONNECT || pClient->GetClientState() == TCSTATE_RECONNECTING;
}

// ---------------------------------------------------------------------------------------------------------------
// Shared parts of the calls

bool CTcJob::AdmitCall(DWORD dwTalkingKind)
{
    CTcClient* pClient = GetTcClient();
    // Logout calls and jobs with TCJOBF_CALLOPTION skip the state check, but not the check for
    // client and peer below. send_disconnect depends on this, as it has already set the state to
    // logging out when it sends function 116.
    if (dwTalkingKind != TCTALK_LOGOUT && !(m_dwJobFlags & TCJOBF_CALLOPTION)) {
        const DWORD dwState = pClient ? pClient->GetClientState() : TCSTATE_NOCONNECTION;
        // An ordinary function call needs a logged-in client, while the other talking kinds belong
        // to the login sequence and need a client logging in or reconnecting. TCTALK_FUNCCACHE on
        // a logged-in client is thus refused with 10014.
        if (dwTalkingKind == TCTALK_FUNCCALL) {
            if (dwState != TCSTATE_LOGGEDIN) {
                SignalJobAbortOnAppError(10014, "%s", StateRefusal(dwState));
                return false;
            }
        } else if (dwState != TCSTATE_LOGGINGIN && dwState != TCSTATE_RECONNECTING) {
            SignalJobAbortOnAppError(10014, "%s", tctexts::kNotConnectingText);
            return false;
        }
    }
    // Comes after the state check, so an ordinary function call without a client is refused as not
    // connected (10014), not with 10000. Once this method returns true the senders use client and
    // peer without testing them again.
    if (!GetTcPeer() || !pClient) {
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return false;
    }
    return true;
}

// Takes over the caller's reference. The argument is queried before this body runs, so the new
// reference exists before the old one is released, even if both are the same dictionary. Null is
// allowed and leaves the job holding none, which the senders test straight afterwards.
void CTcJob::HoldDict(CTcDict* pDict)
{
    if (m_pDictRef)
        m_pDictRef->ReleaseDictInterface();
    m_pDictRef = pDict;
}

bool CTcJob::CheckCurrentPeer()
{
    CTcClient* pClient = GetTcClient();
    // The receive steps ask this before they read anything, so an answer that came over a
    // connection the client has since replaced does not alter the client's data.
    if (pClient && GetTcPeer() && pClient->GetTcPeer() == GetTcPeer())
        return true;
    SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
    return false;
}

// The request number on the talking selects one of three layouts: a framed sub-header, a bare
// 32-byte token area for 3017 and 3018, or nothing. The returned length tells BeginCall and
// FinishCallAndSend where the dataset's length word goes, so it must match the bytes laid out
// here.
DWORD CTcJob::WriteCallSubHeader(tagSKEPTRANSACTION* pTalking, BYTE* lpBody, int nCallKind, DWORD dwCallSn)
{
    CTcPeer* pPeer = GetTcPeer();
    CTcCliModel* pModel = GetTcCliModel();
    const WORD wReqNo = pTalking->m_wReqNo;
    const bool bTokenActive = !pPeer->m_bXGuardOff.load() && !(pModel && pModel->m_bNoClientToken);
    auto token = [&](BYTE* lpArea) {
        // The area is zeroed and keeps its 32 bytes even when no token is written, so the offsets
        // behind it do not depend on whether tokens are active.
        std::memset(lpArea, 0, 32);
        if (bTokenActive) {
            unsigned int cbWritten = 0;
            pPeer->WriteClientToken(pTalking, pPeer, GetTcClient(), pModel, 0, lpArea, 32, cbWritten);
        }
    };
    if (wReqNo == kFramedNumber[nCallKind]) {
        BYTE cFlags = 0;
        // Bit 0 announces the token area: a function call needs both the login and the call
        // variant of the peer, a login call just the login variant, and a simple call never has
        // it.
        if (nCallKind == kCallFunc ? pPeer->m_bLoginVariant && pPeer->m_bCallVariant
                                   : nCallKind == kCallLogin && pPeer->m_bLoginVariant)
            cFlags |= 1;
        if (pPeer->m_bExtProtocol)
            cFlags |= 2;
        // Counts the flag and length bytes themselves. With both flags set the length is 2 + 32 +
        // 12 = 46; with none it is 2.
        DWORD cbSub = 2;
        if (cFlags & 1) {
            token(lpBody + cbSub);
            cbSub += 32;
        }
        if (cFlags & 2) {
            // Bit 1 adds three words: caller tag, job serial and call serial, in this order.
            security::writeLe32(lpBody + cbSub, m_dwCallerTag);
            security::writeLe32(lpBody + cbSub + 4, m_dwJobSn);
            security::writeLe32(lpBody + cbSub + 8, dwCallSn);
            cbSub += 12;
        }
        // Written last, when the flags and the total are settled. The total has to fit one byte;
        // its largest value here is 46.
        lpBody[0] = cFlags;
        lpBody[1] = BYTE(cbSub);
        return cbSub;
    }
    if (nCallKind != kCallSimple && (wReqNo == 3017 || wReqNo == 3018)) {
        token(lpBody);
        return 32;
    }
    return 0;
}

void CTcJob::WriteCallHeader(BYTE* lpOptions, int nCallKind, BYTE cFuncType, WORD wFuncId, DWORD dwCallSn)
{
    CTcClient* pClient = GetTcClient();
    // Address and MAC come from the root client, while start-up time, entry point and branch come
    // from the job's own client.
    CTcClient* pRoot = pClient->GetRootClient();
    CTcPeer* pPeer = GetTcPeer();
    // Clearing the whole header settles the bytes that are not written below: the function call's
    // leading zero and the three trailing bytes.
    std::memset(lpOptions, 0, kOptionBytes[nCallKind]);
    // The fields after the function type lie at the same distances in all three headers.
    size_t at = 0;
    if (nCallKind == kCallLogin) {
        security::writeLe32(lpOptions, pClient->m_dwStartupTime);
        at = 4;
    }
    if (nCallKind == kCallFunc) {
        at = 1; // a zero byte where the others have the entry point
    } else {
        security::writeLe16(lpOptions + at, pClient->GetEffectiveEntryPointID());
        at += 2;
    }
    // The type lies at offset 2 in a simple call, 6 in a login call and 1 in a function call. From
    // there the function is at +1, branch +3, MAC +7, IPv4 +13, call serial +17 and dictionary
    // build +21, 23 bytes in all. A simple call therefore ends at 25 of its 28 bytes.
    lpOptions[at] = cFuncType;
    security::writeLe16(lpOptions + at + 1, wFuncId);
    security::writeLe32(lpOptions + at + 3, pClient->m_dwBranchId);
    // Three sources in turn: the address set on the root client, the peer's local address, then
    // m_InetIp. If none has an IPv4 form, the header carries four zero bytes.
    tagIPV6 address = pRoot->m_ClientAddr;
    if (AllZero(address.m_cbAddr))
        address = pPeer->GetLocalIp();
    if (AllZero(address.m_cbAddr))
        address = pPeer->m_InetIp;
    tagMAC mac = pRoot->m_ClientMac;
    if (AllZero(mac.m_cbAddr))
        mac = pPeer->GetLocalMac();
    std::memcpy(lpOptions + at + 7, mac.m_cbAddr, 6);
    BYTE v4[4];
    Ipv4Of(address, v4);
    std::memcpy(lpOptions + at + 13, v4, 4);
    security::writeLe32(lpOptions + at + 17, dwCallSn);
    security::writeLe16(lpOptions + at + 21, m_pDictRef ? m_pDictRef->GetDict()->m_wBuildNo : 0);
}

// On true the caller owns the talking in start and must either send it through FinishCallAndSend
// or discard it. On false it has been discarded and the job aborted. The job must already hold a
// dictionary, because it is used here without a test.
bool CTcJob::BeginCall(int nCallKind, DWORD dwTalkingKind, WORD wReqNo, BYTE cFuncType, WORD wFuncId,
                       bool bValueCache, CIXCommon& ds, tagCALLSTART& start)
{
    CTcPeer* pPeer = GetTcPeer();
    CTcCliModel* pModel = GetTcCliModel();
    const BYTE cOptions = kOptionBytes[nCallKind];
    start.pTalking = pPeer->DbgAllocTcTalking(dwTalkingKind, wReqNo, SPREADBUF_HUGE, cOptions,
                                              pModel ? pModel->m_cTalkingEncrypt : 0, __FILE__, __LINE__);
    // The dataset's room is worked out below from kCallBuffer, not from the real buffer size, so a
    // smaller buffer has to be turned away here.
    if (!start.pTalking || start.pTalking->m_pReqMsg->m_nBufSize < kCallBuffer) {
        pPeer->DbgDiscardTcTalking(start.pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return false;
    }
    start.cOptions = cOptions;
    // Each call takes a new serial from the model; without a model it is 1. The same number goes
    // into the sub-header, the header and the packet hook.
    start.dwCallSn = pModel ? pModel->GenFuncCallSn() : 1;
    BYTE* lpOptions = start.pTalking->m_pReqMsg->m_pBuf + TC_REQ_HEAD;
    BYTE* lpBody = lpOptions + cOptions;
    start.cbSub = WriteCallSubHeader(start.pTalking, lpBody, nCallKind, start.dwCallSn);
    WriteCallHeader(lpOptions, nCallKind, cFuncType, wFuncId, start.dwCallSn);
    // Kept for the answer: ReadCallAnswer opens the structure numbered one above this function.
    m_cCurFuncType = cFuncType;
    m_wCurFuncId = wFuncId;
    ds.SetDict(m_pDictRef->GetDict());
    ds.SetCache(bValueCache ? m_pDictRef->GetCache() : nullptr);
    // Taken off are the request head, the option bytes, the sub-header, the length word and one
    // last byte. With a TC_REQ_HEAD of 12, a function call with a 46-byte sub-header has 4096 - 12
    // - 27 - 46 - 5 = 4,006 bytes.
    const DWORD cbCapacity = kCallBuffer - TC_REQ_HEAD - cOptions - start.cbSub - 4 - 1;
    if (!ds.CreateStructToNodeWrite(wFuncId, lpBody + start.cbSub + 4, cbCapacity) || !ds.InitBuffer()) {
        pPeer->DbgDiscardTcTalking(start.pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(10007, tctexts::kNoStructText, int(cFuncType), int(wFuncId));
        return false;
    }
    return true;
}

void CTcJob::ReportPacket(CIXCommon* pDataset, bool bOut, DWORD dwCallSn, DWORD dwToken)
{
    CTcCliModel* pModel = GetTcCliModel();
    CTcPeer* pPeer = GetTcPeer();
    if (!pModel)
        return;
    const DWORD* v = pPeer ? pPeer->m_adwServerValues : nullptr; // items 31, 32, 45, 46, 47
    // The hook does not get the server values in array order: after the call serial come v[0],
    // v[3], v[1] and v[2], all zero without a peer. The token is last and is 0 for requests.
    const DWORD adwValues[8] = {m_dwCallerTag, m_dwJobSn, dwCallSn, v ? v[0] : 0, v ? v[3] : 0,
                                v ? v[1] : 0,  v ? v[2] : 0, dwToken};
    // The hook can leave an error on the job, so the callers test m_nErrType right after
    // reporting. The value array lives only for the duration of this call.
    pModel->OnPacketIo(GetTcClient(), this, pDataset, bOut, adwValues);
}

bool CTcJob::FinishCallAndSend(const tagCALLSTART& start, CIXCommon& ds)
{
    CTcPeer* pPeer = GetTcPeer();
    auto discard = [&] { pPeer->DbgDiscardTcTalking(start.pTalking, __FILE__, __LINE__); };
    // Reported while the record is still open, before the end marks and the attachment are added.
    ReportPacket(&ds, true, start.dwCallSn, 0);
    if (m_nErrType != 0) {
        // The hook's error stops the request: the talking is released first, then the job ends on
        // the error already recorded.
        discard();
        SignalJobToProcessOnExistedError();
        return false;
    }
    // The attachment comes from the job's own result set, not from the parameter set given to the
    // sender. send_simpcall must therefore not reinitialise that result set before this method has
    // run.
    const CTcParameterSet& request = m_ResultSet.GetParameters();
    // The fatal error is asked for last, after every write to the dataset has been made. Any of
    // the three failing counts as overflow.
    if (!ds.AddEOL() || !ds.SetAttachAndEOR(request.GetAttachPtr(), request.GetAttachSize()) ||
        ds.GetFatalError() != 0) {
        discard();
        SignalJobAbortOnAppError(10008, "%s", tctexts::kOverflowText);
        return false;
    }
    BYTE* lpBody = BodyAfter(start.pTalking, start.cOptions);
    const DWORD n = ds.GetUsedBufferLenNoNil();
    security::writeLe32(lpBody + start.cbSub, n);
    // The option bytes are not counted, and an empty dataset still occupies one byte. With a
    // 46-byte sub-header, n = 300 gives 46 + 4 + 300 = 350, and n = 0 gives 51.
    start.pTalking->m_pReqMsg->m_dwPacker = start.cbSub + 4 + (n < 2 ? 1 : n);
    // True means the request was handed over; how the sending went is not part of the result. The
    // talking no longer belongs to this method.
    SendTalkingByPeer(start.pTalking, pPeer);
    return true;
}

// Walks the answer in order: optional sub-header, lead words, interface code, dataset length,
// dataset text. Each length is checked before it is used, and every failure aborts the job, so
// callers just return 0.
int CTcJob::ReadCallAnswer(tagSKEPTRANSACTION* pTrans, int nCallKind, CIXCommon* pDataset, DWORD& dwToken,
                           DWORD& dwStartup)
{
    dwToken = dwStartup = 0;
    const tagSKEPMSG* pAns = pTrans->m_pAnsMsg;
    const BYTE* lpBody = pAns->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pAns->m_dwPacker;
    DWORD at = 0;
    auto badLength = [this] {
        SignalJobAbortOnAppError(10010, "%s", tctexts::kBadLengthText);
        return 0;
    };
    // Whether there is a sub-header is decided by the number in the answer's own head, not by the
    // request that was sent.
    if (security::readLe16(pAns->m_pBuf + 10) == kFramedNumber[nCallKind]) {
        // The length byte counts itself and the flag byte, so it is at least 2, and it must lie
        // within the body. The subtraction below relies on that not to wrap.
        if (cbBody < 2 || lpBody[1] < 2 || lpBody[1] > cbBody)
            return badLength();
        // The token needs four bytes behind the first two, hence 6. A flagged but shorter
        // sub-header is still accepted and leaves the token 0.
        if ((lpBody[0] & 1) && lpBody[1] >= 6)
            dwToken = security::readLe32(lpBody + 2);
        at = lpBody[1];
    }
    const DWORD cbLead = kAnswerLead[nCallKind];
    // Besides the lead, the interface code and the length word must be there: 12 bytes for a
    // simple call, 16 for a login, 8 for a function call.
    if (cbBody - at < cbLead + 8)
        return badLength();
    if (nCallKind == kCallLogin)
        dwStartup = security::readLe32(lpBody + at + 4);
    const int nCode = int(security::readLe32(lpBody + at + cbLead));
    const DWORD n = security::readLe32(lpBody + at + cbLead + 4);
    // The length must lie within 1 to 65,535 and within what arrived.
    if (n < 1 || n > kDatasetMax || n > cbBody - at - cbLead - 8)
        return badLength();
    if (nCode < 0) {
        SignalJobAbort(5, nCode, tctexts::kInterfaceText, nCode);
        return 0;
    }
    const BYTE* lpText = lpBody + at + cbLead + 8;
    // The text goes into a member because the caller reads the dataset after this method has
    // returned. The added zero byte ends it as a string and is not counted in n.
    m_AnswerText.assign(lpText, lpText + n);
    m_AnswerText.push_back(0);
    pDataset->SetDict(m_pDictRef ? m_pDictRef->GetDict() : nullptr);
    // Request and answer structures are paired: the answer to function 112 is read with structure
    // 113, that to 1122 with 1123.
    const WORD wStruct = WORD(m_wCurFuncId + 1);
    if (!m_pDictRef || !pDataset->CreateStructToNodeRead(wStruct, m_AnswerText.data(), n)) {
        SignalJobAbortOnAppError(10009, tctexts::kNoStructText, int(m_cCurFuncType), int(wStruct));
        return 0;
    }
    return kRecvDone;
}

// ---------------------------------------------------------------------------------------------------------------
// Standard fields

void CTcJob::set_basic_params(BYTE cFuncType, WORD wFuncId, CIXCommon* pDataset, CTcClient* pClient, CTcPeer* pPeer)
{
    // The fields common to function and simple calls. Functions 98, 100 and 112 of type 0 and 800
    // and 804 of type 1 also get the machine information, and function 106 of type 0 gets the
    // session.
    SetVersionFields(pDataset, pClient, pClient->GetReleaseVer());
    if (cFuncType == 0 && wFuncId == 106)
        SetText(pDataset, 1248, pClient->m_szSession);
    const bool bMachine = (cFuncType == 0 && (wFuncId == 98 || wFuncId == 100 || wFuncId == 112)) ||
                          (cFuncType == 1 && (wFuncId == 800 || wFuncId == 804));
    if (bMachine)
        SetMachineField(pDataset, pClient, pPeer);
}

void CTcJob::set_simpcall_params(CIXCommon* pDataset, CTcClient* pClient, CTcPeer* pPeer)
{
    CTcClient* pRoot = pClient->GetRootClient();
    // In a simple call these fields follow those of set_basic_params, this time with release 0, so
    // version word 0x0205 is written as "2.05.0".
    SetVersionFields(pDataset, pClient, 0);
    SetMachineField(pDataset, pClient, pPeer);
    pDataset->SetItemFlagValue(1236, pRoot->m_cUIDType);
    SetText(pDataset, 1237, pRoot->m_szUID);
    {
        // The block ends the life of the passwords, and so wipes them, before the session fields
        // are gathered. Account type and name come from the root client, the passwords from the
        // job's own client.
        CPasswords passwords(pClient);
        SetText(pDataset, 1238, passwords.Jymm(), true);
        SetText(pDataset, 1239, passwords.Txmm(), true);
    }
    SetSessionFields(pDataset, pClient, IsReconnecting(pClient));
}

void CTcJob::set_khjy_params(CIXCommon* pDataset, CTcClient* pClient, CTcPeer*)
{
    CTcClient* pRoot = pClient->GetRootClient();
    {
        CPasswords passwords(pClient);
        // The structure opened by BeginCall decides the field set. Function 98 uses 1236 to 1239;
        // function 100, the other one send_funccall brings here, uses 120, 134, 125, 123 and 138,
        // with the account in both 120 and 123.
        if (atoi(pDataset->GetStructName()) == 98) {
            pDataset->SetItemFlagValue(1236, pRoot->m_cUIDType);
            SetText(pDataset, 1237, pRoot->m_szUID);
            SetText(pDataset, 1238, passwords.Jymm(), true);
            SetText(pDataset, 1239, passwords.Txmm(), true);
        } else {
            SetText(pDataset, 120, pRoot->m_szUID);
            SetText(pDataset, 134, passwords.Jymm(), true);
            pDataset->SetItemFlagValue(125, pRoot->m_cUIDType);
            SetText(pDataset, 123, pRoot->m_szUID);
            SetText(pDataset, 138, passwords.Txmm(), true);
        }
    }
    SetSessionFields(pDataset, pClient, IsReconnecting(pClient));
}

void CTcJob::set_cache_params(CIXCommon* pDataset, CTcClient* pClient, CTcPeer*)
{
    CTcClient* pRoot = pClient->GetRootClient();
    // Without an account type from the server (255) the root account speaks instead.
    const bool bFromServer = pClient->m_cServerUIDType != 255;
    // Name and type are chosen by the same test, so a server account is never paired with the
    // root's type.
    const char* lpszAccount = bFromServer ? pClient->m_szServerUID : pRoot->m_szUID;
    const BYTE cType = bFromServer ? pClient->m_cServerUIDType : pRoot->m_cUIDType;
    CPasswords passwords(pClient);
    SetText(pDataset, 120, lpszAccount);
    SetText(pDataset, 134, passwords.Jymm(), true);
    SetText(pDataset, 121, "");
    pDataset->SetItemFlagValue(125, cType);
    SetText(pDataset, 123, lpszAccount);
    SetText(pDataset, 138, passwords.Txmm(), true);
    char szField110[16];
    // The copy holds at most 15 characters, whereas set_funccall_params passes the same text at
    // full length.
    clibSafeSnprintf(szField110, sizeof(szField110), "%s", pClient->m_szLoginField110);
    SetText(pDataset, 110, szField110);
}

void CTcJob::set_funccall_params(CIXCommon* pDataset, CTcClient* pClient, CTcPeer*)
{
    CPasswords passwords(pClient);
    SetText(pDataset, 800, pClient->m_szServerUID);
    SetText(pDataset, 120, pClient->m_szServerUID);
    SetText(pDataset, 134, passwords.Jymm(), true);
    SetText(pDataset, 110, pClient->m_szLoginField110);
    // Works on the value cache that BeginCall attached to the dataset, which send_funccall
    // requests with its true argument.
    pDataset->SetCacheAndCookiesItems();
}

// ---------------------------------------------------------------------------------------------------------------
// Function, simple and raw calls

void CTcJob::send_funccall(DWORD dwTalkingKind, BYTE cFuncType, WORD wFuncId, const CTcParameterSet* pSet)
{
    if (!AdmitCall(dwTalkingKind))
        return;
    CTcClient* pClient = GetTcClient();
    CTcPeer* pPeer = GetTcPeer();
    // Six dictionary slots: a type beyond them, or a slot not filled, cannot be written.
    HoldDict(pClient->QueryDict(cFuncType));
    if (!m_pDictRef) {
        SignalJobAbortOnAppError(10007, tctexts::kNoStructText, int(cFuncType), int(wFuncId));
        return;
    }
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    tagCALLSTART start;
    if (!BeginCall(kCallFunc, dwTalkingKind, pPeer->m_wFuncCallReqNo, cFuncType, wFuncId, true, ds, start))
        return;
    // The given parameters are written first and the standard fields after them. The login
    // sequence passes no set, so its calls consist of standard fields alone and leave paging on.
    if (pSet) {
        if (pSet->IsOverflow()) {
            // The talking is already allocated at this point, so an early exit has to release it.
            pPeer->DbgDiscardTcTalking(start.pTalking, __FILE__, __LINE__);
            SignalJobAbortOnAppError(10008, "%s", tctexts::kOverflowText);
            return;
        }
        pSet->ToTIXCommon(ds);
        // A non-zero parameter 1226 turns paging off for this result set; when it is absent, the
        // default 0 leaves paging on.
        m_ResultSet.SetPagingOff(pSet->GetLongParameter(1226, 0) != 0);
    } else {
        m_ResultSet.SetPagingOff(false);
    }
    set_basic_params(cFuncType, wFuncId, &ds, pClient, pPeer);
    // Just those structures that have field 1207 can be paged; 0xFFFF means the field is not
    // there. The position comes from m_ResultSet, so every further page has to be appended there
    // for the next request to move on.
    if (ds.FindExtIndexByID(1207) != 0xFFFF) {
        char szPos[260] = {};
        m_ResultSet.GetNextStartPos(szPos, sizeof(szPos));
        ds.SetItemValue(1207, szPos);
    }
    // Functions 98 and 100 speak with the root's account, 112 with the server's account or the
    // root's in its place, and all others with the server's account.
    if (cFuncType == 0 && (wFuncId == 98 || wFuncId == 100))
        set_khjy_params(&ds, pClient, pPeer);
    else if (cFuncType == 0 && wFuncId == 112)
        set_cache_params(&ds, pClient, pPeer);
    else
        set_funccall_params(&ds, pClient, pPeer);
    FinishCallAndSend(start, ds);
}

void CTcJob::send_simpcall(DWORD dwTalkingKind, BYTE cFuncType, WORD wFuncId, const CTcParameterSet* pSet)
{
    if (!AdmitCall(dwTalkingKind))
        return;
    CTcClient* pClient = GetTcClient();
    CTcPeer* pPeer = GetTcPeer();
    // Types 0 and 1 are read from the client's two login dictionaries, other types from the
    // ordinary slots.
    HoldDict(cFuncType <= 1 ? pClient->QueryLoginDict(cFuncType == 1) : pClient->QueryDict(cFuncType));
    if (!m_pDictRef) {
        SignalJobAbortOnAppError(10007, tctexts::kNoStructText, int(cFuncType), int(wFuncId));
        return;
    }
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    tagCALLSTART start;
    if (!BeginCall(kCallSimple, dwTalkingKind, pPeer->m_wSimpCallReqNo, cFuncType, wFuncId, false, ds, start))
        return;
    // The given parameters may be the job's own: they are taken once, and kept for the result set.
    CTcParameterSet given;
    given.CopyParameterSet(pSet);
    const CTcParameterSet& request = m_ResultSet.GetParameters();
    if (given.IsOverflow() || request.IsOverflow()) {
        pPeer->DbgDiscardTcTalking(start.pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(10008, "%s", tctexts::kOverflowText);
        return;
    }
    given.ToTIXCommon(ds);
    // When the caller passed the job's own parameters they have just been written from the copy,
    // so they are not written a second time.
    if (pSet != &request)
        request.ToTIXCommon(ds);
    set_basic_params(cFuncType, wFuncId, &ds, pClient, pPeer);
    set_simpcall_params(&ds, pClient, pPeer);
    // Only a call that was sent replaces the result set; a failed one leaves it as it was. The
    // private copy is passed because pSet may point into the very object being initialised.
    if (FinishCallAndSend(start, ds))
        m_ResultSet.Initialize(dwTalkingKind, cFuncType, wFuncId, &given);
}

void CTcJob::send_rawcall(DWORD dwTalkingKind, WORD wReqNo, const CTcParameterSet* pSet)
{
    // A raw call does not go through AdmitCall: it needs a peer but no particular client state,
    // and it has neither option bytes, sub-header nor dictionary.
    CTcPeer* pPeer = GetTcPeer();
    if (!pPeer) {
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return;
    }
    // Type 255 marks a call without a function type, and the request number takes the place of the
    // function number.
    m_cFuncType = m_cCurFuncType = 255;
    m_wFuncId = m_wCurFuncId = wReqNo;
    CTcCliModel* pModel = GetTcCliModel();
    tagSKEPTRANSACTION* pTalking = pPeer->DbgAllocTcTalking(dwTalkingKind, wReqNo, SPREADBUF_HUGE, 0,
                                                            pModel ? pModel->m_cTalkingEncrypt : 0, __FILE__, __LINE__);
    if (!pTalking || pTalking->m_pReqMsg->m_nBufSize < kCallBuffer) {
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return;
    }
    BYTE* lpBody = BodyAfter(pTalking, 0);
    unsigned int cbData = 0;
    // The raw data fits when it leaves the buffer's last byte free: 4,079 bytes behind the length word.
    constexpr unsigned int kRawMax = kCallBuffer - TC_REQ_HEAD - 4 - 1;
    // Without a parameter set the call goes out with a data length of 0.
    if (pSet && (pSet->IsOverflow() || !pSet->ToReqDataBuf(lpBody + 4, kRawMax, cbData))) {
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
        SignalJobAbortOnAppError(10008, "%s", tctexts::kOverflowText);
        return;
    }
    if (m_nErrType != 0) {
        pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
        SignalJobToProcessOnExistedError();
        return;
    }
    security::writeLe32(lpBody, cbData);
    // The length word plus the data, with at least one data byte counted: 0 or 1 bytes give 5, 10
    // bytes give 14.
    pTalking->m_pReqMsg->m_dwPacker = cbData < 2 ? 5 : cbData + 4;
    SendTalkingByPeer(pTalking, pPeer);
}

void CTcJob::send_multipage_funccall(DWORD dwTalkingKind, BYTE cFuncType, WORD wFuncId, const CTcParameterSet* pSet,
                                     CTcResultSet* pResult)
{
    // Copied first because pSet may belong to pResult, which Initialize is about to reset. The
    // request is then sent from the result set's own parameters, and send_morespage_funccall
    // repeats them for each later page.
    CTcParameterSet params;
    params.CopyParameterSet(pSet);
    pResult->Initialize(dwTalkingKind, cFuncType, wFuncId, &params);
    send_funccall(dwTalkingKind, cFuncType, wFuncId, &pResult->GetParameters());
}

void CTcJob::send_morespage_funccall(CTcResultSet* pResult)
{
    send_funccall(pResult->GetTalkingKind(), pResult->GetFuncType(), pResult->GetFuncID(), &pResult->GetParameters());
}

int CTcJob::recv_funccall(tagSKEPTRANSACTION* pTrans, CIXCommon* pDataset, bool bAbortOnNegative)
{
    if (!CheckCurrentPeer())
        return 0;
    DWORD dwToken = 0, dwStartup = 0;
    // Attached before the answer is opened. It is the cache of the same dictionary that the
    // request was written with.
    pDataset->SetCache(m_pDictRef ? m_pDictRef->GetCache() : nullptr);
    if (ReadCallAnswer(pTrans, kCallFunc, pDataset, dwToken, dwStartup) != kRecvDone)
        return 0;
    ReportPacket(pDataset, false, m_dwCallSn, dwToken);
    if (m_nErrType != 0) {
        SignalJobToProcessOnExistedError();
        return 0;
    }
    const int nReturn = pDataset->GetReturnNo();
    // A caller that passes false gets the negative answer back as complete and must look at the
    // return number itself, as recv_multipage_funccall does.
    if (nReturn < 0 && bAbortOnNegative) {
        char szMessage[1024] = {};
        pDataset->GetErrmsg(szMessage, sizeof(szMessage));
        SignalJobAbort(6, nReturn, "%s", szMessage);
        return 0;
    }
    return kRecvDone;
}

int CTcJob::recv_simpcall(tagSKEPTRANSACTION* pTrans, CIXCommon* pDataset)
{
    if (!CheckCurrentPeer())
        return 0;
    DWORD dwToken = 0, dwStartup = 0;
    // Simple calls are written and read without a value cache.
    pDataset->SetCache(static_cast<CWtCache*>(nullptr));
    if (ReadCallAnswer(pTrans, kCallSimple, pDataset, dwToken, dwStartup) != kRecvDone)
        return 0;
    ReportPacket(pDataset, false, m_dwCallSn, dwToken);
    if (m_nErrType != 0) {
        SignalJobToProcessOnExistedError();
        return 0;
    }
    const int nReturn = pDataset->GetReturnNo();
    if (nReturn < 0) {
        char szMessage[1024] = {};
        pDataset->GetErrmsg(szMessage, sizeof(szMessage));
        SignalJobAbort(6, nReturn, "%s", szMessage);
        return 0;
    }
    // Reached only by an answer with a return number of 0 or more, so a refused call leaves the
    // client's information as it was.
    GetTcClient()->UpdateClientInfo1(pDataset);
    return kRecvDone;
}

int CTcJob::recv_rawcall(tagSKEPTRANSACTION*, CIXCommon*)
{
    // There is no dataset to open in a raw answer, so the step is complete at once.
    return kRecvDone;
}

int CTcJob::recv_multipage_funccall(tagSKEPTRANSACTION* pTrans, CTcResultSet* pResult, bool bAbortOnNegative)
{
    int nRows = 0;
    {
        // The block closes the dataset before the next page is requested.
        CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
        // Negative answers are let through here so that their code and message are stored in the
        // result set before the decision to abort is made below.
        const int nResult = recv_funccall(pTrans, &ds, false);
        if (nResult != kRecvDone)
            return nResult;
        pResult->AppendResultSegment(&ds, true, nRows);
    }
    if (pResult->GetReturnCode() < 0) {
        if (!bAbortOnNegative)
            return kRecvDone;
        char szMessage[1024] = {};
        pResult->GetReturnMessage(szMessage, sizeof(szMessage));
        SignalJobAbort(6, pResult->GetReturnCode(), "%s", szMessage);
        return 0;
    }
    // A page without rows ends the call whatever the server says of more pages.
    if (nRows > 0 && pResult->HasMorePages()) {
        send_morespage_funccall(pResult);
        // 1 tells the caller to wait for another answer. If the next request could not be built,
        // the job has already been signalled and the result is 0.
        return m_nSignals.load() == 0 ? 1 : 0;
    }
    return kRecvDone;
}

void CTcJob::send_func_cache()
{
    SetJobStep("交换会话信息(缓存信息)");
    // With function 112 send_funccall takes its fields from set_cache_params. The talking kind is
    // not TCTALK_FUNCCALL, so AdmitCall lets it through while the client is logging in or
    // reconnecting.
    send_funccall(TCTALK_FUNCCACHE, 0, 112, nullptr);
}

void CTcJob::send_func_gdcx()
{
    SetJobStep("查询股东列表");
    send_funccall(TCTALK_GDCX, 0, 1122, nullptr);
}

void CTcJob::send_func_yhxx()
{
    SetJobStep("查询银行列表");
    send_funccall(TCTALK_YHXX, 0, 908, nullptr);
}

int CTcJob::recv_func_cache(tagSKEPTRANSACTION* pTrans)
{
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    if (recv_funccall(pTrans, &ds, true) != kRecvDone)
        return 0;
    // The fields are saved from the first row, so the dataset is positioned there beforehand. A
    // negative return has already aborted the job and saves nothing.
    ds.MoveToLine(0);
    ds.SaveCacheFields();
    return kRecvDone;
}

int CTcJob::recv_func_gdcx(tagSKEPTRANSACTION* pTrans)
{
    return RecvMoreInfos(pTrans, "Gddms");
}

int CTcJob::recv_func_yhxx(tagSKEPTRANSACTION* pTrans)
{
    return RecvMoreInfos(pTrans, "Yhxxs");
}

int CTcJob::RecvMoreInfos(tagSKEPTRANSACTION* pTrans, const char* lpszName)
{
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    if (recv_funccall(pTrans, &ds, true) != kRecvDone)
        return 0;
    GetTcClient()->UpdateMoreInfos(&ds, lpszName);
    return kRecvDone;
}

// ---------------------------------------------------------------------------------------------------------------
// Keep-alive, notices and logout

void CTcJob::send_alive()
{
    CTcPeer* pPeer = GetTcPeer();
    tagSKEPTRANSACTION* pTalking = AllocStepTalking(pPeer, TCTALK_KEEPALIVE, 3001, "发送心跳包");
    if (!pTalking) {
        // Nothing left, so nothing is in flight.
        if (pPeer)
            --pPeer->m_nKeepAlivesInFlight;
        return;
    }
    CTcClient* pClient = GetTcClient();
    CTcCliModel* pModel = GetTcCliModel();
    BYTE* p = BodyAfter(pTalking, 0);
    const DWORD cbRoom = pTalking->m_pReqMsg->m_nBufSize - TC_REQ_HEAD;
    // The body is four words: branch, the peer's callboard value, the client's first urgent value
    // and the token length. The token follows at offset 16.
    security::writeLe32(p, pClient ? pClient->m_dwBranchId : 0);
    security::writeLe32(p + 4, pPeer->m_dwCallboard1);
    security::writeLe32(p + 8, pClient ? pClient->m_adwUrgent[0] : 0);
    unsigned int cbToken = 0;
    // A token goes along only if the peer has not switched it off, the model allows it, and the
    // peer both requires one and is ready. Otherwise the length word is 0.
    if (!pPeer->m_bXGuardOff.load() && pModel && !pModel->m_bNoClientToken && pPeer->m_bXGuardRequired.load() &&
        pPeer->m_bXGuardReady.load() && cbRoom > 17) {
        pPeer->GetXGuardCipher(p + 16, cbRoom - 16 - 1, cbToken);
        // The written length is reported by the peer, so it is limited to the room that was
        // offered before it goes into the message size.
        cbToken = std::min(cbToken, cbRoom - 17);
    }
    security::writeLe32(p + 12, cbToken);
    // Sixteen bytes of words and one more byte: a 40-byte token gives 57, no token gives 17.
    pTalking->m_pReqMsg->m_dwPacker = 17 + cbToken;
    // A send that fails comes back as a failed answer, which counts the keep-alive off.
    SendTalkingByPeer(pTalking, pPeer);
}

int CTcJob::recv_alive(tagSKEPTRANSACTION* pTrans)
{
    CTcPeer* pPeer = GetTcPeer();
    CTcCliModel* pModel = GetTcCliModel();
    if (!pPeer || pPeer->m_bXGuardOff.load())
        return kRecvDone;
    const BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pTrans->m_pAnsMsg->m_dwPacker;
    // Nine bytes are the length word at offset 4 and at least one byte of tick. A shorter answer,
    // or a tick that does not fit, is passed over and the keep-alive still counts as answered.
    if (pModel && !pModel->m_bNoClientToken && pPeer->m_bXGuardRequired.load() && cbBody >= 9) {
        // The tick's length is the server's word: only what arrived is taken.
        const DWORD cbTick = security::readLe32(lpBody + 4);
        if (cbTick <= cbBody - 8)
            pPeer->UpdateXGuardTick(lpBody + 8, cbTick);
    }
    return kRecvDone;
}

bool CTcJob::OpenAnswerImage(tagSKEPTRANSACTION* pTrans, DWORD nAt, std::vector<BYTE>& bytes, CPolymer& image)
{
    const BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
    const DWORD cbBody = pTrans->m_pAnsMsg->m_dwPacker;
    // The length word itself must be present: for the notices, with nAt 8, that takes 12 bytes.
    // The next check can then subtract without wrapping.
    if (cbBody < nAt + 4)
        return false;
    const DWORD cbImage = security::readLe32(lpBody + nAt);
    if (cbImage > cbBody - nAt - 4)
        return false;
    // The bytes belong to the caller, which declares them before the image so that they are
    // destroyed after it. Keep that order in new callers.
    bytes.assign(lpBody + nAt + 4, lpBody + nAt + 4 + cbImage);
    if (bytes.empty())
        bytes.assign(32, 0); // an empty image reads as one without items
    return image.Create(bytes.data(), DWORD(bytes.size()), cbImage ? cbImage : 0);
}

std::string ItemText(const CPolymer& image, BYTE cKey)
{
    const int n = image.GetDataLength(cKey);
    if (n <= 0)
        return std::string();
    const char* p = reinterpret_cast<const char*>(image.GetDataAddr(cKey));
    // The search stops at the item's length, so an item without a closing zero is not read past
    // its end.
    return std::string(p, strnlen(p, size_t(n)));
}

void CTcJob::send_get_callboard()
{
    SetJobStep("获取系统公告信息");
    if (!CheckConnecting())
        return;
    CTcPeer* pPeer = GetTcPeer();
    tagSKEPTRANSACTION* pTalking = AllocStepTalking(pPeer, TCTALK_CALLBOARD, 3008, "获取系统公告信息");
    if (!pTalking)
        return;
    BodyAfter(pTalking, 0)[0] = 0;
    pTalking->m_pReqMsg->m_dwPacker = 1;
    SendTalkingByPeer(pTalking, pPeer);
}

int CTcJob::recv_get_callboard(tagSKEPTRANSACTION* pTrans)
{
    std::vector<BYTE> bytes;
    CPolymer image;
    if (!OpenAnswerImage(pTrans, 8, bytes, image))
        return 0;
    // An answer without item 8 completes the step and leaves the stored notice unchanged.
    if (!image.IsDataExist(8))
        return kRecvDone;
    const BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
    // The two words before the image are passed on in reverse order: the one at offset 4 first,
    // then the one at offset 0.
    if (CTcPeer* pPeer = GetTcPeer())
        pPeer->UpdateCallboard(this, security::readLe32(lpBody + 4), security::readLe32(lpBody),
                               ItemText(image, 8).c_str(), ItemText(image, 9).c_str(), ItemText(image, 10).c_str());
    return kRecvDone;
}

void CTcJob::send_get_urgent()
{
    SetJobStep("获取营业部公告信息");
    if (!CheckConnecting())
        return;
    CTcPeer* pPeer = GetTcPeer();
    tagSKEPTRANSACTION* pTalking = AllocStepTalking(pPeer, TCTALK_URGENT, 3009, "获取营业部公告信息");
    if (!pTalking)
        return;
    security::writeLe32(BodyAfter(pTalking, 0), GetTcClient()->m_dwBranchId);
    pTalking->m_pReqMsg->m_dwPacker = 4;
    SendTalkingByPeer(pTalking, pPeer);
}

int CTcJob::recv_get_urgent(tagSKEPTRANSACTION* pTrans)
{
    // This check aborts the job itself, whereas an unreadable image just returns 0;
    // handle_get_urgent has to tell the two apart.
    if (!CheckCurrentPeer())
        return 0;
    std::vector<BYTE> bytes;
    CPolymer image;
    if (!OpenAnswerImage(pTrans, 8, bytes, image))
        return 0;
    const BYTE* lpBody = pTrans->m_pAnsMsg->m_pBuf + TC_ANS_HEAD;
    GetTcClient()->UpdateUrgent(this, security::readLe32(lpBody + 4), security::readLe32(lpBody),
                                ItemText(image, 11).c_str(), ItemText(image, 12).c_str(), ItemText(image, 13).c_str());
    return kRecvDone;
}

void CTcJob::handle_get_callboard(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CheckAnswerOrAbort(pTrans, pPeer))
        return;
    // recv_get_callboard returns 0 without signalling, so the abort is raised here in every such
    // case.
    if (recv_get_callboard(pTrans) == kRecvDone)
        SignalJobSuccessCompleted("%s", "");
    else
        SignalJobAbortOnAppError(10006, "%s", tctexts::kUnpackText);
}

void CTcJob::handle_get_urgent(CTcPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    if (!CheckAnswerOrAbort(pTrans, pPeer))
        return;
    const int nResult = recv_get_urgent(pTrans);
    if (nResult == kRecvDone)
        SignalJobSuccessCompleted("%s", "");
    else if (m_nSignals.load() == 0)
        SignalJobAbortOnAppError(10006, "%s", tctexts::kUnpackText);
}

void CTcJob::send_disconnect()
{
    CTcClient* pClient = GetTcClient();
    CTcPeer* pPeer = GetTcPeer();
    if (!pClient) {
        SignalJobAbortOnAppError(10000, "%s", tctexts::kNoPeerText);
        return;
    }
    // Read before the next line overwrites it, because only a client that was logged in sends a
    // logout call.
    const DWORD dwBefore = pClient->GetClientState();
    pClient->SetClientState(TCSTATE_LOGGINGOUT);
    CTcCliModel* pModel = GetTcCliModel();
    if (dwBefore == TCSTATE_LOGGEDIN && pPeer && pModel && pModel->m_bLogoutOnDisconnect) {
        send_funccall(TCTALK_LOGOUT, 0, 116, nullptr);
        // No signal means the request went out, so the job stays open and the peer is not closed
        // here.
        if (m_nSignals.load() == 0)
            return; // the answer completes the logout
        // The logout call could not be built: the job keeps its error, but the client still logs out rather than
        // staying half-way.
        pClient->SetClientState(TCSTATE_LOGGEDOUT);
        pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
        return;
    }
    // Set before the peer is closed, so whatever the close sets off finds the client already
    // logged out. Without a peer the job completes just the same.
    pClient->SetClientState(TCSTATE_LOGGEDOUT);
    if (pPeer)
        pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
    SignalJobSuccessCompleted("%s", "");
}

/*
 * Carries out the work of one account object and of the mirrors that stand in front of it.
 * Identity getters walk to the root of the mirror chain, vault reads pass from parent to parent,
 * and the account, security and certificate setters store a value here and then repeat it on the
 * parent. Requests become CTcJob objects, mostly through NewJob. Reconnection turns on
 * m_dwClientState: SetClientState records changes and counts failures, IsReconnectRequired weighs
 * state, timing and model settings, and CheckAndTryReconnectNoCtrl turns a yes into a job. The
 * heartbeat rekeys the vault, sends keep-alives and closes peers that have gone silent.
 */
#include "rudiv/src/applayer-5x/dediz/TcClient.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The array size is deduced from the destination, so the bound follows the field if its
// declaration changes. A null source stores an empty string.
template <size_t N>
void CopyCut(char (&text)[N], const char* lpszSource)
{
    clibSafeSnprintf(text, int(N), "%s", lpszSource ? lpszSource : "");
}

// The states from which a reconnection may start. TCSTATE_LOSTINSTEP, TCSTATE_LOGINFAILED and
// TCSTATE_LOGGEDOUT are not among them, so Reconnect and ReconnectManual refuse in those states.
bool IsLostState(DWORD dwState)
{
    return dwState == TCSTATE_LOST || dwState == TCSTATE_CLOSED || dwState == TCSTATE_RECONNFAILED;
}

// A mirror chain ends at its root; a chain that loops back on itself is cut here.
constexpr int kMirrorDepthMax = 64;

} // namespace

WORD TcVersionWord(float fVersion)
{
    return FloatVersionToWord(fVersion);
}

// Null text or missing fields give zeros. The minor number counts hundredths, not decimals:
// "7.46.12" gives 7.46 and release 12, while "7.5" gives 7.05.
void ParseTcVersion(const char* lpszVersion, float& fVersion, WORD& wRelease)
{
    std::string fields[3];
    int nField = 0;
    // Scanning stops at the third dot, which also keeps nField within the array; characters beyond
    // 255 in one field are dropped.
    for (const char* p = lpszVersion ? lpszVersion : ""; *p && nField < 3; ++p) {
        if (*p == '.')
            ++nField;
        else if (fields[nField].size() < 255)
            fields[nField] += *p;
    }
    fVersion = float(atof(fields[0].c_str())) + float(atof(fields[1].c_str())) / 100.0f;
    // The cast keeps the low 16 bits, so a release of 70000 becomes 4464.
    wRelease = WORD(strtoul(fields[2].c_str(), nullptr, 10));
}

// A null model is only reported, and code page 936 stands in for the model's settings during
// construction. The other methods use m_pTcModel directly, so a real model is a precondition for
// them.
CTcClient::CTcClient(CTcCliModel* pModel, DWORD dwFlags)
    : CVizuClient(pModel), m_tCreate(time(nullptr)), m_dwClientFlags(dwFlags), m_tVaultRekey(time(nullptr)),
      m_pTcModel(pModel)
{
    if (!pModel)
        clibReportVerify(__FILE__, __LINE__, "m_pCliModel!=NULL");
    CopyCut(m_szPid, "标准版");
    ZeroSSLParam(&m_SSLParam);
    m_dwRemoteCodePage = m_dwRemoteDictCodePage = pModel ? pModel->m_dwNeutralCodePage : 936;
    m_pConfig = std::make_unique<CXMLProfile>("ClientConfig", pModel ? pModel->m_dwLangCodePage : 936, false, 0);
    m_pLoginDict = new CTcDict;
    m_pScntrLoginDict = new CTcDict;
    // Each dictionary slot starts with an empty object instead of null; the destructor gives back
    // the reference held on each.
    for (CTcDict*& pDict : m_apDicts)
        pDict = new CTcDict;
}

// The peer must be unbound before the last reference goes; a bound one is reported but not
// released here. Dictionaries are released by reference, not deleted, because QueryLoginDict and
// QueryDict hand out references that may outlive the client.
CTcClient::~CTcClient()
{
    if (m_pPeer)
        clibReportVerify(__FILE__, __LINE__, "GetTcPeer()==NULL");
    CAutoLock lock(&m_lock);
    for (CTcDict* pDict : {m_pLoginDict, m_pScntrLoginDict})
        if (pDict)
            pDict->ReleaseDictInterface();
    for (CTcDict* pDict : m_apDicts)
        if (pDict)
            pDict->ReleaseDictInterface();
    // Gives back the reference that SetMirrorOf took on the parent.
    if (m_pParent)
        m_pParent->DbgReleaseClientInstance(__FILE__, __LINE__);
}

// The new parent is referenced before the old one is released, so setting the same parent again
// cannot drop its last reference in between. Null ends the mirroring.
void CTcClient::SetMirrorOf(CTcClient* pParent)
{
    if (pParent)
        pParent->DbgQueryClientInstance(__FILE__, __LINE__);
    CTcClient* pOld;
    {
        CAutoLock lock(&m_lock);
        pOld = m_pParent;
        m_pParent = pParent;
    }
    // Released after the lock is gone, since this may be the last reference and may run the old
    // parent's destructor.
    if (pOld)
        pOld->DbgReleaseClientInstance(__FILE__, __LINE__);
}

// Stops after 64 steps if the chain is a ring, and then the answer depends on the starting point:
// with two clients mirroring each other, each gets itself back.
CTcClient* CTcClient::GetRootClient()
{
    CTcClient* pClient = this;
    for (int i = 0; i < kMirrorDepthMax && pClient->m_pParent; ++i)
        pClient = pClient->m_pParent;
    return pClient;
}

// The pointer is borrowed, with no reference added for the caller. It is null when no peer is
// bound or the bound one is not a CTcPeer.
CTcPeer* CTcClient::GetTcPeer() const
{
    CAutoLock lock(const_cast<CLock*>(&m_lock));
    return dynamic_cast<CTcPeer*>(m_pPeer);
}

WORD CTcClient::GetEffectiveEntryPointID()
{
    CTcClient* pRoot = GetRootClient();
    return pRoot->m_wEntryPointId ? pRoot->m_wEntryPointId : pRoot->m_wDefEntryPointId;
}

// A root type of 0 means no program was set. GetClientVer and GetReleaseVer test this same field,
// so type, version and release come together either from the root or from the model, never mixed.
WORD CTcClient::GetClientType()
{
    CTcClient* pRoot = GetRootClient();
    return pRoot->m_wClientType ? pRoot->m_wClientType : m_pTcModel->m_wBaseClientType;
}

WORD CTcClient::GetClientVer()
{
    CTcClient* pRoot = GetRootClient();
    return TcVersionWord(pRoot->m_wClientType ? pRoot->m_fClientVer : m_pTcModel->m_fBaseClientVer);
}

WORD CTcClient::GetReleaseVer()
{
    CTcClient* pRoot = GetRootClient();
    return pRoot->m_wClientType ? pRoot->m_wReleaseVer : m_pTcModel->m_wBaseClientBuild;
}

BYTE CTcClient::GetCliType()
{
    CTcClient* pRoot = GetRootClient();
    return pRoot->m_cCliType ? pRoot->m_cCliType : m_pTcModel->m_cDefCliType;
}

// Unset is 255 here, not 0 as in GetCliType, so a flag of 0 is a real value and overrides the
// model's default.
BYTE CTcClient::GetVipTermFlag()
{
    CTcClient* pRoot = GetRootClient();
    return pRoot->m_cVipTermFlag != 255 ? pRoot->m_cVipTermFlag : m_pTcModel->m_cDefVipTermFlag;
}

BYTE CTcClient::GetSecurityType()
{
    return GetRootClient()->m_cSecurityType;
}

// Points into the root client, so changes through it affect all mirrors of that root. Null means
// the root's set was switched off by SetParameterSet(nullptr).
CTcParameterSet* CTcClient::GetParameterSet()
{
    CTcClient* pRoot = GetRootClient();
    return pRoot->m_bParameterSetOn ? &pRoot->m_ParameterSet : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// The vault

char* CTcClient::GetSlot(int nSlot, char* lpszBuffer, int nSize)
{
    // A null buffer comes back as null. A one-byte buffer can hold just the terminator, so it is
    // returned empty without asking the vault.
    if (!lpszBuffer || nSize < 1)
        return lpszBuffer;
    lpszBuffer[0] = 0;
    CAutoLock lock(&m_lock);
    // A mirror never falls back on its own vault, even when the parent's slot is empty. The
    // child's lock stays held during the parent's read.
    if (m_pParent)
        return m_pParent->GetSlot(nSlot, lpszBuffer, nSize);
    if (nSize >= 2)
        m_Vault.GetData(nSlot, lpszBuffer, nSize);
    return lpszBuffer;
}

// Writes this client's own vault even when it is a mirror; setters whose value must be readable
// through the mirror also store it on the parent.
void CTcClient::PutSlot(int nSlot, const char* lpszText)
{
    CAutoLock lock(&m_lock);
    m_Vault.PutData(nSlot, lpszText ? lpszText : "");
}

// For a mirror the parent's vault and flags decide. With TCCLIENT_FLAG_NOJYMM set the answer is
// false before the vault is consulted, which the caller cannot tell from a mismatch.
bool CTcClient::CheckJymm(const char* lpszCandidate, bool bPause)
{
    if (m_pParent)
        return m_pParent->CheckJymm(lpszCandidate, true);
    if (m_dwClientFlags.load() & TCCLIENT_FLAG_NOJYMM)
        return false;
    CAutoLock lock(&m_lock);
    return m_Vault.VerifyData(kSlotJymm, lpszCandidate ? lpszCandidate : "", bPause);
}

void CTcClient::SetClientAccount(BYTE cType, const char* lpszAccount, const char* lpszJymm, const char* lpszTxmm)
{
    {
        CAutoLock lock(&m_lock);
        m_cUIDType = cType;
        CopyCut(m_szUID, lpszAccount);
    }
    PutSlot(kSlotJymm, lpszJymm);
    PutSlot(kSlotTxmm, lpszTxmm);
    // The parent is called outside the lock and does the same in turn, so the account reaches the
    // root, where identity is read.
    if (CTcClient* pParent = m_pParent)
        pParent->SetClientAccount(cType, lpszAccount, lpszJymm, lpszTxmm);
}

void CTcClient::SetSecurityInfo(BYTE cType, const char* lpszData)
{
    {
        CAutoLock lock(&m_lock);
        m_cSecurityType = cType;
        m_Vault.PutData(kSlotSecurity, lpszData ? lpszData : "");
    }
    if (CTcClient* pParent = m_pParent)
        pParent->SetSecurityInfo(cType, lpszData);
}

void CTcClient::SetCertificateInfo(const char* lpszText)
{
    PutSlot(kSlotCertificate, lpszText);
    if (CTcClient* pParent = m_pParent)
        pParent->SetCertificateInfo(lpszText);
}

void CTcClient::SetCertificateFlag(bool bFlag)
{
    {
        CAutoLock lock(&m_lock);
        m_dwCertificateFlag = bFlag ? 1 : 0;
    }
    if (CTcClient* pParent = m_pParent)
        pParent->SetCertificateFlag(bFlag);
}

// Fits the mode to the device type before storing it. A type with none of the bits 2, 4 or 8 keeps
// its mode unchanged.
void CTcClient::SetCertificateParam(enumSSLDEVICETYPE eType, enumSSLDEVICEMODE eMode)
{
    int nMode = int(eMode);
    // Types 2 and 8 accept mode bits 1 and 2 only among the low four, with 1 as fallback: type 2
    // with mode 4 is cleared to 0 and becomes 1.
    if (eType & (2 | 8)) {
        nMode &= ~(4 | 8);
        if (!(nMode & (1 | 2)))
            nMode |= 1;
    }
    // Type 4 excludes mode bit 2: type 4 with mode 2 becomes 1, while mode 4 stays 4. If type 2 or
    // 8 is also present, both rules apply in turn and leave just bit 1 of the low four.
    if (eType & 4) {
        nMode &= ~2;
        if (!(nMode & (1 | 4 | 8)))
            nMode |= 1;
    }
    {
        CAutoLock lock(&m_lock);
        SetSSLParam(&m_SSLParam, eType, enumSSLDEVICEMODE(nMode));
    }
    // The parent receives the fitted mode; fitting it again changes nothing.
    if (CTcClient* pParent = m_pParent)
        pParent->SetCertificateParam(eType, enumSSLDEVICEMODE(nMode));
}

// All four slots are read under the old magic before GenMagic replaces it, then written back under
// the new one. The lock spans the whole exchange so that no reader meets a new magic with old
// contents.
void CTcClient::RekeyVault()
{
    static const int kSizes[4] = {4096, 4096, 4096, 1024};
    std::string values[4];
    CAutoLock lock(&m_lock);
    for (int nSlot = 0; nSlot < 4; ++nSlot) {
        values[nSlot].assign(size_t(kSizes[nSlot]), '\0');
        m_Vault.GetData(nSlot, values[nSlot].data(), kSizes[nSlot]);
    }
    m_Vault.GenMagic();
    for (int nSlot = 0; nSlot < 4; ++nSlot) {
        m_Vault.PutData(nSlot, values[nSlot].c_str());
        // Wipes the plain text with a call the optimiser will not remove, as it could a plain
        // memset before the string is destroyed.
        OPENSSL_cleanse(values[nSlot].data(), values[nSlot].size());
    }
    m_tVaultRekey = time(nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Identity

void CTcClient::SetQsid(DWORD dwQsid, const char* lpszCode)
{
    m_dwQsid = dwQsid;
    CopyCut(m_szQsCode, lpszCode);
}

void CTcClient::SetPid(const char* lpszPid)
{
    CopyCut(m_szPid, lpszPid);
}

void CTcClient::SetClientAddress(const tagIPV6& address, const tagMAC& mac)
{
    m_ClientAddr = address;
    m_ClientMac = mac;
}

void CTcClient::SetRemoteCodePage(DWORD dwTextCodePage, DWORD dwDictCodePage)
{
    m_dwRemoteCodePage = dwTextCodePage;
    m_dwRemoteDictCodePage = dwDictCodePage;
}

void CTcClient::SetLastSessionInfo(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e)
{
    const DWORD values[5] = {a, b, c, d, e};
    std::memcpy(m_adwLastSession, values, sizeof(values));
}

void CTcClient::GetLastSessionInfo(DWORD& a, DWORD& b, DWORD& c, DWORD& d, DWORD& e)
{
    a = m_adwLastSession[0], b = m_adwLastSession[1], c = m_adwLastSession[2], d = m_adwLastSession[3],
    e = m_adwLastSession[4];
}

void CTcClient::SetQosData(DWORD dwSite, DWORD dwDelay, DWORD dwBackEnd, DWORD dwConnect, DWORD dwMaxConnect,
                           DWORD dwWeight)
{
    const DWORD values[6] = {dwSite, dwDelay, dwBackEnd, dwConnect, dwMaxConnect, dwWeight};
    std::memcpy(m_adwQos, values, sizeof(values));
    // Stamped with the model's millisecond clock, so an age must be measured against
    // NowMilliseconds, not time().
    m_tQos = m_pTcModel->NowMilliseconds();
}

// For indexes 1 to 4 the number is really the address of a text, which is copied, so the caller
// keeps ownership; 0 clears the field.
bool CTcClient::SetClientLong(int nIndex, uint64_t nValue)
{
    const char* lpszText = reinterpret_cast<const char*>(uintptr_t(nValue));
    switch (nIndex) {
    case 0:
        m_dwClientFlags = DWORD(nValue);
        return true;
    case 1:
        CopyCut(m_szClientLong1, lpszText);
        return true;
    case 2:
        CopyCut(m_szClientLong2, lpszText);
        return true;
    case 3:
        CopyCut(m_szClientLong3, lpszText);
        return true;
    case 4:
        CopyCut(m_szClientLong4, lpszText);
        return true;
    default:
        return false;
    }
}

// Indexes 1 to 4 answer the address of the client's own buffer: it must not be freed, and its text
// changes with the next SetClientLong. The 0 for an unknown index looks the same as flags of 0.
uint64_t CTcClient::GetClientLong(int nIndex)
{
    switch (nIndex) {
    case 0:
        return m_dwClientFlags.load();
    case 1:
        return uint64_t(uintptr_t(m_szClientLong1));
    case 2:
        return uint64_t(uintptr_t(m_szClientLong2));
    case 3:
        return uint64_t(uintptr_t(m_szClientLong3));
    case 4:
        return uint64_t(uintptr_t(m_szClientLong4));
    default:
        return 0;
    }
}

// Null switches the set off, after which GetParameterSet answers null; another set switches it on
// again.
void CTcClient::SetParameterSet(const CTcParameterSet* pSet)
{
    m_bParameterSetOn = pSet ? 1 : 0;
    m_ParameterSet.CopyParameterSet(pSet);
}

// With type 0 the parsed version is stored but the getters keep answering the model's base values.
void CTcClient::SetClientVersion(WORD wType, const char* lpszVersion)
{
    m_wClientType = wType;
    ParseTcVersion(lpszVersion, m_fClientVer, m_wReleaseVer);
}

bool CTcClient::GetZqxxByZqdm(const char* lpszCode, BYTE& cClass, short& nValue, BYTE& cByte, char& cSigned)
{
    CTcPeer* pPeer = GetTcPeer();
    return pPeer && pPeer->GetZqxxByZqdm(lpszCode, cClass, nValue, cByte, cSigned);
}

char* CTcClient::GetMachineInfo(CTcPeer* pPeer, char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize < 1)
        return lpszBuffer;
    // A text set through long value 1 replaces the whole record, not one field of it.
    if (m_szClientLong1[0]) {
        clibSafeSnprintf(lpszBuffer, nSize, "%s", m_szClientLong1);
        return lpszBuffer;
    }
    if (!pPeer)
        pPeer = GetTcPeer();
    CTcCliModel* pModel = m_pTcModel;
    char szLocal[32] = {}, szInet[64] = {}, szConnection[128] = {};
    if (pPeer) {
        const tagIPV6 reported = pPeer->GetInternetIp();
        CAutoLock lock(&pPeer->m_lock);
        IPv6ToString(pPeer->m_LocalAddr, szLocal, sizeof(szLocal));
        const tagIPV6 zero{};
        // The address kept on the peer wins; the one from GetInternetIp is used when that is all
        // zero bytes.
        const tagIPV6& inet = std::memcmp(&pPeer->m_InetIp, &zero, sizeof(zero)) != 0 ? pPeer->m_InetIp : reported;
        IPv6ToString(inet, szInet, sizeof(szInet));
        CopyCut(szConnection, pPeer->m_szConnection);
    }
    // The m_KivProxy host takes precedence over the m_Proxy host; a type of 0 means that proxy is
    // not in use.
    const char* lpszProxy = pModel->m_KivProxy.m_dwType ? pModel->m_KivProxy.m_szHost
                            : pModel->m_Proxy.m_dwType  ? pModel->m_Proxy.m_szHost
                                                        : "";
    // Empty strings hold the places of unfilled fields so that positions stay fixed: local address
    // first, internet address 13th, proxy host 22nd, connection 23rd. Adding or dropping one
    // shifts the rest and must agree with kMachineInfoFields.
    clibSafeSnprintf(lpszBuffer, nSize, "%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s",
                     szLocal, pModel->m_szComputerName, pModel->m_szUserName, pModel->m_szMemTotal, "", "",
                     pModel->m_szOsVer, pModel->m_szIpList, pModel->m_szMacList, "", "", pModel->m_szMachineGuid,
                     szInet, "", "", "", "", "", "", "", "", lpszProxy, szConnection);
    return lpszBuffer;
}

// ---------------------------------------------------------------------------------------------------------------
// Jobs

CTcJob* CTcClient::NewJob(DWORD dwKind, DWORD dwVizuFlags, DWORD dwJobFlags, uint64_t nJobData,
                          const CTcParameterSet* pSet, DWORD dwCallerTag, BYTE cFuncType, WORD wFuncId)
{
    CAutoLock lock(&m_lock);
    // The three call kinds use the constructor that takes the caller tag and function. It is not
    // handed dwKind, so the job flags must match the kind, as they do when SendRequest derives the
    // kind from them.
    CTcJob* pJob = dwKind == TCJOB_RAWCALL || dwKind == TCJOB_SIMPCALL || dwKind == TCJOB_FUNCCALL
                       ? new CTcJob(m_pTcModel, this, dwCallerTag, cFuncType, wFuncId, dwVizuFlags, dwJobFlags,
                                    nJobData, pSet)
                       : new CTcJob(m_pTcModel, this, dwKind, dwVizuFlags, dwJobFlags, nJobData, pSet);
    return pJob;
}

CTcJob* CTcClient::FindBestSite(uint64_t nJobData, DWORD dwFlags)
{
    // TCJOBF_NORECONNECT is forced on for site search, login, reconnect, logout and keep-alive
    // jobs; SendRequest alone leaves it to the caller.
    return NewJob(TCJOB_FINDBESTSITE, VIZUJOB_SYNC, dwFlags | TCJOBF_NORECONNECT, nJobData, nullptr);
}

CTcJob* CTcClient::TraderLogin(const CTcParameterSet* pSet, uint64_t nJobData, DWORD dwFlags)
{
    return NewJob(TCJOB_LOGIN, VIZUJOB_SYNC, dwFlags | TCJOBF_NORECONNECT, nJobData, pSet);
}

CTcJob* CTcClient::Reconnect(const CTcParameterSet* pSet, uint64_t nJobData, DWORD dwFlags)
{
    // Held from the test until the job exists, so that no peer can be bound in between. NewJob
    // takes the same lock again, which works because it is recursive.
    CAutoLock lock(&m_lock);
    if (m_pPeer || !IsLostState(m_dwClientState.load()))
        return nullptr;
    return NewJob(TCJOB_RECONNECT, VIZUJOB_SYNC, dwFlags | TCJOBF_NORECONNECT, nJobData, pSet);
}

CTcJob* CTcClient::TraderLogout(const CTcParameterSet* pSet, uint64_t nJobData, DWORD dwFlags)
{
    return NewJob(TCJOB_LOGOUT, VIZUJOB_SYNC, dwFlags | TCJOBF_NORECONNECT, nJobData, pSet);
}

CTcJob* CTcClient::SendRequest(DWORD dwCallerTag, BYTE cFuncType, WORD wFuncId, DWORD dwVizuFlags,
                               const CTcParameterSet* pSet, uint64_t nJobData, DWORD dwFlags)
{
    return NewJob(CTcJob::KindOfCall(dwFlags), dwVizuFlags, dwFlags, nJobData, pSet, dwCallerTag, cFuncType, wFuncId);
}

// Unlike Reconnect, this tests neither state nor peer; the caller must have decided already. The
// job is returned with its reference for the caller to release.
CTcJob* CTcClient::CallReconnectOnCtrl()
{
    return new CTcJob(m_pTcModel, this, TCJOB_RECONNECT, VIZUJOB_SELFREF, TCJOBF_NORECONNECT, 0, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// State and reconnection

DWORD CTcClient::AdvanceConnectSerial()
{
    // fetch_add answers the old value, hence the + 1. After 0xFFFFFFFF the sum wraps to 0 and the
    // loop takes the next number, 1.
    DWORD dwSerial = m_dwConnectSerial.fetch_add(1) + 1;
    while (dwSerial == 0)
        dwSerial = m_dwConnectSerial.fetch_add(1) + 1;
    return dwSerial;
}

// Setting the current state again does nothing: no hook, no count. Failed, reconnecting, failed
// therefore counts two failures, but failed twice in a row counts one. A login clears the count.
void CTcClient::SetClientState(DWORD dwState)
{
    CAutoLock lock(&m_lock);
    const DWORD dwOld = m_dwClientState.load();
    if (dwOld == dwState)
        return;
    if (dwState == TCSTATE_RECONNFAILED)
        ++m_nReconnFailCount;
    else if (dwState == TCSTATE_LOGGEDIN)
        m_nReconnFailCount = 0;
    m_dwClientState = dwState;
    // Called after the new state is stored, so the hook sees it through GetClientState.
    m_pTcModel->OnClientStatusChanged(this, dwOld, dwState);
}

// Judges by the reason given. For the two control reasons a yes also uses up the pending delay
// count, so this is not a pure query.
bool CTcClient::IsReconnectRequired(DWORD eReason, time_t tNow)
{
    CAutoLock lock(&m_lock);
    const DWORD dwState = m_dwClientState.load();
    const CTcCliModel* pModel = m_pTcModel;
    switch (eReason) {
    case TCRECONN_CLOSED:
        return IsLostState(dwState) && pModel->m_bReconnOnClosed;
    case TCRECONN_TIMER:
        // The timer leaves out TCSTATE_CLOSED. With a last disconnect at 1000 and an interval of
        // 30 it answers yes from 1030 on. A failure limit of 0 means no limit; a limit of 3 stops
        // the attempts after the third failure.
        return (dwState == TCSTATE_LOST || dwState == TCSTATE_RECONNFAILED) &&
               tNow >= m_tLastDisconnect + pModel->m_nReconnInterval &&
               (pModel->m_nReconnFailLimit == 0 || m_nReconnFailCount < pModel->m_nReconnFailLimit);
    case TCRECONN_BEFORECALL:
        return pModel->m_bReconnBeforeCall &&
               (IsLostState(dwState) || (dwState == TCSTATE_RECONNECTING && pModel->m_bReconnOnCtrl));
    case TCRECONN_MANUAL:
        return IsLostState(dwState);
    case TCRECONN_CTRL:
    case TCRECONN_CTRL2:
        // The exchange lets one of several simultaneous callers win; the state is tested first so
        // that a refusal leaves the count standing.
        return IsLostState(dwState) && m_nReconnDelayCount.load() != 0 && m_nReconnDelayCount.exchange(0) != 0;
    default:
        return false;
    }
}

bool CTcClient::CheckAndTryReconnectNoCtrl(DWORD eReason, time_t tNow)
{
    if (!IsReconnectRequired(eReason, tNow))
        return false;
    m_pTcModel->OnClientReconnCall(this, eReason);
    CTcJob* pJob = NewJob(TCJOB_RECONNECT, VIZUJOB_SELFREF, TCJOBF_NORECONNECT, 0, nullptr);
    // Nobody here keeps the job, so its reference goes back at once and pJob must not be used
    // afterwards.
    pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    return true;
}

// True means the request was passed to the model, not that a reconnection has begun or succeeded.
bool CTcClient::ReconnectManual(const CTcParameterSet* pSet)
{
    {
        CAutoLock lock(&m_lock);
        if (m_pPeer || !IsLostState(m_dwClientState.load()))
            return false;
        CTcClient* pRoot = GetRootClient();
        // New parameters go to the root, where GetParameterSet reads them. A null set keeps the
        // old ones, and a root whose set is off stays without one.
        if (pSet && pRoot->m_bParameterSetOn)
            pRoot->m_ParameterSet.CopyParameterSet(pSet);
    }
    m_pTcModel->TryReconnectOneWhenNeed(this, TCRECONN_MANUAL, time(nullptr));
    return true;
}

void CTcClient::Disconnect()
{
    CAutoLock lock(&m_lock);
    CVizuPeer* pPeer = m_pPeer;
    if (!pPeer)
        return;
    pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, "", false);
    // Drops a pending control reconnection and restarts the timer interval from now. Without a
    // peer neither is touched.
    m_nReconnDelayCount = 0;
    m_tLastDisconnect = time(nullptr);
}

// Answers how many delays were pending. The swap is atomic, so an increment made at the same
// moment lands either in this answer or in the fresh count.
LONG CTcClient::ResetReconnectDelayCount(time_t tNow)
{
    m_tLastDisconnect = tNow;
    return m_nReconnDelayCount.exchange(0);
}

void CTcClient::OnHeartBeatTimer()
{
    // The comparison is strict: 900 seconds after the last rekey nothing happens, at 901 it does.
    // RekeyVault takes the lock itself.
    if (time(nullptr) - m_tVaultRekey > kVaultRekeySeconds)
        RekeyVault();
    CTcCliModel* pModel = m_pTcModel;
    CAutoLock lock(&m_lock);
    const DWORD dwState = m_dwClientState.load();
    CTcPeer* pPeer = dynamic_cast<CTcPeer*>(m_pPeer);
    if (pPeer && (dwState == TCSTATE_LOGGEDIN || dwState == TCSTATE_LOGGINGIN || dwState == TCSTATE_RECONNECTING ||
                  dwState == TCSTATE_LOGGINGOUT)) {
        const uint64_t tNowMs = pModel->NowMilliseconds();
        const int64_t tNow = int64_t(time(nullptr));
        uint64_t tLastActivity;
        {
            CAutoLock peerLock(&pPeer->m_lock);
            tLastActivity = pPeer->m_tLastActivity;
        }
        // Two clocks: idle mode measures milliseconds since the last activity, the other mode
        // seconds since the last keep-alive. With a span of 30, idle mode fires at 30000 ms.
        // Testing tNowMs first keeps the unsigned subtraction from wrapping when the activity is
        // newer than the reading.
        const bool bIdle = pModel->m_bKeepAliveOnIdle
                               ? tNowMs >= tLastActivity &&
                                     tNowMs - tLastActivity >= uint64_t(pModel->m_nKeepAliveSpan) * 1000
                               : tNow - pPeer->m_tLastKeepAlive.load() >= pModel->m_nKeepAliveSpan;
        if (bIdle && (!pModel->m_bKeepAliveJustNoQueue || pPeer->m_nQueuedJobs.load() == 0)) {
            // Stamped before the lock is let go, so a following beat measures from this one.
            pPeer->m_tLastKeepAlive = tNow;
            const LONG nBefore = pPeer->m_nKeepAlivesInFlight.fetch_add(1);
            lock.PauseLock(&m_lock);
            // A job is made only when the in-flight count was 0, so keep-alives do not pile up on
            // a slow peer. The lock is paused while the job is made.
            if (nBefore == 0) {
                auto* pJob = new CTcJob(pModel, this, TCJOB_KEEPALIVE, VIZUJOB_SELFREF, TCJOBF_NORECONNECT, 0, nullptr);
                pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
            }
            lock.ContinueLock(&m_lock);
        }
    }
    // Read again because the peer may have been unbound or replaced while the lock was paused.
    pPeer = dynamic_cast<CTcPeer*>(m_pPeer);
    if (!pPeer)
        return;
    // This reference keeps the peer alive through the check below, which runs without the client's
    // lock.
    pPeer->DbgQueryPeerInstance(__FILE__, __LINE__);
    lock.PauseLock(&m_lock);
    if (!pModel->m_bNoZombieCheck) {
        uint64_t tLastRecv;
        {
            CAutoLock peerLock(&pPeer->m_lock);
            tLastRecv = pPeer->m_tLastRecv;
        }
        const uint64_t tNowMs = pModel->NowMilliseconds();
        // Silence of twice the span plus two seconds closes the peer: a span of 30 gives 62000 ms.
        // The cast comes before the multiplication so that it is done in 64 bits.
        if (tNowMs >= tLastRecv && tNowMs - tLastRecv >= uint64_t(pModel->m_nKeepAliveSpan) * 2000 + 2000)
            pPeer->ClosePeer(SKEPEK_TRANSPORT, 21, "", false);
    }
    // Given back before the client's lock is retaken, since it may be the last reference and may
    // destroy the peer.
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    lock.ContinueLock(&m_lock);
}

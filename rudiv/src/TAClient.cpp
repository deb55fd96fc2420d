/*
 * Runs the parts common to the engine's clients: keyed settings read from variadic arguments, the
 * identity they fill, filtering of finished jobs, a routing cache and the link state. A finished
 * job passes through the kind's own filter, then the per-job chains, then the client-wide filter;
 * a stage that takes it keeps it from its caller until the chain ends and the engine delivers the
 * held job. Chains and filter share one lock, the routing cache and link state have their own.
 * Filter procedures run with the filter lock released, so chain entries are looked up again after
 * a call.
 */
#include "rudiv/src/TAClient.h"

#include "rorezavo/safeformat.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAJob.h"
#include "rudiv/src/TextResult.h"
#include "skepsock/vizupeer.h"

#include <algorithm>
#include <cstring>

namespace {

// Case-sensitive, and neither text may be null; _set and _get turn a null key into "" before it
// gets here.
bool Is(const char* lpszKey, const char* lpszName)
{
    return strcmp(lpszKey, lpszName) == 0;
}

// A text argument into a field: cut to the field, null or empty clears.
template <size_t N>
void SetText(char (&field)[N], va_list args)
{
    const char* lpszText = va_arg(args, const char*);
    clibSafeSnprintf(field, int(N), "%s", lpszText ? lpszText : "");
}

// Indexed by the connection's m_ePKIType, so the order matters. The "ServDesc" key admits only 0
// to 4; a name added here needs that range check widened too.
const char* const kPKINames[] = {"RSA", "RSA2", "ECC1", "SM2", "ECC2"};

// A reference on a job whose count has not reached 0; false for one that is going (its destructor is on its way
// to take its chain off and must not find it taken up again).
bool HoldLiveJob(CVizuJob* pJob)
{
    // A plain increment could turn 0 into 1 and revive a job already being destroyed. A failed
    // exchange reloads nRefs, so the loop tests the fresh count: 2 becomes 3, while a count that
    // fell to 0 meanwhile ends the loop. The caller must hold the filter lock, which keeps the
    // job's destructor from getting past the removal of its chain while the count is read.
    LONG nRefs = pJob->m_nRefs.load();
    while (nRefs > 0)
        if (pJob->m_nRefs.compare_exchange_weak(nRefs, nRefs + 1))
            return true;
    return false;
}

} // namespace

IMPLEMENT_RTCLASS_ABSTRACT(CTAClient, CRTObject)

CTAClient::CTAClient() : CVizuClient(nullptr)
{
    Log(LOG_LV_DEBUG, "CTAClient()");
}

CTAClient::~CTAClient()
{
    Log(LOG_LV_DEBUG, "~CTAClient()");
    // The opener of an unfinished filtered chain still carries the reference FilterCompletionJob
    // took, which is given back here.
    if (m_pHeldJob)
        m_pHeldJob->DbgReleaseJobInstance(__FILE__, __LINE__);
}

void CTAClient::DeleteSelf()
{
    // The member is cleared before the identity goes back, so the client no longer points at it
    // during the release. The engine then takes the storage; nothing may touch this object after
    // that call. A client that was never bound to an engine has no pool to return to and deletes
    // itself through its runtime class.
    CTAIdentity* pIdentity = m_pIdentity;
    m_pIdentity = nullptr;
    if (pIdentity && m_pEngine)
        m_pEngine->ReleaseIdentity(pIdentity);
    if (m_pEngine)
        m_pEngine->DeletePoolObject(this);
    else
        DeleteSelfRT();
}

void CTAClient::_release()
{
    // Logged before the reference is dropped, because that drop may destroy the client; the count
    // shown therefore still includes the reference being given up.
    Log(LOG_LV_DEBUG, "CTAClient::_release() 0x%p, refcount=%u", static_cast<void*>(this),
        static_cast<unsigned>(m_nRefs.load()));
    DbgReleaseClientInstance(__FILE__, __LINE__);
}

// Returns true when the key belongs to the identity, even if there is no identity to write to. A
// false return must leave the argument list unread, since _set then reads the same list from its
// first argument for its own keys.
bool CTAClient::SetIdentityKey(const char* lpszKey, va_list args)
{
    CTAIdentity* pIdentity = m_pIdentity;
    // Captures the list by reference, so successive calls step through the arguments.
    auto text = [&args] { return va_arg(args, const char*); };
    if (Is(lpszKey, "IdentityInfo")) {
        if (!pIdentity)
            return true;
        // The order of these reads is the calling contract: device, build name, client type,
        // version, entry point, persistent flag, encryption level, weak-algorithm flag, PKI type,
        // OEM name, login ID, password. Moving one line shifts the arguments after it. The small
        // integers are read as int because variadic arguments are promoted to it.
        pIdentity->SetDevice(text());
        pIdentity->SetBuildName(text());
        pIdentity->SetClientType(static_cast<uint16_t>(va_arg(args, int)));
        // Here the version comes as text and is packed by VersionString2Dword, with null giving 0;
        // the separate "ClientVer" key takes the number already packed.
        const char* lpszVersion = text();
        pIdentity->SetClientVer(lpszVersion ? VersionString2Dword(lpszVersion) : 0);
        pIdentity->SetEntryPointID(static_cast<uint16_t>(va_arg(args, int)));
        pIdentity->SetPersistentFlag(static_cast<uint8_t>(va_arg(args, int)));
        pIdentity->SetEncryptLv(static_cast<uint8_t>(va_arg(args, int)));
        pIdentity->SetWeakAlgoRirm(va_arg(args, int) != 0);
        pIdentity->SetIdealPKIType(static_cast<uint8_t>(va_arg(args, int)));
        pIdentity->SetOEMName(text());
        pIdentity->SetLoginID(text());
        pIdentity->SetLoginPass(text());
        return true;
    }
    using TextSetter = void (CTAIdentity::*)(const char*);
    static const std::pair<const char*, TextSetter> kTexts[] = {
        {"LoginID", &CTAIdentity::SetLoginID},   {"LoginPass", &CTAIdentity::SetLoginPass},
        {"Device", &CTAIdentity::SetDevice},     {"BuildName", &CTAIdentity::SetBuildName},
        {"OEMName", &CTAIdentity::SetOEMName},
    };
    for (const auto& entry : kTexts) {
        if (Is(lpszKey, entry.first)) {
            const char* lpszText = text();
            if (pIdentity)
                (pIdentity->*entry.second)(lpszText);
            return true;
        }
    }
    using IntSetter = void (*)(CTAIdentity&, int);
    // Each entry narrows the int argument to its setter's type, so a value beyond the field's
    // width loses its high bits: 300 given for "EncryptLv" arrives as 44.
    static const std::pair<const char*, IntSetter> kNumbers[] = {
        {"ClientType", [](CTAIdentity& id, int n) { id.SetClientType(static_cast<uint16_t>(n)); }},
        {"EntryPointID", [](CTAIdentity& id, int n) { id.SetEntryPointID(static_cast<uint16_t>(n)); }},
        {"ClientVer", [](CTAIdentity& id, int n) { id.SetClientVer(static_cast<uint32_t>(n)); }},
        {"PersistentFlag", [](CTAIdentity& id, int n) { id.SetPersistentFlag(static_cast<uint8_t>(n)); }},
        {"EncryptLv", [](CTAIdentity& id, int n) { id.SetEncryptLv(static_cast<uint8_t>(n)); }},
        {"IdealPKIType", [](CTAIdentity& id, int n) { id.SetIdealPKIType(static_cast<uint8_t>(n)); }},
        {"WeakAlgoRirm", [](CTAIdentity& id, int n) { id.SetWeakAlgoRirm(n != 0); }},
    };
    for (const auto& entry : kNumbers) {
        if (Is(lpszKey, entry.first)) {
            const int nValue = va_arg(args, int);
            if (pIdentity)
                entry.second(*pIdentity, nValue);
            return true;
        }
    }
    return false;
}

void CTAClient::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (SetIdentityKey(lpszName, args))
        return;
    if (Is(lpszName, "JobFilter")) {
        // The class is toggled, not just added: giving the same name a second time takes it out of
        // the filter again. A name the engine doesn't know changes nothing.
        const char* lpszClass = va_arg(args, const char*);
        const CRTClass* pClass = m_pEngine ? m_pEngine->GetJobRTClass(lpszClass) : nullptr;
        if (pClass)
            AddFilterJobClsEx(pClass);
    } else if (Is(lpszName, "JobFilterProc")) {
        auto pfn = va_arg(args, JobFilterProcFn);
        void* pData = va_arg(args, void*);
        // The first procedure set stays; later ones, null included, are ignored while it is in
        // place. Replacing or clearing it takes ExchangeJobFilter. Procedure and data are written
        // under one lock so a completion never sees one without the other.
        std::lock_guard<std::mutex> guard(m_filterLock);
        if (!m_pfnJobFilter) {
            m_pfnJobFilter = pfn;
            m_pJobFilterData = pData;
        }
    } else if (Is(lpszName, "ClientData")) {
        m_nClientData = va_arg(args, unsigned long long);
    } else if (Is(lpszName, "UID") || Is(lpszName, "InputUID")) {
        SetText(m_szUID, args);
    } else if (Is(lpszName, "ClusterID")) {
        // An id the engine can't find leaves the present cluster binding as it was.
        CTACluster* pCluster = m_pEngine ? m_pEngine->SearchCluster(va_arg(args, unsigned)) : nullptr;
        if (pCluster)
            SetCluster(pCluster);
    } else if (Is(lpszName, "JobTimeOut")) {
        m_dwJobTimeOut = static_cast<uint32_t>(va_arg(args, int));
    } else if (Is(lpszName, "MachineInfo")) {
        SetText(m_szMachineInfo, args);
    } else if (Is(lpszName, "InternetIp")) {
        const char* lpszAddr = va_arg(args, const char*);
        // The peer serves only as a test for a current connection: without one the address is
        // dropped. The query hands over a reference, which must be released after use.
        CVizuPeer* pPeer = QueryPeerOfClient(nullptr);
        if (pPeer) {
            m_InternetAddr = StringToIPv6(lpszAddr ? lpszAddr : "");
            pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
        }
    } else if (Is(lpszName, "KivPName")) {
        SetText(m_szKivPName, args);
    } else if (Is(lpszName, "KivUName")) {
        SetText(m_szKivUName, args);
    } else if (Is(lpszName, "KivUToken")) {
        SetText(m_szKivUToken, args);
    } else if (Is(lpszName, "InputUIDType")) {
        m_nInputUIDType = static_cast<uint8_t>(va_arg(args, int));
    } else if (Is(lpszName, "QSID")) {
        // Takes two arguments, the number first and then the text.
        m_dwQSID = va_arg(args, unsigned);
        SetText(m_szQSID, args);
    } else if (Is(lpszName, "HaveBalance")) {
        m_bHaveBalance = va_arg(args, int) != 0;
    } else {
        Log(LOG_LV_DEBUG, "CTAClient::_set NOT FOUND %s", lpszName);
    }
}

// The keys that read the current connection; they write nothing without one.
bool CTAClient::GetPeerKey(const char* lpszKey, va_list args)
{
    static const char* const kKeys[] = {"CurrentConnectInfo", "CurrentConnectInfoEx", "NetworkSecurity", "ServDesc",
                                        "EthernetIp", "InternetIp", "MAC"};
    bool bPeerKey = false;
    for (const char* lpszPeerKey : kKeys)
        bPeerKey = bPeerKey || Is(lpszKey, lpszPeerKey);
    // False means the key isn't a connection key and no argument has been read, so _get can go on
    // with the same list. With a connection key but no connection the answer is still true, which
    // keeps _get from reporting a known key as not found.
    if (!bPeerKey)
        return false;
    CVizuPeer* pPeer = QueryPeerOfClient(nullptr);
    if (!pPeer)
        return true;
    char text[64] = {};
    if (Is(lpszKey, "CurrentConnectInfo") || Is(lpszKey, "CurrentConnectInfoEx")) {
        kiv::GetTextResult(args, pPeer->m_szAddress);
        *va_arg(args, int*) = pPeer->m_nPort;
        if (Is(lpszKey, "CurrentConnectInfoEx")) {
            *va_arg(args, unsigned*) = m_dwHostId;
            kiv::GetTextResult(args, pPeer->m_szHost);
        }
    } else if (Is(lpszKey, "NetworkSecurity")) {
        *va_arg(args, int*) = pPeer->m_ePKIType;
        *va_arg(args, int*) = pPeer->m_nKeyIndex;
        *va_arg(args, int*) = pPeer->m_nSessionAlgo;
        *va_arg(args, int*) = pPeer->m_nPKIOption;
        *va_arg(args, int*) = pPeer->m_nDigestAlgo;
    } else if (Is(lpszKey, "ServDesc")) {
        char* lpBuffer = va_arg(args, char*);
        int* pnSize = va_arg(args, int*);
        // The range check guards the index into kPKINames. Type 2 with key index 5 gives
        // "(ECC1-5)". The size goes in as the buffer's room and comes back as the formatter's
        // result; when a check fails, both buffer and size stay untouched.
        const int eType = pPeer->m_ePKIType;
        if (lpBuffer && pnSize && *pnSize > 0 && eType >= 0 && eType <= 4)
            *pnSize = clibSafeSnprintf(lpBuffer, *pnSize, "(%s-%d)", kPKINames[eType], pPeer->m_nKeyIndex);
    } else if (Is(lpszKey, "EthernetIp")) {
        kiv::GetTextResult(args, IPv6ToString(pPeer->m_LocalAddr, text, sizeof text));
    } else if (Is(lpszKey, "InternetIp")) {
        // Reports the address the connection gave, not one stored through _set; GetMachineInfo is
        // where the stored one takes precedence.
        kiv::GetTextResult(args, IPv6ToString(pPeer->m_ProxyReportedAddr, text, sizeof text));
    } else {
        kiv::GetTextResult(args, MacToString(pPeer->m_LocalMac, text, sizeof text));
    }
    // The branches above must not return early, or the reference from QueryPeerOfClient would stay
    // behind.
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    return true;
}

void CTAClient::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    Log(LOG_LV_DEBUG, "CTAClient::_get, %s", lpszName);
    if (GetPeerKey(lpszName, args))
        return;
    CTAIdentity* pIdentity = m_pIdentity;
    if (Is(lpszName, "ClientData")) {
        *va_arg(args, unsigned long long*) = m_nClientData;
    } else if (Is(lpszName, "UID")) {
        kiv::GetTextResult(args, m_szUID);
    } else if (Is(lpszName, "ClusterID")) {
        // The id is written only while the engine still finds the cluster; otherwise the caller's
        // variable keeps its old value, so it should be initialised beforehand.
        unsigned* pnId = va_arg(args, unsigned*);
        if (GetCluster())
            *pnId = m_dwClusterId;
    } else if (Is(lpszName, "HostID")) {
        *va_arg(args, unsigned*) = m_dwHostId;
    } else if (Is(lpszName, "LoginID") || Is(lpszName, "UniqueName")) {
        kiv::GetTextResult(args, !pIdentity               ? ""
                                 : Is(lpszName, "LoginID") ? pIdentity->GetLoginID()
                                                           : pIdentity->GetUniqueName());
    } else if (Is(lpszName, "LoginPass")) {
        char* lpBuffer = va_arg(args, char*);
        unsigned* pnLength = va_arg(args, unsigned*);
        if (pIdentity)
            pIdentity->GetLoginPass(lpBuffer, pnLength);
    } else if (Is(lpszName, "Device") || Is(lpszName, "BuildName") || Is(lpszName, "OEMName")) {
        // Hands out the identity's own pointer rather than a copy, and leaves the caller's pointer
        // unchanged when there is no identity.
        const char** ppText = va_arg(args, const char**);
        if (pIdentity)
            *ppText = Is(lpszName, "Device")      ? pIdentity->GetDevice()
                      : Is(lpszName, "BuildName") ? pIdentity->GetBuildName()
                                                  : pIdentity->GetOEMName();
    } else if (Is(lpszName, "Engine")) {
        kiv::rudiv::IEngine* pWrapper = m_pEngine ? m_pEngine->GetWrapper() : nullptr;
        if (!pWrapper) {
            Log(LOG_LV_DEBUG, "CTAClient::_get %s, Engine = NULL", lpszName);
            return;
        }
        Log(LOG_LV_DEBUG, "CTAClient::_get, Engine = 0x%p", static_cast<void*>(pWrapper));
        *va_arg(args, kiv::rudiv::IEngine**) = pWrapper;
    } else if (Is(lpszName, "ObjClsName")) {
        *va_arg(args, const char**) = GetClassRT()->m_lpszClassName;
    } else if (Is(lpszName, "MachineInfo")) {
        char* lpBuffer = va_arg(args, char*);
        // The upper bound protects the cast: a size such as 4294967295 would turn into -1 as an
        // int.
        const unsigned nSize = va_arg(args, unsigned);
        if (lpBuffer && nSize > 0 && nSize <= INT32_MAX)
            GetMachineInfo(lpBuffer, static_cast<int>(nSize));
    } else {
        Log(LOG_LV_DEBUG, "CTAClient::_get NOT FOUND %s", lpszName);
    }
}

// A fixed text wins outright. Otherwise the proxy and connection details are gathered into local
// buffers and the engine composes the text from them; without an engine the result is an empty
// string. A null buffer or a size below 1 comes back untouched.
char* CTAClient::GetMachineInfo(char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize < 1)
        return lpszBuffer;
    if (m_szMachineInfo[0]) {
        clibSafeSnprintf(lpszBuffer, nSize, "%s", m_szMachineInfo);
        return lpszBuffer;
    }
    if (!m_pEngine) {
        lpszBuffer[0] = 0;
        return lpszBuffer;
    }
    char proxyHost[32] = {};
    {
        // The proxy options belong to the engine, so the host name is copied out under its model
        // lock, which is given up before the peer is queried.
        CAutoLock lock(m_pEngine->GetModelLock());
        const tagVIZUPEEROPT& opt = m_pEngine->m_PeerOpt;
        // The second hop wins over the first: types {1, 2} choose hop 1, {1, 0} choose hop 0, and
        // {0, 0} leave the proxy host empty.
        const int nHop = opt.m_naProxyType[1] != 0 ? 1 : opt.m_naProxyType[0] != 0 ? 0 : -1;
        if (nHop >= 0)
            clibSafeSnprintf(proxyHost, sizeof proxyHost, "%s", opt.m_szProxyHost[nHop]);
    }
    char connection[128] = {};
    char local[64] = {};
    char internet[64] = {};
    if (CVizuPeer* pPeer = QueryPeerOfClient(nullptr)) {
        clibSafeSnprintf(connection, sizeof connection, "%s", pPeer->m_szConnection);
        IPv6ToString(pPeer->m_LocalAddr, local, sizeof local);
        static const tagIPV6 kUnspecified{};
        // An address stored through "InternetIp" overrides the one the connection reported; the
        // unspecified address means none was stored. With no connection at all, neither is used
        // and the three texts stay empty.
        const bool bStored = memcmp(&m_InternetAddr, &kUnspecified, sizeof kUnspecified) != 0;
        IPv6ToString(bStored ? m_InternetAddr : pPeer->m_ProxyReportedAddr, internet, sizeof internet);
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
    return m_pEngine->GetMachineInfo(lpszBuffer, nSize, local, internet, "", "", "", proxyHost, connection);
}

void CTAClient::DelayConstruct(CRIZaduze* pEngine, DWORD dwNumber)
{
    // The transport base is bound first. The client's number also serves as its first caller value
    // and routing key. Without an engine the job time-out keeps its default of 10000.
    CVizuClient::DelayConstruct(pEngine);
    m_pEngine = pEngine;
    m_dwClientNumber = dwNumber;
    m_dwCallerValue = dwNumber;
    m_dwRoutingKey.store(dwNumber);
    if (pEngine)
        m_dwJobTimeOut = static_cast<uint32_t>(pEngine->m_nExecuteQueueLimit);
}

// Only the id is kept, and GetCluster looks it up anew on each call, so the client holds no
// pointer that could outlive the cluster. Null leaves the present id in place.
void CTAClient::SetCluster(CTACluster* pCluster)
{
    if (pCluster)
        m_dwClusterId = pCluster->nID;
}

CTACluster* CTAClient::GetCluster()
{
    return m_pEngine ? m_pEngine->SearchCluster(m_dwClusterId) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Filtered job chains

void CTAClient::AddFilterJobCls(const CRTClass* pClass)
{
    std::lock_guard<std::mutex> guard(m_filterLock);
    m_filterClasses.insert(pClass);
}

void CTAClient::RemoveFilterJobCls(const CRTClass* pClass)
{
    std::lock_guard<std::mutex> guard(m_filterLock);
    m_filterClasses.erase(pClass);
}

void CTAClient::AddFilterJobClsEx(const CRTClass* pClass)
{
    std::lock_guard<std::mutex> guard(m_filterLock);
    // The erase tells whether the class was there: 1 removed means it was on and is now off, 0
    // means it was off and gets inserted. Testing and changing under one lock keeps two toggles
    // from mixing.
    if (!m_filterClasses.erase(pClass))
        m_filterClasses.insert(pClass);
}

// Swaps procedure and data as a pair under the lock. A job already held as the opener of a chain
// stays held, and its later completions go to the new procedure.
void CTAClient::ExchangeJobFilter(JobFilterProcFn pfn, void* pData, JobFilterProcFn& pfnOld, void*& pOldData)
{
    std::lock_guard<std::mutex> guard(m_filterLock);
    pfnOld = m_pfnJobFilter;
    pOldData = m_pJobFilterData;
    m_pfnJobFilter = pfn;
    m_pJobFilterData = pData;
}

// The caller must hold the filter lock, and the iterator is good only until that lock is released,
// because another thread may add or erase entries and move the vector's contents.
std::vector<CTAClient::tagJOBCHAIN>::iterator CTAClient::FindChainLocked(const CTAOriginJob* pOwner)
{
    return std::find_if(m_chains.begin(), m_chains.end(),
                        [pOwner](const tagJOBCHAIN& chain) { return chain.pOwner == pOwner; });
}

void CTAClient::AddJobChain(CTAOriginJob* pOwner, JobFilterProcFn pfn)
{
    if (!pOwner || !pfn)
        return;
    std::lock_guard<std::mutex> guard(m_filterLock);
    // One entry for each owner: a second registration is ignored and the first procedure stays.
    if (FindChainLocked(pOwner) == m_chains.end())
        m_chains.push_back({pOwner, pfn});
}

void CTAClient::RemoveJobChain(CTAOriginJob* pOwner)
{
    CTAOriginJob* pStep = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_filterLock);
        auto found = FindChainLocked(pOwner);
        // A chain whose job's completion is held ends with that completion's delivery, which only its own
        // completions bring about.
        if (found == m_chains.end() || found->bHeld)
            return;
        pStep = found->pStep;
        m_chains.erase(found);
    }
    // Released outside the lock: this may be the step's last reference, and a job's destructor
    // comes back to take its own chain off, which would block on the non-recursive mutex.
    if (pStep)
        pStep->DbgReleaseJobInstance(__FILE__, __LINE__);
}

// Returns true when the chain took the completion, false when the job should go its ordinary way.
// Up to three references are in play: one on the owner for the length of this call, one on the
// owner while its completion is held, and one on the step under way. Each exit below must drop the
// call's own reference.
bool CTAClient::FilterChainedJob(CTAOriginJob* pJob)
{
    CTAOriginJob* pOwner = nullptr;
    JobFilterProcFn pfn = nullptr;
    bool bHoldsOwner = false;
    {
        std::lock_guard<std::mutex> guard(m_filterLock);
        auto found = std::find_if(m_chains.begin(), m_chains.end(), [pJob](const tagJOBCHAIN& chain) {
            return chain.pOwner == pJob || chain.pStep == pJob;
        });
        if (found == m_chains.end() || !HoldLiveJob(found->pOwner))
            return false;
        pOwner = found->pOwner;
        pfn = found->pfn;
        // Taken once per chain: a later completion finds bHeld set and adds no second reference.
        // bHoldsOwner records that this very call took it, so only this call may undo it on a
        // pass.
        if (pJob == pOwner && !found->bHeld) {
            // The job's completion goes to its caller only when the chain ends.
            pOwner->DbgQueryJobInstance(__FILE__, __LINE__);
            found->bHeld = true;
            bHoldsOwner = true;
        }
    }
    kiv::rudiv::IJob* pNext = nullptr;
    // Called without the lock, since the procedure may run long or call back into this client. The
    // chain may change or vanish meanwhile, hence the fresh lookups below.
    const int nResult = pfn(pOwner, pJob->ToIJob(), &pNext);
    CTAOriginJob* pDone = nullptr;
    if (nResult == 0 && pNext) {
        // The step is named before it runs: its completion may come on another thread before Execute returns.
        auto* pStep = dynamic_cast<CTAOriginJob*>(pNext);
        {
            std::lock_guard<std::mutex> guard(m_filterLock);
            auto found = FindChainLocked(pOwner);
            if (found != m_chains.end() && pStep) {
                // The new step replaces the finished one in the entry, and the old step's
                // reference is kept aside for release after the lock. If the chain has gone, the
                // follow-up still executes but is not tracked.
                pDone = found->pStep;
                pStep->DbgQueryJobInstance(__FILE__, __LINE__);
                found->pStep = pStep;
            }
        }
        pNext->Execute();
        pNext->Release();
        if (pDone)
            pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
        pOwner->DbgReleaseJobInstance(__FILE__, __LINE__);
        return true;
    }
    if (nResult == TACLIENT_FILTER_PASS) {
        // Not the chain's after all: the job goes its ordinary way, and a chain that let its own job through never
        // started.
        bool bDropped = false;
        // Only a pass on the owner's first completion undoes the hold. A pass on a step leaves the
        // chain and its held owner waiting.
        if (bHoldsOwner) {
            std::lock_guard<std::mutex> guard(m_filterLock);
            auto found = FindChainLocked(pOwner);
            if (found != m_chains.end() && found->bHeld) {
                found->bHeld = false;
                bDropped = true;
            }
        }
        if (bDropped)
            pOwner->DbgReleaseJobInstance(__FILE__, __LINE__);
        pOwner->DbgReleaseJobInstance(__FILE__, __LINE__);
        return false;
    }
    // The chain ends: its job carries the outcome to its caller.
    bool bHeld = false;
    {
        std::lock_guard<std::mutex> guard(m_filterLock);
        auto found = FindChainLocked(pOwner);
        // Reached on an error, or on 0 without a follow-up job. Erasing the entry under the lock
        // makes this call the one that delivers; another that ends the same chain finds nothing
        // and leaves bHeld false.
        if (found != m_chains.end()) {
            bHeld = found->bHeld;
            pDone = found->pStep;
            m_chains.erase(found);
        }
    }
    if (bHeld) {
        // The caller sees the last step's error fields on the job it started; the procedure's own
        // return value isn't stored. If the owner ended its chain by itself, its fields are
        // already the outcome.
        if (pJob != pOwner) {
            pOwner->m_nErrType = pJob->m_nErrType;
            pOwner->m_nErrCode = pJob->m_nErrCode;
            clibSafeSnprintf(pOwner->m_szErrInfo, sizeof pOwner->m_szErrInfo, "%s", pJob->m_szErrInfo);
        }
        if (m_pEngine)
            m_pEngine->DeliverHeldJob(pOwner);
        pOwner->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    if (pDone)
        pDone->DbgReleaseJobInstance(__FILE__, __LINE__);
    pOwner->DbgReleaseJobInstance(__FILE__, __LINE__);
    return true;
}

// True means the completion was taken and must not reach the job's caller now.
bool CTAClient::FilterCompletionJob(CTAOriginJob* pJob)
{
    if (FilterCompletionJobEx(pJob))
        return true;
    if (FilterChainedJob(pJob))
        return true;
    JobFilterProcFn pfn;
    void* pData;
    CTAOriginJob* pHeld;
    {
        std::lock_guard<std::mutex> guard(m_filterLock);
        pfn = m_pfnJobFilter;
        pData = m_pJobFilterData;
        if (!pfn)
            return false;
        // Only the opener of a chain must be of a filtered class, matched exactly and not through
        // base classes. While a job is held, whatever completes on this client goes to the
        // procedure, so follow-up jobs need no registration.
        if (!m_pHeldJob) {
            if (!m_filterClasses.count(pJob->GetClassRT()))
                return false;
            pJob->DbgQueryJobInstance(__FILE__, __LINE__);
            m_pHeldJob = pJob;
            Log(LOG_LV_DEBUG, "%s::FilterCompletionJob(), m_pJobBeginFilter AddRefJobInstance() %s",
                GetClassRT()->m_lpszClassName, pJob->GetClassName());
        }
        pHeld = m_pHeldJob;
    }
    kiv::rudiv::IJob* pNext = nullptr;
    const int nResult = pfn(pData, pJob->ToIJob(), &pNext);
    // The opener stays held while the follow-up runs, and the follow-up's completion comes back
    // through this method. Execute comes before Release because the reference handed over in pNext
    // is this call's to give up.
    if (nResult == 0 && pNext) {
        pNext->Execute();
        pNext->Release();
        return true;
    }
    if (nResult == TACLIENT_FILTER_PASS) {
        // A chain that let its own first job through never started: holding that job would keep it and this
        // client referring to each other for ever.
        bool bDropped = false;
        {
            std::lock_guard<std::mutex> guard(m_filterLock);
            if (m_pHeldJob == pJob && pHeld == pJob) {
                m_pHeldJob = nullptr;
                bDropped = true;
            }
        }
        if (bDropped)
            pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
        return false;
    }
    // The chain ends: the job that opened it carries the outcome to its caller.
    {
        std::lock_guard<std::mutex> guard(m_filterLock);
        // Another thread has already ended this chain, so delivering again would complete the
        // opener twice.
        if (m_pHeldJob != pHeld)
            return true;
        m_pHeldJob = nullptr;
    }
    // Opener A finishes, step B follows and fails: B's type, code and text are copied to A, and A
    // is what the caller receives. When the opener itself ended the chain there is nothing to
    // copy.
    if (pHeld != pJob) {
        pHeld->m_nErrType = pJob->m_nErrType;
        pHeld->m_nErrCode = pJob->m_nErrCode;
        clibSafeSnprintf(pHeld->m_szErrInfo, sizeof pHeld->m_szErrInfo, "%s", pJob->m_szErrInfo);
    }
    if (m_pEngine)
        m_pEngine->DeliverHeldJob(pHeld);
    pHeld->DbgReleaseJobInstance(__FILE__, __LINE__);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Routing options of named calls

void CTAClient::SetOptionRIRouterCluster(const char* lpszKey, const char* lpszValue)
{
    if (!lpszKey)
        return;
    std::lock_guard<std::mutex> guard(m_routingLock);
    // Replaces an earlier value and restarts its expiry. A null value is stored as an empty text,
    // which still counts as an entry, unlike a missing key.
    m_routing[lpszKey] = {lpszValue ? lpszValue : "", NowSeconds()};
}

const char* CTAClient::GetOptionRIRouterCluster(char* lpszBuffer, int nSize, const char* lpszKey, uint32_t dwExpire)
{
    if (!lpszKey || !lpszBuffer || nSize < 1)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_routingLock);
    auto found = m_routing.find(lpszKey);
    if (found == m_routing.end())
        return nullptr;
    const time_t tNow = NowSeconds();
    // The expiry slides with use. With dwExpire 60 and a last use at 1000, a read at 1060 succeeds
    // and moves the mark to 1060; a read at 1061 instead finds 61 > 60, drops the entry and
    // returns null.
    if (tNow - found->second.tUsed > static_cast<time_t>(dwExpire)) {
        m_routing.erase(found);
        return nullptr;
    }
    found->second.tUsed = tNow;
    // Copied out under the lock, since another thread may replace or erase the entry as soon as it
    // is released.
    clibSafeSnprintf(lpszBuffer, nSize, "%s", found->second.strValue.c_str());
    return lpszBuffer;
}

void CTAClient::ClearOptionRIRouterCluster()
{
    std::lock_guard<std::mutex> guard(m_routingLock);
    m_routing.clear();
}

// ---------------------------------------------------------------------------------------------------------------
// Link state

void CTAClient::ResetConnectingLinkState()
{
    CAutoLock lock(&m_propertyLock);
    // The test keeps a late failure from undoing a link that has meanwhile become connected: 2
    // goes back to 1, while 3 stays 3.
    if (m_nLinkState == TACLIENT_LINK_CONNECTING)
        m_nLinkState = TACLIENT_LINK_NONE;
}

bool CTAClient::BeginConnecting()
{
    CAutoLock lock(&m_propertyLock);
    // Test and change happen under one lock, so when two threads try to connect at once, one gets
    // true and the other finds the state already at 2 and gets false.
    if (m_nLinkState != TACLIENT_LINK_NONE)
        return false;
    m_nLinkState = TACLIENT_LINK_CONNECTING;
    return true;
}

void CTAClient::ResetConnectedLinkState()
{
    CAutoLock lock(&m_propertyLock);
    if (m_nLinkState == TACLIENT_LINK_CONNECTED)
        m_nLinkState = TACLIENT_LINK_NONE;
}

int32_t CTAClient::GetLinkState()
{
    CAutoLock lock(&m_propertyLock);
    return m_nLinkState;
}

void CTAClient::SetLinkState(int32_t nState)
{
    CAutoLock lock(&m_propertyLock);
    // Unconditional, unlike the transitions above: it overwrites whatever state another thread has
    // just set.
    m_nLinkState = nState;
}

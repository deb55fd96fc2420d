/*
 * Opens a client's connection, either to one host or to the best of several. OnJobStart picks one
 * of three modes: connect straight to a single host, connect to the hosts in parallel and compare
 * them, or let a finder thread search first and then connect to its choice. Connect and load
 * answers come back through OnTransactionProcess into one record per candidate, and
 * RankAndSelectPeer turns the records into weights, the lowest winning. The winner's peer is bound
 * to the client, or only its host id is handed over in connect-only mode. The recursive m_lock
 * guards the records, since results, finder messages and deadlines can arrive on different
 * threads.
 */
#include "rudiv/src/TAJobOpen.h"

#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAHostFinder.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace tajobtext;

namespace {

// GBK texts: "正在建立连接", "服务器配置错误", "配置错误,找不到当前主站设置", "环境故障,PEER资源不足",
// "服务器连接正常。", "网络故障,查找最快主站失败(%s)", "网络故障,连接主站失败(%s)".
constexpr char kConnecting[] = "\xD5\xFD\xD4\xDA\xBD\xA8\xC1\xA2\xC1\xAC\xBD\xD3";
constexpr char kNoCluster[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xC5\xE4\xD6\xC3\xB4\xED\xCE\xF3";
constexpr char kNoHost[] =
    "\xC5\xE4\xD6\xC3\xB4\xED\xCE\xF3,\xD5\xD2\xB2\xBB\xB5\xBD\xB5\xB1\xC7\xB0\xD6\xF7\xD5\xBE\xC9\xE8\xD6\xC3";
constexpr char kNoPeer[] = "\xBB\xB7\xBE\xB3\xB9\xCA\xD5\xCF,PEER\xD7\xCA\xD4\xB4\xB2\xBB\xD7\xE3";
constexpr char kServerOk[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xC1\xAC\xBD\xD3\xD5\xFD\xB3\xA3\xA1\xA3";
// The placeholder takes a short tag naming the step that failed, so this text and the next are
// passed as formats, while the texts above go in as arguments to "%s".
constexpr char kFinderFail[] = "\xCD\xF8\xC2\xE7\xB9\xCA\xD5\xCF,\xB2\xE9\xD5\xD2\xD7\xEE\xBF\xEC\xD6\xF7\xD5\xBE"
                               "\xCA\xA7\xB0\xDC(%s)";
constexpr char kConnectFail[] = "\xCD\xF8\xC2\xE7\xB9\xCA\xD5\xCF,\xC1\xAC\xBD\xD3\xD6\xF7\xD5\xBE\xCA\xA7\xB0\xDC(%s)";

// The caller value stored in a transaction tells OnTransactionProcess which stage has ended, the
// connect or the load question; other values are ignored there.
constexpr DWORD kCallerConnect = 0;
constexpr DWORD kCallerLoader = 1;
// A record whose base delay has this value is left out of the ranking even though its host
// answered.
constexpr uint32_t kUnranked = 0xFFFFFFFFu;
// A host carrying this type leaves the identity's preferred type as it was.
constexpr uint32_t kNoPKIType = 5;

// Takes only 260-byte fields, so the size always fits the target; a null text becomes an empty one
// and longer text is cut at 259 characters.
void CopyText(char (&field)[260], const char* lpszText)
{
    snprintf(field, sizeof field, "%s", lpszText ? lpszText : "");
}

} // namespace

// Lower is better. Load percentage and time are blended, with the load counting more once it
// reaches 81 and again at 91, and two percentage discounts from the packed factor are then taken
// off. With load 50 of 100 and 200 ms, f is 50 and x is 20, so the raw weight is 50 + 180 = 230;
// factor 0x000A0014 gives discounts of 20 and 10, hence 184 and then 165.
uint32_t TAOpenWeight(uint32_t dwFactor, uint32_t dwLoadNow, uint32_t dwLoadMax, uint32_t dwTimeMs)
{
    // Capping both discounts at 100 keeps the unsigned subtractions below from wrapping; a
    // discount of 100 brings the weight to 0.
    const uint32_t nA = std::min<uint32_t>(dwFactor & 0xFF, 100);
    const uint32_t nB = std::min<uint32_t>((dwFactor >> 16) & 0xFF, 100);
    // The product is formed in 64 bits so a large load does not overflow, and a maximum of 0 is
    // read as 1 to avoid dividing by zero.
    const uint32_t f = static_cast<uint32_t>(static_cast<uint64_t>(dwLoadNow) * 100 / std::max<uint32_t>(dwLoadMax, 1));
    const double x = dwTimeMs / 10.0;
    double dRaw;
    if (f >= 91)
        dRaw = 3.0 * f + 7.0 * x;
    else if (f >= 81)
        dRaw = 2.0 * f + 8.0 * x;
    else
        dRaw = f + 9.0 * x;
    // Weights saturate instead of wrapping: an absurd load or time is simply the heaviest.
    const uint64_t nRaw = dRaw >= 4294967295.0 ? 4294967295ULL : static_cast<uint64_t>(dRaw);
    return static_cast<uint32_t>((100 - nB) * ((100 - nA) * nRaw / 100) / 100);
}

IMPLEMENT_RTCLASS(CTAJob_Open, CTAOriginJob)

CTAJob_Open::CTAJob_Open()
{
    Log(LOG_LV_DEBUG, "CTAJob_Open()");
    m_bNeedConnection = false;
}

CTAJob_Open::~CTAJob_Open()
{
    Log(LOG_LV_DEBUG, "~CTAJob_Open()");
    Log(LOG_LV_DEBUG, "Loader Info.0x%p,%s", static_cast<void*>(this), m_strLoaderInfo.c_str());
    // The records hold plain pointers to counted peers, so references still held must be given
    // back before the records are destroyed.
    CloseOptionalPeers(nullptr);
}

void CTAJob_Open::DelayConstruct(CRIZaduze* pEngine, CTAClient* pClient, unsigned nJobType, unsigned nJobFlags,
                                 unsigned long long nJobData)
{
    CTAOriginJob::DelayConstruct(pEngine, pClient, nJobType, nJobFlags, nJobData);
    if (pEngine) {
        // The job works on its own copy of the engine's peer options, taken under the model lock;
        // the proxy settings given through _set change this copy and so affect only this job's
        // connections.
        CAutoLock lock(pEngine->GetModelLock());
        m_PeerOpt = pEngine->m_PeerOpt;
    }
}

// The caller's arguments must match the order and types read here, as nothing can check them. Each
// is read in a statement of its own, because the order in which a call evaluates its arguments is
// unspecified. Keys not known here go on to the base class.
void CTAJob_Open::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    auto text = [&args] {
        const char* lpszText = va_arg(args, const char*);
        return std::string(lpszText ? lpszText : "");
    };
    auto cut = [](char* lpszField, size_t nSize, const std::string& value) {
        snprintf(lpszField, nSize, "%s", value.c_str());
    };
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (strcmp(lpszName, "UseCustomHost") == 0 || strcmp(lpszName, "UseCustomHostEx") == 0) {
        const char* lpszHostName = va_arg(args, const char*);
        const char* lpszAddr = va_arg(args, const char*);
        const unsigned nPort = va_arg(args, unsigned);
        const unsigned nFactor = va_arg(args, unsigned);
        // Both names share their first 13 characters, so index 13 is either the terminating zero
        // or the 'E' of the longer form, which carries two more arguments.
        const bool bEx = lpszName[13] == 'E';
        const char* lpszAddrV6 = bEx ? va_arg(args, const char*) : nullptr;
        const int nUseV6 = bEx ? va_arg(args, int) : 0;
        if (!lpszHostName || !lpszAddr || !nPort || (bEx && !lpszAddrV6))
            return;
        if (!m_pOwnCluster)
            m_pOwnCluster = std::make_unique<CTACluster>(tagRUDIVCLUSTER());
        // Ids follow the position in the job's own list: the first host added to an empty list
        // gets 1, the next 2.
        const uint32_t dwId = static_cast<uint32_t>(m_pOwnCluster->Hosts.size() + 1);
        if (m_pOwnCluster->SearchHost(dwId))
            return;
        CTAHost host;
        host.nID = dwId;
        host.strName = lpszHostName;
        host.strAddr = lpszAddr;
        host.wPort = static_cast<uint16_t>(nPort);
        host.dwWeightFactor = nFactor;
        if (bEx) {
            host.strAddrIPV6 = lpszAddrV6;
            host.bUseIPV6 = nUseV6 != 0;
        }
        m_pOwnCluster->Hosts.push_back(host);
    } else if (strcmp(lpszName, "HostID") == 0) {
        const uint32_t dwId = va_arg(args, unsigned);
        CTAClient* pClient = GetTAClient();
        CTACluster* pCluster = pClient ? pClient->GetCluster() : nullptr;
        const CTAHost* pHost = pCluster ? pCluster->SearchHost(dwId) : nullptr;
        if (!pHost)
            return;
        if (!m_pOwnCluster)
            m_pOwnCluster = std::make_unique<CTACluster>(tagRUDIVCLUSTER());
        // The host is copied by value, so the job's list no longer depends on the client's
        // cluster; an id that is already present is not added twice.
        if (!m_pOwnCluster->SearchHost(dwId))
            m_pOwnCluster->Hosts.push_back(*pHost);
    } else if (strcmp(lpszName, "ConnectOnly") == 0) {
        m_bConnectOnly = va_arg(args, int) != 0;
    } else if (strcmp(lpszName, "UseBalance") == 0) {
        m_bUseBalance = va_arg(args, int) != 0;
    } else if (strcmp(lpszName, "ConnectTimeout") == 0) {
        m_dwConnectTimeout = static_cast<uint32_t>(va_arg(args, int));
    } else if (strcmp(lpszName, "YYS") == 0) {
        m_strYYS = text();
    } else if (strcmp(lpszName, "ProXY") == 0 || strcmp(lpszName, "ProXYEx") == 0) {
        const bool bEx = lpszName[5] == 'E';
        const int nType = va_arg(args, int);
        const std::string server = text();
        const unsigned nPort = va_arg(args, unsigned);
        const int nAuth = va_arg(args, int);
        const std::string user = text();
        const std::string password = text();
        // The domain comes between the password and the DNS flag in the extended form only, so it
        // must be read at exactly this point or the later arguments would shift.
        const std::string domain = bEx ? text() : std::string();
        const int nDns = va_arg(args, int);
        const std::string exclude = text();
        SetProxyHop0(&m_PeerOpt, static_cast<DWORD>(nType), server.substr(0, 31).c_str(),
                     static_cast<WORD>(nPort), nAuth != 0, user.substr(0, 31).c_str(),
                     password.substr(0, 31).c_str());
        if (bEx)
            cut(m_PeerOpt.m_szProxyDomain, std::min<size_t>(sizeof m_PeerOpt.m_szProxyDomain, 128), domain);
        m_PeerOpt.m_bRemoteDNS = nDns != 0;
        cut(m_PeerOpt.m_szExclusion, std::min<size_t>(sizeof m_PeerOpt.m_szExclusion, 260), exclude);
    } else if (strcmp(lpszName, "KIVProXY") == 0) {
        const int nType = va_arg(args, int);
        const std::string server = text();
        const unsigned nPort = va_arg(args, unsigned);
        // This fills the second proxy hop, leaving the first hop set by the other proxy keys in
        // place.
        SetProxyHop1(&m_PeerOpt, static_cast<DWORD>(nType), server.substr(0, 31).c_str(),
                     static_cast<WORD>(nPort));
    } else if (strcmp(lpszName, "ConnectSlidWindowSize") == 0) {
        m_dwSlidWindowSize = static_cast<uint32_t>(va_arg(args, int));
    } else if (strcmp(lpszName, "UseIPV6") == 0) {
        // Remembering that a choice was given lets an explicit 0 override a host that prefers
        // IPv6.
        m_bUseIPV6Given = true;
        m_bUseIPV6 = va_arg(args, int) != 0;
    } else if (strcmp(lpszName, "IPV4ToIPV6") == 0) {
        m_strIPV4ToIPV6 = text();
    } else if (strcmp(lpszName, "BalanceTimeout") == 0) {
        const int nSeconds = va_arg(args, int);
        const int64_t tLimit = m_pEngine ? m_pEngine->GetStartupSettings().dwBalanceTimeLimit / 1000 : 0;
        // The open time is shifted so that the usual limit runs out after nSeconds. With a limit
        // of 10 s, nSeconds 3 and the clock at 100, the open time is 92, and Decided's test "more
        // than 10" first holds at 103. The count runs from this call, not from the start of the
        // job.
        m_tOpen = static_cast<int64_t>(m_pModel->NowMilliseconds() / 1000) + nSeconds - tLimit - 1;
    } else {
        CTAOriginJob::_set(lpszKey, args);
    }
}

void CTAJob_Open::_get(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "LoaderInfo") == 0) {
        // The caller receives a pointer into the job's own string. It stays valid only until a
        // later ranking appends to that string or the job is destroyed.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        *va_arg(args, const char**) = m_strLoaderInfo.c_str();
        return;
    }
    CTAOriginJob::_get(lpszKey, args);
}

// The job's own IPv6 choice goes before the host's. With a prefix set, the IPv6 address is made
// from the IPv4 one: address bytes 10, 0, 0, 1 and the prefix "64:ff9b::" give
// "64:ff9b::0a00:0001". Without a prefix the host's own IPv6 address is used.
std::string CTAJob_Open::CandidateAddress(const CTAHost& host) const
{
    const bool bV6 = m_bUseIPV6Given ? m_bUseIPV6 : host.bUseIPV6;
    if (!bV6)
        return host.strAddr;
    if (m_strIPV4ToIPV6.empty())
        return host.strAddrIPV6;
    const tagIPV4 v4 = StringToIPv4(host.strAddr.c_str());
    char szTail[16];
    snprintf(szTail, sizeof szTail, "%02x%02x:%02x%02x", v4.m_cbAddr[0], v4.m_cbAddr[1], v4.m_cbAddr[2],
             v4.m_cbAddr[3]);
    return m_strIPV4ToIPV6 + szTail;
}

// Hosts given to the job replace the client's cluster completely rather than adding to it. The
// result is borrowed, and is null when there are neither own hosts nor a client cluster.
CTACluster* CTAJob_Open::WorkingCluster()
{
    if (m_pOwnCluster && !m_pOwnCluster->Hosts.empty())
        return m_pOwnCluster.get();
    CTAClient* pClient = GetTAClient();
    return pClient ? pClient->GetCluster() : nullptr;
}

// A host is dropped only if the job has a name to match, the cluster insists on matching, and the
// name is not contained in the host's text. Only the two balancing modes apply this; a direct
// connect does not.
bool CTAJob_Open::PassesOperatorFilter(const CTACluster& cluster, const CTAHost& host) const
{
    return m_strYYS.empty() || !cluster.bOnlyMathYYS || host.strYYS.find(m_strYYS) != std::string::npos;
}

// The job's window goes before the engine's, and 0 in both leaves the buffer sizes from the peer
// options alone. The value is limited to INT32_MAX because the option fields are signed.
void CTAJob_Open::SetSocketOpt(CTAPeer* pPeer)
{
    uint32_t dwWindow = m_dwSlidWindowSize;
    if (!dwWindow && m_pEngine)
        dwWindow = m_pEngine->GetStartupSettings().dwSlidWindowSize;
    if (dwWindow) {
        pPeer->m_PeerOpt.m_nSendBuf = static_cast<int32_t>(std::min<uint32_t>(dwWindow, INT32_MAX));
        pPeer->m_PeerOpt.m_nRecvBuf = pPeer->m_PeerOpt.m_nSendBuf;
    }
}

// Starts one connection and fills a record for it, a new one when pRecord is null or the finder's
// chosen record otherwise. On false the whole job has already been ended, so the caller must stop
// at once.
bool CTAJob_Open::MakeCandidate(CTAHost* pHost, DWORD nConnectTimeout, tagOPTIONALPEER* pRecord)
{
    CTAClient* pClient = GetTAClient();
    CTAPeer* pPeer = m_pEngine && pClient ? m_pEngine->CreatePeer(pClient) : nullptr;
    if (!pPeer) {
        FailAndClose(TAJOB_ERR_NO_PEER, "%s", kNoPeer);
        return false;
    }
    // This copy replaces all the options, so the timeout and buffer sizes have to be set after it,
    // and all of them before Connect.
    pPeer->m_PeerOpt = m_PeerOpt;
    if (nConnectTimeout)
        pPeer->SetConnectTimeout(nConnectTimeout);
    SetSocketOpt(pPeer);
    if (!pRecord) {
        m_candidates.push_back(std::make_unique<tagOPTIONALPEER>());
        pRecord = m_candidates.back().get();
    }
    // The record points into the cluster's host vector, which must therefore not grow or be
    // replaced while records are in use. It is filled before Connect because an answer is matched
    // to its record by peer.
    pRecord->pHost = pHost;
    pRecord->pPeer = pPeer; // the pool's reference
    pRecord->tStart = NowMs();
    const std::string address = CandidateAddress(*pHost);
    Log(LOG_LV_INFO, "Connect Start.0x%p,%s:%s:%u", static_cast<void*>(this), pHost->strName.c_str(),
        address.c_str(), static_cast<unsigned>(pHost->wPort));
    // A connect that cannot start reports its failure through the connect transaction like any other.
    pPeer->Connect(pHost->strName.c_str(), address.c_str(), pHost->wPort, kCallerConnect, this);
    return true;
}

void CTAJob_Open::OnJobStart(bool)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CTAClient* pClient = GetTAClient();
    if (!pClient) {
        SignalJobAbortOnAppError(TAJOB_ERR_NO_CLUSTER, "%s", kNoCluster);
        return;
    }
    // The client admits one connect at a time; being refused here ends the job before it has
    // touched any connection.
    if (!pClient->BeginConnecting()) {
        SignalJobAbortOnAppError(TAJOB_ERR_CONNECTED, "%s", kConnecting);
        return;
    }
    if (pClient->QueryConnectOnly())
        m_bConnectOnly = true;
    if (m_pOwnerPeer)
        SetOwner(pClient, nullptr);
    // Peers left from an earlier start are released before the records go, since clearing the list
    // alone would lose their references.
    CloseOptionalPeers(nullptr);
    m_candidates.clear();
    m_pSelected = nullptr;

    m_pCluster = WorkingCluster();
    if (!m_pCluster) {
        SignalJobAbortOnAppError(TAJOB_ERR_NO_CLUSTER, "%s", kNoCluster);
        return;
    }
    CTACluster* pClientCluster = pClient->GetCluster();
    // The client's cluster can switch balancing on even when the job has its own hosts, and a
    // "UseBalance" of 0 does not prevent it.
    if (!m_bUseBalance && pClientCluster && pClientCluster->bBalance)
        m_bUseBalance = true;
    const tagRUDIVSTARTUP& settings = m_pEngine->GetStartupSettings();
    if (!m_bUseBalance)
        m_nTaskMode = kDirect;
    else
        m_nTaskMode = settings.bBalanceUseMT || m_pCluster->Hosts.size() >= 25 ? kFinder : kParallel;
    if (m_tOpen == 0)
        m_tOpen = static_cast<int64_t>(m_pModel->NowMilliseconds() / 1000);
    if (!m_pEngine->AddOpenJob(this, m_tOpen)) {
        // The engine is stopping: nothing would end a connect begun now.
        FailAndClose(TAJOB_ERR_CANCELLED, "%s", kCancelled);
        return;
    }

    if (m_nTaskMode == kDirect) {
        CTAHost* pHost = m_pCluster->SearchHost(m_pCluster->dwDefHost);
        if (!pHost && !m_pCluster->Hosts.empty())
            pHost = &m_pCluster->Hosts.front();
        if (!pHost) {
            SignalJobAbortOnAppError(TAJOB_ERR_NO_HOST, "%s", kNoHost);
            return;
        }
        MakeCandidate(pHost, m_dwConnectTimeout);
        return;
    }
    // With a single host there is nothing to search for, so finder mode falls through to the loop
    // below and connects directly.
    if (m_nTaskMode == kFinder && m_pCluster->Hosts.size() >= 2) {
        StartFinder(m_pCluster);
        return;
    }
    // The first non-zero value wins: the job's own timeout, the balance timeout, the general
    // connect timeout, then 5000. The direct mode above passes its value unchanged, where 0 keeps
    // what the options say.
    DWORD nTimeout = m_dwConnectTimeout;
    if (!nTimeout)
        nTimeout = m_PeerOpt.m_nBalanceTimeout ? m_PeerOpt.m_nBalanceTimeout : m_PeerOpt.m_nConnectTimeout;
    if (!nTimeout)
        nTimeout = 5000;
    bool bAny = false;
    for (CTAHost& host : m_pCluster->Hosts) {
        if (!PassesOperatorFilter(*m_pCluster, host))
            continue;
        bAny = true;
        if (!MakeCandidate(&host, nTimeout))
            return;
    }
    // Reached without a candidate when the list is empty or the filter dropped every host; no
    // answer would ever come to end the job.
    if (!bAny)
        SignalJobAbortOnAppError(TAJOB_ERR_NO_HOST, "%s", kNoHost);
}

// Runs the search on a detached thread, so the job's lock is not held while it lasts. The
// siteHosts list maps the finder's positions back to the cluster: if only hosts 1 and 3 pass the
// filter it holds {1, 3}, and the finder's site 1 means host 3.
void CTAJob_Open::StartFinder(CTACluster* pCluster)
{
    auto pResult = std::make_unique<tagFINDERRESULT>();
    for (size_t i = 0; i < pCluster->Hosts.size(); ++i)
        if (PassesOperatorFilter(*pCluster, pCluster->Hosts[i]))
            pResult->siteHosts.push_back(i);
    auto* pFinder = new CTAHostFinder();
    // The limit is in milliseconds and is cut to whole seconds, so 1500 becomes 1.
    const DWORD nSeconds = m_pEngine->GetStartupSettings().dwBalanceTimeLimit / 1000;
    pFinder->m_nSearchTimeout = nSeconds;
    pFinder->m_nConnectTimeout = nSeconds;
    pFinder->InitializeFinder(m_pEngine, GetTAClient(), *pCluster, pResult->siteHosts);
    // The search holds the job; its result comes back as a message on a routine thread.
    DbgQueryJobInstance(__FILE__, __LINE__);
    std::thread([this, pFinder, pResult = std::move(pResult)]() mutable {
        TClibStr trace;
        pResult->nIndex = pFinder->FindNearSite(trace);
        pResult->strTrace = static_cast<const char*>(trace);
        const size_t nSites =
            std::min<size_t>(pFinder->m_aFindInfos.size(), static_cast<size_t>(std::max(pFinder->m_nSiteNum, 0)));
        // The details are copied out before Delete, as the message handler reads them after the
        // finder is gone. A negative site count was taken as 0 above.
        pResult->infos.assign(pFinder->m_aFindInfos.begin(), pFinder->m_aFindInfos.begin() + nSites);
        pFinder->Delete();
        {
            // The result is stored under the lock before the message is posted, so the handler is
            // sure to find it.
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            m_pFinderResult = std::move(pResult);
        }
        if (!PostUserMessage(TAJOB_MSG_FINDER_DONE, 0, 0))
            Log(LOG_LV_ERROR, "CTAJob_Open::FindNearSite result not posted 0x%p", static_cast<void*>(this));
        // This must stay the last use of the job on this thread, since giving back the reference
        // may let the job be destroyed.
        DbgReleaseJobInstance(__FILE__, __LINE__);
    }).detach();
}

// Turns the search result into records and opens the real connection to the chosen host. Moving
// the result out means that a second message finds nothing and does no harm.
void CTAJob_Open::OnFinderDone()
{
    std::unique_ptr<tagFINDERRESULT> pResult = std::move(m_pFinderResult);
    if (!pResult || !m_pCluster)
        return;
    Log(LOG_LV_INFO, "FindNearSite::%s", pResult->strTrace.c_str());
    const size_t nHosts = m_pCluster->Hosts.size();
    tagOPTIONALPEER* pChosen = nullptr;
    for (size_t i = 0; i < pResult->infos.size() && i < pResult->siteHosts.size(); ++i) {
        const CSiteFinder::tagFINDINFO& info = pResult->infos[i];
        Log(LOG_LV_INFO, "FindNearSite::%d,%u,%s", static_cast<int>(i), static_cast<unsigned>(info.m_nErrCode),
            info.m_szErrInfo);
        const size_t nHost = pResult->siteHosts[i];
        if (nHost >= nHosts)
            continue;
        m_candidates.push_back(std::make_unique<tagOPTIONALPEER>());
        tagOPTIONALPEER& record = *m_candidates.back();
        // Only the chosen record is given a peer later; the others stay as finished entries
        // without one, which the ranking skips.
        record.pHost = &m_pCluster->Hosts[nHost];
        record.tStart = record.tConnected = info.m_tmBegin;
        record.tLoader = record.tDone = info.m_tmDetected;
        record.bDone = true;
        record.bOk = info.m_bFound;
        record.nErrType = info.m_bFound ? 0 : 1;
        record.nErrCode = info.m_nErrCode;
        CopyText(record.szErrInfo, info.m_szErrInfo);
        record.dwLoadNow = static_cast<uint32_t>(info.m_nCurLoad);
        record.dwLoadMax = static_cast<uint32_t>(info.m_nMaxLoad);
        record.dwBaseDelay = static_cast<uint32_t>(info.m_nExtValue);
        record.bExcluded = info.m_bRefused || info.m_bClosed;
        record.dwWeight = info.m_nWeight;
        if (static_cast<int>(i) == pResult->nIndex)
            pChosen = &record;
    }
    // The tag in the text tells three cases apart: no site chosen, an index beyond the copied
    // sites, and a chosen site without a matching host in the cluster.
    if (pResult->nIndex < 0) {
        SignalJobAbortOnAppError(TAJOB_ERR_NO_SITE, kFinderFail, "LZ");
    } else if (static_cast<size_t>(pResult->nIndex) >= pResult->infos.size()) {
        SignalJobAbortOnAppError(TAJOB_ERR_NO_SITE, kFinderFail, "FI");
    } else if (!pChosen) {
        SignalJobAbortOnAppError(TAJOB_ERR_NO_SITE, kFinderFail, "HN");
    } else {
        // The search only measured the host. The record is reopened so that the ranking counts it
        // once its own connection has answered.
        pChosen->bDone = false;
        pChosen->bOk = false;
        MakeCandidate(pChosen->pHost, m_dwConnectTimeout, pChosen);
    }
}

void CTAJob_Open::OnMessage(bool bDiscarded, DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
{
    // A deadline that is dropped instead of delivered would never force a decision, so the job is
    // ended as cancelled here.
    if (bDiscarded && dwMsgId == TAJOB_MSG_BALANCE_DEADLINE) {
        AbortInFlight();
        return;
    }
    CTAOriginJob::OnMessage(bDiscarded, dwMsgId, nParam1, nParam2);
}

void CTAJob_Open::OnJobOtherMessage(DWORD dwMsgId, uint64_t nParam1, uint64_t nParam2)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CTAClient* pClient = GetTAClient();
    if (dwMsgId == TAJOB_MSG_FINDER_DONE) {
        OnFinderDone();
        return;
    }
    // The deadline forces a choice from whatever has answered so far, unless the client is
    // connected already.
    if (dwMsgId == TAJOB_MSG_BALANCE_DEADLINE && pClient && pClient->GetLinkState() != TACLIENT_LINK_CONNECTED) {
        RankAndSelectPeer(true);
        return;
    }
    CTAOriginJob::OnJobOtherMessage(dwMsgId, nParam1, nParam2);
}

// Takes each finished connect or load question, updates its record and then ranks. Once the job
// has finished, or the peer's record has let go of it, a late answer matches nothing and is
// dropped.
void CTAJob_Open::OnTransactionProcess(CVizuPeer* pVizuPeer, tagSKEPTRANSACTION* pTrans)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (IsFinished() || !pTrans)
        return;
    CTAClient* pClient = GetTAClient();
    if (!m_bConnectOnly && pClient) {
        // If the client has become connected in the meantime, this job gives up its candidates
        // instead of replacing that connection. The queried peer comes with a reference, released
        // as soon as the state has been read.
        CVizuPeer* pCurrent = pClient->QueryPeerOfClient(nullptr);
        const bool bConnected = pCurrent && pClient->GetLinkState() == TACLIENT_LINK_CONNECTED;
        if (pCurrent)
            pCurrent->DbgReleasePeerInstance(__FILE__, __LINE__);
        if (bConnected) {
            CloseOptionalPeers(nullptr);
            SignalJobAbortOnAppError(TAJOB_ERR_CONNECTED, "%s", kConnected);
            return;
        }
    }
    const DWORD dwValue = pTrans->m_dwCallerValue;
    auto* pPeer = dynamic_cast<CTAPeer*>(pVizuPeer);
    if ((dwValue != kCallerConnect && dwValue != kCallerLoader) || !pPeer)
        return;
    tagOPTIONALPEER* pRecord = nullptr;
    for (auto& candidate : m_candidates)
        if (candidate->pPeer == pPeer)
            pRecord = candidate.get();
    if (!pRecord)
        return;
    // The ranking measures from tConnected to tDone, so what counts is the time of the load
    // question and not that of the connect.
    const int64_t tNow = NowMs();
    (dwValue == kCallerConnect ? pRecord->tConnected : pRecord->tLoader) = tNow;

    int nErrType = 0, nErrCode = 0;
    char szText[sizeof m_szErrInfo] = {};
    if (!OnTransactionStateCheck(pTrans, pPeer, nErrType, nErrCode, szText, sizeof szText)) {
        RecordError(pRecord, nErrType, nErrCode, szText);
    } else if (dwValue == kCallerLoader) {
        LoaderResponse(pRecord, pPeer, pTrans);
    } else {
        Log(LOG_LV_INFO, "Connect OK.0x%p,%s:%s:%u", static_cast<void*>(this), pPeer->m_szHost, pPeer->m_szAddress,
            static_cast<unsigned>(pPeer->m_nPort));
        // The candidate is not done until its load answer arrives, so there is no ranking yet.
        if (pClient && pClient->GetHaveBalance()) {
            LoaderRequest(pRecord);
            return;
        }
        pRecord->bDone = true;
        pRecord->tDone = tNow;
        pRecord->bOk = true;
        CopyText(pRecord->szErrInfo, kServerOk);
        // Neutral figures for a host that is not asked for its load. The maximum must not be 0 or
        // the ranking would skip the host; with a zero factor they give f = 0 and x = 10, a weight
        // of 90.
        pRecord->dwLoadNow = 0;
        pRecord->dwLoadMax = 100;
        pRecord->dwBaseDelay = 100;
        pRecord->bExcluded = false;
    }
    RankAndSelectPeer(false);
}

void CTAJob_Open::RecordError(tagOPTIONALPEER* pRecord, int nType, int nCode, const char* lpszText)
{
    pRecord->bDone = true;
    pRecord->tDone = NowMs();
    pRecord->bOk = false;
    pRecord->nErrType = nType;
    pRecord->nErrCode = nCode;
    CopyText(pRecord->szErrInfo, lpszText);
}

void CTAJob_Open::LoaderRequest(tagOPTIONALPEER* pRecord)
{
    CTAClient* pClient = GetTAClient();
    tagSKEPTRANSACTION* pTrans = pClient ? pClient->LoaderRequestBuilderAS(pRecord->pPeer, kCallerLoader) : nullptr;
    // Failing to build the question ends the whole job, not just this candidate.
    if (!pTrans) {
        FailAndClose(TAJOB_ERR_NO_TRANSACTION, "%s", kNoTransaction);
        return;
    }
    pTrans->m_dwCallerValue = kCallerLoader;
    SendTransactionByPeer(pTrans, pRecord->pPeer);
}

// A missing or rejected answer only marks this candidate as failed, so the others can still win.
// The message chain belongs to this method and is freed whether or not the check passed.
void CTAJob_Open::LoaderResponse(tagOPTIONALPEER* pRecord, CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    tagSKEPMSG* pChain = pPeer->PumpMsgFromTransaction(pTrans, false);
    int nErrType = 0, nErrCode = 0;
    char szText[sizeof m_szErrInfo] = {};
    if (!pChain) {
        RecordError(pRecord, VIZUJOB_ERR_APP, TAJOB_ERR_UNPACK, kUnpackError);
    } else if (!OnMsgUnpackAndCheck(pTrans, pPeer, pChain, nErrType, nErrCode, szText, sizeof szText)) {
        RecordError(pRecord, nErrType, nErrCode, szText);
    } else {
        Log(LOG_LV_INFO, "Loader OK.0x%p,%s:%s:%u", static_cast<void*>(this), pPeer->m_szHost, pPeer->m_szAddress,
            static_cast<unsigned>(pPeer->m_nPort));
        pRecord->bDone = true;
        // The record is marked successful before the client's handler gets it, so whatever the
        // handler writes there stands.
        pRecord->tDone = NowMs();
        pRecord->bOk = true;
        if (CTAClient* pClient = GetTAClient())
            pClient->LoaderResponseHandlerAS(pPeer, pChain, pRecord);
    }
    if (pChain)
        m_pModel->FreeMsgLink(pChain);
}

void CTAJob_Open::FailAndClose(int nCode, const char* lpszFormat, const char* lpszArg)
{
    CloseOptionalPeers(nullptr);
    SignalJobAbortOnAppError(nCode, lpszFormat, lpszArg);
}

// Tells whether the choice can be made now. Outside parallel mode one result is enough. In
// parallel mode it weighs the number of usable hosts against the time spent, and it is asked only
// when an answer arrives or the deadline forces a ranking.
bool CTAJob_Open::Decided(const tagOPTIONALPEER* pBest, unsigned nRanked, unsigned nAnswered)
{
    if (m_nTaskMode != kParallel || nAnswered >= m_candidates.size())
        return true;
    const tagRUDIVSTARTUP& settings = m_pEngine->GetStartupSettings();
    const uint64_t nLimit = settings.dwBalanceTimeLimit;
    if (!pBest)
        return static_cast<int64_t>(m_pModel->NowMilliseconds() / 1000) - m_tOpen > static_cast<int64_t>(nLimit / 1000);
    if (settings.bBalanceJustNet)
        return true;
    const size_t nRecords = m_candidates.size();
    // A set reach limit is raised to at least 3; otherwise 3 are needed for fewer than 6 records
    // and half of them from there on. Neither exceeds the number of records: 2 records need 2, 4
    // need 3, 10 need 5.
    const size_t nNeed = settings.dwBalanceReachLimit
                             ? std::min<size_t>(std::max<size_t>(settings.dwBalanceReachLimit, 3), nRecords)
                             : std::min<size_t>(nRecords < 6 ? 3 : nRecords / 2, nRecords);
    // With a time limit one host more than needed must be ranked, the sixth of 10 records for
    // example, unless the time is already up. Without a limit the needed number is enough.
    if (nLimit)
        return nRanked > nNeed || NowMs() - m_tStart >= static_cast<int64_t>(nLimit);
    return nRanked >= nNeed;
}

// Weighs every usable candidate afresh on each call, and ends the job once Decided agrees or
// bForce is set. A forced call with nothing usable ends it as failed.
void CTAJob_Open::RankAndSelectPeer(bool bForce)
{
    if (IsFinished() || !m_pCluster)
        return;
    tagOPTIONALPEER* pBest = nullptr;
    unsigned nAnswered = 0, nRanked = 0;
    int64_t nLongest = -1;
    // The longest valid time stands in below for a record whose end lies before its start, so a
    // missing time stamp never makes a host look fast.
    for (const auto& candidate : m_candidates)
        if (candidate->bDone && candidate->tDone - candidate->tConnected >= 0)
            nLongest = std::max<int64_t>(nLongest, candidate->tDone - candidate->tConnected);
    for (const auto& candidate : m_candidates) {
        tagOPTIONALPEER& record = *candidate;
        if (!record.bDone || !record.bOk || !record.pHost || !record.pPeer)
            continue;
        ++nAnswered;
        // A host without capacity is never taken, so it must not outrank one that has some.
        if (record.bExcluded || record.dwBaseDelay == kUnranked || record.dwLoadMax == 0)
            continue;
        ++nRanked;
        const CTAHost& host = *record.pHost;
        uint32_t dwFactor = host.dwWeightFactor;
        if (!m_strYYS.empty() && host.strYYS.find(m_strYYS) != std::string::npos) {
            // The sum is made on the whole packed word, so the configured value decides which
            // field it raises: 0x0500 adds 5 to the time bonus. A byte that passes 255 carries
            // into the next one.
            dwFactor += m_pCluster->dwMathYYSWeight;
            Log(LOG_LV_INFO, "CTAJob_Open::MathYYS.0x%p,%s,%s,%s:%u", static_cast<void*>(this), m_strYYS.c_str(),
                host.strName.c_str(), host.strAddr.c_str(), static_cast<unsigned>(host.wPort));
        }
        int64_t d = record.tDone - record.tConnected;
        if (d < 0)
            d = nLongest >= 0 ? nLongest : NowMs() - record.tConnected;
        const uint32_t dwDelay = static_cast<uint32_t>(std::clamp<int64_t>(d, 0, UINT32_MAX));
        // Adding in 64 bits and limiting afterwards keeps the time from wrapping. The bonus stops
        // at 0: a time of 20 with a bonus of 30 gives 0, not a huge number.
        uint64_t t = static_cast<uint64_t>(record.dwBaseDelay) + dwDelay;
        const uint32_t nBonus = (dwFactor >> 8) & 0xFF;
        if (nBonus)
            t = t > nBonus ? t - nBonus : 0;
        const uint32_t dwTime = static_cast<uint32_t>(std::min<uint64_t>(t, UINT32_MAX));
        record.dwWeight = TAOpenWeight(dwFactor, record.dwLoadNow, record.dwLoadMax, dwTime);
        // The strict comparison keeps the earlier candidate when weights are equal.
        if (!pBest || record.dwWeight < pBest->dwWeight)
            pBest = &record;
        char szLine[160];
        // Each pass adds its lines again, so a host can appear several times in the loader text.
        // The three factor fields show the host's own values, without the addition for a matching
        // name.
        snprintf(szLine, sizeof szLine, "%u|%u|%u|%u|%u|%u|%u|%u|%u\r\n", host.nID, host.dwWeightFactor & 0xFF,
                 (host.dwWeightFactor >> 16) & 0xFF, (host.dwWeightFactor >> 8) & 0xFF, dwDelay, record.dwLoadNow,
                 record.dwLoadMax, record.dwBaseDelay, record.dwWeight);
        m_strLoaderInfo += szLine;
    }
    if (!Decided(pBest, nRanked, nAnswered) && !bForce)
        return;
    // Set before any success is signalled, because OnJobFinished uses it to know which peer must
    // not be closed.
    m_pSelected = pBest;
    const bool bSeveral = m_pCluster->Hosts.size() >= 2;
    // With a single candidate its own error says more than the general text. The record stays
    // readable after CloseOptionalPeers, which releases peers but keeps the records.
    if (m_candidates.size() == 1 && !pBest) {
        const tagOPTIONALPEER& only = *m_candidates.front();
        CloseOptionalPeers(nullptr);
        if (only.nErrType && only.nErrCode)
            SignalJobAbort(only.nErrType, only.nErrCode, "%s", only.szErrInfo);
        else
            SignalJobAbortOnAppError(TAJOB_ERR_NO_SITE, bSeveral ? kFinderFail : kConnectFail, "NE");
        return;
    }
    if (!pBest || !pBest->pPeer || pBest->dwLoadMax == 0) {
        FailAndClose(TAJOB_ERR_NO_SITE, bSeveral ? kFinderFail : kConnectFail, "NIL");
        return;
    }
    CTAClient* pClient = GetTAClient();
    const CTAHost& host = *pBest->pHost;
    if (m_bConnectOnly) {
        // In connect-only mode the connection was just a test, so it is closed at once and only
        // the host id is passed on. If the client accepts the offer, this method returns without
        // signalling success itself.
        pBest->pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
        pBest->pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
        pBest->pPeer = nullptr;
        if (pClient && pClient->OfferConnectOnlyResult(this, host.nID)) {
            CloseOptionalPeers(pBest);
            return;
        }
    } else if (pClient) {
        // The peer is bound to the client before the state becomes connected, so that state is not
        // announced without a peer behind it.
        pClient->BindPeer(pBest->pPeer, &pClient->m_propertyLock);
        SetOwner(pClient, pBest->pPeer);
        pClient->SetLinkState(TACLIENT_LINK_CONNECTED);
        pClient->m_dwHostId = host.nID;
        if (host.nPKIType != kNoPKIType && pClient->m_pIdentity)
            pClient->m_pIdentity->SetIdealPKIType(static_cast<uint8_t>(host.nPKIType));
        Log(LOG_LV_INFO, "CTAJob_Open::SetHostID().0x%p,%u,%s,%s:%u", static_cast<void*>(this), host.nID,
            host.strName.c_str(), host.strAddr.c_str(), static_cast<unsigned>(host.wPort));
    }
    m_pEngine->RemoveOpenJob(this);
    SignalJobSuccessCompleted("%s", "");
    CloseOptionalPeers(pBest);
}

// Gives back the reference of every record and closes each peer except the kept one. The pointer
// is cleared first, so repeated or nested calls never release a peer twice.
void CTAJob_Open::CloseOptionalPeers(tagOPTIONALPEER* pKeep)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& candidate : m_candidates) {
        CTAPeer* pPeer = candidate->pPeer;
        if (!pPeer)
            continue;
        candidate->pPeer = nullptr;
        // The kept peer now belongs to the client and the job, which hold their own references.
        if (candidate.get() != pKeep)
            pPeer->ClosePeer(SKEPEK_TRANSPORT, 6, nullptr);
        pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    }
}

void CTAJob_Open::AbortInFlight()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A job that has already ended keeps its result; only one still running is turned into a
    // cancelled one.
    if (!IsFinished())
        FailAndClose(TAJOB_ERR_CANCELLED, "%s", kCancelled);
}

// An error type of 0 means success, the one case in which the selected peer stays open. After a
// normal selection the peers are released already or soon will be, and the repeated call finds
// cleared pointers.
void CTAJob_Open::OnJobFinished()
{
    // However the job ended (cancel, time-out, a failed step), no candidate connection outlives it.
    CloseOptionalPeers(m_nErrType == 0 ? m_pSelected : nullptr);
}

// The application core's timers and timer thread, its IO controls and data-service operations, the default
// connection parameters per cluster and the clearing of cached files.
#include "SessionManager/AppCore/CAppCore.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/JsonRef.h"
#include "litexml/xml.h"
#include "rorezavo/fieldparse.h"
#include "rorezavo/pathfile.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

using namespace kiv::mobile;

namespace {

// Maps null to an empty text, so the result can go into strcmp or a std::string, neither of which
// accepts null. It hands back the caller's own pointer, not a copy.
const char* Text(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// 0x20001 is 131073: 131072 bytes of text and one more for the zero that IOCtrl puts in the last
// place.
constexpr int kEngineTextMax = 0x20001;

} // namespace

// --- timers --------------------------------------------------------------------------------------------------

void CAppCore::SetClock(std::function<int64_t()> clock)
{
    CAutoLock hold(&m_timerLock);
    m_clock = std::move(clock);
}

// Takes no lock itself. RegisterTimer and RunTimers call it with m_timerLock held, the lock
// SetClock takes, so the function object is not replaced while it runs.
int64_t CAppCore::Now() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(time(nullptr));
}

// The start time is the moment of registration, so the first call-back comes only after the
// interval has passed. A nonzero bRunOnTick leaves the timer to OnTimer, zero leaves it to the
// timer thread. Only the pointer is stored: pTimer must stay alive until its id is unregistered.
uint32_t CAppCore::RegisterTimer(unsigned nSeconds, IMBTimer* pTimer, signed char bRunOnTick)
{
    CAutoLock hold(&m_timerLock);
    const uint32_t nTimerID = m_nNextTimerID++;
    m_timers[nTimerID] = tagTimer{Now(), nSeconds, pTimer, bRunOnTick};
    return nTimerID;
}

// An unknown id is ignored. RunTimers keeps the lock across its call-backs, so a call from another
// thread waits for the running pass to end, and OnTime is not called for this id afterwards.
void CAppCore::UnRegsterTimer(uint32_t nTimerID)
{
    CAutoLock hold(&m_timerLock);
    m_timers.erase(nTimerID);
}

void CAppCore::OnTimer()
{
    RunTimers(true);
}

// A call-back may register or remove timers (its own too): the walk goes by id, so a record removed meanwhile is
// skipped, and a record removed by its own call-back stays removed.
void CAppCore::RunTimers(bool bRunOnTick)
{
    // Held during OnTime as well, so the lock must let its owning thread enter again, and a slow
    // call-back holds up registration on other threads.
    CAutoLock hold(&m_timerLock);
    std::vector<uint32_t> ids;
    ids.reserve(m_timers.size());
    for (auto& [nTimerID, timer] : m_timers)
        ids.push_back(nTimerID);
    for (uint32_t nTimerID : ids) {
        auto found = m_timers.find(nTimerID);
        // The flag is a signed char, so it is reduced to a bool before the comparison; -1 counts
        // as set just like 1.
        if (found == m_timers.end() || (found->second.bRunOnTick != 0) != bRunOnTick)
            continue;
        // A copy, because the call-back may erase this record and leave an iterator or reference
        // into it dangling.
        const tagTimer timer = found->second;
        // The test is strict: with interval 5 and last time 100, a pass at 105 skips the timer (5
        // < 5 is false) and one at 106 runs it. If the clock is set back to 90, the difference of
        // -10 becomes 4294967286 and the timer runs at once.
        if (!(timer.nInterval < static_cast<uint32_t>(Now() - timer.nLastTime)))
            continue;
        if (timer.pTimer)
            timer.pTimer->OnTime(nTimerID);
        // The iterator from before the call may be invalid by now. The time is taken after OnTime
        // returns, so the call-back's own duration does not count towards the next interval.
        found = m_timers.find(nTimerID);
        if (found != m_timers.end())
            found->second.nLastTime = Now();
    }
}

bool CAppCore::StartTimerThread()
{
    m_bThreadRunning = m_thread.BeginThread(m_pRSManager, &CAppCore::RunThread, this) != FALSE;
    return m_bThreadRunning;
}

void CAppCore::StopTimerThread()
{
    // Set even when there is no thread to end. A thread started while this is still set leaves its
    // loop before running a timer.
    m_bQuit = true;
    if (!m_bRunThread || !m_bThreadRunning)
        return;
    m_thread.SetQuitSignal();
    m_thread.EndThread(m_pRSManager, 5);
    m_bThreadRunning = false;
}

// Entry point handed to BeginThread. lpArgument is the core that started the thread, so the core
// must outlive it.
void* CAppCore::RunThread(void* lpArgument)
{
    CORE_LOG(XLOG_INFO, "启动定时器线程!");
    DoJob(static_cast<CAppCore*>(lpArgument));
    return nullptr;
}

// The wait is both the pause between passes and the check for quitting. The try encloses the whole
// loop, so an exception from a call-back ends the thread's work for its other timers too; those
// run by OnTimer are not affected.
int CAppCore::DoJob(CAppCore* pCore)
{
    try {
        while (!pCore->m_bQuit) {
            if (pCore->m_thread.m_evQuit.WaitForSignal(pCore->m_nThreadWaitMs))
                break;
            pCore->RunTimers(false);
        }
    } catch (const std::exception&) {
        CORE_LOG(XLOG_ERR, "定时器线程执行异常!");
    } catch (...) {
        CORE_LOG(XLOG_ERR, "定时器线程执行异常!");
    }
    // Reached after a normal quit and after either catch, so a waiter on this event is released in
    // each case.
    pCore->m_thread.m_evEnded.Signal();
    return 0;
}

// --- IO controls and data-service operations -----------------------------------------------------------------

int32_t CAppCore::IOCtrl(unsigned nCode, const void*, int32_t, void*, int32_t*)
{
    // Code 2 counts first and returns the new value, so the number handed out equals the one left
    // in m_nRequestID. Code 1 passes the configuration text to the running engine; other codes do
    // nothing and return 0.
    if (nCode == 2)
        return static_cast<int32_t>(++m_nRequestID);
    if (nCode != 1)
        return 0;
    std::string text = m_pAppInfo ? Text(m_pAppInfo->GetEngineCfgText()) : "";
    ILocalCfg* pEngineCfg = text.empty() ? GetRUDIVCfg() : nullptr;
    if (pEngineCfg) {
        std::vector<char> buffer(kEngineTextMax);
        pEngineCfg->GetAllCfg(buffer.data(), kEngineTextMax);
        // GetAllCfg may fill the buffer without a terminating zero. A shorter text already ends in
        // one, as the vector starts zeroed.
        buffer.back() = 0;
        text = buffer.data();
    }
    ISessionManager* pManager = m_pISessionMag;
    kiv::rudiv::IEngine* pEngine = pManager ? pManager->GetEngine() : nullptr;
    if (pEngine) // no engine yet (before Init or after Exit): nothing to reload
        pEngine->Set("ConfigXml", text.c_str(), static_cast<unsigned>(text.size()));
    return 0;
}

// Returns 0 without doing anything for a name that is not one of the three services, and 1 when
// the service is not available or the SelfStockDS request does not parse. Otherwise the result is
// that of the service calls.
int32_t CAppCore::DataServiceOper(IMBClient* pClient, const char* lpszName, const void* lpIn, int32_t nInLength,
                                  void* lpOut, int32_t* pnOutLength, uint64_t nID, bool)
{
    const char* lpszService = Text(lpszName);
    const bool bCfg = strcmp(lpszService, "CfgService") == 0;
    const bool bQuote = strcmp(lpszService, "HQDataService") == 0;
    const bool bSelfStock = strcmp(lpszService, "SelfStockDS") == 0;
    if (!bCfg && !bQuote && !bSelfStock)
        return 0;
    // The caller's bytes need not end with a zero: the services read a terminated copy.
    const std::string in = lpIn && nInLength > 0 ? std::string(static_cast<const char*>(lpIn),
                                                               static_cast<size_t>(nInLength))
                                                 : std::string();
    IDataService* pService = GetDataService(pClient, lpszService);
    if (!pService)
        return 1;
    if (bCfg) {
        // The length is read as the room in lpOut and is not updated here; a null pointer counts
        // as no room.
        const int nOutSize = pnOutLength ? *pnOutLength : 0;
        return pService->GetOpt("CfgData", in.c_str(), 936, static_cast<char*>(lpOut), nOutSize);
    }
    if (bQuote) {
        const int32_t nRet = pService->SetOpt("RedirectData", nullptr, in.c_str());
        // A nonzero result from SetOpt is returned at once, so a refused option is not committed.
        return nRet != 0 ? nRet : pService->Commit(nID, "", 0);
    }
    CoreJsonRef request = CoreJsonRef::Parse(in);
    if (request.IsNull())
        return 1;
    // For example {"GroupName":"A","LocalChange":true} becomes SetOpt("GroupName", "A", true)
    // followed by Commit(0, "", 0).
    const std::string group = request.Member("GroupName").String();
    const int32_t nRet = pService->SetOpt("GroupName", group.c_str(), request.Member("LocalChange").Bool());
    return nRet != 0 ? nRet : pService->Commit(0, "", 0);
}

// --- default connection parameters ---------------------------------------------------------------------------

void CAppCore::SetDefConfig()
{
    ILocalCfg* pCfg = GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, GetCachePath(), false);
    if (!pCfg)
        return;
    // Replays what SetConfig stored: an entry "C1" with DefHost "H1" and Balance 0 becomes
    // SetDefConParam("C1", "H1", 0). The walk runs over a separately parsed copy, so writes to the
    // same configuration during it do not disturb the loop.
    CoreJsonRef doc = CoreJsonRef::Parse(static_cast<const char*>(pCfg->GetAllCfg()));
    doc.Member("RudivSet").Member("HostSet").ForEach([this](CoreJsonRef& cluster) {
        const std::string host = cluster.Member("DefHost").String();
        SetDefConParam(cluster.Name(), host.c_str(), static_cast<signed char>(cluster.Member("Balance").Int()));
    });
}

// False means the pair must not be used: no cluster id, or a listed cluster with an unlisted host
// and no balancing. With no readable engine configuration there is nothing to check against, so
// the pair is accepted but not saved.
bool CAppCore::SetConfig(const char* lpszClusterID, const char* lpszHostID, bool bBalance)
{
    if (!lpszClusterID || !*lpszClusterID)
        return false;
    ILocalCfg* pEngineCfg = GetRUDIVCfg();
    const std::string text = pEngineCfg ? static_cast<const char*>(pEngineCfg->GetAllCfg()) : "";
    CXML xml(nullptr, 936);
    if (text.empty() || !xml.LoadXmlMem(text.data(), static_cast<int>(text.size()), 936))
        return true;
    __HXMLNODE hRoot = xml.FindXmlNode(nullptr, "RIZaduze");
    __HXMLNODE hGroup = hRoot ? xml.FindXmlNode(hRoot, "ClusterGroup") : nullptr;
    __HXMLNODE hCluster = nullptr;
    // GetNextXmlNode takes no name, so the key is tested again for each node.
    for (__HXMLNODE hNode = hGroup ? xml.FindXmlNode(hGroup, "Cluster") : nullptr; hNode && !hCluster;
         hNode = xml.GetNextXmlNode(hNode))
        if (strcmp(Text(xml.GetXmlNodeKey(hNode)), "Cluster") == 0 &&
            strcmp(Text(xml.GetXmlAttribValue(hNode, "ID")), lpszClusterID) == 0)
            hCluster = hNode;
    if (!hCluster)
        return true; // a cluster the engine does not list is kept in memory only
    bool bKnownHost = false;
    const char* lpszHost = Text(lpszHostID);
    for (__HXMLNODE hNode = *lpszHost ? xml.FindXmlNode(hCluster, "Host") : nullptr; hNode && !bKnownHost;
         hNode = xml.GetNextXmlNode(hNode))
        bKnownHost = strcmp(Text(xml.GetXmlNodeKey(hNode)), "Host") == 0 &&
                     strcmp(Text(xml.GetXmlAttribValue(hNode, "ID")), lpszHost) == 0;
    // If the cluster lists only "H1", then "H2" is refused without balancing and accepted with it.
    // An empty host skips the search above and so also needs balancing.
    if (!bKnownHost && !bBalance)
        return false;
    if (!m_bInit)
        return true;
    ILocalCfg* thepDataCacheCfg = GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, GetCachePath(), false);
    CORE_VERIFY(thepDataCacheCfg!=NULL);
    if (thepDataCacheCfg) {
        const std::string path = std::string("RudivSet/HostSet/") + lpszClusterID;
        // Index -1 addresses the item by name instead of by row and column; the last argument asks
        // for the change to be flushed.
        thepDataCacheCfg->SetItemAttribute(path.c_str(), "DefHost", lpszHost, -1, true);
        thepDataCacheCfg->SetItemAttribute(path.c_str(), "Balance", bBalance ? 1 : 0, -1, true);
    }
    return true;
}

// SetConfig must come first: it turns away a null cluster id, which the map and strcmp below could
// not take.
void CAppCore::SetDefConParam(const char* lpszClusterID, const char* lpszHostID, signed char bBalance)
{
    if (!SetConfig(lpszClusterID, lpszHostID, bBalance != 0))
        return;
    char szValue[512];
    // Host "H1" without balancing is kept as "H1,0". GetDefConParam splits at the comma, so a host
    // id must not contain one.
    snprintf(szValue, sizeof szValue, "%s,%d", Text(lpszHostID), static_cast<int>(bBalance));
    {
        // A std::mutex cannot be taken twice by one thread. It is let go before the sessions are
        // called, so a session may ask for GetDefConParam in turn.
        std::lock_guard<std::mutex> hold(m_defConLock);
        m_defCon[lpszClusterID] = szValue;
    }
    // Must be paired with ReleaseClients; that is why the loop skips clients with continue and
    // never returns.
    std::vector<IMBClient*> clients = TakeClients();
    for (IMBClient* pClient : clients) {
        ISession* pSession = pClient->GetSession();
        if (!pSession)
            continue;
        char szCluster[32] = {};
        pSession->GetOpt("ClusterID", szCluster, static_cast<int>(sizeof szCluster));
        if (strcmp(szCluster, lpszClusterID) != 0)
            continue;
        if (bBalance != 0)
            pSession->SetOpt("UseBalance", static_cast<int>(bBalance));
        else
            pSession->SetOpt("HostID", Text(lpszHostID));
    }
    ReleaseClients(clients);
}

// Returns false and leaves both outputs untouched when nothing is stored for the cluster. Either
// output may be null.
bool CAppCore::GetDefConParam(const char* lpszClusterID, char* lpszHost, int32_t nHostSize, bool* pbBalance)
{
    std::string value;
    {
        std::lock_guard<std::mutex> hold(m_defConLock);
        auto found = m_defCon.find(Text(lpszClusterID));
        if (found == m_defCon.end())
            return false;
        value = found->second;
    }
    // Fields count from 1: "H1,0" gives host "H1" from field 1 and false from field 2.
    if (lpszHost && nHostSize > 0)
        GetStr(value.c_str(), lpszHost, nHostSize, 1, ',');
    if (pbBalance) {
        char szBalance[16] = {};
        GetStr(value.c_str(), szBalance, sizeof szBalance, 2, ',');
        *pbBalance = atoi(szBalance) != 0;
    }
    return true;
}

// --- cache ---------------------------------------------------------------------------------------------------

void CAppCore::ClearCache()
{
    if (IDataService* pCache = GetDataService(static_cast<IMBClient*>(nullptr), "DataCache"))
        pCache->SetOpt("ClearCache");
    const std::string download = m_pAppInfo ? Text(m_pAppInfo->GetDownDir()) : "";
    if (!download.empty()) {
        // Both spellings are needed where file names are case-sensitive.
        DeleteMatchFile(download.c_str(), "*.zip");
        DeleteMatchFile(download.c_str(), "*.ZIP");
    }
    const std::string cache = Text(GetCachePath());
    // With an empty path the names below would be relative, and the deletions would hit the
    // working directory.
    if (cache.empty())
        return;
    // The names are appended directly, so the cache path must end with a separator.
    DeleteDirs((cache + "HQFileCache/").c_str(), true);
    remove((cache + "HQFileInfo.json").c_str());
    // This file holds the defaults saved by SetConfig; the copies in m_defCon stay in use.
    remove((cache + "datacache.json").c_str());
}

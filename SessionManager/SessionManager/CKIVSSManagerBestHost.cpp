// The best-host records: per cluster and network, the host that last worked, kept in "datacache.json".
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/SessionManager/CKIVSSManager.h"

#include <cstdio>
#include <cstring>

namespace {

// Age in seconds at which a record stops being fresh. The comparison in GetBestHost is strict: a
// record 1799 seconds old gives result 1, one exactly 1800 seconds old gives result 2.
constexpr int64_t kFreshSeconds = 1800;
constexpr const char* kArray = "BestHost";

// Taking the array by reference keeps sizeof at 64; a plain pointer parameter would give the
// pointer's size. Longer text is cut to 63 characters and a terminator, and null becomes an empty
// name.
void CopyName(char (&field)[64], const char* lpszText)
{
    snprintf(field, sizeof field, "%s", lpszText ? lpszText : "");
}

// The format has to take exactly these five values in this order, as %d, %d, %s, %d, %d. FindTime
// is narrowed to 32 bits to fit the last %d.
void LogRecord(const char* lpszFormat, const tagBestHost& record)
{
    CoreLogLine(XLOG_INFO, 0, __LINE__, __FILE__, lpszFormat, record.ClusterID, record.NetStatus, record.NetName,
                record.HostID, static_cast<int32_t>(record.FindTime));
}

} // namespace

// Null without an app core, so callers test the result: LoadBestHost then loads nothing, while
// SetBestHost still updates the records in memory.
kiv::mobile::ILocalCfg* CKIVSSManager::OpenDataCache()
{
    kiv::mobile::ILocalCfg* pILocalCfgInfo =
        m_pAppCore ? m_pAppCore->GetMoreCfg("datacache.json", kiv::mobile::ILocalCfg::CfgType_Json,
                                            m_pAppCore->GetCachePath(), false)
                   : nullptr;
    CORE_VERIFY(pILocalCfgInfo != NULL);
    return pILocalCfgInfo;
}

void CKIVSSManager::ReadNetworkStatus(int32_t& nType, std::string& name)
{
    // These defaults stand when there is no core to ask: type 0 and, through the empty text, the
    // name "Default".
    nType = 0;
    char szName[64] = {};
    if (m_pAppCore)
        m_pAppCore->GetOpt("GetNetworkStatus", &nType, szName, static_cast<int>(sizeof szName));
    // Forces an end to the text whatever the core wrote, so that building the string stays within
    // the buffer.
    szName[63] = 0;
    name = szName[0] ? szName : "Default";
}

// Appends to the list without clearing it, so it expects an empty one. File order is kept because
// SetBestHost uses a record's position in m_bestHosts as its item index in the file.
void CKIVSSManager::LoadBestHost()
{
    kiv::mobile::ILocalCfg* pCfg = OpenDataCache();
    if (!pCfg)
        return;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const int32_t n = pCfg->GetItemNum("/", kArray, false);
    for (int32_t i = 0; i < n; i++) {
        tagBestHost record;
        // The attribute keys "0" to "4" stand for cluster, network type, network name, host and
        // time. SetBestHost writes the same keys, so both have to change together.
        record.ClusterID = static_cast<uint32_t>(pCfg->GetItemAttributeEx(kArray, "0", 0, i, false));
        record.NetStatus = static_cast<uint32_t>(pCfg->GetItemAttributeEx(kArray, "1", 0, i, false));
        char szName[64] = {};
        pCfg->GetItemAttributeEx(kArray, "2", "", szName, sizeof szName, i, false);
        CopyName(record.NetName, szName);
        record.HostID = static_cast<uint32_t>(pCfg->GetItemAttributeEx(kArray, "3", 0, i, false));
        record.FindTime = pCfg->GetItemAttributeEx(kArray, "4", 0, i, false);
        m_bestHosts.push_back(record);
    }
}

std::vector<tagBestHost> CKIVSSManager::GetBestHostRecords()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The copy is made under the lock, so the caller can walk it while other threads change the
    // list.
    return m_bestHosts;
}

// Updates the record that matches cluster, network type and network name, or adds one, so this
// method keeps a single record for each such combination.
void CKIVSSManager::SetBestHost(uint32_t nClusterID, uint32_t nHostID)
{
    // The core is asked before the manager's lock is taken: the core calls the manager under its own locks.
    int32_t nType = 0;
    std::string name;
    ReadNetworkStatus(nType, name);
    kiv::mobile::ILocalCfg* pCfg = OpenDataCache();
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const int64_t tNow = Now();
    for (size_t i = 0; i < m_bestHosts.size(); i++) {
        tagBestHost& record = m_bestHosts[i];
        // The name from ReadNetworkStatus has at most 63 characters, as many as CopyName keeps, so
        // cutting never makes a stored name differ from the one it came from.
        if (record.ClusterID != nClusterID || record.NetStatus != static_cast<uint32_t>(nType) ||
            name != record.NetName)
            continue;
        record.HostID = nHostID;
        record.FindTime = tNow;
        LogRecord("[BestHost] 修改最优主站信息(ClusterID=%d,NetStatus=%d,NetName=%s,HostID=%d,FindTime=%d)", record);
        if (pCfg) {
            // List position and file index are the same number. Only host and time are written,
            // since the other three attributes are what the record was matched by.
            const int32_t nIndex = static_cast<int32_t>(i);
            pCfg->SetItemAttribute(kArray, "3", static_cast<int32_t>(nHostID), nIndex, true);
            pCfg->SetItemAttribute(kArray, "4", static_cast<int32_t>(tNow), nIndex, true);
        }
        return;
    }
    tagBestHost record;
    record.ClusterID = nClusterID;
    record.NetStatus = static_cast<uint32_t>(nType);
    CopyName(record.NetName, name.c_str());
    record.HostID = nHostID;
    record.FindTime = tNow;
    // Taken before push_back: with three records at 0 to 2, the new one gets 3 both in the list
    // and in the file.
    const int32_t nIndex = static_cast<int32_t>(m_bestHosts.size());
    m_bestHosts.push_back(record);
    if (pCfg) {
        pCfg->SetItemAttribute(kArray, "0", static_cast<int32_t>(nClusterID), nIndex, false);
        pCfg->SetItemAttribute(kArray, "1", nType, nIndex, false);
        pCfg->SetItemAttribute(kArray, "2", record.NetName, nIndex, false);
        pCfg->SetItemAttribute(kArray, "3", static_cast<int32_t>(nHostID), nIndex, false);
        pCfg->SetItemAttribute(kArray, "4", static_cast<int32_t>(tNow), nIndex, true);
    }
    LogRecord("[BestHost] 添加最优主站信息(ClusterID=%d,NetStatus=%d,NetName=%s,HostID=%d,FindTime=%d)", record);
}

// Returns 0 when the cluster has no record and leaves nHostID untouched; otherwise nHostID is set
// and the result, 1 to 5, tells which kind of record supplied it.
int32_t CKIVSSManager::GetBestHost(uint32_t nClusterID, uint32_t& nHostID, bool bRecentFirst)
{
    int32_t nType = 0;
    std::string name;
    ReadNetworkStatus(nType, name); // before the manager's lock, as in SetBestHost
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (nType == 0)
        nType = 1;
    CORE_LOG(XLOG_INFO, "NetworkStatus NetType=%d, NetName=%s", nType, name.c_str());
    if (m_bestHosts.empty())
        return 0;
    const int64_t tNow = Now();
    int nFresh = -1, nStale = -1, nSameType = -1, nOtherType = -1, nLatest = -1;
    // The negative test comes first, so the list is never indexed with -1. The comparison is
    // strict: of two records with equal times, the earlier one in the list stays.
    auto later = [this](int nCandidate, size_t i) {
        return nCandidate < 0 || m_bestHosts[i].FindTime > m_bestHosts[static_cast<size_t>(nCandidate)].FindTime;
    };
    for (size_t i = 0; i < m_bestHosts.size(); i++) {
        const tagBestHost& record = m_bestHosts[i];
        if (record.ClusterID != nClusterID)
            continue;
        const bool bSameType = record.NetStatus == static_cast<uint32_t>(nType);
        if (bSameType && name == record.NetName) {
            // A record whose time lies ahead of the clock has a negative age and counts as fresh
            // too.
            if (tNow - record.FindTime < kFreshSeconds)
                nFresh = static_cast<int>(i);
            else
                nStale = static_cast<int>(i);
            // An exact match outranks results 3 and 4, so the search can end here. With
            // bRecentFirst the remaining records may still hold the latest one.
            if (!bRecentFirst)
                break;
        } else if (bSameType) {
            if (later(nSameType, i))
                nSameType = static_cast<int>(i);
        } else if (later(nOtherType, i)) {
            nOtherType = static_cast<int>(i);
        }
        // The fresh exact match is kept out of the latest. If it is the cluster's only record, the
        // answer is result 1 and not 5; if another record exists, bRecentFirst picks that one,
        // even though it is older.
        if (static_cast<int>(i) != nFresh && later(nLatest, i))
            nLatest = static_cast<int>(i);
    }
    // The answers in order of preference: recent-first first (when asked), then fresh, stale, same type, other type.
    const struct {
        int nIndex;
        int32_t nResult;
        const char* lpszFormat;
    } answers[] = {
        {bRecentFirst ? nLatest : -1, 5,
         "[BestHost] 获取最近链接主站信息(ClusterID=%d,NetStatus=%d,NetName=%s,HostID=%d,FindTime=%d)"},
        {nFresh, 1, "[BestHost] 获取最优主站信息(ClusterID=%d,NetStatus=%d,NetName=%s,HostID=%d,FindTime=%d)"},
        {nStale, 2, "[BestHost] 获取最优超时主站信息(ClusterID=%d,NetStatus=%d,NetName=%s,HostID=%d,FindTime=%d)"},
        {nSameType, 3,
         "[BestHost] 获取同类型网络最优主站信息(ClusterID=%d,NetStatus=%d,NetName=%s,HostID=%d,FindTime=%d)"},
        {nOtherType, 4,
         "[BestHost] 获取通跨络最优主站信息(ClusterID=%d,NetStatus=%d,NetName=%s,HostID=%d,FindTime=%d)"},
    };
    int nChosen = -1;
    int32_t nResult = 0;
    const char* lpszFormat = nullptr;
    for (const auto& answer : answers)
        if (answer.nIndex >= 0) {
            nChosen = answer.nIndex;
            nResult = answer.nResult;
            lpszFormat = answer.lpszFormat;
            break;
        }
    // Reached only when no record belongs to the cluster, since each one that does sets at least
    // one of the candidates.
    if (nChosen < 0) {
        CORE_LOG(XLOG_INFO, "[BestHost] 没有获取最优站点(ClusterID=%d,HostID=%d,Post=%d)", nClusterID, nHostID, -1);
        return 0;
    }
    const tagBestHost& record = m_bestHosts[static_cast<size_t>(nChosen)];
    nHostID = record.HostID;
    LogRecord(lpszFormat, record);
    return nResult;
}

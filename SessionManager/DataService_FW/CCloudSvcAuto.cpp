// The automatic side of the cloud service: the download of everything after login, the upload of the block groups
// and every block, the server's push of changed items and the two-second walk over the status records. All of it
// only queues tasks or drives the self-stock service.

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/CCloudSvc.h"
#include "SessionManager/DataService_FW/CCloudSyncTask.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/ServiceFolders.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <utility>

using namespace kiv::mobile;

namespace {

constexpr const char* kDownAllTitle = "XXXXDownAllDataXXXXX";
// Compared with the failure count in OnTime: the first attempt plus up to three retries, so
// failures 1, 2 and 3 each lead to one more try.
constexpr uint32_t kFirstSyncRetries = 3;

std::string Trim(const std::string& text)
{
    // An all-blank text has to leave here, because substr with npos as its start would throw. For
    // "  ab " first is 2 and the last kept index 3, so 3 - 2 + 1 = 2 characters remain.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

void CCloudSvc::FirstSyncFailed()
{
    // The increment and the read are one atomic step, so the logged number belongs to this
    // failure. OnTime reads the same counter to choose between retrying and giving up.
    const uint32_t n = ++m_nFirstSyncFail;
    CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "初始同步失败[Times=%d]", static_cast<int>(n));
}

void CCloudSvc::FirstSyncDone()
{
    m_bLoginSyncCmp = true;
    // A later login sync starts again with its full number of retries.
    m_nFirstSyncFail = 0;
    CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "初始同步成功");
}

void CCloudSvc::PostUpAllDataNotice()
{
    std::string lastError;
    {
        // The text is copied under the lock and posted after it is released, so the lock is not
        // held while the answer goes out.
        CAutoLock hold(&m_lock);
        lastError = m_strLastError;
    }
    // An empty last error means success and gives code 0 with the success text; otherwise the
    // error text goes out with -1. The converted text is a temporary that lives until the end of
    // this statement, so its pointer may be used only inside the call.
    PostLocalAnswer("{}", "UpAllData", lastError.empty() ? GbkText("板块同步完成").c_str() : lastError.c_str(),
                    lastError.empty() ? 0 : -1, "", false);
}

int CCloudSvc::Queue(const std::string& desc, int nTaskType)
{
    return SetOpt("AddSyncTask", desc.c_str(), nTaskType);
}

// Call this without the service lock: the self-stock service calls in here while holding its own
// lock, and the opposite order could deadlock. Uploads pass 1 and 1 for the change mark and the
// force flag, a server push passes 0 and 0. The options come first because the closing Commit
// works from them.
void CCloudSvc::DriveSelfStock(bool bAutoSync, int nChangeMark, int nFroceUp)
{
    IDataService* pSelf = SelfStock();
    IMBClient* pClient = TakeClient();
    if (!pSelf || !pClient) {
        // The client may have been taken although the self-stock service is absent, and that
        // reference must still be given back.
        if (pClient)
            pClient->Release();
        return;
    }
    const std::string account = AccountID();
    pSelf->SetOpt("SetCurClient", pClient);
    if (bAutoSync)
        pSelf->SetOpt("AutoSyncPriData", m_bAutoSync ? 1 : 0);
    pSelf->SetOpt("GroupName", "vov", nChangeMark);
    pSelf->SetOpt("FroceUp", nFroceUp);
    pSelf->SetOpt("MergeDown", 0);
    pSelf->SetOpt("UserID", account.c_str());
    pClient->Release();
    pSelf->Commit(CommitID(), "", 0);
}

int CCloudSvc::DownAllData(bool bDownVOV, int nForce, const char* lpszDataTypes)
{
    CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "DownAllData(DownVOV=%d,bFroceDownAll=%d,pszDataTypes=%s)",
                bDownVOV ? 1 : 0, nForce, lpszDataTypes ? lpszDataTypes : "");
    m_bRunning = false;
    // nForce lifts only this check. An unfinished batch below still refuses the call, forced or
    // not.
    if (nForce == 0 && m_bDownAllRunning)
        return 1;
    if (!m_bBatchCmp) {
        CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "上次同步未完成,禁止重复同步!");
        return 1;
    }
    // The client is taken only to learn whether one is bound, so its reference is returned at
    // once.
    IMBClient* pClient = TakeClient();
    if (pClient)
        pClient->Release();
    if (!pClient || m_bExited)
        return 1;
    // Closes the gate for other batches: until the flag is true again, DownAllData and an unforced
    // UpAllData refuse, and the timer does not walk the status records.
    m_bBatchCmp = false;
    m_bDownAllRunning = true;
    CloudJson desc;
    desc.Int("TaskType", 2);
    if (nForce != 0)
        desc.Int("FroceDownAll", nForce);
    if (lpszDataTypes)
        desc.Text("DataTypes", lpszDataTypes);
    desc.Text("Title", kDownAllTitle).Int("DataType", 7).Bool("DownVOV", bDownVOV);
    // The login sync now counts as open, which sends OnTime into its retry branch. The in-flight
    // mark set next keeps that branch from starting a second download before this one is answered.
    m_bLoginSyncCmp = false;
    m_bFirstSyncInFlight = true;
    return Queue(desc.Str(), 2);
}

int CCloudSvc::UpAllData(bool bUpVOV, bool bForce)
{
    IMBClient* pClient = TakeClient();
    if (pClient)
        pClient->Release();
    if (!pClient || m_bExited)
        return 1;
    // Unlike in DownAllData, force does override an unfinished batch here.
    if (!m_bBatchCmp && !bForce) {
        CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "上次同步未完成,禁止重复同步!");
        return 1;
    }
    m_bBatchCmp = false;
    m_bRunning = false;
    if (bUpVOV)
        DriveSelfStock(true, 1, 1);
    // Drops the error of an earlier run, so the closing notice reports only this one.
    SetLastError("");
    Queue(CloudJson()
              .Int("DataType", 2)
              .Text("FileName", "blocknew.cfg")
              .Text("Title", "blocknew.cfg")
              .Int("TaskType", 0)
              .Bool("FroceUpAll", bForce)
              .Str(),
          0);
    std::string groups;
    ReadWholeFile(groups, (GetUserPath() + "blocknew.cfg").c_str());
    {
        // Set before the loop so that the group file itself is the batch's last title when it
        // lists no blocks; each block then replaces it in turn.
        CAutoLock hold(&m_lock);
        m_strLastBatchTitle = "blocknew.cfg";
    }
    int nQueued = 0;
    for (size_t i = 0; i < GroupRecordCount(groups); ++i) {
        const std::string code = GroupRecordCode(groups, i);
        if (strcasecmp(code.c_str(), "JY_WDCC") == 0)
            continue;
        const std::string desc = CloudJson()
                                     .Int("DataType", 3)
                                     .Text("FileName", code + ".blk")
                                     .Text("Title", code)
                                     .Int("TaskType", 0)
                                     .Text("Explain", GroupRecordName(groups, i))
                                     .Bool("FroceUpAll", bForce)
                                     .Str();
        if (Queue(desc, 0) == 0)
            ++nQueued;
        CAutoLock hold(&m_lock);
        m_strLastBatchTitle = code;
    }
    // The count covers blocks only, not the blocknew.cfg task queued above. Without any queued
    // block the batch is closed and its notice posted right here.
    if (nQueued == 0) {
        m_bBatchCmp = true;
        PostUpAllDataNotice();
    }
    return 0;
}

// Returns the push's type, or 0 when the text does not parse or has no type. Type 4 is the only
// one acted on, and 4 is returned even when the push is then ignored, for instance with auto-sync
// off.
int CCloudSvc::DataChangePush(const char* lpszText, int nLength)
{
    const std::string body(lpszText ? lpszText : "", lpszText && nLength > 0 ? static_cast<size_t>(nLength) : 0);
    CoreJsonRef push = CoreJsonRef::Parse(body);
    if (push.IsNull())
        return 0;
    const int nType = push.Member("type").Int(0);
    if (nType != 4)
        return nType;
    if (!m_bAutoSync)
        return 4;
    CORE_LOG(XLOG_INFO, "接收到云更新推数据(%s)", body.c_str());
    CoreJsonRef content = push.Member("content");
    if (content.Type() != JT_OBJECT) {
        CORE_LOG(XLOG_WARN, "云更新推数据缺少内容(%s)", body.c_str());
        return 4;
    }
    const int nDataType = content.Member("DataType").Int(0);
    std::string title = content.Member("Title").String();
    // Self-stock pushes (type 1) are keyed by their group name, all others by title, so a block
    // "ABC" gets the key "ABC_3".
    const std::string key =
        nDataType == 1 ? GetPriKey(content.Member("GroupName").String(), 1) : GetPriKey(title, nDataType);
    if (content.Member("DeleteFlag").Int(0) == 1) {
        if (nDataType == 3) {
            {
                CAutoLock hold(&m_lock);
                // Stamped as if the block had just been uploaded, so a change push for it within
                // the next second is taken for an echo and ignored.
                m_upTime[GetPriKey(title, 3)] = Now();
            }
            // The server names the block: only a bare name, and only its own file.
            if (IsBareName(title.c_str()))
                std::remove((GetUserPath() + title + ".blk").c_str());
            else
                CORE_LOG(XLOG_WARN, "非法板块名称(%s),不删除文件", title.c_str());
        } else if (nDataType == 0) {
            // Splits an indicator title at its last underscore: "A_B_2" becomes Title "A_B" and
            // nSet "2". Without an underscore the title stays and nSet is "0". Both are written
            // into the content, so the message posted below carries the split form.
            std::string nSet = "0";
            const size_t cut = title.rfind('_');
            if (cut != std::string::npos) {
                nSet = title.substr(cut + 1);
                title.resize(cut);
                CoreJsonRef shortTitle(JsonApi::JsonVariantNewStringN(title.data(), static_cast<int>(title.size())));
                JsonApi::JsonVariantChildSetByName(content.get(), "Title", shortTitle.get());
            }
            CoreJsonRef set(JsonApi::JsonVariantNewStringN(nSet.data(), static_cast<int>(nSet.size())));
            JsonApi::JsonVariantChildSetByName(content.get(), "nSet", set.get());
        }
        const std::string text = JsonCompactText(content.get());
        IAppInfo* pInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
        if (pInfo)
            pInfo->PostAppMsg(100, text.c_str(), static_cast<int32_t>(text.size()), 0, 0);
        return 4;
    }
    // The server also pushes back what this client has just uploaded. With an upload at second
    // 100, a push at 101 is dropped and one at 102 is handled. Both times must come from the local
    // clock.
    const int64_t tUp = UploadTime(key);
    if (Now() - tUp <= 1) {
        CORE_LOG(XLOG_INFO, "推送信号为当前正在上传的数据,忽略数据(Key=%s)", key.c_str());
    } else if (nDataType == 1) {
        DriveSelfStock(false, 0, 0);
    } else {
        // The pushed content serves as the task description unchanged.
        Queue(JsonCompactText(content.get()), 1);
        Commit(0, "", 0);
    }
    return 4;
}

int32_t CCloudSvc::OnTime(uint32_t nTimerID)
{
    // The timer id is 0 until a timer exists, so a zero id must be refused before the comparison,
    // which it would pass.
    if (nTimerID == 0 || nTimerID != m_nTimerID || m_bExited)
        return 0;
    IMBClient* pClient = TakeClient();
    if (!pClient)
        return 0;
    ISession* pSession = pClient->GetSession();
    const bool bReady = pSession && pSession->IsConnected() && pSession->IsLogin();
    pClient->Release();
    if (!bReady)
        return 0;

    // While the login sync is open the tick does nothing but look after it; local changes wait.
    if (!m_bLoginSyncCmp) {
        const uint32_t nFails = m_nFirstSyncFail;
        if (nFails > kFirstSyncRetries)
            return 0;
        if (!m_bFirstSyncInFlight) {
            CORE_LOG(XLOG_INFO, "初始同步失败,重试(Times = %d)", static_cast<int>(nFails));
            // No download-all is in flight, so the mark of the one that failed no longer stands in the way.
            m_bDownAllRunning = false;
            DownAllData(true, 0, nullptr);
        }
        // This must follow the retry, because DownAllData marks the login sync open again. At the
        // third failure the last retry is made and the sync is then declared finished, so the walk
        // is no longer held back by it.
        if (nFails == kFirstSyncRetries) {
            CORE_LOG(XLOG_INFO, "如果重试3次还未完成,则放弃初次同步(Times = %d)", static_cast<int>(nFails));
            m_bLoginSyncCmp = true;
        }
        return 0;
    }
    if (!m_bLocalChange || !m_bBatchCmp || !m_pILocalCfgInfo)
        return 0;

    // The walk runs over a parsed copy, so status changes made by the calls inside it do not
    // disturb the iteration.
    const TClibStr all = m_pILocalCfgInfo->GetAllCfg();
    CoreJsonRef root =
        CoreJsonRef::Parse(std::string(static_cast<const char*>(all), static_cast<size_t>(all.GetLength())));
    const int64_t tNow = GetServerTime();
    bool bPending = false;
    int nQueued = 0;
    root.Member("PriChange").Member("Status").ForEach([&](const CoreJsonRef& record) {
        if (WalkStatusRecord(record, tNow, nQueued))
            bPending = true;
    });
    // With nothing pending, later ticks stop at the check above until the flag is set again.
    if (!bPending) {
        m_bLocalChange = false;
        CORE_LOG(XLOG_INFO, "判定修改数据已经全部开始同步(m_bLocalChange =%d)", 0);
    }
    if (nQueued > 0) {
        CAutoLock hold(&m_lock);
        // The queued tasks may already be finished. Marking a batch as open with no task left
        // would leave none to close it, so the table is checked under the lock.
        if (!m_tasks.empty()) {
            m_bBatchCmp = false;
            CORE_LOG(XLOG_INFO, "设置批次同步标志(OnTimeBatchCmp=%d,list=%d,map=%d)", 0,
                     static_cast<int>(m_queue.size()), static_cast<int>(m_tasks.size()));
        }
    }
    return 0;
}

// Returns whether the record still needs the walk, which is not the same as having queued
// something: an item may stay pending while it settles or after too many failures.
bool CCloudSvc::WalkStatusRecord(const CoreJsonRef& record, int64_t tNow, int& nQueued)
{
    const std::string key = Trim(record.Name());
    if (key.size() < 2)
        return false;
    const char cDigit = key.back();
    const std::string digit(1, cDigit);
    // The key ends in "_" and one digit, so "ABC_3" gives the title "ABC" and the digit '3'.
    const std::string title = key.substr(0, key.size() - 2);
    const int nChange = record.Member("Change").Int(0);
    const int nSync = record.Member("Sync").Int(0);
    const int nFails = record.Member("SyncFailTimes").Int(0);
    const int nDel = record.Member("DelFlag").Int(0);
    const std::string file = record.Member("file").String();
    const std::string dataID = record.Member("DataID").String();
    CORE_LOG(XLOG_INFO, "定时器后同步数据(Title=%s;Change= %d; Sync=%d;SyncFailTimes=%d;DelFlag=%d)",
             record.Name(), nChange, nSync, nFails, nDel);
    // The item's fields every description of the walk carries, after its own leading ones.
    auto Item = [&](CloudJson&& desc) -> CloudJson&& {
        // The returned reference points to the caller's temporary, so the description must be used
        // up within the same statement, as the calls below do with Str().
        desc.Text("DataType", digit).Text("FileName", file).Text("DataID", dataID).Text("Title", title);
        return std::move(desc);
    };
    const bool bPending = nChange == 1 && nSync == 0;
    // A third failure stops the uploads but leaves the record pending. A delete mark queues the
    // deletion again whatever the change and sync marks say.
    if (!bPending || nFails > 2 || nDel != 0) {
        if (nDel != 0) {
            ++nQueued;
            Queue(Item(CloudJson()).Str(), 3);
            CORE_LOG(XLOG_INFO, "重新执行删除[%s]任务", title.c_str());
        }
        return bPending;
    }
    const int64_t tChanged = std::atol(record.Member("LastChangeTime").String().c_str());
    // Waits until an item has rested for longer than the settle time, so a run of edits goes up
    // once. With 2 seconds and a change at 100, tick time 102 still waits and 103 goes on.
    if (tNow - tChanged <= static_cast<int64_t>(m_nSettleTime) || cDigit < '0' || cDigit > '5')
        return true;
    if (cDigit == '0') {
        std::string text;
        // The record names the file: only a bare name, read from where the task saved the indicator.
        if (IsBareName(file.c_str()))
            ReadWholeFile(text, CloudIndicatorPath(m_pIAppCore, file).c_str());
        // Cuts the text at its first NUL byte, so a file that starts with one counts as empty.
        text = text.c_str();
        if (text.empty()) {
            SetPriInfo(key.c_str(), 0, 0, file.c_str());
            return true;
        }
        CoreJsonRef indicator = CoreJsonRef::Parse(text);
        ++nQueued;
        Queue(Item(std::move(CloudJson().Node("Content", indicator.get()))).Str(), 0);
        CORE_LOG(XLOG_INFO, "重新上传指标[%s]任务", title.c_str());
        return true;
    }
    if (cDigit == '1') {
        CORE_LOG(XLOG_INFO, "自动同步添加自选股同步任务");
        // No description is queued here, so nQueued stays as it is and this item alone does not
        // open a batch.
        DriveSelfStock(true, 1, 1);
        return true;
    }
    // The group file is reloaded for this check, so a block it no longer lists is not uploaded.
    if (cDigit == '3' && !IFBlockFile(title.c_str(), true))
        return true;
    CORE_LOG(XLOG_INFO, "自动同步添加[%s]任务", title.c_str());
    ++nQueued;
    Queue(Item(CloudJson()).Int("TaskType", 0).Str(), 0);
    return true;
}

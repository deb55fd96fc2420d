/*
 * Queues cloud sync tasks, matches session answers to them by request id, and keeps the sync state
 * of the user's items in datacache.json. Options, logins and pushes lead to AddSyncTask or to the
 * download and upload of everything; RunNext starts a queued task, and its answer or error returns
 * through RunNextAns, which removes a finished task and goes on with the queue. SetPriInfo writes
 * the change and sync marks that the download merge reads to choose between local and cloud data.
 * m_lock guards the queue, the task table, the time tables and the cached group list, and it is
 * released before a task runs, since tasks call other services that may call back.
 */
#include "SessionManager/DataService_FW/CCloudSvc.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/CCloudSyncTask.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/ServiceFolders.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

using namespace kiv::mobile;

namespace {

// The limit is inclusive: after a download at second 100, a change reported at 103 is still
// ignored and one at 104 counts.
constexpr int64_t kOwnDownloadSeconds = 3;

// Turns null into an empty string, so option keys and names can be compared and logged without a
// check.
std::string Arg(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// The file part of a name: after the last separator, before the extension.
std::string BaseName(const std::string& name)
{
    // The directory is cut off first, so a dot in a folder name is not taken for the extension:
    // a.b/ABC.blk gives ABC. The result is limited to 259 characters.
    const size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    return base.substr(0, 259);
}

} // namespace

// Describes the class for creation by name: the class name, the service name, the object size and
// the factory function.
tagReflexClass CCloudSvc::ReflexClassCCloudSvc = {"CCloudSvc", "CloudSvc", static_cast<int32_t>(sizeof(CCloudSvc)),
                                                  0, &CCloudSvc::CreateReflexObject};

IDataService* CCloudSvc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CCloudSvc(pClient, pCore);
}

CCloudSvc::CCloudSvc(IMBClient* pClient, IAppCore* pCore) : CDataServiceBase(pClient, pCore, "CloudSvc")
{
    if (pClient)
        HookClient();
    // This config holds the status records; the methods that use it test the pointer, so the
    // service still runs without it.
    m_pILocalCfgInfo =
        pCore ? pCore->GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, pCore->GetCachePath(), false) : nullptr;
    CORE_VERIFY(m_pILocalCfgInfo != NULL);

    ILocalCfg* pSys = pCore ? pCore->GetSystemCfg() : nullptr;
    const int nSys = pSys ? pSys->GetItemAttributeEx("Public", "AutoSyncPriData", 0, -1, false) : 0;
    char szValue[32] = {};
    // The system setting is placed in the buffer before the user's setting is asked for, and is
    // also passed as the default. It therefore stands when there is no CfgService.
    std::snprintf(szValue, sizeof szValue, "%s", nSys == 1 ? "1" : "0");
    IDataService* pCfg = Service("CfgService");
    if (pCfg)
        pCfg->GetOpt("GetUserCfg", "Public", "AutoSyncPriData", nSys == 1 ? "1" : "0", szValue,
                     static_cast<int>(sizeof szValue), "syscfg.json");
    m_bAutoSync = std::atol(szValue) == 1;
    // Restores the pending change mark that SetPriInfo stored, so a change left over from an
    // earlier run is not forgotten.
    m_bLocalChange = m_pILocalCfgInfo && m_pILocalCfgInfo->GetItemAttribute("PriChange", "Change", -1, false) != 0;
    if (m_bAutoSync) {
        m_nTimerID = AddTimer(2, this, 1);
        CORE_LOG(XLOG_INFO, "启动自动同步定时器(ID=%d)", static_cast<int>(m_nTimerID.load()));
    }
}

CCloudSvc::~CCloudSvc()
{
    // Off the hooks and the timer first, waiting for a session thread inside the answer handling; the tasks go
    // with the table after.
    Unhook();
    // Taken after Unhook, not around it: a session thread that Unhook waits for may itself need
    // this lock to finish its answer.
    CAutoLock hold(&m_lock);
    m_queue.clear();
    m_tasks.clear();
}

// Gives null without a core, so callers check the result before using it.
IDataService* CCloudSvc::Service(const char* lpszName)
{
    return m_pIAppCore ? m_pIAppCore->GetDataService(static_cast<IMBClient*>(nullptr), lpszName) : nullptr;
}

// ---- clocks and account ----

int64_t CCloudSvc::Now() const
{
    // An installed clock replaces the system time, which lets the three-second download window be
    // driven by hand.
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

void CCloudSvc::SetClock(std::function<int64_t()> clock)
{
    m_clock = std::move(clock);
}

int64_t CCloudSvc::GetServerTime()
{
    ISession* pSession = nullptr;
    IMBClient* pClient = TakeClient();
    if (pClient) {
        pSession = pClient->GetSession();
        // The session gets its own reference while the client is still held, so it stays valid
        // after the client is released.
        if (pSession)
            pSession->AddRef();
        pClient->Release();
    }
    // The pointer was released above and is merely compared with null here. Without a client the
    // local clock stands in for the server's.
    if (!pClient)
        return Now();
    char szNow[32] = {};
    if (pSession) {
        pSession->GetOpt("ServerNow", szNow, static_cast<int>(sizeof szNow));
        pSession->Release();
    }
    return std::atol(szNow);
}

std::string CCloudSvc::GetUserPath()
{
    return DataServiceUserPath(m_pIAppCore, *this);
}

std::string CCloudSvc::AccountID()
{
    {
        CAutoLock hold(&m_lock);
        // An id set through the UserID option takes precedence over the one of the connected
        // client.
        if (!m_strUserID.empty())
            return m_strUserID;
    }
    IMBClient* pClient = TakeClient();
    // The text is copied before the client is released, as the returned pointer belongs to the
    // client.
    std::string id = pClient && pClient->GetKIVID() ? pClient->GetKIVID() : "";
    if (pClient)
        pClient->Release();
    return id;
}

std::string CCloudSvc::AppendParam()
{
    CAutoLock hold(&m_lock);
    return m_strAppendParam;
}

std::string CCloudSvc::OID()
{
    CAutoLock hold(&m_lock);
    return m_strOID;
}

std::string CCloudSvc::LastBatchTitle()
{
    CAutoLock hold(&m_lock);
    return m_strLastBatchTitle;
}

void CCloudSvc::SetLastError(const std::string& text)
{
    CAutoLock hold(&m_lock);
    m_strLastError = text;
}

size_t CCloudSvc::TaskCount()
{
    CAutoLock hold(&m_lock);
    return m_tasks.size();
}

int64_t CCloudSvc::DownTime(const std::string& key)
{
    CAutoLock hold(&m_lock);
    auto found = m_downTime.find(key);
    // An unknown key gives 0, which lies so far back that the download window in SetPriInfo does
    // not apply.
    return found == m_downTime.end() ? 0 : found->second;
}

int64_t CCloudSvc::UploadTime(const std::string& key)
{
    CAutoLock hold(&m_lock);
    auto found = m_upTime.find(key);
    return found == m_upTime.end() ? 0 : found->second;
}

void CCloudSvc::SetDownTimeNow(const std::string& key)
{
    CAutoLock hold(&m_lock);
    m_downTime[key] = Now();
}

// ---- keys, ids, blocks ----

std::string CCloudSvc::GetPriKey(const std::string& name, int nDataType)
{
    // For types other than 0, a name whose second to last character is an underscore is taken as a
    // finished key, so ABC_3 passes unchanged and keys can be fed in again. Type 0 skips this test
    // because its titles may end that way themselves: MA_2 becomes MA_2_0.
    if (nDataType != 0 && name.size() >= 2 && name[name.size() - 2] == '_')
        return name;
    // These two names have fixed keys whatever type is passed, so a call without a known type
    // reaches the same record.
    if (name == "vov")
        return "vov_1";
    if (name == "blocknew.cfg")
        return "blocknew.cfg_2";
    // The type -1 stands for unknown and is treated as 3, so ABC becomes ABC_3.
    return name + "_" + std::to_string(nDataType == -1 ? 3 : nDataType);
}

bool CCloudSvc::CheckKIVID(const char* lpszID)
{
    const std::string id = Arg(lpszID);
    // rfind with position 0 tests the prefix only, whereas the find call rejects its text anywhere
    // in the id. The comparisons are case sensitive.
    return id != "guest" && id.rfind('E', 0) != 0 && id.rfind('G', 0) != 0 &&
           id.find("KivAssistantDefaultCloudUser") == std::string::npos && id.rfind("NA:", 0) != 0;
}

void CCloudSvc::LoadGroupImage()
{
    std::string bytes;
    // The file is read before the lock is taken and then swapped in, so other threads do not wait
    // for the disk and see either the old list or the new one.
    ReadWholeFile(bytes, (GetUserPath() + "blocknew.cfg").c_str());
    CAutoLock hold(&m_lock);
    m_groupImage.swap(bytes);
}

bool CCloudSvc::IFBlockFile(const char* lpszName, bool bReload)
{
    if (bReload)
        LoadGroupImage();
    // Path and extension are dropped, so ABC and ABC.blk both match the group code ABC. Letter
    // case is ignored.
    const std::string base = BaseName(Arg(lpszName));
    // This list counts as a block although it needs no entry in the group list.
    if (strcasecmp(base.c_str(), "vov") == 0)
        return true;
    CAutoLock hold(&m_lock);
    for (size_t i = 0; i < GroupRecordCount(m_groupImage); ++i)
        if (strcasecmp(GroupRecordCode(m_groupImage, i).c_str(), base.c_str()) == 0)
            return true;
    return false;
}

std::string CCloudSvc::GetBlockName(const char* lpszCode)
{
    const std::string code = Arg(lpszCode);
    // The first pass searches the cached list, the second a freshly loaded one, so a group created
    // since the last load is still found. The lock is taken anew in each pass, after the reload.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            LoadGroupImage();
        CAutoLock hold(&m_lock);
        for (size_t i = 0; i < GroupRecordCount(m_groupImage); ++i)
            if (strcasecmp(GroupRecordCode(m_groupImage, i).c_str(), code.c_str()) == 0)
                return GroupRecordName(m_groupImage, i);
    }
    return "";
}

// ---- status records ----

void CCloudSvc::SetPriInfo(const char* lpszName, int nChange, int nSync, const char* lpszFileName)
{
    const std::string key = GetPriKey(Arg(lpszName), -1);
    const int64_t tDown = DownTime(key);
    // ApplyRow sets the download time when it has taken over a cloud item. A change reported right
    // after it stems from that download, and marking it would send the same data back to the
    // server. Calls that do not report a change are let through.
    if (nChange == 1 && Now() - tDown <= kOwnDownloadSeconds) {
        CORE_LOG(XLOG_INFO, "刚下载完成,忽略修改消息(GroupName= %s)", Arg(lpszName).c_str());
        return;
    }
    CORE_LOG(XLOG_INFO, "设置同步状态,(strKey=%s,GroupName= %s,Change=%d,Sync=%d,FileName=%s)", key.c_str(),
             Arg(lpszName).c_str(), nChange, nSync, Arg(lpszFileName).c_str());
    ILocalCfg* pCfg = m_pILocalCfgInfo;
    if (!pCfg)
        return;
    const std::string path = "PriChange/Status/" + key;
    pCfg->SetItemAttribute(path.c_str(), "Change", nChange, -1, false);
    pCfg->SetItemAttribute(path.c_str(), "Sync", nSync, -1, false);
    // Without a file name the one recorded earlier stays in place.
    if (lpszFileName && *lpszFileName)
        pCfg->SetItemAttribute(path.c_str(), "file", lpszFileName, -1, false);
    char szNow[32] = {};
    std::snprintf(szNow, sizeof szNow, "%u", static_cast<unsigned>(GetServerTime()));
    // A new local change is marked both on the item and on PriChange as a whole. It also clears
    // ExceedMax, which would keep ApplyRow from handling the item, and restarts the count of
    // failed uploads.
    if (nChange == 1) {
        pCfg->SetItemAttribute("PriChange", "Sync", 0, -1, false);
        pCfg->SetItemAttribute("PriChange", "Change", 1, -1, false);
        pCfg->SetItemAttribute(path.c_str(), "ExceedMax", 0, -1, false);
        pCfg->SetItemAttribute(path.c_str(), "LastChangeTime", szNow, -1, false);
        pCfg->SetItemAttribute(path.c_str(), "SyncFailTimes", 0, -1, false);
        m_bLocalChange = true;
    }
    if (nSync == 1) {
        pCfg->SetItemAttribute("PriChange", "LastSyncTime", szNow, -1, false);
        pCfg->SetItemAttribute(path.c_str(), "SyncFailTimes", 0, -1, false);
    }
    // The single writes above do not ask for a flush; the set is flushed together here.
    pCfg->FlushCfg(true);
}

// ---- options ----

int32_t CCloudSvc::SetOptEx(const char* lpszKey, va_list args)
{
    // The result -2 means that the key is not handled here. SetOwnOpt returns it without having
    // read an argument, so the base class can still read the list from its start.
    const int32_t nResult = SetOwnOpt(Arg(lpszKey), args);
    return nResult == -2 ? CDataServiceBase::SetOptEx(lpszKey, args) : nResult;
}

// Each branch must read its arguments in the number, order and type that callers pass to SetOpt,
// because the list carries no type information.
int32_t CCloudSvc::SetOwnOpt(const std::string& key, va_list args)
{
    if (key == "SetDataInfo" || key == "SetDataInfoMB") {
        const char* lpszJson = va_arg(args, const char*);
        // The client is fetched just to learn whether there is one; the reference goes back at
        // once, and the pointer is afterwards only tested for null.
        IMBClient* pClient = TakeClient();
        if (pClient)
            pClient->Release();
        if (key == "SetDataInfoMB" && (!pClient || m_bExited))
            return 1;
        CoreJsonRef parsed = CoreJsonRef::Parse(lpszJson);
        CoreJsonRef info(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
        // The two options differ in shape: SetDataInfo passes an object whose members are copied
        // as they are, while SetDataInfoMB passes the content alone, which is put under Content.
        if (key == "SetDataInfo" && parsed.Type() == JT_OBJECT)
            JsonApi::JsonVariantContentCopy(info.get(), parsed.get(), true);
        else if (key == "SetDataInfoMB")
            JsonApi::JsonVariantChildSetByName(info.get(), "Content", parsed.get());
        CoreJsonRef zero(JsonApi::JsonVariantNewInteger(0));
        // Set after the copy, so a DataType supplied by the caller is overwritten with 0.
        JsonApi::JsonVariantChildSetByName(info.get(), "DataType", zero.get());
        AddSyncTask(JsonCompactText(info.get()).c_str(), 0);
        // Gives the queue a push after the new task was added. Commit also resets the job data to
        // 0 and, with auto sync on, may start a full download.
        Commit(0, "", 0);
        return 0;
    }
    if (key == "AnonyClient") {
        m_bExited = va_arg(args, int) == 1;
        return 0;
    }
    if (key == "AddSyncTask") {
        const char* lpszDesc = va_arg(args, const char*);
        const int nType = va_arg(args, int);
        IMBClient* pClient = TakeClient();
        if (pClient)
            pClient->Release();
        // After an exit or without a client the task is refused with 1 and not kept for later.
        if (m_bExited || !pClient)
            return 1;
        return AddSyncTask(lpszDesc, nType);
    }
    if (key == "SetPriInfo" || key == "SetPriInfoPC") {
        const char* lpszName = va_arg(args, const char*);
        const int nChange = va_arg(args, int);
        const int nSync = va_arg(args, int);
        const char* lpszFile = va_arg(args, const char*);
        SetPriInfo(lpszName, nChange, nSync, lpszFile);
        return 0;
    }
    if (key == "AutoSyncPriData") {
        SetAutoSync(va_arg(args, int));
        return 0;
    }
    if (key == "ConnectExit") {
        ConnectExit();
        return 0;
    }
    if (key == "SetDownTime") {
        // Opens the download window for the item by hand, so that a change reported within the
        // next three seconds is ignored.
        SetDownTimeNow(GetPriKey(Arg(va_arg(args, const char*)), -1));
        return 0;
    }
    if (key == "SetDataChangePush") {
        const char* lpszText = va_arg(args, const char*);
        DataChangePush(lpszText, lpszText ? static_cast<int>(std::strlen(lpszText)) : 0);
        return 0;
    }
    if (key == "UserID") {
        const std::string id = Arg(va_arg(args, const char*)).substr(0, 63);
        CAutoLock hold(&m_lock);
        m_strUserID = id;
        return 0;
    }
    if (key == "SetSyncDataKey" || key == "PutSyncDataKey") {
        const std::string name = Arg(va_arg(args, const char*));
        const int nDataType = va_arg(args, int);
        CAutoLock hold(&m_lock);
        m_upTime[GetPriKey(name, nDataType)] = Now();
        return 0;
    }
    if (key == "DownAllData" || key == "DownAllDataEx") {
        const int nDownVOV = va_arg(args, int);
        const int nForce = va_arg(args, int);
        const char* lpszTypes = va_arg(args, const char*);
        // The extra argument of the Ex form comes last and is stored before the download starts,
        // so the job data is already in place when work begins.
        if (key == "DownAllDataEx")
            m_nJobData = va_arg(args, uint64_t);
        DownAllData(nDownVOV == 1, nForce, lpszTypes);
        return 0;
    }
    if (key == "UpAllData" || key == "UpAllDataEx") {
        const int nUpVOV = va_arg(args, int);
        const int nForce = va_arg(args, int);
        if (key == "UpAllDataEx") {
            m_nJobData = va_arg(args, uint64_t);
            // The two forms read nForce differently: a value of 2 forces the upload in the plain
            // form but not in this one.
            UpAllData(nUpVOV == 1, nForce == 1);
        } else {
            UpAllData(nUpVOV == 1, nForce != 0);
        }
        return 0;
    }
    if (key == "OID") {
        const std::string oid = Arg(va_arg(args, const char*));
        {
            // The lock covers the assignment alone and is released before the self-stock service
            // is called, because that service calls in here while holding its own lock.
            CAutoLock hold(&m_lock);
            m_strOID = oid;
        }
        IDataService* pSelf = Service("SelfStockDS");
        if (pSelf)
            pSelf->SetOpt("OID", oid.c_str());
        return 0;
    }
    if (key == "AppendParam") {
        const std::string text = Arg(va_arg(args, const char*));
        CAutoLock hold(&m_lock);
        m_strAppendParam = text;
        return 0;
    }
    return -2;
}

void CCloudSvc::SetAutoSync(int nValue)
{
    IMBClient* pClient = TakeClient();
    // The setting is saved for a user, so without a client the call changes nothing.
    if (!pClient)
        return;
    pClient->Release();
    IDataService* pCfg = Service("CfgService");
    char szValue[16] = {};
    std::snprintf(szValue, sizeof szValue, "%d", nValue);
    if (pCfg)
        pCfg->SetOpt("SetUserCfg", "Public", "AutoSyncPriData", szValue, "syscfg.json");
    m_bAutoSync = nValue == 1;
    // The timer is created only if none is running, so switching on twice does not add a second
    // one. The change flag is raised as well, so local data counts as pending.
    if (m_bAutoSync && m_nTimerID == 0) {
        m_nTimerID = AddTimer(2, this, 1);
        CORE_LOG(XLOG_INFO, "启动自动同步定时器(ID=%d)", static_cast<int>(m_nTimerID.load()));
        m_bLocalChange = true;
    } else if (!m_bAutoSync && m_nTimerID != 0) {
        // The exchange hands the id to a single caller, so this method and ConnectExit cannot both
        // remove the same timer.
        const uint32_t nID = m_nTimerID.exchange(0);
        RemoveTimer(nID);
        CORE_LOG(XLOG_INFO, "关闭自动同步定时器(ID=%d)", static_cast<int>(nID));
    }
    IDataService* pSelf = Service("SelfStockDS");
    if (pSelf)
        pSelf->SetOpt("AutoSyncPriData", nValue);
}

void CCloudSvc::ConnectExit()
{
    // Taking the id and leaving 0 behind makes a second call return without effect.
    const uint32_t nID = m_nTimerID.exchange(0);
    if (nID == 0)
        return;
    RemoveTimer(nID);
    CORE_LOG(XLOG_INFO, "关闭自动同步定时器(ID=%d)", static_cast<int>(nID));
    // Blocks new tasks and the download at login. The AnonyClient option with a value other than 1
    // lifts it.
    m_bExited = true;
    CDataServiceBase::SetOpt("SetCurClient", static_cast<IMBClient*>(nullptr));
    m_bDownAllRunning = false;
    m_bLoginSyncCmp = false;
}

int32_t CCloudSvc::GetOptEx(const char* lpszKey, va_list args)
{
    const std::string key = Arg(lpszKey);
    // The output pointer is read from the argument list when the lambda is called, so just the
    // matching key consumes an argument. A null pointer is accepted and left unwritten.
    auto flag = [&](bool bValue) {
        int* pOut = va_arg(args, int*);
        if (pOut)
            *pOut = bValue ? 1 : 0;
        return 0;
    };
    if (key == "AutoSyncPriData")
        return flag(m_bAutoSync);
    if (key == "LoginSyncCmp")
        return flag(m_bLoginSyncCmp);
    if (key == "LocalChange")
        return flag(m_bLocalChange);
    if (key == "OnTimeBatchCmp")
        return flag(m_bBatchCmp);
    if (key == "LastSyncTime") {
        char* lpszOut = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        char szTime[32] = {};
        if (m_pILocalCfgInfo)
            m_pILocalCfgInfo->GetItemAttribute("PriChange", "LastSyncTime", szTime, sizeof szTime, -1, false);
        // The record holds the time as a number in text form; it is formatted for display here and
        // cut to the caller's buffer size.
        if (lpszOut && nSize > 0)
            std::snprintf(lpszOut, static_cast<size_t>(nSize), "%s", CloudTimeText(std::atol(szTime)).c_str());
        return 0;
    }
    return 0;
}

// ---- entries ----

int32_t CCloudSvc::Commit(uint64_t nID, const char*, uint64_t)
{
    m_nJobData = nID;
    if (!m_bDownAllRunning && m_bAutoSync)
        DownAllData(true, 0, nullptr);
    // The flag is tested again after the possible start of a download, so the queue is not started
    // while a full download is running.
    if (!m_bDownAllRunning)
        RunNext();
    return 0;
}

int32_t CCloudSvc::OnSessionLoginSuccess(ISession*)
{
    // A login starts a full download only with auto sync on, no exit recorded and no such download
    // already running.
    if (!m_bDownAllRunning && m_bAutoSync && !m_bExited)
        DownAllData(true, 0, nullptr);
    return 0;
}

int32_t CCloudSvc::OnRecvAfter(ISession* pSession, tagEventInfo* pEvent)
{
    if (pEvent && pEvent->nEventType == 23 && pEvent->pJob) {
        int nPushType = 0;
        const unsigned char* lpBody = nullptr;
        int nLength = 0;
        pEvent->pJob->Get("PushType", &nPushType);
        pEvent->pJob->Get("PushBody", &lpBody, &nLength);
        // The body comes with a length and need not end in a zero byte, so it is copied into a
        // string first. A result of 4 ends the handling here; other results go on to the base
        // class.
        if (nPushType == 105 && lpBody && nLength > 0 &&
            DataChangePush(std::string(reinterpret_cast<const char*>(lpBody), static_cast<size_t>(nLength)).c_str(),
                           nLength) == 4)
            return 1;
    } else if (pEvent && pEvent->nEventType == 20) {
        // Clears the flag, so that the next login or Commit can start a full download again.
        m_bDownAllRunning = false;
    }
    return CDataServiceBase::OnRecvAfter(pSession, pEvent);
}

void CCloudSvc::OnRecvAfter(kiv::rudiv::IJob*, const char* lpszClassName, const char* lpszFuncName,
                            const char* lpBody, unsigned nLength, uint64_t nRequestID)
{
    RunNextAns(nRequestID, lpszClassName, lpszFuncName, lpBody, nLength, 0, "");
}

bool CCloudSvc::OnRecvError(kiv::rudiv::IJob*, const char* lpszClassName, const char* lpszFuncName, int nErrType,
                            const char* lpszErrText, uint64_t nRequestID)
{
    CoreLogLine(XLOG_WARN, nErrType, __LINE__, __FILE__, "Func=%s;ErrorInfo=%s", Arg(lpszFuncName).c_str(),
                Arg(lpszErrText).c_str());
    const std::string text = Arg(lpszErrText);
    // An error takes the same way as an answer, with the error text in place of the body, so that
    // the task is removed and the queue moves on.
    RunNextAns(nRequestID, lpszClassName, lpszFuncName, text.c_str(), static_cast<unsigned>(text.size()), nErrType,
               text.c_str());
    return true;
}

// ---- the queue ----

int CCloudSvc::AddSyncTask(const char* lpszDesc, int nTaskType)
{
    IMBClient* pClient = TakeClient();
    if (!pClient)
        return 1;
    // The id passes through 32 unsigned bits, so a negative number is not sign-extended: -1
    // becomes 4294967295. The same value keys the table and comes back with the answer.
    const uint64_t nID = static_cast<uint64_t>(static_cast<uint32_t>(NewRequestID()));
    auto task = std::make_shared<CCloudSyncTask>(this, pClient, m_pIAppCore, nID);
    pClient->Release();
    // A task whose parameters are refused is dropped before it gets into the queue or the table.
    if (task->SetRunParam(lpszDesc, nTaskType) != 0) {
        CORE_LOG(XLOG_INFO, "设置参数失败(Param= %s)", Arg(lpszDesc).c_str());
        SetLastError(GbkText("设置参数失败"));
        return 1;
    }
    CORE_LOG(XLOG_INFO, "设置参数成功(pParam= %s,Runing=%d)", Arg(lpszDesc).c_str(), m_bRunning ? 1 : 0);
    {
        // Queue and table are filled under one lock, so RunNext cannot take out an id whose task
        // is not yet stored.
        CAutoLock hold(&m_lock);
        m_queue.push_back(nID);
        m_tasks[nID] = task;
    }
    // If a task is running, its answer will start this one through RunNext.
    if (!m_bRunning)
        RunNext();
    return 0;
}

void CCloudSvc::EndBatchIfIdle()
{
    CAutoLock hold(&m_lock);
    // The batch is complete only when nothing waits any more; until then the last error stays
    // readable.
    if (!m_queue.empty())
        return;
    m_bBatchCmp = true;
    m_strLastError.clear();
    CORE_LOG(XLOG_INFO, "设置批次状态(%d)", 1);
}

void CCloudSvc::RunNext()
{
    // Tasks run without the service lock: a download-all task drives the self-stock service, which calls in here
    // while holding its own lock.
    bool bFirst = true;
    for (;;) {
        std::shared_ptr<CCloudSyncTask> task;
        uint64_t nID = 0;
        {
            CAutoLock hold(&m_lock);
            if (m_queue.empty()) {
                // An empty queue clears the running flag on the first pass only. On later passes
                // the branch that failed has already cleared it.
                if (bFirst) {
                    m_bRunning = false;
                    CORE_LOG(XLOG_WARN, "本批次任务执行完成(list=%d,map=%d,OnTimeBatchCmp=%d)", 0,
                             static_cast<int>(m_tasks.size()), m_bBatchCmp ? 1 : 0);
                }
                return;
            }
            bFirst = false;
            nID = m_queue.front();
            m_queue.pop_front();
            auto found = m_tasks.find(nID);
            if (found == m_tasks.end()) {
                // Cleared before going on, because the next pass may find the queue empty and
                // return without touching the flag.
                m_bRunning = false;
                CORE_LOG(XLOG_WARN, "任务数据异常(list=%d,map=%d)", static_cast<int>(m_queue.size()),
                         static_cast<int>(m_tasks.size()));
                continue;
            }
            m_bRunning = true;
            // The shared pointer keeps the task alive outside the lock. Its table entry stays too,
            // so that RunNextAns can find it by its id.
            task = found->second;
            CORE_LOG(XLOG_WARN, "开始执行任务(%s)(list=%d,map=%d)", task->Title().c_str(),
                     static_cast<int>(m_queue.size()), static_cast<int>(m_tasks.size()));
        }
        // A result of 0 means the task is under way and its answer will continue the queue.
        // Otherwise no answer is awaited, so the task is removed and the loop tries the next one.
        if (task->TaskRun() == 0)
            return;
        CAutoLock hold(&m_lock);
        CORE_LOG(XLOG_WARN, "开始执行任务执行失败(%s)(list=%d,map=%d)", task->Title().c_str(),
                 static_cast<int>(m_queue.size()), static_cast<int>(m_tasks.size()));
        m_tasks.erase(nID);
        if (m_queue.empty()) {
            m_bRunning = false;
            m_bBatchCmp = true;
            m_strLastError.clear();
            CORE_LOG(XLOG_WARN, "本批次任务执行完成(list=%d,map=%d,OnTimeBatchCmp=%d)", 0,
                     static_cast<int>(m_tasks.size()), 1);
        }
    }
}

void CCloudSvc::PostTaskDone(CCloudSyncTask& task)
{
    // The error text decides the outcome: if it is empty, code 0 goes out with the task's tip
    // text, otherwise -1 with the error.
    const std::string error = task.ErrInfo();
    PostLocalAnswer(task.NoticeJson().c_str(), "CloudSvc", "0", error.empty() ? 0 : -1,
                    error.empty() ? task.GetTipInfo(-1).c_str() : error.c_str(), false);
}

void CCloudSvc::RunNextAns(uint64_t nID, const char* lpszClassName, const char* lpszFuncName, const char* lpBody,
                           unsigned nLength, int nErrType, const char* lpszErrText)
{
    const std::string cls = Arg(lpszClassName);
    const std::string func = Arg(lpszFuncName);
    std::shared_ptr<CCloudSyncTask> pTask;
    {
        CAutoLock hold(&m_lock);
        CORE_LOG(XLOG_WARN, "接到应答数据(dwData=%d,FuncName=%s,ClsName=%s,list=%d,map=%d)", static_cast<int>(nID),
                 func.c_str(), cls.c_str(), static_cast<int>(m_queue.size()), static_cast<int>(m_tasks.size()));
        auto found = m_tasks.find(nID);
        if (found != m_tasks.end())
            pTask = found->second;
    }
    // An answer may carry an id that is no longer in the table. The running flag is cleared and
    // the queue restarted, so such an answer cannot stall the tasks behind it.
    if (!pTask) {
        CORE_LOG(XLOG_WARN, "功能未找到(dwData=%d,FuncName=%s,ClsName=%s)", static_cast<int>(nID), func.c_str(),
                 cls.c_str());
        {
            CAutoLock hold(&m_lock);
            m_bBatchCmp = true;
            m_strLastError.clear();
            m_bRunning = false;
        }
        RunNext();
        return;
    }
    // The task works without the service lock: its steps call other services and the session.
    CORE_LOG(XLOG_WARN, "接到任务应答(Titme=%s,strKey=%s)", pTask->Title().c_str(), pTask->PriKey().c_str());
    bool bDone = false;
    if (nErrType != 0) {
        PostLocalAnswer("{}", "CloudSvc", "0", nErrType, Arg(lpszErrText).c_str(), false);
        if (pTask->TaskType() == 0 && !pTask->PriKey().empty() && m_bAutoSync) {
            const std::string path = "PriChange/Status/" + pTask->PriKey();
            // The count is read before SetPriInfo, which resets it to 0, and is written back
            // afterwards raised by one: 2 becomes 0 and then 3. Without this order the count would
            // not get past 1.
            const int n = m_pILocalCfgInfo ? m_pILocalCfgInfo->GetItemAttributeEx(path.c_str(), "SyncFailTimes", 0, -1,
                                                                                  false)
                                           : 0;
            SetPriInfo(pTask->PriKey().c_str(), 1, 0, pTask->Param("FileName").c_str());
            if (m_pILocalCfgInfo)
                m_pILocalCfgInfo->SetItemAttribute(path.c_str(), "SyncFailTimes", n + 1, -1, true);
            CORE_LOG(XLOG_INFO, "板块(%s)同步失败(%s)(FailTimes=%d)[Data=%s]", pTask->Title().c_str(),
                     Arg(lpszErrText).c_str(), n + 1, pTask->Description().c_str());
        }
        bDone = true;
    } else {
        pTask->OnAnswer(cls, func, lpBody, nLength);
        // The answer to the last task of an upload of everything triggers the closing notice. With
        // auto sync off the change flag is cleared as well.
        if (pTask->Title() == LastBatchTitle()) {
            PostUpAllDataNotice();
            if (!m_bAutoSync)
                m_bLocalChange = false;
        }
        // A task can need several answers, for instance when files follow a downloaded item. Until
        // it reports itself done it stays in the table under the same id.
        if (pTask->IfTaskDone()) {
            PostTaskDone(*pTask);
            bDone = true;
        }
    }
    if (bDone) {
        {
            CAutoLock hold(&m_lock);
            if (nErrType == 0) // a task ended by an error answer is not logged as done
                CORE_LOG(XLOG_WARN, "任务(%s)完成(list=%d,map=%d)", pTask->Title().c_str(),
                         static_cast<int>(m_queue.size()), static_cast<int>(m_tasks.size()));
            // pTask still holds the object, so removing the entry does not destroy the task while
            // this method is using it.
            m_tasks.erase(nID);
            m_bRunning = false;
        }
        EndBatchIfIdle();
    }
    RunNext();
}

/*
 * Carries out the string-keyed options on a user's stock groups and lists, and registers the
 * user-data services with the core. An option enters through SetOptEx, which takes the service
 * lock and lets SetOwnOpt read the arguments; keys it does not know go on to the base class. An
 * edit refuses names unfit for files, fetches the file's bytes by reference from the cache, copies
 * them, changes them in place and writes them, putting the copy back when the write fails. Edits
 * that need it then mark the item through the cloud service. A reference from GetVOVData may not
 * outlive the next GetVOVData call, so text needed across two calls is copied.
 */
#include "SessionManager/DataService_FW/CSelfStockDS.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/CBehaviorAnalysisSvc.h"
#include "SessionManager/DataService_FW/CCloudSvc.h"
#include "SessionManager/DataService_FW/CTPMSvc.h"
#include "SessionManager/DataService_FW/CDataSyncTask.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/ServiceFolders.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <utility>

using namespace kiv::mobile;

namespace {

// Room for a group code with its terminator, so Initials yields at most 127 bytes.
constexpr int kCodeSize = 128;

// Turns null into empty text, because building a std::string from a null pointer is undefined and
// option callers may pass null.
std::string Arg(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// Text that does not fit is cut at nSize - 1 bytes and still terminated. The caller is not told,
// so a short buffer receives incomplete JSON while the option reports success.
void CopyOut(char* lpszOut, int nSize, const std::string& text)
{
    if (lpszOut && nSize > 0)
        std::snprintf(lpszOut, static_cast<size_t>(nSize), "%s", text.c_str());
}

std::string Initials(const char* lpszName)
{
    char code[kCodeSize] = {};
    GetFirstLetter(lpszName ? lpszName : "", code, sizeof code);
    return code;
}

// A name that is to become a file name; refused and logged otherwise.
bool CheckBare(const char* lpszName)
{
    if (IsBareName(lpszName))
        return true;
    CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "非法名称(%s),拒绝操作", lpszName ? lpszName : "");
    return false;
}

} // namespace

// Shared by all instances, while the service lock belongs to one instance only; hence the atomic.
std::atomic<bool> CSelfStockDS::s_bInvalidVOVCacheData{false};

// RegDataServiceFW registers this object by its address, so it has to be static. Its last field is
// the factory that builds the service.
tagReflexClass CSelfStockDS::ReflexClassCSelfStockDS = {"CSelfStockDS", "SelfStockDS",
                                                       static_cast<int32_t>(sizeof(CSelfStockDS)), 0,
                                                       &CSelfStockDS::CreateReflexObject};

IDataService* CSelfStockDS::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CSelfStockDS(pClient, pCore);
}

void RegDataServiceFW(IAppCore* pCore)
{
    // The statistics, cloud and push-link services join here, in that order, as they are built.
    IDataModel* pModel = pCore ? pCore->GetDataModel() : nullptr;
    if (!pModel)
        return;
    pModel->RegDataService(&CSelfStockDS::ReflexClassCSelfStockDS);
    pModel->RegDataService(&CBehaviorAnalysisSvc::ReflexClassCBehaviorAnalysisSvc);
    pModel->RegDataService(&CCloudSvc::ReflexClassCCloudSvc);
    pModel->RegDataService(&CTPMSvc::ReflexClassCTPMSvc);
}

// This body runs before m_hold is destroyed, so the lock is still held while the depth drops and
// the retired tasks are freed. A nested entry, such as GetUserID called inside an option, brings
// the depth from 2 to 1 and frees nothing, since a retired task may still be running further up
// the stack.
CSelfStockDS::CEntry::~CEntry()
{
    if (--m_pService->m_nDepth == 0)
        m_pService->m_retired.clear();
}

CSelfStockDS::CSelfStockDS(IMBClient* pClient, IAppCore* pCore) : CDataServiceBase(pClient, pCore, "SelfStockDS")
{
    // Holds the status records of the items. It stays null without a core, which is why GetOptEx
    // tests it before reading.
    m_pILocalCfgInfo =
        pCore ? pCore->GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, pCore->GetCachePath(), false) : nullptr;
    CORE_VERIFY(m_pILocalCfgInfo != NULL);
    if (pClient)
        HookClient();
}

CSelfStockDS::~CSelfStockDS()
{
    Unhook(); // before any member goes: a session thread may be inside a handler
    CAutoLock hold(&m_svcLock);
    // Tasks keep a plain pointer to this service, so they go while all of its members still exist.
    m_arSyncTask.clear();
    m_retired.clear();
}

IAppInfo* CSelfStockDS::AppInfo()
{
    return m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
}

// Looked up again on each call and possibly null; callers test the result and go without the cloud
// step.
IDataService* CSelfStockDS::CloudService()
{
    return m_pIAppCore ? m_pIAppCore->GetDataService(static_cast<IMBClient*>(nullptr), "CloudSvc") : nullptr;
}

std::string CSelfStockDS::GetUserPath()
{
    return DataServiceUserPath(m_pIAppCore, *this);
}

// Fills the id once and keeps it. Without a client it stays empty and the next call tries again.
// TakeClient's reference has to be released here, and the result is copied out while the lock is
// held.
std::string CSelfStockDS::GetUserID()
{
    CEntry entry(this);
    if (!m_szUserID[0]) {
        IMBClient* pClient = TakeClient();
        if (pClient) {
            std::snprintf(m_szUserID, sizeof m_szUserID, "%s", pClient->GetKIVID() ? pClient->GetKIVID() : "");
            pClient->Release();
        }
    }
    return m_szUserID;
}

std::string CSelfStockDS::StatusPath(const char* lpszName)
{
    return "PriChange/Status/" + GetPriKey(lpszName);
}

std::string& CSelfStockDS::GetVOVData(const std::string& path)
{
    int nSaveError = 0;
    std::string& content = m_cache.GetVOVData(path, s_bInvalidVOVCacheData, &nSaveError);
    // A garbled list whose whole lines could not be written stays as it was on disk; the user hears of it once,
    // not at every list of a login, until a save succeeds again.
    if (nSaveError && !std::exchange(m_bSaveFailureShown, true)) {
        if (IAppInfo* pInfo = AppInfo())
            pInfo->ReportSaveFailure(GbkText("自选股").c_str(), nSaveError);
    }
    return content;
}

// The values travel through a variable argument list, so their number, order and types have to
// match what "SetPriInfo" reads: text, int, int, text.
void CSelfStockDS::SetPriInfo(const char* lpszName, int nChange, int nSync, const char* lpszFileName)
{
    IDataService* pCloud = CloudService();
    if (pCloud)
        pCloud->SetOpt("SetPriInfo", GetPriKey(lpszName).c_str(), nChange, nSync, lpszFileName ? lpszFileName : "");
}

// Joins the parts as they are: the user path has to end with its separator, and the code has to
// have passed the bare-name check, or the path could leave the user's folder.
std::string CSelfStockDS::ListPath(const std::string& code)
{
    return GetUserPath() + code + ".blk";
}

std::string CSelfStockDS::GroupFilePath()
{
    return GetUserPath() + "blocknew.cfg";
}

// The text in before has to be a real copy taken ahead of the edit; a reference to the cached
// bytes would restore nothing. A successful write also re-arms the save-failure message that
// GetVOVData shows once.
bool CSelfStockDS::WriteOrRestore(const std::string& path, std::string& content, const std::string& before)
{
    if (m_cache.Write(path, content)) {
        m_bSaveFailureShown = false;
        return true;
    }
    CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "写文件失败(%s)", path.c_str());
    content = before;
    return false;
}

int CSelfStockDS::SaveList(const char* lpszCode, const std::string& path, std::string& list, const std::string& before,
                           bool bMark)
{
    // The mark comes only after the write, so a list that never reached the disk is not announced
    // as changed.
    if (!WriteOrRestore(path, list, before))
        return -1;
    if (bMark)
        MarkList(lpszCode);
    return 0;
}

void CSelfStockDS::MarkList(const std::string& code)
{
    SetPriInfo(code.c_str(), 1, 0, (code + ".blk").c_str());
}

void CSelfStockDS::MarkGroupFile()
{
    SetPriInfo("blocknew.cfg", 1, 0, "blocknew.cfg");
}

std::vector<std::string> CSelfStockDS::PassItems()
{
    CEntry entry(this);
    std::vector<std::string> items;
    for (const auto& pTask : m_arSyncTask)
        items.push_back(pTask->Item());
    return items;
}

int32_t CSelfStockDS::SetOptEx(const char* lpszKey, va_list args)
{
    CEntry entry(this);
    const std::string key = Arg(lpszKey);
    va_list copy;
    // SetOwnOpt works on a copy, so args still stands at its first argument if the base class has
    // to handle the key. This reserves -2: an option handler returning it would send its own key
    // on to the base class.
    va_copy(copy, args);
    const int32_t nRet = SetOwnOpt(key, copy);
    va_end(copy);
    if (nRet != -2)
        return nRet;
    return CDataServiceBase::SetOptEx(lpszKey, args);
}

// Each key reads its arguments in the order and types the caller passed; va_arg checks neither,
// and a mismatch is undefined. No call below contains more than one va_arg, because C++ does not
// fix the order in which arguments are evaluated; earlier values go into locals first. The caller
// holds the service lock.
int32_t CSelfStockDS::SetOwnOpt(const std::string& key, va_list args)
{
    // The plain switches and texts.
    const std::pair<const char*, bool CSelfStockDS::*> switches[] = {
        {"AllowUpEmpty", &CSelfStockDS::m_bAllowUpEmpty},
        {"MergedAfterUp", &CSelfStockDS::m_bMergedAfterUp},
        {"QueryVer", &CSelfStockDS::m_bQueryVer},
        {"Zip", &CSelfStockDS::m_bZip},
    };
    for (const auto& [name, member] : switches)
        if (key == name) {
            this->*member = va_arg(args, int) != 0;
            return 0;
        }
    const std::pair<const char*, std::string CSelfStockDS::*> texts[] = {
        {"OID", &CSelfStockDS::m_strOID},
        {"AppendParam", &CSelfStockDS::m_strAppendParam},
        {"SetPriPath", &CSelfStockDS::m_strPriPath},
    };
    for (const auto& [name, member] : texts)
        if (key == name) {
            this->*member = Arg(va_arg(args, const char*));
            return 0;
        }
    if (key == "GroupName") {
        // The first argument is read and dropped only to reach the second.
        va_arg(args, const char*);
        m_bChangeMark = va_arg(args, int) != 0;
        return 0;
    }
    if (key == "CreateGroup") {
        const char* lpszName = va_arg(args, const char*);
        const char* lpszCode = va_arg(args, const char*);
        return CreateGroup(lpszName, lpszCode);
    }
    if (key == "DelGroup") {
        RemoveGroup(va_arg(args, const char*));
        return 0;
    }
    if (key == "GetAllGroup") {
        char* lpszOut = va_arg(args, char*);
        return GetAllGroup(lpszOut, va_arg(args, int));
    }
    if (key == "SetAllGroup") {
        SetAllGroup(va_arg(args, const char*));
        return 0;
    }
    if (key == "CopyGroup") {
        const char* lpszTarget = va_arg(args, const char*);
        return CopyGroup(lpszTarget, va_arg(args, const char*));
    }
    if (key == "ReNameGroup") {
        const char* lpszOld = va_arg(args, const char*);
        return ReNameGroup(lpszOld, va_arg(args, const char*));
    }
    if (key == "AddVOV" || key == "DelVOV" || key == "ExistVOV") {
        const char* lpszCode = va_arg(args, const char*);
        const char* lpszStock = va_arg(args, const char*);
        const int nMarket = va_arg(args, int);
        if (key == "AddVOV")
            return AddVOV(lpszCode, lpszStock, nMarket);
        return key == "DelVOV" ? DelVOV(lpszCode, lpszStock, nMarket) : ExistVOV(lpszCode, lpszStock, nMarket);
    }
    if (key == "AddVovArr" || key == "SetAllVOV") {
        const char* lpszCode = va_arg(args, const char*);
        const char* lpszJson = va_arg(args, const char*);
        return key == "AddVovArr" ? AddVovArr(lpszCode, lpszJson) : SetAllVOV(lpszCode, lpszJson);
    }
    if (key == "DelAllVOV")
        return DelAllVOV(va_arg(args, const char*));
    if (key == "GetAllVOV") {
        const char* lpszCode = va_arg(args, const char*);
        char* lpszOut = va_arg(args, char*);
        return GetAllVOV(lpszCode, lpszOut, va_arg(args, int));
    }
    if (key == "GetGroupItemNum") {
        const char* lpszCode = va_arg(args, const char*);
        const char* lpszJson = va_arg(args, const char*);
        return GetGroupItemNum(lpszCode, lpszJson, va_arg(args, int32_t*));
    }
    if (key == "IfSyncPri") {
        // Only 1 switches this on; 2 counts as off, unlike the other switches, where any non-zero
        // value is on.
        m_bIfSyncPri = va_arg(args, int) == 1;
        return 0;
    }
    if (key == "SyncIMBClient") {
        // The client and its session change; the hook stays where it was.
        IMBClient* pClient = va_arg(args, IMBClient*);
        ISession* pSession = pClient ? pClient->GetSession() : nullptr;
        // The new references are taken before the old ones are dropped, so passing the current
        // client again cannot destroy it in between. m_lock covers just the swap, and the releases
        // run outside it, so no destructor runs under that lock. A null client clears both
        // pointers.
        if (pClient)
            pClient->AddRef();
        if (pSession)
            pSession->AddRef();
        IMBClient* pOldClient = nullptr;
        ISession* pOldSession = nullptr;
        {
            CAutoLock hold(&m_lock);
            pOldClient = m_pIMBClient;
            pOldSession = m_pISession;
            m_pIMBClient = pClient;
            m_pISession = pSession;
        }
        if (pOldSession)
            pOldSession->Release();
        if (pOldClient)
            pOldClient->Release();
        return 0;
    }
    if (key == "InvalidVOVCacheData") {
        s_bInvalidVOVCacheData = true;
        return 0;
    }
    if (key == "FroceUp") {
        // Forced upload and merging on download exclude each other: switching one on clears the
        // other. Switching one off does not bring the other back, so FroceUp 1 followed by FroceUp
        // 0 leaves m_nMergeDown at 0.
        m_bForceUp = va_arg(args, int) != 0;
        if (m_bForceUp)
            m_nMergeDown = 0;
        return 0;
    }
    if (key == "UserID") {
        // Cut at 127 bytes. An empty text clears the id, and the next GetUserID fills it from the
        // client again.
        std::snprintf(m_szUserID, sizeof m_szUserID, "%s", Arg(va_arg(args, const char*)).c_str());
        return 0;
    }
    if (key == "MergeDown") {
        m_nMergeDown = va_arg(args, int);
        if (m_nMergeDown)
            m_bForceUp = false;
        return 0;
    }
    if (key == "AutoSyncPriData") {
        // Switching this on forbids empty uploads. Switching it off leaves them forbidden until
        // "AllowUpEmpty" is set again.
        m_bAutoSyncPriData = va_arg(args, int) != 0;
        if (m_bAutoSyncPriData)
            m_bAllowUpEmpty = false;
        return 0;
    }
    return -2;
}

// Knows the one key "SelfStockList"; another key gives 1. The list text is copied out first and a
// pass is started after it, so the result is that of Commit: -1 can mean that a pass was already
// running although the buffer has been filled.
int32_t CSelfStockDS::GetOptEx(const char* lpszKey, va_list args)
{
    if (Arg(lpszKey) != "SelfStockList") {
        CORE_LOG(XLOG_WARN, "不支持Key-->%s", Arg(lpszKey).c_str());
        return 1;
    }
    const char* lpszCode = va_arg(args, const char*);
    char* lpszOut = va_arg(args, char*);
    // Only the low 16 bits of the size count, so at most 65535 bytes are asked for.
    const int nSize = va_arg(args, int) & 0xFFFF;
    std::string fileName;
    {
        // The lock covers only the lookup of the file name; the client calls and Commit below work
        // on locals after it is released. A status record without a "file" value falls back to the
        // code, so "abc" gives "abc.blk".
        CEntry entry(this);
        char file[48] = {};
        if (m_pILocalCfgInfo)
            m_pILocalCfgInfo->GetItemAttribute(("SelfStock/" + Arg(lpszCode)).c_str(), "file", file, sizeof file, -1,
                                               false);
        fileName = file[0] ? file : Arg(lpszCode) + ".blk";
    }
    if (!CheckBare(lpszCode) || !CheckBare(fileName.c_str()))
        return -1;
    IMBClient* pClient = TakeClient();
    if (!pClient)
        return -1;
    ILocalCfg* pCfg = pClient->GetMoreCfg(fileName.c_str(), ILocalCfg::CfgType_Other, false);
    if (pCfg && lpszOut && nSize > 0)
        pCfg->GetAllCfg(lpszOut, nSize);
    pClient->Release();
    return Commit(0, "", 0);
}

int CSelfStockDS::CreateGroup(const char* lpszName, const char* lpszCode)
{
    // A group without a code gets the initials of its name. The check below runs on the final
    // code, so derived codes are tested as well.
    std::string code = Arg(lpszCode);
    if (code.empty())
        code = Initials(lpszName);
    CORE_LOG(XLOG_INFO, "创建分组(Name=%s,KeyGuyCode=%s)", Arg(lpszName).c_str(), code.c_str());
    if (!CheckBare(code.c_str()))
        return -1;
    const std::string path = GroupFilePath();
    std::string& file = GetVOVData(path);
    if (IsReservedGroupCode(code.c_str()) || FindGroupRecord(file, code) >= 0) {
        CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "创建分组(%s)失败,分组重名", Arg(lpszName).c_str());
        return -1;
    }
    const std::string before = file;
    file.resize(GroupRecordCount(file) * kGroupRecordSize); // a partial record at the end goes
    // The index equals the record count, one past the last record, so the group is appended: with
    // 3 records it becomes record 3. This relies on the resize above having left whole records
    // only.
    SetGroupRecord(file, GroupRecordCount(file), Arg(lpszName), code);
    if (!WriteOrRestore(path, file, before))
        return -1;
    MarkGroupFile();
    return 0;
}

// The group file is written before any list file is deleted, so a failed write leaves both the
// group and its stocks. A code without a record still gets the file written, the mark and the
// clean-up in DelGroup.
void CSelfStockDS::RemoveGroup(const char* lpszCode)
{
    const std::string code = Arg(lpszCode);
    CORE_LOG(XLOG_INFO, "删除分组(KeyGuyCode=%s)", code.c_str());
    if (!CheckBare(lpszCode))
        return;
    const std::string path = GroupFilePath();
    std::string& file = GetVOVData(path);
    const std::string before = file;
    const long nFound = FindGroupRecord(file, code);
    std::string recordCode;
    if (nFound >= 0) {
        // Read before the erase, which moves the following records into this place.
        recordCode = GroupRecordCode(file, static_cast<size_t>(nFound));
        file.erase(static_cast<size_t>(nFound) * kGroupRecordSize, kGroupRecordSize);
    }
    if (!WriteOrRestore(path, file, before))
        return;
    // The record may spell the code differently from the caller, for example "AbC" for "abc", a
    // form that the variants in DelGroup would not reach. The cache entry goes with the file, or a
    // later read would bring the deleted list back.
    if (!recordCode.empty() && IsBareName(recordCode.c_str())) {
        unlink(ListPath(recordCode).c_str());
        m_cache.Drop(ListPath(recordCode));
    }
    MarkGroupFile();
    DelGroup(code.c_str());
}

void CSelfStockDS::DelGroup(const char* lpszCode)
{
    std::string code = Arg(lpszCode);
    IDataService* pCloud = CloudService();
    // With automatic synchronisation on, the cloud service gets a task such as
    // {"Title":"ABC","DataType":3}. This happens before the bare-name check, which guards only the
    // file deletions below.
    if (pCloud && pCloud->GetOpt("AutoSyncPriData") == 1) {
        CoreJsonRef task(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
        CoreJsonRef title(JsonApi::JsonVariantNewString(code.c_str()));
        CoreJsonRef type(JsonApi::JsonVariantNewInteger(3));
        JsonApi::JsonVariantChildSetByName(task.get(), "Title", title.get());
        JsonApi::JsonVariantChildSetByName(task.get(), "DataType", type.get());
        pCloud->SetOpt("AddSyncTask", JsonCompactText(task.get()).c_str(), 3);
    }
    if (!IsBareName(code.c_str()))
        return;
    // The exact names only (as given, upper and lower case): a code is never a pattern.
    std::string upper = code, lower = code;
    // toupper and tolower are undefined for negative values, so bytes from 0x80 up pass through
    // unsigned char first.
    for (auto& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (auto& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // "Ab" gives "Ab", "AB" and "ab". Variants may coincide; deleting a path a second time merely
    // fails, and that result is ignored.
    for (const std::string& variant : {code, upper, lower}) {
        unlink(ListPath(variant).c_str());
        m_cache.Drop(ListPath(variant));
    }
}

// Returns 0 in every case; without groups the caller's buffer is left untouched, so it should be
// set to empty beforehand.
int CSelfStockDS::GetAllGroup(char* lpszOut, int nSize)
{
    const std::string path = GroupFilePath();
    std::string& file = GetVOVData(path);
    const std::string before = file;
    std::vector<tagGroupEntry> groups;
    bool bReplaced = false;
    for (size_t i = 0; i < GroupRecordCount(file); ++i) {
        tagGroupEntry group{GroupRecordName(file, i), GroupRecordCode(file, i)};
        // A code that fails the ASCII test is replaced by the initials of the name, cut to the
        // field limit so that the listed code is the one the record can hold. The file is written
        // once, after the loop, and only if some code was replaced.
        if (!IfAllASCII(group.code.c_str())) {
            group.code = Initials(group.name.c_str()).substr(0, kGroupFieldMax);
            SetGroupRecord(file, i, group.name, group.code);
            bReplaced = true;
        }
        groups.push_back(group);
    }
    const std::string json = groups.empty() ? std::string() : GroupListJson(groups);
    CORE_LOG(XLOG_INFO, "获取所有分组(All=%s)", json.c_str());
    if (!groups.empty())
        CopyOut(lpszOut, nSize, json);
    if (bReplaced)
        WriteOrRestore(path, file, before);
    return 0;
}

// All or nothing: one unfit code drops the whole request before the file is touched. An empty list
// is ignored too, so this option cannot remove every group.
void CSelfStockDS::SetAllGroup(const char* lpszJson)
{
    CORE_LOG(XLOG_INFO, "设置所有分组(All=%s)", Arg(lpszJson).c_str());
    std::vector<tagGroupEntry> groups;
    if (!ParseGroupList(lpszJson, groups) || groups.empty())
        return;
    for (const auto& group : groups)
        if (!CheckBare(group.code.c_str()))
            return;
    const std::string path = GroupFilePath();
    std::string& file = GetVOVData(path);
    const std::string before = file;
    // Sets the exact new length: surplus old records are cut off and added space is zeroed before
    // each record is filled.
    file.resize(groups.size() * kGroupRecordSize, '\0');
    for (size_t i = 0; i < groups.size(); ++i)
        SetGroupRecord(file, i, groups[i].name, groups[i].code);
    if (WriteOrRestore(path, file, before))
        MarkGroupFile();
}

int CSelfStockDS::CopyGroup(const char* lpszTarget, const char* lpszSource)
{
    CORE_LOG(XLOG_INFO, "复制自选股(GruopName=%s,GruopName2=%s)", Arg(lpszTarget).c_str(), Arg(lpszSource).c_str());
    if (!CheckBare(lpszTarget) || !CheckBare(lpszSource))
        return -1;
    // Taken by value, because fetching the target below may move the cached source. An empty
    // source ends with 0 and leaves the target as it is.
    const std::string source = GetVOVData(ListPath(lpszSource));
    if (source.empty())
        return 0;
    const std::string path = ListPath(lpszTarget);
    std::string& target = GetVOVData(path);
    const std::string before = target;
    MergeSelfStock(source, target, m_bMergedAfterUp);
    return WriteOrRestore(path, target, before) ? 0 : -1;
}

// Both codes are derived from the names, and a record has to match the old code without regard to
// case and the old name exactly. If none matches, nothing changes and the result is still 0.
int CSelfStockDS::ReNameGroup(const char* lpszOldName, const char* lpszNewName)
{
    const std::string oldCode = Initials(lpszOldName);
    const std::string newCode = Initials(lpszNewName);
    if (!CheckBare(newCode.c_str()))
        return -1;
    const std::string path = GroupFilePath();
    std::string& file = GetVOVData(path);
    // This also refuses a new name with the same initials as the old one, since the group's own
    // record is found. Going on would let DelGroup delete the list just written under the shared
    // code.
    if (FindGroupRecord(file, newCode) >= 0) {
        CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "重命名分组(%s)失败,分组重名", Arg(lpszNewName).c_str());
        return -1;
    }
    for (size_t i = 0; i < GroupRecordCount(file); ++i) {
        if (strcasecmp(GroupRecordCode(file, i).c_str(), oldCode.c_str()) != 0 ||
            GroupRecordName(file, i) != Arg(lpszOldName))
            continue;
        const std::string list = IsBareName(oldCode.c_str()) ? GetVOVData(ListPath(oldCode)) : std::string();
        const std::string newPath = ListPath(newCode);
        std::string& newList = GetVOVData(newPath);
        const std::string newBefore = newList;
        newList = list;
        // Order matters: new list, then group record, then removal of the old list. If either
        // write fails, the old record and old list are still in place.
        if (!WriteOrRestore(newPath, newList, newBefore))
            return -1;
        std::string& groups = GetVOVData(path); // the reference above may have moved with the cache
        const std::string before = groups;
        SetGroupRecord(groups, i, Arg(lpszNewName), newCode);
        if (!WriteOrRestore(path, groups, before))
            return -1;
        DelGroup(oldCode.c_str());
        MarkGroupFile();
        MarkList(newCode);
        // The loop has to end here, because file may no longer refer to the cached group file.
        break;
    }
    CORE_LOG(XLOG_INFO, "重命名分组(Old=%s,New=%s)", Arg(lpszOldName).c_str(), Arg(lpszNewName).c_str());
    return 0;
}

// Returns 0 when the stock was added or the insert had nothing to do, 1 when the list is full, and
// -1 for an unfit name, a stock that cannot be formatted or a failed write.
int CSelfStockDS::AddVOV(const char* lpszCode, const char* lpszStock, int nMarket)
{
    CORE_LOG(XLOG_INFO, "添加自选股(GruopName=%s,StockCode=%s)", Arg(lpszCode).c_str(), Arg(lpszStock).c_str());
    if (!CheckBare(lpszCode))
        return -1;
    const std::string path = ListPath(lpszCode);
    std::string& list = GetVOVData(path);
    const std::string line = FormatStockLine(nMarket, lpszStock);
    if (line.empty())
        return -1;
    const std::string before = list;
    const ListInsert result = InsertStockLineFront(list, line);
    if (result != ListInsert::Added)
        return result == ListInsert::Full ? 1 : 0;
    // Trimmed after the insert and before the write, so cache and disk hold the same shortened
    // list.
    if (IsCappedListCode(lpszCode))
        TrimCappedList(list);
    return SaveList(lpszCode, path, list, before, !IsUnmarkedListCode(lpszCode));
}

// Adds the whole batch or none of it: -1 for an unusable entry, 1 when the list would grow too
// long. All changes stay in the cache until the single write at the end.
int CSelfStockDS::AddVovArr(const char* lpszCode, const char* lpszJson)
{
    CORE_LOG(XLOG_INFO, "批量添加自选股(GruopName=%s,StockList=%s)", Arg(lpszCode).c_str(), Arg(lpszJson).c_str());
    std::vector<std::pair<int, std::string>> pairs;
    if (!CheckBare(lpszCode) || !ParseStockPairs(lpszJson, pairs))
        return -1;
    const std::string path = ListPath(lpszCode);
    std::string& list = GetVOVData(path);
    const std::string before = list;
    for (const auto& [market, stock] : pairs) {
        const std::string line = FormatStockLine(market, stock.c_str());
        if (line.empty()) {
            list = before;
            return -1;
        }
        AppendStockLine(list, line);
        // Tested after each append, so a list of exactly the limit is still accepted.
        if (list.size() > kStockListLimit) {
            list = before; // nothing of a refused batch stays
            return 1;
        }
    }
    return SaveList(lpszCode, path, list, before);
}

int CSelfStockDS::DelVOV(const char* lpszCode, const char* lpszStock, int nMarket)
{
    CORE_LOG(XLOG_INFO, "删除自选股(GruopName=%s,StockCode=%s)", Arg(lpszCode).c_str(), Arg(lpszStock).c_str());
    if (!CheckBare(lpszCode))
        return -1;
    const std::string path = ListPath(lpszCode);
    std::string& list = GetVOVData(path);
    const std::string before = list;
    // A stock that is not in the list counts as success, without a write and without a mark.
    if (!DeleteStockLine(list, FormatStockLine(nMarket, lpszStock)))
        return 0;
    return SaveList(lpszCode, path, list, before);
}

int CSelfStockDS::DelAllVOV(const char* lpszCode)
{
    CORE_LOG(XLOG_INFO, "删除所有自选股(GruopName=%s)", Arg(lpszCode).c_str());
    if (!CheckBare(lpszCode))
        return -1;
    const std::string path = ListPath(lpszCode);
    std::string& list = GetVOVData(path);
    // An empty list returns early, so no item is marked as changed when nothing changed.
    if (list.empty())
        return 0;
    const std::string before = list;
    list.clear();
    return SaveList(lpszCode, path, list, before);
}

// Three results: 1 found, 0 not found, -1 for a refused name. Callers have to compare with 1, as
// -1 would also pass a plain truth test.
int CSelfStockDS::ExistVOV(const char* lpszCode, const char* lpszStock, int nMarket)
{
    CORE_LOG(XLOG_INFO, "自选股是否存在(GruopName=%s,StockCode=%s)", Arg(lpszCode).c_str(), Arg(lpszStock).c_str());
    if (!CheckBare(lpszCode))
        return -1;
    const std::string& list = GetVOVData(ListPath(lpszCode));
    return FindStockLine(list, FormatStockLine(nMarket, lpszStock)) != std::string::npos ? 1 : 0;
}

int CSelfStockDS::GetAllVOV(const char* lpszCode, char* lpszOut, int nSize)
{
    if (!CheckBare(lpszCode))
        return -1;
    const std::string& list = GetVOVData(ListPath(lpszCode));
    // A list without content gives 1 and leaves the caller's buffer untouched; 0 means that JSON
    // was copied.
    if (list.empty())
        return 1;
    const std::string json = StockPairsJson(ListStockPairs(list));
    CORE_LOG(XLOG_INFO, "获取所有(GruopName=%s,VOVList=%s)", Arg(lpszCode).c_str(), json.c_str());
    CopyOut(lpszOut, nSize, json);
    return 0;
}

// The count goes out through pnCount, while the return value only tells success. On -1 the
// caller's variable keeps its old value; with a null pointer the count is just logged.
int CSelfStockDS::GetGroupItemNum(const char* lpszCode, const char* lpszJson, int32_t* pnCount)
{
    std::vector<long> markets;
    if (!CheckBare(lpszCode) || !ParseMarketList(lpszJson, markets))
        return -1;
    const int nCount = CountListStocks(GetVOVData(ListPath(lpszCode)), markets);
    CORE_LOG(XLOG_INFO, "GetGroupItemNum(GruopName=%s,Item=%d)", Arg(lpszCode).c_str(), nCount);
    if (pnCount)
        *pnCount = nCount;
    return 0;
}

int CSelfStockDS::SetAllVOV(const char* lpszCode, const char* lpszJson)
{
    CORE_LOG(XLOG_INFO, "重新设置自选股(GruopName=%s,StockList=%s)", Arg(lpszCode).c_str(), Arg(lpszJson).c_str());
    std::string built;
    // The new list is built in a separate string first, so unusable JSON is refused before the
    // cached list is touched. The old stocks are replaced, not merged.
    if (!CheckBare(lpszCode) || !BuildListFromJson(lpszJson, built))
        return -1;
    const std::string path = ListPath(lpszCode);
    std::string& list = GetVOVData(path);
    const std::string before = list;
    list = built;
    return SaveList(lpszCode, path, list, before);
}

/*
 * Runs one cloud sync job for a user's private data: an upload, a download of one item or of
 * several, or a delete. SetRunParam parses the JSON parameters and a Prepare method completes them
 * in place, TaskRun sends the first request, and OnAnswer takes each reply and either sends the
 * next request or marks the task done. Between these steps the state lives in the parameter
 * object, in the file lists with their index, and in a status record kept per title and data type.
 * SetRunParam has to succeed before TaskRun, because it sets the key under which that record is
 * read and written. Methods that prepare or send return 0 on success and 1 when the task is
 * refused or nothing was sent.
 */
#include "SessionManager/DataService_FW/CCloudSyncTask.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/CCloudSvc.h"
#include "SessionManager/DataService_FW/SelfStockIx.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/ServiceFolders.h"
#include "rorezavo/textcodec.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "security/Md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

using namespace kiv::mobile;

namespace {

// The larger size is for uploads and detail queries, which carry content or a version list; the
// smaller one is for delete and version queries, which carry a few short fields.
constexpr size_t kBigRequest = 16384;
constexpr size_t kSmallRequest = 8192;

// Indexed by data type 0 to 6, so the order is fixed: 0 is an indicator, 2 the block groups, 3 a
// block. GetTipInfo checks the range before it indexes.
const char* const kKinds[] = {"指标", "自选股", "股票板块分组", "板块", "PC配置", "手机配置", "笔记"};

// Building a std::string from a null pointer is undefined, so optional C strings pass through here
// and a null becomes empty text.
std::string Arg(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

std::string ZText(const TClibStr& text)
{
    // The length comes from the string object, not from a search for a terminator.
    return std::string(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
}

CoreJsonRef NewString(const std::string& text)
{
    return CoreJsonRef(JsonApi::JsonVariantNewStringN(text.data(), static_cast<int>(text.size())));
}

} // namespace

// Formats seconds since 1970 in the device's local time zone. Zero on a device at UTC+8 gives
// "1970-01-01 08:00:00". CloudTimeValue reads the same layout back.
std::string CloudTimeText(int64_t tSeconds)
{
    const time_t t = static_cast<time_t>(tSeconds);
    struct tm local {};
    localtime_r(&t, &local);
    char szText[80] = {};
    std::snprintf(szText, sizeof szText, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return szText;
}

// Reads "YYYY-MM-DD hh:mm:ss" as local time. It returns 0 when fewer than six numbers are found or
// mktime fails, so callers see a bad date as a very old one.
int64_t CloudTimeValue(const std::string& text)
{
    struct tm local {};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday, &local.tm_hour,
                    &local.tm_min, &local.tm_sec) != 6)
        return 0;
    // The tm structure counts years from 1900 and months from 0: "2024-03-05" becomes year 124 and
    // month 2.
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // A negative value lets mktime work out whether daylight saving applies on that date; leaving
    // it at 0 would shift summer times by an hour in zones that use it.
    local.tm_isdst = -1;
    const time_t t = mktime(&local);
    return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

CloudJson::CloudJson() : m_object(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT)) {}

CloudJson& CloudJson::Node(const char* lpszName, __JSONVARIANT* hValue)
{
    // A null value leaves the member out altogether instead of storing an empty one. Returning the
    // object lets calls be chained, as NoticeJson does.
    if (hValue)
        JsonApi::JsonVariantChildSetByName(m_object.get(), lpszName, hValue);
    return *this;
}

CloudJson& CloudJson::Text(const char* lpszName, const std::string& value)
{
    CoreJsonRef text(JsonApi::JsonVariantNewStringN(value.data(), static_cast<int>(value.size())));
    return Node(lpszName, text.get());
}

CloudJson& CloudJson::Int(const char* lpszName, int nValue)
{
    CoreJsonRef number(JsonApi::JsonVariantNewInteger(nValue));
    return Node(lpszName, number.get());
}

CloudJson& CloudJson::Bool(const char* lpszName, bool bValue)
{
    CoreJsonRef flag(JsonApi::JsonVariantNewBoolean(bValue));
    return Node(lpszName, flag.get());
}

std::string CloudJson::Str() const
{
    return JsonCompactText(m_object.get());
}

CCloudSyncTask::CCloudSyncTask(CCloudSvc* pSvc, IMBClient* pClient, IAppCore* pCore, uint64_t nID)
    : m_pDataSvc(pSvc), m_pIMBClient(pClient), m_pIAppCore(pCore), m_dwTaskID(nID)
{
    // The task holds its own reference on the client, given back in the destructor. The service
    // and core pointers are plain borrowed ones, so both must outlive the task.
    if (m_pIMBClient)
        m_pIMBClient->AddRef();
}

CCloudSyncTask::~CCloudSyncTask()
{
    if (m_pIMBClient)
        m_pIMBClient->Release();
}

// ---- parameters and records ----

std::string CCloudSyncTask::Param(const char* lpszName) const
{
    CoreJsonRef member = Info().Member(lpszName);
    // Objects and arrays come back as compact JSON text and other values through String(). That is
    // how UpCloudData gets the whole "Content" object as one string for its request.
    const enumJSONTYPE type = member.Type();
    if (type == JT_OBJECT || type == JT_ARRAY)
        return JsonCompactText(member.get());
    return member.String();
}

std::string CCloudSyncTask::ParamText() const
{
    return JsonCompactText(Info().get());
}

void CCloudSyncTask::SetParam(const char* lpszName, const std::string& value)
{
    // Writes into the parsed parameter object itself, so later Param calls see the new value. The
    // Prepare methods use this to fill in what the request methods read.
    CoreJsonRef text = NewString(value);
    JsonApi::JsonVariantChildSetByName(Info().get(), lpszName, text.get());
}

void CCloudSyncTask::SetParamInt(const char* lpszName, int nValue)
{
    CoreJsonRef number(JsonApi::JsonVariantNewInteger(nValue));
    JsonApi::JsonVariantChildSetByName(Info().get(), lpszName, number.get());
}

void CCloudSyncTask::SetContent(const char* lpszName, __JSONVARIANT* hValue)
{
    // Creates "Content" when it is missing or is not an object, for instance a string sent by the
    // caller, whose value is then replaced.
    if (Info().Member("Content").Type() != JT_OBJECT) {
        CoreJsonRef object(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
        JsonApi::JsonVariantChildSetByName(Info().get(), "Content", object.get());
    }
    // Fetched again because the object may have just been created above.
    CoreJsonRef content = Info().Member("Content");
    JsonApi::JsonVariantChildSetByName(content.get(), lpszName, hValue);
}

std::string CCloudSyncTask::Record(const char* lpszKey, uint16_t nSize)
{
    // Reads one attribute of the record that SetKey selected, so SetKey must run first. Without a
    // status store the result is empty text, which callers turn into 0 with atoi or atol.
    ILocalCfg* pCfg = m_pDataSvc->StatusCfg();
    // One byte more than the size passed to the getter, all zero, so the text is terminated even
    // if the getter fills all nSize bytes.
    std::vector<char> value(nSize + 1u, '\0');
    if (pCfg)
        pCfg->GetItemAttribute(m_strStatusPath.c_str(), lpszKey, value.data(), nSize, -1, false);
    return value.data();
}

void CCloudSyncTask::SetRecord(const char* lpszKey, const char* lpszValue)
{
    if (ILocalCfg* pCfg = m_pDataSvc->StatusCfg())
        pCfg->SetItemAttribute(m_strStatusPath.c_str(), lpszKey, lpszValue, -1, true);
}

void CCloudSyncTask::SetRecordInt(const char* lpszKey, int nValue)
{
    if (ILocalCfg* pCfg = m_pDataSvc->StatusCfg())
        pCfg->SetItemAttribute(m_strStatusPath.c_str(), lpszKey, nValue, -1, true);
}

void CCloudSyncTask::SetKey(const std::string& title, int nDataType)
{
    // The key and the path change together. If only one were updated, Record would read one item
    // while the service was told about another.
    m_strPriKey = CCloudSvc::GetPriKey(title, nDataType);
    m_strStatusPath = "PriChange/Status/" + m_strPriKey;
}

int CCloudSyncTask::Firm()
{
    // Without a core the number is 0, which matches none of the special cases for 1, 15 and 16.
    return m_pIAppCore ? m_pIAppCore->GetQSID() : 0;
}

std::string CCloudSyncTask::GetTipInfo(int nDataType) const
{
    // -1 stands for the task's own data type. A type outside 0 to 6 leaves the kind empty, so the
    // tip starts with the bracketed title.
    const int n = nDataType == -1 ? m_nDataType : nDataType;
    const char* lpszKind = n >= 0 && n <= 6 ? kKinds[n] : "";
    char szTip[512] = {};
    std::snprintf(szTip, sizeof szTip, "%s[%s]%s", GbkText(lpszKind).c_str(), Param("Title").c_str(),
                  GbkText("同步成功").c_str());
    return szTip;
}

std::string CCloudSyncTask::GetDataID(const std::string& title, bool bClear)
{
    if (title.empty())
        return "";
    // The path is built locally instead of through SetKey, so asking about another title does not
    // move this task to that title's record.
    const std::string path = "PriChange/Status/" + CCloudSvc::GetPriKey(title, std::atoi(Param("DataType").c_str()));
    ILocalCfg* pCfg = m_pDataSvc->StatusCfg();
    char szID[64] = {};
    if (pCfg) {
        pCfg->GetItemAttribute(path.c_str(), "DataID", szID, sizeof szID, -1, false);
        // The ID is already in szID when the stored one is blanked, so the caller still receives
        // the old value.
        if (bClear)
            pCfg->SetItemAttribute(path.c_str(), "DataID", "", -1, true);
    }
    return szID;
}

std::string CCloudSyncTask::NoticeJson() const
{
    return CloudJson()
        .Text("DataID", m_strDataID)
        .Int("DataType", m_nDataType)
        .Text("Title", m_strTitle)
        .Int("TaskType", m_nTaskType)
        .Str();
}

// ---- accepting a task ----

int CCloudSyncTask::SetRunParam(const char* lpszParam, int nTaskType)
{
    // Returns 0 when the task may be run and 1 when it is refused. Task types are 0 for upload, 1
    // for download of one item, 2 for download of several data types, and 3 for delete.
    m_nTaskType = nTaskType;
    m_strParam = Arg(lpszParam);
    m_jsonDataInfo = std::make_unique<CoreJsonRef>(CoreJsonRef::Parse(lpszParam));
    // "Title" must be present but may be empty here, since PrepareIndicator can build one from the
    // indicator's own fields.
    if (Info().Type() != JT_OBJECT || !Info().Has("Title") || !Info().Has("DataType"))
        return 1;
    m_nDataType = std::atoi(Param("DataType").c_str());
    SetKey(Param("Title"), m_nDataType);
    // An upload shortly after a download of the same key is dropped, so data that has just arrived
    // is not sent straight back. The key must already be set at this point.
    if (nTaskType == 0 && m_pDataSvc->Now() - m_pDataSvc->DownTime(m_strPriKey) < kRecentSeconds) {
        CORE_LOG(XLOG_INFO, "刚下载完成,忽略该任务(GroupName= %s)", m_strPriKey.c_str());
        return 1;
    }
    CORE_LOG(XLOG_INFO, "设置任务信息(DataType=%s,Title=%s,FileName=%s,Content=%s)", Param("DataType").c_str(),
             Param("Title").c_str(), Param("FileName").c_str(), m_strParam.c_str());
    // A file name comes from the caller or from server data: only a bare name inside the user folder is read.
    const std::string fileName = Param("FileName");
    if (!fileName.empty() && !IsBareName(fileName.c_str())) {
        CORE_LOG(XLOG_WARN, "非法文件名(%s),拒绝任务", fileName.c_str());
        return 1;
    }
    // Uploads are accepted for data types 0, 2, 3, 4 and 5; the others are refused. Task type 1
    // needs no preparation beyond its title.
    int nResult = 0;
    if (nTaskType == 3)
        nResult = PrepareDelete();
    else if (nTaskType == 2)
        nResult = PrepareDownAll();
    else if (nTaskType == 0 && (m_nDataType == 3 || m_nDataType == 4 || m_nDataType == 5))
        nResult = PrepareFileUpload();
    else if (nTaskType == 0 && m_nDataType == 2)
        nResult = PrepareGroupUpload();
    else if (nTaskType == 0 && m_nDataType == 0)
        nResult = PrepareIndicator();
    else if (nTaskType == 0)
        nResult = 1;
    else
        m_strTitle = Param("Title");
    if (nResult != 0)
        return nResult;
    // Reached only for an accepted task. The index must restart at 0 because UpFile and DownFile
    // use it to pick the next file.
    m_remoteFiles.clear();
    m_nFileIndex = 0;
    m_bTaskDone = false;
    m_strErrInfo.clear();
    return 0;
}

int CCloudSyncTask::PrepareDelete()
{
    m_strTitle = Param("Title");
    SetKey(m_strTitle, m_nDataType);
    // The caller's ID wins and the recorded one is the fallback. With neither, the server could
    // not be told which item to delete, so the task is refused.
    if (Param("DataID").empty())
        SetParam("DataID", Record("DataID", 127));
    if (Param("DataID").empty()) {
        CORE_LOG(XLOG_INFO, "删除数据ID不存在(Data=%s)", m_strParam.c_str());
        return 1;
    }
    // A delete notice that follows closely on an upload of the same key is ignored, so that it
    // does not remove the fresh data.
    if (m_pDataSvc->Now() - m_pDataSvc->UploadTime(m_strPriKey) < kRecentSeconds) {
        CORE_LOG(XLOG_INFO, "推送信号为推送删除的上传数据,忽略数据(Key=%s)", m_strPriKey.c_str());
        return 1;
    }
    // Set before the request goes out, so the wish to delete is on record even if no answer comes.
    // A successful answer removes the whole record and this flag with it.
    SetRecordInt("DelFlag", 1);
    return 0;
}

int CCloudSyncTask::PrepareDownAll()
{
    ILocalCfg* pCfg = m_pDataSvc->StatusCfg();
    const int nForce = Info().Member("FroceDownAll").Int(0);
    const bool bDownVOV = Info().Member("DownVOV").Bool(false);
    // These are the data types asked for when the caller names none.
    if (Param("DataTypes").empty())
        SetParam("DataTypes", "0,2,3,5");
    m_pDataSvc->IFBlockFile("", true);
    std::string vers;
    // A forced download skips this block, so "DataVers" stays empty and the request claims no
    // local versions.
    if (nForce == 0 && pCfg) {
        CoreJsonRef all = CoreJsonRef::Parse(ZText(pCfg->GetAllCfg()));
        CoreJsonRef status = all.Member("PriChange").Member("Status");
        bool bFull = false;
        status.ForEach([&](const CoreJsonRef& record) {
            // Records with a pending local change are left out of the list. Once bFull is set, the
            // callback does nothing for the remaining records.
            if (bFull || record.Member("Change").Int(0) == 1)
                return;
            const std::string name = record.Name();
            // The record name is the title and the data type joined by an underscore: "a.blk_3"
            // splits into "a.blk" and "3".
            const size_t cut = name.find('_');
            const std::string first = name.substr(0, std::min<size_t>(cut, 259));
            const std::string second = cut == std::string::npos ? "" : name.substr(cut + 1, 7);
            // A type 3 record counts only if the service still accepts its title as a block file.
            if (second == "3" && !m_pDataSvc->IFBlockFile(first.c_str(), false))
                return;
            const std::string id = record.Member("DataID").String();
            // Without an ID there is no server item whose version could be compared.
            if (id.empty())
                return;
            // Each entry reads "id:version,", so ID "A1" at version 7 adds "A1:7,". The length is
            // tested after adding, so the text can pass kMaxContent by part of one entry.
            vers += id + ":" + record.Member("serverver").String() + ",";
            bFull = vers.size() > kMaxContent;
        });
    }
    SetParam("DataVers", vers);
    if (bDownVOV) {
        IDataService* pSelf =
            m_pIAppCore ? m_pIAppCore->GetDataService(static_cast<IMBClient*>(nullptr), "SelfStockDS") : nullptr;
        // The self-stock service is driven by options, which all have to be set before Commit
        // starts its work.
        if (pSelf) {
            const int nFirstRun = pCfg ? pCfg->GetItemAttributeEx("Public", "FistRun", 0, -1, false) : 0;
            pSelf->SetOpt("SetCurClient", m_pIMBClient);
            pSelf->SetOpt("AutoSyncPriData", m_pDataSvc->AutoSync() ? 1 : 0);
            pSelf->SetOpt("GroupName", "vov");
            pSelf->SetOpt("FroceUp", 0);
            if (Firm() == 1) {
                pSelf->SetOpt("MergeDown", 0);
            } else {
                CORE_LOG(XLOG_INFO, "自选股下载参数设置(bFroceDownAll=%d;FirstRun=%d)", nForce, nFirstRun == 0 ? 1 : 0);
                // A stored 0, which is also the result without a status store, means first run and
                // sets 1 whatever nForce says. On later runs nForce is passed on. For firm 1 the
                // value is always 0.
                pSelf->SetOpt("MergeDown", nFirstRun == 0 ? 1 : nForce);
            }
            pSelf->SetOpt("UserID", m_pDataSvc->AccountID().c_str());
            pSelf->Commit(m_pDataSvc->CommitID(), "", 0);
        }
    }
    m_strTitle = Param("Title");
    return 0;
}

int CCloudSyncTask::RefuseTooLong(const std::string& shown, const char* lpszFile)
{
    CORE_LOG(XLOG_INFO, "数据长度过长(GroupName= %s,Data=%s)", m_strPriKey.c_str(), shown.c_str());
    // The mark stays in the status record. The 1 returned below lets a Prepare method hand this
    // result on directly as its refusal.
    SetRecordInt("ExceedMax", 1);
    m_pDataSvc->SetPriInfo(m_strPriKey.c_str(), 0, 1, lpszFile);
    return 1;
}

int CCloudSyncTask::PrepareFileUpload()
{
    m_strTitle = Param("Title");
    // This only logs; the upload goes on even when the title is not accepted as a block file.
    if (m_nDataType == 3 && !m_pDataSvc->IFBlockFile(m_strTitle.c_str(), true))
        CORE_LOG(XLOG_WARN, "非板块数据同步,任务异常(GroupName= %s,Data=%s)", m_strPriKey.c_str(), m_strParam.c_str());
    const std::string name = m_pDataSvc->GetBlockName(m_strTitle.c_str());
    SetParam("Explain", name.empty() ? GbkText("板块信息") : name);
    CoreJsonRef empty(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    // Replaces whatever "Content" the caller sent, so the request carries just what the SetContent
    // calls below add.
    JsonApi::JsonVariantChildSetByName(Info().get(), "Content", empty.get());
    SetParamInt("StorageType", 1);
    SetKey(m_strTitle, m_nDataType);
    const std::string fileName = Param("FileName");
    // The two parts are joined without a separator, so the user path has to end with one.
    // SetRunParam has already checked that the file name is a bare one.
    const std::string path = m_pDataSvc->GetUserPath() + fileName;
    std::string bytes;
    if (!fileName.empty())
        ReadWholeFile(bytes, path.c_str());
    // Taken from the raw file before any packing. UpCloudDataAns stores it as "LastSyncMD5", so it
    // describes the file on disk and not the form that was sent.
    kiv::MD5_Buffer(bytes.data(), bytes.size(), m_szMD5.data());
    std::string text(bytes.c_str());
    // Empty data is refused so that it cannot replace the server's copy; firm 1 is allowed to send
    // it.
    if (text.empty() && Firm() != 1) {
        CORE_LOG(XLOG_INFO, "不允许空数据上传(GroupName=%s,Data=%s,path=%s)", m_strPriKey.c_str(), text.c_str(),
                 path.c_str());
        m_pDataSvc->SetPriInfo(m_strPriKey.c_str(), 0, 1, fileName.c_str());
        return 1;
    }
    // StorageType tells the form of the data: 1 is plain text, 4 is zipped and then Base64. The
    // length limit below applies to the packed text, so a large file passes if it shrinks enough.
    if (bytes.size() >= kZipFrom) {
        SetParamInt("StorageType", 4);
        text = ZText(ChangeStrToZipBase64(text.c_str()));
    }
    if (text.size() > kMaxContent)
        return RefuseTooLong(text, fileName.c_str());
    CoreJsonRef data = NewString(text);
    CoreJsonRef file = NewString(fileName);
    SetContent("Data", data.get());
    SetContent("FileName", file.get());
    SetParamInt("PrivateFlag", 1);
    // The recorded ID names the server's existing item. It is empty if none was recorded.
    SetParam("DataID", Record("DataID", 127));
    return 0;
}

int CCloudSyncTask::PrepareGroupUpload()
{
    // The group list is always one fixed file, whatever title the caller gave. SetRunParam built
    // the key from that title, so SetKey has to run again below or the wrong record would be used.
    SetParam("Title", "blocknew.cfg");
    SetParam("Explain", GbkText("板块分组信息"));
    CoreJsonRef empty(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    JsonApi::JsonVariantChildSetByName(Info().get(), "Content", empty.get());
    m_strTitle = "blocknew.cfg";
    SetKey(m_strTitle, m_nDataType);
    const std::string path = m_pDataSvc->GetUserPath() + "blocknew.cfg";
    std::string bytes;
    ReadWholeFile(bytes, path.c_str());
    kiv::MD5_Buffer(bytes.data(), bytes.size(), m_szMD5.data());
    if (bytes.empty() && Firm() != 1) {
        CORE_LOG(XLOG_INFO, "不允许空数据上传(GroupName=%s,DataLen=%d,path=%s)", m_strPriKey.c_str(), 0,
                 path.c_str());
        m_pDataSvc->SetPriInfo(m_strPriKey.c_str(), 0, 1, "blocknew.cfg");
        return 1;
    }
    std::vector<char> base64(bytes.size() * 3 / 2 + 1, '\0');
    const int nBase64 = Base64Encode(bytes.data(), static_cast<int>(bytes.size()), base64.data(),
                                     static_cast<int>(base64.size()));
    // The file is binary and may hold zero bytes, at which a C string would end. It is therefore
    // turned into Base64 before the zip step, and a reader has to undo both layers.
    const std::string text = ZText(ChangeStrToZipBase64(nBase64 > 0 ? base64.data() : ""));
    if (text.size() > kMaxContent)
        return RefuseTooLong(m_strParam, "blocknew.cfg");
    CoreJsonRef data = NewString(text);
    CoreJsonRef file = NewString("blocknew.cfg");
    SetContent("Data", data.get());
    SetContent("FileName", file.get());
    SetParam("FileName", "blocknew.cfg");
    SetParamInt("StorageType", 4);
    SetParamInt("PrivateFlag", 1);
    SetParam("DataID", Record("DataID", 127));
    return 0;
}

int CCloudSyncTask::PrepareIndicator()
{
    CoreJsonRef given = Info().Member("Content");
    // "Content" may be an object or a string that itself holds JSON. Either way givenText is the
    // JSON text, used below for zipping and for the local file.
    const std::string givenText =
        given.Type() == JT_STRING ? given.String() : JsonCompactText(given.get());
    CoreJsonRef indicator = given.Type() == JT_STRING ? CoreJsonRef::Parse(givenText)
                                                      : CoreJsonRef::Parse(JsonCompactText(given.get()));
    if (indicator.get() == nullptr || indicator.IsNull())
        return 1;
    if (Param("Title").empty()) {
        const std::string code = indicator.Member("acCode").String();
        if (code.empty()) {
            CORE_LOG(XLOG_INFO, "指标acCode为空(Data=%s)", m_strParam.c_str());
            return 1;
        }
        // A missing title is built from the code and the set number: "MACD" with nSet 0 gives
        // "MACD_0".
        SetParam("Title", code + "_" + std::to_string(indicator.Member("nSet").Int(0)));
    }
    if (Param("Explain").empty())
        SetParam("Explain", indicator.Member("lpszHelp").String());
    // Unlike "Explain", which keeps a given value, these two are always taken from the indicator.
    // UpCloudData later sends "UseRange" as the request's "Application" field.
    SetParam("DetailType", indicator.Member("nType").String());
    SetParam("UseRange", indicator.Member("nDrawMode").String());
    m_strTitle = Param("Title");
    // The title becomes part of a file name: only a bare one.
    if (!IsBareName(m_strTitle.c_str())) {
        CORE_LOG(XLOG_WARN, "非法指标名称(%s),拒绝任务", m_strTitle.c_str());
        return 1;
    }
    const std::string fileName = "ZBSJXXXXXX" + m_strTitle + ".blk";
    // The key is set again because the title may have been built only just now, while SetRunParam
    // made its key from an empty one.
    SetKey(m_strTitle, m_nDataType);
    // Called with 1, 0 here. For the same key, RefuseTooLong or UpCloudDataAns later makes this
    // call with 0, 1.
    m_pDataSvc->SetPriInfo(m_strPriKey.c_str(), 1, 0, fileName.c_str());
    CoreJsonRef content(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    // The test measures the whole parameter text, not just the content. Content that fits keeps
    // its original form, string or object.
    if (m_strParam.size() <= kMaxContent) {
        // A duplicate is stored because the original still hangs under the old "Content", which is
        // replaced below.
        CoreJsonRef copy(JsonApi::JsonVariantDuplicate(given.get()));
        JsonApi::JsonVariantChildSetByName(content.get(), "Data", copy.get());
        SetParamInt("StorageType", 1);
    } else {
        const std::string zipped = ZText(ChangeStrToZipBase64(givenText.c_str()));
        // Zipping is the second chance: the upload is refused only if the packed text is still too
        // long.
        if (zipped.size() > kMaxContent)
            return RefuseTooLong(m_strParam, fileName.c_str());
        CoreJsonRef data = NewString(zipped);
        CoreJsonRef four(JsonApi::JsonVariantNewInteger(4));
        JsonApi::JsonVariantChildSetByName(content.get(), "Data", data.get());
        JsonApi::JsonVariantChildSetByName(content.get(), "StorageType", four.get());
        SetParamInt("StorageType", 4);
    }
    m_files.clear();
    Info().Member("Files").ForEach([&](const CoreJsonRef& file) { m_files.push_back(file.String()); });
    // Has to come after the last use of the old content and before SetContent, which would
    // otherwise put the file name into the object being thrown away.
    JsonApi::JsonVariantChildSetByName(Info().get(), "Content", content.get());
    CoreJsonRef file = NewString(fileName);
    SetContent("FileName", file.get());
    SetParam("FileName", fileName);
    const std::string indicatorPath = CloudIndicatorPath(m_pIAppCore, fileName);
    // The local copy holds the plain JSON even when the upload is zipped. A failed write is only
    // logged, since the request already carries the data.
    if (!clibReplaceFile(indicatorPath.c_str(), givenText.data(), givenText.size(), kUserFileMode))
        CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "写入文件失败(%s)", indicatorPath.c_str());
    SetParam("DataID", Record("DataID", 127));
    return 0;
}

// ---- running ----

int CCloudSyncTask::TaskRun()
{
    CORE_LOG(XLOG_INFO, "开始运行任务(DataType=%s,Title=%s,TaskType=%d)", Param("DataType").c_str(),
             Param("Title").c_str(), m_nTaskType);
    // Starts the chain of requests; the rest follows from OnAnswer. A result other than 0 means
    // that nothing is on its way.
    switch (m_nTaskType) {
    case 0:
        return UpFile();
    case 1:
    case 2:
        return DownCloudData(false);
    case 3:
        return DelCloudData();
    default:
        return 1;
    }
}

void CCloudSyncTask::OnAnswer(const std::string& cls, const std::string& func, const char* lpBody, unsigned nLength)
{
    // File transfers are told apart by job class, named requests by function name. The upload,
    // download and delete handlers record their outcome themselves, so their results are not used
    // here.
    int nResult = 0;
    if (cls == "CTAJob_TFSUpLoadEx") {
        // One file has been sent; UpFile continues with the next one or, after the last, with the
        // data itself.
        ++m_nFileIndex;
        nResult = UpFile();
    } else if (cls == "CTAJob_TFSDownLoadEx") {
        nResult = DownFileAns(func.c_str(), lpBody, nLength);
    } else if (func == "SHARE:clouddata") {
        UpCloudDataAns(func.c_str(), lpBody, nLength);
    } else if (func == "SHARE:queryclouddetail") {
        DownCloudDataAns(func.c_str(), lpBody, nLength);
    } else if (func == "SHARE:deleteclouddata") {
        DelCloudDataAns(func.c_str(), lpBody, nLength);
    } else if (func == "SHARE:querycloudver") {
        nResult = QueryCloudDataVerAns(func.c_str(), lpBody, nLength);
    }
    // If the follow-up request could not be sent, no further answer would arrive and the task
    // would wait for ever, so it ends here. A more exact error text set earlier is kept.
    if (nResult != 0 && !m_bTaskDone) {
        if (m_strErrInfo.empty())
            m_strErrInfo = GbkText("同步请求未能发出") + "(" + m_strTitle + ")";
        m_bTaskDone = true;
    }
}

int CCloudSyncTask::SendNamed(const char* lpszName, const std::string& body, const char* lpszLogFormat,
                              const char* lpszShown)
{
    // The format must take exactly two strings, the shown name and then the body.
    CoreLogLine(XLOG_INFO, 0, __LINE__, __FILE__, lpszLogFormat, lpszShown, body.c_str());
    ISession* pSession = m_pIMBClient ? m_pIMBClient->GetSession() : nullptr;
    kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob("CTAJob_InetTQL", m_dwTaskID, 5) : nullptr;
    // An empty body counts as a failure too. The job may already exist in that case, so it is
    // released before returning.
    if (!pJob || body.empty()) {
        if (pJob)
            pJob->Release();
        return 1;
    }
    pJob->Set("Name", lpszName);
    pJob->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    // Registers the title and type as being uploaded before the job goes out. UpCloudDataAns makes
    // the matching "PutSyncDataKey" call whether the upload worked or not.
    if (std::strcmp(lpszName, "SHARE:clouddata") == 0)
        m_pDataSvc->SetOpt("SetSyncDataKey", Param("Title").c_str(), m_nDataType);
    m_pDataSvc->SendJob(pJob, m_dwTaskID);
    // Gives up the reference obtained from CreateJob once the service has been handed the job.
    pJob->Release();
    return 0;
}

int CCloudSyncTask::SendFileJob(const char* lpszClass, const std::string& remote, const std::string& local)
{
    ISession* pSession = m_pIMBClient ? m_pIMBClient->GetSession() : nullptr;
    kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob(lpszClass, m_dwTaskID, 5) : nullptr;
    if (!pJob)
        return 1;
    // The order is remote name, then local path, for both directions. The answer reaches OnAnswer
    // under the job class given here.
    pJob->Set("TFSParam", remote.c_str(), local.c_str(), 0);
    m_pDataSvc->SendJob(pJob, m_dwTaskID);
    pJob->Release();
    return 0;
}

int CCloudSyncTask::UpFile()
{
    CORE_LOG(XLOG_INFO, "开始上传板块(%s)", m_strTitle.c_str());
    // Sends one file per call. With two files, index 0 and then 1 are sent, and at index 2 the
    // code falls through to the data request, which lists the remote names.
    if (!m_files.empty() && m_files.size() != m_nFileIndex) {
        if (!m_pIMBClient || !m_pIMBClient->GetSession())
            return 1;
        const std::string local = m_files[m_nFileIndex].substr(0, 259);
        CORE_LOG(XLOG_INFO, "上传文件(FileName=%s)", local.c_str());
        // An empty entry ends the file phase early and goes straight to the data.
        if (local.empty())
            return UpCloudData();
        const size_t slash = local.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? local : local.substr(slash + 1);
        const size_t dot = name.rfind('.');
        const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        // For account "u1" and local file "/tmp/a.b.txt" the remote name is
        // "CloudSource|u1|a.b.txt". DownFile takes such a name apart at the bars.
        const std::string remote =
            "CloudSource|" + Arg(m_pIMBClient->GetKIVID()) + "|" + base + "." + ext;
        if (m_remoteFiles.size() <= m_nFileIndex)
            m_remoteFiles.resize(m_nFileIndex + 1);
        // Stored at the same position as the local file, so that UpCloudData lists the names in
        // the order of m_files.
        m_remoteFiles[m_nFileIndex] = remote;
        return SendFileJob("CTAJob_TFSUpLoadEx", remote, local);
    }
    const int nChange = std::atoi(Record("Change", 15).c_str());
    const int nSync = std::atoi(Record("Sync", 15).c_str());
    const bool bForce = Info().Member("FroceUpAll").Bool(false);
    CORE_LOG(XLOG_INFO, "根据时间自动判断 Change=%d,Sync=%d,AutoSyncPriData=%d,FroceUpAll=%d", nChange, nSync,
             m_pDataSvc->AutoSync() ? 1 : 0, bForce ? 1 : 0);
    // A forced upload skips the check against the server's state below.
    if (bForce) {
        CORE_LOG(XLOG_INFO, "强制上传数据,手动调用时生效");
        return UpCloudData();
    }
    if (nChange == 1 && nSync == 0 && m_pDataSvc->AutoSync()) {
        const int64_t tLast = std::atol(Record("LastChangeTime", 31).c_str());
        const int64_t tNow = m_pDataSvc->GetServerTime();
        CORE_LOG(XLOG_INFO, "判断时间 Now=%s,LastChangeTime=%s,DataID=%s", CloudTimeText(tNow).c_str(),
                 CloudTimeText(tLast).c_str(), Param("DataID").c_str());
        // A change still not uploaded after more than 10 seconds may have been overtaken by
        // another device, so the server's item is queried first. A change at 1000 is uploaded
        // directly at 1010 and queried at 1011. Without an ID there is nothing to query.
        if (tNow - tLast > 10 && !Param("DataID").empty()) {
            CORE_LOG(XLOG_INFO, "版本数据修改后,10s 内没有上传成功,则判定先查版本,在上传");
            // The argument makes the query go by ID although the task type is still 0.
            return DownCloudData(true);
        }
        CORE_LOG(XLOG_INFO, "本地修改初次上传");
        return UpCloudData();
    }
    CORE_LOG(XLOG_INFO, "直接上传");
    return UpCloudData();
}

int CCloudSyncTask::UpCloudData()
{
    const std::string account = m_pDataSvc->AccountID();
    if (!CCloudSvc::CheckKIVID(account.c_str()))
        return 1;
    // Filled from the names UpFile collected; a task without files sends an empty array.
    CoreJsonRef files(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
    for (const std::string& remote : m_remoteFiles) {
        CoreJsonRef entry = NewString(remote);
        JsonApi::JsonVariantChildAdd(files.get(), entry.get());
    }
    SetContent("Files", files.get());
    // With no recorded change time atol gives 0, so the text is the local form of the 1970 start
    // date.
    CoreJsonRef changed = NewString(CloudTimeText(std::atol(Record("LastChangeTime", 31).c_str())));
    SetContent("LastChangeTime", changed.get());

    const int nFirm = Firm();
    const std::string oid = m_pDataSvc->OID();
    const std::string append = m_pDataSvc->AppendParam();
    std::string range = Param("UseRange");
    if (range.empty())
        range = "0";
    // For firm 1 the last title of a batch carries "End" in place of the range.
    if (nFirm == 1 && Param("Title") == m_pDataSvc->LastBatchTitle())
        range = "End";
    CSelfStockRequest request("SHARE:clouddata", kBigRequest);
    request.Set("DataType", Param("DataType"));
    request.Set("Title", Param("Title"));
    request.Set("Explain", Param("Explain"));
    request.Set("DetailType", Param("DetailType"));
    request.Set("Application", range);
    request.Set("KIVID", account);
    request.Set("PrivateFlag", Param("PrivateFlag"));
    request.Set("StorageType", Param("StorageType"));
    request.Set("DataID", Param("DataID"));
    if (!oid.empty() && nFirm == 16) {
        request.Set("OID", oid);
        IAppInfo* pInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
        request.Set("MachineInfo", Arg(pInfo ? pInfo->GetMachineInfo() : nullptr));
    }
    if (!append.empty())
        request.Set("AppendParam", append);
    // The recorded server version is sent when no local change is pending or for firm 15;
    // otherwise the field is empty. With Change 1 and firm 2 it is therefore empty.
    request.Set("Version",
                std::atoi(Record("Change", 15).c_str()) == 0 || nFirm == 15 ? Record("serverver", 63) : "");
    const std::string content = Param("Content");
    // Set reports failure when the content does not fit the request. The task is then finished on
    // the spot, and because m_bTaskDone is already set, OnAnswer does not add its own error text.
    if (!request.Set("Content", content)) {
        m_pDataSvc->SetOpt("PutSyncDataKey", Param("Title").c_str(), m_nDataType, m_strDataID.c_str());
        CORE_LOG(XLOG_INFO, "数据长度过长(GroupName= %s,Data=%s)", m_strPriKey.c_str(), content.c_str());
        SetRecordInt("ExceedMax", 1);
        m_pDataSvc->SetPriInfo(m_strPriKey.c_str(), 0, 1, Param("FileName").c_str());
        m_bTaskDone = true;
        return 1;
    }
    return SendNamed("SHARE:clouddata", request.Finish(), "上传数据(FileName=%s,Req=%s)", "SHARE:clouddata");
}

int CCloudSyncTask::UpCloudDataAns(const char* lpszFunc, const char* lpBody, unsigned nLength)
{
    // The body is cut at nLength or at the first zero byte, whichever comes first, so it need not
    // be terminated.
    CORE_LOG(XLOG_INFO, "上传数据应答(FileName=%s,Req=%s)", Arg(lpszFunc).c_str(),
             std::string(lpBody ? lpBody : "", lpBody ? strnlen(lpBody, nLength) : 0).c_str());
    CSelfStockAnswer answer;
    const bool bOpen = answer.Open("SHARE:clouddata", lpBody, nLength);
    const int nReturn = bOpen ? answer.ReturnNo() : -1;
    // Success needs an answer that opens, a return number of 0 and a first row. If one is missing,
    // the error branch runs and the status record keeps its old ID and version.
    if (bOpen && nReturn == 0 && answer.Row(1)) {
        m_strDataID = answer.Text("DataID", 64);
        // The field is looked up under this spelling first and under "Version" when that gives
        // nothing.
        std::string version = answer.Text("Verson", 32);
        if (version.empty())
            version = answer.Text("Version", 32);
        SetRecord("DataID", m_strDataID.c_str());
        SetRecord("serverver", version.c_str());
        SetRecord("LastSyncMD5", m_szMD5.data());
        m_pDataSvc->SetPriInfo(m_strPriKey.c_str(), 0, 1, Param("FileName").c_str());
        // For firm 1 the new ID is also written into the group list, in the record whose code
        // equals the title regardless of case.
        if (Firm() == 1) {
            const std::string path = m_pDataSvc->GetUserPath() + "blocknew.cfg";
            std::string bytes;
            ReadWholeFile(bytes, path.c_str());
            for (size_t i = 0; i < GroupRecordCount(bytes); ++i) {
                if (strcasecmp(GroupRecordCode(bytes, i).c_str(), m_strTitle.c_str()) == 0) {
                    char szID[8] = {};
                    std::snprintf(szID, sizeof szID, "%s", m_strDataID.c_str());
                    // The ID field is 8 bytes wide at offset 100 of a record; szID holds up to
                    // seven characters and zeros after them. For record 2 the write starts at 2 *
                    // kGroupRecordSize + 100.
                    std::memcpy(&bytes[i * kGroupRecordSize + 100], szID, sizeof szID);
                    // Through a side file: a full disk leaves the group list as it was, and its digest then
                    // stays that of the file as it is.
                    if (!clibReplaceFile(path.c_str(), bytes.data(), bytes.size(), kUserFileMode)) {
                        CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "写入文件失败(%s)", path.c_str());
                        bytes.clear();
                        ReadWholeFile(bytes, path.c_str());
                    }
                    break;
                }
            }
            char szMD5[33] = {};
            kiv::MD5_Buffer(bytes.data(), bytes.size(), szMD5);
            // Stored under the group list's own record, not this task's, because the bytes hashed
            // are those of that file.
            if (ILocalCfg* pCfg = m_pDataSvc->StatusCfg())
                pCfg->SetItemAttribute("PriChange/Status/blocknew.cfg_2", "LastSyncMD5", szMD5, -1, true);
            // SetRunParam checks this time, so another upload of the same key is ignored for a
            // short while.
            m_pDataSvc->SetDownTimeNow(m_strPriKey);
        }
    } else {
        const std::string error = bOpen ? answer.ErrMsg().substr(0, 63) : GbkText("应答格式错误");
        // An answer with return number 0 but no row still failed, so it is reported as -1 and
        // never as 0.
        const int nCode = nReturn == 0 ? -1 : nReturn;
        m_strErrInfo = error + "(" + std::to_string(nCode) + ")";
        CoreLogLine(XLOG_WARN, nCode, __LINE__, __FILE__, "同步数据(%s)失败[%s]", m_strParam.c_str(), error.c_str());
        m_pDataSvc->PostLocalAnswer("{}", nullptr, "", nCode, error.c_str(), true);
        m_pDataSvc->SetLastError(error);
        m_pDataSvc->SetPriInfo(m_strPriKey.c_str(), 0, 1, Param("FileName").c_str());
    }
    // Done after success and failure alike, to close the "SetSyncDataKey" call made when the
    // upload was sent.
    m_pDataSvc->SetOpt("PutSyncDataKey", Param("Title").c_str(), m_nDataType, m_strDataID.c_str());
    m_bTaskDone = true;
    return 0;
}

int CCloudSyncTask::DownCloudData(bool bByDataID)
{
    const std::string account = m_pDataSvc->AccountID();
    if (!CCloudSvc::CheckKIVID(account.c_str()))
        return 1;
    const std::string append = m_pDataSvc->AppendParam();
    CSelfStockRequest request("SHARE:queryclouddetail", kBigRequest);
    request.Set("KIVID", account);
    if (!append.empty())
        request.Set("AppendParam", append);
    // QueryType 0 asks for a single item by its ID. QueryType 1 asks for a list of data types,
    // with the versions already held locally as the condition.
    if (m_nTaskType == 1 || bByDataID) {
        request.Set("DataID", Param("DataID"));
        request.Set("QueryType", "0");
        request.Set("DataType", Param("DataType"));
    } else if (m_nTaskType == 2) {
        request.Set("DataType", Param("DataTypes"));
        request.Set("QueryType", "1");
        // A version list that does not fit stops the download, since a request without it would
        // misstate what is held locally.
        if (!request.Set("Condition", Param("DataVers")))
            return 1;
    }
    return SendNamed("SHARE:queryclouddetail", request.Finish(), "数据下载(FileName=%s,Req=%s)",
                     "SHARE:queryclouddetail");
}

int CCloudSyncTask::DelCloudData()
{
    const std::string account = m_pDataSvc->AccountID();
    if (!m_pIMBClient || !CCloudSvc::CheckKIVID(account.c_str()))
        return 1;
    const std::string append = m_pDataSvc->AppendParam();
    CSelfStockRequest request("SHARE:deleteclouddata", kSmallRequest);
    request.Set("DataID", Param("DataID"));
    request.Set("KIVID", account);
    if (!append.empty())
        request.Set("AppendParam", append);
    const std::string body = request.Finish();
    return SendNamed("SHARE:deleteclouddata", body, "删除数据(Req=%s,Data=%s)", "SHARE:deleteclouddata");
}

int CCloudSyncTask::DelCloudDataAns(const char*, const char* lpBody, unsigned nLength)
{
    // Set first, so that each of the early returns below leaves a finished task.
    m_bTaskDone = true;
    CSelfStockAnswer answer;
    const bool bOpen = answer.Open("SHARE:deleteclouddata", lpBody, nLength);
    // An answer that cannot be opened counts as -1 and so takes the failure path.
    const int nReturn = bOpen ? answer.ReturnNo() : -1;
    if (nReturn != 0) {
        // The record and its "DelFlag" stay, so the timer asks again.
        const std::string error = bOpen ? answer.ErrMsg().substr(0, 63) : GbkText("应答格式错误");
        m_strErrInfo = error + "(" + std::to_string(nReturn) + ")";
        CoreLogLine(XLOG_WARN, nReturn, __LINE__, __FILE__, "删除数据(%s)失败[%s]", m_strTitle.c_str(),
                    error.c_str());
        return 0;
    }
    CORE_LOG(XLOG_INFO, "删除数据(%s)相关缓存", m_strTitle.c_str());
    ILocalCfg* pCfg = m_pDataSvc->StatusCfg();
    if (!pCfg)
        return 0;
    // The status object is rebuilt without the item; the other records keep their order.
    const std::string key = CCloudSvc::GetPriKey(m_strTitle, m_nDataType);
    CoreJsonRef all = CoreJsonRef::Parse(ZText(pCfg->GetAllCfg()));
    CoreJsonRef change = all.Member("PriChange");
    if (change.Type() != JT_OBJECT)
        return 0;
    CoreJsonRef kept(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    change.Member("Status").ForEach([&](const CoreJsonRef& record) {
        // Copies each record except the one deleted, then swaps the new object in for the old
        // "Status" and writes the whole configuration back.
        if (key != record.Name())
            JsonApi::JsonVariantChildSetByName(kept.get(), record.Name(), record.get());
    });
    JsonApi::JsonVariantChildSetByName(change.get(), "Status", kept.get());
    pCfg->SetAllCfg(JsonCompactText(all.get()).c_str());
    // Flushed at once, so the deleted record does not return after a restart.
    pCfg->FlushCfg(true);
    return 0;
}

int CCloudSyncTask::QueryCloudDataVer()
{
    // Asks for the server's version and change date; the answer decides in QueryCloudDataVerAns
    // whether to upload or download.
    if (!m_pIMBClient || !m_pIMBClient->GetSession())
        return 1;
    CSelfStockRequest request("SHARE:querycloudver", kSmallRequest);
    request.Set("KIVID", m_pDataSvc->AccountID());
    request.Set("DataID", Param("DataID"));
    request.Set("Title", Param("Title"));
    request.Set("DataType", Param("DataType"));
    return SendNamed("SHARE:querycloudver", request.Finish(), "查询版本(FileName=%s,Req=%s)", "SHARE:querycloudver");
}

int CCloudSyncTask::QueryCloudDataVerAns(const char*, const char* lpBody, unsigned nLength)
{
    CSelfStockAnswer answer;
    std::string version;
    int64_t tCloud = 0;
    // If the answer cannot be read, tCloud stays 0. The comparison below then fails and the local
    // data is uploaded.
    if (answer.Open("SHARE:querycloudver", lpBody, nLength) && answer.Row(1)) {
        version = answer.Text("Version", 32);
        tCloud = CloudTimeValue(answer.Text("CloudDate", 32));
    }
    const int64_t tLocal = std::atol(Record("LastChangeTime", 31).c_str());
    // The server wins only if it is more than 10 seconds newer and its version differs from the
    // recorded one. With a local change at 1000, a server date of 1011 can lead to a download,
    // while 1010 always leads to an upload.
    if (tCloud - tLocal > 10 && version != Record("serverver", 63)) {
        CORE_LOG(XLOG_INFO, "服务器最后修改时间(%s)大于本地最新修改时间(%s),自动判断为下载服务器数据覆盖本地",
                 CloudTimeText(tCloud).c_str(), CloudTimeText(tLocal).c_str());
        // The task turns into a single download, which makes DownCloudData query by ID.
        m_nTaskType = 1;
        return DownCloudData(false);
    }
    return UpCloudData();
}

int CCloudSyncTask::DownFile()
{
    if (!m_pIMBClient || !m_pIMBClient->GetSession() || m_nFileIndex >= m_remoteFiles.size())
        return 1;
    const std::string remote = m_remoteFiles[m_nFileIndex].substr(0, 259);
    std::string slashed = remote;
    // Remote names are divided by bars, so "CloudSource|u1|a.txt" becomes "CloudSource/u1/a.txt"
    // and the last part, "a.txt", is the local name.
    for (char& c : slashed)
        if (c == '|')
            c = '/';
    const size_t slash = slashed.find_last_of('/');
    const std::string name = slash == std::string::npos ? slashed : slashed.substr(slash + 1);
    // The server names the file: only a bare name is written into the cache folder.
    if (!IsBareName(name.c_str()))
        return 1;
    // The cache path is joined without a separator and so has to end with one. A missing path
    // leaves the bare name.
    const std::string local =
        std::string(m_pIMBClient->GetCachePath() ? m_pIMBClient->GetCachePath() : "") + name;
    return SendFileJob("CTAJob_TFSDownLoadEx", remote, local);
}

int CCloudSyncTask::DownFileAns(const char*, const char*, unsigned)
{
    // Moves on by one file per answer. After the last one the remote names are posted to the app
    // as a JSON array and the task ends.
    ++m_nFileIndex;
    if (m_nFileIndex >= m_remoteFiles.size()) {
        IAppInfo* pInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
        CoreJsonRef files(JsonApi::JsonVariantNew(nullptr, nullptr, JT_ARRAY));
        for (const std::string& remote : m_remoteFiles) {
            CoreJsonRef entry = NewString(remote);
            JsonApi::JsonVariantChildAdd(files.get(), entry.get());
        }
        const std::string text = JsonCompactText(files.get());
        if (pInfo)
            pInfo->PostAppMsg(100, text.c_str(), static_cast<int32_t>(text.size()), 0, 0);
        m_bTaskDone = true;
        return 0;
    }
    // If the next download cannot be started, the 1 returned here makes OnAnswer end the task with
    // an error text.
    return DownFile();
}

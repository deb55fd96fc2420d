/*
 * Carries one stock list, group list or personal file through a sync between the local disk and
 * the server. TaskRun reads the local file and the stored status, picks a direction, and sends
 * either a download request or an upload. OnRecvAfter takes the answers and passes them to the
 * handler of the step, which updates file, status record and service flags. A large upload needs
 * two round trips: first the file job, then the named call that refers to it. A path that ends the
 * task does so through Complete, whose code and message go to the service.
 */
#include "SessionManager/DataService_FW/CDataSyncTask.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_FW/SelfStockIx.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "rorezavo/timedate.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "security/Md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

using namespace kiv::mobile;

namespace {

// The download request only carries names and a version, so it gets the small buffer; the upload
// request may hold the content itself.
constexpr size_t kQueryBufferSize = 1024;
constexpr size_t kUploadBufferSize = 8192;
// The largest value a uint16_t size can hold. DownSelfStockAns treats content of 65534 bytes or
// more as possibly cut.
constexpr uint16_t kContentFieldSize = 65535;
constexpr const char* kTaskDone = "数据同步完成";
constexpr const char* kTooManyStocks = "您的自选股数量超过限制，请删除部分后重试";
constexpr const char* kDataUpdated = "{\"DataType\":1}";
// Compared with GetQSID(): this firm sends its stored version even when the local data has
// changed, see RequestVersion.
constexpr int kFirmKeepsVersion = 15;
constexpr int kFirmWithMachineInfo = 16;

// Turns a null C string into an empty one, since building a std::string from null is undefined.
std::string Arg(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

std::string Md5Of(const std::string& bytes)
{
    char digest[33] = {};
    kiv::MD5_Buffer(bytes.data(), bytes.size(), digest);
    return digest;
}

// The body need not be terminated: the text ends at the first zero byte or after nLength bytes,
// whichever comes first.
std::string BodyText(const char* lpBody, unsigned nLength)
{
    return lpBody ? std::string(lpBody, strnlen(lpBody, nLength)) : std::string();
}

// The search resumes behind the inserted text, so a replacement is not scanned again: "\r\r\r"
// with "\r\r" to "\r\n" gives "\r\n\r". An empty "from" must not be passed, because it would match
// forever.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Names the request and answer field that holds the content. Group lists share "Personalized" with
// the personal files; only stock lists differ.
const char* ContentKey(int nType)
{
    return nType == TaskType_StockList ? "SelfStock" : "Personalized";
}

} // namespace

// Takes a session reference from the service, which the destructor gives back. A null item becomes
// an empty group name, and the status path is fixed here, so later status reads and writes go to
// the same record.
CSelfStockDS::CDataSyncTask::CDataSyncTask(TaskType nType, CSelfStockDS* pService, const std::string& path,
                                           const char* lpszItem, bool bForcedUp, bool bLocalChange, int nMergeDown)
    : m_pSelfStockDS(pService), m_strPath(path), m_bForcedUp(bForcedUp), m_bLocalChange(bLocalChange),
      m_strCurentGroup(Arg(lpszItem)), m_nMergeDown(nMergeDown), m_pIAppCore(pService->m_pIAppCore),
      m_pISession(pService->TakeSession()), m_nType(nType), m_strStatusPath(StatusPath(lpszItem))
{
    // Both kinds of slash count as separators: "user/vov.blk" gives "vov.blk", and a path without
    // a slash is taken whole.
    const size_t slash = path.find_last_of("/\\");
    m_strFileName = slash == std::string::npos ? path : path.substr(slash + 1);
    CORE_LOG(XLOG_INFO, "任务初始化(GroupName=%s,File=%s,ForceUp=%d,Change=%d,Merge=%d)", Item(), path.c_str(),
             bForcedUp, bLocalChange, nMergeDown);
    CORE_VERIFY(m_pIAppCore != NULL&&m_pISession != NULL);
}

CSelfStockDS::CDataSyncTask::~CDataSyncTask()
{
    if (m_pISession)
        m_pISession->Release();
}

// Reads a status value through a zero-filled buffer of nSize bytes and cuts it at the first zero
// byte. Without a config store the result is empty, which callers cannot tell from an empty value.
std::string CSelfStockDS::CDataSyncTask::Text(const char* lpszKey, uint16_t nSize)
{
    std::string text(nSize, '\0');
    ILocalCfg* pCfg = m_pSelfStockDS->m_pILocalCfgInfo;
    if (pCfg)
        pCfg->GetItemAttribute(m_strStatusPath.c_str(), lpszKey, text.data(), nSize, -1, false);
    return text.substr(0, strnlen(text.data(), text.size()));
}

// Gives 0 when there is no config store, so a missing store reads like flags that are not set.
int CSelfStockDS::CDataSyncTask::StatusInt(const char* lpszKey)
{
    ILocalCfg* pCfg = m_pSelfStockDS->m_pILocalCfgInfo;
    return pCfg ? pCfg->GetItemAttribute(m_strStatusPath.c_str(), lpszKey, -1, false) : 0;
}

// Does nothing when there is no config store; callers get no sign that the value was dropped.
void CSelfStockDS::CDataSyncTask::SetStatus(const char* lpszKey, const std::string& value, bool bFlush)
{
    if (ILocalCfg* pCfg = m_pSelfStockDS->m_pILocalCfgInfo)
        pCfg->SetItemAttribute(m_strStatusPath.c_str(), lpszKey, value.c_str(), -1, bFlush);
}

void CSelfStockDS::CDataSyncTask::SetStatus(const char* lpszKey, int nValue, bool bFlush)
{
    if (ILocalCfg* pCfg = m_pSelfStockDS->m_pILocalCfgInfo)
        pCfg->SetItemAttribute(m_strStatusPath.c_str(), lpszKey, nValue, -1, bFlush);
}

// Hands the task itself to the service. The callers here return afterwards without touching a
// member again; keep it that way when adding steps.
void CSelfStockDS::CDataSyncTask::Complete(int nCode, const char* lpszMessage)
{
    m_pSelfStockDS->TaskComplete(this, nCode, lpszMessage);
}

// On false the task has already been completed, so a caller must not call Complete a second time.
bool CSelfStockDS::CDataSyncTask::SendNamed(const char* lpszStep, const std::string& body)
{
    if (m_pSelfStockDS->SendNamedCall(GetProName(m_nType, lpszStep), body))
        return true;
    // Nothing went out: the task ends, so that the pass moves on instead of waiting for an answer.
    Complete(-1, GbkText("请求发送失败").c_str());
    return false;
}

// Keeps the file's bytes and their MD5 together. The digest is of the bytes as read, before
// UpSelfStockFile encodes m_content, so it can be compared with a later reading of the file.
void CSelfStockDS::CDataSyncTask::ReadContent()
{
    m_content.clear();
    ReadWholeFile(m_content, m_strPath.c_str());
    m_strLocalMD5 = Md5Of(m_content);
}

// Chooses between upload and download. The choice comes from ManualSyncDecision when automatic
// sync is off or a merge was asked for, and otherwise from AutoSyncDecision, which weighs times,
// versions and flags.
void CSelfStockDS::CDataSyncTask::TaskRun()
{
    // An account that does not sync ends with code 0 and the same 0, 1 marks as a finished
    // transfer, so nothing is sent for it.
    if (!IsSyncAccount(m_pSelfStockDS->GetUserID().c_str())) {
        m_pSelfStockDS->SetPriInfo(Item(), 0, 1, m_strFileName.c_str());
        Complete(0, GbkText("账户异常").c_str());
        return;
    }
    const std::string serverVer = Text("CurServerVer", 128);
    const std::string localVer = Text("serverver", 128);
    // When the service queries versions, compression is set per item in its status record;
    // otherwise the service's own flag holds for the task.
    m_bZip = m_pSelfStockDS->m_bQueryVer ? StatusInt("Zip") == 1 : m_pSelfStockDS->m_bZip;
    ReadContent();
    // Personal files detect a change by digest rather than relying on the caller's flag alone.
    // With no digest stored, the empty text differs from the MD5 and the file counts as changed.
    // The test can only set the flag, not clear it.
    if (m_nType == TaskType_Personalized) {
        char szLast[64] = {};
        if (ILocalCfg* pCfg = m_pSelfStockDS->m_pILocalCfgInfo)
            pCfg->GetItemAttribute(("SelfStock/" + m_strCurentGroup).c_str(), "LastSyncMD5", szLast, sizeof szLast,
                                   -1, false);
        if (strcasecmp(szLast, m_strLocalMD5.c_str()) != 0)
            m_bLocalChange = true;
    }
    CORE_LOG(XLOG_INFO, "版本号对比(LocalVer=%s,ServerVer=%s,LocalChange=%d,FroceUp=%d,MergeDown=%d,Size=%d)",
             localVer.c_str(), serverVer.c_str(), m_bLocalChange, m_bForcedUp, m_nMergeDown,
             static_cast<int>(m_content.size()));
    // After a version query, an empty server version is taken to mean that the server has no data.
    // The forced flag matters to the manual decision below; the automatic one gets the empty
    // version in its input instead.
    if (serverVer.empty() && m_pSelfStockDS->m_bQueryVer) {
        CORE_LOG(XLOG_INFO, "版本数据为空,上传本地数据");
        m_bForcedUp = true;
    }
    // A merge request goes this way even with automatic sync on, because the automatic decision
    // knows nothing of merging.
    if (!m_pSelfStockDS->m_bAutoSyncPriData || m_nMergeDown != 0) {
        if (ManualSyncDecision(localVer, serverVer, m_nMergeDown, m_bLocalChange, m_bForcedUp) == SyncAction::Upload)
            UpSelfStockFile();
        else
            DownSelfStock();
        return;
    }
    tagAutoSyncInput input;
    // The local time is stored as decimal seconds, the server's as date text, so they are
    // converted differently. A missing local time parses to 0 and thus looks very old.
    input.tLocal = static_cast<time_t>(std::strtoll(Text("LastChangeTime", 64).c_str(), nullptr, 10));
    const std::string serverTime = Text("CurSvcUpdateTime", 64);
    input.tServer = TimeFromString(serverTime.c_str());
    input.serverVer = serverVer;
    input.localVer = localVer;
    input.nChange = StatusInt("Change");
    input.nSync = StatusInt("Sync");
    input.bLocalFileHasData =
        IsFileExist((m_pSelfStockDS->GetUserPath() + "/" + m_strFileName).c_str()) && !m_content.empty();
    char szLocal[32] = {};
    TimeToString(input.tLocal, szLocal, sizeof szLocal);
    CORE_LOG(XLOG_INFO, "服务器最后修改时间(%s)本地最新修改时间(%s)nChange =%d,SYNC=%d", serverTime.c_str(), szLocal,
             input.nChange, input.nSync);
    switch (AutoSyncDecision(input)) {
    case AutoSyncCase::ServerNewer:
        CORE_LOG(XLOG_INFO, "服务器最后修改时间(%s)大于本地最新修改时间(%s),自动判断为下载服务器数据覆盖本地",
                 serverTime.c_str(), szLocal);
        m_nMergeDown = 0;
        DownSelfStock();
        break;
    case AutoSyncCase::LocalChanged:
        CORE_LOG(XLOG_INFO, "服务器最后修改时间(%s)小于本地最新修改时间(%s),自动判断为上传本地数据",
                 serverTime.c_str(), szLocal);
        UpSelfStockFile();
        break;
    // Downloading is harmless for equal data: the request names the stored version when "Change"
    // is 0, and an answer without rows ends the task without writing.
    case AutoSyncCase::NothingChanged:
        CORE_LOG(XLOG_INFO, "本地没修改,或自选股为空,判断为下载");
        DownSelfStock();
        break;
    }
}

// Withholds the version when local data has changed, except for firm 15. With "Change" 1 and firm
// 3 the result is empty; with "Change" 1 and firm 15, or with "Change" 0, it is the stored
// "serverver". Downloads and uploads both use it.
std::string CSelfStockDS::CDataSyncTask::RequestVersion()
{
    const int nQSID = m_pIAppCore ? m_pIAppCore->GetQSID() : 0;
    if (StatusInt("Change") != 0 && nQSID != kFirmKeepsVersion)
        return {};
    return Text("serverver", 64);
}

// Builds and sends the download request. A field that cannot be set is only logged, and the
// request still goes out.
void CSelfStockDS::CDataSyncTask::DownSelfStock()
{
    CSelfStockRequest request(GetProName(m_nType, "Down"), kQueryBufferSize);
    if (!request.Set("KIVID", m_pSelfStockDS->GetUserID()))
        CORE_LOG(XLOG_ERR, "%s %s", "IXReq.SetItemValue(\"KIVID\")", "Must be True");
    if (!request.Set("GroupName", m_strCurentGroup))
        CORE_LOG(XLOG_ERR, "%s %s", "IXReq.SetItemValue(\"GroupName\")", "Must be True");
    if (!request.Set("Version", RequestVersion()))
        CORE_LOG(XLOG_ERR, "%s %s", "IXReq.SetItemValue(\"Version\")", "Must be True");
    if (!m_pSelfStockDS->m_strAppendParam.empty())
        request.Set("AppendParam", m_pSelfStockDS->m_strAppendParam);
    const std::string body = request.Finish();
    CORE_LOG(XLOG_INFO, "下载(FileName=%s,Data=%s)", m_strFileName.c_str(), body.c_str());
    SendNamed("Down", body);
}

// Checks the answer in stages and leaves the file alone until all have passed: pending oversized
// upload, parsing, return code, rows, length, decompression. Only then are status and data
// written.
void CSelfStockDS::CDataSyncTask::DownSelfStockAns(const char* lpszFuncName, const char* lpBody, unsigned nLength)
{
    CORE_LOG(XLOG_INFO, "下载(FileName=%s,Data=%s)", m_strFileName.c_str(), BodyText(lpBody, nLength).c_str());
    ILocalCfg* pCfg = m_pSelfStockDS->m_pILocalCfgInfo;
    // UpSelfStockFile sets this flag when a list is too large to send. While it is set the
    // download is dropped, so the server's older list does not replace local data that never got
    // up.
    if (pCfg && pCfg->GetItemAttribute(StatusPath("vov").c_str(), "ExceedMax", -1, false) != 0) {
        CORE_LOG(XLOG_INFO, "有历史数据上传未完成,放弃同步,下载(FileName=%s,Data=%s)", m_strFileName.c_str(),
                 BodyText(lpBody, nLength).c_str());
        Complete(-1, GbkText("有历史数据上传未完成,放弃同步").c_str());
        return;
    }
    CSelfStockAnswer answer;
    if (!answer.Open(lpszFuncName, lpBody, nLength)) {
        Complete(-1, GbkText("应答数据无法解析").c_str());
        return;
    }
    if (answer.ReturnNo() != 0) {
        Complete(answer.ReturnNo(), answer.ErrMsg().c_str());
        return;
    }
    // An answer without rows is a success with nothing to store, not an error.
    if (answer.Rows() <= 0 || !answer.Row(1)) {
        Complete(0, GbkText(kTaskDone).c_str());
        return;
    }
    const std::string version = answer.Text("Version", 128);
    std::string content = answer.Text(ContentKey(m_nType), kContentFieldSize);
    const std::string deviceName = answer.Text("DeviceName", 128);
    std::string group = answer.Text("GroupName", 32);
    CoreJsonRef remark = CoreJsonRef::Parse(answer.Text("Remark", 256).c_str());
    const int nIFZip = answer.Long("IFZip");
    if (group.empty())
        group = m_strCurentGroup;
    if (content.size() >= kContentFieldSize - 1u) {
        Complete(-1, GbkText("下载数据过长").c_str()); // the field may have been cut: nothing partial is written
        return;
    }
    const bool bCompressed = IsCompressedDownload(m_nType, content, nIFZip);
    if (bCompressed) {
        std::string plain;
        // This one file gets the larger inflate buffer; the size limits what DecodeDownload may
        // produce.
        const size_t nOutput = m_strCurentGroup == "PriCS.dat" ? kInflateBufferSizeLarge : kInflateBufferSize;
        const DecodeResult result = DecodeDownload(content, nOutput, plain);
        if (result != DecodeResult::Ok) {
            Complete(-1, GbkText(result == DecodeResult::Base64TooLong ? "下载数据过长" : "解压失败").c_str());
            return;
        }
        content = plain;
    }
    SetStatus("DeviceName", deviceName, true);
    SetStatus("serverver", version, true);

    if (m_nType == TaskType_StockList) {
        // At most 43 bytes of the group name are used, so the file name has at most 47 with
        // ".blk".
        const std::string fileName = group.substr(0, 43) + ".blk";
        // A compressed list that inflates to nothing leaves the file alone; a plain empty one empties it.
        if (!bCompressed || !content.empty()) {
            // The merge text is taken before content is reused for the local file below; the two
            // must not change places.
            const std::string serverText = ReplaceAll(content, "\r\r", "\r\n");
            content = content.substr(0, strnlen(content.data(), content.size()));
            if (m_nMergeDown == 1) {
                ReadWholeFile(content, m_strPath.c_str());
                m_pSelfStockDS->m_bMerged =
                    MergeSelfStock(serverText, content, m_pSelfStockDS->m_bMergedAfterUp);
            }
            const bool bMerged = m_pSelfStockDS->m_bMerged;
            // A merge that changed the list marks it 1, 0 (changed, not synchronised), since the
            // server lacks the merged result; otherwise the marks are 0, 1.
            m_pSelfStockDS->SetPriInfo(group.c_str(), bMerged, !bMerged, fileName.c_str());
            if (IDataService* pCloud = m_pSelfStockDS->CloudService()) {
                CORE_LOG(XLOG_INFO, "自选股设置下载时间");
                pCloud->SetOpt("SetDownTime", group.c_str());
            }
            if (!CVOVFileCache::WriteWholeFile(m_strPath, content)) {
                Complete(-1, GbkText("保存文件失败").c_str());
                return;
            }
            // Set after the write and before the notice, so that whoever reacts to the notice
            // already finds the flag up.
            s_bInvalidVOVCacheData = true;
            if (IAppInfo* pInfo = m_pSelfStockDS->AppInfo())
                pInfo->PostAppMsg(100, kDataUpdated, static_cast<int32_t>(strlen(kDataUpdated)), 0, 0);
            // The merged list goes back to the server within the same task, which then ends with
            // the upload's answer. The file is read again because m_content and its MD5 still
            // describe the list before the merge.
            if (m_nMergeDown == 1 && m_pSelfStockDS->m_bMergedAfterUp && !m_pSelfStockDS->m_bAutoSyncPriData) {
                ReadContent();
                UpSelfStockFile();
                return;
            }
        }
    } else {
        // A personalized file is written only under its task's own name, whatever the answer's remark names.
        const std::string named = remark.Member("FileName").String();
        if (!named.empty() && named != m_strFileName)
            CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "下载文件名(%s)与任务(%s)不符,按任务保存",
                        named.c_str(), m_strFileName.c_str());
        // A group list is not saved as a file: each record creates a group in the service by name
        // and code.
        if (m_nType == TaskType_GroupList) {
            for (size_t i = 0; i < GroupRecordCount(content); ++i)
                m_pSelfStockDS->SetOpt("CreateGroup", GroupRecordName(content, i).c_str(),
                                       GroupRecordCode(content, i).c_str());
        } else if (!CVOVFileCache::WriteWholeFile(m_pSelfStockDS->GetUserPath() + m_strFileName, content)) {
            Complete(-1, GbkText("保存文件失败").c_str());
            return;
        }
        m_pSelfStockDS->SetPriInfo(m_strFileName.c_str(), 0, 1, m_strFileName.c_str());
    }
    SetStatus("LastSyncMD5", m_strLocalMD5, true);
    if (IAppInfo* pInfo = m_pSelfStockDS->AppInfo())
        pInfo->PostAppMsg(100, kDataUpdated, static_cast<int32_t>(strlen(kDataUpdated)), 0, 0);
    Complete(0, GbkText(kTaskDone).c_str());
}

// Encodes the content first and then picks the route by the encoded size, so compression can move
// a list from file transfer to a direct request.
void CSelfStockDS::CDataSyncTask::UpSelfStockFile()
{
    if (EncodeUpload(m_content, m_nType, m_bZip) == EncodeResult::LongerThanContent) {
        Complete(-1, GbkText("压缩后数据变大,放弃上传").c_str());
        return;
    }
    switch (UploadRouteOf(m_content.size(), m_nType)) {
    // Despite its name, UpSelfStockFileAns builds the upload request, so small content goes
    // straight there without a file job.
    case UploadRoute::Inline:
        UpSelfStockFileAns();
        return;
    case UploadRoute::Empty:
        if (m_pSelfStockDS->m_bAllowUpEmpty) {
            UpSelfStockFileAns();
            return;
        }
        m_pSelfStockDS->SetPriInfo(Item(), 0, 1, m_strFileName.c_str());
        Complete(0, GbkText("分组为空,不需要上传").c_str());
        return;
    // Too much data ends with code 0 and a message for the user. The "ExceedMax" mark left behind
    // stops later downloads in DownSelfStockAns.
    case UploadRoute::TooLarge:
        m_pSelfStockDS->SetPriInfo(Item(), 0, 1, m_strFileName.c_str());
        if (ILocalCfg* pCfg = m_pSelfStockDS->m_pILocalCfgInfo)
            pCfg->SetItemAttribute(StatusPath("vov").c_str(), "ExceedMax", 1, -1, true);
        Complete(0, GbkText(kTooManyStocks).c_str());
        return;
    case UploadRoute::FileTransfer:
        break;
    }
    const std::string localPath = Arg(m_pIAppCore ? m_pIAppCore->GetCachePath() : "") + "/" + m_strFileName;
    const std::string route = "memtrans|" + m_pSelfStockDS->GetUserID() + "_" + m_strCurentGroup + ".dat";
    // Removes a copy left from an earlier upload, so that the job cannot pick up old bytes.
    unlink(localPath.c_str());
    // This session reference is needed only to create the job and is released at once, whether or
    // not a job came back.
    ISession* pSession = m_pSelfStockDS->TakeSession();
    kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob("CTAJob_TFSUpLoadEx", 0, 5) : nullptr;
    if (pSession)
        pSession->Release();
    if (!pJob || !CVOVFileCache::WriteWholeFile(localPath, m_content)) {
        if (pJob)
            pJob->Release();
        Complete(-1, GbkText("请求发送失败").c_str());
        return;
    }
    pJob->Set("TFSParam", route.substr(0, 259).c_str(), localPath.c_str(), 0);
    CORE_LOG(XLOG_INFO, "文件方式同步(TFSParam:RoutePaht=%s,LocalPath=%s)", route.c_str(), localPath.c_str());
    // The task stays open here; the job's answer reaches OnRecvAfter, which sends the named call.
    // The local job reference is dropped after sending.
    m_pSelfStockDS->SendJob(pJob, 0);
    pJob->Release();
}

// Sends the named upload call, either directly for small or empty content or as the second step
// after a file job.
void CSelfStockDS::CDataSyncTask::UpSelfStockFileAns()
{
    CSelfStockRequest request(GetProName(m_nType, "UP"), kUploadBufferSize);
    const std::string userID = m_pSelfStockDS->GetUserID();
    if (!request.Set("KIVID", userID))
        CORE_LOG(XLOG_ERR, "%s %s", "IXReq.SetItemValue(\"KIVID\")", "Must be True");
    if (!request.Set("GroupName", m_strCurentGroup))
        CORE_LOG(XLOG_ERR, "%s %s", "IXReq.SetItemValue(\"GroupName\")", "Must be True");
    request.Set("DeviceName", Arg(m_pIAppCore ? m_pIAppCore->GetDeviceName() : ""));
    request.SetLong("IFZip", m_bZip ? 1 : 0);
    // OID and machine info go out only for firm 16, and only when the service has an OID.
    if (!m_pSelfStockDS->m_strOID.empty() && m_pIAppCore && m_pIAppCore->GetQSID() == kFirmWithMachineInfo) {
        request.Set("OID", m_pSelfStockDS->m_strOID);
        IAppInfo* pInfo = m_pSelfStockDS->AppInfo();
        request.Set("MachineInfo", Arg(pInfo ? pInfo->GetMachineInfo() : ""));
    }
    if (!m_pSelfStockDS->m_strAppendParam.empty())
        request.Set("AppendParam", m_pSelfStockDS->m_strAppendParam);
    char szTime[32] = {};
    TimeToString(static_cast<time_t>(std::strtoll(Text("LastChangeTime", 64).c_str(), nullptr, 10)), szTime,
                 sizeof szTime);
    // The remark carries the file name and change time as JSON; a download answer's remark is read
    // for the same "FileName" member.
    CoreJsonRef remark(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    CoreJsonRef file(JsonApi::JsonVariantNewString(m_strFileName.c_str()));
    CoreJsonRef time(JsonApi::JsonVariantNewString(szTime));
    JsonApi::JsonVariantChildSetByName(remark.get(), "FileName", file.get());
    JsonApi::JsonVariantChildSetByName(remark.get(), "LastChangeTime", time.get());
    request.Set("Remark", JsonCompactText(remark.get()));
    request.Set("Version", RequestVersion());
    bool bFits = true;
    // Content below the limit travels in the request. Otherwise "FID" names the transferred file
    // and must be built exactly like the route in UpSelfStockFile, or the server would look for
    // another file.
    if (m_content.size() < kInlineUploadLimit)
        bFits = request.Set(ContentKey(m_nType), m_content.substr(0, strnlen(m_content.data(), m_content.size())));
    else
        request.Set("FID", "memtrans|" + userID + "_" + m_strCurentGroup + ".dat");
    const std::string body = bFits ? request.Finish() : std::string();
    // Content that does not fit, or a request that cannot be finished, is treated as too many
    // stocks: "OutOffMax" is set and the task ends with code 0 without sending.
    if (body.empty()) {
        m_pSelfStockDS->SetPriInfo(Item(), 0, 1, m_strFileName.c_str());
        if (ILocalCfg* pCfg = m_pSelfStockDS->m_pILocalCfgInfo)
            pCfg->SetItemAttribute(StatusPath("vov").c_str(), "OutOffMax", 1, -1, true);
        Complete(0, GbkText(kTooManyStocks).c_str());
        return;
    }
    CORE_LOG(XLOG_INFO, "上传(FileName=%s,Req=%s)", m_strFileName.c_str(), body.c_str());
    // Announces the item to the cloud service before sending; UpSelfStockAns follows with
    // "PutSyncDataKey" and the new version.
    if (IDataService* pCloud = m_pSelfStockDS->CloudService()) {
        CORE_LOG(XLOG_INFO, "自选股设置下载时间");
        pCloud->SetOpt("SetSyncDataKey", Item(), 1);
    }
    SendNamed("UP", body);
}

void CSelfStockDS::CDataSyncTask::UpSelfStockAns(const char* lpszFuncName, const char* lpBody, unsigned nLength)
{
    CORE_LOG(XLOG_INFO, "上传(FileName=%s,Ans=%s)", m_strFileName.c_str(), BodyText(lpBody, nLength).c_str());
    CSelfStockAnswer answer;
    const bool bOpen = answer.Open(lpszFuncName, lpBody, nLength);
    // An answer that cannot be parsed counts as -1 and so takes the failure path below.
    const int nReturn = bOpen ? answer.ReturnNo() : -1;
    std::string version, group;
    if (nReturn == 0 && answer.Rows() > 0 && answer.Row(1)) {
        version = answer.Text("Version", 128);
        group = answer.Text("GroupName", 32);
    }
    // Runs for failed uploads too, then with an empty group and version.
    if (IDataService* pCloud = m_pSelfStockDS->CloudService()) {
        CORE_LOG(XLOG_INFO, "自选股设置下载时间");
        pCloud->SetOpt("PutSyncDataKey", group.c_str(), 1, version.c_str());
    }
    if (nReturn == 0) {
        SetStatus("serverver", version, false);
        SetStatus("LastSyncMD5", m_strLocalMD5, false);
        // Picks the name to mark: for a stock list the answer's group, or the task's own item when
        // the answer names none; for other types the file name.
        const std::string marked = m_nType == TaskType_StockList && !group.empty() ? group : m_strFileName;
        m_pSelfStockDS->SetPriInfo(m_nType == TaskType_StockList && group.empty() ? Item() : marked.c_str(), 0, 1,
                                   m_strFileName.c_str());
        Complete(0, GbkText(kTaskDone).c_str());
        return;
    }
    // Counts failures in the status record, so a stored 2 becomes 3. The stored version and digest
    // stay as they were.
    const int nFails = StatusInt("SyncFailTimes") + 1;
    SetStatus("SyncFailTimes", nFails, true);
    CORE_LOG(XLOG_INFO, "自选股上传失败次数(%d)", nFails);
    Complete(nReturn, (bOpen ? answer.ErrMsg() : GbkText("应答数据无法解析")).c_str());
}

// Routes an answer by job class and then by call name. The file job's answer leads to the second
// upload step, while classes and names not listed here are ignored and leave the task open.
void CSelfStockDS::CDataSyncTask::OnRecvAfter(kiv::rudiv::IJob*, const char* lpszClassName, const char* lpszFuncName,
                                              const char* lpBody, unsigned nLength, uint64_t)
{
    const std::string className = Arg(lpszClassName);
    const std::string funcName = Arg(lpszFuncName);
    if (className == "CTAJob_TFSUpLoadEx") {
        UpSelfStockFileAns();
        return;
    }
    if (className != "CTAJob_InetTQL")
        return;
    if (funcName == "VOV:DownSelfStock" || funcName == "VOV:DownPersonalized")
        DownSelfStockAns(lpszFuncName, lpBody, nLength);
    else if (funcName == "VOV:UpSelfStock" || funcName == "VOV:UpPersonalized")
        UpSelfStockAns(lpszFuncName, lpBody, nLength);
}

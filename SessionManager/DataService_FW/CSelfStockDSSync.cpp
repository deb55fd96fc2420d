// The synchronisation pass of the self-stock service: its start, the version queries, the order of its tasks and
// its end.

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/CDataSyncTask.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_FW/SelfStockIx.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "rorezavo/timedate.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace kiv::mobile;

namespace {

constexpr size_t kQueryBufferSize = 1024;
constexpr const char* kPassDone = "数据同步完成";

// Gives an empty string for null, because building or comparing a std::string from a null pointer
// is undefined.
std::string Arg(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

} // namespace

// Starts a pass by building its whole task list, then either asks for versions or runs the first
// task. A pass counts as under way while m_arSyncTask is not empty, and a call made then returns
// -1 and adds no tasks.
int32_t CSelfStockDS::Commit(uint64_t nID, const char* lpszText, uint64_t)
{
    CEntry entry(this);
    m_nJobData = nID;
    std::snprintf(m_szReserved, sizeof m_szReserved, "%s", Arg(lpszText).c_str());
    if (!m_arSyncTask.empty())
        return -1;
    const std::string userPath = GetUserPath();
    AddSyncTask(TaskType_StockList, userPath, "vov.blk", "vov");
    std::string groups;
    if (m_bIfSyncPri && ReadWholeFile(groups, (userPath + "blocknew.cfg").c_str())) {
        AddSyncTask(TaskType_GroupList, userPath, "blocknew.cfg", "blocknew.cfg");
        for (size_t i = 0; i < GroupRecordCount(groups); ++i) {
            const std::string code = GroupRecordCode(groups, i);
            // The code becomes part of a file name, so only a bare name is accepted. A rejected
            // one is logged and skipped, and the groups after it are still added.
            if (IsBareName(code.c_str()))
                AddSyncTask(TaskType_StockList, userPath, code + ".blk", code.c_str());
            else
                CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "非法名称(%s),拒绝操作", code.c_str());
        }
        if (GroupRecordCount(groups) > 0)
            m_bHasGroups = true;
    }
    if (m_bIfSyncPri) {
        if (m_strPriPath.empty())
            m_strPriPath = userPath;
        // Tasks run in the order they are added. With m_bIfSyncPri set and two valid groups A and
        // B in the list, the pass is vov, blocknew.cfg, A, B, PriGS.dat, PriCS.dat.
        AddSyncTask(TaskType_Personalized, m_strPriPath, "PriGS.dat", "PriGS.dat");
        AddSyncTask(TaskType_Personalized, m_strPriPath, "PriCS.dat", "PriCS.dat");
    }
    m_nCurPost = 0;
    // With m_bQueryVer set no task runs yet. QueryVerAns starts the first one when the answers are
    // in, and may append tasks before that.
    if (m_bQueryVer)
        QueryVer(TaskType_StockList);
    else
        RunCurrentTask();
    return 0;
}

void CSelfStockDS::AddSyncTask(TaskType nType, const std::string& folder, const std::string& fileName,
                               const char* lpszItem)
{
    CORE_LOG(XLOG_INFO, "添加同步任务(FileName=%s,GroupName=%s)", fileName.c_str(), Arg(lpszItem).c_str());
    int nChange = 0;
    if ((m_bAutoSyncPriData || m_bChangeMark) && m_pILocalCfgInfo)
        nChange = m_pILocalCfgInfo->GetItemAttribute(StatusPath(lpszItem).c_str(), "Change", -1, false);
    // One task per item: a name listed twice, or listed locally and also reported by the server,
    // keeps its first task.
    if (m_taskByItem.count(Arg(lpszItem)))
        return;
    m_arSyncTask.push_back(std::make_unique<CDataSyncTask>(nType, this, folder + fileName, lpszItem, m_bForceUp,
                                                           nChange != 0, m_nMergeDown));
    // The map holds plain pointers to tasks that m_arSyncTask owns, so the two must be emptied
    // together, as EndPass does.
    m_taskByItem[Arg(lpszItem)] = m_arSyncTask.back().get();
}

// True means that the job was created and handed to SendJob, not that the call succeeded. The
// session reference is given back on both paths, before the job is tested.
bool CSelfStockDS::SendNamedCall(const char* lpszName, const std::string& body)
{
    ISession* pSession = TakeSession();
    kiv::rudiv::IJob* pJob = pSession ? pSession->CreateJob("CTAJob_InetTQL", 0, 5) : nullptr;
    if (pSession)
        pSession->Release();
    if (!pJob)
        return false;
    pJob->Set("Name", lpszName);
    pJob->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    SendJob(pJob, 0);
    pJob->Release();
    return true;
}

void CSelfStockDS::QueryVer(TaskType nType)
{
    const char* lpszName = GetProName(nType, "QueryVer");
    CSelfStockRequest request(lpszName, kQueryBufferSize);
    char szVersion[64] = {};
    // The version sent is the one stored for "vov", whichever type is asked for. Without a
    // configuration it stays empty.
    if (m_pILocalCfgInfo)
        m_pILocalCfgInfo->GetItemAttribute(StatusPath("vov").c_str(), "serverver", szVersion, sizeof szVersion, -1,
                                           false);
    if (!request.Set("KIVID", GetUserID()))
        CORE_LOG(XLOG_ERR, "%s %s", "IXReq.SetItemValue(\"KIVID\")", "Must be True");
    if (nType == TaskType_StockList && !request.Set("GroupName", "vov"))
        CORE_LOG(XLOG_ERR, "%s %s", "IXReq.SetItemValue(\"GroupName\")", "Must be True");
    if (!m_strAppendParam.empty())
        request.Set("AppendParam", m_strAppendParam);
    if (!request.Set("Version", szVersion))
        CORE_LOG(XLOG_ERR, "%s %s", "IXReq.SetItemValue(\"Version\")", "Must be True");
    const std::string body = request.Finish();

    ISession* pSession = TakeSession();
    // The client is only looked up to see that the session belongs to one; SendNamedCall takes a
    // session of its own.
    IMBClient* pClient = pSession && m_pIAppCore ? m_pIAppCore->FindIMBClientBySession(pSession) : nullptr;
    if (pSession)
        pSession->Release();
    bool bSent = false;
    if (pClient) {
        CORE_LOG(XLOG_INFO, "版本查询QueryVer(FileName=%s,Req=%s)", lpszName, body.c_str());
        bSent = SendNamedCall(lpszName, body);
    }
    if (bSent)
        return;
    // A pass whose query cannot go out ends here, so that the next Commit can start again.
    PostLocalAnswer("{}", "SelfStockDS", "0", -1, GbkText("自选股服务异常,请退出重试").c_str(), true);
    EndPass();
}

// Stores the server's versions, adds tasks for items known only to the server, and then asks the
// second query or starts the run. A failed or empty answer skips the rows but still moves the pass
// on.
void CSelfStockDS::QueryVerAns(const char* lpszFuncName, const char* lpBody, unsigned nLength)
{
    const std::string funcName = Arg(lpszFuncName);
    CORE_LOG(XLOG_INFO, "同步任务QueryAns(FuncName=%s,Ans=%s)", funcName.c_str(),
             std::string(lpBody ? lpBody : "", lpBody ? strnlen(lpBody, nLength) : 0).c_str());
    const bool bStockQuery = funcName == "VOV:QueryVer";
    if (m_arSyncTask.empty())
        return; // the pass it belonged to is over
    CSelfStockAnswer answer;
    if (answer.Open(funcName.c_str(), lpBody, nLength) && answer.ReturnNo() == 0 && answer.Rows() > 0) {
        const std::string userPath = GetUserPath();
        for (unsigned row = 1; row <= static_cast<unsigned>(answer.Rows()) && answer.Row(row); ++row) {
            std::string name = answer.Text("GroupName", 32);
            // A row without a group name is taken to belong to the current task. While a pass is
            // still querying, that is task 0, "vov".
            if (name.empty() && m_nCurPost < m_arSyncTask.size())
                name = m_arSyncTask[m_nCurPost]->Item();
            const std::string version = answer.Text("Version", 128);
            std::string updateTime = answer.Text("UpdateTime", 64);
            CoreJsonRef remark = CoreJsonRef::Parse(answer.Text("Remark", 512).c_str());
            CoreJsonRef changed = remark.Member("LastChangeTime");
            // A LastChangeTime inside the remark takes precedence over the UpdateTime column,
            // unless it is missing or null.
            if (changed.get() && changed.Type() != JT_NULL)
                updateTime = changed.String();
            // This name comes from the answer and ends up in paths, so it is checked before
            // anything is stored under it.
            if (!IsBareName(name.c_str())) {
                CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "非法名称(%s),拒绝操作", name.c_str());
                continue;
            }
            if (m_pILocalCfgInfo) {
                const std::string path = StatusPath(name.c_str());
                m_pILocalCfgInfo->SetItemAttribute(path.c_str(), "Zip", m_bZip ? 1 : 0, -1, true);
                m_pILocalCfgInfo->SetItemAttribute(path.c_str(), "CurServerVer", version.c_str(), -1, true);
                m_pILocalCfgInfo->SetItemAttribute(path.c_str(), "CurSvcUpdateTime", updateTime.c_str(), -1, true);
            }
            if (m_taskByItem.count(name))
                continue;
            if (bStockQuery)
                AddSyncTask(TaskType_StockList, userPath, name + ".blk", name.c_str());
            else if (name == "blocknew.cfg")
                AddSyncTask(TaskType_GroupList, userPath, "blocknew.cfg", "blocknew.cfg");
        }
    }
    // The second query goes out only when there is more than "vov" to synchronise. Its answer has
    // another function name, so bStockQuery is false and control falls through to the run.
    if (bStockQuery && (m_bHasGroups || m_bIfSyncPri) && m_arSyncTask.size() > 1) {
        QueryVer(TaskType_Personalized);
        return;
    }
    RunCurrentTask();
}

void CSelfStockDS::RunCurrentTask()
{
    if (m_nCurPost < m_arSyncTask.size())
        m_arSyncTask[m_nCurPost]->TaskRun();
}

void CSelfStockDS::OnRecvAfter(kiv::rudiv::IJob* pJob, const char* lpszClassName, const char* lpszFuncName,
                               const char* lpBody, unsigned nLength, uint64_t nRequestID)
{
    CEntry entry(this);
    const std::string funcName = Arg(lpszFuncName);
    if (funcName == "VOV:QueryVer" || funcName == "VOV:QueryPersonalizedVer") {
        QueryVerAns(lpszFuncName, lpBody, nLength);
        return;
    }
    // Tasks run one at a time, so an answer that is not a version answer goes to the current task.
    // With no pass under way it is dropped.
    if (m_nCurPost < m_arSyncTask.size())
        m_arSyncTask[m_nCurPost]->OnRecvAfter(pJob, lpszClassName, lpszFuncName, lpBody, nLength, nRequestID);
}

// An error ends the whole pass, not just the running task. With three tasks queued, each of the
// three gets its SyncFailTimes raised by one, even if the first had already finished. A failed
// VOV.DeleteStockGroup leaves the pass alone.
bool CSelfStockDS::OnRecvError(kiv::rudiv::IJob*, const char*, const char* lpszFuncName, int, const char*,
                               uint64_t)
{
    if (Arg(lpszFuncName) == "VOV.DeleteStockGroup")
        return true;
    CEntry entry(this);
    for (const auto& pTask : m_arSyncTask) {
        const std::string path = StatusPath(pTask->Item());
        const int nFails =
            m_pILocalCfgInfo ? m_pILocalCfgInfo->GetItemAttribute(path.c_str(), "SyncFailTimes", -1, false) : 0;
        SetPriInfo(pTask->Item(), 1, 0, pTask->FileName().c_str());
        if (m_pILocalCfgInfo)
            m_pILocalCfgInfo->SetItemAttribute(path.c_str(), "SyncFailTimes", nFails + 1, -1, true);
    }
    EndPass();
    return false;
}

void CSelfStockDS::EndPass()
{
    for (auto& pTask : m_arSyncTask)
        m_retired.push_back(std::move(pTask)); // freed once no task code is on the stack
    // The list, the map and the index describe one pass and are reset together; the empty list is
    // what lets Commit start another.
    m_arSyncTask.clear();
    m_taskByItem.clear();
    m_nCurPost = 0;
}

// Moves the pass on by one task. A failing code is only logged and the next task still runs.
void CSelfStockDS::TaskComplete(CDataSyncTask* pTask, int nCode, const char* lpszMessage)
{
    const bool bCurrent = m_nCurPost < m_arSyncTask.size() && m_arSyncTask[m_nCurPost].get() == pTask;
    CORE_VERIFY(bCurrent);
    const std::string path = pTask ? pTask->Path() : std::string();
    CORE_LOG(XLOG_INFO, "同步任务(FileName=%s,Code=%d,Msg=%s)完成", path.c_str(), nCode, Arg(lpszMessage).c_str());
    if (nCode != 0)
        CoreLogLine(XLOG_WARN, nCode, __LINE__, __FILE__, "同步任务(FileName=%s,Code=%d,Msg=%s)失败", path.c_str(),
                    nCode, Arg(lpszMessage).c_str());
    if (!bCurrent)
        return; // a task of an ended pass: nothing of the pass is its to move on
    // The index has to move before RunCurrentTask, which starts whatever it points at; otherwise
    // the finished task would run again.
    ++m_nCurPost;
    if (m_nCurPost < m_arSyncTask.size()) {
        RunCurrentTask();
        return;
    }
    // Taken before EndPass empties the list. A pass of one task reports that task's own code and
    // message; a longer one reports 0 and the general text, with failures left to the log.
    const bool bSingle = m_arSyncTask.size() == 1;
    const std::string message = bSingle ? Arg(lpszMessage) : GbkText(kPassDone);
    m_bMerged = false;
    s_bInvalidVOVCacheData = true;
    EndPass();
    PostLocalAnswer("{}", "SelfStockDS", "0", bSingle ? nCode : 0, message.c_str(), true);
}

int32_t CSelfStockDS::OnTime(uint32_t nTimerID)
{
    {
        CEntry entry(this);
        if (nTimerID != m_nTimerID || !m_nTimerID || !m_pILocalCfgInfo)
            return 0;
        char szLast[64] = {};
        m_pILocalCfgInfo->GetItemAttribute("PriChange", "LastChangeTime", szLast, sizeof szLast, -1, false);
        const int nSync = m_pILocalCfgInfo->GetItemAttribute("PriChange", "Sync", -1, false);
        const time_t tLast = static_cast<time_t>(std::strtoll(szLast, nullptr, 10));
        // Waits until the last change has rested for longer than m_nSettleSeconds. With 30 seconds
        // and a change at 1000, a tick at 1030 does nothing and one at 1031 starts a pass. An
        // empty time parses as 0 and so counts as long settled.
        if (nSync == 1 || std::time(nullptr) - tLast <= static_cast<time_t>(m_nSettleSeconds))
            return 0;
        // AddSyncTask hands both values to the tasks it creates, so they must be set before
        // Commit. The block closes first because Commit makes a CEntry of its own.
        m_bForceUp = false;
        m_nMergeDown = 1;
    }
    Commit(0, "", 0);
    return 0;
}

// A download answer applied row by row: the cloud copy replaces the local item, is merged into it, or is left
// aside because the local copy is newer; files, status records and notices follow, and items that must go back to
// the server are marked for upload.

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/CCloudSvc.h"
#include "SessionManager/DataService_FW/CCloudSyncTask.h"
#include "SessionManager/DataService_FW/SelfStockIx.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/DataService_FW/ServiceFolders.h"
#include "rorezavo/textcodec.h"
#include "security/Md5.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

using namespace kiv::mobile;

namespace {

constexpr size_t kMergedLineMax = 13; // a cloud stock line of 14 characters or more is never added

// The stored length is used rather than a terminator, so bytes after an embedded zero are kept.
std::string ZText(const TClibStr& text)
{
    return std::string(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
}

// Scanning resumes after the inserted text, so a replacement is not searched again: when a pair of
// line ends becomes one, a run of three comes out as two. The pattern must not be empty, as an
// empty one would match again at each resume point.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A node as text: a string's value, anything else its compact JSON.
std::string NodeText(const CoreJsonRef& node)
{
    // A null node gives an empty string, so callers can test the result with empty().
    const enumJSONTYPE type = node.Type();
    if (type == JT_NULL)
        return "";
    return type == JT_STRING ? node.String() : JsonCompactText(node.get());
}

std::string Md5Text(const std::string& bytes)
{
    char szMD5[64] = {};
    kiv::MD5_Buffer(bytes.data(), bytes.size(), szMD5);
    return szMD5;
}

// The bytes of the group list carried by a content's "Data": zlib in Base64 around Base64.
std::string GroupListBytes(const std::string& data)
{
    const std::string base64 = ZText(ChangeZipBase64ToStr(data.c_str()));
    // Four Base64 characters carry three bytes, and 4 bytes are added as slack: 8 characters need
    // 6 bytes and get 10.
    std::vector<unsigned char> bytes(base64.size() * 3 / 4 + 4, 0);
    const int n = Base64DecodeBinary(base64.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    return n > 0 ? std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(n)) : std::string();
}

bool IsIgnoredTitle(const std::string& title)
{
    return IsUnmarkedListCode(title.c_str()); // "zjll", "JY_WDCC", "hqggzjll"
}

} // namespace

bool CCloudSyncTask::MergeSelfStock(const std::string& cloudText, std::string& local)
{
    // Only lines short enough to be keyed with their line end take part; the list merge does the rest.
    std::string shortLines;
    size_t start = 0;
    for (size_t end = cloudText.find("\r\n"); end != std::string::npos; end = cloudText.find("\r\n", start)) {
        // The length excludes the line end: 13 characters pass and are copied together with their
        // CR and LF, 14 are dropped.
        if (end - start <= kMergedLineMax)
            shortLines.append(cloudText, start, end - start + 2);
        start = end + 2;
    }
    std::string tail = cloudText.substr(start);
    // Text after the last line end is a line too. Stray CR or LF bytes are stripped so that it
    // gets exactly one line end, and an empty tail adds nothing.
    while (!tail.empty() && (tail.back() == '\r' || tail.back() == '\n'))
        tail.pop_back();
    if (!tail.empty() && tail.size() <= kMergedLineMax)
        shortLines += tail + "\r\n";
    // The leading :: is needed because this member hides the free function of the same name.
    return ::MergeSelfStock(shortLines, local, false);
}

// The name is joined to the user path as it stands, so the caller must pass a bare one. On false,
// ApplyRow returns before it touches the status record, and the old version stays recorded.
bool CCloudSyncTask::WriteUserBytes(const std::string& fileName, const std::string& bytes)
{
    const std::string path = m_pDataSvc->GetUserPath() + fileName;
    // Through a side file: a full disk leaves the user's list as it was, never cut or empty.
    const bool bWritten = clibReplaceFile(path.c_str(), bytes.data(), bytes.size(), kUserFileMode);
    if (!bWritten) {
        CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "写入文件失败(%s)", path.c_str());
        m_strErrInfo = GbkText("写入文件失败") + "(" + fileName + ")";
    }
    return bWritten;
}

int CCloudSyncTask::DownCloudDataAns(const char*, const char* lpBody, unsigned nLength)
{
    ILocalCfg* pCfg = m_pDataSvc->StatusCfg();
    const int nForce = Info().Member("FroceDownAll").Int(0);
    // Read before the flag is set further down, so this answer still counts as the first run for
    // its rows and for ReUpLocalGroup. Without a config the run counts as first.
    const bool bFirstRun = !pCfg || pCfg->GetItemAttributeEx("Public", "FistRun", 0, -1, false) == 0;
    // The body is bounded by nLength and may lack a terminator, so strnlen limits the log excerpt
    // to 512 bytes at most.
    const std::string shown(lpBody ? lpBody : "", lpBody ? strnlen(lpBody, std::min<size_t>(nLength, 512)) : 0);
    CORE_LOG(XLOG_INFO, "数据下载应答(FileName=%s,ForceDown=%d,FirstRun=%d,Ans=%s)", "SHARE:queryclouddetail", nForce,
             bFirstRun ? 1 : 0, shown.c_str());
    std::set<std::string> seen;
    bool bOneItem = false;
    m_remoteFiles.clear();
    CSelfStockAnswer answer;
    const bool bOpen = answer.Open("SHARE:queryclouddetail", lpBody, nLength);
    const int nReturn = bOpen ? answer.ReturnNo() : -1;
    if (nReturn != 0) {
        const std::string error = bOpen ? answer.ErrMsg().substr(0, 63) : GbkText("应答格式错误");
        m_strErrInfo = error + "(" + std::to_string(nReturn) + ")";
        CoreLogLine(XLOG_WARN, nReturn, __LINE__, __FILE__, "数据下载失败(%s)[%s]", m_strParam.c_str(),
                    shown.c_str());
        if (m_nTaskType == 2)
            m_pDataSvc->FirstSyncFailed();
    } else {
        // Reloads the cached group list before the rows are handled; ApplyRow then calls
        // IFBlockFile without a reload and works from this copy.
        m_pDataSvc->IFBlockFile("", true);
        const int nTotal = answer.Rows();
        // The rows are collected before the first is applied, because RemoveErrorBlock has to see
        // the whole set. Row numbers start at 1.
        std::vector<tagCloudRow> rows;
        for (unsigned n = 1; answer.Row(n); ++n) {
            tagCloudRow row;
            row.nDataType = static_cast<int>(std::atol(answer.Text("DataType", 128).c_str()));
            row.content = answer.Text("Content", 32768);
            row.dataID = answer.Text("DataID", 64);
            row.version = answer.Text("Version", 32);
            row.title = answer.Text("Title", 64);
            row.explain = answer.Text("Explain", 256);
            row.nStorageType = answer.Long("StorageType");
            row.cloudDate = answer.Text("CloudDate", 32);
            rows.push_back(std::move(row));
        }
        // Cleaning comes before applying: it drops the status records of items the cloud does not
        // list, and ApplyRow then works on the table that remains.
        if (nForce == 2)
            RemoveErrorBlock(rows, nTotal, true);
        for (const tagCloudRow& row : rows)
            ApplyRow(row, nTotal, nForce, bFirstRun, seen);
        bOneItem = rows.size() == 1 && m_nTaskType != 2;
        if (nTotal >= 0)
            m_pDataSvc->PostLocalAnswer("{}", "CloudDownAll", GbkText("同步完成").c_str(), 0, "", false);
        if (m_nTaskType == 2)
            m_pDataSvc->FirstSyncDone();
        // With auto sync off, ApplyRow does not mark a kept local copy for upload, so after a
        // forced merge the upload is started here instead.
        if (nForce == 1 && !m_pDataSvc->AutoSync()) {
            CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "手动模式下, 合并下载后,上传一次[iFroceDownAll =%d]", 1);
            m_pDataSvc->UpAllData(false, true);
        }
    }
    m_pDataSvc->FirstSyncAnswered();
    if (pCfg)
        pCfg->SetItemAttribute("Public", "FistRun", 1, -1, true);
    ReUpLocalGroup(bFirstRun, nForce, seen);
    // One item fetched by its id brings its files along; the task ends when the last has come (or cannot be
    // asked for).
    m_nFileIndex = 0;
    // A result of 0 means a file answer is still to come: the task stays unfinished, and
    // RunNextAns keeps it in the table for that answer.
    if (bOneItem && !m_remoteFiles.empty() && DownFile() == 0)
        return 0;
    if (bOneItem && !m_remoteFiles.empty() && m_strErrInfo.empty())
        m_strErrInfo = GbkText("文件下载未能发出") + "(" + m_strTitle + ")";
    m_bTaskDone = true;
    return 0;
}

// Checks the name, reads the status record, parses the content, chooses between cloud copy, merge
// and local copy, then notifies and records. bKeepLocal carries the choice to the end and means
// that the local side still has to reach the server. A return before the recording step leaves the
// stored version and marks as they were.
void CCloudSyncTask::ApplyRow(const tagCloudRow& row, int nTotal, int nForce, bool bFirstRun,
                              std::set<std::string>& seen)
{
    // The title names the status record and, for blocks, a file: only a bare name is taken.
    if (!IsBareName(row.title.c_str())) {
        CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "非法数据名称(%s),忽略", row.title.c_str());
        return;
    }
    const std::string key = CCloudSvc::GetPriKey(row.title, row.nDataType);
    const std::string path = "PriChange/Status/" + key;
    m_strTitle = row.title;
    std::string noticeTitle = row.title;
    m_strDataID = row.dataID;
    // Entered before the content is looked at, so a row that is ignored or cannot be parsed still
    // counts as present on the server and ReUpLocalGroup does not report it as missing there.
    seen.insert(key);
    if (IsIgnoredTitle(row.title))
        return;
    ILocalCfg* pCfg = m_pDataSvc->StatusCfg();
    auto record = [&](const char* lpszName) {
        char szValue[64] = {};
        if (pCfg)
            pCfg->GetItemAttribute(path.c_str(), lpszName, szValue, 32, -1, false);
        return std::string(szValue);
    };
    // A nonzero ExceedMax holds the row back, so the local data is not overwritten. SetPriInfo
    // resets it to 0 when it records the next local change.
    if (std::atol(record("ExceedMax").c_str()) != 0) {
        CORE_LOG(XLOG_INFO, "有历史数据上传未完成,放弃同步,下载(FileName=%s,Data=%s)", path.c_str(),
                 row.content.c_str());
        return;
    }
    // The text is first parsed as received and repaired only if that fails, since the replacements
    // would damage valid strings holding the same characters. The repair unquotes objects sent as
    // strings: {"Data":"{"a":1}"} becomes {"Data":{"a":1}}, and NodeText turns the inner object
    // back into text.
    CoreJsonRef content = [&] {
        CoreJsonRef parsed = CoreJsonRef::Parse(row.content);
        if (!parsed.IsNull())
            return parsed;
        std::string repaired = row.content;
        if (row.nDataType == 0)
            ReplaceAll(repaired, "\\s", "|");
        ReplaceAll(repaired, "\"{", "{");
        ReplaceAll(repaired, "}\"", "}");
        return CoreJsonRef::Parse(repaired);
    }();
    if (content.IsNull()) {
        CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "数据解析失败(Data=%s)", row.content.c_str());
        return;
    }
    const std::string data = NodeText(content.Member("Data"));
    // Refilled for each row, so after the row loop it belongs to the last one parsed.
    // DownCloudDataAns therefore uses it only when the answer had a single row.
    m_remoteFiles.clear();
    content.Member("Files").ForEach([&](const CoreJsonRef& file) { m_remoteFiles.push_back(file.String()); });
    CoreJsonRef changed = content.Member("LastChangeTime");
    const std::string cloudTime = changed.IsNull() ? row.cloudDate : changed.String();
    const int64_t tServer = CloudTimeValue(cloudTime);
    const int64_t tLocal = std::atol(record("LastChangeTime").c_str());
    const std::string localVer = record("serverver");
    const int nChange = std::atoi(record("Change").c_str());
    const int nSync = std::atoi(record("Sync").c_str());
    const bool bAutoSync = m_pDataSvc->AutoSync();
    const bool bMerge = nForce != 0 || bFirstRun;
    // The two flags differ for nForce 2 outside a first run: local lists are then merged only if
    // they are marked as changed and auto sync is on, and are replaced by the cloud copy
    // otherwise.
    const bool bMergeAlways = nForce == 1 || bFirstRun;
    // A later time alone is not enough: server time 200 against local time 100 is not newer if
    // that version is already the recorded one.
    const bool bCloudNewer = tServer > tLocal && tServer > 0 && row.version != localVer;
    CloudJson notice;
    notice.Int("DataType", row.nDataType);
    CORE_LOG(XLOG_INFO, "数据下载Item(Title=%s,strKey=%s,SvrUpdateTime=%s,LastChangeTime=%s,Change=%d,Sunc=%d)",
             row.title.c_str(), key.c_str(), cloudTime.c_str(), CloudTimeText(tLocal).c_str(), nChange, nSync);

    bool bKeepLocal = false;
    bool bWrote = false;
    std::string written;
    const std::string fileName = NodeText(content.Member("FileName"));
    auto localFile = [&](const std::string& name, std::string& bytes) {
        return ReadWholeFile(bytes, (m_pDataSvc->GetUserPath() + name).c_str());
    };
    auto write = [&](const std::string& name, const std::string& bytes) {
        if (!WriteUserBytes(name, bytes))
            return false;
        // Remembered after a good write only, because the hash of these bytes becomes LastSyncMD5.
        written = bytes;
        bWrote = true;
        return true;
    };
    // Packed data that does not unpack would overwrite the local copy with nothing.
    auto unpackFailed = [&](const std::string& unpacked) {
        // Empty Data passes, since an empty result is then the real content and not a failed
        // unpack.
        if (data.empty() || !unpacked.empty())
            return false;
        CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "数据解压失败(Title=%s)", row.title.c_str());
        return true;
    };
    if (row.nDataType >= 3 && row.nDataType <= 5) {
        const std::string cloud = row.nStorageType == 4 ? ZText(ChangeZipBase64ToStr(data.c_str())) : data;
        if (row.nStorageType == 4 && unpackFailed(cloud))
            return;
        // Without a file name nothing is written for types 3 to 5, but the notice and the status
        // record still follow.
        if (!fileName.empty()) {
            // A server-chosen name is written only when it is bare, so inside the user folder.
            if (!IsBareName(fileName.c_str())) {
                CoreLogLine(XLOG_WARN, -1, __LINE__, __FILE__, "非法文件名(%s),忽略", fileName.c_str());
                return;
            }
            std::string local;
            const bool bExists = localFile(fileName, local);
            // Type 3 alone is merged line by line; types 4 and 5 go on to the choice between local
            // and cloud even in a forced download.
            if (row.nDataType == 3 && bMerge) {
                std::string working = cloud;
                if (bMergeAlways || (nChange == 1 && bAutoSync)) {
                    // c_str() cuts the text at its first zero byte, and the local side is compared
                    // the same way. The pattern replaced next is the spelled-out escape sequence
                    // with its backslashes, not real line ends.
                    std::string cloudText = cloud.c_str();
                    ReplaceAll(cloudText, "\\r\\n\\r\\n", "\\r\\n");
                    localFile(fileName, working);
                    // The comparison has to precede the merge, which changes working. A local list
                    // that is not empty and differs must go back to the server; an empty one sets
                    // no mark.
                    if (!working.empty() && std::string(working.c_str()) != cloudText) {
                        bKeepLocal = true;
                        CORE_LOG(XLOG_INFO, "合并下载,上传一次(Change=%d,Sync=%d,FirstRun=%d,FroceDownAll=%d)", nChange,
                                 nSync, bFirstRun ? 1 : 0, nForce);
                    }
                    MergeSelfStock(cloudText, working);
                }
                if (!write(fileName, working))
                    return;
                CORE_LOG(XLOG_INFO, "板块数据从云端合并更新(%s)", row.title.c_str());
            } else if (!bCloudNewer && nChange == 1 && nSync == 0 && bExists && !local.empty()) {
                // Here the local change is unsent and the cloud copy is not newer, so the file is
                // left alone. A missing or empty local file does not qualify and is overwritten in
                // the last branch.
                bKeepLocal = true;
                CORE_LOG(XLOG_INFO, "在和服务器同步之前,本地修改了数据,且是最后修改的,则上传一次");
            } else {
                if (!write(fileName, cloud))
                    return;
                CORE_LOG(XLOG_INFO, "板块数据从云端覆盖更新(%s)", row.title.c_str());
            }
            // A downloaded block that the group list does not know would have a file but no entry,
            // so the self-stock service is asked to create the group. With the generic Explain
            // text the title becomes the group name, otherwise Explain itself.
            if (nForce == 1 && row.nDataType == 3 && !m_pDataSvc->IFBlockFile(row.title.c_str(), false)) {
                if (IDataService* pSelf = m_pDataSvc->SelfStock()) {
                    const bool bPlain = row.explain == GbkText("板块信息");
                    pSelf->SetOpt("CreateGroup", bPlain ? row.title.c_str() : row.explain.c_str(), "");
                }
            }
        }
    } else if (row.nDataType == 2) {
        const std::string cloud = GroupListBytes(data);
        if (unpackFailed(cloud))
            return;
        std::string local;
        const bool bExists = localFile("blocknew.cfg", local);
        // Without merging, a newer cloud list wins even over an unsent local change. If it is not
        // newer, the local change is kept, and a list with no such change is replaced.
        if (!bMerge) {
            if (bCloudNewer) {
                CORE_LOG(XLOG_INFO, "分组数据从云端更新");
                if (!write("blocknew.cfg", cloud))
                    return;
            } else if (nChange == 1 && nSync == 0 && bExists && !local.empty()) {
                bKeepLocal = true;
                CORE_LOG(XLOG_INFO, "在和服务器同步之前,本地修改了数据, 且是最后修改的,则上传一次");
            } else {
                CORE_LOG(XLOG_INFO, "分组数据从云端更新Ex");
                if (!write("blocknew.cfg", cloud))
                    return;
            }
        } else if (!bMergeAlways && !(nChange == 1 && bAutoSync)) {
            CORE_LOG(XLOG_INFO, "分组数据从云端更新");
            if (!write("blocknew.cfg", cloud))
                return;
        } else {
            // Any difference sets the upload mark, even when the cloud merely has more groups than
            // the local file.
            if (cloud != local) {
                bKeepLocal = true;
                CORE_LOG(XLOG_INFO, "分组数据合并,则上传一次(Change=%d,Sync=%d,FirstRun=%d,FroceDownAll=%d)", nChange,
                         nSync, bFirstRun ? 1 : 0, nForce);
            }
            const size_t nLocal = GroupRecordCount(local);
            // A copy of the records held before the loop, because local grows while the loop runs.
            // With local groups A, B and cloud groups B, C, B is found and skipped, C is appended,
            // and the result is A, B, C.
            const std::string before = local.substr(0, nLocal * kGroupRecordSize);
            for (size_t i = 0; i < GroupRecordCount(cloud); ++i) {
                if (FindGroupRecord(before, GroupRecordCode(cloud, i)) >= 0)
                    continue;
                local.append(cloud, i * kGroupRecordSize, kGroupRecordSize);
                if (nLocal >= 1)
                    bKeepLocal = true;
            }
            CORE_LOG(XLOG_INFO, "分组数据本地和云端合并更新(bMerge=%d)", bKeepLocal ? 1 : 0);
            if (!write("blocknew.cfg", local))
                return;
        }
    } else if (row.nDataType == 0) {
        // The cloud time must be known and strictly older; at equal times the cloud copy is used.
        if (nChange == 1 && nSync == 0 && tServer > 0 && tServer < tLocal) {
            bKeepLocal = true;
            CORE_LOG(XLOG_INFO, "在和服务器同步之前,本地修改了数据, 且是最后修改的,则上传一次(Title=%s)",
                     row.title.c_str());
        } else {
            // The part after the last underscore becomes nSet and the rest the notice title: MA_2
            // gives nSet 2 and title MA. A title without an underscore keeps nSet 0.
            std::string nSet = "0";
            const size_t cut = m_strTitle.rfind('_');
            if (cut != std::string::npos) {
                nSet = m_strTitle.substr(cut + 1);
                noticeTitle = m_strTitle.substr(0, cut);
            }
            notice.Text("nSet", nSet);
            // This type writes no file here: its data travels in the notice, and LastSyncMD5 is
            // therefore stored empty.
            notice.Text("Data", row.nStorageType == 4 ? ZText(ChangeZipBase64ToStr(data.c_str())) : data);
            CORE_LOG(XLOG_INFO, "更新指标数据(Title=%s)", noticeTitle.c_str());
        }
    }

    CORE_LOG(XLOG_INFO, "设置自选股缓存失效");
    if (IDataService* pSelf = m_pDataSvc->SelfStock())
        pSelf->SetOpt("InvalidVOVCacheData");
    notice.Int("TotalItem", nTotal).Text("Title", noticeTitle).Text("TipInfo", GetTipInfo(row.nDataType));
    // A kept row of type 0 has put no data into the notice, so nothing is posted for it.
    if (!(row.nDataType == 0 && bKeepLocal)) {
        IAppInfo* pInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
        const std::string text = notice.Str();
        if (pInfo)
            pInfo->PostAppMsg(100, text.c_str(), static_cast<int32_t>(text.size()), 0, 0);
    }
    // DataID and version are recorded even when the local copy is kept, so the same cloud version
    // no longer counts as newer. After a merge the hash is that of the merged bytes, not of the
    // cloud's.
    if (pCfg) {
        pCfg->SetItemAttribute(path.c_str(), "DataID", row.dataID.c_str(), -1, false);
        pCfg->SetItemAttribute(path.c_str(), "serverver", row.version.c_str(), -1, false);
        pCfg->SetItemAttribute(path.c_str(), "LastSyncMD5", bWrote ? Md5Text(written).c_str() : "", -1, true);
    }
    if (!bKeepLocal) {
        // The record is written first, then the download time. For the next three seconds
        // SetPriInfo ignores changes reported for this key, so the effects of this download are
        // not taken for a user's edit.
        m_pDataSvc->SetPriInfo(key.c_str(), 0, 1, fileName.c_str());
        m_pDataSvc->SetDownTimeNow(key);
    } else if ((nForce == 0 || nForce == 1) && bAutoSync) {
        // Marks the kept copy as changed and not yet synced. With auto sync off, or with nForce 2,
        // the record keeps the marks it had.
        m_pDataSvc->SetPriInfo(key.c_str(), 1, 0, fileName.c_str());
    }
}

void CCloudSyncTask::RemoveErrorBlock(const std::vector<tagCloudRow>& rows, int nTotal, bool bClean)
{
    CORE_LOG(XLOG_INFO, "执行数据清理逻辑(%d)", bClean ? 1 : 0);
    ILocalCfg* pCfg = m_pDataSvc->StatusCfg();
    // An answer without items must stop here, or the cleaning would empty nearly the whole status
    // table.
    if (nTotal <= 0 || !pCfg)
        return;
    CoreJsonRef all = CoreJsonRef::Parse(ZText(pCfg->GetAllCfg()));
    CoreJsonRef status = all.Member("PriChange").Member("Status");
    CoreJsonRef kept(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    auto keep = [&](const std::string& key) {
        CoreJsonRef current = status.Member(key.c_str());
        if (!current.IsNull())
            JsonApi::JsonVariantChildSetByName(kept.get(), key.c_str(), current.get());
    };
    // This record survives even when the cloud sent no row for it.
    keep("vov_1");
    auto queueDelete = [&](const tagCloudRow& row) {
        const std::string desc =
            CloudJson().Text("Title", row.title).Int("DataType", 3).Text("DataID", row.dataID).Str();
        // SetOwnOpt reads these arguments back untyped, so they must be exactly a text and an int,
        // in this order.
        m_pDataSvc->SetOpt("AddSyncTask", desc.c_str(), 3);
    };
    // The cloud's group list is found first, so every block row is checked against it whatever the row order.
    std::string groups;
    // Stays false when no group row came. Blocks are then not judged against a list, while rows
    // without a title are still queued.
    bool bKnown = false;
    for (const tagCloudRow& row : rows) {
        if (row.nDataType != 2 || row.title.empty() || !IsBareName(row.title.c_str()))
            continue;
        CoreJsonRef content = CoreJsonRef::Parse(row.content);
        if (content.IsNull()) {
            CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "数据解析失败(Data=%s)", row.content.c_str());
            return;
        }
        groups = GroupListBytes(NodeText(content.Member("Data")));
        // An empty list ends the cleaning just as unreadable content does: measured against it,
        // each block would look like an orphan and be queued.
        if (GroupRecordCount(groups) < 1)
            return;
        bKnown = true;
        break;
    }
    for (const tagCloudRow& row : rows) {
        if (row.title.empty()) {
            queueDelete(row);
            continue;
        }
        if (!IsBareName(row.title.c_str()))
            continue;
        // Done before the group check, so a block queued below still keeps its record.
        if (bClean)
            keep(CCloudSvc::GetPriKey(row.title, row.nDataType));
        if (row.nDataType == 3 && bKnown && FindGroupRecord(groups, row.title) < 0)
            queueDelete(row);
    }
    if (!bClean)
        return;
    CoreJsonRef change = all.Member("PriChange");
    if (change.Type() != JT_OBJECT)
        return;
    // Only the Status member is replaced; its neighbours in PriChange, such as LastSyncTime, stay.
    JsonApi::JsonVariantChildSetByName(change.get(), "Status", kept.get());
    pCfg->SetAllCfg(JsonCompactText(all.get()).c_str());
    pCfg->FlushCfg(true);
}

void CCloudSyncTask::ReUpLocalGroup(bool bFirstRun, int nForce, const std::set<std::string>& seen)
{
    // The row loop walks the server's items and cannot notice a group that exists only locally.
    // This pass walks the local group list instead, after a forced merge or on the first run.
    if (nForce != 1 && !bFirstRun)
        return;
    std::string groups;
    ReadWholeFile(groups, (m_pDataSvc->GetUserPath() + "blocknew.cfg").c_str());
    ILocalCfg* pCfg = m_pDataSvc->StatusCfg();
    if (pCfg)
        pCfg->ReloadCfg(true);
    for (size_t i = 0; i < GroupRecordCount(groups); ++i) {
        const std::string code = GroupRecordCode(groups, i);
        if (!IsBareName(code.c_str()))
            continue;
        // The key must be built as in ApplyRow, or a block that was just downloaded would not be
        // found in seen and would be marked for upload.
        const std::string key = CCloudSvc::GetPriKey(code, 3);
        char szFile[260] = {};
        if (pCfg)
            pCfg->GetItemAttribute(("PriChange/Status/" + key).c_str(), "file", szFile, 259, -1, false);
        const std::string blockFile = code + ".blk";
        // An empty file name means the record is incomplete. Passing the bare code reaches the
        // same record, because SetPriInfo treats it as type 3: ABC becomes ABC_3.
        if (!*szFile) {
            m_pDataSvc->SetPriInfo(code.c_str(), 1, 0, blockFile.c_str());
            CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "分组(%s)状态异常,补全一次", code.c_str());
        }
        if (!seen.count(key)) {
            m_pDataSvc->SetPriInfo(code.c_str(), 1, 0, blockFile.c_str());
            CoreLogLine(XLOG_WARN, 0, __LINE__, __FILE__, "本地有分组数据,服务器没有,上传补全一次(%s)", code.c_str());
        }
    }
}

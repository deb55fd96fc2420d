/*
 * Runs an upgrade for a client, from the request through a package list to the downloads. SetOptEx
 * stores the mode and Commit picks the path: one given file, the server's upgrade.json, or a
 * version query that carries the installed modules and their MD5s. OnRecvAfter passes a query
 * answer to QueryUpgradeInfoAns, which fills m_list, and a raw block to RangeDownCPL. The list,
 * its index and the open file are shared between threads, so the entry points that touch them take
 * m_runLock and the helpers rely on their caller holding it. Options have to be set before Commit,
 * which acts on them.
 */
#include "SessionManager/DataService_Util/CUpgradeService.h"
#include "SessionManager/DataService_Util/UtilCfg.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/Base/LocalText.h"
#include "ix/CIXCommon.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "security/Md5.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <strings.h>

using namespace kiv::mobile;

kiv::mobile::tagReflexClass g_upgradeServiceClass = {"CUpgradeService", "UpgradeService",
                                                     static_cast<int32_t>(sizeof(CUpgradeService)), 0,
                                                     &CUpgradeService::CreateReflexObject};

namespace {

constexpr const char* kQueryName = "VersionAdm2:QueryUpgradeInfo";
constexpr size_t kQueryBuffer = 8192;
constexpr int64_t kMissingFileWindow = 18000; // 5 hours

std::string Cut(const std::string& text, size_t nMax)
{
    return text.substr(0, std::min(text.size(), nMax));
}

std::string Arg(const char* lpszText)
{
    return lpszText ? lpszText : "";
}

// The nth (from 0) ';'-separated field of a text.
std::string Field(const std::string& text, size_t nIndex)
{
    size_t nStart = 0;
    for (size_t i = 0; i < nIndex; ++i) {
        const size_t nAt = text.find(';', nStart);
        if (nAt == std::string::npos)
            return {};
        nStart = nAt + 1;
    }
    // For the last field find returns npos, and the large count that results makes substr run to
    // the end. Field("a;b;c", 1) starts at 2, finds the next mark at 3 and returns "b"; index 3
    // runs out of marks and returns an empty text.
    return text.substr(nStart, text.find(';', nStart) - nStart);
}

// The answer dataset read row by row.
class CUpgradeAnswer {
public:
    bool Open(const char* lpszName, const char* lpBody, unsigned nLength)
    {
        if (!lpBody || nLength == 0)
            return false;
        // The reader works on a copy owned by this object, so lpBody has to stay valid only during
        // this call. m_bytes is declared before m_ds and so outlives it.
        m_bytes.assign(lpBody, lpBody + nLength);
        return m_ds.CreateStructToNodeRead(lpszName, m_bytes.data(), static_cast<unsigned>(m_bytes.size()));
    }
    CIXCommon& Ds() { return m_ds; }
    std::string Text(const char* lpszKey, unsigned short nSize)
    {
        std::vector<char> text(nSize, '\0');
        m_ds.GetItemValueFromKey(lpszKey, text.data(), nSize);
        return std::string(text.data(), strnlen(text.data(), text.size()));
    }
    int Long(const char* lpszKey) { return m_ds.GetItemLongValueFromKey(lpszKey); }

private:
    std::vector<unsigned char> m_bytes;
    CIXCommon m_ds{nullptr, static_cast<CWtCache*>(nullptr)};
};

} // namespace

CUpgradeService::CUpgradeService(IMBClient* pClient, IAppCore* pCore) : CDataServiceBase(pClient, pCore, "UpgradeService")
{
    HookClient();
}

CUpgradeService::~CUpgradeService()
{
    Unhook(); // before any member goes: a session thread may be inside a handler
    std::unique_ptr<CHttpDownFile> pDown;
    {
        std::lock_guard<std::recursive_mutex> hold(m_runLock);
        // The flag, the file and the worker pointer change in one locked step, so a call-back that
        // gets the lock afterwards finds the object closing and m_pDown empty.
        m_bClosing = true;
        CloseFile();
        pDown = std::move(m_pDown);
    }
    // The worker may be in a call-back waiting for the run lock: it is stopped outside the lock.
    pDown.reset();
}

IDataService* CUpgradeService::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CUpgradeService(pClient, pCore);
}

tagReflexClass* CUpgradeService::GetReflexClass()
{
    return &g_upgradeServiceClass;
}

int64_t CUpgradeService::Now() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(time(nullptr));
}

size_t CUpgradeService::PackageCount()
{
    std::lock_guard<std::recursive_mutex> hold(m_runLock);
    return m_list.size();
}

std::string CUpgradeService::TmpFolder()
{
    IAppInfo* pInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
    std::string folder = pInfo ? Arg(pInfo->GetTmpDir()) : "";
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string CUpgradeService::DeviceName()
{
    return m_pIAppCore ? Arg(m_pIAppCore->GetDeviceName()) : "";
}

int32_t CUpgradeService::SetOptEx(const char* lpszKey, va_list args)
{
    const std::string key = Arg(lpszKey);
    if (key == "Param") {
        const int bSingle = va_arg(args, int);
        const char* lpszFile = va_arg(args, const char*);
        const char* lpszVersion = va_arg(args, const char*);
        std::lock_guard<std::recursive_mutex> hold(m_runLock);
        m_bSingleFile = bSingle != 0;
        // Copies of the texts are kept, cut to 31 and 15 bytes. An empty version is filled in
        // later by QueryUpgradeInfo from the device's own record.
        m_givenFile = Cut(Arg(lpszFile), 31);
        m_szCurFrameworkVer = Cut(Arg(lpszVersion), 15);
        return 0;
    }
    if (key == "ExpandParam") {
        const int bQuery = va_arg(args, int);
        const int bGetFrame = va_arg(args, int);
        std::lock_guard<std::recursive_mutex> hold(m_runLock);
        m_bQuery = bQuery != 0;
        m_bGetFrame = bGetFrame != 0;
        return 0;
    }
    return CDataServiceBase::SetOptEx(lpszKey, args);
}

int32_t CUpgradeService::GetOptEx(const char* lpszKey, va_list)
{
    if (Arg(lpszKey) == "Target")
        return 0;
    CORE_LOG(XLOG_WARN, "不支持Key-->%s", Arg(lpszKey).c_str());
    return 1;
}

// Puts the run back to its start and empties m_list, which is what lets the next Commit in.
// Options from SetOptEx stay as they are. The caller holds m_runLock.
void CUpgradeService::ReSet()
{
    m_nAlreadyDownLen = 0;
    m_nIndex = 0;
    m_Hash = {};
    m_list.clear();
    m_curFile.clear();
    CloseFile();
    StopWorker();
}

void CUpgradeService::CloseFile()
{
    if (m_pFile)
        fclose(m_pFile);
    m_pFile = nullptr;
}

void CUpgradeService::StopWorker()
{
    if (m_pDown)
        m_pDown->EndThread();
    m_bWorkerStopped = true;
}

// Gives null once m_nIndex has passed the end. The pointer goes into the vector, so it is good
// only until m_list next grows or is cleared.
CUpgradeService::tagDownInfo* CUpgradeService::Current()
{
    return m_nIndex < m_list.size() ? &m_list[m_nIndex] : nullptr;
}

int32_t CUpgradeService::Commit(uint64_t nRequestID, const char*, uint64_t)
{
    std::lock_guard<std::recursive_mutex> hold(m_runLock);
    m_nJobData = nRequestID;
    // Entries in the list mean a run is under way: the call returns 1 and leaves that run alone,
    // apart from the request id taken over above.
    if (!m_list.empty())
        return 1;
    ReSet();
    if (m_bSingleFile) {
        m_curFile = m_givenFile;
        m_nCurUpdateType = 1;
        tagDownInfo info;
        // A name containing .zip, in all lower or all upper case, is its own package name; other
        // files are listed under the device name. For "ui.zip" the package is "ui.zip", for
        // "app.bin" it is the device name.
        const bool bZip = m_givenFile.find(".zip") != std::string::npos || m_givenFile.find(".ZIP") != std::string::npos;
        info.name = Cut(bZip ? m_givenFile : DeviceName(), 31);
        info.fileName = m_givenFile;
        info.nUpType = 1;
        m_list.push_back(info);
    } else if (!m_bQuery) {
        tagDownInfo info;
        info.name = "upgrade";
        info.fileName = "upgrade.json";
        info.nUpType = 1;
        m_list.push_back(info);
        m_curFile = "upgrade.json";
    }
    if (!m_bSingleFile)
        m_nCurUpdateType = 2;
    if (!m_bQuery || m_bSingleFile)
        DownLoadFile();
    else
        QueryUpgradeInfo();
    return 0;
}

void CUpgradeService::QueryUpgradeInfo()
{
    ILocalCfg* pCache = CoreDataCache(m_pIAppCore);
    if (!pCache)
        return;
    const std::string tmp = TmpFolder();
    const std::string device = DeviceName();
    const int64_t nNow = Now();
    std::string modules;
    {
        CoreJsonRef doc = CoreJsonRef::Parse(std::string(pCache->GetAllCfg().c_str()));
        std::vector<std::string> names;
        doc.Member("Upgrade").ForEach([&](CoreJsonRef& child) { names.push_back(Arg(child.Name())); });
        for (const std::string& name : names) {
            const std::string record = RecordPath(name);
            // The device's own record describes the framework: it only supplies the version when
            // SetOptEx gave none and is not reported as a module.
            if (name == device) {
                if (m_szCurFrameworkVer.empty())
                    m_szCurFrameworkVer = CfgText(pCache, record, "CurFrameworkVer", 16);
                continue;
            }
            std::string md5 = CfgText(pCache, record, "CurMD5", 64);
            // The file sits in the temporary folder under its base name, as the download stored it.
            const std::string path = tmp + GetFileNameEx(CfgText(pCache, record, "FileName", 512).c_str());
            const int64_t nDone = strtoll(CfgText(pCache, record, "DownCPLTime", 32).c_str(), nullptr, 10);
            // A file gone within 5 hours of its download has its MD5 cleared, so the module is
            // reported with none. Finished at 1,000,000 and missing at 1,010,000 is 10,000 seconds
            // and clears it; at 1,018,000 the difference is 18,000 and the MD5 stays. Without a
            // recorded time nDone is 0 and the MD5 stays too.
            if (!std::filesystem::exists(path) && nNow - nDone < kMissingFileWindow) {
                pCache->SetItemAttribute(record.c_str(), "CurMD5", "", -1, true);
                md5.clear();
            }
            const std::string entry = name + "," + md5 + ";";
            if (modules.size() + entry.size() < kQueryBuffer)
                modules += entry;
        }
    }
    IAppInfo* pInfo = m_pIAppCore->GetAppInfo();
    const std::string machine = pInfo ? Arg(pInfo->GetMachineInfo()) : "";
    std::string phone = CfgText(pCache, "UserData", "PhoneNum", 512);
    // Without a stored number the sixth field of the machine text stands in, except on the device
    // named here.
    if (phone.empty() && strcasecmp(device.c_str(), "KIVW") != 0)
        phone = Field(machine, 5);
    // The order matters: the first six fields, up to NetType, are those whose failed write is
    // logged below.
    const std::pair<const char*, std::string> fields[] = {
        {"DeviceName", device},
        {"ClientVer", m_szCurFrameworkVer},
        {"ModuleInfo", modules},
        {"GetFrame", std::to_string(m_bGetFrame ? 1 : 0)},
        {"ClientType", "0"},
        {"NetType", std::to_string(static_cast<int>(m_pIAppCore->GetNetworkType()))},
        {"MachineInfo", Cut(machine, 511)},
        {"Account", CfgText(pCache, "UserData", "Account", 512)},
        {"PhoneNum", Cut(phone, 511)},
        {"BranchID", CfgText(pCache, "UserData", "BranchID", 512)},
        {"Area", CfgText(pCache, "Region", "region", 512)},
        {"City", CfgText(pCache, "Region", "city", 512)},
        {"Country", CfgText(pCache, "Region", "country", 512)},
        {"ISP", CfgText(pCache, "Region", "isp", 512)},
    };
    std::vector<unsigned char> buffer(kQueryBuffer);
    CIXCommon request(nullptr, static_cast<CWtCache*>(nullptr));
    const bool bOpen = request.CreateStructToNodeWrite(kQueryName, buffer.data(), static_cast<unsigned>(buffer.size())) &&
                       request.ModifyPkgOpt(IXPKGOPT_FIELDNAMES, 0) && request.InitBuffer();
    CORE_VERIFY(bOpen);
    if (!bOpen)
        return ReSet();
    for (size_t i = 0; i < std::size(fields); ++i) {
        const bool bSet = request.SetItemValue(fields[i].first, fields[i].second.c_str());
        if (i < 6 && !bSet)
            CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", fields[i].first, "Must be True");
    }
    request.AddEOL();
    if (!request.SetEOR())
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", "IXReq.SetEOR()", "Must be True");
    ISession* pSession = TakeSession();
    if (!pSession) {
        CORE_LOG(XLOG_ERR, "回话异常");
        return ReSet();
    }
    kiv::rudiv::IJob* pJob = pSession->CreateJob("CTAJob_InetTQL", 0, 5);
    if (pJob) {
        pJob->Set("Name", kQueryName);
        pJob->Set("Body", request.GetBuffer(), static_cast<unsigned>(request.GetUsedBufferLen()));
        SendJob(pJob, 0);
        pJob->Release();
    }
    pSession->Release();
}

// Sorts answers by job class: the query answer has to match in function name too, raw answers are
// file blocks and others are ignored. The lock covers the whole handling, so blocks and errors
// from different threads are worked on one at a time.
void CUpgradeService::OnRecvAfter(kiv::rudiv::IJob*, const char* lpszClassName, const char* lpszFuncName,
                                  const char* lpBody, unsigned nBodyLength, uint64_t)
{
    std::lock_guard<std::recursive_mutex> hold(m_runLock);
    const std::string className = Arg(lpszClassName);
    if (className == "CTAJob_InetTQL" && Arg(lpszFuncName) == kQueryName)
        return QueryUpgradeInfoAns(lpszFuncName, lpBody, nBodyLength);
    if (className != "CTAJob_RAW")
        return;
    // The raw answer: total size (4), MD5 (16), data length (2), data. One shorter than its own head says is no
    // block: the package is given up like a failed request.
    tagBlock block;
    if (lpBody && nBodyLength >= kRawAnswerHead) {
        const auto* lpBytes = reinterpret_cast<const unsigned char*>(lpBody);
        // The numbers are little-endian: bytes 34 12 00 00 give 0x1234, or 4,660. The fourth byte
        // is made unsigned first because shifting a value of 0x80 or more by 24 would run into the
        // sign of an int.
        block.head.m_dwSize = static_cast<uint32_t>(lpBytes[0] | lpBytes[1] << 8 | lpBytes[2] << 16 |
                                                    static_cast<uint32_t>(lpBytes[3]) << 24);
        memcpy(block.head.m_md5, lpBytes + 4, 16);
        block.nLength = static_cast<uint32_t>(lpBytes[20] | lpBytes[21] << 8);
        block.lpData = lpBody + kRawAnswerHead;
        // The length check above keeps this subtraction from wrapping below zero. With the 22-byte
        // head, a 100-byte body may announce up to 78 bytes of data. lpData points into lpBody, so
        // the block is valid only during this call.
        if (block.nLength <= nBodyLength - kRawAnswerHead)
            return RangeDownCPL(block);
    }
    CORE_LOG(XLOG_WARN, "FileName=%s;Code=%d;ETag=%s", m_curFile.c_str(), -1, "");
    if (!ContinueDown())
        PostLocalAnswer("{}", nullptr, "0", -1, GbkText("文件下载失败").c_str(), true);
}

// Ignores which job failed and why, and returns what ContinueDown decides, so a failed request and
// a malformed block take the same way on.
bool CUpgradeService::OnRecvError(kiv::rudiv::IJob*, const char*, const char*, int, const char*, uint64_t)
{
    std::lock_guard<std::recursive_mutex> hold(m_runLock);
    return ContinueDown();
}

// Turns the rows of the answer into m_list. A missing cache, an unreadable body and an error
// number each end in ReSet; in the latter two the client is told first.
void CUpgradeService::QueryUpgradeInfoAns(const char* lpszFuncName, const char* lpBody, unsigned nLength)
{
    ILocalCfg* pCache = CoreDataCache(m_pIAppCore);
    if (!pCache)
        return ReSet();
    CoreJsonRef doc = CoreJsonRef::Parse(std::string(pCache->GetAllCfg().c_str()));
    CUpgradeAnswer answer;
    if (!answer.Open(lpszFuncName, lpBody, nLength)) {
        PostLocalAnswer("{}", nullptr, "0", -1, GbkText("文件下载失败").c_str(), true);
        return ReSet();
    }
    const int nReturn = answer.Ds().GetReturnNo();
    if (nReturn != 0) {
        char szError[128] = {};
        answer.Ds().GetErrmsg(szError, sizeof szError);
        PostLocalAnswer("{}", nullptr, "0", nReturn, szError, true);
        return ReSet();
    }
    const int nRows = answer.Ds().GetTotalReturn();
    for (int nRow = 1; nRow <= nRows && answer.Ds().MoveToLine(static_cast<unsigned>(nRow)); ++nRow) {
        tagDownInfo info;
        info.nPkgType = answer.Long("PKGType");
        info.name = answer.Text("PKGName", 32);
        info.fileName = answer.Text("PKGFileName", 512);
        info.md5 = answer.Text("PKGMD5", 64);
        info.queryMD5 = info.md5;
        info.unZipPath = answer.Text("UnZipPath", 128);
        // A negative size would turn into a huge unsigned one, -1 into 4,294,967,295, so it is
        // raised to 0.
        info.nPkgSize = static_cast<uint32_t>(std::max(answer.Long("PKGSize"), 0));
        info.nUpType = answer.Long("UpType");
        info.nLatestVersion = static_cast<uint32_t>(strtoul(answer.Text("LastestVersion", 128).c_str(), nullptr, 10));
        info.nURLType = answer.Long("URLType");
        const std::string unzip = answer.Text("UNZip", 16);
        // Read as text so that a missing value, which counts as 1, differs from an explicit "0".
        info.nUnZip = unzip.empty() ? 1 : atoi(unzip.c_str());
        const int nVersionST = answer.Long("VersionST");
        if (doc.Member("Upgrade").Member(info.name.c_str()).Type() == JT_OBJECT && info.nURLType != 2)
            CheckDownInfo(info, CfgText(pCache, RecordPath(info.name), "Hash", 64));
        if (nVersionST == 2 && info.nPkgType == 0 && m_bGetFrame) {
            m_nCurUpdateType = 1;
            m_nIndex = 0;
            m_curFile = info.fileName;
            m_nAlreadyDownLen = info.nResume;
            m_Hash = {};
            m_list.push_back(info);
            return DownLoadFile();
        }
        m_list.push_back(info);
    }
    m_nIndex = 0;
    m_nCurUpdateType = 0;
    // An empty list posts no start notice but still goes to DownLoadCmp, so both cases leave by
    // the same way.
    if (!m_list.empty()) {
        PostLocalAnswer("{\"UpdateState\":0}", "UPDS_Start", "0", 0, "", false);
        CORE_LOG(XLOG_INFO, "UPDS_Start");
    }
    DownLoadCmp();
}

// The package list from the server's "upgrade.json": the device's "SubMM" modules whose MD5 differs from the
// installed one or whose download is unfinished, those of update type 1 first.
void CUpgradeService::RebuildFromUpgradeJson()
{
    CORE_LOG(XLOG_INFO, "老逻辑分支");
    const std::string tmp = TmpFolder();
    ILocalCfg* thepUpGradeCfg = m_pIAppCore->GetMoreCfg("upgrade.json", ILocalCfg::CfgType_Json, tmp.c_str(), false);
    CORE_VERIFY(thepUpGradeCfg != NULL);
    ILocalCfg* pCache = CoreDataCache(m_pIAppCore);
    // ReSet runs before the null check, so the old list is gone even when a configuration is
    // missing.
    ReSet();
    if (!thepUpGradeCfg || !pCache)
        return;
    thepUpGradeCfg->ReloadCfg(true);
    CoreJsonRef upgrade = CoreJsonRef::Parse(std::string(thepUpGradeCfg->GetAllCfg().c_str()));
    CORE_VERIFY(!upgrade.IsNull());
    CoreJsonRef doc = CoreJsonRef::Parse(std::string(pCache->GetAllCfg().c_str()));
    CoreJsonRef modules = upgrade.Member(DeviceName().c_str()).Member("SubMM");
    if (modules.Count() == 0) {
        CORE_LOG(XLOG_ERR, "升级失败,请检查服务端upgrade.json配合和客户端syscfg.json/Public.DeviceName,名字是否一致");
        PostLocalAnswer("{}", nullptr, "0", -1, GbkText("设备配置不一致").c_str(), true);
        return;
    }
    CoreJsonRef installed = doc.Member("Upgrade");
    // Two walks give the order without sorting: with types A 2, B 1, C 2 the first takes B and the
    // second A and C. Modules of another type are taken by neither.
    for (int nPass = 0; nPass < 2; ++nPass) {
        modules.ForEach([&](CoreJsonRef& module) {
            tagDownInfo info;
            info.name = Cut(Arg(module.Name()), 31);
            info.md5 = Cut(module.Member("MD5").String(), 63);
            info.fileName = Cut(module.Member("FName").String(), 511);
            info.unZipPath = Cut(module.Member("UnZipPath").String(), 127);
            info.nUpType = module.Member("UPType").Int();
            CoreJsonRef local = installed.Member(info.name.c_str()).Member("CurMD5");
            std::string localMD5;
            if (local.IsNull()) {
                std::string bytes;
                ReadWholeFile(bytes, (Arg(m_pIAppCore->GetCachePath()) + GetFileNameEx(info.fileName.c_str())).c_str());
                char szMD5[33] = {};
                kiv::MD5_Buffer(bytes.data(), bytes.size(), szMD5);
                localMD5 = szMD5;
            } else {
                localMD5 = Cut(local.String(), 63);
                info.nPkgSize = static_cast<uint32_t>(
                    std::max(installed.Member(info.name.c_str()).Member("FileLen").Int(), 0));
                CheckDownInfo(info, info.md5);
            }
            bool bTake;
            // The hex digits may differ in case only. A real difference means another package, so
            // size, resume position and hash state from the old one are dropped; going on from
            // them would mix two files.
            if (strcasecmp(info.md5.c_str(), localMD5.c_str()) != 0) {
                info.nPkgSize = 0;
                info.nResume = 0;
                info.hash = {};
                bTake = true;
            } else {
                // With equal MD5s the module is taken only while unfinished: size 5,000 with 3,000
                // resumed is taken, 5,000 with 5,000 is not. A size of 0 means no known length and
                // counts as unfinished.
                bTake = info.nPkgSize != info.nResume || info.nPkgSize == 0;
            }
            info.nUnZip = 1;
            if (bTake && ((nPass == 0 && info.nUpType == 1) || (nPass == 1 && info.nUpType == 2)))
                m_list.push_back(info);
        });
    }
}

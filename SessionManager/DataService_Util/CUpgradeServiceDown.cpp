// The upgrade run's download, resume, verification and installation steps.
#include "SessionManager/DataService_Util/CUpgradeService.h"
#include "SessionManager/DataService_Util/UtilCfg.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/Base/LocalText.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/textcodec.h"
#include "rorezavo/unzipfiles.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "security/Md5.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <vector>

using namespace kiv::mobile;

namespace {

// Room for 131,072 bytes of configuration text plus the terminator that UpdateConfig forces into
// the last byte.
constexpr size_t kEngineTextMax = 131073;

std::string Hex(const unsigned char* lpBytes, size_t nLength)
{
    // Two digits per byte and a terminator: the 16 bytes of an MD5 need 33 characters.
    std::vector<char> text(nLength * 2 + 1, '\0');
    return BinaryToHexStr(lpBytes, static_cast<unsigned>(nLength), text.data(), static_cast<int>(text.size()));
}

// The 16 bytes of a 32-digit hex text; zeros for any other text.
void FromHex(const std::string& text, unsigned char* lpOut)
{
    // A conversion that stops half way may already have written some bytes, so the output is
    // zeroed as a whole.
    if (text.size() != 32 || HexStrToBinary(text.c_str(), lpOut, 16) != 16)
        memset(lpOut, 0, 16);
}

// Reads the whole file into memory and hashes it. The content goes back through bytes, whose
// length CheckHash logs.
std::string FileMD5(const std::string& path, std::string& bytes)
{
    bytes.clear();
    ReadWholeFile(bytes, path.c_str());
    char szMD5[33] = {};
    kiv::MD5_Buffer(bytes.data(), bytes.size(), szMD5);
    return szMD5;
}

// The text as a JSON string.
std::string JsonText(const std::string& text)
{
    std::vector<char> out(text.size() * 6 + 1, '\0');
    const int nLength = JsonEncode(text.c_str(), out.data(), static_cast<int>(out.size()));
    // A zero or negative length from JsonEncode gives an empty JSON string, so the notice around
    // it stays well formed.
    return "\"" + std::string(out.data(), nLength > 0 ? static_cast<size_t>(nLength) : 0) + "\"";
}

// Without a cache the answer is 0, which reads as "nothing downloaded yet". Negative values are
// left to the callers: RangeDownCPL raises them to 0 and CheckDownInfo refuses to resume from
// them.
int CfgInt(ILocalCfg* pCfg, const std::string& path, const char* lpszKey)
{
    return pCfg ? pCfg->GetItemAttribute(path.c_str(), lpszKey, -1, false) : 0;
}

// A base name that names a file of the folder (not the folder itself nor its parent).
bool UsableName(const std::string& name)
{
    // GetFileNameEx turns an empty name, or a path that ends in a slash, into ".", which would
    // address the folder itself. The file operations on the temporary folder test the name here
    // before they remove or create anything.
    return !name.empty() && name != "." && name != ".." && name != "..." && name.find('/') == std::string::npos;
}

} // namespace

// Download, check and installation all build the temporary path through this function, so they
// agree on one name even where it differs from the package's: "readme" is stored as "readme." in
// each of them.
std::string CUpgradeService::GetFileNameEx(const char* lpszPath)
{
    std::string name = lpszPath ? lpszPath : "";
    const size_t nSlash = name.find_last_of("/\\");
    if (nSlash != std::string::npos)
        name.erase(0, nSlash + 1);
    const size_t nDot = name.rfind('.');
    if (nDot == std::string::npos)
        return name + ".";
    // Split at the last dot and joined again, the name is unchanged: "dir/a.tar.gz" gives
    // "a.tar.gz".
    return name.substr(0, nDot) + "." + name.substr(nDot + 1);
}

// Layout of the body: module at 0 (16 bytes), file name at 16 (32), offset at 48 (4), block length
// at 52 (2), file size at 54 (4) and MD5 at 58 (16), which makes 74. The buffer starts zeroed, so
// unused bytes are zero.
std::string CUpgradeService::RawRequest(const char* lpszModule, const std::string& file, uint32_t nFrom,
                                        const tagHashHead& hash)
{
    std::string body(kRawBodyLength, '\0');
    // At most 15 characters are copied, so byte 15 stays zero and ends the text. The file name
    // below is cut to 31 for the same reason.
    strncpy(body.data(), lpszModule ? lpszModule : "", 15);
    memcpy(body.data() + 16, file.data(), std::min<size_t>(file.size(), 31));
    // Writes the lowest byte first whatever the byte order of the machine: the block length 61,440
    // (0xF000) becomes 00 F0.
    const auto put = [&](size_t nAt, uint32_t nValue, size_t nBytes) {
        for (size_t i = 0; i < nBytes; ++i)
            body[nAt + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
    };
    put(48, nFrom, 4);
    put(52, kBlockLength, 2);
    put(54, hash.m_dwSize, 4);
    memcpy(body.data() + 58, hash.m_md5, 16);
    return body;
}

// Posts the error notice and then resets the run. Unlike EndRun it sends no "UPDS_Done" and does
// not stop the worker. Callers return straight afterwards, because a pointer from Current() must
// not be used once the run is reset.
void CUpgradeService::Fail(const char* lpszText)
{
    PostLocalAnswer("{}", nullptr, "0", -1, GbkText(lpszText).c_str(), true);
    // The run ends here: a kept list would make every later Commit answer 1.
    ReSet();
}

// Asks for a single block of the current package, starting at m_nAlreadyDownLen. The answer comes
// back later and ends in RangeDownCPL, which calls this method again until the file is complete.
// It may empty m_list, so callers must not use references into the list afterwards.
void CUpgradeService::DownLoadFile()
{
    tagDownInfo* pInfo = Current();
    if (!pInfo)
        return;
    if (pInfo->nURLType == 2) {
        std::string url = pInfo->fileName;
        if (url.compare(0, 7, "http://") != 0) {
            CORE_LOG(XLOG_WARN, "FileName=%s;Code=%d;ETag=%s", url.c_str(), -1, "");
            PostLocalAnswer("{}", nullptr, "0", -1, GbkText("文件下载失败").c_str(), true);
            ContinueDown();
            return;
        }
        url.erase(0, 7);
        const size_t nSlash = url.find('/');
        // With the scheme removed, "host/dir/a.zip" splits into "host" and "/dir/a.zip". Without a
        // slash, nSlash is npos, std::min turns it into 127 and the text is taken as the host,
        // with "/" as the path.
        const std::string host = url.substr(0, std::min<size_t>(nSlash, 127));
        const std::string path = nSlash == std::string::npos ? "/" : url.substr(nSlash);
        if (!m_pDown)
            m_pDown = std::make_unique<CHttpDownFile>(this, m_pIAppCore ? m_pIAppCore->GetRSManager() : nullptr);
        // Cleared before the request, because RangeNotify takes a failure with this flag set as a
        // shutdown and would not go on to the next package.
        m_bWorkerStopped = false;
        m_pDown->RangeDown(host.c_str(), path.c_str(), m_nAlreadyDownLen, kBlockLength);
        return;
    }
    const std::string body = RawRequest(m_module.c_str(), m_curFile, m_nAlreadyDownLen, m_Hash);
    ISession* pSession = TakeSession();
    if (!pSession) {
        CORE_LOG(XLOG_ERR, "回话异常");
        // No request went out, so no answer will come to move the run along; the list is emptied
        // because a kept one would make Commit answer 1.
        m_list.clear();
        return;
    }
    kiv::rudiv::IJob* pJob = pSession->CreateJob("CTAJob_RAW", 0, 5);
    if (pJob) {
        pJob->Set("CmdNo", 9911);
        pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
        SendJob(pJob, 0);
        pJob->Release();
    }
    pSession->Release();
}

void CUpgradeService::RangeNotify(uint32_t, const char*, int32_t nStatus, const char* lpszTag, uint32_t nTotal,
                                  const char* lpData, uint32_t nLength)
{
    // The answer arrives on the downloader's thread, so the run may have ended while it was under
    // way. That is why the current package is looked up again under the lock.
    std::lock_guard<std::recursive_mutex> hold(m_runLock);
    tagDownInfo* pInfo = Current();
    if (!pInfo || m_bClosing)
        return; // the run has ended meanwhile, or the service is going
    // 206 is a partial answer and 200 a full one. Both are taken as data that starts at
    // m_nAlreadyDownLen, and RangeDownCPL refuses a block that would run past the total.
    if (nStatus == 200 || nStatus == 206) {
        // The entity tag takes the place of the MD5 and is stored as the record's "Hash". If the
        // server's file changes, the tag differs on a later run and CheckDownInfo does not resume.
        pInfo->md5 = std::string(lpszTag ? lpszTag : "").substr(0, 63);
        pInfo->nPkgSize = nTotal;
        tagBlock block;
        // An HTTP answer brings no MD5 of the content, so head.m_md5 stays zero.
        block.head.m_dwSize = nTotal;
        block.lpData = lpData;
        block.nLength = lpData ? nLength : 0;
        return RangeDownCPL(block);
    }
    CORE_LOG(XLOG_WARN, "FileName=%s;Code=%d;ETag=%s", m_curFile.c_str(), nStatus, lpszTag ? lpszTag : "");
    CORE_LOG(XLOG_INFO, "RangeNotify下载过程出错,清理当前下载环境");
    // Stopping the worker can itself end a request with an error; the next package must not be
    // started then.
    if (m_bWorkerStopped) {
        CORE_LOG(XLOG_INFO, "客户端退出");
        return;
    }
    ContinueDown();
}

// Takes one block through the whole cycle: compare it with the download so far, look for a
// resumable file on the first block, write, record, check at the end, report and ask for more. A
// file of 150,000 bytes takes requests at 0, 61,440 and 122,880, the last one bringing 27,120
// bytes.
void CUpgradeService::RangeDownCPL(const tagBlock& block)
{
    tagDownInfo* pInfo = Current();
    if (!pInfo)
        return;
    const uint32_t nPrevious = m_nAlreadyDownLen;
    const std::string tmp = TmpFolder();
    const std::string base = GetFileNameEx(m_curFile.c_str());
    const std::string path = tmp + base;
    // A file whose size changes under a download (the size is unknown only when a list goes on to its next
    // package), or a block past its end, cannot be put together: the partial file and its record are dropped so
    // that the next run starts afresh.
    if ((nPrevious > 0 && m_Hash.m_dwSize != 0 && block.head.m_dwSize != m_Hash.m_dwSize) ||
        static_cast<uint64_t>(nPrevious) + block.nLength > block.head.m_dwSize) {
        CORE_LOG(XLOG_WARN, "文件(%s)下载后MD5检查失败", pInfo->fileName.c_str());
        // Closed before the removal, so that no later write can go to the dropped file through
        // m_pFile.
        CloseFile();
        if (UsableName(base))
            remove(path.c_str());
        if (ILocalCfg* pCache = CoreDataCache(m_pIAppCore)) {
            pCache->SetItemAttribute(RecordPath(pInfo->name).c_str(), "AlreadyDownLen", 0, -1, false);
            pCache->SetItemAttribute(RecordPath(pInfo->name).c_str(), "Hash", "", -1, true);
        }
        return Fail("文件下载失败");
    }
    // The raw request for the next block sends this size and MD5 back to the server.
    m_Hash = block.head;
    m_nAlreadyDownLen = nPrevious + block.nLength;
    // The first block also serves as a probe, since it brings the size and hash to compare with
    // the record. If 122,880 of 150,000 bytes are recorded, this block is discarded and the next
    // request starts at 122,880; nPrevious is then no longer 0 and this branch is not entered
    // again. If CheckDownInfo refuses, the block is written as the start of a new file.
    if (nPrevious == 0 && ((m_nCurUpdateType == 1 && !m_bGetFrame) || pInfo->nURLType == 2)) {
        CORE_LOG(XLOG_INFO, "进入框架断线续传逻辑");
        // A raw answer carries the MD5 itself, which becomes the package's identity. For HTTP,
        // RangeNotify has already filled in the tag and the size.
        if (pInfo->nURLType != 2) {
            pInfo->md5 = Hex(block.head.m_md5, 16);
            pInfo->hash = block.head;
            pInfo->nPkgSize = block.head.m_dwSize;
        }
        ILocalCfg* pCache = CoreDataCache(m_pIAppCore);
        const std::string record = RecordPath(pInfo->name);
        if (CheckDownInfo(*pInfo, CfgText(pCache, record, "Hash", 64))) {
            m_nAlreadyDownLen = static_cast<uint32_t>(std::max(CfgInt(pCache, record, "AlreadyDownLen"), 0));
            // Nothing is left to fetch. A progress notice at full size goes out first, so a
            // listener sees the file reach its end before the run goes on.
            if (m_nAlreadyDownLen == block.head.m_dwSize) {
                CloseFile();
                CORE_LOG(XLOG_INFO, "文件已经存在,直接通知完成(szPath=%s,Size=%d)", m_curFile.c_str(),
                         static_cast<int>(block.head.m_dwSize));
                const std::string progress = "{\"FName\":" + JsonText(m_curFile) +
                                             ",\"FSize\":" + std::to_string(block.head.m_dwSize) +
                                             ",\"AlreadDownLen\":" + std::to_string(block.head.m_dwSize) + "}";
                PostLocalAnswer(progress.c_str(), "UPDS_progress", "0", 0, "", false);
                return DownLoadCmp();
            }
            return DownLoadFile();
        }
    }
    if (block.nLength != 0) {
        // The file is opened at the first block that is written and stays open for the following
        // ones until CloseFile.
        if (!m_pFile && UsableName(base)) {
            // "rb+" keeps the bytes of the earlier run, which "wb+" would erase. The seek puts the
            // new block at nResume, the offset it was requested from.
            if (!m_list.empty() && pInfo->nResume != 0) {
                m_pFile = clibOpenPrivateFile(path.c_str(), "rb+");
                if (m_pFile && fseek(m_pFile, static_cast<long>(pInfo->nResume), SEEK_SET) != 0)
                    CloseFile();
            }
            CORE_LOG(XLOG_INFO, "开始打开文件(szPath=%s)", path.c_str());
            if (!m_pFile) {
                m_pFile = clibOpenPrivateFile(path.c_str(), "wb+");
                if (m_pFile)
                    CORE_LOG(XLOG_INFO, "打开文件(szPath=%s)", path.c_str());
            }
        }
        // The block is on disk before its record says so, so a resume never trusts bytes that were not written.
        if (!m_pFile || fwrite(block.lpData, 1, block.nLength, m_pFile) != block.nLength || fflush(m_pFile) != 0) {
            // The record below is not reached, so it still holds the length from before this
            // block.
            CORE_LOG(XLOG_INFO, "文件写入失败(szPath=%s)", m_curFile.c_str());
            return Fail("文件写入失败");
        }
    }
    // These three values are what CheckDownInfo reads on a later run. They are written after every
    // block, so an interruption costs at most the block under way.
    if (ILocalCfg* pCache = CoreDataCache(m_pIAppCore)) {
        const std::string record = RecordPath(pInfo->name);
        pCache->SetItemAttribute(record.c_str(), "AlreadyDownLen", static_cast<int32_t>(m_nAlreadyDownLen), -1, false);
        pCache->SetItemAttribute(record.c_str(), "FileLen", static_cast<int32_t>(m_Hash.m_dwSize), -1, false);
        pCache->SetItemAttribute(record.c_str(), "Hash", pInfo->md5.c_str(), -1, true);
    }
    CORE_LOG(XLOG_INFO, "m_nAlreadyDownLen=%d,m_Hash.m_dwSize=%d,MD5=%s", static_cast<int>(m_nAlreadyDownLen),
             static_cast<int>(m_Hash.m_dwSize), pInfo->md5.c_str());
    if (m_nAlreadyDownLen == m_Hash.m_dwSize) {
        // Closed before CheckHash reads the file by its path, or removes it.
        CloseFile();
        // Every road checks a finished file, not only a run that began with the query: a package from the
        // device's package list against the MD5 the list gives, and a file nothing else announces (the package
        // list itself) against the MD5 that every raw answer carries. Left unchecked, their bytes would be
        // installed, or read as the next list of packages, whatever they were.
        const std::string announced =
            pInfo->md5.empty() && pInfo->nURLType != 2 ? Hex(m_Hash.m_md5, sizeof m_Hash.m_md5) : pInfo->md5;
        if (m_nCurUpdateType != 0 && !CheckHash(*pInfo, announced)) {
            CORE_LOG(XLOG_WARN, "文件(%s)下载后MD5检查失败", pInfo->fileName.c_str());
            return Fail("文件下载失败");
        }
    }
    const std::string progress = "{\"FName\":" + JsonText(m_curFile) + ",\"FSize\":" + std::to_string(m_Hash.m_dwSize) +
                                 ",\"AlreadDownLen\":" + std::to_string(m_nAlreadyDownLen) + "}";
    PostLocalAnswer(progress.c_str(), "UPDS_progress", "0", 0, "", false);
    // Still short of the total, so the next block is requested from the new offset.
    if (m_nAlreadyDownLen < block.head.m_dwSize)
        return DownLoadFile();
    CloseFile();
    DownLoadCmp();
}

bool CUpgradeService::CheckDownInfo(tagDownInfo& info, const std::string& hash)
{
    ILocalCfg* pCache = CoreDataCache(m_pIAppCore);
    const std::string record = RecordPath(info.name);
    const std::string tmp = TmpFolder();
    const std::string base = GetFileNameEx(info.fileName.c_str());
    const std::string path = tmp + base;
    const auto drop = [&] {
        CORE_LOG(XLOG_INFO, "删除残缺文件(path=%s;name=%s)", tmp.c_str(), info.fileName.c_str());
        if (UsableName(base))
            remove(path.c_str());
    };
    const int nAlready = CfgInt(pCache, record, "AlreadyDownLen");
    const int nFileLen = CfgInt(pCache, record, "FileLen");
    // A record that claims a complete file is compared with the real size on disk: 150,000
    // recorded but 149,000 found means the file is deleted and fetched again.
    if ((m_nCurUpdateType == 1 || info.nPkgType == 0) && nAlready == nFileLen) {
        std::string bytes;
        ReadWholeFile(bytes, path.c_str());
        if (static_cast<int64_t>(bytes.size()) != nAlready) {
            CORE_LOG(XLOG_INFO, "删除残缺文件(path=%s;name=%s)", path.c_str(), info.fileName.c_str());
            if (UsableName(base))
                remove(path.c_str());
            return false;
        }
    }
    // The hash parameter was read before this, so the comparison below is unaffected, but the
    // stored value read further down is now empty and the record is refused. Otherwise
    // RangeDownCPL would get offset 0 back, request the first block, arrive here again and never
    // advance.
    if (nAlready == 0 && pCache)
        pCache->SetItemAttribute(record.c_str(), "Hash", "", -1, true);
    // A different hash means the server now has another file, to which the old bytes cannot be
    // joined.
    if (hash != info.md5) {
        drop();
        return false;
    }
    // Forgets size, offset and hash. With nResume at 0, RangeDownCPL opens the file with "wb+",
    // which discards what is there.
    const auto zero = [&] {
        info.nPkgSize = 0;
        info.nResume = 0;
        info.hash = {};
        return false;
    };
    // A stored length that is negative or beyond the package cannot be resumed from.
    if (nAlready < 0 || (info.nPkgSize != 0 && static_cast<uint32_t>(nAlready) > info.nPkgSize))
        return zero();
    info.nResume = static_cast<uint32_t>(nAlready);
    info.hash.m_dwSize = info.nPkgSize;
    const std::string stored = CfgText(pCache, record, "Hash", 64);
    if (stored.empty())
        return zero();
    // For HTTP the stored text is an entity tag and not 32 hex digits, so it is not converted.
    if (info.nURLType != 2)
        FromHex(stored, info.hash.m_md5);
    // The record can outlive its file, for instance when the temporary folder was emptied; there
    // is then nothing to append to.
    if (info.hash.m_dwSize != 0 && !IsFileExist(path.c_str()))
        return zero();
    return true;
}

// An HTTP package is checked against the query answer's MD5 (its entity tag says nothing about its bytes); a
// package without one is not installed.
bool CUpgradeService::CheckHash(tagDownInfo& info, const std::string& md5)
{
    const std::string expected = info.nURLType == 2 ? info.queryMD5 : md5;
    const std::string tmp = TmpFolder();
    const std::string base = GetFileNameEx(info.fileName.c_str());
    std::string bytes;
    const std::string counted = FileMD5(tmp + base, bytes);
    CORE_LOG(XLOG_INFO, "CheckHash(ServerMD5=%s;CountMD5=%s,FileLen=%d)", expected.c_str(), counted.c_str(),
             static_cast<int>(bytes.size()));
    // The comparison ignores case, since hex digits may come in either. An empty expected value
    // counts as a failure.
    if (!expected.empty() && strcasecmp(expected.c_str(), counted.c_str()) == 0)
        return true;
    CORE_LOG(XLOG_INFO, "删除校验失败文件(path=%s;name=%s)", tmp.c_str(), info.fileName.c_str());
    // Removed so that a later run cannot resume from or install the bad bytes.
    if (UsableName(base))
        remove((tmp + base).c_str());
    return false;
}

// Gives up the current package and starts the next one; false means there was none left and the
// run is over.
bool CUpgradeService::ContinueDown()
{
    // RangeDownCPL opens a file only when m_pFile is null, so a file left open would receive the
    // next package's bytes.
    CloseFile();
    m_Hash = {};
    ++m_nIndex;
    if (m_nIndex >= m_list.size()) {
        // Only a run that was already fetching packages announces its end with "UPDS_Done"; the
        // others are reset without that notice.
        if (m_nCurUpdateType == 2)
            EndRun(0, true);
        else
            ReSet();
        return false;
    }
    const tagDownInfo& next = m_list[m_nIndex];
    CORE_LOG(XLOG_INFO, "文件(%s)下载失败,继续下载(%s)", m_curFile.c_str(), next.fileName.c_str());
    m_curFile = next.fileName;
    m_Hash = next.hash;
    m_nAlreadyDownLen = next.nResume;
    DownLoadFile();
    return true;
}

// Two packages give {"PkgList":"a.zip,b.zip,","UpdateState":1}, with a comma after the last name
// too. bStateFirst changes only the order of the two keys.
std::string CUpgradeService::SetUpgradePkgList(int nUpdateState, bool bStateFirst)
{
    std::string list;
    for (const tagDownInfo& info : m_list)
        list += info.fileName + ",";
    const std::string state = "\"UpdateState\":" + std::to_string(nUpdateState);
    const std::string pkgList = "\"PkgList\":" + JsonText(list);
    return "{" + (bStateFirst ? state + "," + pkgList : pkgList + "," + state) + "}";
}

void CUpgradeService::EndRun(int nUpdateState, bool bStateFirst)
{
    // Built before ReSet, which empties the list it is made from.
    const std::string done = SetUpgradePkgList(nUpdateState, bStateFirst);
    ReSet();
    PostLocalAnswer(done.c_str(), "UPDS_Done", "0", 0, "", false);
    CORE_LOG(XLOG_INFO, "UPDS_Done");
    StopWorker();
}

// Called when a file is complete; m_nCurUpdateType decides what follows. Type 1 records the file
// and ends the run, type 0 turns to the package list and becomes type 2, and type 2 installs the
// package and fetches the next.
void CUpgradeService::DownLoadCmp()
{
    m_nAlreadyDownLen = 0;
    m_Hash = {};
    CORE_LOG(XLOG_INFO, "m_nCurUpdateType=%d", m_nCurUpdateType);
    if (m_nCurUpdateType == 1) {
        if (tagDownInfo* pInfo = Current()) {
            if (ILocalCfg* pCache = CoreDataCache(m_pIAppCore)) {
                const std::string record = RecordPath(pInfo->name);
                // Despite its key, this attribute receives the package's MD5 (or the entity tag),
                // the same value as "CurMD5".
                pCache->SetItemAttribute(record.c_str(), "CurFrameworkVer", pInfo->md5.c_str(), -1, false);
                pCache->SetItemAttribute(record.c_str(), "DownCPLTime", std::to_string(Now()).c_str(), -1, false);
                pCache->SetItemAttribute(record.c_str(), "CurMD5", pInfo->md5.c_str(), -1, true);
            }
        }
        return EndRun(0, true);
    }
    if (m_nCurUpdateType == 0) {
        // Without a query the finished download is the server's list, and the packages are read
        // from it here. After a query the list is already filled.
        if (!m_bQuery)
            RebuildFromUpgradeJson();
        if (m_list.empty())
            return EndRun(0, true);
        CORE_LOG(XLOG_INFO, "模块升级开始(%d)", static_cast<int>(m_list.size()));
        // Packages with nUpType 1 are what the first "UPDS_Done" (state 0) waits for. If the list
        // does not begin with one, that notice goes out before the downloads; otherwise it follows
        // the last of them. With types 1, 1, 0 it comes after the second package, and state 1
        // follows after the third.
        if (m_list.front().nUpType != 1)
            PostLocalAnswer(SetUpgradePkgList(0, false).c_str(), "UPDS_Done", "0", 0, "", false);
        m_nCurUpdateType = 2;
        const tagDownInfo& first = m_list[m_nIndex];
        m_curFile = first.fileName;
        m_Hash = first.hash;
        m_nAlreadyDownLen = first.nResume;
        DownLoadFile();
        return;
    }
    if (m_nCurUpdateType != 2 || m_nIndex >= m_list.size())
        return;
    // A copy, because the index moves on and EndRun empties the list while the finished package's
    // values are still needed.
    tagDownInfo done = m_list[m_nIndex];
    ++m_nIndex;
    // Install returns no result: a package that could not be installed does not stop the ones
    // after it.
    Install(done);
    if (m_nIndex == m_list.size()) {
        // A list that ends with nUpType 1 has not sent state 0 yet, so it ends with 0; otherwise
        // that notice is already out and the end is reported as 1.
        EndRun(done.nUpType == 1 ? 0 : 1, false);
    } else if (m_nIndex < m_list.size()) {
        const tagDownInfo& next = m_list[m_nIndex];
        if (done.nUpType == 1 && next.nUpType != 1)
            PostLocalAnswer(SetUpgradePkgList(0, false).c_str(), "UPDS_Done", "0", 0, "", false);
        // m_Hash stays zero here, unlike for the first package. RangeDownCPL reads a zero size as
        // unknown, so a first block at a resumed offset is not refused for its size.
        m_curFile = next.fileName;
        m_nAlreadyDownLen = next.nResume;
        DownLoadFile();
    } else {
        CORE_LOG(XLOG_WARN, "错误分支!");
    }
}

bool CUpgradeService::CopyOver(const std::string& source, const std::string& target)
{
    FILE* pSource = clibOpenPrivateFile(source.c_str(), "rb");
    if (!pSource)
        return false;
    CSideFile copy;
    // If the side file cannot be opened the loop is skipped, but the source is still closed below.
    bool bOk = copy.Open(target.c_str());
    std::vector<char> buffer(64 * 1024);
    while (bOk) {
        const size_t nRead = fread(buffer.data(), 1, buffer.size(), pSource);
        if (nRead > 0)
            bOk = copy.Write(buffer.data(), nRead);
        // A short read means either the end or an error, and ferror tells them apart. A file of
        // exactly 65,536 bytes takes a second read, which returns 0.
        if (nRead < buffer.size()) {
            bOk = bOk && ferror(pSource) == 0;
            break;
        }
    }
    fclose(pSource);
    return bOk && copy.Commit();
}

// Copies or unzips a finished package into its folder of the home; "CurMD5" records what is installed.
void CUpgradeService::Install(tagDownInfo& info)
{
    const std::string base = GetFileNameEx(info.fileName.c_str());
    const std::string source = TmpFolder() + base;
    const std::string home = m_pIAppCore ? m_pIAppCore->GetHomePath() : "";
    char szFolder[260] = {};
    // A package without a folder of its own goes into the home folder; any other path has to be
    // accepted by JoinPathConfined, or nothing is installed.
    const bool bConfined = info.unZipPath.empty() ? snprintf(szFolder, sizeof szFolder, "%s", home.c_str()) > 0
                                                  : JoinPathConfined(home.c_str(), info.unZipPath.c_str(), szFolder,
                                                                     sizeof szFolder);
    ILocalCfg* pCache = CoreDataCache(m_pIAppCore);
    const std::string record = RecordPath(info.name);
    if (pCache) {
        // Name and time are recorded whether or not the installation succeeds; only "CurMD5" tells
        // what is installed.
        pCache->SetItemAttribute(record.c_str(), "FileName", info.fileName.c_str(), -1, false);
        pCache->SetItemAttribute(record.c_str(), "DownCPLTime", std::to_string(Now()).c_str(), -1, true);
    }
    if (!bConfined || home.empty()) {
        CORE_LOG(XLOG_WARN, "解压文件失败(zip=%s;file=%s)", source.c_str(), info.unZipPath.c_str());
        PostLocalAnswer("{}", nullptr, "0", -1, GbkText("安装路径错误").c_str(), true);
        return;
    }
    std::string folder = szFolder;
    if (folder.back() != '/')
        folder += '/';
    // Called only once a mode has finished its work. Saved earlier, it would mark a failed package
    // as installed.
    const auto saveMD5 = [&] {
        if (pCache)
            pCache->SetItemAttribute(record.c_str(), "CurMD5", info.md5.c_str(), -1, true);
    };
    std::error_code error;
    // With the error_code overload a failure does not throw; the copy or unzip that follows then
    // fails and is logged.
    if (info.nUnZip == 1 || info.nUnZip == 2)
        std::filesystem::create_directories(folder, error);
    if (info.nUnZip == 2) {
        // The installed file is replaced in one step, never deleted first: a copy that fails (a full disk)
        // leaves the version that was installed.
        const bool bCopied = UsableName(base) && CopyOver(source, folder + base);
        if (!bCopied) {
            CORE_LOG(XLOG_WARN, "复制文件失败(zip=%s;file=%s)", source.c_str(), folder.c_str());
            return; // nothing installed: the package is offered again
        }
        CORE_LOG(XLOG_DEBUG, "复制文件成功(zip=%s;file=%s)", source.c_str(), folder.c_str());
        const size_t nDot = base.rfind('.');
        const std::string extension = nDot == std::string::npos ? "" : base.substr(nDot + 1, 7);
        if (strcasecmp(extension.c_str(), "zip") != 0)
            return saveMD5();
        // A copied zip stays packed, and "loadsetting.json" names the one in use, such as
        // {"CurUseName":"skin.zip"}. The MD5 is saved only if this file was written too, since the
        // setting would otherwise still name the old archive.
        const std::string setting = "{\"CurUseName\":" + JsonText(base) + "}";
        if (clibReplaceFile((folder + "loadsetting.json").c_str(), setting.data(), setting.size()))
            saveMD5();
        return;
    }
    if (info.nUnZip == 1) {
        if (!UnZipFiles(source.c_str(), folder.c_str())) {
            CORE_LOG(XLOG_WARN, "解压文件失败(zip=%s;file=%s)", source.c_str(), folder.c_str());
            return;
        }
        CORE_LOG(XLOG_DEBUG, "解压文件成功(zip=%s;file=%s)", source.c_str(), folder.c_str());
        // Runs after unzipping, so that the reload can pick up configuration the package has just
        // put in place.
        UpdateConfig(info.name);
        return saveMD5();
    }
    // The remaining modes touch no files and only record the MD5.
    CORE_LOG(XLOG_INFO, "更新CurMD5(Name=%s;MD5=%s)", info.name.c_str(), info.md5.c_str());
    saveMD5();
}

// Hands the engine's configuration to the running engine after a package has been unzipped whose
// name contains "rudiv", in any case, within its first 31 characters. Other packages leave the
// engine alone.
void CUpgradeService::UpdateConfig(const std::string& name)
{
    std::string lower = name.substr(0, 31);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("rudiv") == std::string::npos || !m_pIAppCore)
        return;
    ILocalCfg* pEngineCfg = m_pIAppCore->GetRUDIVCfg();
    if (!pEngineCfg)
        return;
    // Reloaded first, or GetAllCfg could return the text held from before the upgrade.
    pEngineCfg->ReloadCfg(true);
    std::vector<char> buffer(kEngineTextMax, '\0');
    pEngineCfg->GetAllCfg(buffer.data(), static_cast<int32_t>(buffer.size()));
    // Guarantees a terminator for strlen below, even if the text fills the buffer.
    buffer.back() = '\0';
    ISessionManager* pManager = m_pIAppCore->GetSessionManager();
    kiv::rudiv::IEngine* pEngine = pManager ? pManager->GetEngine() : nullptr;
    if (pEngine)
        pEngine->Set("ConfigXml", buffer.data(), static_cast<unsigned>(strlen(buffer.data())));
}

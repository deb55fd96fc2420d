/*
 * Fetches a named file in three stages: the caller registers a name under an id, the server is
 * asked for the file's length and fingerprint text, and then either the copy on disk is delivered
 * or the file is collected piece by piece. SetOpt has to run before Commit with the same id,
 * because Commit finds the name through it. The state of a download sits in m_files under that id,
 * guarded by m_desLock, and session threads may drop an entry between two steps, so handlers look
 * it up again after releasing the lock. Sending, file access and notices happen outside the lock.
 * NotifyFail ends a download with success as well as with failure.
 */
#include "SessionManager/HQDataMaintain/CHQFileSvc.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "rorezavo/pathfile.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <strings.h>

using kiv::mobile::IAppCore;
using kiv::mobile::IDataService;
using kiv::mobile::ILocalCfg;
using kiv::mobile::IMBClient;
using kiv::mobile::ISession;
using kiv::mobile::tagEventInfo;
using kiv::mobile::tagReflexClass;
using kiv::rudiv::IJob;

namespace {

tagReflexClass g_fileClass = {"CHQFileSvc", "HQFileSvc", static_cast<int32_t>(sizeof(CHQFileSvc)), 0,
                              &CHQFileSvc::CreateReflexObject};

constexpr int kInfoFunc = 4629;
constexpr int kPieceFunc = 4631;
// Both sizes are the fixed fields plus the 100-byte name: 6 + 100 = 106 here and 14 + 100 = 114
// for a piece.
constexpr int kInfoReqSize = 106;
constexpr int kPieceReqSize = 114;
constexpr const char* kNoFile = "文件不存在";
constexpr const char* kBrokenPiece = "文件下载不完整";

template <typename T>
void Put(std::string& bytes, size_t at, T value)
{
    // Copied bytewise because the fields are not aligned: a 32-bit value goes to offset 2, for
    // example. The caller must make sure that the offset plus the value's size lies within the
    // string.
    std::memcpy(&bytes[at], &value, sizeof value);
}

template <typename T>
T Read(const char* lpData, size_t at)
{
    T value;
    std::memcpy(&value, lpData + at, sizeof value);
    return value;
}

// The name cut to 99 characters into its 100-byte field.
void PutName(std::string& bytes, size_t at, const std::string& name)
{
    // No terminator is written, so the body must be zero-filled beforehand; the 100th byte then
    // stays zero even for a name that was cut.
    std::memcpy(&bytes[at], name.data(), std::min<size_t>(name.size(), 99));
}

} // namespace

CHQFileSvc::CHQFileSvc(IMBClient* pClient, IAppCore* pCore) : CHQServiceBase(pClient, pCore, "HQFileSvc")
{
    HookGlobal();
    // Without a core the pointer stays null. Downloads still work then, but no fingerprint is read
    // or recorded, so the copy on disk is never used.
    if (pCore)
        m_pFileInfo = pCore->GetMoreCfg("HQFileInfo.json", ILocalCfg::CfgType_Json, pCore->GetCachePath(), false);
}

CHQFileSvc::~CHQFileSvc()
{
    Unhook(); // before any member goes: a session thread may be inside a handler
}

IDataService* CHQFileSvc::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CHQFileSvc(pClient, pCore);
}

tagReflexClass* CHQFileSvc::ReflexClass()
{
    return &g_fileClass;
}

int CHQFileSvc::SetOpt(const char* lpszKey, ...)
{
    if (!lpszKey || strcmp(lpszKey, "DownFile") != 0) {
        CORE_LOG(XLOG_WARN, "不存在Key=%s", lpszKey ? lpszKey : "");
        return 0;
    }
    va_list args;
    va_start(args, lpszKey);
    // The arguments have to be passed with exactly these types and in this order; an id passed as
    // a plain int would be misread.
    const char* lpszName = va_arg(args, const char*);
    const int nFlag = va_arg(args, int);
    const uint64_t nID = va_arg(args, uint64_t);
    va_end(args);
    auto des = std::make_unique<CHQFileDes>();
    des->name = lpszName ? lpszName : "";
    des->key = des->name;
    std::replace(des->key.begin(), des->key.end(), '/', '|');
    des->flag = nFlag;
    if (m_pFileInfo) {
        char szMD5[64] = {};
        m_pFileInfo->GetItemAttribute(des->key.c_str(), "LocalMD5", szMD5, sizeof szMD5, -1, false);
        des->localMD5 = szMD5;
        des->length = m_pFileInfo->GetItemAttribute(des->key.c_str(), "FileLen", -1, false);
    }
    m_nJobData = nID;
    CAutoLock hold(&m_desLock);
    // Registering an id again replaces its earlier description, along with whatever had been
    // received for it.
    m_files[nID] = std::move(des);
    return 0;
}

int32_t CHQFileSvc::Commit(uint64_t nRequestID, const char*, uint64_t)
{
    // The client is taken just to learn whether there is one, and is given back at once.
    IMBClient* pClient = TakeClient();
    if (!pClient)
        return 1;
    pClient->Release();
    CHQFileDes des;
    {
        CAutoLock hold(&m_desLock);
        auto it = m_files.find(nRequestID);
        if (it == m_files.end())
            return 1;
        // The name is copied so that the request can be sent without the lock. It is the one field
        // QueryFileInfo uses.
        des.name = it->second->name;
    }
    QueryFileInfo(des, nRequestID);
    // 0 means that the request was taken up, not that it succeeded: if no job could be made, the
    // caller hears of it through the error answer.
    return 0;
}

bool CHQFileSvc::SendRequest(int nFunc, const std::string& body, uint64_t nID)
{
    ISession* pSession = TakeSession();
    IJob* pJob = HQCreateRedirect(pSession, nFunc, body.data(), body.size(), 0);
    if (pJob) {
        SendJob(pJob, nID);
        pJob->Release();
    }
    if (pSession)
        pSession->Release();
    // The pointer is merely compared here, as its reference has already been released. True means
    // that a job was created, and says nothing about an answer.
    return pJob != nullptr;
}

void CHQFileSvc::QueryFileInfo(const CHQFileDes& des, uint64_t nID)
{
    std::string body(kInfoReqSize, '\0');
    // Layout: function number at 0, zeros from 2 to 5, name from 6.
    Put<int16_t>(body, 0, kInfoFunc);
    PutName(body, 6, des.name);
    if (!SendRequest(kInfoFunc, body, nID))
        NotifyFail(nID, -1, "Job申请失败");
}

void CHQFileSvc::DownHQFile(const CHQFileDes& des, uint64_t nID)
{
    std::string body(kPieceReqSize, '\0');
    Put<int16_t>(body, 0, kPieceFunc);
    Put<int32_t>(body, 2, des.flag);
    // The count of bytes received serves as the offset of the next piece: after two full pieces it
    // is 60000.
    Put<int32_t>(body, 6, des.received);
    Put<int32_t>(body, 10, kPieceSize);
    PutName(body, 14, des.name);
    if (!SendRequest(kPieceFunc, body, nID))
        NotifyFail(nID, -1, "Job申请失败");
}

void CHQFileSvc::OnRecvAfter(IJob* pJob, const char*, const char*, const char* lpBody, unsigned nLength,
                             uint64_t nRequestID)
{
    if (!pJob)
        return;
    // A body of a single byte is taken as the server's sign for a missing file. The test comes
    // before the function number is read, so it covers both kinds of request. An empty body passes
    // on and is turned into an error by the handlers.
    if (nLength == 1) {
        NotifyFail(nRequestID, -1, kNoFile);
        return;
    }
    const int nFunc = HQJobInt(pJob, "ReqNo");
    if (nFunc == kInfoFunc)
        QueryFileInfoAns(nRequestID, lpBody, nLength);
    else if (nFunc == kPieceFunc)
        DownHQFileAns(nRequestID, lpBody, nLength);
}

bool CHQFileSvc::OnRecvError(IJob*, const char*, const char*, int, const char*, uint64_t nRequestID)
{
    m_nJobData = nRequestID;
    CAutoLock hold(&m_desLock);
    // With the entry gone, a late answer for this id finds nothing and ends in a logged warning.
    m_files.erase(nRequestID);
    return false; // the base posts the error answer
}

std::string CHQFileSvc::CachePath(const std::string& name)
{
    const std::string folder = std::string(m_pIAppCore ? m_pIAppCore->GetCachePath() : "") + "HQFileCache";
    char szPath[260];
    if (!JoinPathConfined(folder.c_str(), name.c_str(), szPath, sizeof szPath))
        return std::string();
    return szPath;
}

void CHQFileSvc::QueryFileInfoAns(uint64_t nID, const char* lpBody, unsigned nLength)
{
    // The length at 4 and the MD5 text from 9, read within the answer.
    const int32_t nFileLength = lpBody && nLength >= 9 ? Read<int32_t>(lpBody, 4) : 0;
    std::string serverMD5;
    // strnlen keeps the read inside the answer when the text has no terminator: with 41 bytes, at
    // most 32 characters are taken. At 9 bytes or fewer the text stays empty.
    if (lpBody && nLength > 9)
        serverMD5.assign(lpBody + 9, strnlen(lpBody + 9, nLength - 9));
    std::string name, localMD5;
    int32_t nRecorded = 0;
    bool bFound = false;
    {
        CAutoLock hold(&m_desLock);
        auto it = m_files.find(nID);
        if (it != m_files.end()) {
            bFound = true;
            name = it->second->name;
            localMD5 = it->second->localMD5;
            nRecorded = it->second->length;
        }
    }
    if (!bFound) {
        NotifyFail(nID, -1, kNoFile); // no description: only the warning
        return;
    }
    // A file of length 0 is refused like a missing one. The largest length accepted is 67,108,864
    // bytes.
    if (nFileLength <= 0 || nFileLength > kMaxFileLength) {
        NotifyFail(nID, -1, kNoFile);
        return;
    }
    // Checked before the first piece is requested, so a name that would leave the cache folder
    // costs no download.
    const std::string path = CachePath(name);
    if (path.empty()) {
        NotifyFail(nID, -1, kNoFile);
        return;
    }
    // Letter case is ignored. An empty recorded text is no match, even when the server sends an
    // empty one too.
    if (!localMD5.empty() && strcasecmp(localMD5.c_str(), serverMD5.c_str()) == 0) {
        std::string cached;
        // The server's fingerprint and the recorded length decide; no digest of the copy is computed here.
        if (ReadWholeFile(cached, path.c_str()) && static_cast<int64_t>(cached.size()) == nRecorded) {
            {
                CAutoLock hold(&m_desLock);
                auto it = m_files.find(nID);
                if (it != m_files.end())
                    it->second->data = std::move(cached);
            }
            // The text has no effect with code 0: NotifyFail then delivers the bytes just stored
            // in the description.
            NotifyFail(nID, 0, "直接返回本地缓存数据");
            return;
        }
    }
    CHQFileDes next;
    {
        CAutoLock hold(&m_desLock);
        auto it = m_files.find(nID);
        if (it == m_files.end())
            return;
        CHQFileDes& des = *it->second;
        des.serverMD5 = serverMD5;
        // The field changes its meaning here: so far it held the length recorded at the last
        // download, from now on the one the server announced, against which the pieces are
        // counted.
        des.length = nFileLength;
        des.received = 0;
        des.data.clear(); // grows with the pieces that arrive, not by the announced length
        next.name = des.name;
        next.flag = des.flag;
    }
    DownHQFile(next, nID);
}

void CHQFileSvc::DownHQFileAns(uint64_t nID, const char* lpBody, unsigned nLength)
{
    // -1 marks an answer too short for its 8-byte head and leads to kBroken below.
    const int32_t nCount = lpBody && nLength >= 8 ? Read<int32_t>(lpBody, 4) : -1;
    // The outcome is decided under the lock and acted on after it, since sending and notifying
    // must not happen while it is held.
    enum { kUnknown, kNext, kBroken, kComplete } step = kUnknown;
    CHQFileDes next;
    std::string key, path, md5, data;
    int32_t nFileLength = 0;
    {
        CAutoLock hold(&m_desLock);
        auto it = m_files.find(nID);
        if (it != m_files.end()) {
            // The order of the tests matters: a count that is not negative implies at least 8
            // bytes, so nLength - 8 cannot wrap. As an accepted piece fits into what remains,
            // received never exceeds length.
            CHQFileDes& des = *it->second;
            // A piece must hold the bytes it announces. Bytes past the announced length (itself capped) end the
            // download with an error: the file is not what was announced, and a server that kept sending full
            // pieces would otherwise be asked for more without end.
            if (nCount < 0 || static_cast<unsigned>(nCount) > nLength - 8 || nCount > des.length - des.received) {
                step = kBroken;
            } else {
                des.data.append(lpBody + 8, static_cast<size_t>(nCount));
                // For 70,000 announced bytes the counts 30000, 30000 and 10000 give kNext, kNext
                // and kComplete. For exactly 60,000 the second full piece still asks for another,
                // and a count of 0 then completes the file.
                des.received += nCount;
                // A full piece asks for the next; any other ends the download. One that ends short of the
                // announced length is an error rather than a copy padded to it: such a copy would be recorded
                // under the server's fingerprint and served from then on.
                step = nCount == kPieceSize ? kNext : des.received == des.length ? kComplete : kBroken;
            }
            next.name = des.name;
            next.flag = des.flag;
            next.received = des.received;
            if (step == kComplete) {
                key = des.key;
                path = CachePath(des.name);
                md5 = des.serverMD5;
                nFileLength = des.length;
                // Moves the bytes out without copying, so the file can be written without the
                // lock; they are put back before delivery.
                data.swap(des.data);
            }
        }
    }
    switch (step) {
    case kUnknown:
        NotifyFail(nID, -1, kNoFile); // no description: only the warning
        return;
    case kNext:
        DownHQFile(next, nID);
        return;
    case kBroken:
        NotifyFail(nID, -1, kBrokenPiece);
        return;
    case kComplete:
        break;
    }
    // The copy is recorded only once it is on the disk; one that cannot be written is not reported, the bytes are
    // still delivered.
    if (!path.empty()) {
        std::error_code error;
        // A name such as "a/b.dat" needs its subfolder first. The error code keeps a failure from
        // throwing; the write that follows then fails and nothing is recorded.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        if (WriteWholeFile(data, path.c_str()) && m_pFileInfo) {
            // SetOpt reads these two values back at the next request for the file, and
            // QueryFileInfoAns compares them.
            m_pFileInfo->SetItemAttribute(key.c_str(), "LocalMD5", md5.c_str(), -1, true);
            m_pFileInfo->SetItemAttribute(key.c_str(), "FileLen", nFileLength, -1, true);
            m_pFileInfo->SetItemAttribute(key.c_str(), "UpdateTime", static_cast<int32_t>(Now()), -1, true);
        }
    }
    {
        // If the entry was dropped during the write, the bytes are discarded and NotifyFail merely
        // logs.
        CAutoLock hold(&m_desLock);
        auto it = m_files.find(nID);
        if (it != m_files.end())
            it->second->data.swap(data);
    }
    NotifyFail(nID, 0, "");
}

void CHQFileSvc::NotifyFail(uint64_t nID, int nCode, const char* lpszText)
{
    std::unique_ptr<CHQFileDes> des;
    {
        CAutoLock hold(&m_desLock);
        auto it = m_files.find(nID);
        if (it != m_files.end()) {
            // Taking the description out under the lock means that one caller at most delivers it;
            // a second call for the same id finds nothing and logs. It also keeps the bytes alive
            // until the push below returns.
            des = std::move(it->second);
            m_files.erase(it);
        }
    }
    if (!des) {
        CORE_LOG(XLOG_WARN, "查找存在映射失败(%llu)", static_cast<unsigned long long>(nID));
        return;
    }
    m_nJobData = nID;
    if (nCode != 0) {
        // Only the service's own texts come here: they go up in GBK.
        PostLocalAnswer("{}", "HQFileSvc", "0", nCode, GbkText(lpszText).c_str(), true);
        return;
    }
    PushLocalBytes(nID, "Local:HQFileSvc", des->data.data(), des->data.size(), false);
}

// File transfers and the bare jobs of the HTTP-carried clients: each is one engine job on the session of its type
// code, started through the same frame as the named calls.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "rudiv/src/interface/RudivInterfaces.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// Type codes whose sessions may move files: the account, device, TQ and quote sessions and the numbered ones.
bool MayTransfer(int nType)
{
    return nType == 0 || nType == 2 || nType == 6 || nType == 7 || nType == 9 || nType >= 3000;
}

// True when the path, with "..", "." and every link that exists resolved, lies strictly inside the folder. The
// file itself need not exist yet (a download makes it).
bool InsideFolder(const QString& path, const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error || path.isEmpty())
        return false;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path.toStdString(), error);
    if (error)
        return false;
    const auto rootEnd = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return rootEnd.first == root.end() && rootEnd.second != resolved.end();
}

} // namespace

bool SessionMgr::DownLoadFile(const char* lpszRemote, const char* lpszLocal, uint32_t nIndex, int nType)
{
    return ExecuteJob(nType, "CTAJob_TFSDownLoadEx", nIndex, 5,
                      [&](kiv::rudiv::IJob* pJob) { pJob->Set("TFSParam", lpszRemote, lpszLocal); });
}

bool SessionMgr::UpLoadFile(const char* lpszRemote, const char* lpszLocal, uint8_t cCover, uint32_t nIndex, int nType)
{
    return ExecuteJob(nType, "CTAJob_TFSUpLoadEx", nIndex, 5, [&](kiv::rudiv::IJob* pJob) {
        pJob->Set("TFSParam", lpszRemote, lpszLocal, static_cast<int>(cCover));
        pJob->Set("RateControl", 37);
        pJob->Set("TFSParamFlag", 1);
    });
}

bool SessionMgr::Call5xHttp(uint32_t nFuncID, const QByteArray& body, uint32_t nIndex, int nType, uint32_t nJobType)
{
    return ExecuteJob(nType, "CTAJob_5xHttp", nIndex, nJobType, [&](kiv::rudiv::IJob* pJob) {
        pJob->Set("FuncID", nFuncID);
        if (!body.isEmpty())
            pJob->Set("Body", reinterpret_cast<const unsigned char*>(body.constData()),
                      static_cast<unsigned>(body.size()));
    });
}

bool SessionMgr::CallBareJob(const char* lpszClass, uint32_t nIndex, int nType, uint32_t nJobType)
{
    return ExecuteJob(nType, lpszClass, nIndex, nJobType, [](kiv::rudiv::IJob*) {});
}

int64_t SessionMgrBridge::DownLoadFile(const QString& localPath, const QString& remotePath, int nType,
                                       const SessionCallParamPtr& cb)
{
    if (!MayTransfer(nType) || localPath.isEmpty() || remotePath.isEmpty())
        return 0;
    // Web pages choose these names. The Caches home also holds the core's configuration and the root keys it
    // trusts: a download lands only in its "tmp" folder, the pages' data folder.
    if (!InsideFolder(localPath, std::string(m_pMgr->AppInfo().GetCachesHomeDir()) + "tmp"))
        return 0;
    const QByteArray remote = remotePath.toUtf8();
    const QByteArray local = localPath.toUtf8();
    return JobCall(cb, [&](uint32_t nIndex) {
        return m_pMgr->DownLoadFile(remote.constData(), local.constData(), nIndex, nType);
    }, nType);
}

int64_t SessionMgrBridge::UpLoadFile(const QString& localPath, const QString& remotePath, int64_t cover, int nType,
                                     const SessionCallParamPtr& cb)
{
    if (!MayTransfer(nType) || localPath.isEmpty() || remotePath.isEmpty())
        return 0;
    // An upload reads what it sends from anywhere in the Caches home, and nowhere else.
    if (!InsideFolder(localPath, m_pMgr->AppInfo().GetCachesHomeDir()))
        return 0;
    const QByteArray remote = remotePath.toUtf8();
    const QByteArray local = localPath.toUtf8();
    const auto cCover = static_cast<uint8_t>(cover & 0xFF);
    return JobCall(cb, [&](uint32_t nIndex) {
        return m_pMgr->UpLoadFile(remote.constData(), local.constData(), cCover, nIndex, nType);
    }, nType);
}

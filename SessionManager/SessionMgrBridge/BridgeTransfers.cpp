// File transfers and the bare jobs of the HTTP-carried clients: each is one engine job on the session of its type
// code, started through the same frame as the named calls.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "platform/PageFiles.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <optional>

namespace {

// Type codes whose sessions may move files: the account, device, TQ and quote sessions and the numbered ones.
bool MayTransfer(int nType)
{
    return nType == 0 || nType == 2 || nType == 6 || nType == 7 || nType == 9 || nType >= 3000;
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
    const std::optional<QString> path = platform::pageFile(QString::fromUtf8(m_pMgr->AppInfo().GetCachesHomeDir()),
                                                           localPath, platform::PageFileUse::Write);
    if (!path)
        return 0;
    const QByteArray remote = remotePath.toUtf8();
    const QByteArray local = path->toUtf8();
    return JobCall(cb, [&](uint32_t nIndex) {
        return m_pMgr->DownLoadFile(remote.constData(), local.constData(), nIndex, nType);
    }, nType);
}

int64_t SessionMgrBridge::UpLoadFile(const QString& localPath, const QString& remotePath, int64_t cover, int nType,
                                     const SessionCallParamPtr& cb)
{
    if (!MayTransfer(nType) || localPath.isEmpty() || remotePath.isEmpty())
        return 0;
    // An upload sends only what the pages own, whoever asks: never the core's configuration, key files, root keys
    // or device identity, which share the Caches home with them.
    const std::optional<QString> path = platform::pageFile(QString::fromUtf8(m_pMgr->AppInfo().GetCachesHomeDir()),
                                                           localPath, platform::PageFileUse::Read);
    if (!path)
        return 0;
    const QByteArray remote = remotePath.toUtf8();
    const QByteArray local = path->toUtf8();
    const auto cCover = static_cast<uint8_t>(cover & 0xFF);
    return JobCall(cb, [&](uint32_t nIndex) {
        return m_pMgr->UpLoadFile(remote.constData(), local.constData(), cCover, nIndex, nType);
    }, nType);
}

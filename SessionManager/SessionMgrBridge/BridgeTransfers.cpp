// File transfers and the bare jobs of the HTTP-carried clients: each is one engine job on the session of its type
// code, started through the same frame as the named calls.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "platform/PageFiles.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

// Type codes whose sessions may move files: the account, device, TQ and quote sessions and the numbered ones.
bool MayTransfer(int nType)
{
    return nType == 0 || nType == 2 || nType == 6 || nType == 7 || nType == 9 || nType >= 3000;
}

// The name inside the Caches home of a transfer's local file, given by its full path there or relative to it; nothing
// for one outside what the pages own.
std::optional<QString> HomeName(const QString& home, const QString& localPath, platform::PageFileUse use)
{
    // The path is judged by name first (links resolved), so that what is plainly refused starts no job.
    if (home.isEmpty() || !platform::pageFile(home, QDir::isAbsolutePath(localPath) ? localPath
                                                                                   : home + QLatin1Char('/') + localPath,
                                              use))
        return std::nullopt;
    if (!QDir::isAbsolutePath(localPath))
        return platform::pageFileName(localPath, use);
    const QString path = QDir::cleanPath(localPath);
    for (const QString& root : {QDir::cleanPath(home), QFileInfo(home).canonicalFilePath()}) {
        if (!root.isEmpty() && path.startsWith(root + QLatin1Char('/')))
            return platform::pageFileName(path.mid(root.size() + 1), use);
    }
    return std::nullopt;
}

} // namespace

bool SessionMgr::DownLoadFile(const char* lpszRemote, const char* lpszLocal, uint32_t nIndex, int nType,
                              const char* lpszFolder)
{
    return ExecuteJob(nType, "CTAJob_TFSDownLoadEx", nIndex, 5, [&](kiv::rudiv::IJob* pJob) {
        if (lpszFolder)
            pJob->Set("TFSParamLocalFolder", lpszFolder);
        pJob->Set("TFSParam", lpszRemote, lpszLocal);
    });
}

bool SessionMgr::UpLoadFile(const char* lpszRemote, const char* lpszLocal, uint8_t cCover, uint32_t nIndex, int nType,
                            const char* lpszFolder)
{
    return ExecuteJob(nType, "CTAJob_TFSUpLoadEx", nIndex, 5, [&](kiv::rudiv::IJob* pJob) {
        if (lpszFolder)
            pJob->Set("TFSParamLocalFolder", lpszFolder);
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
    // trusts: a download lands only in its "tmp" folder, the pages' data folder, and the engine writes it through
    // the home's descriptor, following no link.
    const QString home = QString::fromUtf8(m_pMgr->AppInfo().GetCachesHomeDir());
    const std::optional<QString> name = HomeName(home, localPath, platform::PageFileUse::Write);
    if (!name)
        return 0;
    const QByteArray remote = remotePath.toUtf8();
    const QByteArray local = QFile::encodeName(*name);
    const QByteArray folder = QFile::encodeName(home);
    return JobCall(cb, [&](uint32_t nIndex) {
        return m_pMgr->DownLoadFile(remote.constData(), local.constData(), nIndex, nType, folder.constData());
    }, nType);
}

int64_t SessionMgrBridge::UpLoadFile(const QString& localPath, const QString& remotePath, int64_t cover, int nType,
                                     const SessionCallParamPtr& cb)
{
    if (!MayTransfer(nType) || localPath.isEmpty() || remotePath.isEmpty())
        return 0;
    // An upload sends only what the pages own, whoever asks: never the core's configuration, key files, root keys
    // or device identity, which share the Caches home with them, nor a second name of one of them (the engine opens
    // it through the home's descriptor and takes only a file with one name).
    const QString home = QString::fromUtf8(m_pMgr->AppInfo().GetCachesHomeDir());
    const std::optional<QString> name = HomeName(home, localPath, platform::PageFileUse::Read);
    if (!name)
        return 0;
    const QByteArray remote = remotePath.toUtf8();
    const QByteArray local = QFile::encodeName(*name);
    const QByteArray folder = QFile::encodeName(home);
    const auto cCover = static_cast<uint8_t>(cover & 0xFF);
    return JobCall(cb, [&](uint32_t nIndex) {
        return m_pMgr->UpLoadFile(remote.constData(), local.constData(), cCover, nIndex, nType, folder.constData());
    }, nType);
}

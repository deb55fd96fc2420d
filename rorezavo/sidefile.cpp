#include "rorezavo/sidefile.h"

#include "rorezavo/pathfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool CSideFile::Open(const char* lpszTarget, mode_t nMode)
{
    Abort();
    if (!lpszTarget || !*lpszTarget)
        return false;
    m_strTarget = lpszTarget;
    // Only a file (or a link, which the rename replaces rather than follows) is replaced: a device, a pipe or a
    // folder in the target's place is not, since the rename would put a plain file where it was.
    struct stat st{};
    if (lstat(lpszTarget, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return false;
    // Created exclusively under a name of its own, with the mode asked (narrowed by the umask like any new file),
    // so no other writer and no wider reader ever shares it.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        char szSuffix[16];
        std::snprintf(szSuffix, sizeof szSuffix, ".%06x~", static_cast<unsigned>(arc4random() & 0xffffff));
        m_strSide = m_strTarget + szSuffix;
        m_fd = open(m_strSide.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    m_bFailed = m_fd < 0;
    if (m_fd < 0)
        m_strSide.clear();
    return m_fd >= 0;
}

bool CSideFile::Write(const void* lpData, size_t nLength)
{
    if (m_fd < 0 || m_bFailed)
        return false;
    m_bFailed = !clibWriteAll(m_fd, lpData, nLength);
    return !m_bFailed;
}

bool CSideFile::Commit()
{
    return Finish(false);
}

bool CSideFile::CommitNew()
{
    return Finish(true);
}

bool CSideFile::Finish(bool bNew)
{
    if (m_fd < 0)
        return false;
    bool bOk = !m_bFailed && fsync(m_fd) == 0;
    bOk = close(m_fd) == 0 && bOk;
    m_fd = -1;
    // A new name is taken with a link, which, unlike a rename, refuses a name that exists.
    bOk = bOk && (bNew ? link(m_strSide.c_str(), m_strTarget.c_str()) == 0
                       : rename(m_strSide.c_str(), m_strTarget.c_str()) == 0);
    if (!bOk || bNew)
        unlink(m_strSide.c_str());
    m_strSide.clear();
    return bOk && clibSyncFolder(FolderOf(m_strTarget).c_str());
}

void CSideFile::Abort()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_strSide.empty()) {
        unlink(m_strSide.c_str());
        m_strSide.clear();
    }
}

bool clibReplaceFile(const char* lpszPath, const void* lpData, size_t nLength, mode_t nMode)
{
    if (!lpData && nLength > 0)
        return false;
    CSideFile file;
    return file.Open(lpszPath, nMode) && file.Write(lpData, nLength) && file.Commit();
}

bool clibSyncFolder(const char* lpszFolder)
{
    const int fd = open(lpszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool bSynced = fsync(fd) == 0;
    return close(fd) == 0 && bSynced;
}

std::string clibSetFileAside(const char* lpszPath)
{
    if (!lpszPath || !*lpszPath)
        return {};
    char szStamp[32];
    const time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    strftime(szStamp, sizeof szStamp, "%Y%m%d%H%M%S", &local);
    const std::string base = std::string(lpszPath) + ".unreadable-" + szStamp;
    for (int n = 0; n < 100; ++n) {
        const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
        // Never over an earlier file set aside: each one may hold something of the user's.
        if (renameat2(AT_FDCWD, lpszPath, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        clibSyncFolder(FolderOf(aside).c_str());
        return aside;
    }
    return {};
}

#include "rorezavo/sidefile.h"

#include "rorezavo/pathfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (lstat(lpszTarget, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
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
    m_nError = m_fd < 0 ? errno : 0;
    if (m_fd < 0)
        m_strSide.clear();
    return m_fd >= 0;
}

bool CSideFile::Fail()
{
    if (!m_nError)
        m_nError = errno ? errno : EIO;
    m_bFailed = true;
    return false;
}

bool CSideFile::Write(const void* lpData, size_t nLength)
{
    if (m_fd < 0 || m_bFailed) {
        errno = m_nError ? m_nError : EBADF;
        return false;
    }
    return clibWriteAll(m_fd, lpData, nLength) || Fail();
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
    if (m_fd < 0) {
        errno = m_nError ? m_nError : EBADF;
        return false;
    }
    // The first failure is the one reported: a full disk often shows only when the bytes are flushed.
    bool bOk = !m_bFailed && (fsync(m_fd) == 0 || Fail());
    bOk = (close(m_fd) == 0 || Fail()) && bOk;
    m_fd = -1;
    // A new name is taken with a link, which, unlike a rename, refuses a name that exists.
    bOk = bOk && ((bNew ? link(m_strSide.c_str(), m_strTarget.c_str()) == 0
                        : rename(m_strSide.c_str(), m_strTarget.c_str()) == 0) ||
                  Fail());
    if (!bOk || bNew)
        unlink(m_strSide.c_str());
    m_strSide.clear();
    bOk = bOk && (clibSyncFolder(FolderOf(m_strTarget).c_str()) || Fail());
    if (!bOk)
        errno = m_nError;
    return bOk;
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
    if (!lpData && nLength > 0) {
        errno = EINVAL;
        return false;
    }
    CSideFile file;
    if (file.Open(lpszPath, nMode) && file.Write(lpData, nLength) && file.Commit())
        return true;
    // The side file's removal must not hide why the write failed.
    const int nError = errno;
    file.Abort();
    errno = nError;
    return false;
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

bool clibMakePrivateFolder(const char* lpszPath)
{
    if (!lpszPath || !*lpszPath)
        return false;
    std::string path = lpszPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), CLIB_FOLDER_MODE);
    mkdir(path.c_str(), CLIB_FOLDER_MODE);
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A folder of someone else's (a shared one named by mistake) is not changed; a link is not followed.
    if (st.st_uid == geteuid() && (st.st_mode & 077) != 0)
        return chmod(path.c_str(), st.st_mode & CLIB_FOLDER_MODE) == 0;
    return true;
}

FILE* clibOpenPrivateFile(const char* lpszPath, const char* lpszMode)
{
    if (!lpszPath || !lpszMode) {
        errno = EINVAL;
        return nullptr;
    }
    const bool bUpdate = strchr(lpszMode, '+') != nullptr;
    int nFlags = O_CLOEXEC;
    switch (lpszMode[0]) {
    case 'r':
        nFlags |= bUpdate ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        nFlags |= (bUpdate ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        nFlags |= (bUpdate ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    const int fd = open(lpszPath, nFlags, CLIB_FILE_MODE);
    if (fd < 0)
        return nullptr;
    struct stat st{};
    if ((nFlags & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0700);
    FILE* pFile = fdopen(fd, lpszMode);
    if (!pFile) {
        const int nError = errno;
        close(fd);
        errno = nError;
    }
    return pFile;
}

/*
 * Opens, replaces, renames and removes files named relative to a folder, while keeping the name
 * from leading out of it. Each operation starts with OpenParent, which checks the name and walks
 * down one folder at a time, then acts on the last part relative to the descriptor it got. Because
 * of that descriptor, a folder renamed or swapped meanwhile does not redirect the operation.
 * Callers read the reason for a failure from errno, which CFd preserves while closing.
 */
#include "rorezavo/fileinside.h"

#include "rorezavo/pathfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Empty parts are kept: "a//b" gives "a", "" and "b", and a trailing slash gives an empty last
// part. clibIsInsideName relies on this to refuse both. The result has at least one entry.
std::vector<std::string> NamesOf(const std::string& strRelative)
{
    std::vector<std::string> names;
    size_t nStart = 0;
    for (;;) {
        const size_t nSlash = strRelative.find('/', nStart);
        names.push_back(strRelative.substr(nStart, nSlash == std::string::npos ? std::string::npos : nSlash - nStart));
        if (nSlash == std::string::npos)
            return names;
        nStart = nSlash + 1;
    }
}

// Closes a descriptor on every way out of a scope, errno kept.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Reset(); }
    // A copy would close the same descriptor number twice, by then possibly belonging to another
    // file.
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor to the caller, who must close it.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0) {
            const int nError = errno;
            close(m_fd);
            errno = nError;
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// The descriptor of the folder that holds the relative name's last part, reached from the folder without following
// a link; that last part in strLast. -1 with errno when the name is refused or a folder on the way is not one.
int OpenParent(const char* lpszFolder, const char* lpszRelative, bool bMakeFolders, std::string& strLast)
{
    // The null test has to come before clibIsInsideName, whose parameter builds a std::string from
    // the pointer.
    if (!lpszFolder || !*lpszFolder || !lpszRelative || !clibIsInsideName(lpszRelative)) {
        errno = EINVAL;
        return -1;
    }
    const std::vector<std::string> names = NamesOf(lpszRelative);
    // The folder itself may be reached through a link; O_NOFOLLOW applies only to the names below
    // it.
    CFd dir(open(lpszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return -1;
    // Stops before the last part: "a/b/c.txt" opens "a", then "b" inside it, and leaves "c.txt" in
    // strLast.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const int nFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(dir.Get(), names[i].c_str(), nFlags);
        if (next < 0 && errno == ENOENT && bMakeFolders) {
            // EEXIST is accepted because another process may have made the folder since the failed
            // open. The second openat still decides whether it is a real folder.
            if (mkdirat(dir.Get(), names[i].c_str(), CLIB_FOLDER_MODE) != 0 && errno != EEXIST)
                return -1;
            next = openat(dir.Get(), names[i].c_str(), nFlags);
        }
        if (next < 0)
            return -1;
        dir.Reset(next);
    }
    strLast = names.back();
    return dir.Release();
}

} // namespace

bool clibIsInsideName(const std::string& strRelative)
{
    // A NUL inside the string would cut the name at c_str(), so the name checked would differ from
    // the one used.
    if (strRelative.empty() || strRelative.front() == '/' || strRelative.find('\0') != std::string::npos)
        return false;
    for (const std::string& name : NamesOf(strRelative)) {
        if (name.empty() || name == "." || name == "..")
            return false;
    }
    return true;
}

int clibOpenInside(const char* lpszFolder, const char* lpszRelative, int nFlags, mode_t nMode, bool bMakeFolders)
{
    std::string strLast;
    // Missing folders are made only when the file itself may be created.
    const CFd dir(OpenParent(lpszFolder, lpszRelative, bMakeFolders && (nFlags & O_CREAT), strLast));
    if (dir.Get() < 0)
        return -1;
    const bool bTruncate = (nFlags & O_TRUNC) != 0;
    // A regular file opened without waiting, as every file of the user's; here also never through a link, and with
    // no second name.
    struct stat st{};
    CFd file(clibOpenRegularAt(dir.Get(), strLast.c_str(), nFlags | O_NOFOLLOW, nMode, st));
    if (file.Get() < 0)
        return -1;
    // A second hard link may lie outside the folder, and writing here would change that file too.
    // A count of 0, a file already unlinked, is refused as well.
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return -1;
    }
    if (!clibBlockAsAsked(file.Get(), nFlags))
        return -1;
    // For the user's own file a mode of 0644 has bits in 077 and becomes 0600; files of other
    // owners keep their mode.
    if ((nFlags & O_ACCMODE) != O_RDONLY) {
        // A file written for the user is the user's alone, as every file the program writes.
        if (st.st_uid == geteuid() && (st.st_mode & 077) != 0 && fchmod(file.Get(), st.st_mode & 0700) != 0)
            return -1;
        if (bTruncate && ftruncate(file.Get(), 0) != 0)
            return -1;
    }
    return file.Release();
}

bool clibReplaceFileInside(const char* lpszFolder, const char* lpszRelative, const void* lpData, size_t nLength,
                           bool bMakeFolders, mode_t nMode)
{
    // A null pointer with length 0 is allowed and leaves an empty file.
    if (!lpData && nLength > 0) {
        errno = EINVAL;
        return false;
    }
    std::string strLast;
    const CFd dir(OpenParent(lpszFolder, lpszRelative, bMakeFolders, strLast));
    if (dir.Get() < 0)
        return false;
    // Only a file, or a link, is replaced (the rename replaces the link itself and writes through nothing).
    struct stat st{};
    // A failing fstatat is let through, since the target need not exist yet.
    if (fstatat(dir.Get(), strLast.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    std::string strSide;
    CFd side;
    // O_EXCL refuses a name in use, and only that case draws a new suffix, up to 100 times. The
    // side file lies in the target's folder because a rename cannot cross file systems.
    for (int attempt = 0; attempt < 100 && side.Get() < 0; ++attempt) {
        char szSuffix[16];
        std::snprintf(szSuffix, sizeof szSuffix, ".%06x~", static_cast<unsigned>(arc4random() & 0xffffff));
        strSide = strLast + szSuffix;
        side.Reset(openat(dir.Get(), strSide.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode));
        if (side.Get() < 0 && errno != EEXIST)
            return false;
    }
    if (side.Get() < 0)
        return false;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    bool bDone = clibWriteAll(side.Get(), lpData, nLength) && fsync(side.Get()) == 0;
    // close stands first so that it runs even after a failed write, and its own error counts.
    // Release keeps CFd from closing the descriptor again.
    bDone = close(side.Release()) == 0 && bDone;
    bDone = bDone && renameat(dir.Get(), strSide.c_str(), dir.Get(), strLast.c_str()) == 0;
    if (!bDone) {
        // Saved because unlinkat may change errno; EIO stands in when no call has set one.
        const int nError = errno ? errno : EIO;
        unlinkat(dir.Get(), strSide.c_str(), 0);
        errno = nError;
        return false;
    }
    // Syncing the folder makes the rename itself durable. When this fails the result is false
    // although the new content is already in place.
    return fsync(dir.Get()) == 0;
}

bool clibRenameInside(const char* lpszFolder, const char* lpszFrom, const char* lpszTo)
{
    std::string strFrom, strTo;
    // Neither side makes folders, so both parents must exist.
    const CFd from(OpenParent(lpszFolder, lpszFrom, false, strFrom));
    if (from.Get() < 0)
        return false;
    const CFd to(OpenParent(lpszFolder, lpszTo, false, strTo));
    if (to.Get() < 0)
        return false;
    // An existing target file is replaced in one step.
    return renameat(from.Get(), strFrom.c_str(), to.Get(), strTo.c_str()) == 0 && fsync(to.Get()) == 0;
}

bool clibRemoveInside(const char* lpszFolder, const char* lpszRelative)
{
    std::string strLast;
    const CFd dir(OpenParent(lpszFolder, lpszRelative, false, strLast));
    // With flags 0 unlinkat refuses a folder, and a link is removed itself rather than its target.
    return dir.Get() >= 0 && unlinkat(dir.Get(), strLast.c_str(), 0) == 0;
}

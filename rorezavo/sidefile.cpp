#include "rorezavo/sidefile.h"

#include "rorezavo/pathfile.h"
#include "rorezavo/userfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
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
    m_bFlushed = false;
    m_bPlaced = false;
    m_flushed = {};
    m_written = {};
    if (!lpszTarget || !*lpszTarget)
        return false;
    m_strTarget = lpszTarget;
    // Only a file (or a link, which the rename replaces rather than follows) is replaced: a device, a pipe or a
    // folder in the target's place is not, since the rename would put a plain file where it was.
    struct stat st{};
    if (lstat(lpszTarget, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : CLIB_ENOTREGULAR;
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

bool CSideFile::Flush()
{
    if (m_fd < 0) {
        errno = m_nError ? m_nError : EBADF;
        return false;
    }
    return FlushAndClose();
}

bool CSideFile::FlushAndClose()
{
    // The first failure is the one reported: a full disk often shows only when the bytes are flushed.
    bool bOk = !m_bFailed && (fsync(m_fd) == 0 || Fail());
    struct stat st{};
    if (bOk && fstat(m_fd, &st) == 0)
        m_flushed = clibFileStamp(st);
    bOk = (close(m_fd) == 0 || Fail()) && bOk;
    m_fd = -1;
    m_bFlushed = bOk;
    if (!bOk) {
        m_bFailed = true;
        errno = m_nError;
    }
    return bOk;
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
    if (m_strSide.empty() || (m_fd < 0 && !m_bFlushed)) {
        errno = m_nError ? m_nError : EBADF;
        return false;
    }
    bool bOk = m_fd < 0 || FlushAndClose();
    // A new name is taken with a link, which, unlike a rename, refuses a name that exists.
    bOk = bOk && ((bNew ? link(m_strSide.c_str(), m_strTarget.c_str()) == 0
                        : rename(m_strSide.c_str(), m_strTarget.c_str()) == 0) ||
                  Fail());
    m_bPlaced = bOk;
    if (!bOk || bNew)
        unlink(m_strSide.c_str());
    m_strSide.clear();
    if (bOk && g_clibSideFileHooks.AfterRename)
        g_clibSideFileHooks.AfterRename(m_strTarget.c_str());
    bOk = bOk && (clibSyncFolder(FolderOf(m_strTarget).c_str()) || Fail());
    if (m_bPlaced) {
        // Taken after the folder's flush: a change landing while it ran has another stamp than the bytes written.
        const tagFileStamp now = clibFileStamp(m_strTarget.c_str());
        m_written = clibSameBytes(now, m_flushed) ? now : m_flushed;
    }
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

namespace {

constexpr size_t kSideSuffixLength = 8; // ".%06x~"

// A name CSideFile::Open gives: the target's name, "." and six lower-case hex digits, then "~".
bool IsSideFileName(const char* lpszName)
{
    const size_t nLength = strlen(lpszName);
    if (nLength <= kSideSuffixLength)
        return false;
    const char* lpSuffix = lpszName + nLength - kSideSuffixLength;
    if (lpSuffix[0] != '.' || lpSuffix[kSideSuffixLength - 1] != '~')
        return false;
    for (size_t i = 1; i + 1 < kSideSuffixLength; ++i)
        if (!isxdigit(static_cast<unsigned char>(lpSuffix[i])) || isupper(static_cast<unsigned char>(lpSuffix[i])))
            return false;
    return true;
}

size_t RemoveSideFilesAt(int folder, int nDepth)
{
    DIR* pDir = fdopendir(folder);
    if (!pDir) {
        close(folder);
        return 0;
    }
    size_t nRemoved = 0;
    while (const dirent* pEntry = readdir(pDir)) {
        const char* lpszName = pEntry->d_name;
        if (strcmp(lpszName, ".") == 0 || strcmp(lpszName, "..") == 0)
            continue;
        struct stat st{};
        if (fstatat(dirfd(pDir), lpszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid())
            continue;
        if (S_ISDIR(st.st_mode) && nDepth > 0) {
            const int sub = openat(dirfd(pDir), lpszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                nRemoved += RemoveSideFilesAt(sub, nDepth - 1);
        } else if (S_ISREG(st.st_mode) && IsSideFileName(lpszName) && unlinkat(dirfd(pDir), lpszName, 0) == 0) {
            ++nRemoved;
        }
    }
    closedir(pDir);
    return nRemoved;
}

} // namespace

size_t clibRemoveStaleSideFiles(const char* lpszFolder, int nDepth)
{
    if (!lpszFolder || !*lpszFolder)
        return 0;
    // The folder itself may be a link the user made to a folder of theirs; links below it are not followed.
    const int folder = open(lpszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder < 0 ? 0 : RemoveSideFilesAt(folder, nDepth);
}

bool clibSyncFolder(const char* lpszFolder)
{
    const int fd = open(lpszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool bSynced = fsync(fd) == 0;
    return close(fd) == 0 && bSynced;
}

namespace {

int RenameNoReplace(const char* lpszFrom, const char* lpszTo)
{
    return renameat2(AT_FDCWD, lpszFrom, AT_FDCWD, lpszTo, RENAME_NOREPLACE);
}

int LinkFile(const char* lpszFrom, const char* lpszTo)
{
    return link(lpszFrom, lpszTo);
}

// Copies the file's bytes to a name that must not exist yet, flushed to the disk; the copy is removed again when
// any step fails. errno tells why.
bool CopyToNewFile(const char* lpszFrom, const char* lpszTo)
{
    const int from = clibOpenUserFile(lpszFrom, O_RDONLY);
    if (from < 0)
        return false;
    const int to = open(lpszTo, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CLIB_FILE_MODE);
    if (to < 0) {
        const int nError = errno;
        close(from);
        errno = nError;
        return false;
    }
    bool bOk = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t nRead = read(from, buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0) {
            bOk = nRead == 0;
            break;
        }
        if (!clibWriteAll(to, buffer, static_cast<size_t>(nRead))) {
            bOk = false;
            break;
        }
    }
    int nError = bOk ? 0 : errno;
    if (bOk && fsync(to) != 0) {
        bOk = false;
        nError = errno;
    }
    if (close(to) != 0 && bOk) {
        bOk = false;
        nError = errno;
    }
    close(from);
    if (!bOk) {
        unlink(lpszTo);
        errno = nError ? nError : EIO;
    }
    return bOk;
}

// How a file gets its name aside: moved there, copied there (the file staying where it is), or given it as a
// second name (the file staying where it is too, the bytes shared until the file's place is taken by another).
enum class Aside { Move, Copy, Link };

// A second name for the file without replacing a file of that name: a link, or a flushed copy where the file
// system makes no links.
bool LinkOrCopy(const char* lpszPath, const char* lpszAside)
{
    if (g_clibSetAsideCalls.Link(lpszPath, lpszAside) == 0)
        return true;
    // EEXIST and the reasons the file itself gives are final; the rest say the file system makes no links.
    if (errno != EPERM && errno != ENOTSUP && errno != EXDEV && errno != EMLINK && errno != ENOSYS)
        return false;
    return CopyToNewFile(lpszPath, lpszAside);
}

// Puts the file's bytes under the new name without ever replacing a file there (EEXIST then): with the rename
// flag where the file system takes it; where it refuses the flag (network, stacked and some user-space file
// systems answer EINVAL), with a second link and, without links, with a flushed copy.
bool PlaceAside(const char* lpszPath, const char* lpszAside, Aside how)
{
    if (how == Aside::Copy)
        return CopyToNewFile(lpszPath, lpszAside);
    if (how == Aside::Link)
        return LinkOrCopy(lpszPath, lpszAside);
    if (g_clibSetAsideCalls.RenameNoReplace(lpszPath, lpszAside) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (!LinkOrCopy(lpszPath, lpszAside))
        return false;
    if (unlink(lpszPath) != 0) {
        // Not moved after all: the new name goes again rather than leave two names for one store.
        const int nError = errno;
        unlink(lpszAside);
        errno = nError;
        return false;
    }
    return true;
}

// What a name kept aside by a replacement ends with until the file is replaced: a kill before then leaves it on a
// second name of the file itself, after then on the only copy of the old bytes, never yet told.
constexpr char kUntold[] = ".untold";

bool IsMarked(const std::string& name)
{
    const size_t n = strlen(kUntold);
    return name.size() > n && name.compare(name.size() - n, std::string::npos, kUntold) == 0;
}

// The name marked bytes get once told.
std::string Unmarked(const std::string& marked)
{
    return IsMarked(marked) ? marked.substr(0, marked.size() - strlen(kUntold)) : marked;
}

// Whether the two files hold the same bytes (or, with bPart, whether the first holds fewer bytes, all of them the
// second's first ones); false when either cannot be read.
bool SameFileBytes(const char* lpszA, const char* lpszB, bool bPart = false)
{
    const int a = clibOpenUserFile(lpszA, O_RDONLY);
    if (a < 0)
        return false;
    const int b = clibOpenUserFile(lpszB, O_RDONLY);
    if (b < 0) {
        close(a);
        return false;
    }
    struct stat sa{};
    struct stat sb{};
    bool same = fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && (bPart ? sa.st_size < sb.st_size : sa.st_size == sb.st_size);
    char bufferA[16 * 1024];
    char bufferB[sizeof bufferA];
    while (same) {
        const ssize_t nA = read(a, bufferA, sizeof bufferA);
        if (nA < 0 && errno == EINTR)
            continue;
        if (nA <= 0) {
            same = nA == 0;
            break;
        }
        // The same length from the other, read to its end the way read(2) hands it out.
        ssize_t nB = 0;
        while (same && nB < nA) {
            const ssize_t got = read(b, bufferB + nB, static_cast<size_t>(nA - nB));
            if (got < 0 && errno == EINTR)
                continue;
            same = got > 0;
            nB += got > 0 ? got : 0;
        }
        same = same && memcmp(bufferA, bufferB, static_cast<size_t>(nA)) == 0;
    }
    close(a);
    close(b);
    return same;
}

// The name given, without the mark the replacement's own name aside carries until the file is replaced (suffix).
std::string SetAside(const char* lpszPath, Aside how, const char* suffix = "")
{
    if (!lpszPath || !*lpszPath)
        return {};
    // A pipe, a device or a folder is nothing of the user's to keep: it stays where it is, refused.
    struct stat st{};
    if (stat(lpszPath, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : CLIB_ENOTREGULAR;
        return {};
    }
    char szStamp[32];
    const time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    strftime(szStamp, sizeof szStamp, "%Y%m%d%H%M%S", &local);
    const std::string base = std::string(lpszPath) + ".unreadable-" + szStamp;
    for (int n = 0; n < 100; ++n) {
        const std::string aside = (n == 0 ? base : base + "-" + std::to_string(n)) + suffix;
        // Never over an earlier file set aside: each one may hold something of the user's.
        if (!PlaceAside(lpszPath, aside.c_str(), how)) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        // The name it is to have once marked is free as well.
        struct stat taken{};
        if (*suffix && lstat(aside.substr(0, aside.size() - strlen(suffix)).c_str(), &taken) == 0) {
            unlink(aside.c_str());
            continue;
        }
        clibSyncFolder(FolderOf(aside).c_str());
        return aside;
    }
    errno = EEXIST;
    return {};
}

} // namespace

tagSetAsideCalls g_clibSetAsideCalls = {RenameNoReplace, LinkFile};
tagSideFileHooks g_clibSideFileHooks = {nullptr, nullptr};

std::string clibSetFileAside(const char* lpszPath)
{
    return SetAside(lpszPath, Aside::Move);
}

std::string clibCopyFileAside(const char* lpszPath)
{
    return SetAside(lpszPath, Aside::Copy);
}

std::string clibReplaceKeepingAside(const char* lpszPath, const void* lpData, size_t nLength, mode_t nMode,
                                    const tagFileStamp* pRead, tagFileStamp* pWritten)
{
    if (!lpszPath || !*lpszPath || (!lpData && nLength > 0)) {
        errno = EINVAL;
        return {};
    }
    struct stat before{};
    if (stat(lpszPath, &before) != 0)
        return {};
    if (!S_ISREG(before.st_mode)) {
        errno = S_ISDIR(before.st_mode) ? EISDIR : CLIB_ENOTREGULAR;
        return {};
    }
    // Making the file's second name moves its status time; any other change to it moves its bytes' time or size,
    // or puts another file in its place.
    const tagFileStamp read = pRead ? *pRead : clibFileStamp(before);
    const auto unchanged = [&read](const tagFileStamp& now) { return clibSameBytes(now, read); };
    if (!unchanged(clibFileStamp(before))) {
        errno = EAGAIN;
        return {};
    }
    // The new bytes first, flushed: a full disk refuses them before anything is set aside. The old bytes' second
    // name is marked untold until the file is replaced and the mark goes (a rename), so that whatever a kill leaves
    // is found and told once by the next start (clibSettleKeptAside).
    CSideFile file;
    std::string aside;
    bool bChanged = false;
    // The mark stays until the user was told (clibKeptAsideTold): the name answered is the one the bytes get then.
    const auto toTell = [&aside] { return Unmarked(aside); };
    if (file.Open(lpszPath, nMode) && file.Write(lpData, nLength) && file.Flush()) {
        aside = SetAside(lpszPath, Aside::Link, kUntold);
        if (!aside.empty()) {
            if (g_clibSideFileHooks.AfterKeepingAsideFlush)
                g_clibSideFileHooks.AfterKeepingAsideFlush(lpszPath);
            // Another program's change made while the bytes were flushed (a flush can take seconds on a slow disk)
            // is not written over: only the rename is left without a look. Its second name, taken from the file
            // as it is then, goes again below.
            bChanged = !unchanged(clibFileStamp(lpszPath));
            if (!bChanged && file.Commit()) {
                if (pWritten)
                    *pWritten = file.WrittenStamp();
                return toTell();
            }
        }
    }
    const int nError = bChanged ? EAGAIN : errno;
    file.Abort();
    if (!aside.empty()) {
        // Replaced, with only the folder's flush failed: the old bytes stay under their second name.
        if (file.Placed()) {
            if (pWritten)
                *pWritten = file.WrittenStamp();
            return toTell();
        }
        // Not replaced: the second name goes again, the file being where it was (or another program's).
        unlink(aside.c_str());
    }
    errno = nError;
    return {};
}

bool clibMakePrivateFolder(const char* lpszPath)
{
    if (!lpszPath || !*lpszPath) {
        errno = EINVAL;
        return false;
    }
    std::string path = lpszPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The first folder that could not be made is why the ones below it are missing.
    int nMakeError = 0;
    const auto make = [&nMakeError](const std::string& folder) {
        if (mkdir(folder.c_str(), CLIB_FOLDER_MODE) != 0 && errno != EEXIST && !nMakeError)
            nMakeError = errno;
    };
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        make(path.substr(0, slash));
    make(path);
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && nMakeError)
            errno = nMakeError;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link the user made to a folder of their own (the folder kept elsewhere) is used, as it always was, and
        // left as the user made it; a link to anything else is not taken for the folder.
        if (stat(path.c_str(), &st) != 0)
            return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        if (st.st_uid != geteuid()) {
            errno = EACCES;
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // A folder of someone else's (a shared one named by mistake) is not changed.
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
    const int fd = clibOpenUserFile(lpszPath, nFlags, CLIB_FILE_MODE);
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

namespace {

// What a move (MoveToFreeName) puts between the name taken and the number. Not the "-" a second set-aside of one
// second takes (SetAside), so that the name alone tells a move's copy from bytes set aside at another moment; names
// with a "-<n>" (earlier clients moved to those too) are thus never taken for a move's copy, and are kept and told.
constexpr char kMovedTo[] = ".";

// Whether the marked name is one the other marked bytes move to (MoveToFreeName): their own name, ".<n>" and the
// mark.
bool MovedFrom(const std::string& moved, const std::string& from)
{
    const std::string base = Unmarked(from) + kMovedTo;
    const std::string name = Unmarked(moved);
    return IsMarked(moved) && name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
           name[base.size()] != '0' && name.find_first_not_of("0123456789", base.size()) == std::string::npos;
}

// What a kill left of kept bytes moving from one marked name to another (MoveToFreeName): a second link or a whole
// copy under both, or a copy cut short. One name is kept, the one whose own name is free where one is; the names
// gone are taken from the list. Whether anything went. Only names of one move are compared: bytes set aside at
// another time are the user's as well, whatever they hold.
bool SettleMoves(std::vector<std::string>& marked)
{
    // A folder the client keeps holds a handful; each pair is compared.
    if (marked.size() > 64)
        return false;
    const auto nameFree = [](const std::string& aside) {
        struct stat st{};
        return lstat(Unmarked(aside).c_str(), &st) != 0;
    };
    bool changed = false;
    for (size_t i = 0; i < marked.size(); ++i) {
        for (size_t j = 0; j < marked.size(); ++j) {
            if (i == j || marked[i].empty() || marked[j].empty())
                continue;
            const bool movedHere = MovedFrom(marked[i], marked[j]);
            if (!movedHere && !MovedFrom(marked[j], marked[i]))
                continue;
            struct stat a{};
            struct stat b{};
            if (lstat(marked[i].c_str(), &a) != 0 || lstat(marked[j].c_str(), &b) != 0 || !S_ISREG(a.st_mode) ||
                !S_ISREG(b.st_mode))
                continue;
            const bool same = (a.st_dev == b.st_dev && a.st_ino == b.st_ino) ||
                              SameFileBytes(marked[i].c_str(), marked[j].c_str());
            // i goes when it is the copy moving from j cut short, or the same bytes whose own name is taken where
            // j's is free (or, both free or both taken, the later of the two).
            if ((same && (nameFree(marked[i]) != nameFree(marked[j]) ? !nameFree(marked[i]) : i > j)) ||
                (!same && movedHere && SameFileBytes(marked[i].c_str(), marked[j].c_str(), true))) {
                unlink(marked[i].c_str());
                marked[i].clear();
                changed = true;
            }
        }
    }
    marked.erase(std::remove(marked.begin(), marked.end(), std::string()), marked.end());
    return changed;
}

// Marked bytes whose own name is taken by something else move to "<that name>.<n>" with the mark, the first n whose
// marked and own names are both free, the way they came aside. The marked name they have after.
std::string MoveToFreeName(const std::string& aside)
{
    const std::string taken = Unmarked(aside);
    for (int n = 1; n < 100; ++n) {
        const std::string name = taken + kMovedTo + std::to_string(n);
        struct stat st{};
        if (lstat(name.c_str(), &st) == 0)
            continue;
        const std::string marked = name + kUntold;
        if (PlaceAside(aside.c_str(), marked.c_str(), Aside::Move)) {
            clibSyncFolder(FolderOf(marked).c_str());
            return marked;
        }
        if (errno != EEXIST)
            break;
    }
    return aside;
}

} // namespace

std::vector<std::string> clibSettleKeptAside(const char* lpszPath)
{
    std::vector<std::string> untold;
    if (!lpszPath || !*lpszPath)
        return untold;
    const std::string path = lpszPath;
    const std::string folder = FolderOf(path);
    const size_t slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".unreadable-";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return untold;
    std::vector<std::string> marked;
    // A folder beyond any the client keeps is not read to its end.
    for (size_t n = 0; n < 100000; ++n) {
        const dirent* entry = readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() + strlen(kUntold) && name.compare(0, prefix.size(), prefix) == 0 &&
            IsMarked(name))
            marked.push_back(folder + "/" + name);
    }
    closedir(dir);
    struct stat file{};
    const bool exists = stat(lpszPath, &file) == 0;
    bool changed = SettleMoves(marked);
    for (const std::string& aside : marked) {
        struct stat st{};
        if (lstat(aside.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A second name of the file itself, or a copy of what it still holds where the file system makes no links:
        // the kill came before it was replaced, and the file is what it was.
        if (exists && ((st.st_dev == file.st_dev && st.st_ino == file.st_ino) || SameFileBytes(aside.c_str(), lpszPath))) {
            unlink(aside.c_str());
            changed = true;
            continue;
        }
        // The mark goes only after the user was told, so bytes found under both names are a mark's removal cut short
        // (a link or a copy made, the marked name not yet gone): told already.
        const std::string unmarked = Unmarked(aside);
        struct stat there{};
        if (lstat(unmarked.c_str(), &there) == 0) {
            if (S_ISREG(there.st_mode) && ((there.st_dev == st.st_dev && there.st_ino == st.st_ino) ||
                                           SameFileBytes(aside.c_str(), unmarked.c_str()))) {
                unlink(aside.c_str());
                changed = true;
            } else if (S_ISREG(there.st_mode) && SameFileBytes(unmarked.c_str(), aside.c_str(), true)) {
                // A copy the mark's removal made and a kill cut short: it goes, and the name is told again.
                unlink(unmarked.c_str());
                changed = true;
                untold.push_back(unmarked);
            } else {
                // Its name taken by something else: the bytes take a marked name whose own is free, told once
                // under that (the marked name they have, should they not move).
                const std::string moved = MoveToFreeName(aside);
                untold.push_back(moved == aside ? aside : Unmarked(moved));
            }
            continue;
        }
        untold.push_back(unmarked);
    }
    if (changed)
        clibSyncFolder(folder.c_str());
    return untold;
}

std::string clibKeptAsideTold(const char* lpszAside)
{
    if (!lpszAside || !*lpszAside)
        return {};
    const std::string told = lpszAside;
    const std::string marked = told + kUntold;
    struct stat st{};
    if (IsMarked(told) || lstat(marked.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return told;
    // The way the bytes came aside: the rename flag, else a second link, else a flushed copy.
    if (!PlaceAside(marked.c_str(), told.c_str(), Aside::Move))
        return marked;
    clibSyncFolder(FolderOf(told).c_str());
    return told;
}

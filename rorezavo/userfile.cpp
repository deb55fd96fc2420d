/*
 * Opens files without waiting on pipes or devices, keeps only regular ones, and reads a file
 * whole. clibOpenUserFile gets its descriptor from clibOpenRegularAt, then checks links, restores
 * blocking through clibBlockAsAsked and empties the file last, so a refusal leaves the contents
 * alone. clibReadUserFile starts from that open. Failures leave their reason in errno.
 */
#include "rorezavo/userfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int clibOpenRegularAt(int nFolder, const char* lpszName, int nFlags, mode_t nMode, struct stat& st)
{
    // O_NONBLOCK: a pipe without a writer would hold the open (and then every read) for ever. O_NOCTTY: a terminal
    // never becomes the program's. O_TRUNC waits for the caller's checks: a file that is refused keeps its bytes.
    const int fd = openat(nFolder, lpszName, (nFlags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, nMode);
    if (fd < 0)
        return -1;
    int nError = 0;
    if (fstat(fd, &st) != 0)
        nError = errno;
    else if (S_ISDIR(st.st_mode))
        nError = EISDIR;
    else if (!S_ISREG(st.st_mode))
        nError = CLIB_ENOTREGULAR;
    if (nError) {
        // close may overwrite errno, so the reason waits in nError and is put back afterwards.
        close(fd);
        errno = nError;
        return -1;
    }
    return fd;
}

bool clibBlockAsAsked(int fd, int nFlags)
{
    if (nFlags & O_NONBLOCK)
        return true;
    // F_SETFL replaces the status flags as a set, so the present ones are read first and only
    // O_NONBLOCK is taken out.
    const int nStatus = fcntl(fd, F_GETFL);
    return nStatus >= 0 && fcntl(fd, F_SETFL, nStatus & ~O_NONBLOCK) == 0;
}

int clibOpenUserFile(const char* lpszPath, int nFlags, mode_t nMode)
{
    if (!lpszPath || !*lpszPath) {
        errno = ENOENT;
        return -1;
    }
    struct stat st{};
    const int fd = clibOpenRegularAt(AT_FDCWD, lpszPath, nFlags, nMode, st);
    if (fd < 0)
        return -1;
    int nError = 0;
    struct stat link{};
    // The owner compared is that of the opened file, not of the link itself; a path that is no
    // link skips this test.
    if (lstat(lpszPath, &link) == 0 && S_ISLNK(link.st_mode) && st.st_uid != geteuid())
        nError = EACCES;
    else if (!clibBlockAsAsked(fd, nFlags))
        nError = errno;
    else if ((nFlags & O_TRUNC) && (nFlags & O_ACCMODE) != O_RDONLY && ftruncate(fd, 0) != 0)
        nError = errno;
    if (nError) {
        close(fd);
        errno = nError;
        return -1;
    }
    return fd;
}

bool clibReadUserFile(const char* lpszPath, std::string& bytes)
{
    const int fd = clibOpenUserFile(lpszPath, O_RDONLY);
    if (fd < 0)
        return false;
    std::string data;
    char chunk[65536];
    for (;;) {
        const ssize_t nRead = read(fd, chunk, sizeof chunk);
        // A signal can interrupt a read before any data arrives; that is no failure, so the read
        // is tried again.
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0) {
            const int nError = errno;
            close(fd);
            errno = nError;
            return false;
        }
        if (nRead == 0)
            break;
        data.append(chunk, static_cast<size_t>(nRead));
    }
    close(fd);
    bytes.swap(data);
    return true;
}

#include "rorezavo/userfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int clibOpenUserFile(const char* lpszPath, int nFlags, mode_t nMode)
{
    if (!lpszPath || !*lpszPath) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: a pipe without a writer would hold the open (and then every read) for ever. O_NOCTTY: a terminal
    // never becomes the program's.
    // O_TRUNC waits for the checks: a link to a file of someone else's that the user may write must not be emptied
    // before it is refused.
    const int fd = open(lpszPath, (nFlags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, nMode);
    if (fd < 0)
        return -1;
    int nError = 0;
    struct stat st{};
    struct stat link{};
    if (fstat(fd, &st) != 0)
        nError = errno;
    else if (S_ISDIR(st.st_mode))
        nError = EISDIR;
    else if (!S_ISREG(st.st_mode))
        nError = CLIB_ENOTREGULAR;
    else if (lstat(lpszPath, &link) == 0 && S_ISLNK(link.st_mode) && st.st_uid != geteuid())
        nError = EACCES;
    else if (!(nFlags & O_NONBLOCK) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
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

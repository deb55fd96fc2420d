// File attributes and file operations.

#include "rorezavo/gnu2win.h"
#include "rorezavo/sidefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

DWORD GetFileAttributes(LPCSTR lpszPath)
{
    _finddata_t data;
    const intptr_t hFind = _findfirst(lpszPath, &data);
    if (hFind == -1)
        return 0;
    _findclose(hFind);
    DWORD attributes = (data.attrib & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (access(lpszPath, W_OK) != 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

DWORD SetFileAttributes(LPCSTR, DWORD)
{
    return 0;
}

// The core's folders hold its configuration, logs and the user's data: the user's alone.
BOOL CreateDirectory(LPCSTR lpszPath, void*)
{
    return lpszPath && mkdir(lpszPath, 0700) == 0;
}

BOOL RemoveDirectory(LPCSTR lpszPath)
{
    return lpszPath && rmdir(lpszPath) == 0;
}

BOOL DeleteFile(LPCSTR lpszPath)
{
    return lpszPath && unlink(lpszPath) == 0;
}

BOOL CopyFile(LPCSTR lpszFrom, LPCSTR lpszTo, BOOL bFailIfExists)
{
    if (!lpszFrom || !lpszTo)
        return FALSE;
    struct stat from{};
    struct stat to{};
    if (stat(lpszFrom, &from) != 0)
        return FALSE;
    const bool targetExists = stat(lpszTo, &to) == 0;
    if (targetExists && bFailIfExists)
        return FALSE;
    // Opening the target truncates it: when it is the source itself, that would empty the source.
    if (targetExists && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        return FALSE;

    FILE* in = clibOpenPrivateFile(lpszFrom, "rb");
    if (!in)
        return FALSE;
    // Through a side file renamed over the target once whole: a copy that fails (a full disk) leaves the target as
    // it was. A copy that may not replace anything takes the target's name with a link, which fails when the name
    // was taken meanwhile.
    CSideFile out;
    if (!out.Open(lpszTo, targetExists ? (to.st_mode & 07777) : CLIB_FILE_MODE)) {
        fclose(in);
        return FALSE;
    }
    constexpr size_t kChunk = 256 * 1024;
    std::vector<char> buffer(kChunk);
    bool copied = true;
    for (;;) {
        const size_t read = fread(buffer.data(), 1, kChunk, in);
        if (read > 0 && !out.Write(buffer.data(), read)) {
            copied = false;
            break;
        }
        if (read < kChunk) {
            // A short read ends the copy well only at the end of the file.
            copied = !ferror(in) && feof(in);
            break;
        }
    }
    fclose(in);
    if (!copied)
        return FALSE;
    return (bFailIfExists ? out.CommitNew() : out.Commit()) ? TRUE : FALSE;
}

long filelength(int fd)
{
    struct stat st{};
    return fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

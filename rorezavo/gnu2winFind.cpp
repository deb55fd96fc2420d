// The wildcard directory search: `_findfirst` reads the whole directory once and the handle walks that list.

#include "rorezavo/gnu2win.h"

#include "rorezavo/patterncompare.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One directory entry as read, kept so that matching needs no further disk access.
struct FindEntry {
    std::string name;
    unsigned char type; // a DT_ value
};

// The search state behind the opaque handle. The list is a snapshot: names added later are not
// seen, and a name removed since can still be returned.
struct FindHandle {
    char szDir[MAX_PATH];     // ends with its '/'
    char szPattern[MAX_PATH];
    std::vector<FindEntry> entries;
    int nCount = 0;
    int nIndex = 0;           // the entry returned last
};

// Entries in the directory's own order. Some file systems do not report entry types; those are looked up so that
// their files are not skipped.
bool ReadEntries(const char* lpszDir, std::vector<FindEntry>& entries)
{
    // Names are appended directly to lpszDir below, so it must already end with '/'.
    DIR* dir = opendir(lpszDir);
    if (!dir)
        return false;
    while (const dirent* entry = readdir(dir)) {
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            // lstat, so a link is reported as a link, as the directory's own type would do. If it
            // fails, the type stays unknown and Searchable drops the entry.
            if (lstat((std::string(lpszDir) + entry->d_name).c_str(), &st) == 0)
                type = static_cast<unsigned char>(IFTODT(st.st_mode));
        }
        // "." and ".." are kept like other entries, so a pattern that matches them returns them.
        entries.push_back({entry->d_name, type});
    }
    closedir(dir);
    return true;
}

// Directories, regular files, links, devices and sockets take part; pipes and unknown types do not.
bool Searchable(unsigned char type)
{
    // In the DT_ numbering a pipe is 1 and unknown is 0, the two without any of these bits; a
    // device is 2 or 6, a directory 4, a file 8, a link 10 and a socket 12.
    return (type & (2 | 4 | 8)) != 0;
}

bool Matches(const FindHandle& handle, int index)
{
    // The cast is harmless only for an index from 0 to nCount - 1, which both search loops keep
    // to.
    const FindEntry& entry = handle.entries[static_cast<size_t>(index)];
    return Searchable(entry.type) && PatternCompareAsFileName(entry.name.c_str(), handle.szPattern);
}

void Fill(const FindHandle& handle, int index, _finddata_t* lpData)
{
    const FindEntry& entry = handle.entries[static_cast<size_t>(index)];
    // The zeros terminate a name copied below without its end, and stand for size and times when
    // the lstat fails because the file has gone since the listing.
    memset(lpData, 0, sizeof *lpData);
    // Only a real directory is one: sockets and block devices share type bits with directories.
    lpData->attrib = entry.type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : 0;
    const size_t nameLength = std::min(entry.name.size(), sizeof lpData->name - 1);
    memcpy(lpData->name, entry.name.data(), nameLength);
    // For a link these are the link's own size and times, not its target's. time_create takes
    // ctime, the time of the last status change.
    struct stat st{};
    if (lstat((std::string(handle.szDir) + entry.name).c_str(), &st) == 0) {
        lpData->time_create = st.st_ctime;
        lpData->time_access = st.st_atime;
        lpData->time_write = st.st_mtime;
        lpData->size = st.st_size;
    }
}

FindHandle* FromHandle(intptr_t hFind)
{
    // Both "no handle" values are accepted, as _findfirst fails with -1 and FindFirstFile with
    // null.
    return (hFind == -1 || hFind == 0) ? nullptr : reinterpret_cast<FindHandle*>(hFind);
}

void ToWin32(const _finddata_t& data, LPWIN32_FIND_DATAA lpData)
{
    memset(lpData, 0, sizeof *lpData);
    // Anything but a directory becomes NORMAL here, where _finddata_t carries 0.
    lpData->dwFileAttributes = (data.attrib & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY
                                                                        : FILE_ATTRIBUTE_NORMAL;
    memcpy(lpData->cFileName, data.name, sizeof lpData->cFileName);
    lpData->nFileSizeHigh = 0;
    lpData->nFileSizeLow = static_cast<DWORD>(data.size & 0xFFFFFFFF);
    lpData->ftCreationTime = data.time_create;
    lpData->ftLastAccessTime = data.time_access;
    lpData->ftLastWriteTime = data.time_write;
}

} // namespace

intptr_t _findfirst(const char* lpszPath, _finddata_t* lpData)
{
    if (!lpData)
        return -1;
    memset(lpData, 0, sizeof *lpData);
    const char* slash = lpszPath ? strrchr(lpszPath, '/') : nullptr;
    if (!slash) // a bare name is never searched
        return -1;
    // Counts the slash itself, so szDir keeps its ending. A directory too long for the buffer is
    // refused, since a cut one would name another place.
    const size_t dirLength = static_cast<size_t>(slash - lpszPath) + 1;
    if (dirLength > MAX_PATH - 1)
        return -1;

    auto* handle = new FindHandle;
    memcpy(handle->szDir, lpszPath, dirLength);
    handle->szDir[dirLength] = '\0';
    // An overlong pattern is cut to fit, not refused.
    const size_t patternLength = strnlen(slash + 1, MAX_PATH - 1);
    memcpy(handle->szPattern, slash + 1, patternLength);
    handle->szPattern[patternLength] = '\0';
    if (!ReadEntries(handle->szDir, handle->entries)) {
        delete handle;
        return -1;
    }
    handle->nCount = static_cast<int>(handle->entries.size());
    for (int index = 0; index < handle->nCount; ++index) {
        if (Matches(*handle, index)) {
            Fill(*handle, index, lpData);
            handle->nIndex = index;
            return reinterpret_cast<intptr_t>(handle);
        }
    }
    // No match: the handle never reaches the caller, so it is freed here.
    delete handle;
    return -1;
}

int _findnext(intptr_t hFind, _finddata_t* lpData)
{
    FindHandle* handle = FromHandle(hFind);
    if (!handle || !lpData)
        return -1;
    // nIndex moves only on a match, so once the list is exhausted further calls keep returning -1,
    // and lpData is left alone.
    for (int index = handle->nIndex + 1; index < handle->nCount; ++index) {
        if (Matches(*handle, index)) {
            Fill(*handle, index, lpData);
            handle->nIndex = index;
            return 0;
        }
    }
    return -1;
}

int _findclose(intptr_t hFind)
{
    // Deleting null does nothing, so closing a failed search is harmless. After a real close the
    // handle must not be used again.
    delete FromHandle(hFind);
    return 0;
}

HANDLE FindFirstFile(LPCSTR lpszPath, LPWIN32_FIND_DATAA lpData)
{
    // The search fills its own structure because _findfirst refuses a null one, while lpData may
    // be null here.
    _finddata_t data;
    const intptr_t hFind = _findfirst(lpszPath, &data);
    if (hFind == -1)
        return nullptr;
    if (lpData)
        ToWin32(data, lpData);
    return reinterpret_cast<HANDLE>(hFind);
}

BOOL FindNextFile(HANDLE hFind, LPWIN32_FIND_DATAA lpData)
{
    // Tested before the cast, so either kind of failed handle simply ends the caller's loop.
    if (!hFind || hFind == INVALID_HANDLE_VALUE)
        return FALSE;
    _finddata_t data;
    if (_findnext(reinterpret_cast<intptr_t>(hFind), &data) != 0)
        return FALSE;
    if (lpData)
        ToWin32(data, lpData);
    return TRUE;
}

BOOL FindClose(HANDLE hFind)
{
    if (!hFind)
        return FALSE;
    // INVALID_HANDLE_VALUE counts as closed with nothing to free; only null returns FALSE.
    if (hFind != INVALID_HANDLE_VALUE)
        _findclose(reinterpret_cast<intptr_t>(hFind));
    return TRUE;
}

#pragma once
// Path, file and module helpers over fixed path buffers (260 bytes, at most 259 characters; longer texts are cut).
// Both '/' and '\\' are separators on input; normalised results use '/'. Output buffers come with their size in
// bytes; results are cut at size - 1 and terminated, and a null buffer or a size below 1 gets nothing.

#include "rorezavo/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// The session core's home folder, with its trailing '/'. Relative INI files resolve against it and the recursive
// delete helpers work only inside it. Set it at start-up, before other threads read it; until then it is the
// swap directory.
void clibSetHomeDir(const char* lpszDir);
const char* clibGetHomeDir();

// Joins a name that came from outside (configuration, a server, the user) to a folder: the name must be relative,
// without a drive and without ".." segments; "." and empty segments are dropped. False (and an empty output) when
// the name is refused or the result does not fit.
bool JoinPathConfined(const char* lpszFolder, const char* lpszName, char* lpszOutput, int nSize);

// True when the path, its existing part resolved through every link as the system walks it, is the folder
// (itself resolved) or lies inside it. Names after the existing part are taken as written (they contain no ".."
// when they come through JoinPathConfined); a link that leads nowhere is refused.
bool IsPathResolvedInside(const char* lpszFolder, const char* lpszPath);

int64_t filelength2(int fd); // the descriptor's position is kept; -1 on failure
// Writes all the bytes, going on after interrupted writes; false when the file refuses some.
bool clibWriteAll(int fd, const void* lpData, size_t nLength);

// The module's file path cut after its last separator; with a null buffer a process-wide buffer is filled and
// returned (each such call overwrites it).
char* GetModulePath(HMODULE hModule, char* lpszBuffer, int nSize);
// The path made absolute against the executable's folder / against a base folder, and normalised: blanks around
// separators dropped, quotes removed, "." and ".." segments resolved, separator runs collapsed.
char* ConvertAbsolutePath(const char* lpszPath, char* lpszOutput, int nSize);
char* ConvertAbsolutePathAt(const char* lpszBase, const char* lpszPath, char* lpszOutput, int nSize);

// In place: blanks trimmed around each segment, '\\' made '/', runs of '/' or ':' collapsed (a leading "//" stays).
char* TrimPath(char* lpszPath, int nSize);
char* TrimDir(char* lpszPath, int nSize);      // TrimPath, then a trailing '/' when it fits
char* ConvertToDir(char* lpszPath, int nSize); // cut after the last separator, then TrimDir

char* GetFileDir(const char* lpszPath, char* lpszOutput, int nSize);      // up to and including the last separator
char* GetFilePathName(const char* lpszPath, char* lpszOutput, int nSize); // name with extension
char* GetFileName(const char* lpszPath, char* lpszOutput, int nSize);     // name without its last extension
char* GetFileExt(const char* lpszPath, char* lpszOutput, int nSize);      // extension without the dot

bool IsPathExist(const char* lpszPath);
bool IsPathExistEx(const char* lpszPath, bool bUnused = false); // the path opens for reading
time_t GetFileModifyTime(const char* lpszPath); // of a link itself; 0 when it cannot be examined

// Deletes the entries of the folder (with its trailing separator) that match the pattern; folders stay.
void DeleteMatchFile(const char* lpszFolder, const char* lpszPattern);
// Deletes the folder's contents recursively (names beginning with '.' stay; links are removed, never followed) and
// keeps the folder. Refused for "/", for the home folder itself and for any folder outside it; with bGuard also for
// a drive root. DeleteDirs is the same operation.
void DeleteDirInfo(const char* lpszFolder, bool bGuard);
void DeleteDirs(const char* lpszFolder, bool bGuard);
void CreateDirs(const char* lpszPath); // every missing folder of the path, mode 0755
// Copies a file, or the files matching the source's pattern (recursively into subfolders that match it), into the
// destination's folder, which is created. Failures of single copies are ignored.
void CopyMatchFile(const char* lpszSource, const char* lpszDestination, bool bFailIfExists, bool bClearReadOnly);

// Adds the library's folder to "PATH" and loads it; null on failure.
HMODULE LoadLibraryWithPath(const char* lpszPath);
void AddEnvironmentSearchPath(const char* lpszFolder);

// Normalises an absolute path in POSIX ('/') or Windows ('\\', drive root) style; false when it is not absolute in
// that style or climbs above its first segment. A leading double separator is written as two backslashes.
bool TrimPathEx(const char* lpszPath, char* lpszOutput, unsigned int nSize, bool bWindowsStyle);
// Resolves the path in the buffer against the base (which must end with the separator) and normalises it in place.
bool TrimPathAtEx(char* lpszPath, unsigned int nSize, const char* lpszBase, bool bWindowsStyle);

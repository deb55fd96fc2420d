#pragma once
// The session core's one way to replace a file: the new bytes go to a side file beside the target, are flushed to
// the disk and only then take the target's name, after which the folder's record of the name is flushed too. At
// every moment the target holds the old bytes or the new ones, also after a crash, and every failure (a full disk
// above all) is reported, with the old file left as it was and the side file removed.

#include "rorezavo/filestamp.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/types.h>

// The modes of the files and folders the program writes: its folders hold keys, settings and account data, so
// only the user reads them. Both halves of the program make their files and folders through the helpers below.
constexpr mode_t CLIB_FILE_MODE = 0600;
constexpr mode_t CLIB_FOLDER_MODE = 0700;

// For writers that produce the bytes over time (downloads, extraction): Open, Write as often as needed, then Commit.
// An object destroyed without a successful Commit removes its side file.
class CSideFile {
public:
    CSideFile() = default;
    ~CSideFile() { Abort(); }
    CSideFile(const CSideFile&) = delete;
    CSideFile& operator=(const CSideFile&) = delete;

    // Creates the side file for the target with the mode; false when the folder takes no new file or the target is
    // something other than a file or a link (a device, a pipe, a folder). A link in the target's place is replaced by
    // the file, never written through.
    bool Open(const char* lpszTarget, mode_t nMode = CLIB_FILE_MODE);
    // False once any write failed; Commit then fails too. Every false answer of the class leaves errno telling why.
    bool Write(const void* lpData, size_t nLength);
    // Flushes the side file to the disk and closes it, ahead of Commit, so that its writer can look at the target
    // once more between the flush and the rename; false on any failure (Commit then fails too).
    bool Flush();
    // The side file as flushed (Flush or Commit), before it took the target's name; one that does not exist before.
    const tagFileStamp& FlushedStamp() const { return m_flushed; }
    // Once the side file took the target's name (Placed), the stamp of the target as written, for its writer to tell
    // its own write from a later one: the target's own while it is still the bytes written (the rename's change of
    // its status time aside), else the flushed one, from which whatever landed in the target since differs.
    bool Placed() const { return m_bPlaced; }
    const tagFileStamp& WrittenStamp() const { return m_written; }
    // Flushes (unless Flush did), closes and renames the side file over the target, then flushes the folder; false
    // on any failure, the target then being untouched (or, when only the folder's flush failed, already the new
    // file).
    bool Commit();
    // As Commit, for a target that must not exist yet: false, with the target untouched, when it does.
    bool CommitNew();
    // Removes the side file; the target stays as it was.
    void Abort();

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& SidePath() const { return m_strSide; }

private:
    bool Finish(bool bNew);
    bool FlushAndClose();

    bool Fail();

    int m_fd = -1;
    bool m_bFailed = false;
    int m_nError = 0;
    bool m_bFlushed = false;
    bool m_bPlaced = false;
    tagFileStamp m_flushed;
    tagFileStamp m_written;
    std::string m_strTarget;
    std::string m_strSide;
};

// Replaces the file's contents with the bytes in one step, as above. False on any failure, errno then telling why
// (ENOSPC for a full disk).
bool clibReplaceFile(const char* lpszPath, const void* lpData, size_t nLength, mode_t nMode = CLIB_FILE_MODE);

// Removes the side files a write killed before its rename left behind ("<name>.<6 hex digits>~", regular files of
// the user's) in the folder and, to the depth given, in its sub-folders; links are not followed. Only while no
// other writer of the folders runs (at start, under the instance lock): a live write's side file looks the same.
// The number of files removed.
size_t clibRemoveStaleSideFiles(const char* lpszFolder, int nDepth = 4);

// Flushes a folder's entries (a new or renamed name in it) to the disk.
bool clibSyncFolder(const char* lpszFolder);

// Moves an unreadable file out of the way under "<path>.unreadable-<yyyymmddhhmmss>" (another suffix when that
// name is taken), so that its store can start afresh while the bytes stay for the user. The new path, or empty
// when the file could not be moved; anything but a regular file (or a link to one) is left where it is (errno
// EISDIR or CLIB_ENOTREGULAR).
std::string clibSetFileAside(const char* lpszPath);
// As clibSetFileAside, but the file stays where it is and the name set aside gets a flushed copy of its bytes, so
// that the file is replaced only by a later write, which may fail.
std::string clibCopyFileAside(const char* lpszPath);

// Replaces a file that cannot be read whole with the bytes, keeping its own bytes for the user under a name as
// clibSetFileAside gives one: the bytes are written beside the file and flushed first, then the file gets its second
// name (a link; a flushed copy where the file system makes no links), and only then do the new bytes take its place,
// as clibReplaceFile puts them. At every moment the path holds the old file or the new one, whole, also after a
// crash. The name to tell the user the old bytes are kept under, or empty with errno telling why (ENOSPC for a full
// disk; EISDIR or CLIB_ENOTREGULAR for anything but a regular file, which is left alone) when the file was not
// replaced: it is then as it was, with no second name.
// Until the caller has told the user and called clibKeptAsideTold with that name, the bytes carry a mark (the name
// with ".untold" after it), so that a kill before the user saw the name leaves them to be told by the next start
// (clibSettleKeptAside).
// The file replaced is the one its caller read (pRead, its stamp; else the file as it is at the call): looked at
// once more after the flushes, just before the new bytes take its place, a file another program changed or replaced
// since is left as that program made it, and the answer is empty with errno EAGAIN. pWritten, when given, gets the
// stamp of the file as written (CSideFile::WrittenStamp).
std::string clibReplaceKeepingAside(const char* lpszPath, const void* lpData, size_t nLength,
                                    mode_t nMode = CLIB_FILE_MODE, const tagFileStamp* pRead = nullptr,
                                    tagFileStamp* pWritten = nullptr);

// What replacements keeping aside that a kill cut short left beside the file at lpszPath: a second name of the file
// itself, or a copy of the bytes it still holds (killed before the file was replaced), goes. The old bytes of a file
// replaced whose user was not told are answered under the name to tell, for the caller to tell and then pass to
// clibKeptAsideTold; until then they are answered again at every call. Where that name was taken by something else,
// they first move, marked, to "<that name>.<n>" (the first free), and are answered under it; what a kill left of
// such a move or of a mark's removal (a second name, a whole copy, a copy cut short) goes, and the bytes are told
// once, whole.
std::vector<std::string> clibSettleKeptAside(const char* lpszPath);

// Once the user was told of kept bytes under the name answered above, their mark goes: they take that name the way
// they were set aside (the rename flag, else a second link, else a flushed copy) and the folder is flushed. The name
// the bytes have after, which is the one told unless the mark could not go; they are then answered by the next
// clibSettleKeptAside.
std::string clibKeptAsideTold(const char* lpszAside);

// The calls that give a file a second name without replacing a file of that name: a rename with the no-replace
// flag and a hard link. Set aside falls back from each to the next when a file system refuses it; tests put calls
// in here that refuse as those file systems do.
struct tagSetAsideCalls {
    int (*RenameNoReplace)(const char* lpszFrom, const char* lpszTo);
    int (*Link)(const char* lpszFrom, const char* lpszTo);
};
extern tagSetAsideCalls g_clibSetAsideCalls;

// For tests, where a slow disk holds a write, each called with the target's path: AfterKeepingAsideFlush once
// clibReplaceKeepingAside's new bytes and the old bytes' second name are flushed, before it looks at the file again;
// AfterRename once any side file took its target's name, before the folder is flushed. None when null.
struct tagSideFileHooks {
    void (*AfterKeepingAsideFlush)(const char* lpszPath);
    void (*AfterRename)(const char* lpszPath);
};
extern tagSideFileHooks g_clibSideFileHooks;

// Creates the folder and its missing parents with CLIB_FOLDER_MODE, and takes the rights of others away from the
// folder itself when it exists already and is the user's (made by something else first). Parents that existed
// are left as they are: they may be shared ones such as the user's cache folder. A link in the folder's place is
// taken when it leads to a folder of the user's (left as it is), and refused otherwise. True when the folder is
// there; false with errno telling why (ENOTDIR for something else in its place, EACCES for a link to a folder
// of someone else's).
bool clibMakePrivateFolder(const char* lpszPath);

// Opens a file as fopen does with the mode ("r", "w", "a", each with "+" and "b" allowed), through clibOpenUserFile:
// never waiting, a regular file only. A file opened for writing is the user's alone: a new one is made with
// CLIB_FILE_MODE, an existing one of the user's loses others' rights.
FILE* clibOpenPrivateFile(const char* lpszPath, const char* lpszMode);

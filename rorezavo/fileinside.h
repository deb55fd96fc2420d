#pragma once
// The one way to open a file that must lie inside a folder when someone else names it (a web page, a transfer).
// A check of the name followed by an open of the name leaves a moment in which a folder on the way can become a
// link elsewhere, and a name alone cannot tell a second name (a hard link) of a file from its first. So the folder
// is opened, each name is then opened from the descriptor of the one before without following a link, and what
// was opened is judged by its descriptor: a regular file with one name.

#include "rorezavo/sidefile.h"
#include "rorezavo/userfile.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

// Whether the relative name may be looked for inside a folder: names parted by '/', none of them empty, "." or "..",
// no NUL, not absolute.
bool clibIsInsideName(const std::string& strRelative);

// Opens the relative name inside the folder, following no link on the way or at the end. The descriptor (close it)
// of a regular file with one name, or -1 with errno telling why: EINVAL for a name clibIsInsideName refuses, ELOOP
// (or ENOTDIR) for a link on the way, EMLINK for a file with a second name, EISDIR for a folder and CLIB_ENOTREGULAR
// for anything else that is not a regular file (clibOpenRegularAt's check, the one every file of the user's passes).
// The flags are open's: with O_CREAT a missing file is made with the mode, and with bMakeFolders missing folders on
// the way with CLIB_FOLDER_MODE; O_TRUNC empties the file only once it has passed. Never blocks on a pipe.
int clibOpenInside(const char* lpszFolder, const char* lpszRelative, int nFlags, mode_t nMode = CLIB_FILE_MODE,
                   bool bMakeFolders = false);

// Replaces the file of that name inside the folder as clibReplaceFile does (side file beside it, flushed, renamed
// over it, the folder flushed), its folder reached as above: a link or a second name in its place is replaced, never
// written through. False with errno on any failure.
bool clibReplaceFileInside(const char* lpszFolder, const char* lpszRelative, const void* lpData, size_t nLength,
                           bool bMakeFolders = false, mode_t nMode = CLIB_FILE_MODE);

// Renames one name inside the folder to another there, both reached as above, and flushes the target's folder.
bool clibRenameInside(const char* lpszFolder, const char* lpszFrom, const char* lpszTo);

// Removes the name inside the folder (a file, or a link itself), reached as above.
bool clibRemoveInside(const char* lpszFolder, const char* lpszRelative);

#pragma once
// The one way the program opens a file of the user's folders (settings, caches, lists, key store, logs): without
// waiting, and only when it is a regular file. A pipe, a device or a folder in a file's place would block the open or
// the read for ever, or be read as something it is not; it is refused and left where it is. A link is followed when
// the file it leads to is the user's own, as links in place of the user's folders are.

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The errno value of a name that holds something other than a regular file (a pipe, a device, a socket).
constexpr int CLIB_ENOTREGULAR = EINVAL;

// The check both of the program's opens make: openat(2) of the name from the folder's descriptor (AT_FDCWD for a
// path) with the flags (O_NONBLOCK, O_NOCTTY and O_CLOEXEC always added) and, for O_CREAT, the mode, keeping the
// descriptor only when it is a regular file (a folder gives EISDIR, anything else CLIB_ENOTREGULAR). It is left not
// blocking and not emptied (O_TRUNC is not passed on), for the caller's own checks on st, what fstat(2) said of it;
// clibBlockAsAsked then ends that, and the caller empties the file once it has passed. -1 with errno telling why.
int clibOpenRegularAt(int nFolder, const char* lpszName, int nFlags, mode_t nMode, struct stat& st);

// Makes the descriptor block again unless the flags it was opened with asked for O_NONBLOCK. False with errno.
bool clibBlockAsAsked(int fd, int nFlags);

// open(2) with the flags (O_CLOEXEC always added) and, for O_CREAT, the mode: the open does not wait, the result must
// be a regular file (a folder gives EISDIR, anything else CLIB_ENOTREGULAR) and a link must lead to a file of the
// user's (EACCES otherwise); then the descriptor blocks as usual. -1 with errno telling why.
int clibOpenUserFile(const char* lpszPath, int nFlags, mode_t nMode = 0600);

// The whole file opened as above. False, with errno telling why, when it cannot be opened or read; bytes is then
// left as it was.
bool clibReadUserFile(const char* lpszPath, std::string& bytes);

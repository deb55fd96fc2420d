#pragma once
// The one way the program opens a file of the user's folders (settings, caches, lists, key store, logs): without
// waiting, and only when it is a regular file. A pipe, a device or a folder in a file's place would block the open or
// the read for ever, or be read as something it is not; it is refused and left where it is. A link is followed when
// the file it leads to is the user's own, as links in place of the user's folders are.

#include <cerrno>
#include <string>
#include <sys/types.h>

// The errno value of a name that holds something other than a regular file (a pipe, a device, a socket).
constexpr int CLIB_ENOTREGULAR = EINVAL;

// open(2) with the flags (O_CLOEXEC always added) and, for O_CREAT, the mode: the open does not wait, the result must
// be a regular file (a folder gives EISDIR, anything else CLIB_ENOTREGULAR) and a link must lead to a file of the
// user's (EACCES otherwise); then the descriptor blocks as usual. -1 with errno telling why.
int clibOpenUserFile(const char* lpszPath, int nFlags, mode_t nMode = 0600);

// The whole file opened as above. False, with errno telling why, when it cannot be opened or read; bytes is then
// left as it was.
bool clibReadUserFile(const char* lpszPath, std::string& bytes);

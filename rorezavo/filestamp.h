#pragma once
// What tells one state of a file on disk from another, so that a file read once is read again only when it changed:
// a file written, replaced or removed since has another stamp.

#include <sys/stat.h>

#include <cstdint>

struct tagFileStamp {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0; // nanoseconds
    int64_t changed = 0;  // nanoseconds, of the file's status

    bool operator==(const tagFileStamp&) const = default;
};

// The same file with the same bytes: its status time aside, which a rename or a second name moves without a change
// to what it holds.
bool clibSameBytes(const tagFileStamp& a, const tagFileStamp& b);

tagFileStamp clibFileStamp(const struct stat& st);
// The stamp of the file at the path (followed through links); one that does not exist when it cannot be had.
tagFileStamp clibFileStamp(const char* lpszPath);

/*
 * Builds stamps from stat results and compares them. A null path or a failed stat gives the
 * default stamp, whose exists is false, so two absent files compare equal.
 */
#include "rorezavo/filestamp.h"

namespace {

int64_t Nanoseconds(const timespec& t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

bool clibSameBytes(const tagFileStamp& a, const tagFileStamp& b)
{
    // With b's status time taken over, the member-wise comparison is decided by the other fields
    // alone.
    tagFileStamp status = a;
    status.changed = b.changed;
    return status == b;
}

tagFileStamp clibFileStamp(const struct stat& st)
{
    return {true, uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), Nanoseconds(st.st_mtim),
            Nanoseconds(st.st_ctim)};
}

tagFileStamp clibFileStamp(const char* lpszPath)
{
    struct stat st{};
    return lpszPath && stat(lpszPath, &st) == 0 ? clibFileStamp(st) : tagFileStamp{};
}

// Machine figures. Processor figures and the total and used memory are not measured on this platform.

#include "clibmisc/mt.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Shifting right by 20 divides by 1048576 and drops the rest: 3.5 MiB, 3670016 bytes, gives 3.
constexpr int kMiBShift = 20;

} // namespace

int GetCpuNumber()
{
    return 0;
}

int GetCpuUsage()
{
    return 0;
}

int64_t GetMemTotal()
{
    return 0;
}

int64_t GetMemUsed()
{
    return 0;
}

int GetMemUsage()
{
    return 0;
}

int64_t GetMemFree()
{
    // sysconf answers -1 for a figure it does not have, so the signs are tested before the casts
    // to unsigned.
    const long nPages = sysconf(_SC_AVPHYS_PAGES);
    const long nPageSize = sysconf(_SC_PAGESIZE);
    if (nPages < 0 || nPageSize <= 0)
        return 0;
    return static_cast<int64_t>((static_cast<uint64_t>(nPages) * static_cast<uint64_t>(nPageSize)) >> kMiBShift);
}

int64_t GetMemUsedBySelf()
{
    FILE* fp = fopen("/proc/self/statm", "r");
    if (!fp)
        return 0;
    unsigned long long nSize = 0;
    unsigned long long nResident = 0;
    // The fields count pages. The first is read to reach the second, the resident pages, which
    // make up the result.
    const int nRead = fscanf(fp, "%llu %llu", &nSize, &nResident);
    fclose(fp);
    const long nPageSize = sysconf(_SC_PAGESIZE);
    if (nRead != 2 || nPageSize <= 0)
        return 0;
    return static_cast<int64_t>((nResident * static_cast<unsigned long long>(nPageSize)) >> kMiBShift);
}

int64_t GetDiskTotal(const char* lpszPath)
{
    struct statvfs st{};
    if (!lpszPath || statvfs(lpszPath, &st) != 0)
        return 0;
    return static_cast<int64_t>((static_cast<uint64_t>(st.f_frsize) * st.f_blocks) >> kMiBShift);
}

// f_bavail leaves out blocks reserved for privileged users, so these count as used.
int64_t GetDiskUsed(const char* lpszPath)
{
    struct statvfs st{};
    if (!lpszPath || statvfs(lpszPath, &st) != 0)
        return 0;
    // The subtraction below is unsigned and would wrap to a huge figure if more blocks were
    // available than exist.
    if (st.f_bavail >= st.f_blocks)
        return 0;
    return static_cast<int64_t>((static_cast<uint64_t>(st.f_frsize) * (st.f_blocks - st.f_bavail)) >> kMiBShift);
}

/*
 * Reads whole files into heap buffers, hands writes to clibReplaceFile, and sorts or selects WORD
 * and DWORD keys. Both readers go through ReadWhole and copy its bytes into storage that the
 * caller gives back through FreeFileBuffer. The two selectors share one template: the text is
 * split into fields, each field is parsed as a range, and the keys inside some range are gathered
 * in a set. That set, or the rest of the list, is written out in ascending order, while "*" keeps
 * the list's own order. Nothing is remembered between calls.
 */
#include "clibmiscadv/fileadv.h"

#include "rorezavo/userfile.h"

#include "rorezavo/fieldparse.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/texttrim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kMaxFields = 1024;
// Ten digits hold the largest 32-bit value, 4294967295, and even ten nines fit the uint64_t, so
// ParseKey needs no overflow check.
constexpr int kMaxDigits = 10;

// The whole file; false when it cannot be opened, is empty or longer than a 32-bit length can say.
bool ReadWhole(const char* lpszPath, std::vector<BYTE>& bytes)
{
    if (!lpszPath || !*lpszPath)
        return false;
    const int fd = clibOpenUserFile(lpszPath, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info{};
    bool bOk = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1 &&
               uint64_t(info.st_size) < 0xFFFFFFFFull / 2;
    if (bOk) {
        bytes.resize(size_t(info.st_size));
        size_t nDone = 0;
        // A read may return fewer bytes than asked for, so the loop goes on at nDone until the
        // buffer is full; a read interrupted by a signal is simply repeated.
        while (nDone < bytes.size()) {
            const ssize_t nRead = read(fd, bytes.data() + nDone, bytes.size() - nDone);
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0)
                break;
            nDone += size_t(nRead);
        }
        // A file that shrank since fstat gives what was there.
        bytes.resize(nDone);
        bOk = nDone > 0;
    }
    close(fd);
    return bOk;
}

// "T100" with prefix 'T': the number; false for anything else.
bool ParseKey(const char* lpszField, char chPrefix, uint64_t& nValue)
{
    // Without the zero test, an empty field would match a zero prefix at its own terminator and
    // the digit loop would start past the end of the string.
    if (chPrefix == 0 || lpszField[0] != chPrefix)
        return false;
    const char* p = lpszField + 1;
    int nDigits = 0;
    nValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++nDigits) {
        // Leading zeros count as digits, so an eleventh digit refuses the field even when its
        // value is small.
        if (nDigits == kMaxDigits)
            return false;
        nValue = nValue * 10 + uint64_t(*p - '0');
    }
    return nDigits > 0 && *p == '\0';
}

// A key field as a range; false when the field names nothing.
bool ParseRange(const char* lpszField, char chPrefix, uint64_t& nLow, uint64_t& nHigh)
{
    const char* pDash = strchr(lpszField, '-');
    // A single key becomes a range with equal bounds; the comma expression sets nHigh only after
    // nLow was parsed.
    if (!pDash)
        return ParseKey(lpszField, chPrefix, nLow) && (nHigh = nLow, true);
    if (strchr(pDash + 1, '-'))
        return false;
    const std::string low(lpszField, size_t(pDash - lpszField));
    // "T100-T103" gives 100 and 103. Reversed bounds parse as well, but then no key lies between
    // them.
    return ParseKey(low.c_str(), chPrefix, nLow) && ParseKey(pDash + 1, chPrefix, nHigh);
}

// The list need not be sorted. Duplicates depend on the mode: from 5, 5, 7, naming 5 gives one 5,
// because the set holds it once, while excluding 7 gives 5 twice, because the list itself is
// walked.
template <typename T>
int EnumKeyToArray(const char* lpszSpec, char chPrefix, const T* pKeys, int nCount, T* pOutput, int nCapacity)
{
    if (!lpszSpec || !*lpszSpec)
        return 0;
    if (nCount < 0 || (nCount > 0 && !pKeys))
        nCount = 0;
    // The split takes a writable char*, so it works on a copy and never on the caller's text.
    std::string copy(lpszSpec);
    std::vector<char*> fields(kMaxFields);
    const int nFields = ParseStrFields(copy.data(), ',', true, fields.data(), kMaxFields);
    if (nFields < 0)
        return -1;
    if (nFields == 0)
        return 0;
    if (strcmp(fields[0], "*") == 0) {
        if (nCount > nCapacity)
            return -1;
        std::copy(pKeys, pKeys + nCount, pOutput);
        return nCount;
    }
    bool bExclude = false;
    int nFirst = 0;
    // The mode field is skipped below. Alone, "-" names nothing and so returns the whole list
    // sorted, while "+" alone returns no key.
    if (strcmp(fields[0], "-") == 0 || strcmp(fields[0], "+") == 0) {
        bExclude = fields[0][0] == '-';
        nFirst = 1;
    }
    std::unordered_set<T> named;
    for (int i = nFirst; i < nFields; ++i) {
        uint64_t nLow, nHigh;
        if (!ParseRange(fields[i], chPrefix, nLow, nHigh))
            continue;
        // Bounds are cut to the key width, as the keys themselves are.
        const T low = T(nLow), high = T(nHigh);
        for (int k = 0; k < nCount; ++k)
            if (pKeys[k] >= low && pKeys[k] <= high)
                named.insert(pKeys[k]);
    }
    int nOut = 0;
    if (!bExclude) {
        if (int(named.size()) > nCapacity)
            return -1;
        const std::set<T> sorted(named.begin(), named.end());
        for (T key : sorted)
            pOutput[nOut++] = key;
        return nOut;
    }
    for (int k = 0; k < nCount; ++k) {
        if (named.count(pKeys[k]))
            continue;
        if (nOut >= nCapacity)
            return -1;
        pOutput[nOut++] = pKeys[k];
    }
    std::sort(pOutput, pOutput + nOut);
    return nOut;
}

} // namespace

BYTE* ReadBinaryFile(const char* lpszPath, DWORD* pLength)
{
    // Cleared first, so that each failure return below leaves a length of 0.
    if (pLength)
        *pLength = 0;
    std::vector<BYTE> bytes;
    if (!ReadWhole(lpszPath, bytes))
        return nullptr;
    auto* pBuffer = static_cast<BYTE*>(malloc(bytes.size()));
    if (!pBuffer)
        return nullptr;
    memcpy(pBuffer, bytes.data(), bytes.size());
    if (pLength)
        *pLength = DWORD(bytes.size());
    return pBuffer;
}

char* ReadTextFile(const char* lpszPath, DWORD* pLength)
{
    std::vector<BYTE> bytes;
    // The result needs no check: on failure the vector is empty, and the zeroed buffer then is the
    // empty text of length 1.
    ReadWhole(lpszPath, bytes);
    // Room for every LF to become CR LF, and the terminator.
    const size_t nCapacity = bytes.size() * 2 + 2;
    auto* pText = static_cast<char*>(calloc(nCapacity, 1));
    if (!pText) {
        if (pLength)
            *pLength = 0;
        return nullptr;
    }
    if (!bytes.empty())
        memcpy(pText, bytes.data(), bytes.size());
    Unix2Dos(pText, int(nCapacity));
    // Measured after the conversion: the three characters a, LF, b become four, which gives 5 with
    // the terminator.
    if (pLength)
        *pLength = DWORD(strlen(pText) + 1);
    return pText;
}

BOOL WriteBinaryFile(const char* lpszPath, const void* lpData, DWORD nLength)
{
    if (!lpszPath || !*lpszPath || (!lpData && nLength > 0))
        return FALSE;
    // lstat does not follow a link, so a link in the final place gets the mode of a new file and
    // not that of its target. A replaced file of mode 0644 comes out as 0600.
    struct stat info{};
    // A replaced file keeps its owner's rights; others never get any, also when something else made it first.
    const mode_t nMode =
        lstat(lpszPath, &info) == 0 && S_ISREG(info.st_mode) ? (info.st_mode & S_IRWXU) : CLIB_FILE_MODE;
    return clibReplaceFile(lpszPath, lpData, nLength, nMode) ? TRUE : FALSE;
}

void FreeFileBuffer(void* lpBuffer)
{
    // The readers allocate with malloc and calloc, so the buffers must go back through free and
    // not through delete.
    free(lpBuffer);
}

void SortWordEnumKey(WORD* pKeys, int nCount)
{
    if (pKeys && nCount > 0)
        std::sort(pKeys, pKeys + nCount);
}

void SortDwordEnumKey(DWORD* pKeys, int nCount)
{
    if (pKeys && nCount > 0)
        std::sort(pKeys, pKeys + nCount);
}

int EnumWordKeyToArray(const char* lpszSpec, char chPrefix, const WORD* pKeys, int nCount, WORD* pOutput,
                       int nCapacity)
{
    return EnumKeyToArray<WORD>(lpszSpec, chPrefix, pKeys, nCount, pOutput, nCapacity);
}

int EnumDwordKeyToArray(const char* lpszSpec, char chPrefix, const DWORD* pKeys, int nCount, DWORD* pOutput,
                        int nCapacity)
{
    return EnumKeyToArray<DWORD>(lpszSpec, chPrefix, pKeys, nCount, pOutput, nCapacity);
}

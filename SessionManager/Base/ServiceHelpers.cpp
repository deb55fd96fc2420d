/*
 * Converts and checks texts, wraps file access and runs DES for the services; the one state kept
 * between calls is the atomic unpack limit. A text becomes initials one byte pair at a time
 * through InitialOf, which uses a range table for level 1 and a string of letters for level 2.
 * Packing compresses and then encodes in Base64; unpacking goes the other way and accepts only one
 * whole stream within the limit. The two DES string calls check lengths, pointers and room before
 * DesKey and DesEcb run, so a refused call leaves the output alone.
 */
#include "SessionManager/Base/ServiceHelpers.h"

#include "rorezavo/sidefile.h"

#include "rorezavo/userfile.h"

#include "rorezavo/textcodec.h"
#include "security/Des.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// The initials of the GB 2312 level-2 characters (zones 56 to 87, 94 each), built by scripts/gb2312_initials.py.
extern const char g_szLevel2Initials[3009];

namespace {

// The first code of a run of characters that share an initial. A run ends where the next row
// begins, so the rows must stay in ascending order.
struct LetterStart {
    int nStart;
    char chLetter;
};
constexpr LetterStart kLevel1[] = {
    {1601, 'A'}, {1637, 'B'}, {1833, 'C'}, {2078, 'D'}, {2274, 'E'}, {2302, 'F'}, {2433, 'G'}, {2594, 'H'},
    {2787, 'J'}, {3106, 'K'}, {3212, 'L'}, {3472, 'M'}, {3635, 'N'}, {3722, 'O'}, {3730, 'P'}, {3858, 'Q'},
    {4027, 'R'}, {4086, 'S'}, {4390, 'T'}, {4558, 'W'}, {4684, 'X'}, {4925, 'Y'}, {5249, 'Z'},
};

bool InGb2312Row(unsigned char ch)
{
    return ch >= 0xA1 && ch <= 0xFE;
}

// Returns the initial of one GB 2312 byte pair, or # for any other pair. The bytes B0 A1 give 176
// * 100 + 161 - 16160 = 1601, zone 16 position 1, whose initial is A.
char InitialOf(unsigned char a, unsigned char b)
{
    // Only the GB 2312 rows: other GBK characters would otherwise fall into the tables' ranges.
    if (!InGb2312Row(a) || !InGb2312Row(b))
        return '#';
    int nZonePosition = a * 100 + b - 16160;
    if (nZonePosition >= 1601 && nZonePosition <= 5589) {
        char chLetter = 'A';
        // The last row that starts at or before the code wins: 1700 passes 1601 and 1637 but not
        // 1833, so it yields B.
        for (const LetterStart& row : kLevel1)
            if (row.nStart <= nZonePosition)
                chLetter = row.chLetter;
        return chLetter;
    }
    // Counts in steps of 94 from D8 A1, which gives 216 * 94 + 161 - 20465 = 0; F7 FE gives 3007,
    // the last letter. Lower pairs that missed the range above come out negative and end as #.
    int nLevel2 = a * 94 + b - 20465;
    if (nLevel2 >= 0 && nLevel2 <= 3007)
        return g_szLevel2Initials[nLevel2];
    return '#';
}

std::atomic<size_t> g_nUnpackLimit{16u << 20};

void DesKey(const char* lpKey, int nKeyLength, std::uint8_t key[8])
{
    memset(key, 0, 8);
    memcpy(key, lpKey, static_cast<size_t>(std::min(nKeyLength, 8)));
}

void DesEcb(const std::uint8_t key[8], security::DesMode mode, const char* lpIn, int nLength, char* lpOut)
{
    security::DesSchedule schedule = security::desSchedule(key, mode);
    // Each block is copied out before its result is written, so lpOut may be lpIn itself. A short
    // last block keeps zeros in its tail, and lpOut needs room for whole blocks.
    for (int i = 0; i < nLength; i += 8) {
        std::uint8_t block[8] = {};
        memcpy(block, lpIn + i, static_cast<size_t>(std::min(8, nLength - i)));
        security::desBlock(block, block, schedule);
        memcpy(lpOut + i, block, 8);
    }
}

} // namespace

char* GetFirstLetter(const char* lpszText, char* lpszOut, int64_t nSize)
{
    if (!lpszOut || nSize <= 0)
        return lpszOut;
    memset(lpszOut, 0, static_cast<size_t>(nSize));
    if (!lpszText)
        return lpszOut;
    size_t nLength = strlen(lpszText);
    if (nLength == 0 || static_cast<uint64_t>(nLength) > static_cast<uint64_t>(nSize))
        return lpszOut;
    const auto* p = reinterpret_cast<const unsigned char*>(lpszText);
    int64_t nOut = 0;
    while (*p && nOut < nSize - 1) {
        unsigned char a = p[0];
        if (a < 0x80) {
            lpszOut[nOut++] = static_cast<char>(a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a);
            p += 1;
            continue;
        }
        // A lead byte takes its trail byte with it, as a GBK trail byte can be below 0x80 and
        // would otherwise be read as ASCII.
        unsigned char b = p[1];
        lpszOut[nOut++] = InitialOf(a, b);
        p += b ? 2 : 1; // a lone lead byte at the end stops at the terminator
    }
    return lpszOut;
}

bool IfAllASCII(const char* lpszText)
{
    if (!lpszText)
        return true;
    for (const auto* p = reinterpret_cast<const unsigned char*>(lpszText); *p; ++p)
        if (*p < 0x20 || *p >= 0x7F)
            return false;
    return true;
}

bool IsFileExist(const char* lpszPath)
{
    FILE* pFile = lpszPath ? clibOpenPrivateFile(lpszPath, "rb") : nullptr;
    if (!pFile)
        return false;
    fclose(pFile);
    return true;
}

bool ReadWholeFile(std::string& bytes, const char* lpszPath)
{
    return clibReadUserFile(lpszPath, bytes);
}

bool WriteWholeFile(const std::string& bytes, const char* lpszPath)
{
    // The one side-file writer: its side files are the ones a start removes after a killed write.
    return lpszPath && *lpszPath && clibReplaceFile(lpszPath, bytes.data(), bytes.size());
}

TClibStr ChangeStrToZipBase64(const char* lpszText)
{
    if (!lpszText || !*lpszText)
        return TClibStr();
    uLong nLength = static_cast<uLong>(strlen(lpszText));
    uLongf nPacked = compressBound(nLength);
    std::vector<Bytef> packed(nPacked);
    if (compress(packed.data(), &nPacked, reinterpret_cast<const Bytef*>(lpszText), nLength) != Z_OK)
        return TClibStr();
    if (nPacked > static_cast<uLongf>((INT32_MAX - 1) / 4 * 3))
        return TClibStr();
    // Base64 makes four characters of every started group of three bytes, plus the terminator: 10
    // packed bytes need 4 * 4 + 1 = 17. The check above keeps this within an int.
    int nTextSize = static_cast<int>(4 * ((nPacked + 2) / 3) + 1);
    TClibStr strText;
    char* lpOut = strText.GetBuffer(nTextSize);
    int nWritten = lpOut ? Base64Encode(packed.data(), static_cast<int>(nPacked), lpOut, nTextSize) : 0;
    strText.ReleaseBuffer(nWritten > 0 ? nWritten : 0);
    return strText;
}

TClibStr ChangeZipBase64ToStr(const char* lpszText)
{
    if (!lpszText || !*lpszText)
        return TClibStr();
    size_t nTextLength = strlen(lpszText);
    if (nTextLength > static_cast<size_t>(INT32_MAX - 1))
        return TClibStr();
    std::vector<unsigned char> packed(nTextLength + 1);
    int nPacked = Base64DecodeBinary(lpszText, packed.data(), static_cast<int>(packed.size()));
    if (nPacked <= 0)
        return TClibStr();

    const size_t nLimit = std::min<size_t>(GetZipUnpackLimit(), INT32_MAX);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return TClibStr();
    stream.next_in = packed.data();
    stream.avail_in = static_cast<uInt>(nPacked);
    std::string plain;
    int nResult = Z_OK;
    while (nResult == Z_OK) {
        size_t nHave = plain.size();
        // Doubles the buffer from 4096 bytes on, but lets it reach just one byte past the limit so
        // that an overlong text shows: with a limit of 10 the first step is 11 bytes, and a text
        // that fills them is refused.
        size_t nGrow = std::min<size_t>(std::max<size_t>(nHave, 4096), nLimit + 1 - std::min(nHave, nLimit));
        if (nGrow == 0)
            break;
        plain.resize(nHave + nGrow);
        stream.next_out = reinterpret_cast<Bytef*>(plain.data() + nHave);
        stream.avail_out = static_cast<uInt>(nGrow);
        nResult = inflate(&stream, Z_NO_FLUSH);
        plain.resize(nHave + nGrow - stream.avail_out);
        if (plain.size() > nLimit)
            nResult = Z_BUF_ERROR;
    }
    inflateEnd(&stream);
    // One whole stream and nothing after it, within the limit.
    if (nResult != Z_STREAM_END || stream.avail_in != 0)
        return TClibStr();
    return TClibStr(plain.data(), static_cast<int>(plain.size()));
}

size_t GetZipUnpackLimit()
{
    return g_nUnpackLimit.load();
}

void SetZipUnpackLimit(size_t nBytes)
{
    g_nUnpackLimit.store(nBytes);
}

int32_t DesEncString(const char* lpKey, int nKeyLength, const char* lpData, int nDataLength, char* lpOut,
                     int* pnOutLength)
{
    if (nKeyLength < 0 || nDataLength < 0 || (pnOutLength && *pnOutLength < 0))
        return -1;
    if (!lpKey || !lpData || !lpOut)
        return -3;
    // strnlen stops at 8, so a key field of exactly 8 bytes needs no terminator.
    if (nKeyLength == 0)
        nKeyLength = static_cast<int>(strnlen(lpKey, 8));
    if (nDataLength == 0)
        nDataLength = static_cast<int>(std::min<size_t>(strlen(lpData), INT32_MAX - 8));
    if (nKeyLength == 0 || nDataLength == 0 || nDataLength > INT32_MAX - 8)
        return -3;
    // Rounds up to whole blocks: 8 bytes stay 8 and 9 become 16. pnOutLength brings the room in, 0
    // meaning that it is not checked, and takes this length out.
    int nPadded = (nDataLength - 1) / 8 * 8 + 8;
    if (pnOutLength) {
        if (*pnOutLength != 0 && *pnOutLength < nPadded)
            return -2;
        *pnOutLength = nPadded;
    }
    std::uint8_t key[8];
    DesKey(lpKey, nKeyLength, key);
    DesEcb(key, security::DesMode::Encrypt, lpData, nDataLength, lpOut);
    return 0;
}

int32_t DesDecString(const char* lpKey, int nKeyLength, const char* lpData, int nDataLength, char* lpOut,
                     int nOutSize)
{
    if (nKeyLength < 0 || nDataLength < 0 || nOutSize < 0)
        return -1;
    if (!lpKey || !lpData || !lpOut)
        return -3;
    if (nKeyLength == 0)
        nKeyLength = static_cast<int>(strnlen(lpKey, 8));
    if (nKeyLength == 0)
        return -3;
    if (nDataLength == 0 || nDataLength % 8 != 0)
        return -4;
    if (nOutSize != 0 && nOutSize < nDataLength)
        return -2;
    std::uint8_t key[8];
    DesKey(lpKey, nKeyLength, key);
    // Writes exactly nDataLength bytes: the zeros that filled the last block stay in and no
    // terminator is added.
    DesEcb(key, security::DesMode::Decrypt, lpData, nDataLength, lpOut);
    return 0;
}

int32_t DesGenMac(const unsigned char* lpData, int nLength, const unsigned char* lpKey, unsigned char* lpOut)
{
    if (!lpKey || !lpOut || nLength < 0 || (!lpData && nLength > 0))
        return -1;
    security::DesSchedule schedule = security::desSchedule(lpKey, security::DesMode::Encrypt);
    std::uint8_t value[8] = {};
    int i = 0;
    do {
        // XORs the next bytes into the previous result; with 12 bytes the second round takes only
        // four, which equals zero-filling the block. As the test comes after the body, empty data
        // still gets one block of zeros.
        for (int j = 0; j < 8 && i + j < nLength; j++)
            value[j] ^= lpData[i + j];
        security::desBlock(value, value, schedule);
        i += 8;
    } while (i < nLength);
    memcpy(lpOut, value, 8);
    return 0;
}

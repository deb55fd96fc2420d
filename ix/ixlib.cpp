/*
 * Provides the diagnostics of the library and small helpers over text and byte buffers. Error
 * reports ask the tracking flag, then pass through VADodeLibTrace to WriteTrace; assertion and
 * verification reports go the same way without asking it, and the dump appends to a file of its
 * own. The flag and the stream are the only state that calls share, both atomic. The helpers work
 * on buffers the caller owns, and the last few only forward to functions of the base headers.
 */
#include "ix/ixlib.h"

#include "rorezavo/userfile.h"

#include "rorezavo/fieldparse.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/textsearch.h"
#include "rorezavo/texttrim.h"
#include "rorezavo/timedate.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// Set once at start-up and read by every thread: atomics keep those reads well defined.
std::atomic<bool> g_bTrackOn{false};
std::atomic<FILE*> g_pTraceStream{nullptr};

// Reads the stream once into a local, so a redirect by another thread cannot change it between the
// write and the flush.
void WriteTrace(const char* lpszText)
{
    FILE* stream = g_pTraceStream.load();
    if (!stream) {
        // A daemon whose parent is init has nobody reading its standard error.
        if (getppid() == 1)
            return;
        stream = stderr;
    }
    fputs(lpszText, stream);
    // Flushed at once, so that the message is not lost in a buffer if the process dies soon after.
    fflush(stream);
}

// Puts the place and the expression into a bounded text first; an overlong expression is cut
// there, and the trace line still gets its line feed.
void ReportCheck(const char* lpszKind, const char* lpszFile, int nLine, const char* lpszExpression)
{
    char text[1024];
    snprintf(text, sizeof(text), "FILE:%s LINE:%d EXCEPTION: %s", lpszFile ? lpszFile : "", nLine,
             lpszExpression ? lpszExpression : "");
    VADodeLibTrace("THREAD[%p]%s: \t%s\n", reinterpret_cast<void*>(pthread_self()), lpszKind, text);
}

// The per-position offsets of the 4X form (hundreds, tens, units).
constexpr int k4XOffsets[3] = {3, 7, 5};

int CopyCodePageText(const char* lpszSource, int nLength, char* lpszDest, int nDestSize)
{
    if (!lpszDest || nDestSize <= 0)
        return 0;
    // A shared buffer must not be emptied here, as that would wipe the text about to be kept. With
    // a length of -1 a refused copy leaves the destination as it was.
    if (nLength != -1 && lpszSource != lpszDest)
        lpszDest[0] = 0;
    if (!lpszSource || nLength == 0 || nLength < -1)
        return 0;
    if (nLength == -1)
        nLength = static_cast<int>(strlen(lpszSource));
    // Equal sizes are refused too, because the terminator needs a byte. A text that is too long is
    // not cut: 10 bytes into a destination of 10 copy nothing and give 0.
    if (nLength == 0 || nLength >= nDestSize)
        return 0;
    // Source and destination may be the same buffer, which memcpy does not allow.
    memmove(lpszDest, lpszSource, static_cast<size_t>(nLength));
    lpszDest[nLength] = 0;
    return nLength;
}

} // namespace

void VADodeLibEnableTrack(bool bEnable)
{
    g_bTrackOn = bEnable;
}

bool VADodeLibIsTrackOn()
{
    return g_bTrackOn;
}

// The stream stays the caller's: it is not closed here and must remain open for as long as a trace
// may be written to it.
void VADodeLibRedirect(FILE* lpStream)
{
    g_pTraceStream = lpStream;
}

void VADodeLibTrace(const char* lpszFormat, ...)
{
    if (!lpszFormat)
        return;
    char text[4096];
    va_list args;
    va_start(args, lpszFormat);
    vsnprintf(text, sizeof(text), lpszFormat, args);
    va_end(args);
    WriteTrace(text);
}

// Uses up args, so the caller must not read from it again and still has to end it.
void VADodeLibReportV(const char* lpszFormat, va_list args)
{
    if (!VADodeLibIsTrackOn() || !lpszFormat)
        return;
    char text[4096];
    vsnprintf(text, sizeof(text), lpszFormat, args);
    // The finished message goes in as an argument and not as the format, so a '%' inside it is
    // printed as it stands.
    VADodeLibTrace("%s\n", text);
}

void VADodeLibAssertEx(const char* lpszFile, int nLine, const char* lpszExpression)
{
    ReportCheck("ASSERT", lpszFile, nLine, lpszExpression);
}

void VADodeLibVerifyEx(const char* lpszFile, int nLine, const char* lpszExpression)
{
    ReportCheck("VERIFY", lpszFile, nLine, lpszExpression);
}

void VADodeLibDump(const char* lpszFormat, ...)
{
    if (!lpszFormat)
        return;
    // The core's log folder, never a name relative to the working directory; a link planted there is not followed.
    std::string path = clibGetHomeDir();
    // Appended without a separator, so the home folder must already end in one.
    path += "log/VADODE.LOG";
    // O_APPEND puts each write at the current end of the file, also when several processes log; a
    // newly created file is open to its owner only.
    const int fd = clibOpenUserFile(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    char text[4096];
    va_list args;
    va_start(args, lpszFormat);
    const int length = vsnprintf(text, sizeof(text), lpszFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole message would have had, so it is limited to what the
    // buffer holds: 5000 becomes 4095. A negative result, a formatting error, writes nothing.
    if (length > 0)
        clibWriteAll(fd, text, std::min<size_t>(static_cast<size_t>(length), sizeof(text) - 1));
    close(fd);
}

void VADodeLibGetVer(char* lpszBuffer, unsigned int nSize)
{
    if (!lpszBuffer || nSize == 0)
        return;
    snprintf(lpszBuffer, nSize, "%s", "3.00");
}

int myGB2312ToBIG5(const char* lpszSource, int nLength, char* lpszDest, int nDestSize)
{
    return CopyCodePageText(lpszSource, nLength, lpszDest, nDestSize);
}

int myBIG5ToGB2312(const char* lpszSource, int nLength, char* lpszDest, int nDestSize)
{
    return CopyCodePageText(lpszSource, nLength, lpszDest, nDestSize);
}

void myConvertCodePage(char* lpszText, int nSize, unsigned int nFromCodePage, unsigned int nToCodePage,
                       bool bDirection)
{
    (void)bDirection; // both directions copy
    const bool chinesePair =
        (nFromCodePage == 936 && nToCodePage == 950) || (nFromCodePage == 950 && nToCodePage == 936);
    if (!chinesePair || !lpszText || nSize <= 0)
        return;
    // The search stays within nSize, so a text without a terminator is not read past its end.
    if (!memchr(lpszText, 0, static_cast<size_t>(nSize)))
        lpszText[0] = 0;
}

// The output is emptied before the text is read, so the two must be different buffers; with the
// same one the result is empty.
char* myConvertString4X(const char* lpszText, char* lpszOutput, unsigned short nRoom)
{
    if (!lpszOutput)
        return lpszOutput;
    if (nRoom >= 1)
        lpszOutput[0] = 0;
    if (!lpszText || nRoom < 2)
        return lpszOutput;
    const size_t limit = static_cast<size_t>(nRoom) - 1;
    size_t out = 0;
    // Read as unsigned, since bytes from 0x80 on would otherwise give negative digits.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(lpszText); *p && out < limit; ++p) {
        // 'A' is 65, digits 0, 6 and 5; adding 3, 7 and 5 and keeping the last digit gives "330".
        const int digits[3] = {*p / 100, (*p / 10) % 10, *p % 10};
        for (int k = 0; k < 3 && out < limit; ++k)
            lpszOutput[out++] = static_cast<char>('0' + (digits[k] + k4XOffsets[k]) % 10);
    }
    lpszOutput[out] = 0;
    return lpszOutput;
}

// Takes back myConvertString4X, with the same need for separate buffers. Characters are not
// checked for being digits.
char* myUnconvertString(const char* lpszText, char* lpszOutput, unsigned short nRoom)
{
    if (!lpszOutput)
        return lpszOutput;
    if (nRoom >= 1)
        lpszOutput[0] = 0;
    if (!lpszText || nRoom < 2)
        return lpszOutput;
    const size_t limit = static_cast<size_t>(nRoom) - 1;
    const size_t length = strlen(lpszText);
    size_t out = 0;
    for (size_t i = 0; i + 3 <= length && out < limit; i += 3) {
        int value = 0;
        for (int k = 0; k < 3; ++k) {
            // The subtraction may go below zero, and % keeps the sign, so 20 is added before the
            // last %. For "330": 3 - 3 is 0, 3 - 7 is -4 and becomes 6, 0 - 5 is -5 and becomes 5,
            // which gives 65 again.
            const int digit = ((static_cast<unsigned char>(lpszText[i + k]) - '0' - k4XOffsets[k]) % 10 + 20) % 10;
            value = value * 10 + digit;
        }
        // Three free digits reach 999, so the value is brought back into one byte.
        lpszOutput[out++] = static_cast<char>(value % 256);
    }
    lpszOutput[out] = 0;
    return lpszOutput;
}

// The output needs 2 * nLength characters; a caller who wants a string adds the terminator.
void myBinaryToString(unsigned char* lpData, unsigned int nLength, char* lpszOutput)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < nLength; ++i) {
        lpszOutput[2 * i] = kDigits[lpData[i] >> 4];
        lpszOutput[2 * i + 1] = kDigits[lpData[i] & 0x0F];
    }
}

void myStringToBinary(unsigned char* lpszText, unsigned int nLength, unsigned char* lpOutput)
{
    auto value = [](unsigned char c) -> int {
        // 55 is 'A' - 10 and 87 is 'a' - 10, so "3F" gives 16 * 3 + 15 = 63.
        if (c >= 'A' && c <= 'Z')
            return c - 55;
        if (c >= 'a' && c <= 'z')
            return c - 87;
        return c - 48;
    };
    // An odd last character is ignored. Both characters are read before their byte is written, so
    // the output may be the text's own buffer.
    for (unsigned int i = 0; i < nLength / 2; ++i)
        lpOutput[i] = static_cast<unsigned char>(16 * value(lpszText[2 * i]) + value(lpszText[2 * i + 1]));
}

char* myFindChar(const char* lpData, unsigned long nLength, char ch)
{
    return lpData ? strnchr(lpData, nLength, ch) : nullptr;
}

unsigned char* mystrnchr(const unsigned char* lpData, unsigned long nLength, char ch)
{
    return reinterpret_cast<unsigned char*>(myFindChar(reinterpret_cast<const char*>(lpData), nLength, ch));
}

unsigned char* mystrnstr(const unsigned char* lpData, unsigned long nLength, const char* lpszPattern)
{
    if (!lpData || !lpszPattern)
        return nullptr;
    return reinterpret_cast<unsigned char*>(strnstr(reinterpret_cast<const char*>(lpData), nLength, lpszPattern));
}

// Meant to be called in a loop until it returns false; a null token with a true result is an empty
// field and not the end. The token points into the caller's buffer and is not terminated. "a||b"
// gives "a", an empty token and "b".
bool myShiftBuffer(const char*& lpCursor, unsigned int& nRemain, char chSeparator, const char*& lpToken,
                   unsigned int& nTokenLength)
{
    lpToken = nullptr;
    nTokenLength = 0;
    if (!lpCursor || nRemain == 0)
        return false;
    const char* separator = static_cast<const char*>(memchr(lpCursor, chSeparator, nRemain));
    if (!separator) {
        lpToken = lpCursor;
        nTokenLength = nRemain;
        lpCursor = nullptr;
        nRemain = 0;
        return true;
    }
    const unsigned int k = static_cast<unsigned int>(separator - lpCursor);
    lpToken = k ? lpCursor : nullptr;
    nTokenLength = k;
    nRemain -= k + 1;
    // A separator in last place leaves nothing behind it, so "a|" gives only "a" and no empty
    // token after it.
    lpCursor = nRemain ? separator + 1 : nullptr;
    return true;
}

char* myAllTrimBlank(char* lpszText)
{
    return AllTrimBlank(lpszText);
}

int myParseStrFields(char* lpszText, char chSeparator, bool bBracket, char** lpFields, int nMax)
{
    return ParseStrFields(lpszText, chSeparator, bBracket, lpFields, nMax);
}

int myBuildDate2Long(const char* lpszDate, int* lpResult)
{
    return BuildDate2Long(lpszDate, lpResult);
}

int myBuildTime2Long(const char* lpszTime, int* lpResult)
{
    return BuildTime2Long(lpszTime, lpResult);
}

int myTimeFromString(const char* lpszText)
{
    // Goes through uint32_t so that the low 32 bits are kept; times after 03:14:07 UTC on 19
    // January 2038 come out negative.
    return static_cast<int>(static_cast<uint32_t>(TimeFromString(lpszText)));
}

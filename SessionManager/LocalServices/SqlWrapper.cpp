// The wrapper's exception, printf buffer and binary text codec.

#include "SessionManager/LocalServices/SqlWrapper.h"

#include "SessionManager/LocalServices/SqliteLibrary.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The exception's own copy of a message; it never needs SQLite, which may be what failed to load.
char* CopyMessage(const std::string& text)
{
    // The size counts the terminating zero. If the allocation fails, the copy stays null and
    // errorMessage() gives an empty text.
    char* lpszCopy = static_cast<char*>(malloc(text.size() + 1));
    if (lpszCopy)
        memcpy(lpszCopy, text.c_str(), text.size() + 1);
    return lpszCopy;
}

} // namespace

const SqliteLibrary& Sqlite()
{
    if (const SqliteLibrary* library = sqliteLibrary())
        return *library;
    std::string reason;
    // This second call does not load again; it only copies out the reason kept from the single
    // attempt.
    sqliteLibrary(&reason);
    throw SqlException(SQLWRAP_ERROR, reason.c_str(), false);
}

// The message is formatted in the initializer list, before the body releases lpszErrText, so the
// text is still readable then. Code 5 with "database is locked" gives "SQLITE_BUSY[5]: database is
// locked"; a null text leaves nothing after the colon.
SqlException::SqlException(int nErrCode, const char* lpszErrText, bool bDeleteText)
    : m_nErrCode(nErrCode),
      m_lpszErrMessage(CopyMessage(std::string(errorCodeAsString(nErrCode)) + "[" + std::to_string(nErrCode) +
                                   "]: " + (lpszErrText ? lpszErrText : "")))
{
    // A text to release was allocated by SQLite, which is therefore loaded.
    if (bDeleteText && lpszErrText) {
        if (const SqliteLibrary* library = sqliteLibrary())
            library->free(const_cast<char*>(lpszErrText));
    }
}

// Copies the text, not the pointer: each exception frees its own message, so a shared pointer
// would be freed twice.
SqlException::SqlException(const SqlException& other)
    : m_nErrCode(other.m_nErrCode), m_lpszErrMessage(CopyMessage(other.errorMessage()))
{
}

SqlException::~SqlException()
{
    free(m_lpszErrMessage);
}

// The table is indexed by the code itself, so its entries must stay in the order of SQLite's
// numbers 0 to 25. Extended result codes are not split into their parts: 2067 (a unique
// constraint) gives "UNKNOWN_ERROR", not "SQLITE_CONSTRAINT".
const char* SqlException::errorCodeAsString(int nErrCode)
{
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
        "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
        "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
        "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
        "SQLITE_RANGE",
    };
    if (nErrCode >= 0 && nErrCode < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
        return kNames[nErrCode];
    switch (nErrCode) {
    case SQLITE_ROW:
        return "SQLITE_ROW";
    case SQLITE_DONE:
        return "SQLITE_DONE";
    case SQLWRAP_ERROR:
        return "CPPSQLITE_ERROR";
    default:
        return "UNKNOWN_ERROR";
    }
}

// The old text is freed before the new one is made, so pointers from an earlier call go stale and
// no argument may point into this buffer. The result stays owned by the buffer.
const char* SqlBuffer::format(const char* lpszFormat, ...)
{
    clear();
    va_list args;
    va_start(args, lpszFormat);
    m_lpszBuffer = Sqlite().vmprintf(lpszFormat, args);
    va_end(args);
    return m_lpszBuffer;
}

// The text came from SQLite's allocator and must go back to it, not to the C library's free.
// SQLite ignores a null pointer here.
void SqlBuffer::clear()
{
    Sqlite().free(m_lpszBuffer);
    m_lpszBuffer = nullptr;
}

// Reserves room for the encoded form at once, so getEncoded() can write its text into the same
// buffer: 100 bytes reserve 3 + 25700 / 254 = 104. The caller fills the first nLength bytes; a
// negative length counts as 0.
unsigned char* SqlBinary::allocBuffer(int nLength)
{
    clear();
    if (nLength < 0)
        nLength = 0;
    m_nBinaryLength = nLength;
    // The product is taken in 64 bits because 257 * nLength would overflow an int from about 8.4
    // million bytes on.
    m_nBufferLength = 3 + static_cast<int>((257LL * nLength) / 254);
    m_lpBuffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(m_nBufferLength)));
    if (!m_lpBuffer)
        throw SqlException(SQLWRAP_ERROR, "Cannot allocate memory", false);
    m_bEncoded = false;
    return m_lpBuffer;
}

// lpData must not point into this object's buffer, which allocBuffer() frees first. With a length
// of 0 or less nothing is read, so lpData may then be null.
void SqlBinary::setBinary(const unsigned char* lpData, int nLength)
{
    unsigned char* lpBuffer = allocBuffer(nLength);
    if (nLength > 0)
        memcpy(lpBuffer, lpData, static_cast<size_t>(nLength));
}

const unsigned char* SqlBinary::getEncoded()
{
    if (!m_bEncoded) {
        if (!m_lpBuffer)
            allocBuffer(0);
        // The encoder needs a separate source: its output starts with an extra byte and grows with
        // each escape, so it would overwrite input not yet read. The added byte keeps the request
        // above zero for empty data.
        unsigned char* lpRaw = static_cast<unsigned char*>(malloc(static_cast<size_t>(m_nBinaryLength) + 1));
        if (!lpRaw)
            throw SqlException(SQLWRAP_ERROR, "Cannot allocate memory", false);
        if (m_nBinaryLength > 0)
            memcpy(lpRaw, m_lpBuffer, static_cast<size_t>(m_nBinaryLength));
        m_nEncodedLength = sqlite3_encode_binary(lpRaw, m_nBinaryLength, m_lpBuffer);
        free(lpRaw);
        m_bEncoded = true;
    }
    return m_lpBuffer;
}

void SqlBinary::setEncoded(const unsigned char* lpText)
{
    clear();
    const size_t nLength = strlen(reinterpret_cast<const char*>(lpText));
    m_nEncodedLength = static_cast<int>(nLength);
    m_nBufferLength = m_nEncodedLength + 1;
    m_lpBuffer = static_cast<unsigned char*>(malloc(nLength + 1));
    if (!m_lpBuffer)
        throw SqlException(SQLWRAP_ERROR, "Cannot allocate memory", false);
    memcpy(m_lpBuffer, lpText, nLength + 1);
    m_bEncoded = true;
}

// Decodes over the same buffer at the first call after the text was set or made; later calls
// return the bytes as they are.
const unsigned char* SqlBinary::getBinary()
{
    if (m_bEncoded) {
        m_nBinaryLength = sqlite3_decode_binary(m_lpBuffer, m_lpBuffer);
        if (m_nBinaryLength == -1)
            throw SqlException(SQLWRAP_ERROR, "Cannot decode binary", false);
        m_bEncoded = false;
    }
    return m_lpBuffer;
}

// Decoding comes first because after setEncoded() the byte count is not known yet.
int SqlBinary::getBinaryLength()
{
    getBinary();
    return m_nBinaryLength;
}

void SqlBinary::clear()
{
    free(m_lpBuffer);
    m_lpBuffer = nullptr;
    m_nBinaryLength = 0;
    m_nBufferLength = 0;
    m_nEncodedLength = 0;
    m_bEncoded = false;
}

// The offset e is chosen so that the fewest bytes need a two-byte escape: those that would become 0, 1 or the quote.
int sqlite3_encode_binary(const unsigned char* in, int n, unsigned char* out)
{
    // Empty input becomes an offset byte with no data after it, which decodes to 0 bytes.
    if (n <= 0) {
        out[0] = 'x';
        out[1] = 0;
        return 1;
    }
    // An offset i costs one extra byte for each input byte equal to i, i + 1 or i + 39 (the
    // quote). Offset 0 would end the text and 39 would put a quote in it, so neither is tried. For
    // the bytes 0, 1, 39, offset 1 costs 1 and offset 2 costs 0, so the search stops at 2.
    int cnt[256] = {};
    for (int i = 0; i < n; ++i)
        ++cnt[in[i]];
    int nBest = n;
    int e = 1;
    for (int i = 1; i < 256; ++i) {
        if (i == '\'')
            continue;
        const int nSum = cnt[i] + cnt[(i + 1) & 0xff] + cnt[(i + '\'') & 0xff];
        if (nSum < nBest) {
            nBest = nSum;
            e = i;
            if (nBest == 0)
                break;
        }
    }
    out[0] = static_cast<unsigned char>(e);
    int j = 1;
    for (int i = 0; i < n; ++i) {
        // With offset 2 the bytes 0, 1, 39 become 254, 255, 37, and the whole text is 2, 254, 255,
        // 37 and the closing zero. Where an escape is needed, 0 is written as 1 1, 1 as 1 2 and
        // the quote as 1 3.
        const int c = (in[i] - e) & 0xff;
        if (c == 0 || c == 1 || c == '\'') {
            out[j++] = 1;
            out[j++] = static_cast<unsigned char>(c == '\'' ? 3 : c + 1);
        } else {
            out[j++] = static_cast<unsigned char>(c);
        }
    }
    out[j] = 0;
    return j;
}

// Decoding in place works because the offset byte is skipped and each output byte uses up one or
// two input bytes, so writing stays behind reading. The output gets no terminating zero.
int sqlite3_decode_binary(const unsigned char* in, unsigned char* out)
{
    const int e = in[0];
    if (e == 0)
        return 0;
    ++in;
    int i = 0;
    int c;
    while ((c = *in++) != 0) {
        if (c == 1) {
            // An escape cut off by the terminating zero also ends in -1, so reading does not run
            // past the text.
            c = *in++;
            if (c == 1)
                c = 0;
            else if (c == 2)
                c = 1;
            else if (c == 3)
                c = '\'';
            else
                return -1;
        }
        out[i++] = static_cast<unsigned char>((c + e) & 0xff);
    }
    return i;
}

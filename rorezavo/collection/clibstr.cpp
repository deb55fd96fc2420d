// The reference-counted string: pools, buffers, sharing, assignment, concatenation, conversion and files.

#include "rorezavo/collection/clibstr.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rorezavo/dbgmalloc.h"
#include "rorezavo/gnu2win.h"
#include "rorezavo/sidefile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// The text follows its header as in an allocated buffer, so the same header lookup works for the
// empty text.
struct NilBuffer {
    TClibStrData header;
    char text[1];
};
// The count of -1 keeps this buffer out of reference counting. The capacity of 0 makes a request
// for any longer text allocate a buffer instead of writing here.
NilBuffer g_nil = {{-1, 0, 0}, {0}};

// The four pools live from before main until the process ends. They are never destroyed: a static string that is
// released after the exit handlers have run must still find its pool.
struct Pools {
    // Each element is its text capacity plus 16 bytes, for example 528 for 512. The header and the
    // terminator must fit into those 16 bytes.
    TClibFixedAlloc pool64{80, 64};
    TClibFixedAlloc pool128{144, 64};
    TClibFixedAlloc pool256{272, 64};
    TClibFixedAlloc pool512{528, 64};
};

Pools& ThePools()
{
    alignas(Pools) static unsigned char storage[sizeof(Pools)];
    // The function-local static is initialised once, on the first call, even when several threads
    // arrive together.
    static Pools* const pools = new (storage) Pools;
    return *pools;
}

// Made by a static initialiser, as the rest of the core expects; the first string made earlier makes them too.
[[maybe_unused]] const Pools& g_poolsAtStart = ThePools();

int StrLen16(const WCHAR* lpsz)
{
    int n = 0;
    while (lpsz[n])
        ++n;
    return n;
}

// Tests against the whole capacity and its terminator, not just the current text, because all of
// it goes away when the buffer is replaced.
bool Overlaps(const char* lp, const TClibStr& str)
{
    const char* begin = str.c_str();
    return lp >= begin && lp <= begin + str.GetData()->nAllocLength;
}

} // namespace

TClibStrData* const s_clibDataNil = &g_nil.header;
char* const s_clibNilText = g_nil.text;
// Constant initialisation makes this usable from static constructors in other units, whatever
// order they run in.
constinit const TClibStr s_clibPchNul{TClibStr::NilTag{}, g_nil.text};

const TClibStr& clibGetEmptyString()
{
    return s_clibPchNul;
}

// The stored capacity alone tells where a buffer came from: exactly 64, 128, 256 or 512 means a
// pool, anything else the heap. AllocBuffer and FreeData both depend on this.
TClibFixedAlloc* clibStringPool(int nCapacity)
{
    switch (nCapacity) {
    case 64: return &ThePools().pool64;
    case 128: return &ThePools().pool128;
    case 256: return &ThePools().pool256;
    case 512: return &ThePools().pool512;
    default: return nullptr;
    }
}

// Strings whose buffers came from the pools are invalid after this and must be neither used nor
// released. Buffers above 512 bytes are not touched.
void clibFreeEnvs()
{
    ThePools().pool64.FreeAll();
    ThePools().pool128.FreeAll();
    ThePools().pool256.FreeAll();
    ThePools().pool512.FreeAll();
}

// Buffers.

void TClibStr::Init()
{
    m_pchData = s_clibNilText;
}

// Points the string at a new buffer without releasing the old one; the caller releases it before
// or keeps its header to release later. The length is set to nLen at once, but the bytes before
// the terminator are not filled in.
void TClibStr::AllocBuffer(int nLen)
{
    if (nLen <= 0) {
        Init();
        return;
    }
    TClibStrData* pData;
    int nCapacity = nLen;
    if (nLen <= 512) {
        // Rounds up to a pool size: 65 becomes 128 and 512 stays 512, while 513 goes to the heap
        // with exactly that capacity.
        nCapacity = nLen <= 64 ? 64 : nLen <= 128 ? 128 : nLen <= 256 ? 256 : 512;
        pData = static_cast<TClibStrData*>(clibStringPool(nCapacity)->Alloc());
    } else {
        pData = static_cast<TClibStrData*>(
            dbg_malloc(sizeof(TClibStrData) + static_cast<size_t>(nLen) + 1, __FILE__, __LINE__));
    }
    if (!pData) {
        clibReportVerify("collection/clibstr", __LINE__, "pData!=NULL");
        abort();
    }
    pData->SetRefs(1);
    pData->nDataLength = nLen;
    pData->nAllocLength = nCapacity;
    pData->data()[nLen] = '\0';
    m_pchData = pData->data();
}

void TClibStr::FreeData(TClibStrData* pData)
{
    if (TClibFixedAlloc* pool = clibStringPool(pData->nAllocLength))
        pool->Free(pData);
    else
        dbg_free(pData, __FILE__, __LINE__);
}

void TClibStr::Release(TClibStrData* pData)
{
    // The empty text is not counted. A locked buffer goes from -1 to -2 and is freed as well,
    // since it has a single owner.
    if (pData != s_clibDataNil && InterlockedDecrement(&pData->nRefs) <= 0)
        FreeData(pData);
}

void TClibStr::Release()
{
    Release(GetData());
    Init();
}

// Gives this string a buffer of its own, with the same text, when others share it. The old buffer
// is released after the copy, so this string's reference keeps it alive until then.
void TClibStr::CopyBeforeWrite()
{
    TClibStrData* pData = GetData();
    if (pData->Refs() > 1) {
        AllocBuffer(pData->nDataLength);
        memcpy(m_pchData, pData->data(), static_cast<size_t>(pData->nDataLength) + 1);
        Release(pData);
    }
}

// Makes room for nLen bytes but drops the old text if the buffer changes, so it suits callers that
// replace the whole text. A buffer that is kept still has its old length, which the caller must
// set.
void TClibStr::AllocBeforeWrite(int nLen)
{
    TClibStrData* pData = GetData();
    if (pData->Refs() > 1 || nLen > pData->nAllocLength) {
        Release();
        AllocBuffer(nLen);
    }
}

// Construction.

TClibStr::TClibStr()
{
    Init();
}

// A counted buffer is shared by adding a reference. A locked one, with count -1, may be written
// through a raw pointer, so its text is copied instead, up to the first zero byte.
TClibStr::TClibStr(const TClibStr& stringSrc)
{
    TClibStrData* pSrc = stringSrc.GetData();
    if (pSrc->Refs() >= 0) {
        m_pchData = stringSrc.m_pchData;
        InterlockedIncrement(&pSrc->nRefs);
    } else {
        Init();
        if (pSrc != s_clibDataNil)
            AssignCopy(static_cast<int>(strlen(stringSrc.m_pchData)), stringSrc.m_pchData);
    }
}

TClibStr::TClibStr(const char* lpsz)
{
    Init();
    if (lpsz && *lpsz)
        AssignCopy(static_cast<int>(strlen(lpsz)), lpsz);
}

TClibStr::TClibStr(const unsigned char* lpsz) : TClibStr(reinterpret_cast<const char*>(lpsz)) {}

TClibStr::TClibStr(const char* lpch, int nLength)
{
    Init();
    if (lpch && nLength > 0) {
        // AllocBuffer has already set the length and the terminator, so only the bytes are
        // missing. Zero bytes among them are kept.
        AllocBuffer(nLength);
        memcpy(m_pchData, lpch, static_cast<size_t>(nLength));
    }
}

TClibStr::TClibStr(char ch, int nRepeat)
{
    Init();
    if (nRepeat > 0) {
        AllocBuffer(nRepeat);
        memset(m_pchData, ch, static_cast<size_t>(nRepeat));
    }
}

TClibStr::TClibStr(const WCHAR* lpsz)
{
    // The assignment inspects the current buffer, so the pointer must be valid beforehand.
    Init();
    *this = lpsz;
}

TClibStr::TClibStr(const WCHAR* lpch, int nLength)
{
    Init();
    if (!lpch || nLength <= 0)
        return;
    AllocBuffer(nLength * 2);
    // Each unit takes at most two bytes, so the buffer always holds the whole conversion.
    int n = WideCharToMultiByte(CP_ACP, 0, lpch, nLength, m_pchData, nLength * 2, nullptr, nullptr);
    if (n < 0)
        n = static_cast<int>(strlen(m_pchData));
    // AllocBuffer set the length to the worst case. One ASCII unit and one two-byte character
    // reserve 4 bytes but give n = 3.
    GetData()->nDataLength = n;
    m_pchData[n] = '\0';
}

// The unnamed first parameter carries no data. It selects the formatting constructors, because a
// text followed by an int already means counted bytes.
TClibStr::TClibStr(__STRPLACEHOLDER*, const char* lpszFormat, ...)
{
    Init();
    va_list args;
    va_start(args, lpszFormat);
    FormatV(lpszFormat, args);
    va_end(args);
}

TClibStr::TClibStr(__STRPLACEHOLDER*, int nValue)
{
    Init();
    Format("%d", nValue);
}

TClibStr::TClibStr(__STRPLACEHOLDER*, double dValue, int nDigits)
{
    Init();
    if (nDigits > 0) {
        char szFormat[32];
        // Two digits give the format "%.2f". Zero or fewer take the plain "%f" below, which prints
        // six decimals.
        snprintf(szFormat, sizeof szFormat, "%%.%df", nDigits);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        Format(szFormat, dValue);
#pragma GCC diagnostic pop
    } else {
        Format("%f", dValue);
    }
}

TClibStr::~TClibStr()
{
    Release(GetData());
}

int TClibStr::Compare(const char* lpsz) const
{
    // Null compares like an empty text. The comparison ends at the first zero byte, even when the
    // stored length goes beyond it.
    return strcmp(m_pchData, lpsz ? lpsz : "");
}

int TClibStr::CompareNoCase(const char* lpsz) const
{
    return strcasecmp(m_pchData, lpsz ? lpsz : "");
}

// Assignment and concatenation.

void TClibStr::AssignCopy(int nSrcLen, const char* lpszSrcData)
{
    if (nSrcLen < 0 || !lpszSrcData)
        nSrcLen = 0;
    AllocBeforeWrite(nSrcLen);
    if (nSrcLen == 0) {
        // An unshared buffer is kept for reuse with length 0; a shared one was already exchanged
        // for the empty text, which must not be written.
        if (GetData() != s_clibDataNil) {
            GetData()->nDataLength = 0;
            m_pchData[0] = '\0';
        }
        return;
    }
    // The source may be a part of this very buffer when it was kept.
    memmove(m_pchData, lpszSrcData, static_cast<size_t>(nSrcLen));
    GetData()->nDataLength = nSrcLen;
    m_pchData[nSrcLen] = '\0';
}

TClibStr& TClibStr::operator=(const TClibStr& stringSrc)
{
    // Covers self-assignment and strings that already share a buffer. Releasing first could free
    // the very text that is to be taken over.
    if (m_pchData == stringSrc.m_pchData)
        return *this;
    TClibStrData* pData = GetData();
    TClibStrData* pSrc = stringSrc.GetData();
    // A locked target must not take over a foreign buffer, and a locked or empty source has no
    // count to raise. In these cases the bytes are copied by stored length, including zero bytes.
    if ((pData->Refs() < 0 && pData != s_clibDataNil) || pSrc->Refs() < 0) {
        AssignCopy(pSrc->nDataLength, stringSrc.m_pchData);
    } else {
        Release();
        m_pchData = stringSrc.m_pchData;
        InterlockedIncrement(&pSrc->nRefs);
    }
    return *this;
}

TClibStr& TClibStr::operator=(const char* lpsz)
{
    AssignCopy(lpsz ? static_cast<int>(strlen(lpsz)) : 0, lpsz);
    return *this;
}

TClibStr& TClibStr::operator=(const unsigned char* lpsz)
{
    return *this = reinterpret_cast<const char*>(lpsz);
}

TClibStr& TClibStr::operator=(char ch)
{
    AssignCopy(1, &ch);
    return *this;
}

TClibStr& TClibStr::operator=(const WCHAR* lpsz)
{
    const int nUnits = lpsz ? StrLen16(lpsz) : 0;
    if (nUnits == 0) {
        AssignCopy(0, nullptr);
        return *this;
    }
    AllocBeforeWrite(nUnits * 2);
    // The units and their terminator take at most 2 * N + 1 bytes, which the text area always holds.
    const int n = WideCharToMultiByte(CP_ACP, 0, lpsz, nUnits + 1, m_pchData, nUnits * 2 + 1, nullptr, nullptr);
    // The count includes the converted terminator, so n - 1 is its place: one ASCII unit and one
    // two-byte character give n = 4 and a length of 3.
    if (n > 0)
        m_pchData[n - 1] = '\0';
    GetData()->nDataLength = static_cast<LONG>(strlen(m_pchData));
    return *this;
}

// Builds the joined text in a new buffer and leaves the old one unreleased, so either source may
// lie in it. With two empty sources the string stays as it was.
void TClibStr::ConcatCopy(int nSrc1Len, const char* lpszSrc1Data, int nSrc2Len, const char* lpszSrc2Data)
{
    const int nNewLen = nSrc1Len + nSrc2Len;
    if (nNewLen == 0)
        return;
    AllocBuffer(nNewLen);
    if (nSrc1Len > 0)
        memcpy(m_pchData, lpszSrc1Data, static_cast<size_t>(nSrc1Len));
    if (nSrc2Len > 0)
        memcpy(m_pchData + nSrc1Len, lpszSrc2Data, static_cast<size_t>(nSrc2Len));
}

void TClibStr::ConcatInPlace(int nSrcLen, const char* lpszSrcData)
{
    if (nSrcLen <= 0 || !lpszSrcData)
        return;
    TClibStrData* pData = GetData();
    // With 60 bytes in a buffer of 64, adding 4 stays in place and adding 5 moves to a buffer of
    // 128. The empty text has capacity 0 and therefore takes this branch too.
    if (pData->Refs() > 1 || pData->nDataLength + nSrcLen > pData->nAllocLength) {
        // The old buffer is given up only after the copy, so the bytes may be this string's own text.
        ConcatCopy(pData->nDataLength, m_pchData, nSrcLen, lpszSrcData);
        Release(pData);
    } else {
        memmove(m_pchData + pData->nDataLength, lpszSrcData, static_cast<size_t>(nSrcLen));
        pData->nDataLength += nSrcLen;
        m_pchData[pData->nDataLength] = '\0';
    }
}

TClibStr& TClibStr::operator+=(const TClibStr& string)
{
    ConcatInPlace(string.GetLength(), string.m_pchData);
    return *this;
}

TClibStr& TClibStr::operator+=(const char* lpsz)
{
    ConcatInPlace(lpsz ? static_cast<int>(strlen(lpsz)) : 0, lpsz);
    return *this;
}

TClibStr& TClibStr::operator+=(char ch)
{
    ConcatInPlace(1, &ch);
    return *this;
}

// Copies nCopyLen bytes starting at nCopyIndex and leaves nExtraLen unfilled bytes after them,
// already counted in the length. The destination must be freshly made, since its former buffer is
// not released, and the range must lie within this text.
void TClibStr::AllocCopy(TClibStr& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const
{
    const int nNewLen = nCopyLen + nExtraLen;
    if (nNewLen == 0) {
        dest.Init();
        return;
    }
    dest.AllocBuffer(nNewLen);
    if (nCopyLen > 0)
        memcpy(dest.m_pchData, m_pchData + nCopyIndex, static_cast<size_t>(nCopyLen));
}

TClibStr operator+(const TClibStr& string1, const TClibStr& string2)
{
    TClibStr s;
    // The new string starts on the shared empty text, so ConcatCopy leaves nothing behind that
    // needs releasing.
    s.ConcatCopy(string1.GetLength(), string1.m_pchData, string2.GetLength(), string2.m_pchData);
    return s;
}

TClibStr operator+(const TClibStr& string, const char* lpsz)
{
    TClibStr s;
    s.ConcatCopy(string.GetLength(), string.m_pchData, lpsz ? static_cast<int>(strlen(lpsz)) : 0, lpsz);
    return s;
}

TClibStr operator+(const char* lpsz, const TClibStr& string)
{
    TClibStr s;
    s.ConcatCopy(lpsz ? static_cast<int>(strlen(lpsz)) : 0, lpsz, string.GetLength(), string.m_pchData);
    return s;
}

TClibStr operator+(const TClibStr& string, char ch)
{
    TClibStr s;
    s.ConcatCopy(string.GetLength(), string.m_pchData, 1, &ch);
    return s;
}

TClibStr operator+(char ch, const TClibStr& string)
{
    TClibStr s;
    s.ConcatCopy(1, &ch, string.GetLength(), string.m_pchData);
    return s;
}

// Buffer access.

void TClibStr::Empty()
{
    TClibStrData* pData = GetData();
    if (pData->nDataLength == 0)
        return;
    // A locked buffer stays in place because the pointer from LockBuffer still refers to it.
    // Otherwise the reference is given up and the string returns to the shared empty text.
    if (pData->Refs() >= 0) {
        Release();
    } else {
        pData->nDataLength = 0;
        m_pchData[0] = '\0';
    }
}

void TClibStr::SetAt(int nIndex, char ch)
{
    if (nIndex < 0 || nIndex >= GetLength()) {
        clibReportVerify("collection/clibstr", __LINE__, "nIndex>=0&&nIndex<GetLength()");
        return;
    }
    // Without this the change would show in every string that shares the buffer.
    CopyBeforeWrite();
    m_pchData[nIndex] = ch;
}

// Returns an unshared buffer of at least the given capacity with the current text kept. Asking 0
// of an empty string may return the shared empty text, which must not be written.
char* TClibStr::GetBuffer(int nMinBufLength)
{
    TClibStrData* pData = GetData();
    if (pData->Refs() > 1 || nMinBufLength > pData->nAllocLength) {
        const int nOldLen = pData->nDataLength;
        AllocBuffer(nMinBufLength < nOldLen ? nOldLen : nMinBufLength);
        memcpy(m_pchData, pData->data(), static_cast<size_t>(nOldLen) + 1);
        // AllocBuffer set the length to the requested size, but the text is still the old one. A
        // caller that writes through the pointer sets the new length with ReleaseBuffer.
        GetData()->nDataLength = nOldLen;
        Release(pData);
    }
    return m_pchData;
}

// Ends direct writing. A negative length measures up to the first zero byte, so binary contents
// need an explicit length, which must not exceed the buffer's capacity.
void TClibStr::ReleaseBuffer(int nNewLength)
{
    CopyBeforeWrite();
    if (GetData() == s_clibDataNil)
        return; // nothing may be written into the shared empty text
    if (nNewLength < 0)
        nNewLength = static_cast<int>(strlen(m_pchData));
    GetData()->nDataLength = nNewLength;
    m_pchData[nNewLength] = '\0';
}

char* TClibStr::GetBufferSetLength(int nNewLength)
{
    // When the text grows, the bytes after the old text are undefined until the caller fills them.
    GetBuffer(nNewLength);
    if (GetData() != s_clibDataNil) {
        GetData()->nDataLength = nNewLength;
        m_pchData[nNewLength] = '\0';
    }
    return m_pchData;
}

void TClibStr::FreeExtra()
{
    TClibStrData* pData = GetData();
    if (pData->nDataLength != pData->nAllocLength) {
        // The capacity is rounded again: 100 bytes in a buffer of 512 move to one of 128. An empty
        // text gives its buffer up entirely.
        AllocBuffer(pData->nDataLength);
        memcpy(m_pchData, pData->data(), static_cast<size_t>(pData->nDataLength));
        Release(pData);
    }
}

// GetBuffer(0) first ends any sharing. The count of -1 then makes later copies duplicate the text,
// so writes through the returned pointer reach this string alone. An empty string on the shared
// text stays unlocked.
char* TClibStr::LockBuffer()
{
    char* lpsz = GetBuffer(0);
    if (GetData() != s_clibDataNil)
        GetData()->SetRefs(-1);
    return lpsz;
}

void TClibStr::UnlockBuffer()
{
    // Restores the count of a single owner. This must pair with LockBuffer, since on a shared
    // buffer it would forget the other references.
    if (GetData() != s_clibDataNil)
        GetData()->SetRefs(1);
}

// Setting from bytes and conversion.

void TClibStr::Set(const void* lpData, int nLength)
{
    if (!lpData || nLength <= 0) {
        Empty();
        return;
    }
    const auto* lpBytes = static_cast<const char*>(lpData);
    std::string kept; // a part of this string's own buffer must survive a new buffer
    if (Overlaps(lpBytes, *this)) {
        kept.assign(lpBytes, static_cast<size_t>(nLength));
        lpBytes = kept.data();
    }
    // The size is at least 2 here, so the string cannot be left on the shared empty text and its
    // length may be written below.
    GetBuffer(nLength + 1);
    memcpy(m_pchData, lpBytes, static_cast<size_t>(nLength));
    GetData()->nDataLength = nLength;
    m_pchData[nLength] = '\0';
}

void TClibStr::SetData(const void* lpData, int nLength)
{
    Set(lpData, nLength);
}

void TClibStr::SetUTF8(const char* lpszUTF8, int nLength, UINT nCodePage)
{
    if (!lpszUTF8 || nLength <= 0) {
        Empty();
        return;
    }
    // The converter clears the first output byte before it reads the input, so a source in this
    // buffer needs a copy even when the buffer is not replaced.
    std::string kept;
    if (Overlaps(lpszUTF8, *this)) {
        kept.assign(lpszUTF8, static_cast<size_t>(nLength));
        lpszUTF8 = kept.data();
    }
    // A character takes no more bytes in GBK than in UTF-8, and malformed input shrinks or keeps
    // its size, so nLength + 1 holds the result and its terminator.
    char* pszBuf = GetBuffer(nLength + 1);
    int n = UTF8ToANSIEx(lpszUTF8, nLength, nCodePage, pszBuf, nLength + 1);
    // A code page without a converter gives -1, which leaves this string empty.
    if (n < 0)
        n = 0;
    GetData()->nDataLength = n;
    m_pchData[n] = '\0';
}

TClibStr TClibStr::AsUTF8(UINT nCodePage) const
{
    TClibStr result;
    const int nLength = GetLength();
    if (nLength == 0)
        return result;
    // One GBK byte may become three UTF-8 bytes (the single-byte euro sign).
    char* pszBuf = result.GetBuffer(3 * nLength + 1);
    // The single byte 0x80 becomes E2 82 AC, which with the terminator fills exactly the 3 * 1 + 1
    // = 4 bytes requested.
    const int n = ANSIToUTF8Ex(m_pchData, nLength, nCodePage, pszBuf, 3 * nLength + 1);
    result.ReleaseBuffer(n < 0 ? 0 : n);
    return result;
}

TClibStr TClibStr::AsMBCS(UINT nCodePage) const
{
    TClibStr result;
    const int nLength = GetLength();
    if (nLength == 0)
        return result;
    char* pszBuf = result.GetBuffer(3 * nLength + 1);
    const int n = UTF8ToANSIEx(m_pchData, nLength, nCodePage, pszBuf, 3 * nLength + 1);
    result.ReleaseBuffer(n < 0 ? 0 : n);
    return result;
}

void TClibStr::FormatV(const char* lpszFormat, va_list argList)
{
    // Formatted into a separate text first, so that the arguments may be this string itself.
    char* lpszText = nullptr;
    if (!lpszFormat || vasprintf(&lpszText, lpszFormat, argList) < 0 || !lpszText) {
        Empty();
        return;
    }
    const int nLength = static_cast<int>(strlen(lpszText));
    GetBuffer(nLength);
    // An empty result may leave the string on the shared empty text, which already reads correctly
    // and must not be written.
    if (GetData() != s_clibDataNil) {
        memcpy(m_pchData, lpszText, static_cast<size_t>(nLength) + 1);
        GetData()->nDataLength = nLength;
    }
    // The text was allocated by vasprintf, so dbg_free has to accept memory from the C library's
    // allocator.
    dbg_free(lpszText, __FILE__, __LINE__);
}

void TClibStr::Format(const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    FormatV(lpszFormat, args);
    va_end(args);
}

bool TClibStr::Load(const char* lpszPath)
{
    if (!lpszPath)
        return false;
    FILE* fp = clibOpenPrivateFile(lpszPath, "rb");
    if (!fp)
        return false;
    const long nSize = filelength(fileno(fp));
    if (nSize > 0) {
        char* lpBuf = GetBuffer(static_cast<int>(nSize));
        const size_t nRead = fread(lpBuf, 1, static_cast<size_t>(nSize), fp);
        // The length follows the bytes actually read, so a short read leaves a shorter text and
        // the result is still true.
        GetData()->nDataLength = static_cast<LONG>(nRead);
        m_pchData[nRead] = '\0';
    } else if (nSize == 0) {
        GetBufferSetLength(0);
    } else {
        // With a negative size nothing is read; the existing text stays and is measured again up
        // to its first zero byte.
        ReleaseBuffer(-1);
    }
    fclose(fp);
    return true;
}

bool TClibStr::Save(const char* lpszPath) const
{
    if (!lpszPath)
        return false;
    FILE* fp = clibOpenPrivateFile(lpszPath, "wb");
    if (!fp)
        return false;
    const size_t nLength = static_cast<size_t>(GetLength());
    bool ok = nLength == 0 || fwrite(m_pchData, 1, nLength, fp) == nLength;
    // Buffered bytes may be written only at this point, so a failure to store them can first
    // appear in fclose.
    if (fclose(fp) != 0)
        ok = false;
    return ok;
}

// Free functions.

int clibwcstombsz(char* lpszOutput, const WCHAR* lpszText, int nSize)
{
    if (nSize == 0 && lpszOutput)
        return 0;
    if (!lpszText)
        return 0;
    const int n = WideCharToMultiByte(CP_ACP, 0, lpszText, StrLen16(lpszText) + 1, lpszOutput, nSize, nullptr,
                                      nullptr);
    // The count includes the terminator. When the output fills up, its last byte is given to the
    // terminator: "ABCD" with size 3 leaves "AB" and returns 3.
    if (n > 0 && lpszOutput)
        lpszOutput[n - 1] = '\0';
    return n;
}

int clibmbstowcsz(WCHAR* lpszOutput, const char* lpszText, int nSize)
{
    if (nSize == 0 && lpszOutput)
        return 0;
    if (!lpszText)
        return 0;
    const int n = MultiByteToWideChar(CP_ACP, 0, lpszText, static_cast<int>(strlen(lpszText)) + 1, lpszOutput, nSize);
    // A measuring call returns the units needed including the terminator, 3 for "AB".
    if (!lpszOutput)
        return n;
    if (n > 0)
        lpszOutput[n - 1] = 0;
    else if (nSize > 0)
        lpszOutput[nSize - 1] = 0;
    return n;
}

TClibStr Binary2String(const void* lpData, int nSize, int nWidth)
{
    TClibStr result;
    if (!lpData || nSize <= 0)
        return result;
    // Each byte takes three columns, so a width of 49 gives 16 bytes a line and 48 gives 15.
    // Widths below 4 give 0, which puts everything on one line.
    const int nPerLine = nWidth <= 0 ? 0 : (nWidth - 1) / 3;
    const auto* bytes = static_cast<const unsigned char*>(lpData);
    std::string hex, text;
    for (int i = 0; i < nSize; ++i) {
        char sz[4];
        snprintf(sz, sizeof sz, "%02X ", bytes[i]);
        hex += sz;
        text += bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
        const bool last = i == nSize - 1;
        if (last || (nPerLine > 0 && (i + 1) % nPerLine == 0)) {
            // Pads a short last line so that its text column lines up: 5 bytes of 16 fill 15
            // columns, and 33 spaces follow.
            if (hex.size() < static_cast<size_t>(3 * nPerLine))
                hex.append(static_cast<size_t>(3 * nPerLine) - hex.size(), ' ');
            const std::string line = hex + " - " + text + "\r\n";
            result.ConcatInPlace(static_cast<int>(line.size()), line.data());
            hex.clear();
            text.clear();
        }
    }
    return result;
}

void DumpMemory(const void* lpData, int nSize, const char* lpszFormat, ...)
{
    // Memory contents reach a file only when dumps were switched on, as for clibDumpMemory.
    if (!clibIsMemoryDumpEnabled())
        return;
    char szTitle[1024] = {};
    if (lpszFormat) {
        va_list args;
        va_start(args, lpszFormat);
        vsnprintf(szTitle, sizeof szTitle, lpszFormat, args);
        va_end(args);
    }
    std::string dump = std::string(szTitle) + ",SIZE=" + std::to_string(nSize) + "\r\n";
    const auto* bytes = static_cast<const unsigned char*>(lpData);
    // Null data produces the title line alone.
    for (int line = 0; bytes && line * 16 < nSize; ++line) {
        std::string hex, side;
        char sz[16];
        // The prefix is the line's index, not a byte offset: the line that starts at byte 16 shows
        // 0001.
        snprintf(sz, sizeof sz, "%04X   ", line);
        hex = sz;
        for (int position = 0; position < 16; ++position) {
            const int index = line * 16 + position;
            if (index < nSize) {
                snprintf(sz, sizeof sz, "%02X ", bytes[index]);
                hex += sz;
                side += bytes[index] >= 0x20 && bytes[index] <= 0x7E ? static_cast<char>(bytes[index]) : '.';
            } else {
                // Absent bytes take the same three columns, which keeps the text column of the
                // last line aligned.
                hex += "   ";
                side += ' ';
            }
            if (position % 8 == 7)
                hex += "  ";
        }
        std::string text = hex + side + "\r\n";
        if (text.size() > 255) // each line was built in a 256-byte buffer
            text.resize(255);
        dump += text;
    }
    // The null format passes the dump through as plain text, so a '%' among the dumped characters
    // is not read as a conversion.
    clibDump(nullptr, dump.c_str());
}

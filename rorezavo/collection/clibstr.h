#pragma once
// The core's reference-counted byte string. Copies share one buffer until one of them writes (copy before write).
// Text is GBK as a rule; the operations that take a length move bytes, zero bytes included.
//
// A string object is a single pointer to the text of its buffer; the buffer's header lies right before the text.
// Buffers of up to 512 bytes come from four process-wide pools (capacities 64, 128, 256, 512), longer ones from
// the heap with exactly the capacity asked for. One string object is not safe for concurrent use; strings that
// share a buffer may be used on different threads.

#include "rorezavo/collection/clibplex.h"
#include "rorezavo/wintypes.h"

#include <cstdarg>

struct TClibStrData {
    volatile LONG nRefs; // sharers; -1 for the shared empty buffer and for a locked buffer
    LONG nDataLength;    // text bytes, without the terminator
    LONG nAllocLength;   // text bytes the buffer can hold, without the terminator
    char* data() { return reinterpret_cast<char*>(this + 1); }
    // Sharers on other threads change the count with the interlocked functions at any time, so every plain read
    // and store of it is atomic as well.
    LONG Refs() const { return __atomic_load_n(&nRefs, __ATOMIC_ACQUIRE); }
    void SetRefs(LONG n) { __atomic_store_n(&nRefs, n, __ATOMIC_RELEASE); }
};

// Only selects the formatting constructors; callers pass a null pointer of this type.
struct __STRPLACEHOLDER;
#define STRPLACEHOLDER (static_cast<__STRPLACEHOLDER*>(nullptr))

class TClibStr {
public:
    TClibStr();
    // Only for the shared empty string: points at a text without touching any count.
    struct NilTag {};
    constexpr TClibStr(NilTag, char* pchNil) : m_pchData(pchNil) {}
    TClibStr(const TClibStr& stringSrc);
    TClibStr(const char* lpsz);
    TClibStr(const unsigned char* lpsz);
    TClibStr(const char* lpch, int nLength);  // exactly nLength bytes
    TClibStr(char ch, int nRepeat);
    TClibStr(const WCHAR* lpsz);              // UTF-16 to GBK
    TClibStr(const WCHAR* lpch, int nLength); // exactly nLength units
    TClibStr(__STRPLACEHOLDER*, const char* lpszFormat, ...) __attribute__((format(printf, 3, 4)));
    TClibStr(__STRPLACEHOLDER*, int nValue);
    TClibStr(__STRPLACEHOLDER*, double dValue, int nDigits);
    ~TClibStr();

    // Reads of the text.
    int GetLength() const { return GetData()->nDataLength; }
    bool IsEmpty() const { return GetData()->nDataLength == 0; }
    char GetAt(int nIndex) const { return m_pchData[nIndex]; }
    char operator[](int nIndex) const { return m_pchData[nIndex]; }
    operator const char*() const { return m_pchData; }
    const char* c_str() const { return m_pchData; }
    TClibStrData* GetData() const { return reinterpret_cast<TClibStrData*>(m_pchData) - 1; }

    // Comparisons of the zero-terminated texts, byte by byte.
    int Compare(const char* lpsz) const;
    int CompareNoCase(const char* lpsz) const;

    // Assignment and concatenation.
    TClibStr& operator=(const TClibStr& stringSrc);
    TClibStr& operator=(const char* lpsz);
    TClibStr& operator=(const unsigned char* lpsz);
    TClibStr& operator=(char ch);
    TClibStr& operator=(const WCHAR* lpsz);
    TClibStr& operator+=(const TClibStr& string);
    TClibStr& operator+=(const char* lpsz);
    TClibStr& operator+=(char ch);
    void AssignCopy(int nSrcLen, const char* lpszSrcData);
    void ConcatInPlace(int nSrcLen, const char* lpszSrcData);
    void ConcatCopy(int nSrc1Len, const char* lpszSrc1Data, int nSrc2Len, const char* lpszSrc2Data);
    void AllocCopy(TClibStr& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const;
    friend TClibStr operator+(const TClibStr& string1, const TClibStr& string2);
    friend TClibStr operator+(const TClibStr& string, const char* lpsz);
    friend TClibStr operator+(const char* lpsz, const TClibStr& string);
    friend TClibStr operator+(const TClibStr& string, char ch);
    friend TClibStr operator+(char ch, const TClibStr& string);

    // Buffer access.
    void Empty();
    void SetAt(int nIndex, char ch);
    char* GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);
    char* GetBufferSetLength(int nNewLength);
    void FreeExtra();
    char* LockBuffer();
    void UnlockBuffer();
    void AllocBuffer(int nLen); // does not give up the previous buffer
    void AllocBeforeWrite(int nLen);
    void CopyBeforeWrite();
    void Release();
    static void Release(TClibStrData* pData);
    static void FreeData(TClibStrData* pData);

    // Setting from bytes and conversion.
    void Set(const void* lpData, int nLength);
    void SetData(const void* lpData, int nLength);
    void SetUTF8(const char* lpszUTF8, int nLength, UINT nCodePage);
    TClibStr AsUTF8(UINT nCodePage) const;
    TClibStr AsMBCS(UINT nCodePage) const;
    void FormatV(const char* lpszFormat, va_list argList) __attribute__((format(printf, 2, 0)));
    void Format(const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
    bool Load(const char* lpszPath); // false (text kept) for a null path or a file that cannot be opened
    bool Save(const char* lpszPath) const; // false also when the file is not written completely

    // Extraction (new strings; a result that covers the whole string shares its buffer).
    TClibStr Mid(int nFirst, int nCount) const;
    TClibStr Mid(int nFirst) const;
    TClibStr Left(int nCount) const;
    TClibStr Right(int nCount) const;
    TClibStr SpanIncluding(const char* lpszCharSet) const;
    TClibStr SpanExcluding(const char* lpszCharSet) const;

    // Search in the zero-terminated text: a byte index or -1.
    int Find(char ch) const;
    int Find(char ch, int nStart) const;
    int Find(const char* lpszSub) const;
    int Find(const char* lpszSub, int nStart) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* lpszCharSet) const;

    // Tokens off the front (or, for SpanAndRShift, the back); false when the string is empty.
    bool SpanAndShift(char chSeparator, TClibStr& strOut, bool bKeepWhenMissing);
    bool SpanAndShift(const char* lpszSeparator, TClibStr& strOut, bool bKeepWhenMissing);
    bool SpanAndRShift(char chSeparator, TClibStr& strOut);

    // In-place edits. Trims and Remove step over double-byte units (first byte 0xA0 or above).
    void MakeUpper();
    void MakeLower();
    void MakeReverse(); // swaps the case of ASCII letters, as strrev does here
    void TrimRight();
    void TrimRight(char chTarget);
    void TrimRight(const char* lpszTargets);
    void TrimLeft();
    void TrimLeft(char chTarget);
    void TrimLeft(const char* lpszTargets);
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, const char* lpsz);
    int Delete(int nIndex, int nCount = 1); // returns the length before the call
    int Replace(char chOld, char chNew);
    int Replace(const char* lpszOld, const char* lpszNew);
    int Remove(char chRemove);

protected:
    void Init();
    int Insert(int nIndex, const char* lpch, int nInsertLength);

    char* m_pchData;
};

inline bool operator==(const TClibStr& s1, const TClibStr& s2)
{
    return s1.Compare(s2) == 0;
}
inline bool operator==(const TClibStr& s1, const char* s2)
{
    return s1.Compare(s2) == 0;
}
inline bool operator!=(const TClibStr& s1, const TClibStr& s2)
{
    return s1.Compare(s2) != 0;
}
inline bool operator!=(const TClibStr& s1, const char* s2)
{
    return s1.Compare(s2) != 0;
}
inline bool operator<(const TClibStr& s1, const TClibStr& s2)
{
    return s1.Compare(s2) < 0;
}

// The shared empty buffer (constant-initialised, so that static strings of any file may use it) and the empty
// string that points at its text.
extern TClibStrData* const s_clibDataNil;
extern char* const s_clibNilText;
extern const TClibStr s_clibPchNul;
const TClibStr& clibGetEmptyString();

// Frees every pooled string buffer at once; only for a process in which no pooled string is alive any more.
void clibFreeEnvs();
// The pool that serves capacity nCapacity (64, 128, 256 or 512), null for any other; for diagnostics and tests.
TClibFixedAlloc* clibStringPool(int nCapacity);

// UTF-16 to GBK and back, always terminated (within nSize bytes or units); the result counts the terminator.
int clibwcstombsz(char* lpszOutput, const WCHAR* lpszText, int nSize);
int clibmbstowcsz(WCHAR* lpszOutput, const char* lpszText, int nSize);

// Hexadecimal and character columns of a byte block, (nWidth - 1) / 3 bytes a line ("\r\n" line ends).
TClibStr Binary2String(const void* lpData, int nSize, int nWidth);
// A titled hexadecimal dump into the dump file, when memory dumps are switched on (clibSetMemoryDump).
void DumpMemory(const void* lpData, int nSize, const char* lpszFormat, ...) __attribute__((format(printf, 3, 4)));

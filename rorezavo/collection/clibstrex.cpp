// Extraction, search, tokens and in-place editing of the reference-counted string.

#include "rorezavo/collection/clibstr.h"

#include "rorezavo/gnu2win.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The next unit: two bytes when the first is 0xA0 or above and the second is not zero.
const char* NextUnit(const char* p)
{
    return strinc(p);
}

// Bytes of 0x80 and above count as text, so the first byte of a double-byte unit is never taken
// for a space. The unsigned cast matters because isspace is undefined for negative values.
bool IsWhiteSpace(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && isspace(b);
}

} // namespace

// Extraction.

TClibStr TClibStr::Mid(int nFirst, int nCount) const
{
    if (nFirst < 0)
        nFirst = 0;
    if (nCount < 0)
        nCount = 0;
    const int nLength = GetLength();
    // The end is clamped to the text: Mid(2, 10) on 5 bytes yields the 3 bytes from index 2. The
    // sum is formed in 64 bits, so a count near INT_MAX cannot overflow it.
    if (nFirst > nLength)
        nCount = 0;
    else if (static_cast<long long>(nFirst) + nCount > nLength)
        nCount = nLength - nFirst;
    if (nFirst == 0 && nCount == nLength)
        return *this;
    TClibStr dest;
    AllocCopy(dest, nCount, nFirst, 0);
    return dest;
}

TClibStr TClibStr::Mid(int nFirst) const
{
    // A negative start asks for the whole length, as the two-argument form raises the start to 0.
    // A start beyond the end makes the count negative, which becomes 0 there.
    return Mid(nFirst, nFirst < 0 ? GetLength() : GetLength() - nFirst);
}

TClibStr TClibStr::Left(int nCount) const
{
    if (nCount < 0)
        nCount = 0;
    if (nCount >= GetLength())
        return *this;
    TClibStr dest;
    AllocCopy(dest, nCount, 0, 0);
    return dest;
}

TClibStr TClibStr::Right(int nCount) const
{
    if (nCount < 0)
        nCount = 0;
    if (nCount >= GetLength())
        return *this;
    TClibStr dest;
    // Positions are bytes: Right(2) of a 5-byte string copies from index 3, even if that is the
    // middle of a double-byte unit.
    AllocCopy(dest, nCount, GetLength() - nCount, 0);
    return dest;
}

TClibStr TClibStr::SpanIncluding(const char* lpszCharSet) const
{
    return Left(lpszCharSet ? static_cast<int>(strspn(m_pchData, lpszCharSet)) : 0);
}

TClibStr TClibStr::SpanExcluding(const char* lpszCharSet) const
{
    // A null set excludes nothing and gives the whole string, whereas SpanIncluding gives an empty
    // one for it.
    return Left(lpszCharSet ? static_cast<int>(strcspn(m_pchData, lpszCharSet)) : GetLength());
}

// Search.

int TClibStr::Find(char ch) const
{
    // strchr also matches the terminator, so without this test a search for a zero byte would
    // return 0 on an empty string.
    if (IsEmpty())
        return -1;
    const char* p = strchr(m_pchData, ch);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int TClibStr::Find(char ch, int nStart) const
{
    if (nStart < 0)
        nStart = 0;
    if (nStart >= GetLength())
        return -1;
    const char* p = strchr(m_pchData + nStart, ch);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int TClibStr::Find(const char* lpszSub) const
{
    if (!lpszSub)
        return -1;
    const char* p = strstr(m_pchData, lpszSub);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int TClibStr::Find(const char* lpszSub, int nStart) const
{
    if (!lpszSub)
        return -1;
    if (nStart < 0)
        nStart = 0;
    // A start equal to the length is still allowed, because an empty search text matches right at
    // the terminator. The character search refuses that start.
    if (nStart > GetLength())
        return -1;
    const char* p = strstr(m_pchData + nStart, lpszSub);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int TClibStr::ReverseFind(char ch) const
{
    const char* p = strrchr(m_pchData, ch);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

int TClibStr::FindOneOf(const char* lpszCharSet) const
{
    if (!lpszCharSet)
        return -1;
    const char* p = strpbrk(m_pchData, lpszCharSet);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

// Tokens.

bool TClibStr::SpanAndShift(char chSeparator, TClibStr& strOut, bool bKeepWhenMissing)
{
    if (IsEmpty())
        return false;
    // A zero separator counts as missing, since a search for it would hit the terminator.
    const int nPos = chSeparator == '\0' ? -1 : Find(chSeparator);
    if (nPos < 0) {
        // Both missing-separator cases return true. With bKeepWhenMissing the text stays here and
        // strOut is emptied; otherwise the whole text moves to strOut and this string ends up
        // empty.
        if (bKeepWhenMissing) {
            strOut.Empty();
        } else {
            // The local copy holds the text while this string is emptied. strOut is assigned last,
            // so it receives the token even when it is this same string.
            const TClibStr whole(*this);
            Empty();
            strOut = whole;
        }
        return true;
    }
    // For "a,b,c" and a comma, nPos is 1, the token is "a" and "b,c" remains. The token must be
    // taken before this string is overwritten.
    const TClibStr token = Left(nPos);
    *this = Mid(nPos + 1);
    strOut = token;
    return true;
}

bool TClibStr::SpanAndShift(const char* lpszSeparator, TClibStr& strOut, bool bKeepWhenMissing)
{
    if (IsEmpty())
        return false;
    if (!lpszSeparator)
        lpszSeparator = "";
    const int nPos = Find(lpszSeparator);
    if (nPos < 0) {
        if (bKeepWhenMissing) {
            strOut.Empty();
        } else {
            const TClibStr whole(*this);
            Empty();
            strOut = whole;
        }
        return true;
    }
    // The remainder starts after the entire separator: "a::b" split at "::" has nPos 1 and
    // continues at index 3 with "b".
    const TClibStr token = Left(nPos);
    *this = Mid(nPos + static_cast<int>(strlen(lpszSeparator)));
    strOut = token;
    return true;
}

bool TClibStr::SpanAndRShift(char chSeparator, TClibStr& strOut)
{
    if (IsEmpty())
        return false;
    const int nPos = ReverseFind(chSeparator);
    if (nPos < 0) {
        const TClibStr whole(*this);
        Empty();
        strOut = whole;
        return true;
    }
    // Cuts at the last separator: "a.b.c" split at a dot has nPos 3, gives "c" and keeps "a.b",
    // without the separator.
    const TClibStr token = Mid(nPos + 1);
    *this = Left(nPos);
    strOut = token;
    return true;
}

// In-place edits.

void TClibStr::MakeUpper()
{
    // The private copy must come first, or the change would show in every string that shares the
    // buffer.
    CopyBeforeWrite();
    if (!IsEmpty())
        strupr(m_pchData);
}

void TClibStr::MakeLower()
{
    CopyBeforeWrite();
    if (!IsEmpty())
        strlwr(m_pchData);
}

void TClibStr::MakeReverse()
{
    CopyBeforeWrite();
    if (!IsEmpty())
        strrev(m_pchData);
}

namespace {

// Cuts the trailing run of matching units; the walk goes unit by unit from the start to the first zero byte.
template <typename Match>
void CutTrailing(char* lpsz, LONG* pnLength, Match match)
{
    // Start of the matching run still open at this point; any other unit closes it. In "a b " it
    // is set at 1, cleared at 'b' and set again at 3, so the length becomes 3. Walking forward is
    // what tells the first byte of a unit from its second.
    char* pLast = nullptr;
    for (char* p = lpsz; *p; p = const_cast<char*>(NextUnit(p))) {
        if (match(*p)) {
            if (!pLast)
                pLast = p;
        } else {
            pLast = nullptr;
        }
    }
    if (pLast) {
        *pLast = '\0';
        *pnLength = static_cast<LONG>(pLast - lpsz);
    }
}

// Drops the leading run of matching units and moves the rest, terminator included, to the front.
template <typename Match>
void CutLeading(char* lpsz, LONG* pnLength, Match match)
{
    const char* p = lpsz;
    // The zero test must come before the match: strchr finds the terminator in any set, so the
    // walk would otherwise run past the end of the text.
    while (*p && match(*p))
        p = NextUnit(p);
    if (p != lpsz) {
        const LONG nSkipped = static_cast<LONG>(p - lpsz);
        const LONG nLength = *pnLength - nSkipped;
        // For "  ab" two bytes are skipped and three are moved, the terminator being the third.
        // The ranges may overlap, hence memmove.
        memmove(lpsz, p, static_cast<size_t>(nLength) + 1);
        *pnLength = nLength;
    }
}

} // namespace

void TClibStr::TrimRight()
{
    CopyBeforeWrite();
    // The text and length pointers may only be taken after CopyBeforeWrite, which can give this
    // string another buffer.
    CutTrailing(m_pchData, &GetData()->nDataLength, IsWhiteSpace);
}

void TClibStr::TrimRight(char chTarget)
{
    CopyBeforeWrite();
    CutTrailing(m_pchData, &GetData()->nDataLength, [chTarget](char c) { return c == chTarget; });
}

void TClibStr::TrimRight(const char* lpszTargets)
{
    CopyBeforeWrite();
    if (!lpszTargets || !*lpszTargets)
        return;
    CutTrailing(m_pchData, &GetData()->nDataLength, [lpszTargets](char c) { return strchr(lpszTargets, c) != nullptr; });
}

void TClibStr::TrimLeft()
{
    CopyBeforeWrite();
    CutLeading(m_pchData, &GetData()->nDataLength, IsWhiteSpace);
}

void TClibStr::TrimLeft(char chTarget)
{
    CopyBeforeWrite();
    CutLeading(m_pchData, &GetData()->nDataLength, [chTarget](char c) { return c == chTarget; });
}

void TClibStr::TrimLeft(const char* lpszTargets)
{
    if (!lpszTargets || !*lpszTargets)
        return;
    CopyBeforeWrite();
    CutLeading(m_pchData, &GetData()->nDataLength, [lpszTargets](char c) { return strchr(lpszTargets, c) != nullptr; });
}

int TClibStr::Insert(int nIndex, char ch)
{
    // The length is passed explicitly, so a zero byte is inserted like any other character.
    return Insert(nIndex, std::string(1, ch).c_str(), 1);
}

int TClibStr::Insert(int nIndex, const char* lpsz)
{
    if (!lpsz || !*lpsz)
        return GetLength();
    return Insert(nIndex, lpsz, static_cast<int>(strlen(lpsz)));
}

int TClibStr::Insert(int nIndex, const char* lpsz, int nInsertLength)
{
    const std::string kept(lpsz, static_cast<size_t>(nInsertLength)); // the text may be a part of this string
    CopyBeforeWrite();
    const int nLength = GetLength();
    const int nNewLength = nLength + nInsertLength;
    if (nIndex < 0)
        nIndex = 0;
    if (nIndex > nLength)
        nIndex = nLength;
    // AllocBuffer leaves the previous buffer to the caller, so its header is kept here, the text
    // copied out of it, and only then is it released.
    TClibStrData* pOld = GetData();
    if (pOld->nAllocLength < nNewLength) {
        AllocBuffer(nNewLength);
        memcpy(m_pchData, pOld->data(), static_cast<size_t>(nLength) + 1);
        Release(pOld);
    }
    // Opens the gap, moving the terminator along with the tail. Inserting "XY" at 1 into "abcd"
    // moves 4 bytes from index 1 to 3 and gives "aXYbcd".
    memmove(m_pchData + nIndex + nInsertLength, m_pchData + nIndex, static_cast<size_t>(nLength - nIndex) + 1);
    memcpy(m_pchData + nIndex, kept.data(), static_cast<size_t>(nInsertLength));
    GetData()->nDataLength = nNewLength;
    return nNewLength;
}

int TClibStr::Delete(int nIndex, int nCount)
{
    if (nIndex < 0)
        nIndex = 0;
    const int nLength = GetLength();
    // A count of zero or less, or an index at or past the end, changes nothing and leaves the
    // buffer shared.
    if (nCount > 0 && nIndex < nLength) {
        if (nCount > nLength - nIndex)
            nCount = nLength - nIndex; // never past the text
        CopyBeforeWrite();
        const int nTail = nLength - (nIndex + nCount);
        // Delete(1, 2) on "abcdef" has a tail of 3 and moves 4 bytes from index 3 to 1, which
        // leaves "adef".
        memmove(m_pchData + nIndex, m_pchData + nIndex + nCount, static_cast<size_t>(nTail) + 1);
        GetData()->nDataLength = nLength - nCount;
    }
    return nLength;
}

int TClibStr::Replace(char chOld, char chNew)
{
    if (chOld == chNew)
        return 0;
    CopyBeforeWrite();
    int nCount = 0;
    const char* pEnd = m_pchData + GetLength();
    // The length bounds the walk, so it continues past zero bytes. Only the first byte of a unit
    // is compared; a second byte equal to chOld stays.
    for (char* p = m_pchData; p < pEnd; p = const_cast<char*>(NextUnit(p))) {
        if (*p == chOld) {
            *p = chNew;
            ++nCount;
        }
    }
    return nCount;
}

int TClibStr::Remove(char chRemove)
{
    CopyBeforeWrite();
    const int nLength = GetLength();
    if (nLength == 0)
        return 0;
    char* pDest = m_pchData;
    const char* pEnd = m_pchData + nLength;
    for (const char* pSource = m_pchData; pSource < pEnd;) {
        const char* pNext = NextUnit(pSource);
        if (pNext > pEnd)
            pNext = pEnd;
        // Kept units are packed towards the front; pDest never overtakes pSource, so unread bytes
        // stay intact. Removing '-' from "a-b-c" ends with pDest at 3 and a result of 2.
        if (*pSource != chRemove) {
            const size_t nUnit = static_cast<size_t>(pNext - pSource);
            memmove(pDest, pSource, nUnit);
            pDest += nUnit;
        }
        pSource = pNext;
    }
    *pDest = '\0';
    // The result is in bytes: a removed double-byte unit counts as two.
    const int nRemoved = static_cast<int>(pEnd - pDest);
    GetData()->nDataLength = nLength - nRemoved;
    return nRemoved;
}

int TClibStr::Replace(const char* lpszOld, const char* lpszNew)
{
    if (!lpszOld || !*lpszOld || IsEmpty())
        return 0;
    // Copies: either text may be a part of this string, whose buffer may be replaced below.
    const std::string oldText(lpszOld);
    const std::string newText(lpszNew ? lpszNew : "");
    const int nSourceLen = static_cast<int>(oldText.size());
    const int nReplacementLen = static_cast<int>(newText.size());

    // Count the matches in every zero-terminated segment up to the length; matches never overlap.
    int nCount = 0;
    {
        const char* pStart = m_pchData;
        const char* pEnd = m_pchData + GetLength();
        while (pStart < pEnd) {
            const char* pTarget;
            while ((pTarget = strstr(pStart, oldText.c_str())) != nullptr) {
                ++nCount;
                pStart = pTarget + nSourceLen;
            }
            // strstr stops at a zero byte, so this steps over the rest of the segment and its zero
            // to the next one. After the last segment pStart lies beyond pEnd and the loop ends.
            pStart += strlen(pStart) + 1;
        }
    }
    // Without a match the string keeps sharing its buffer.
    if (nCount == 0)
        return 0;

    CopyBeforeWrite();
    const int nOldLength = GetLength();
    // Room for the final length is secured before editing, so the loop below never has to grow the
    // buffer. Replacing "." by "--" in "a.b.c" needs 5 + (2 - 1) * 2 = 7 bytes.
    const int nNewLength = nOldLength + (nReplacementLen - nSourceLen) * nCount;
    TClibStrData* pOld = GetData();
    if (pOld->nAllocLength < nNewLength) {
        AllocBuffer(nNewLength);
        memcpy(m_pchData, pOld->data(), static_cast<size_t>(nOldLength) + 1);
        Release(pOld);
    }

    int nLength = nOldLength;
    char* pStart = m_pchData;
    char* pEnd = m_pchData + nLength;
    while (pStart < pEnd) {
        char* pTarget;
        while ((pTarget = strstr(pStart, oldText.c_str())) != nullptr) {
            // Bytes behind the match, without the terminator. At the first match in "a.b.c" this
            // is 5 - (1 + 1) = 3; "b.c" moves to index 3 before "--" is written over index 1 and
            // 2, as a longer replacement would otherwise destroy unread text.
            const int nBalance = nLength - static_cast<int>(pTarget - m_pchData + nSourceLen);
            memmove(pTarget + nReplacementLen, pTarget + nSourceLen, static_cast<size_t>(nBalance));
            memcpy(pTarget, newText.data(), static_cast<size_t>(nReplacementLen));
            // The search resumes behind the inserted text, so a replacement that contains the old
            // text is not replaced again and the matches stay those counted above.
            pStart = pTarget + nReplacementLen;
            nLength += nReplacementLen - nSourceLen;
            // The move left the terminator out, and the next strstr depends on it.
            m_pchData[nLength] = '\0';
            pEnd = m_pchData + nLength;
        }
        pStart += strlen(pStart) + 1;
    }
    GetData()->nDataLength = nNewLength;
    return nCount;
}

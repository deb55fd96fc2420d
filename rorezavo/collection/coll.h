#pragma once
// Building blocks of the container families: node blocks, a raw byte buffer, the TClibStr element helpers, the
// text hash of the string-keyed maps and the per-element profile exchange.

#include "rorezavo/collection/clibstr.h"
#include "rorezavo/collection/position.h"
#include "rorezavo/wintypes.h"

#include <cstring>
#include <new>

class CXMLProfileSection;

// One allocation: the link to the block created before it, then nMax * cbElement bytes that the caller cuts into
// its units. A chain is held by its newest block.
struct TBucket {
    TBucket* pNext;
    void* data() { return this + 1; }

    static TBucket* Create(TBucket*& pHead, UINT nMax, UINT cbElement); // never null: a failure ends the process
    void FreeDataChain(); // frees this block and every block after it
};

struct TBuffer {
    BYTE* m_pData; // null when there is no buffer
    DWORD m_nSize;

    bool __Alloc(DWORD nSize);   // does not free an earlier buffer; size 0 gives no buffer and true
    bool __Realloc(DWORD nSize); // on failure the old buffer stays
    void __Free();
};

// TClibStr elements: construction stores the shared empty text (no allocation), copies share text buffers.
void CollConstructElements(TClibStr* pElements, int nCount);
void CollDestructElements(TClibStr* pElements, int nCount);
void CollCopyElements(TClibStr* pDest, const TClibStr* pSrc, int nCount);
void CollCopyElements(TClibStr* pDest, const char* const* pSrc, int nCount); // null as the empty text
bool CollCompareElements(const TClibStr* pElement1, const TClibStr* pElement2);  // byte equality
bool CollCompareElements(const TClibStr* pElement1, const char* const* pElement2);

// h = h * 33 + each byte as a signed 8-bit number, then shifted right by (shift mod 32).
UINT GenHashKey(const TClibStr& key, UINT nShift);
UINT GenHashKey(const char* lpszKey, UINT nShift); // the same over a text; null as empty

// Stores one element into the attribute (null name: "VALUE") or loads it from there, by the section's mode;
// the default is 0, null or the empty text. True, except for the constant text variant, which exchanges nothing.
// Defined with the profile in the XML library (litexml/coll_epx.cpp), which its callers link.
bool CollDoDataEPXElements(char* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(unsigned char* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(short* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(unsigned short* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(int* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(unsigned int* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(long long* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(unsigned long long* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(long* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(unsigned long* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(void** pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(TClibStr* pElement, CXMLProfileSection* pSection, const char* lpszName);
bool CollDoDataEPXElements(const char** pElement, CXMLProfileSection* pSection, const char* lpszName);

// Internal helpers of the container templates.
namespace coll {

// Bucket rules: integers up to 32 bits shifted by (shift mod 32), 64-bit integers by (shift mod 64) and cut to 32
// bits, pointers by 4 whatever the shift, texts by GenHashKey.
template <typename K>
inline UINT HashKey(K key, UINT nShift)
{
    if constexpr (sizeof(K) > 4)
        return static_cast<UINT>(static_cast<unsigned long long>(key) >> (nShift & 63));
    else
        return static_cast<UINT>(key) >> (nShift & 31);
}
template <typename T>
inline UINT HashKey(T* key, UINT)
{
    return static_cast<UINT>(reinterpret_cast<uintptr_t>(key) >> 4);
}
inline UINT HashKey(const TClibStr& key, UINT nShift)
{
    return GenHashKey(key, nShift);
}
inline UINT HashKey(const char* key, UINT nShift)
{
    return GenHashKey(key, nShift);
}
inline UINT HashKey(char* key, UINT nShift)
{
    return GenHashKey(key, nShift);
}

template <typename K, typename A>
inline bool EqualKeys(const K& key, const A& arg)
{
    return key == arg;
}
inline bool EqualKeys(const TClibStr& key, const char* arg)
{
    return strcmp(key.c_str(), arg ? arg : "") == 0;
}
inline bool EqualKeys(const TClibStr& key, const TClibStr& arg)
{
    return CollCompareElements(&key, &arg);
}

// An element leaving a free chain: all bytes zero, then constructed (0, null or the empty text).
template <typename T>
inline void ConstructElement(T* p)
{
    memset(static_cast<void*>(p), 0, sizeof(T));
    new (p) T();
}
// An element going back: released, and cleared.
template <typename T>
inline void DestructElement(T* p)
{
    p->~T();
    memset(static_cast<void*>(p), 0, sizeof(T));
}

[[noreturn]] void ReportAllocationFailure(const char* lpszFile, int nLine, const char* lpszExpression);

} // namespace coll

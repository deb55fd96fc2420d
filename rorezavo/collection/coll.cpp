/*
 * Does the non-template work behind the containers. Node blocks are chained through a head pointer
 * that the caller holds, and the whole chain is released in one call. The byte buffer sets its
 * pointer and size together and reports a failed allocation to its caller, whereas a failed node
 * block ends the process. Text elements are constructed, copied and destroyed in runs, and text
 * keys are hashed for the choice of a bucket.
 */
#include "rorezavo/collection/coll.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/dbgmalloc.h"

#include <cstdlib>
#include <cstring>

TBucket* TBucket::Create(TBucket*& pHead, UINT nMax, UINT cbElement)
{
    const UINT nBytes = nMax * cbElement + static_cast<UINT>(sizeof(TBucket));
    auto* pBucket = static_cast<TBucket*>(dbg_malloc(nBytes, __FILE__, __LINE__));
    if (!pBucket)
        coll::ReportAllocationFailure("collection/coll", 43, "pBucket!=NULL");
    pBucket->pNext = pHead;
    pHead = pBucket;
    return pBucket;
}

void TBucket::FreeDataChain()
{
    TBucket* p = this;
    while (p) {
        // The link lies inside the block about to be freed, so it is read first. The caller's head
        // pointer is stale afterwards and must be reset.
        TBucket* pNext = p->pNext;
        dbg_free(p, __FILE__, __LINE__);
        p = pNext;
    }
}

bool TBuffer::__Alloc(DWORD nSize)
{
    if (nSize == 0) {
        m_pData = nullptr;
        m_nSize = 0;
        return true;
    }
    m_pData = static_cast<BYTE*>(malloc(nSize));
    m_nSize = m_pData ? nSize : 0;
    return m_pData != nullptr;
}

bool TBuffer::__Realloc(DWORD nSize)
{
    // realloc with size 0 may return null, which would read as a failure below.
    if (nSize == 0) {
        __Free();
        return true;
    }
    auto* pNew = static_cast<BYTE*>(realloc(m_pData, nSize));
    if (!pNew)
        return false;
    m_pData = pNew;
    m_nSize = nSize;
    return true;
}

void TBuffer::__Free()
{
    if (m_pData) {
        free(m_pData);
        m_pData = nullptr;
        m_nSize = 0;
    }
}

// The target is raw memory: assigning instead would act on texts that were never constructed.
void CollConstructElements(TClibStr* pElements, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        new (pElements + i) TClibStr();
}

void CollDestructElements(TClibStr* pElements, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        pElements[i].~TClibStr();
}

void CollCopyElements(TClibStr* pDest, const TClibStr* pSrc, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        pDest[i] = pSrc[i];
}

void CollCopyElements(TClibStr* pDest, const char* const* pSrc, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        pDest[i] = pSrc[i];
}

bool CollCompareElements(const TClibStr* pElement1, const TClibStr* pElement2)
{
    return strcmp(pElement1->c_str(), pElement2->c_str()) == 0;
}

bool CollCompareElements(const TClibStr* pElement1, const char* const* pElement2)
{
    return strcmp(pElement1->c_str(), *pElement2) == 0;
}

UINT GenHashKey(const char* lpszKey, UINT nShift)
{
    UINT h = 0;
    // With "ab" and shift 4: 97 * 33 + 98 = 3299, and 3299 >> 4 = 206. Sums wrap at 32 bits.
    for (const char* p = lpszKey ? lpszKey : ""; *p; ++p)
        h = h * 33 + static_cast<UINT>(static_cast<int>(static_cast<signed char>(*p)));
    // The mask keeps the shift below 32, since a wider one is undefined; 36 acts as 4.
    return h >> (nShift & 31);
}

UINT GenHashKey(const TClibStr& key, UINT nShift)
{
    return GenHashKey(key.c_str(), nShift);
}

namespace coll {

void ReportAllocationFailure(const char* lpszFile, int nLine, const char* lpszExpression)
{
    // The containers have no way on without the memory they asked for.
    clibReportVerify(lpszFile, nLine, lpszExpression);
    abort();
}

} // namespace coll

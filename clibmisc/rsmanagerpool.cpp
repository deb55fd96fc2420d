// The resource manager's memory: two budgets, named heap pools and the five classes of spread buffers.

#include "clibmisc/rsmanager.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/safeformat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Both name tables below and the manager's per-class arrays of five are indexed by the class
// number, so their entries must stay in the order of SPREADBUF_SMALL (0) to SPREADBUF_SWAP (4).
constexpr int kSpreadClasses = 5;
constexpr int kMiBShift = 20;
// Must stay a power of two: CalcUnitNumPerBlock clamps to it first and rounds up to a power of two
// afterwards, so another value could be exceeded.
constexpr UINT kMaxUnitsPerBlock = 512;
const char* const kSpreadPoolNames[kSpreadClasses] = {"spread-small", "spread-medium", "spread-large",
                                                      "spread-huge", "spread-swap"};
const char* const kSpreadDumpSuffixes[kSpreadClasses] = {"-r-small", "-r-medium", "-r-large", "-r-huge",
                                                         "-r-swap"};

// Guards the per-class arrays against a bad index: both SPREADBUF_NONE (-1) and SPREADBUF_HEAP
// (10000) fail here, since neither has a pool.
bool IsPoolClass(int nClass)
{
    return nClass >= SPREADBUF_SMALL && nClass <= SPREADBUF_SWAP;
}

UINT RoundUp4(UINT nValue)
{
    return (nValue + 3) & ~3u;
}

} // namespace

void CSysRSManager::SetCoreMemoryLimit(int nMiB)
{
    m_budgetCore.SetLimit(nMiB);
}

void CSysRSManager::SetPeriMemoryLimit(int nMiB)
{
    m_budgetPeri.SetLimit(nMiB);
}

int CSysRSManager::GetCoreMemoryLimit()
{
    return m_budgetCore.GetLimit();
}

int CSysRSManager::GetPeriMemoryLimit()
{
    return m_budgetPeri.GetLimit();
}

int CSysRSManager::GetCoreMemoryAlloc()
{
    return static_cast<int>(m_budgetCore.GetAllocated() >> kMiBShift);
}

int CSysRSManager::GetPeriMemoryAlloc()
{
    return static_cast<int>(m_budgetPeri.GetAllocated() >> kMiBShift);
}

void CSysRSManager::IncrementUnmanagedMemory(int64_t nBytes)
{
    CAutoLock lock(&m_lock);
    m_nUnmanaged += nBytes;
}

void CSysRSManager::DecrementUnmanagedMemory(int64_t nBytes)
{
    CAutoLock lock(&m_lock);
    m_nUnmanaged -= nBytes;
}

int64_t CSysRSManager::GetUnmanagedMemoryAlloc()
{
    CAutoLock lock(&m_lock);
    return m_nUnmanaged;
}

IHeapList* CSysRSManager::CreateHeapPool(const char* lpszName, DWORD dwFlags, DWORD dwInitBlocks,
                                         DWORD dwUnitsPerBlock, DWORD dwUnitSize, int nUnitLimit)
{
    // InitializeDaemon passes HEAPPOOL_SPREAD without HEAPPOOL_CORE, so the five spread pools are
    // charged to the peripheral budget.
    if (dwFlags & HEAPPOOL_SPREAD)
        dwFlags |= HEAPPOOL_MARKED;
    THeapManager* pBudget = (dwFlags & HEAPPOOL_CORE) ? &m_budgetCore : &m_budgetPeri;
    THeapList* pPool =
        THeapList::New(lpszName, dwFlags, dwInitBlocks, dwUnitsPerBlock, dwUnitSize, nUnitLimit, true, pBudget);
    if (!pPool)
        return nullptr;
    CAutoLock lock(&m_lock);
    // The list hands back untyped pointers that its readers cast to IHeapList*, so the pointer has
    // to go in as exactly that type; DestroyHeapPool also removes it by that value.
    m_listHeapPools.AddTail(static_cast<IHeapList*>(pPool));
    return pPool;
}

void CSysRSManager::DestroyHeapPool(IHeapList* pPool)
{
    if (!pPool)
        return;
    CAutoLock lock(&m_lock);
    // Off the list first, deleted afterwards: the walks over the list hold the lock, so none of
    // them can meet a pool that is being deleted. The deletion itself is kept outside the lock.
    m_listHeapPools.RemoveValue(pPool);
    lock.PauseLock(&m_lock);
    THeapList::Delete(static_cast<THeapList*>(pPool));
}

// With three pools and room for two entries, two are filled and the result is -1. A caller can ask
// for the count with a null table first, but pools may be added between the two calls, so -1 still
// has to be handled.
int CSysRSManager::GetHeapPoolUsingInfos(tagHEAPUSING* pInfos, int nCount)
{
    CAutoLock lock(&m_lock);
    const int nPools = m_listHeapPools.GetCount();
    if (nPools == 0)
        return 0;
    if (!pInfos)
        return nPools;
    int nFilled = 0;
    for (POSITION pos = m_listHeapPools.GetHeadPosition(); pos && nFilled < nCount; ++nFilled) {
        auto* pPool = static_cast<IHeapList*>(m_listHeapPools.GetNext(pos));
        tagHEAPUSING& info = pInfos[nFilled];
        // Clearing the entry also ends the name: strncpy writes at most 63 of the 64 bytes and
        // adds no terminator to a longer name.
        memset(&info, 0, sizeof info);
        strncpy(info.m_szName, pPool->GetHeapName(), sizeof info.m_szName - 1);
        info.m_dwFlags = pPool->GetHeapFlags();
        info.m_dwUnitSize = pPool->GetUnitSize();
        info.m_dwUsingUnits = pPool->GetUsingUnits();
        info.m_dwFreeUnits = pPool->GetFreeUnits();
        info.m_dwUnitLimit = pPool->GetUnitLimit();
    }
    return nFilled < nPools ? -1 : nFilled;
}

// Derives every class from one base size. For 10000 the units are swap 20000, huge 10000, large
// 2500, medium 628 (625 rounded up to a multiple of 4) and small 156. The limits 67, 271 and 1087
// are the last sizes whose quotient is still 16, which makes 16 the smallest unit of these four
// classes. Existing pools keep their old unit size until InitializeDaemon makes them anew.
void CSysRSManager::SetSpreadBufSize(UINT nSize)
{
    m_nSpreadBase = nSize;
    m_nSpreadUnitSize[SPREADBUF_SWAP] = 2 * nSize;
    m_nSpreadUnitSize[SPREADBUF_HUGE] = nSize <= 16 ? 16 : RoundUp4(nSize);
    m_nSpreadUnitSize[SPREADBUF_LARGE] = nSize <= 67 ? 16 : RoundUp4(nSize / 4);
    m_nSpreadUnitSize[SPREADBUF_MEDIUM] = nSize <= 271 ? 16 : RoundUp4(nSize / 16);
    m_nSpreadUnitSize[SPREADBUF_SMALL] = nSize <= 1087 ? 16 : RoundUp4(nSize / 64);
}

void CSysRSManager::SetSpreadBufScales(int nScaleA, int nScaleB)
{
    for (int nClass = 0; nClass < kSpreadClasses; ++nClass)
        SetSpreadBufScale(nClass, nScaleA, nScaleB);
}

void CSysRSManager::SetSpreadBufScale(int nClass, int nScaleA, int nScaleB)
{
    if (!IsPoolClass(nClass))
        return;
    // Scale A is the number of units to make at the start and scale B the unit limit of the pool;
    // both are read only when InitializeDaemon creates the pools.
    m_nSpreadScaleA[nClass] = nScaleA;
    m_nSpreadScaleB[nClass] = nScaleB;
}

// Units that fit the block target, held between 1 and 512 and rounded up to a power of two. If the
// target were 65536, units of 2500 bytes would give 26, rounded up to 32, so a block can come out
// larger than the target.
UINT CSysRSManager::CalcUnitNumPerBlock(UINT nUnitSize)
{
    UINT nUnits = m_nBlockTarget / (nUnitSize <= 1 ? 1 : nUnitSize);
    if (nUnits < 1)
        nUnits = 1;
    if (nUnits > kMaxUnitsPerBlock)
        nUnits = kMaxUnitsPerBlock;
    UINT nPower = 1;
    while (nPower < nUnits)
        nPower <<= 1;
    return nPower;
}

BOOL CSysRSManager::InitializeDaemon()
{
    for (int nClass = 0; nClass < kSpreadClasses; ++nClass) {
        const UINT nUnitSize = m_nSpreadUnitSize[nClass];
        const UINT nPerBlock = CalcUnitNumPerBlock(nUnitSize);
        const UINT nScaleA = m_nSpreadScaleA[nClass] < 0 ? 0 : static_cast<UINT>(m_nSpreadScaleA[nClass]);
        // Rounds up to whole blocks: 100 units at 32 per block make 4 blocks, and a scale of 0
        // makes none. The 64-bit sum cannot wrap.
        const UINT nInitBlocks = static_cast<UINT>((static_cast<uint64_t>(nScaleA) + nPerBlock - 1) / nPerBlock);
        // Buffers are given back by class number, not by pool, so all buffers of the old pool must
        // be back before it is replaced; a later one would go to the new pool.
        if (m_pSpreadPools[nClass]) {
            DestroyHeapPool(m_pSpreadPools[nClass]);
            m_pSpreadPools[nClass] = nullptr;
        }
        m_pSpreadPools[nClass] = CreateHeapPool(kSpreadPoolNames[nClass], HEAPPOOL_SPREAD, nInitBlocks, nPerBlock,
                                                nUnitSize, m_nSpreadScaleB[nClass]);
    }
    return TRUE;
}

// Sizes are widened to 64 bits: a request near 4 GiB would otherwise wrap to a tiny class.
BOOL CSysRSManager::GetSuitableSpreadBuf(UINT nSize, int* pClass)
{
    // Asks for a tenth more than the request, so that the buffer has some room to grow. With a
    // base size of 10000, a request of 600 becomes 660, passes over medium (628) and gets large
    // (2500).
    const uint64_t nWithRoom = static_cast<uint64_t>(nSize) * 11 / 10;
    for (int nClass = SPREADBUF_SMALL; nClass <= SPREADBUF_HUGE; ++nClass) {
        if (m_nSpreadUnitSize[nClass] >= nWithRoom) {
            *pClass = nClass;
            return TRUE;
        }
    }
    // A request that fits the huge class only without the extra tenth is still accepted: 9500
    // needs 10450 with room, but fits 10000. The swap class is never chosen here, and on failure
    // *pClass is left as it was.
    if (m_nSpreadUnitSize[SPREADBUF_HUGE] >= nSize) {
        *pClass = SPREADBUF_HUGE;
        return TRUE;
    }
    return FALSE;
}

BOOL CSysRSManager::GetSuitableSpreadBufEx(UINT nSize, int* pClass)
{
    if (GetSuitableSpreadBuf(nSize, pClass))
        return TRUE;
    // The free store is the last resort, for requests no pool class can hold, and the limit itself
    // is already too much.
    if (m_bHeapBufAllowed && nSize < m_nHeapBufLimit) {
        *pClass = SPREADBUF_HEAP;
        return TRUE;
    }
    return FALSE;
}

UINT CSysRSManager::GetSpreadBufSize(int nClass)
{
    return IsPoolClass(nClass) ? m_nSpreadUnitSize[nClass] : 0;
}

UINT CSysRSManager::GetSpreadBufUnitSize(int nClass)
{
    // The unit size of the existing pool, which may differ from GetSpreadBufSize after
    // SetSpreadBufSize until the pools are made anew.
    return IsPoolClass(nClass) && m_pSpreadPools[nClass] ? m_pSpreadPools[nClass]->GetUnitSize() : 0;
}

IHeapList* CSysRSManager::GetSpreadBufHeapPool(int nClass)
{
    return IsPoolClass(nClass) ? m_pSpreadPools[nClass] : nullptr;
}

BOOL CSysRSManager::GetSpreadBufUsing(int nClass, UINT* pUsing, UINT* pFree, UINT* pLimit)
{
    IHeapList* pPool = GetSpreadBufHeapPool(nClass);
    if (pUsing)
        *pUsing = pPool ? pPool->GetUsingUnits() : 0;
    if (pFree)
        *pFree = pPool ? pPool->GetFreeUnits() : 0;
    if (pLimit)
        *pLimit = pPool ? pPool->GetUnitLimit() : 0;
    return pPool ? TRUE : FALSE;
}

BOOL CSysRSManager::WatchSpreadBufUsingChanging()
{
    if (!m_bWatchUsing)
        return FALSE;
    CAutoLock lock(&m_lock);
    UINT nHighest = 0;
    for (POSITION pos = m_listHeapPools.GetHeadPosition(); pos;) {
        auto* pPool = static_cast<IHeapList*>(m_listHeapPools.GetNext(pos));
        const DWORD dwFlags = pPool->GetHeapFlags();
        const int nLimit = static_cast<int>(pPool->GetUnitLimit());
        // Pools without a positive limit are left out; they have no percentage, and a limit of 0
        // would divide by zero.
        if ((dwFlags & HEAPPOOL_CORE) && (dwFlags & HEAPPOOL_SPREAD) && nLimit > 0) {
            const UINT nUsage = static_cast<UINT>(static_cast<uint64_t>(pPool->GetUsingUnits()) * 100 / nLimit);
            if (nUsage > nHighest)
                nHighest = nUsage;
        }
    }
    // Levels are steps of 20 percent of the fullest pool: 50 of 60 units is 83 percent, level 4,
    // and a full pool is level 5.
    const int nLevel = static_cast<int>(nHighest / 20);
    const int nOldLevel = m_nLastUsingLevel;
    if (nLevel == nOldLevel)
        return FALSE;
    // The new level is stored before the lock is let go, so that a second caller does not report
    // the same change. The call-back runs outside the lock because m_lock is not recursive and an
    // override may call methods that take it.
    m_nLastUsingLevel = nLevel;
    lock.PauseLock(&m_lock);
    OnSpreadBufUsingChanged(nOldLevel, nLevel);
    return TRUE;
}

void CSysRSManager::DumpSpreadBufPools(const char* lpszPrefix)
{
    for (int nClass = 0; nClass < kSpreadClasses; ++nClass) {
        if (!m_pSpreadPools[nClass])
            continue;
        char szPath[MAX_PATH];
        clibSafeSnprintf(szPath, sizeof szPath, "%s%s", lpszPrefix ? lpszPrefix : "", kSpreadDumpSuffixes[nClass]);
        m_pSpreadPools[nClass]->DumpHeap(szPath);
    }
}

void* CSysRSManager::AllocByPool(int nClass, UINT* pSize)
{
    IHeapList* pPool = GetSpreadBufHeapPool(nClass);
    void* lpBuf = pPool ? pPool->AllocUnit() : nullptr;
    // Reports the whole unit, which is usually more than the caller asked for.
    if (pSize)
        *pSize = lpBuf ? pPool->GetUnitSize() : 0;
    return lpBuf;
}

void* CSysRSManager::AllocByPoolEx(UINT nSize, int* pClass, UINT* pSize)
{
    *pClass = SPREADBUF_NONE;
    *pSize = 0;
    // The outputs are already set to "no buffer", so a failed call leaves a state that FreeByPool
    // accepts and ignores. Unlike AllocByPool, this method needs both pointers.
    int nClass = SPREADBUF_NONE;
    if (!GetSuitableSpreadBufEx(nSize, &nClass))
        return nullptr;
    void* lpBuf = nullptr;
    UINT nBufSize = 0;
    if (nClass == SPREADBUF_HEAP) {
        lpBuf = malloc(nSize);
        nBufSize = nSize;
    } else {
        lpBuf = AllocByPool(nClass, &nBufSize);
    }
    if (lpBuf) {
        *pClass = nClass;
        *pSize = nBufSize;
    }
    return lpBuf;
}

// The class decides between free() and a pool, so it must be the one the buffer was allocated
// with.
void CSysRSManager::GiveBackBuffer(int nClass, void* lpBuf)
{
    if (nClass == SPREADBUF_HEAP)
        free(lpBuf);
    else if (IHeapList* pPool = GetSpreadBufHeapPool(nClass))
        pPool->FreeUnit(lpBuf);
}

void CSysRSManager::FreeByPool(int* pClass, void** ppBuf, UINT* pSize)
{
    // Class, buffer and size travel together and are reset together, so a second call with the
    // same variables does nothing.
    if (!pClass || !ppBuf || !pSize || !*ppBuf || *pClass == SPREADBUF_NONE)
        return;
    GiveBackBuffer(*pClass, *ppBuf);
    *pClass = SPREADBUF_NONE;
    *ppBuf = nullptr;
    *pSize = 0;
}

// Moves the buffer to class nNewClass (size nNewSize for the heap class), keeping its first nKeep bytes, or as many
// as both the old and the new buffer hold. The class -1 releases the buffer.
BOOL CSysRSManager::ResizePoolBufCore(int* pClass, void** ppBuf, UINT* pSize, int nNewClass, UINT nNewSize,
                                      UINT nKeep)
{
    if (!pClass || !ppBuf || !pSize)
        return FALSE;
    const int nClass = *pClass;
    void* lpBuf = *ppBuf;
    // The buffer stays in place if its class already serves: a pool unit has a fixed size, and a
    // heap buffer is kept when it is large enough, with *pSize unchanged. A heap buffer that must
    // grow, or a pool class without a buffer yet, goes on to a new allocation.
    if (nNewClass == nClass) {
        if (nClass == SPREADBUF_NONE && !lpBuf)
            return TRUE;
        if (nClass == SPREADBUF_HEAP && *pSize >= nNewSize)
            return TRUE;
        if (IsPoolClass(nClass) && lpBuf)
            return TRUE;
    }

    // The new buffer is obtained before the old one is touched, so on each failure below the
    // caller still holds its old buffer, class and size.
    void* lpNewBuf = nullptr;
    if (nNewClass == SPREADBUF_NONE) {
        nNewSize = 0;
    } else if (nNewClass == SPREADBUF_HEAP) {
        lpNewBuf = malloc(nNewSize);
        if (!lpNewBuf) {
            clibReportVerify(__FILE__, __LINE__, "pBuf != NULL");
            return FALSE;
        }
    } else {
        IHeapList* pPool = GetSpreadBufHeapPool(nNewClass);
        if (!pPool || (lpBuf && pPool->GetUnitSize() < nKeep))
            return FALSE;
        lpNewBuf = pPool->AllocUnit();
        if (!lpNewBuf)
            return FALSE;
        // The pool's real unit size replaces the size the caller computed from the settings.
        nNewSize = pPool->GetUnitSize();
    }

    if (lpBuf) {
        // The caller's keep count is trusted no further than both buffers reach.
        const UINT nCopy = std::min({nKeep, *pSize, nNewSize});
        // Keeping 500 bytes of a 300-byte buffer copies 300. The copy must come before the old
        // buffer is given back.
        if (nCopy && lpNewBuf)
            memcpy(lpNewBuf, lpBuf, nCopy);
        GiveBackBuffer(nClass, lpBuf);
    }
    *ppBuf = lpNewBuf;
    *pSize = nNewSize;
    *pClass = nNewClass;
    return TRUE;
}

BOOL CSysRSManager::ResizePoolBuf(int* pClass, void** ppBuf, UINT* pSize, int nNewClass, UINT nKeep)
{
    if (!pClass || !ppBuf || !pSize)
        return FALSE;
    // A move to the heap class keeps the present size, as there is no class size to go by.
    const UINT nNewSize = nNewClass == SPREADBUF_HEAP ? *pSize : GetSpreadBufSize(nNewClass);
    return ResizePoolBufCore(pClass, ppBuf, pSize, nNewClass, nNewSize, nKeep);
}

BOOL CSysRSManager::ResizePoolBufEx(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted, UINT nKeep)
{
    int nNewClass = SPREADBUF_NONE;
    if (!GetSuitableSpreadBufEx(nWanted, &nNewClass))
        return FALSE;
    // The class follows from nWanted alone, so the buffer may move to a smaller class as well as
    // to a larger one.
    const UINT nNewSize = nNewClass == SPREADBUF_HEAP ? nWanted : GetSpreadBufSize(nNewClass);
    return ResizePoolBufCore(pClass, ppBuf, pSize, nNewClass, nNewSize, nKeep);
}

BOOL CSysRSManager::EnlargePoolBuf(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted, UINT nKeep)
{
    if (!pClass || !ppBuf || !pSize || nWanted == static_cast<UINT>(-1))
        return FALSE;
    // The request is raised to the keep count so that the chosen class can hold all kept bytes:
    // wanting 100 but keeping 600 asks for 600.
    return ResizePoolBufEx(pClass, ppBuf, pSize, nWanted > nKeep ? nWanted : nKeep, nKeep);
}

BOOL CSysRSManager::ShortenPoolBuf(int* pClass, void** ppBuf, UINT* pSize, UINT nWanted)
{
    if (!pClass || !ppBuf || !pSize || nWanted == static_cast<UINT>(-1))
        return FALSE;
    // There is no smaller class to move to.
    if (*pClass == SPREADBUF_SMALL)
        return TRUE;
    // The new length is also the keep count, so the bytes beyond it may be lost. With a base size
    // of 10000, a heap buffer of 20000 shortened to 600 moves to a large unit of 2500 with its
    // first 600 bytes.
    return ResizePoolBufEx(pClass, ppBuf, pSize, nWanted, nWanted);
}

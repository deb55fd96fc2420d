/*
 * Hands out equal-sized units, either carved from larger blocks (pooled) or allocated one by one,
 * and can charge the memory to a budget shared by several heaps. AllocUnit takes units never used
 * before, then units given back, and adds a block only when both have run out. Each unit handed
 * out is entered in m_setUsing, and FreeUnit accepts only what it finds there. One lock per heap
 * guards the lists, and the budget's own lock is taken inside it.
 */
#include "rorezavo/collection/heaplist.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/gnu2win.h"
#include "rorezavo/pathfile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr UINT kUsingBuckets = 1024;
constexpr int kUsingNodeBlock = 10;
constexpr int kMiBShift = 20;

// Brings an unsigned count into the range 1 to 0x7FFFFFFF, since the lists take their node block
// size as an int.
int NodeBlockSize(DWORD dwUnitsPerBlock)
{
    if (dwUnitsPerBlock < 1)
        return 1;
    return dwUnitsPerBlock > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(dwUnitsPerBlock);
}

} // namespace

THeapManager::THeapManager(int nLimitMiB) : m_nLimitMiB(nLimitMiB), m_nAllocated(0)
{
    InitializeCriticalSectionEx(TRUE, &m_cs);
}

THeapManager::~THeapManager()
{
    DeleteCriticalSection(&m_cs);
}

int THeapManager::GetLimit()
{
    EnterCriticalSection(&m_cs);
    const int nLimit = m_nLimitMiB;
    LeaveCriticalSection(&m_cs);
    return nLimit;
}

void THeapManager::SetLimit(int nLimitMiB)
{
    // Lowering the limit releases nothing; it only makes later ChargeAlloc calls fail until enough
    // has been given back.
    EnterCriticalSection(&m_cs);
    m_nLimitMiB = nLimitMiB;
    LeaveCriticalSection(&m_cs);
}

int64_t THeapManager::GetAllocated()
{
    EnterCriticalSection(&m_cs);
    const int64_t nAllocated = m_nAllocated;
    LeaveCriticalSection(&m_cs);
    return nAllocated;
}

void* THeapManager::ChargeAlloc(size_t nBytes)
{
    // The check, the allocation and the charge share one lock, so two heaps cannot both pass the
    // check on the same remaining room.
    EnterCriticalSection(&m_cs);
    void* lpMemory = nullptr;
    const uint64_t nAfter = static_cast<uint64_t>(m_nAllocated) + nBytes;
    // The shift drops the part below a whole MiB. With a limit of 1, a total of 2,097,151 bytes
    // still counts as 1 and passes, while 2,097,152 counts as 2 and is refused.
    if (m_nLimitMiB < 0 || (nAfter >> kMiBShift) <= static_cast<uint64_t>(m_nLimitMiB)) {
        lpMemory = malloc(nBytes);
        // A failed malloc leaves the total as it was.
        if (lpMemory)
            m_nAllocated += static_cast<int64_t>(nBytes);
    }
    LeaveCriticalSection(&m_cs);
    return lpMemory;
}

// The size must be the one given to ChargeAlloc, because the block itself does not record it and
// the total would drift.
void THeapManager::ChargeFree(void* lpMemory, size_t nBytes)
{
    if (!lpMemory)
        return;
    EnterCriticalSection(&m_cs);
    free(lpMemory);
    m_nAllocated -= static_cast<int64_t>(nBytes);
    LeaveCriticalSection(&m_cs);
}

THeapList* THeapList::New(const char* lpszName, DWORD dwFlags, DWORD dwInitBlocks, DWORD dwUnitsPerBlock,
                          DWORD dwUnitSize, int nUnitLimit, bool bPooled, THeapManager* pBudget)
{
    // Without an exception, a lack of memory for the heap object itself comes back as null.
    return new (std::nothrow)
        THeapList(lpszName, dwFlags, dwInitBlocks, dwUnitsPerBlock, dwUnitSize, nUnitLimit, bPooled, pBudget);
}

void THeapList::Delete(THeapList* pHeap)
{
    delete pHeap;
}

THeapList::THeapList(const char* lpszName, DWORD dwFlags, DWORD dwInitBlocks, DWORD dwUnitsPerBlock,
                     DWORD dwUnitSize, int nUnitLimit, bool bPooled, THeapManager* pBudget)
    : m_szName{}, m_dwFlags(dwFlags), m_dwUnitsPerBlock(dwUnitsPerBlock), m_dwUnitSize(dwUnitSize),
      m_nUnitLimit(nUnitLimit), m_bPooled(bPooled), m_pBudget(pBudget), m_nUsingUnits(0),
      m_listBlocks(NodeBlockSize(dwUnitsPerBlock)), m_listFree(NodeBlockSize(dwUnitsPerBlock)),
      m_setUsing(kUsingNodeBlock)
{
    InitializeCriticalSectionEx(TRUE, &m_cs);
    // The array starts zeroed and at most 63 characters are copied, so the name is always
    // terminated.
    if (lpszName)
        strncpy(m_szName, lpszName, sizeof(m_szName) - 1);
    if (m_bPooled) {
        // A block that cannot be made is reported, and the heap still comes up with the blocks it
        // got.
        for (DWORD i = 0; i < dwInitBlocks; ++i) {
            if (!AddBlock())
                clibReportVerify(__FILE__, __LINE__, "pBlock!=NULL");
        }
        // A pooled heap grows by whole blocks, so its limit is rounded up to a multiple of them:
        // 100 with 64 units per block gives (100 + 63) / 64 * 64 = 128. The sum is done in 64 bits
        // and cut to the largest int. A limit of 0 or less means none.
        if (m_nUnitLimit > 0 && m_dwUnitsPerBlock > 0) {
            const int64_t nPerBlock = m_dwUnitsPerBlock;
            const int64_t nRounded = (m_nUnitLimit + nPerBlock - 1) / nPerBlock * nPerBlock;
            m_nUnitLimit = nRounded > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(nRounded);
        }
    }
    // The table is made with the first unit handed out: many pools are made at start-up and never used. Once
    // made it stays: a pool whose last unit comes back would otherwise clear and allocate it again per unit.
    m_setUsing.InitHashTable(kUsingBuckets, false);
    m_setUsing.SetFreeWhenEmpty(false);
}

THeapList::~THeapList()
{
    m_listFree.RemoveAll();
    m_freshBlocks.clear();
    // The same product as in AddBlock, so that the budget gets back exactly what each block was
    // charged. The budget must therefore outlive the heap.
    const size_t nBlockBytes = static_cast<size_t>(m_dwUnitSize) * m_dwUnitsPerBlock;
    for (POSITION pos = m_listBlocks.GetHeadPosition(); pos;) {
        void* lpBlock = m_listBlocks.GetNext(pos);
        if (m_pBudget)
            m_pBudget->ChargeFree(lpBlock, nBlockBytes);
        else
            free(lpBlock);
    }
    m_listBlocks.RemoveAll();
    DeleteCriticalSection(&m_cs);
    m_setUsing.RemoveAll();
}

// A block whose units cannot be told apart (no units or units of no size) is never made.
bool THeapList::AddBlock()
{
    if (m_dwUnitsPerBlock == 0 || m_dwUnitSize == 0)
        return false;
    // Widened before multiplying, so that two large 32-bit factors do not wrap.
    const size_t nBlockBytes = static_cast<size_t>(m_dwUnitSize) * m_dwUnitsPerBlock;
    char* pBlock = static_cast<char*>(m_pBudget ? m_pBudget->ChargeAlloc(nBlockBytes) : malloc(nBlockBytes));
    if (!pBlock)
        return false;
    // The block is entered twice: m_listBlocks keeps it until the heap ends, m_freshBlocks only
    // until its last unit has been handed out.
    m_listBlocks.AddTail(pBlock);
    m_freshBlocks.push_back(pBlock);
    return true;
}

// Counts the units from the next fresh one to the end of the last block: two blocks of 64 with 10
// units taken from the first give 2 * 64 - 10 = 118. The caller holds the lock once the heap is in
// use.
DWORD THeapList::FreshUnits() const
{
    const size_t nBlocks = m_freshBlocks.size() - m_nFreshBlock;
    return nBlocks == 0 ? 0 : static_cast<DWORD>(nBlocks * m_dwUnitsPerBlock - m_dwFreshUnit);
}

void* THeapList::AllocUnit()
{
    EnterCriticalSection(&m_cs);
    void* lpUnit = nullptr;
    const bool bLimitReached = m_nUnitLimit > 0 && m_nUsingUnits >= m_nUnitLimit;
    if (m_bPooled) {
        // In a pooled heap the limit only prevents new blocks; units already in blocks are handed
        // out regardless. If no block can be added, both branches below fail and the result is
        // null.
        if (FreshUnits() == 0 && m_listFree.GetCount() == 0 && !bLimitReached)
            AddBlock();
        if (FreshUnits() > 0) {
            lpUnit = m_freshBlocks[m_nFreshBlock] + static_cast<size_t>(m_dwFreshUnit) * m_dwUnitSize;
            // The last unit of a block moves on to the next block. After the last block the vector
            // is emptied and the index reset, so that the next block added is found at 0.
            if (++m_dwFreshUnit == m_dwUnitsPerBlock) {
                m_dwFreshUnit = 0;
                if (++m_nFreshBlock == m_freshBlocks.size()) {
                    m_freshBlocks.clear();
                    m_nFreshBlock = 0;
                }
            }
        } else if (m_listFree.GetCount() > 0) {
            // Taken from the head while FreeUnit adds at the tail, so the unit given back longest
            // ago is reused first.
            lpUnit = m_listFree.RemoveHead();
        }
    } else if (!bLimitReached && m_dwUnitSize > 0) {
        lpUnit = m_pBudget ? m_pBudget->ChargeAlloc(m_dwUnitSize) : malloc(m_dwUnitSize);
    }
    if (lpUnit) {
        // The counter is changed atomically because GetUsingUnits reads it without the lock.
        InterlockedIncrement(&m_nUsingUnits);
        m_setUsing.InsertKey(lpUnit);
        // The set of units in use grows with the heap, so that handing units out and back stays cheap.
        const UINT nBuckets = m_setUsing.GetHashTableSize();
        // Starting from 1,024 buckets, the 2,049th unit in use asks for 4,097. The upper bound
        // keeps the multiplication by 4 within 32 bits.
        if (static_cast<UINT>(m_setUsing.GetCount()) > 2 * nBuckets && nBuckets < 0x10000000)
            m_setUsing.RehashTable(nBuckets * 4 + 1);
    }
    LeaveCriticalSection(&m_cs);
    return lpUnit;
}

void THeapList::FreeUnit(void* lpUnit)
{
    if (!lpUnit)
        return;
    EnterCriticalSection(&m_cs);
    // A unit that is not in use here (foreign, or given back already) would otherwise be handed out twice.
    if (!m_setUsing.RemoveKey(lpUnit)) {
        // The lock is released before the report, so other threads need not wait for it.
        LeaveCriticalSection(&m_cs);
        clibReportVerify(__FILE__, __LINE__, "m_setUsing.RemoveKey(lpUnit)");
        return;
    }
    InterlockedDecrement(&m_nUsingUnits);
    if (m_bPooled) {
        // The unit stays part of its block, so neither the memory nor the budget's charge is given
        // back here.
        m_listFree.AddTail(lpUnit);
    } else if (m_pBudget) {
        m_pBudget->ChargeFree(lpUnit, m_dwUnitSize);
    } else {
        free(lpUnit);
    }
    LeaveCriticalSection(&m_cs);
}

// Units hold whatever their users put there (messages, keys): they reach a file only as memory dumps do.
void THeapList::DumpHeap(const char* lpszFile)
{
    const int fd = clibCreateMemoryDump(lpszFile);
    if (fd < 0)
        return;
    const size_t nBlockBytes = static_cast<size_t>(m_dwUnitSize) * m_dwUnitsPerBlock;
    EnterCriticalSection(&m_cs);
    // Whole blocks are written, free units included. A heap that is not pooled has no blocks and
    // leaves the file empty.
    for (POSITION pos = m_listBlocks.GetHeadPosition(); pos;) {
        if (!clibWriteAll(fd, m_listBlocks.GetNext(pos), nBlockBytes))
            break;
    }
    LeaveCriticalSection(&m_cs);
    close(fd);
}

// The counts are read under the heap's lock: the pools' usage figures are read on other threads (the daemon, a
// monitor) while AllocUnit and FreeUnit change the lists.
DWORD THeapList::GetBlockCount()
{
    EnterCriticalSection(&m_cs);
    const DWORD dwBlocks = static_cast<DWORD>(m_listBlocks.GetCount());
    LeaveCriticalSection(&m_cs);
    return dwBlocks;
}

DWORD THeapList::GetUnitCapacity()
{
    // Counts units in blocks whether in use or not, so it is 0 for a heap that is not pooled. The
    // units per block never change after construction and need no lock.
    return m_dwUnitsPerBlock * GetBlockCount();
}

DWORD THeapList::GetUsingUnits()
{
    return static_cast<DWORD>(__atomic_load_n(&m_nUsingUnits, __ATOMIC_RELAXED));
}

DWORD THeapList::GetFreeUnits()
{
    EnterCriticalSection(&m_cs);
    // Units given back plus units never handed out, read under one lock so that the two parts
    // belong to the same moment.
    const DWORD dwFree = static_cast<DWORD>(m_listFree.GetCount()) + FreshUnits();
    LeaveCriticalSection(&m_cs);
    return dwFree;
}

POSITION THeapList::GetFirstUsingPosition()
{
    // The walk follows the hash set, so units come in no useful order. AllocUnit may rehash that
    // set, so the walking thread should not allocate from this heap before the walk ends.
    return m_setUsing.GetStartPosition();
}

void* THeapList::GetNextUsingUnit(POSITION& rPosition)
{
    void* lpUnit = nullptr;
    m_setUsing.GetNextAssoc(rPosition, lpUnit);
    return lpUnit;
}

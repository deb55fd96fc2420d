#pragma once
// Pooled unit heaps: named pools of equal-sized units carved from blocks, optionally charged to a shared memory
// budget. Lock order: a heap's lock, then its budget's lock, never the other way round.

#include "rorezavo/collection/coll_hashlist.h"
#include "rorezavo/collection/coll_list.h"
#include "rorezavo/collection/position.h"
#include "rorezavo/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A memory budget in MiB shared by the heaps charged to it; a negative limit never refuses.
class THeapManager {
public:
    explicit THeapManager(int nLimitMiB = -1);
    virtual ~THeapManager();
    THeapManager(const THeapManager&) = delete;
    THeapManager& operator=(const THeapManager&) = delete;

    int GetLimit();
    void SetLimit(int nLimitMiB);
    int64_t GetAllocated(); // bytes

    // Allocates nBytes unless the total after it, in whole MiB rounded down, would exceed a limit of 0 or more;
    // null when refused or when memory runs out.
    void* ChargeAlloc(size_t nBytes);
    // Releases memory from ChargeAlloc and takes its size off the total.
    void ChargeFree(void* lpMemory, size_t nBytes);

private:
    CRITICAL_SECTION m_cs;
    int m_nLimitMiB;
    int64_t m_nAllocated;
};

class IHeapList {
public:
    virtual const char* GetHeapName() = 0;
    virtual DWORD GetHeapFlags() = 0;
    virtual void* AllocUnit() = 0;
    virtual void FreeUnit(void* lpUnit) = 0;
    virtual void DumpHeap(const char* lpszFile) = 0;
    virtual DWORD GetBlockCount() = 0;
    virtual DWORD GetUnitSize() = 0;
    virtual DWORD GetUnitCapacity() = 0;
    virtual DWORD GetUsingUnits() = 0;
    virtual DWORD GetFreeUnits() = 0;
    virtual DWORD GetUnitLimit() = 0;
    virtual POSITION GetFirstUsingPosition() = 0;
    virtual void* GetNextUsingUnit(POSITION& rPosition) = 0;
    virtual ~IHeapList() {}
};

// Units are not cleared. In a pooled heap blocks are released only with the heap, and units given back are
// handed out again after every unit that was free before them. Changes, DumpHeap and the counts hold the heap's
// lock, so the counts may be read on any thread; the enumeration of units in use reads without it, and a caller
// that enumerates keeps other threads from changing the heap meanwhile.
class THeapList : public IHeapList {
public:
    static THeapList* New(const char* lpszName, DWORD dwFlags, DWORD dwInitBlocks, DWORD dwUnitsPerBlock,
                          DWORD dwUnitSize, int nUnitLimit, bool bPooled, THeapManager* pBudget);
    static void Delete(THeapList* pHeap);

    THeapList(const char* lpszName, DWORD dwFlags, DWORD dwInitBlocks, DWORD dwUnitsPerBlock, DWORD dwUnitSize,
              int nUnitLimit, bool bPooled, THeapManager* pBudget);
    ~THeapList() override;
    THeapList(const THeapList&) = delete;
    THeapList& operator=(const THeapList&) = delete;

    const char* GetHeapName() override { return m_szName; }
    DWORD GetHeapFlags() override { return m_dwFlags; }
    void* AllocUnit() override;
    // Only units of this heap that are in use are taken back; anything else is reported and ignored.
    void FreeUnit(void* lpUnit) override;
    // The raw blocks, oldest first, into a private file (clibCreateMemoryDump) that is truncated first; nothing
    // unless memory dumps are switched on.
    void DumpHeap(const char* lpszFile) override;
    DWORD GetBlockCount() override;
    DWORD GetUnitSize() override { return m_dwUnitSize; }
    DWORD GetUnitCapacity() override;
    DWORD GetUsingUnits() override;
    DWORD GetFreeUnits() override;
    DWORD GetUnitLimit() override { return static_cast<DWORD>(m_nUnitLimit); }
    POSITION GetFirstUsingPosition() override;
    void* GetNextUsingUnit(POSITION& rPosition) override;

private:
    bool AddBlock();
    DWORD FreshUnits() const;

    CRITICAL_SECTION m_cs;
    char m_szName[64];
    DWORD m_dwFlags;
    DWORD m_dwUnitsPerBlock;
    DWORD m_dwUnitSize;
    int m_nUnitLimit;
    bool m_bPooled;
    THeapManager* m_pBudget; // not owned
    volatile LONG m_nUsingUnits;
    TListPtr m_listBlocks;
    // Units never handed out yet, in the blocks' order, come before the units given back (m_listFree): they are
    // taken from their blocks in address order as they are needed, so that a pool's blocks cost memory only as
    // far as they are used.
    std::vector<char*> m_freshBlocks;
    size_t m_nFreshBlock = 0; // the block the next fresh unit is in
    DWORD m_dwFreshUnit = 0;  // and its index there
    TListPtr m_listFree;
    THashListPtr m_setUsing;
};

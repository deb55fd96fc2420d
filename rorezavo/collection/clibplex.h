#pragma once
// Fixed-size element allocation: a chain of large blocks (`TClibPlex`) carved into equal elements and handed out
// from a free list (`TClibFixedAlloc`). Elements go back to the free list, memory to the heap only with FreeAll.

#include "rorezavo/wintypes.h"

struct TClibPlex {
    TClibPlex* pNext; // the block created before this one
    // The elements follow the link.
    void* data() { return this + 1; }

    // Allocates a block for nMax elements of cbElement bytes and puts it at the head of the chain.
    static TClibPlex* Create(TClibPlex*& pHead, UINT nMax, UINT cbElement);
    void FreeDataChain(); // frees this block and every block after it
};

// Thread-safe: every operation takes the allocator's own lock.
class TClibFixedAlloc {
public:
    TClibFixedAlloc(UINT nAllocSize, UINT nBlockSize);
    virtual ~TClibFixedAlloc();
    TClibFixedAlloc(const TClibFixedAlloc&) = delete;
    TClibFixedAlloc& operator=(const TClibFixedAlloc&) = delete;

    void* Alloc();        // never null: an allocation failure is reported and ends the process
    void Free(void* p);   // null is ignored; the element is reused first
    void FreeAll();       // every element handed out before becomes invalid

    UINT GetAllocSize() const { return m_nAllocSize; }

protected:
    struct CNode {
        CNode* pNext;
    };
    UINT m_nAllocSize;
    UINT m_nBlockSize;
    TClibPlex* m_pBlocks;
    CNode* m_pNodeFree;
    CRITICAL_SECTION m_protect;
};

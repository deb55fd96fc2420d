/*
 * Serves equal-sized elements from a free list that is refilled a whole block at a time. Alloc
 * pops the head of the list; when the list is empty it first links a new block into the chain and
 * threads its elements. Free pushes an element back without asking which block it belongs to, so
 * blocks can only be given up all together.
 */
#include "rorezavo/collection/clibplex.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/dbgmalloc.h"
#include "rorezavo/gnu2win.h"

#include <cstdlib>

TClibPlex* TClibPlex::Create(TClibPlex*& pHead, UINT nMax, UINT cbElement)
{
    auto* pPlex = static_cast<TClibPlex*>(
        dbg_malloc(sizeof(TClibPlex) + static_cast<size_t>(nMax) * cbElement, __FILE__, __LINE__));
    if (!pPlex) {
        // Nothing that asks for an element can go on without one.
        clibReportVerify("collection/clibplex", __LINE__, "pPlex!=NULL");
        abort();
    }
    pPlex->pNext = pHead;
    pHead = pPlex;
    return pPlex;
}

void TClibPlex::FreeDataChain()
{
    TClibPlex* p = this;
    while (p) {
        // The link lies inside the block, so it is read before the block is freed.
        TClibPlex* pNext = p->pNext;
        dbg_free(p, __FILE__, __LINE__);
        p = pNext;
    }
}

// A free element holds its list link in its own bytes, so it must be at least as large as a CNode.
// A block size of 0 becomes 1, so that a refill yields an element.
TClibFixedAlloc::TClibFixedAlloc(UINT nAllocSize, UINT nBlockSize)
    : m_nAllocSize(nAllocSize < sizeof(CNode) ? static_cast<UINT>(sizeof(CNode)) : nAllocSize),
      m_nBlockSize(nBlockSize < 1 ? 1 : nBlockSize), m_pBlocks(nullptr), m_pNodeFree(nullptr)
{
    InitializeCriticalSection(&m_protect);
}

TClibFixedAlloc::~TClibFixedAlloc()
{
    FreeAll();
    DeleteCriticalSection(&m_protect);
}

void* TClibFixedAlloc::Alloc()
{
    EnterCriticalSection(&m_protect);
    if (!m_pNodeFree) {
        TClibPlex* pNewBlock = TClibPlex::Create(m_pBlocks, m_nBlockSize, m_nAllocSize);
        // Thread the new elements so that they are handed out in address order.
        auto* pBase = static_cast<char*>(pNewBlock->data());
        for (UINT i = m_nBlockSize; i-- > 0;) {
            auto* pNode = reinterpret_cast<CNode*>(pBase + static_cast<size_t>(i) * m_nAllocSize);
            pNode->pNext = m_pNodeFree;
            m_pNodeFree = pNode;
        }
    }
    CNode* pNode = m_pNodeFree;
    m_pNodeFree = pNode->pNext;
    LeaveCriticalSection(&m_protect);
    return pNode;
}

void TClibFixedAlloc::Free(void* p)
{
    if (!p)
        return;
    EnterCriticalSection(&m_protect);
    auto* pNode = static_cast<CNode*>(p);
    // The link overwrites the first bytes of the element.
    pNode->pNext = m_pNodeFree;
    m_pNodeFree = pNode;
    LeaveCriticalSection(&m_protect);
}

void TClibFixedAlloc::FreeAll()
{
    EnterCriticalSection(&m_protect);
    if (m_pBlocks)
        m_pBlocks->FreeDataChain();
    m_pBlocks = nullptr;
    m_pNodeFree = nullptr;
    LeaveCriticalSection(&m_protect);
}

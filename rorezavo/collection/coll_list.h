/*
 * Keeps elements in a doubly linked chain whose nodes are carved out of blocks, so with the
 * default block size one allocation serves ten elements. The adding methods take a node from
 * NewNode, assign the element and then join the neighbours to it. The removing methods go through
 * Unlink, which mends the chain before FreeNode destroys the element and puts the node on the free
 * chain. When the last element goes, FreeNode calls RemoveAll, which hands the blocks back and
 * leaves the list ready for reuse. Positions are cast straight to node addresses, so a caller must
 * pass only live positions of this same list.
 */
#pragma once
// Doubly linked lists with nodes from node blocks, recycled through a free chain (the last node freed is reused
// first); the blocks go back only when the list becomes empty or is cleared. A position is the address of a node
// and stays valid until that node is removed.

#include "rorezavo/collection/coll.h"
#include "rorezavo/collection/xmlprofile.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

template <class TYPE, class ARG_TYPE>
class TList {
    // Text elements are compared through CollCompareElements in Equal; the flag picks that branch
    // at compile time.
    static constexpr bool kText = std::is_same_v<TYPE, TClibStr>;

public:
    struct CNode {
        // While the node is in the list this is the next element; once freed, the same field links
        // the free chain.
        CNode* pNext;
        CNode* pPrev;
        TYPE data;
    };
    // What RemoveHead and RemoveTail give back: a copy for texts, the element itself otherwise.
    using RESULT_TYPE = std::conditional_t<kText, TClibStr, TYPE>;

    // A block size below 1 is raised to 1, because NewNode relies on a new block giving it at
    // least one free node. Nothing is allocated until the first element is added.
    explicit TList(int nBlockSize = 10)
        : m_pNodeHead(nullptr), m_pNodeTail(nullptr), m_nCount(0), m_pNodeFree(nullptr), m_pBlocks(nullptr),
          m_nBlockSize(nBlockSize < 1 ? 1 : nBlockSize), m_bFreeWhenEmpty(true)
    {
    }
    ~TList() { RemoveAll(); }
    // Copying is ruled out because two lists would then own the same blocks and both give them
    // back.
    TList(const TList&) = delete;
    TList& operator=(const TList&) = delete;

    // Direct reads by which callers walk a list.
    int GetCount() const { return m_nCount; }
    POSITION GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pNodeHead); }
    // Returns the element at the position and moves the position to the following node, or to null
    // after the last one. The position must not be null on entry. Because it has already moved on,
    // a caller that kept the old position may remove that node without losing its place in the
    // walk.
    TYPE& GetNext(POSITION& rPosition)
    {
        CNode* pNode = reinterpret_cast<CNode*>(rPosition);
        rPosition = reinterpret_cast<POSITION>(pNode->pNext);
        return pNode->data;
    }
    TYPE& GetAt(POSITION position) { return reinterpret_cast<CNode*>(position)->data; }

    POSITION AddHead(ARG_TYPE newElement) { return LinkHead(newElement); }
    POSITION AddTail(ARG_TYPE newElement) { return LinkTail(newElement); }
    POSITION AddHeadConst(const TYPE& newElement) { return LinkHead(newElement); }
    POSITION AddTailConst(const TYPE& newElement) { return LinkTail(newElement); }

    // A null position means the head of the list, so the new element becomes the first one.
    POSITION InsertBefore(POSITION position, ARG_TYPE newElement)
    {
        if (!position)
            return AddHead(newElement);
        CNode* pOldNode = reinterpret_cast<CNode*>(position);
        // NewNode sets only the new node's own links; the neighbours are joined below, after the
        // element has been assigned.
        CNode* pNewNode = NewNode(pOldNode->pPrev, pOldNode);
        pNewNode->data = newElement;
        // The old node's pPrev is still needed here to reach the left neighbour, so it is
        // overwritten only after this step.
        if (pOldNode->pPrev)
            pOldNode->pPrev->pNext = pNewNode;
        else
            m_pNodeHead = pNewNode;
        pOldNode->pPrev = pNewNode;
        return reinterpret_cast<POSITION>(pNewNode);
    }

    // The mirror image of InsertBefore: a null position appends at the tail, and inserting after
    // the last node moves m_pNodeTail.
    POSITION InsertAfter(POSITION position, ARG_TYPE newElement)
    {
        if (!position)
            return AddTail(newElement);
        CNode* pOldNode = reinterpret_cast<CNode*>(position);
        CNode* pNewNode = NewNode(pOldNode, pOldNode->pNext);
        pNewNode->data = newElement;
        if (pOldNode->pNext)
            pOldNode->pNext->pPrev = pNewNode;
        else
            m_pNodeTail = pNewNode;
        pOldNode->pNext = pNewNode;
        return reinterpret_cast<POSITION>(pNewNode);
    }

    // The other list must not be this one.
    void AppendHead(const TList* pNewList)
    {
        // Walking the other list backwards keeps its order: putting 1, 2 in front of 3 links 2
        // first and then 1, which gives 1, 2, 3. With the same list on both sides the walk would
        // keep meeting the nodes it has just added and would not end.
        for (CNode* pNode = pNewList->m_pNodeTail; pNode; pNode = pNode->pPrev)
            LinkHead(pNode->data);
    }
    void AppendTail(const TList* pNewList)
    {
        for (CNode* pNode = pNewList->m_pNodeHead; pNode; pNode = pNode->pNext)
            LinkTail(pNode->data);
    }

    // Only on a list that is not empty.
    RESULT_TYPE RemoveHead()
    {
        CNode* pOldNode = m_pNodeHead;
        // The element is copied out before Unlink, since FreeNode destroys it and may give back
        // the block it lives in.
        RESULT_TYPE returnValue = pOldNode->data;
        Unlink(pOldNode);
        return returnValue;
    }
    RESULT_TYPE RemoveTail()
    {
        CNode* pOldNode = m_pNodeTail;
        RESULT_TYPE returnValue = pOldNode->data;
        Unlink(pOldNode);
        return returnValue;
    }
    void RemoveAt(POSITION position) { Unlink(reinterpret_cast<CNode*>(position)); }
    // The node that holds this element slot; null does nothing.
    void RemoveByPtr(TYPE* pElement)
    {
        // Steps back from the element to the start of its node by the offset of data, so the
        // pointer must be the address of an element inside this list, such as GetNext or GetAt
        // returns, and not of a copy.
        if (pElement)
            Unlink(reinterpret_cast<CNode*>(reinterpret_cast<char*>(pElement) - offsetof(CNode, data)));
    }
    // The first equal element from the head.
    bool RemoveValue(ARG_TYPE value)
    {
        for (CNode* pNode = m_pNodeHead; pNode; pNode = pNode->pNext) {
            if (Equal(pNode->data, value)) {
                // Returning at once matters: after Unlink the node's pNext belongs to the free
                // chain, or the block is already gone, so the walk cannot go on from it.
                Unlink(pNode);
                return true;
            }
        }
        return false;
    }

    // Destroys the linked elements, then forgets both chains and frees the blocks. Nodes on the
    // free chain are not visited because FreeNode has already destroyed their elements.
    void RemoveAll()
    {
        for (CNode* pNode = m_pNodeHead; pNode; pNode = pNode->pNext)
            coll::DestructElement(&pNode->data);
        m_nCount = 0;
        m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
        if (m_pBlocks)
            m_pBlocks->FreeDataChain();
        // The pointer is cleared so that the next NewNode starts a new block chain; the block size
        // is kept.
        m_pBlocks = nullptr;
    }

    POSITION FindIndex(int nIndex) const
    {
        // An index outside 0 to m_nCount - 1 gives null, which also covers the empty list.
        if (nIndex < 0 || nIndex >= m_nCount)
            return nullptr;
        CNode* pNode = m_pNodeHead;
        // Takes exactly nIndex steps: index 0 stays on the head and index 2 follows two links. The
        // cost grows with the index, so GetNext suits a full walk better.
        while (nIndex--)
            pNode = pNode->pNext;
        return reinterpret_cast<POSITION>(pNode);
    }

    // The first equal element after the start position (from the head when it is null).
    POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const
    {
        // The start node itself is skipped, so passing the previous result back in finds the next
        // equal element.
        CNode* pNode = startAfter ? reinterpret_cast<CNode*>(startAfter)->pNext : m_pNodeHead;
        for (; pNode; pNode = pNode->pNext) {
            if (Equal(pNode->data, searchValue))
                return reinterpret_cast<POSITION>(pNode);
        }
        return nullptr;
    }

    // A node with a fresh element and the given links; the neighbours are not linked to it.
    CNode* NewNode(CNode* pPrev, CNode* pNext)
    {
        // A new block is made only when no freed node is left.
        if (!m_pNodeFree) {
            TBucket* pNewBlock = TBucket::Create(m_pBlocks, static_cast<UINT>(m_nBlockSize), sizeof(CNode));
            CNode* pNode = static_cast<CNode*>(pNewBlock->data()) + m_nBlockSize - 1;
            // Threads the block from its last node to its first, so nodes are handed out in
            // ascending address order. With a block size of 3, node 2 gets a null link, node 1
            // points to 2, node 0 points to 1, and m_pNodeFree ends on node 0.
            for (int i = m_nBlockSize - 1; i >= 0; --i, --pNode) {
                pNode->pNext = m_pNodeFree;
                m_pNodeFree = pNode;
            }
        }
        CNode* pNode = m_pNodeFree;
        m_pNodeFree = m_pNodeFree->pNext;
        pNode->pPrev = pPrev;
        pNode->pNext = pNext;
        // The count rises before the node is joined to the list, so a caller of NewNode has to
        // link the node it gets.
        ++m_nCount;
        coll::ConstructElement(&pNode->data);
        return pNode;
    }

    // Expects a node already taken out of the chain. If it were still linked, RemoveAll could
    // reach it below and destroy its element a second time.
    void FreeNode(CNode* pNode)
    {
        coll::DestructElement(&pNode->data);
        pNode->pNext = m_pNodeFree;
        m_pNodeFree = pNode;
        --m_nCount;
        if (m_nCount == 0 && m_bFreeWhenEmpty)
            RemoveAll();
    }

    // One "ITEM" child per element from the head, the element in its "VALUE" attribute; loading replaces the
    // contents.
    bool DoDataEPX(CXMLProfileSection* pSection)
    {
        // Storing steps through the nodes and the item positions together and stops when either
        // runs out.
        if (pSection->IsStoring()) {
            CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", m_nCount);
            POSITION posItem = enumerator.GetPosition();
            for (CNode* pNode = m_pNodeHead; pNode && posItem; pNode = pNode->pNext) {
                CXMLProfileSection item = enumerator.GetNext(posItem);
                CollDoDataEPXElements(&pNode->data, &item, "VALUE");
            }
        } else {
            RemoveAll();
            CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", 0);
            // There is no step expression because GetNext moves posItem on.
            for (POSITION posItem = enumerator.GetPosition(); posItem;) {
                CXMLProfileSection item = enumerator.GetNext(posItem);
                // The tail passed here must be the one LinkAtTail then joins to, so nothing may be
                // added in between. The element is read into the node in place, without a
                // temporary.
                CNode* pNode = NewNode(m_pNodeTail, nullptr);
                LinkAtTail(pNode);
                CollDoDataEPXElements(&pNode->data, &item, "VALUE");
            }
        }
        return true;
    }

protected:
    // A template so that one body serves both ARG_TYPE and const TYPE& arguments, which differ for
    // the text list.
    template <typename V>
    POSITION LinkHead(const V& newElement)
    {
        CNode* pNewNode = NewNode(nullptr, m_pNodeHead);
        pNewNode->data = newElement;
        // With no head the list was empty, and the new node is then the tail as well.
        if (m_pNodeHead)
            m_pNodeHead->pPrev = pNewNode;
        else
            m_pNodeTail = pNewNode;
        m_pNodeHead = pNewNode;
        return reinterpret_cast<POSITION>(pNewNode);
    }
    template <typename V>
    POSITION LinkTail(const V& newElement)
    {
        CNode* pNewNode = NewNode(m_pNodeTail, nullptr);
        pNewNode->data = newElement;
        LinkAtTail(pNewNode);
        return reinterpret_cast<POSITION>(pNewNode);
    }
    // Expects the node's own pPrev to hold the current tail already; only the old tail, or the
    // head of an empty list, is changed to point at it.
    void LinkAtTail(CNode* pNewNode)
    {
        if (m_pNodeTail)
            m_pNodeTail->pNext = pNewNode;
        else
            m_pNodeHead = pNewNode;
        m_pNodeTail = pNewNode;
    }
    // Moves the head or tail inward when the node is at an end and otherwise joins its two
    // neighbours. For a single node both ends become null before FreeNode runs, so the RemoveAll
    // it triggers finds no elements to destroy.
    void Unlink(CNode* pOldNode)
    {
        if (pOldNode == m_pNodeHead)
            m_pNodeHead = pOldNode->pNext;
        else
            pOldNode->pPrev->pNext = pOldNode->pNext;
        if (pOldNode == m_pNodeTail)
            m_pNodeTail = pOldNode->pPrev;
        else
            pOldNode->pNext->pPrev = pOldNode->pPrev;
        FreeNode(pOldNode);
    }
    // Class types other than texts are compared byte by byte, so padding counts too; remaining
    // types use ==.
    static bool Equal(const TYPE& element, ARG_TYPE value)
    {
        if constexpr (kText)
            return CollCompareElements(&element, &value);
        else if constexpr (std::is_class_v<TYPE>)
            return memcmp(static_cast<const void*>(&element), static_cast<const void*>(&value), sizeof(TYPE)) == 0;
        else
            return element == value;
    }

    CNode* m_pNodeHead;
    CNode* m_pNodeTail;
    int m_nCount;
    // Freed and not yet used nodes, linked through pNext alone; their pPrev means nothing.
    CNode* m_pNodeFree;
    TBucket* m_pBlocks;
    int m_nBlockSize;
    // While set, removing the last element also frees the blocks.
    bool m_bFreeWhenEmpty;
};

// Gives each list a class of its own with the base's default block size; the constructor is
// explicit so that an int does not turn into a list.
#define QH_DECLARE_LIST(name, TYPE, ARG_TYPE)                                                                      \
    class name : public TList<TYPE, ARG_TYPE> {                                                                    \
    public:                                                                                                        \
        explicit name(int nBlockSize = 10) : TList(nBlockSize) {}                                                  \
    }

QH_DECLARE_LIST(TListWord, WORD, WORD);
QH_DECLARE_LIST(TListUint, UINT, UINT);
QH_DECLARE_LIST(TListDword, DWORD, DWORD);
QH_DECLARE_LIST(TListPtr, void*, void*);
// Elements are kept as TClibStr, while adding and searching take plain text pointers.
QH_DECLARE_LIST(TListStr, TClibStr, const char*);

#undef QH_DECLARE_LIST

// Ordinal lists hold nothing and offer nothing.
#define QH_DECLARE_ORDINAL_LIST(name)                                                                              \
    class name {                                                                                                   \
    public:                                                                                                        \
        explicit name(int) {}                                                                                      \
        ~name() {}                                                                                                 \
    }

// The constructor ignores its argument, and there is no default constructor, so a number must
// still be given.
QH_DECLARE_ORDINAL_LIST(TOrdinalListWord);
QH_DECLARE_ORDINAL_LIST(TOrdinalListDword);
QH_DECLARE_ORDINAL_LIST(TOrdinalListPtr);

#undef QH_DECLARE_ORDINAL_LIST

/*
 * Keeps a tree in one flat list, m_pItems, where an item's id is the address of its list node. The
 * shape lies in three links per item (parent, first child, next sibling) and in m_hRootItem, which
 * starts the chain of top-level items. InsertItem and DeleteItem splice these chains and call the
 * hooks while the item can still be read. The navigation and the walks only follow the links; with
 * no link backwards, finding a previous sibling means walking the chain from its start.
 */
#include "rorezavo/collection/coll_tree.h"

#include "rorezavo/dbgmalloc.h"

#include <cstring>

namespace {

// Null stays null, so an item without text remains distinct from one with an empty text. The copy
// is released with dbg_free.
char* CopyText(const char* lpszText)
{
    return lpszText ? dbg_strdup(lpszText, __FILE__, __LINE__) : nullptr;
}

} // namespace

int TTree::GetCount() const
{
    return m_pItems->GetCount();
}

TTree::tagTREEITEM* TTree::LookupItemById(DWORD_PTR hItem)
{
    // Only 0 and the root are turned away. Any other number is taken as a node's address, so the
    // id must belong to an item that still exists.
    return IsItem(hItem) ? &m_pItems->GetAt(reinterpret_cast<POSITION>(hItem)) : nullptr;
}

const TTree::tagTREEITEM* TTree::LookupItemByIdConst(DWORD_PTR hItem) const
{
    return IsItem(hItem) ? &m_pItems->GetAt(reinterpret_cast<POSITION>(hItem)) : nullptr;
}

DWORD_PTR TTree::FirstChildOf(DWORD_PTR hItem) const
{
    return IsItem(hItem) ? LookupItemByIdConst(hItem)->hFirstChild : m_hRootItem;
}

DWORD_PTR TTree::InsertItem(const char* lpszText, UINT nData, DWORD_PTR hParent, DWORD_PTR hInsertAfter)
{
    // Top-level items store 0 as their parent, so the root is turned into 0 before it is kept.
    if (!IsItem(hParent))
        hParent = 0;
    const DWORD_PTR hFirst = FirstChildOf(hParent);
    DWORD_PTR hPrevious = 0; // the sibling the item goes after; 0 for the first place
    if (hInsertAfter == TVI_LAST) {
        for (DWORD_PTR h = hFirst; h; h = LookupItemById(h)->hNextSibling)
            hPrevious = h;
    } else if (hInsertAfter != TVI_FIRST && hInsertAfter != 0) {
        for (DWORD_PTR h = hFirst; h && !hPrevious; h = LookupItemById(h)->hNextSibling) {
            if (h == hInsertAfter)
                hPrevious = h;
        }
        // An hInsertAfter that is not a child of this parent ends the call before anything is
        // allocated or linked.
        if (!hPrevious)
            return 0;
    }

    tagTREEITEM item = {};
    item.hParent = hParent;
    item.lpszText = CopyText(lpszText);
    item.qwData = nData;
    const POSITION pos = m_pItems->AddTail(item);
    const auto hItem = reinterpret_cast<DWORD_PTR>(pos);
    tagTREEITEM* pItem = LookupItemById(hItem);
    // The link that starts the sibling chain, held by reference so that the top level and the
    // children of an item share the code below.
    DWORD_PTR& hFirstChild = hParent ? LookupItemById(hParent)->hFirstChild : m_hRootItem;
    if (hPrevious) {
        tagTREEITEM* pPrevious = LookupItemById(hPrevious);
        // The new item takes over the rest of the chain before its neighbour points to it. Putting
        // B after A in A, C first makes B lead to C, then A to B; the other way round C would be
        // lost.
        pItem->hNextSibling = pPrevious->hNextSibling;
        pPrevious->hNextSibling = hItem;
    } else {
        pItem->hNextSibling = hFirstChild;
        hFirstChild = hItem;
    }
    // The hook runs once the item is linked, so it can already navigate from it.
    OnInsertItem(hItem, pItem);
    return hItem;
}

bool TTree::DeleteItem(DWORD_PTR hItem)
{
    if (!IsItem(hItem))
        return false;
    tagTREEITEM* pItem = LookupItemById(hItem);
    // The hook sees the item with its text, links and children intact; the children's own hooks
    // follow their parent's.
    OnDeleteItem(hItem, pItem);
    // Each call unlinks the current first child, which moves hFirstChild on until it is 0. The
    // call is virtual, so an override also runs for every descendant.
    while (pItem->hFirstChild)
        DeleteItem(pItem->hFirstChild);
    // phLink addresses the link that leads to the item, be it the parent's hFirstChild,
    // m_hRootItem or a sibling's hNextSibling, so the first sibling needs no special case.
    DWORD_PTR* phLink = pItem->hParent ? &LookupItemById(pItem->hParent)->hFirstChild : &m_hRootItem;
    while (*phLink && *phLink != hItem)
        phLink = &LookupItemById(*phLink)->hNextSibling;
    if (*phLink)
        *phLink = pItem->hNextSibling;
    dbg_free(pItem->lpszText, __FILE__, __LINE__);
    pItem->lpszText = nullptr;
    // The node goes last, because pItem points into it.
    m_pItems->RemoveAt(reinterpret_cast<POSITION>(hItem));
    return true;
}

bool TTree::DeleteChildItems(DWORD_PTR hItem)
{
    if (hItem == 0)
        return false;
    // The root has no node to look up, so its children are removed by clearing the whole tree.
    if (hItem == TVI_ROOT) {
        DeleteAllItems();
        return true;
    }
    tagTREEITEM* pItem = LookupItemById(hItem);
    while (pItem->hFirstChild)
        DeleteItem(pItem->hFirstChild);
    return true;
}

void TTree::DeleteAllItems()
{
    // The list is in order of creation and a parent exists before its children, so its hook runs
    // before theirs. Links are left as they are, since all nodes go together at the end; a hook
    // that looks at an earlier item finds its text already null.
    for (POSITION pos = m_pItems->GetHeadPosition(); pos;) {
        const auto hItem = reinterpret_cast<DWORD_PTR>(pos);
        tagTREEITEM& item = m_pItems->GetNext(pos);
        OnDeleteItem(hItem, &item);
        dbg_free(item.lpszText, __FILE__, __LINE__);
        item.lpszText = nullptr;
    }
    m_hRootItem = 0;
    m_pItems->RemoveAll();
}

DWORD_PTR TTree::GetChildItem(DWORD_PTR hItem) const
{
    // FirstChildOf takes 0 for the root, so 0 has to be stopped here to mean no item.
    if (hItem == 0)
        return 0;
    return FirstChildOf(hItem);
}

DWORD_PTR TTree::GetNextItem(DWORD_PTR hItem) const
{
    return IsItem(hItem) ? LookupItemByIdConst(hItem)->hNextSibling : 0;
}

DWORD_PTR TTree::GetPrevItem(DWORD_PTR hItem) const
{
    if (!IsItem(hItem))
        return 0;
    DWORD_PTR hPrevious = 0;
    // A top-level item has parent 0, for which FirstChildOf gives the top-level chain. The first
    // sibling ends the loop at once and yields 0.
    for (DWORD_PTR h = FirstChildOf(LookupItemByIdConst(hItem)->hParent); h && h != hItem;
         h = LookupItemByIdConst(h)->hNextSibling)
        hPrevious = h;
    return hPrevious;
}

DWORD_PTR TTree::GetParentItem(DWORD_PTR hItem) const
{
    return IsItem(hItem) ? LookupItemByIdConst(hItem)->hParent : 0;
}

DWORD_PTR TTree::GetRootItem(DWORD_PTR hItem) const
{
    if (!IsItem(hItem))
        return 0;
    // Climbs to the top-level ancestor; a top-level item is its own answer.
    while (const DWORD_PTR hParent = LookupItemByIdConst(hItem)->hParent)
        hItem = hParent;
    return hItem;
}

// Takes the last child of the last child and so on down, which is the item that comes last in the
// subtree when parents precede their children. An item without children is returned itself.
DWORD_PTR TTree::LastDescendant(DWORD_PTR hItem) const
{
    for (;;) {
        DWORD_PTR hChild = LookupItemByIdConst(hItem)->hFirstChild;
        if (!hChild)
            return hItem;
        while (const DWORD_PTR hNext = LookupItemByIdConst(hChild)->hNextSibling)
            hChild = hNext;
        hItem = hChild;
    }
}

DWORD_PTR TTree::GetNextItem(DWORD_PTR hItem, UINT nCode) const
{
    if (hItem == 0)
        return 0;
    if (hItem == TVI_ROOT) {
        // The root pseudo-item has no node, so its codes are answered from the top-level chain.
        switch (nCode) {
        case TVGN_CHILD:
        case TVGN_NEXTVISIBLE:
            return m_hRootItem;
        case TVGN_PREVIOUSVISIBLE: {
            DWORD_PTR hLast = m_hRootItem;
            if (!hLast)
                return 0;
            while (const DWORD_PTR hNext = LookupItemByIdConst(hLast)->hNextSibling)
                hLast = hNext;
            return LastDescendant(hLast);
        }
        default:
            return 0;
        }
    }
    const tagTREEITEM* pItem = LookupItemByIdConst(hItem);
    switch (nCode) {
    case TVGN_ROOT:
        return GetRootItem(hItem);
    case TVGN_NEXT:
        return pItem->hNextSibling;
    case TVGN_PREVIOUS:
        return GetPrevItem(hItem);
    case TVGN_PARENT:
        return pItem->hParent;
    case TVGN_CHILD:
        return pItem->hFirstChild;
    case TVGN_NEXTVISIBLE:
        if (pItem->hFirstChild)
            return pItem->hFirstChild;
        // After a leaf comes the next sibling of the nearest ancestor-or-self that has one. With A
        // holding B and C, C holding D, and E after A, the step from D passes C and A and gives E.
        // No expanded state is kept, so every item counts as visible.
        for (DWORD_PTR h = hItem; h; h = LookupItemByIdConst(h)->hParent) {
            if (const DWORD_PTR hNext = LookupItemByIdConst(h)->hNextSibling)
                return hNext;
        }
        return 0;
    case TVGN_PREVIOUSVISIBLE:
        // The reverse step: from E in that tree, the previous sibling is A and its last descendant
        // is D. A first child goes back to its parent.
        if (const DWORD_PTR hPrevious = GetPrevItem(hItem))
            return LastDescendant(hPrevious);
        return pItem->hParent;
    default:
        return 0;
    }
}

const char* TTree::GetItemText(DWORD_PTR hItem) const
{
    // The root and 0 give an empty text, but an item stored without text gives null.
    return IsItem(hItem) ? LookupItemByIdConst(hItem)->lpszText : "";
}

UINT TTree::GetItemData(DWORD_PTR hItem) const
{
    return IsItem(hItem) ? static_cast<UINT>(LookupItemByIdConst(hItem)->qwData) : 0;
}

DWORD_PTR TTree::GetItemExData(DWORD_PTR hItem) const
{
    return IsItem(hItem) ? LookupItemByIdConst(hItem)->qwExData : 0;
}

bool TTree::ItemHasChild(DWORD_PTR hItem) const
{
    return hItem != 0 && FirstChildOf(hItem) != 0;
}

int TTree::GetChildCount(DWORD_PTR hItem) const
{
    if (hItem == 0)
        return 0;
    int nCount = 0;
    for (DWORD_PTR h = FirstChildOf(hItem); h; h = LookupItemByIdConst(h)->hNextSibling)
        ++nCount;
    return nCount;
}

bool TTree::SetItemText(DWORD_PTR hItem, const char* lpszText)
{
    if (!IsItem(hItem))
        return false;
    tagTREEITEM* pItem = LookupItemById(hItem);
    char* lpszCopy = CopyText(lpszText); // before the old one goes: the new text may be the old one
    dbg_free(pItem->lpszText, __FILE__, __LINE__);
    pItem->lpszText = lpszCopy;
    return true;
}

bool TTree::SetItemData(DWORD_PTR hItem, UINT nData)
{
    if (!IsItem(hItem))
        return false;
    LookupItemById(hItem)->qwData = nData;
    return true;
}

UINT TTree::WalkChildren(PFN_WALKTHROUGH pfnCallback, DWORD_PTR dwParam, DWORD_PTR hStart, UINT nValue)
{
    for (DWORD_PTR h = FirstChildOf(hStart); h;) {
        // Read before the call-back, which may delete the item it is given, provided it does not
        // then answer 1.
        const DWORD_PTR hNext = LookupItemByIdConst(h)->hNextSibling;
        UINT nItemValue = nValue; // siblings always start from the walk's own value
        const UINT nCode = pfnCallback(this, h, dwParam, &nItemValue);
        if (nCode == 3)
            return 3;
        // The children start from the value as the call-back left it. A call-back that adds 1 to a
        // start value of 0 hands 1 to the children, while the next sibling gets 0 again.
        if (nCode == 1 && WalkChildren(pfnCallback, dwParam, h, nItemValue) == 3)
            return 3;
        h = hNext;
    }
    return 1;
}

UINT TTree::WalkThrough(PFN_WALKTHROUGH pfnCallback, DWORD_PTR dwParam, DWORD_PTR hStart, UINT nValue)
{
    if (hStart == 0)
        return 1;
    return WalkChildren(pfnCallback, dwParam, hStart, nValue);
}

UINT TTree::WalkThroughWithRoot(PFN_WALKTHROUGH pfnCallback, DWORD_PTR dwParam, DWORD_PTR hStart, UINT nValue)
{
    if (hStart == 0)
        return 1;
    // The start item may be the root pseudo-item, so the call-back must cope with an id that has
    // no node. Here any code but 2 and 3 goes on to the children, with the value the call-back
    // left.
    const UINT nCode = pfnCallback(this, hStart, dwParam, &nValue);
    if (nCode == 3 || nCode == 2)
        return nCode;
    return WalkChildren(pfnCallback, dwParam, hStart, nValue);
}

// The hooks do nothing by default, so a derived class overrides just those it needs.
void TTree::OnInsertItem(DWORD_PTR, tagTREEITEM*) {}

void TTree::OnDeleteItem(DWORD_PTR, tagTREEITEM*) {}

void TTree::OnItemDataEPX(DWORD_PTR, CXMLProfileSection*) {}

#pragma once
// A tree of text items addressed by 64-bit ids, navigated in the manner of a tree control: a root pseudo-item,
// first and last insert positions and navigation codes. An item's id is the address of its node in the item list,
// valid until the item is deleted. Derived classes follow insertions, deletions and the profile exchange of each
// item through the three On... hooks. The constructor, destructor and profile exchange are defined with the profile
// (litexml/coll_tree_epx.cpp), since the virtual table names the exchange: a program that makes a tree links
// qh_litexml.

#include "rorezavo/collection/coll_list.h"

#define TVI_ROOT 0xFFFF0000ULL
#define TVI_FIRST 0xFFFF0001ULL
#define TVI_LAST 0xFFFF0002ULL

// Navigation codes of GetNextItem (id, code).
#define TVGN_ROOT 0
#define TVGN_NEXT 1
#define TVGN_PREVIOUS 2
#define TVGN_PARENT 3
#define TVGN_CHILD 4
#define TVGN_NEXTVISIBLE 5
#define TVGN_PREVIOUSVISIBLE 6

class TTreeItemList;

class TTree {
public:
    struct tagTREEITEM {
        DWORD_PTR hFirstChild;
        DWORD_PTR hParent;      // 0 for a top-level item
        DWORD_PTR hNextSibling;
        char* lpszText;         // the item's own copy, or null
        DWORD_PTR qwExData;     // 0 on insertion; only a derived class changes it
        DWORD_PTR qwData;       // a 32-bit value
    };
    // A walk's call-back: 1 walks the item's children, 3 stops the walk, any other code skips the children.
    typedef UINT (*PFN_WALKTHROUGH)(TTree* pTree, DWORD_PTR hItem, DWORD_PTR dwParam, UINT* pValue);

    TTree();
    virtual ~TTree(); // releases every item without calling the hooks
    TTree(const TTree&) = delete;
    TTree& operator=(const TTree&) = delete;

    int GetCount() const;
    DWORD_PTR InsertItem(const char* lpszText, UINT nData, DWORD_PTR hParent = TVI_ROOT, DWORD_PTR hInsertAfter = TVI_LAST);
    virtual bool DeleteItem(DWORD_PTR hItem);
    virtual bool DeleteChildItems(DWORD_PTR hItem);
    virtual void DeleteAllItems();

    tagTREEITEM* LookupItemById(DWORD_PTR hItem);
    const tagTREEITEM* LookupItemByIdConst(DWORD_PTR hItem) const;
    DWORD_PTR GetChildItem(DWORD_PTR hItem) const;
    DWORD_PTR GetNextItem(DWORD_PTR hItem) const;
    DWORD_PTR GetPrevItem(DWORD_PTR hItem) const;
    DWORD_PTR GetParentItem(DWORD_PTR hItem) const;
    DWORD_PTR GetRootItem(DWORD_PTR hItem) const;
    DWORD_PTR GetNextItem(DWORD_PTR hItem, UINT nCode) const;
    const char* GetItemText(DWORD_PTR hItem) const;
    UINT GetItemData(DWORD_PTR hItem) const;
    DWORD_PTR GetItemExData(DWORD_PTR hItem) const;
    bool ItemHasChild(DWORD_PTR hItem) const;
    int GetChildCount(DWORD_PTR hItem) const;
    bool SetItemText(DWORD_PTR hItem, const char* lpszText);
    bool SetItemData(DWORD_PTR hItem, UINT nData);

    // The subtree below the item (the top-level items for the root): one "ITEM" per child with its text in "TEXT"
    // and its own children nested. Data and extra data are left to OnItemDataEPX.
    virtual bool DoDataEPX(DWORD_PTR hItem, CXMLProfileSection* pSection);

    // 1 when finished, 3 when a call-back stopped the walk; WalkThroughWithRoot also 2 when its first call-back
    // (on the start item itself) answered 2.
    UINT WalkThrough(PFN_WALKTHROUGH pfnCallback, DWORD_PTR dwParam, DWORD_PTR hStart, UINT nValue);
    UINT WalkThroughWithRoot(PFN_WALKTHROUGH pfnCallback, DWORD_PTR dwParam, DWORD_PTR hStart, UINT nValue);

    virtual void OnInsertItem(DWORD_PTR hItem, tagTREEITEM* pItem);
    virtual void OnDeleteItem(DWORD_PTR hItem, tagTREEITEM* pItem);
    virtual void OnItemDataEPX(DWORD_PTR hItem, CXMLProfileSection* pSection);

protected:
    static bool IsItem(DWORD_PTR hItem) { return hItem != 0 && hItem != TVI_ROOT; }
    DWORD_PTR FirstChildOf(DWORD_PTR hItem) const; // of an item, or the first top-level item for 0 and the root
    DWORD_PTR LastDescendant(DWORD_PTR hItem) const;
    UINT WalkChildren(PFN_WALKTHROUGH pfnCallback, DWORD_PTR dwParam, DWORD_PTR hStart, UINT nValue);

    DWORD_PTR m_hRootItem; // the first top-level item
    TTreeItemList* m_pItems;
};

// Tree items cannot go into a profile: storing writes "NotSupport", loading gives an all-zero item.
bool CollDoDataEPXElements(TTree::tagTREEITEM* pElement, CXMLProfileSection* pSection, const char* lpszName);

// The list of tree items, in the order of creation; elements are equal when all their bytes are.
class TTreeItemList : public TList<TTree::tagTREEITEM, const TTree::tagTREEITEM&> {
public:
    explicit TTreeItemList(int nBlockSize = 10) : TList(nBlockSize) {}
};

// The tree's profile exchange, with the constructor and destructor: the tree's virtual table names DoDataEPX, and
// it is emitted beside the destructor, so all three live here, in the library that defines the profile. The rest
// of the tree stays with the containers; a program that makes a tree links this library.

#include "rorezavo/collection/coll_tree.h"
#include "rorezavo/collection/xmlprofile.h"
#include "rorezavo/dbgmalloc.h"

#include <cstring>

TTree::TTree() : m_hRootItem(0), m_pItems(new TTreeItemList(10)) {}

TTree::~TTree()
{
    for (POSITION pos = m_pItems->GetHeadPosition(); pos;)
        dbg_free(m_pItems->GetNext(pos).lpszText, __FILE__, __LINE__);
    delete m_pItems;
}

bool TTree::DoDataEPX(DWORD_PTR hItem, CXMLProfileSection* pSection)
{
    if (pSection->IsStoring()) {
        CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", GetChildCount(hItem));
        POSITION posItem = enumerator.GetPosition();
        for (DWORD_PTR h = hItem ? FirstChildOf(hItem) : 0; h && posItem; h = LookupItemByIdConst(h)->hNextSibling) {
            CXMLProfileSection item = enumerator.GetNext(posItem);
            if (char* lpszText = LookupItemById(h)->lpszText)
                EPX_NChar(&item, "TEXT", lpszText, static_cast<int>(strlen(lpszText)) + 1, "");
            OnItemDataEPX(h, &item);
            DoDataEPX(h, &item);
        }
    } else {
        DeleteChildItems(hItem);
        CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", 0);
        for (POSITION posItem = enumerator.GetPosition(); posItem;) {
            CXMLProfileSection item = enumerator.GetNext(posItem);
            // Texts come through a 4,096-byte buffer: at most 4,095 characters.
            char szText[4096] = {};
            const bool bHasText = item.ReadNChar("TEXT", szText, sizeof szText, nullptr);
            const DWORD_PTR hNew = InsertItem(bHasText ? szText : nullptr, 0, hItem, TVI_LAST);
            OnItemDataEPX(hNew, &item);
            DoDataEPX(hNew, &item);
        }
    }
    return true;
}

bool CollDoDataEPXElements(TTree::tagTREEITEM* pElement, CXMLProfileSection* pSection, const char* lpszName)
{
    char szValue[16] = "NotSupport";
    EPX_NChar(pSection, lpszName ? lpszName : "VALUE", szValue, sizeof szValue, "");
    if (!pSection->IsStoring())
        *pElement = TTree::tagTREEITEM{};
    return true;
}

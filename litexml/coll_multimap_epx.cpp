// The profile exchange of the two-way map, here with the profile it calls rather than with the map, which sits
// below the XML library.

#include "rorezavo/collection/coll_multimap.h"
#include "rorezavo/collection/xmlprofile.h"

bool TMultiMapDwordToDword::DoDataEPX(CXMLProfileSection* pSection)
{
    if (pSection->IsStoring()) {
        CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", m_nCount);
        POSITION posItem = enumerator.GetPosition();
        POSITION pos = GetKeyStartPosition();
        while (pos && posItem) {
            DWORD key = 0, value = 0;
            GetNextKeyAssoc(pos, key, value);
            CXMLProfileSection item = enumerator.GetNext(posItem);
            EPX_Uint(&item, "KEY", key, 0);
            EPX_Uint(&item, "VALUE", value, 0);
        }
    } else {
        RemoveAll();
        CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", 0);
        for (POSITION posItem = enumerator.GetPosition(); posItem;) {
            CXMLProfileSection item = enumerator.GetNext(posItem);
            DWORD key = 0, value = 0;
            EPX_Uint(&item, "KEY", key, 0);
            EPX_Uint(&item, "VALUE", value, 0);
            SetAt(key, value);
        }
    }
    return true;
}

#pragma once
// A two-way map of 32-bit keys to 32-bit values: one value per key, and the keys of a value found through the
// value's group. A group is walked from its head (the first key given the value, or the key that took the head's
// place) and then from the most recently added key to the oldest.

#include "rorezavo/collection/coll.h"

class TMultiMapDwordToDword {
public:
    struct CAssoc {
        CAssoc* pNext;       // next entry of the key bucket
        CAssoc* pNextValue;  // next group head of the value bucket (while this entry heads its group)
        CAssoc* pNextGroup;  // next entry of the value group
        DWORD key;
        DWORD value;
    };

    explicit TMultiMapDwordToDword(int nBlockSize = 10, UINT nKeyShift = 0, UINT nValueShift = 0);
    ~TMultiMapDwordToDword();
    TMultiMapDwordToDword(const TMultiMapDwordToDword&) = delete;
    TMultiMapDwordToDword& operator=(const TMultiMapDwordToDword&) = delete;

    int GetCount() const { return m_nCount; }
    void InitHashTable(UINT nHashSize, bool bAllocNow = true);
    bool SetAt(DWORD key, DWORD value); // true when the key was present before
    bool Lookup(DWORD key, DWORD& rValue) const;
    CAssoc* GetAssocAtByKey(DWORD key, UINT& nHash) const;
    CAssoc* GetAssocAtByValue(DWORD value, UINT& nHash) const; // the head of the value's group
    bool RemoveKey(DWORD key);
    void RemoveAll();
    void FreeAssoc(CAssoc* pAssoc); // does not unlink the entry

    POSITION GetKeyStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
    void GetNextKeyAssoc(POSITION& rNextPosition, DWORD& rKey, DWORD& rValue) const;
    POSITION GetValueStartPosition(DWORD value) const;
    void GetNextValueAssoc(POSITION& rNextPosition, DWORD& rKey) const;

    bool DoDataEPX(CXMLProfileSection* pSection); // defined with the profile (litexml/coll_multimap_epx.cpp)

protected:
    UINT KeyBucket(DWORD key) const { return (key >> (m_nKeyShift & 31)) % m_nHashTableSize; }
    UINT ValueBucket(DWORD value) const { return (value >> (m_nValueShift & 31)) % m_nHashTableSize; }
    CAssoc* NewAssoc();
    // Takes the entry out of its value group; false when the group has no head (a broken structure).
    bool LeaveGroup(CAssoc* pAssoc, int nReportLine);

    CAssoc** m_pKeyHashTable;
    CAssoc** m_pValueHashTable;
    UINT m_nHashTableSize;
    UINT m_nKeyShift;
    UINT m_nValueShift;
    int m_nCount;
    CAssoc* m_pFreeList;
    TBucket* m_pBlocks;
    int m_nBlockSize;
    bool m_bFreeWhenEmpty;
};

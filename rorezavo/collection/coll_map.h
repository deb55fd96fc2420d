/*
 * Finds a key by reducing its hash to a bucket number and walking that bucket's chain of entries.
 * GetAssocAt does this for the lookups and for SetAt and Insert, and hands the bucket number back
 * even on a miss, so that AddAssoc can link a new entry without hashing again. The table is
 * allocated on the first addition unless InitHashTable did it earlier. RemoveKey unlinks an entry
 * before FreeAssoc recycles it, and removing the last one frees table and blocks through
 * RemoveAll. Since the table does not grow, chains lengthen as the count rises, so a large map
 * needs a suitable size set beforehand.
 */
#pragma once
// Hash maps: one value per key, a fixed bucket table (17 buckets unless InitHashTable chooses another count) that
// never grows, entries from node blocks recycled through a free chain. A walk visits the buckets in ascending
// order and, within a bucket, the entries from the newest to the oldest.

#include "rorezavo/collection/coll.h"
#include "rorezavo/collection/xmlprofile.h"

#include <cstdlib>
#include <type_traits>

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class TMap {
public:
    struct CAssoc {
        // The next entry of the same bucket, or of the free chain once the entry has been freed.
        CAssoc* pNext;
        KEY key;
        VALUE value;
    };

    // A block size below 1 becomes 1, so that a new block in NewAssoc always yields an entry.
    explicit TMap(int nBlockSize = 10, UINT nKeyShift = 0)
        : m_pHashTable(nullptr), m_nHashTableSize(17), m_nKeyShift(nKeyShift), m_nCount(0), m_pFreeList(nullptr),
          m_pBlocks(nullptr), m_nBlockSize(nBlockSize < 1 ? 1 : nBlockSize), m_bFreeWhenEmpty(true)
    {
    }
    ~TMap() { RemoveAll(); }
    // A copy would share the table and the blocks, and both maps would free them.
    TMap(const TMap&) = delete;
    TMap& operator=(const TMap&) = delete;

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    // For a map with entries this is only a marker, not an entry address; the first GetNextAssoc
    // call searches for the first used bucket. An empty map gives null, so a loop on the position
    // does not start.
    POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
    UINT GetHashTableSize() const { return m_nHashTableSize; }

    // Meant for an empty map: the entries of a discarded table are not moved.
    void InitHashTable(UINT nHashSize, bool bAllocNow = true)
    {
        free(m_pHashTable);
        m_pHashTable = nullptr;
        // Without immediate allocation only the size is recorded, and AddAssoc creates the table
        // when it is first needed.
        if (bAllocNow)
            AllocHashTable(nHashSize);
        // The size is the divisor that picks the bucket, so it must not be 0. It survives
        // RemoveAll, so a map that was emptied gets a table of the same size again.
        m_nHashTableSize = nHashSize;
    }

    bool Lookup(ARG_KEY key, VALUE& rValue) const
    {
        UINT nHash;
        const CAssoc* pAssoc = GetAssocAt(key, nHash);
        if (!pAssoc)
            return false;
        // Written only on a hit; after a miss the caller's variable keeps what it had.
        rValue = pAssoc->value;
        return true;
    }

    VALUE GetValueAt(ARG_KEY key) const
    {
        UINT nHash;
        const CAssoc* pAssoc = GetAssocAt(key, nHash);
        // A missing key gives a default value, which looks the same as a stored zero; Lookup tells
        // the two apart.
        return pAssoc ? pAssoc->value : VALUE();
    }

    CAssoc* GetAssocAt(ARG_KEY key, UINT& nHash) const
    {
        // Set before the check for a missing table, because the adding methods use the bucket
        // number after a miss. It stays right when AddAssoc allocates the table, as that uses the
        // same size.
        nHash = coll::HashKey(key, m_nKeyShift) % m_nHashTableSize;
        if (!m_pHashTable)
            return nullptr;
        for (CAssoc* pAssoc = m_pHashTable[nHash]; pAssoc; pAssoc = pAssoc->pNext) {
            if (coll::EqualKeys(pAssoc->key, key))
                return pAssoc;
        }
        return nullptr;
    }

    // The value by value; an absent key is first added with a zero value.
    VALUE operator[](ARG_KEY key) { return Insert(key)->value; }

    // True when the key was present (its value replaced), false when it was added.
    bool SetAt(ARG_KEY key, ARG_VALUE newValue)
    {
        UINT nHash;
        if (CAssoc* pAssoc = GetAssocAt(key, nHash)) {
            pAssoc->value = newValue;
            return true;
        }
        CAssoc* pAssoc = AddAssoc(key, nHash);
        pAssoc->value = newValue;
        return false;
    }

    bool RemoveKey(ARG_KEY key)
    {
        if (!m_pHashTable)
            return false;
        // Points at the link that leads to the current entry, first the bucket slot and then the
        // pNext of the entry before. Removing B from A, B, C thus writes C into A's pNext, and
        // removing A writes B into the slot, with no special case.
        CAssoc** ppAssocPrev = &m_pHashTable[coll::HashKey(key, m_nKeyShift) % m_nHashTableSize];
        for (CAssoc* pAssoc = *ppAssocPrev; pAssoc; pAssoc = pAssoc->pNext) {
            if (coll::EqualKeys(pAssoc->key, key)) {
                *ppAssocPrev = pAssoc->pNext;
                // The entry must be unlinked by now, since freeing the last one runs RemoveAll
                // over the table. That may also free the slot ppAssocPrev points to, so the method
                // returns without touching either pointer again.
                FreeAssoc(pAssoc);
                return true;
            }
            ppAssocPrev = &pAssoc->pNext;
        }
        return false;
    }

    void RemoveAll()
    {
        if (m_pHashTable) {
            // The entries are reached through the table and live in the blocks, so they are
            // destroyed first and both kinds of memory are freed afterwards.
            for (UINT nHash = 0; nHash < m_nHashTableSize; ++nHash) {
                for (CAssoc* pAssoc = m_pHashTable[nHash]; pAssoc; pAssoc = pAssoc->pNext) {
                    coll::DestructElement(&pAssoc->key);
                    coll::DestructElement(&pAssoc->value);
                }
            }
        }
        free(m_pHashTable);
        // Null makes searches miss and lets the next addition allocate a table again.
        m_pHashTable = nullptr;
        m_nCount = 0;
        m_pFreeList = nullptr;
        if (m_pBlocks)
            m_pBlocks->FreeDataChain();
        m_pBlocks = nullptr;
    }

    // Returns the entry at the position and moves the position to the one after it, or to null at
    // the end. The position must not be null on entry. As the successor is fixed before returning,
    // the caller may remove the key just returned, but removing the successor would leave the
    // position dangling.
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const
    {
        auto* pAssocRet = reinterpret_cast<CAssoc*>(rNextPosition);
        if (rNextPosition == BEFORE_START_POSITION) {
            // The marker is not an address, so it is replaced by the head of the first used
            // bucket.
            pAssocRet = nullptr;
            for (UINT nBucket = 0; m_pHashTable && nBucket < m_nHashTableSize && !pAssocRet; ++nBucket)
                pAssocRet = m_pHashTable[nBucket];
            // Nothing to return: the walk ends and rKey and rValue are left as they were.
            if (!pAssocRet) {
                rNextPosition = nullptr;
                return;
            }
        }
        CAssoc* pAssocNext = pAssocRet->pNext;
        if (!pAssocNext) {
            // At the end of a chain the search goes on from the bucket after the entry's own. If
            // the entry was the last in bucket 2 and the next used bucket is 5, buckets 3 and 4
            // are passed over; after bucket 16 of 17 the position becomes null.
            for (UINT nBucket = coll::HashKey(pAssocRet->key, m_nKeyShift) % m_nHashTableSize + 1;
                 nBucket < m_nHashTableSize && !pAssocNext; ++nBucket)
                pAssocNext = m_pHashTable[nBucket];
        }
        rNextPosition = reinterpret_cast<POSITION>(pAssocNext);
        rKey = pAssocRet->key;
        rValue = pAssocRet->value;
    }

    // Gives an entry with fresh key and value that is counted but in no bucket yet; AddAssoc sets
    // the key and links it.
    CAssoc* NewAssoc()
    {
        if (!m_pFreeList) {
            TBucket* pNewBlock = TBucket::Create(m_pBlocks, static_cast<UINT>(m_nBlockSize), sizeof(CAssoc));
            auto* pAssoc = static_cast<CAssoc*>(pNewBlock->data()) + m_nBlockSize - 1;
            // Runs from the last entry of the block to the first, so that the free chain starts at
            // the lowest address.
            for (int i = m_nBlockSize - 1; i >= 0; --i, --pAssoc) {
                pAssoc->pNext = m_pFreeList;
                m_pFreeList = pAssoc;
            }
        }
        CAssoc* pAssoc = m_pFreeList;
        m_pFreeList = m_pFreeList->pNext;
        ++m_nCount;
        coll::ConstructElement(&pAssoc->key);
        coll::ConstructElement(&pAssoc->value);
        // Until here the field still held the link of the free chain.
        pAssoc->pNext = nullptr;
        return pAssoc;
    }

    // Does not touch the bucket chain; the caller must have unlinked the entry.
    void FreeAssoc(CAssoc* pAssoc)
    {
        coll::DestructElement(&pAssoc->key);
        coll::DestructElement(&pAssoc->value);
        pAssoc->pNext = m_pFreeList;
        m_pFreeList = pAssoc;
        --m_nCount;
        if (m_nCount == 0 && m_bFreeWhenEmpty)
            RemoveAll();
    }

    // Entries become "ITEM" children with "KEY" and "VALUE" attributes, in walk order; loading replaces the
    // contents, a later ITEM with the same key winning.
    bool DoDataEPX(CXMLProfileSection* pSection)
    {
        if (pSection->IsStoring()) {
            CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", m_nCount);
            POSITION posItem = enumerator.GetPosition();
            POSITION pos = GetStartPosition();
            while (pos && posItem) {
                // Filled by copy from the entry, so what is passed on to the item is not the map's
                // own key or value.
                KEY key = KEY();
                VALUE value = VALUE();
                GetNextAssoc(pos, key, value);
                CXMLProfileSection item = enumerator.GetNext(posItem);
                CollDoDataEPXElements(&key, &item, "KEY");
                CollDoDataEPXElements(&value, &item, "VALUE");
            }
        } else {
            RemoveAll();
            CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", 0);
            for (POSITION posItem = enumerator.GetPosition(); posItem;) {
                CXMLProfileSection item = enumerator.GetNext(posItem);
                // Made anew for each item, so nothing is carried over from the item before.
                KEY key = KEY();
                VALUE value = VALUE();
                CollDoDataEPXElements(&key, &item, "KEY");
                CollDoDataEPXElements(&value, &item, "VALUE");
                // Adding puts an entry at the head of its bucket, so a bucket stored as C, B, A
                // and loaded in that order into the same table size is walked as A, B, C
                // afterwards.
                SetAt(key, value);
            }
        }
        return true;
    }

protected:
    void AllocHashTable(UINT nHashSize)
    {
        // calloc zeroes the slots, and a null slot is an empty bucket.
        m_pHashTable = static_cast<CAssoc**>(calloc(nHashSize, sizeof(CAssoc*)));
        if (!m_pHashTable)
            coll::ReportAllocationFailure("collection/clibtempl", 283, "m_pHashTable!=NULL");
    }

    // For a key known to be absent, with the bucket number GetAssocAt has just given; there is no
    // check for a duplicate here.
    CAssoc* AddAssoc(ARG_KEY key, UINT nHash)
    {
        if (!m_pHashTable)
            AllocHashTable(m_nHashTableSize);
        CAssoc* pAssoc = NewAssoc();
        pAssoc->key = key;
        // Linking at the head takes constant time and is what makes a walk meet the newest entry
        // of a bucket first.
        pAssoc->pNext = m_pHashTable[nHash];
        m_pHashTable[nHash] = pAssoc;
        return pAssoc;
    }

    // Finds or adds, so reading a missing key through operator[] makes the map grow by one entry.
    CAssoc* Insert(ARG_KEY key)
    {
        UINT nHash;
        if (CAssoc* pAssoc = GetAssocAt(key, nHash))
            return pAssoc;
        return AddAssoc(key, nHash);
    }

    // Null while the map has never been filled or has been emptied.
    CAssoc** m_pHashTable;
    UINT m_nHashTableSize;
    // Handed to coll::HashKey wherever a bucket is computed; changing it with entries present
    // would send searches to the wrong buckets.
    UINT m_nKeyShift;
    int m_nCount;
    CAssoc* m_pFreeList;
    TBucket* m_pBlocks;
    int m_nBlockSize;
    bool m_bFreeWhenEmpty;
};

// The map family. Text keys are given as texts and kept as TClibStr copies.

#define QH_DECLARE_MAP(name, KEY, ARG_KEY, VALUE, ARG_VALUE)                                                        \
    class name : public TMap<KEY, ARG_KEY, VALUE, ARG_VALUE> {                                                     \
    public:                                                                                                        \
        explicit name(int nBlockSize = 10, UINT nKeyShift = 0) : TMap(nBlockSize, nKeyShift) {}                    \
    }

QH_DECLARE_MAP(TMapWordToDword, WORD, WORD, DWORD, DWORD);
QH_DECLARE_MAP(TMapWordToPtr, WORD, WORD, void*, void*);
QH_DECLARE_MAP(TMapDwordToDword, DWORD, DWORD, DWORD, DWORD);
QH_DECLARE_MAP(TMapDwordToPtr, DWORD, DWORD, void*, void*);
QH_DECLARE_MAP(TMapDwordPtrToDword, DWORD_PTR, DWORD_PTR, DWORD, DWORD);
QH_DECLARE_MAP(TMapDwordPtrToPtr, DWORD_PTR, DWORD_PTR, void*, void*);
QH_DECLARE_MAP(TMapPtrToPtr, void*, void*, void*, void*);
QH_DECLARE_MAP(TMapPtrToDword, void*, void*, DWORD, DWORD);
QH_DECLARE_MAP(TMapStringToDword, TClibStr, const char*, DWORD, DWORD);
QH_DECLARE_MAP(TMapStringToPtr, TClibStr, const char*, void*, void*);

#undef QH_DECLARE_MAP

// Values are texts too: GetValueAt and operator[] give the value's text.
class TMapStringToString : public TMap<TClibStr, const char*, TClibStr, const char*> {
public:
    explicit TMapStringToString(int nBlockSize = 10, UINT nKeyShift = 0) : TMap(nBlockSize, nKeyShift) {}

    // Hides the base method, which returns a TClibStr copy. The pointer here leads into the stored
    // value instead, so it must not be used after that value is replaced or the key removed. A
    // missing key gives null, unlike an empty text.
    const char* GetValueAt(const char* key) const
    {
        UINT nHash;
        const CAssoc* pAssoc = GetAssocAt(key, nHash);
        return pAssoc ? pAssoc->value.c_str() : nullptr;
    }
    // An absent key is added first, so the result comes from a stored entry.
    const char* operator[](const char* key) { return Insert(key)->value.c_str(); }
};

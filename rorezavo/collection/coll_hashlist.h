/*
 * Keeps a set of keys as entries chained from a table of bucket heads. A key is hashed, reduced
 * modulo the table size and searched for in that one chain; an insert that finds nothing takes an
 * entry from the free list and links it at the chain's head. Removal unlinks the entry and puts it
 * back on the free list. Entries live inside node blocks, so they are released only together, by
 * RemoveAll, which by default also runs when the last key goes. The table is allocated on the
 * first insert unless InitHashTable did so earlier.
 */
#pragma once
// Hash sets: each key at most once, a fixed bucket table (17 buckets unless InitHashTable chooses another count),
// entries from node blocks. A walk visits the buckets in ascending order and, within a bucket, the keys from the
// newest to the oldest.

#include "rorezavo/collection/coll.h"
#include "rorezavo/collection/xmlprofile.h"

#include <cstdlib>

template <class KEY>
class THashList {
public:
    struct CAssoc {
        CAssoc* pNext;
        KEY key;
    };

    // A block size below 1 is raised to 1, because NewAssoc relies on a new block yielding at
    // least one entry.
    explicit THashList(int nBlockSize = 10, UINT nKeyShift = 0)
        : m_pHashTable(nullptr), m_nHashTableSize(17), m_nKeyShift(nKeyShift), m_nCount(0), m_pFreeList(nullptr),
          m_pBlocks(nullptr), m_nBlockSize(nBlockSize < 1 ? 1 : nBlockSize), m_bFreeWhenEmpty(true)
    {
    }
    ~THashList() { RemoveAll(); }
    THashList(const THashList&) = delete;
    THashList& operator=(const THashList&) = delete;

    int GetCount() const { return m_nCount; }
    // A set with keys starts at a marker, not at an entry; the first GetNextAssoc call does the
    // search for the first used bucket. An empty set gives null, so a loop on the position never
    // starts.
    POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
    UINT GetHashTableSize() const { return m_nHashTableSize; }
    // Off: the table and entry blocks stay when the last key goes (RemoveAll still frees them), for a set that
    // empties and refills all the time.
    void SetFreeWhenEmpty(bool bFree) { m_bFreeWhenEmpty = bFree; }

    // Call this on an empty set and with a size above 0: the old table is dropped without
    // relinking its entries, and each lookup divides by the size. Without bAllocNow only the size
    // is recorded, and InsertKey allocates the table later.
    void InitHashTable(UINT nHashSize, bool bAllocNow = true)
    {
        free(m_pHashTable);
        m_pHashTable = nullptr;
        if (bAllocNow)
            AllocHashTable(nHashSize);
        m_nHashTableSize = nHashSize;
    }

    // Spreads the entries over a table of nHashSize buckets; the entries themselves stay. Nothing changes when the
    // new table cannot be had.
    void RehashTable(UINT nHashSize)
    {
        if (nHashSize == 0)
            return;
        CAssoc** pOldTable = m_pHashTable;
        UINT nOldSize = m_nHashTableSize;
        auto** pTable = static_cast<CAssoc**>(calloc(nHashSize, sizeof(CAssoc*)));
        if (!pTable)
            return;
        for (UINT nBucket = 0; pOldTable && nBucket < nOldSize; ++nBucket) {
            for (CAssoc* pAssoc = pOldTable[nBucket]; pAssoc;) {
                // The link is saved before the entry joins its new chain, which overwrites it. For
                // integer keys with shift 0, 3 and 20 share bucket 3 of 17 but part into buckets 3
                // and 20 of 31.
                CAssoc* pNext = pAssoc->pNext;
                UINT nHash = coll::HashKey(pAssoc->key, m_nKeyShift) % nHashSize;
                pAssoc->pNext = pTable[nHash];
                pTable[nHash] = pAssoc;
                pAssoc = pNext;
            }
        }
        free(pOldTable);
        m_pHashTable = pTable;
        m_nHashTableSize = nHashSize;
    }

    // The key's entry; a present key changes nothing.
    CAssoc* InsertKey(KEY key)
    {
        UINT nHash;
        // The search also leaves the bucket number in nHash for the linking below. It stays valid
        // when the table is allocated in between, since the size does not change.
        if (CAssoc* pAssoc = GetAssocAt(key, nHash))
            return pAssoc;
        if (!m_pHashTable)
            AllocHashTable(m_nHashTableSize);
        CAssoc* pAssoc = NewAssoc();
        pAssoc->key = key;
        pAssoc->pNext = m_pHashTable[nHash];
        m_pHashTable[nHash] = pAssoc;
        return pAssoc;
    }

    bool Lookup(KEY key) const
    {
        UINT nHash;
        return GetAssocAt(key, nHash) != nullptr;
    }
    bool operator[](KEY key) const { return Lookup(key); }

    // Sets nHash even when there is no table yet, because InsertKey needs the bucket after a
    // failed search.
    CAssoc* GetAssocAt(KEY key, UINT& nHash) const
    {
        nHash = coll::HashKey(key, m_nKeyShift) % m_nHashTableSize;
        if (!m_pHashTable)
            return nullptr;
        for (CAssoc* pAssoc = m_pHashTable[nHash]; pAssoc; pAssoc = pAssoc->pNext) {
            if (pAssoc->key == key)
                return pAssoc;
        }
        return nullptr;
    }

    bool RemoveKey(KEY key)
    {
        if (!m_pHashTable)
            return false;
        // Points at the link that leads to the current entry, first the bucket head and then the
        // previous entry's pNext, so removing the first entry needs no special case.
        CAssoc** ppAssocPrev = &m_pHashTable[coll::HashKey(key, m_nKeyShift) % m_nHashTableSize];
        for (CAssoc* pAssoc = *ppAssocPrev; pAssoc; pAssoc = pAssoc->pNext) {
            if (pAssoc->key == key) {
                *ppAssocPrev = pAssoc->pNext;
                // The entry must be unlinked by now: FreeAssoc reuses its pNext for the free list
                // and may release the table and all blocks. Nothing here touches either
                // afterwards.
                FreeAssoc(pAssoc);
                return true;
            }
            ppAssocPrev = &pAssoc->pNext;
        }
        return false;
    }

    // Frees entries by block and runs no key destructors, so KEY must be a type that needs none.
    // The table size is kept, and the next insert allocates a table of that size.
    void RemoveAll()
    {
        free(m_pHashTable);
        m_pHashTable = nullptr;
        m_nCount = 0;
        m_pFreeList = nullptr;
        if (m_pBlocks)
            m_pBlocks->FreeDataChain();
        m_pBlocks = nullptr;
    }

    // Returns the key at the position and moves the position on to the following entry, or to null
    // at the end. The position must not be null on entry. As the successor is found beforehand,
    // the returned key may be removed during a walk; removing the key the position refers to, or
    // rehashing, breaks the walk.
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey) const
    {
        auto* pAssocRet = reinterpret_cast<CAssoc*>(rNextPosition);
        if (rNextPosition == BEFORE_START_POSITION) {
            pAssocRet = nullptr;
            for (UINT nBucket = 0; m_pHashTable && nBucket < m_nHashTableSize && !pAssocRet; ++nBucket)
                pAssocRet = m_pHashTable[nBucket];
            if (!pAssocRet) {
                rNextPosition = nullptr;
                return;
            }
        }
        CAssoc* pAssocNext = pAssocRet->pNext;
        // When the chain ends, the search goes on from the bucket after this key's own. With 17
        // buckets and shift 0, key 20 lies in bucket 3, so it resumes at 4.
        for (UINT nBucket = coll::HashKey(pAssocRet->key, m_nKeyShift) % m_nHashTableSize + 1;
             !pAssocNext && nBucket < m_nHashTableSize; ++nBucket)
            pAssocNext = m_pHashTable[nBucket];
        rNextPosition = reinterpret_cast<POSITION>(pAssocNext);
        rKey = pAssocRet->key;
    }

    // The entry comes back already counted but in no chain; the caller must set its key and link
    // it.
    CAssoc* NewAssoc()
    {
        if (!m_pFreeList) {
            TBucket* pNewBlock = TBucket::Create(m_pBlocks, static_cast<UINT>(m_nBlockSize), sizeof(CAssoc));
            auto* pAssoc = static_cast<CAssoc*>(pNewBlock->data()) + m_nBlockSize - 1;
            // Units are pushed from last to first, so the free list hands them out in ascending
            // address order: with 10 units, unit 9 goes in first and unit 0 ends up as the head.
            for (int i = m_nBlockSize - 1; i >= 0; --i, --pAssoc) {
                pAssoc->pNext = m_pFreeList;
                m_pFreeList = pAssoc;
            }
        }
        CAssoc* pAssoc = m_pFreeList;
        m_pFreeList = m_pFreeList->pNext;
        ++m_nCount;
        pAssoc->key = KEY();
        pAssoc->pNext = nullptr;
        return pAssoc;
    }

    // Expects an entry that is already out of its bucket chain. When the count reaches 0 and
    // freeing is on, the block holding pAssoc goes too, so the pointer must not be used after the
    // call.
    void FreeAssoc(CAssoc* pAssoc)
    {
        pAssoc->key = KEY();
        pAssoc->pNext = m_pFreeList;
        m_pFreeList = pAssoc;
        --m_nCount;
        if (m_nCount == 0 && m_bFreeWhenEmpty)
            RemoveAll();
    }

    // One "ITEM" child per key, in walk order, the key in its "KEY" attribute; loading replaces the contents.
    bool DoDataEPX(CXMLProfileSection* pSection)
    {
        if (pSection->IsStoring()) {
            CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", m_nCount);
            POSITION posItem = enumerator.GetPosition();
            POSITION pos = GetStartPosition();
            while (pos && posItem) {
                KEY key = KEY();
                GetNextAssoc(pos, key);
                CXMLProfileSection item = enumerator.GetNext(posItem);
                CollDoDataEPXElements(&key, &item, "KEY");
            }
        } else {
            RemoveAll();
            CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", 0);
            for (POSITION posItem = enumerator.GetPosition(); posItem;) {
                CXMLProfileSection item = enumerator.GetNext(posItem);
                KEY key = KEY();
                CollDoDataEPXElements(&key, &item, "KEY");
                // Going through InsertKey keeps keys unique: a key that occurs twice in the
                // profile is stored once.
                InsertKey(key);
            }
        }
        return true;
    }

protected:
    void AllocHashTable(UINT nHashSize)
    {
        m_pHashTable = static_cast<CAssoc**>(calloc(nHashSize, sizeof(CAssoc*)));
        if (!m_pHashTable)
            coll::ReportAllocationFailure("collection/coll_hashlist", 178, "m_pHashTable!=NULL");
    }

    // Bucket heads; null while no table is allocated, which lookups and removals treat as an empty
    // set.
    CAssoc** m_pHashTable;
    UINT m_nHashTableSize;
    // Low bits of an integer key dropped before the modulo: with shift 1, keys 8 and 9 both give 4
    // and share a bucket. Pointer keys ignore it.
    UINT m_nKeyShift;
    int m_nCount;
    CAssoc* m_pFreeList;
    TBucket* m_pBlocks;
    int m_nBlockSize;
    bool m_bFreeWhenEmpty;
};

#define QH_DECLARE_HASHLIST(name, KEY)                                                                             \
    class name : public THashList<KEY> {                                                                           \
    public:                                                                                                        \
        explicit name(int nBlockSize = 10, UINT nKeyShift = 0) : THashList(nBlockSize, nKeyShift) {}               \
    }

QH_DECLARE_HASHLIST(THashListWord, WORD);
QH_DECLARE_HASHLIST(THashListDword, DWORD);
QH_DECLARE_HASHLIST(THashListPtr, void*);

#undef QH_DECLARE_HASHLIST

/*
 * Keeps every entry reachable from two sides: by key through the key table and pNext, and by value
 * through a group of entries that share it, linked by pNextGroup. Only the head of a group stands
 * in the value table, chained by pNextValue, so a value bucket holds one entry per distinct value.
 * SetAt and RemoveKey call LeaveGroup while the entry still holds its old value, since that value
 * is how the group is found. Both tables are allocated together and have the same size. Removing
 * the last entry releases tables and blocks.
 */
#include "rorezavo/collection/coll_multimap.h"

#include "rorezavo/clibdebug.h"

#include <cstdlib>

// Allocates nothing; the first SetAt creates both tables with 17 buckets unless InitHashTable has
// chosen another size.
TMultiMapDwordToDword::TMultiMapDwordToDword(int nBlockSize, UINT nKeyShift, UINT nValueShift)
    : m_pKeyHashTable(nullptr), m_pValueHashTable(nullptr), m_nHashTableSize(17), m_nKeyShift(nKeyShift),
      m_nValueShift(nValueShift), m_nCount(0), m_pFreeList(nullptr), m_pBlocks(nullptr),
      m_nBlockSize(nBlockSize < 1 ? 1 : nBlockSize), m_bFreeWhenEmpty(true)
{
}

TMultiMapDwordToDword::~TMultiMapDwordToDword()
{
    RemoveAll();
}

// Drops both tables without moving entries into the new ones, so it belongs before the first
// SetAt. The size is a divisor in KeyBucket and ValueBucket and must not be 0.
void TMultiMapDwordToDword::InitHashTable(UINT nHashSize, bool bAllocNow)
{
    free(m_pKeyHashTable);
    free(m_pValueHashTable);
    m_pKeyHashTable = nullptr;
    m_pValueHashTable = nullptr;
    if (bAllocNow) {
        m_pKeyHashTable = static_cast<CAssoc**>(calloc(nHashSize, sizeof(CAssoc*)));
        if (!m_pKeyHashTable)
            coll::ReportAllocationFailure("collection/coll_multimap", 326, "m_pKeyHashTable!=NULL");
        m_pValueHashTable = static_cast<CAssoc**>(calloc(nHashSize, sizeof(CAssoc*)));
        if (!m_pValueHashTable)
            coll::ReportAllocationFailure("collection/coll_multimap", 329, "m_pValueHashTable!=NULL");
    }
    m_nHashTableSize = nHashSize;
}

TMultiMapDwordToDword::CAssoc* TMultiMapDwordToDword::GetAssocAtByKey(DWORD key, UINT& nHash) const
{
    // With 17 buckets and no shift, keys 3 and 20 both land in bucket 3, which is why the loop
    // below still compares the key itself. The number is set even when there is no table.
    nHash = KeyBucket(key);
    if (!m_pKeyHashTable)
        return nullptr;
    for (CAssoc* pAssoc = m_pKeyHashTable[nHash]; pAssoc; pAssoc = pAssoc->pNext) {
        if (pAssoc->key == key)
            return pAssoc;
    }
    return nullptr;
}

TMultiMapDwordToDword::CAssoc* TMultiMapDwordToDword::GetAssocAtByValue(DWORD value, UINT& nHash) const
{
    nHash = ValueBucket(value);
    if (!m_pValueHashTable)
        return nullptr;
    // Follows pNextValue, which links group heads only, so a match is the head and the other keys
    // follow from its pNextGroup.
    for (CAssoc* pAssoc = m_pValueHashTable[nHash]; pAssoc; pAssoc = pAssoc->pNextValue) {
        if (pAssoc->value == value)
            return pAssoc;
    }
    return nullptr;
}

bool TMultiMapDwordToDword::Lookup(DWORD key, DWORD& rValue) const
{
    UINT nHash;
    const CAssoc* pAssoc = GetAssocAtByKey(key, nHash);
    if (!pAssoc)
        return false;
    rValue = pAssoc->value;
    return true;
}

TMultiMapDwordToDword::CAssoc* TMultiMapDwordToDword::NewAssoc()
{
    if (!m_pFreeList) {
        TBucket* pNewBlock = TBucket::Create(m_pBlocks, static_cast<UINT>(m_nBlockSize), sizeof(CAssoc));
        auto* pAssoc = static_cast<CAssoc*>(pNewBlock->data()) + m_nBlockSize - 1;
        // Threads the new block back to front, so that entries are handed out from its lowest
        // address upwards.
        for (int i = m_nBlockSize - 1; i >= 0; --i, --pAssoc) {
            pAssoc->pNextValue = nullptr;
            pAssoc->pNextGroup = nullptr;
            pAssoc->pNext = m_pFreeList;
            m_pFreeList = pAssoc;
        }
    }
    CAssoc* pAssoc = m_pFreeList;
    // The free chain must move on before the entry is reset below, because the reset wipes pNext.
    m_pFreeList = m_pFreeList->pNext;
    ++m_nCount;
    *pAssoc = CAssoc{};
    return pAssoc;
}

// Needs the value the entry had when it joined the group. The entry stays in its key bucket, and
// nReportLine serves only to label the report.
bool TMultiMapDwordToDword::LeaveGroup(CAssoc* pAssoc, int nReportLine)
{
    UINT nValueHash;
    CAssoc* pAssocValue = GetAssocAtByValue(pAssoc->value, nValueHash);
    if (!pAssocValue) {
        clibReportVerify("collection/coll_multimap", nReportLine, "pAssocValue!=NULL");
        return false;
    }
    if (pAssocValue != pAssoc) {
        // Not the head: its predecessor in the group takes its group link.
        CAssoc* pPrev = pAssocValue;
        while (pPrev->pNextGroup && pPrev->pNextGroup != pAssoc)
            pPrev = pPrev->pNextGroup;
        if (pPrev->pNextGroup == pAssoc)
            pPrev->pNextGroup = pAssoc->pNextGroup;
    } else {
        // The head: its group successor takes its place in the value chain, or the chain skips it.
        CAssoc* pReplacement = pAssoc->pNextGroup;
        // The successor takes over the head's place in the bucket. If value 7 has the group 1, 3,
        // 2 and key 1 leaves, key 3 inherits the pNextValue of key 1 and the link that led to 1 is
        // turned to 3, leaving 3, 2.
        if (pReplacement)
            pReplacement->pNextValue = pAssoc->pNextValue;
        CAssoc** ppLink = &m_pValueHashTable[nValueHash];
        // Searches for the link that leads to the entry, starting with the bucket slot, so that a
        // first entry and a later one are replaced in the same way.
        while (*ppLink && *ppLink != pAssoc)
            ppLink = &(*ppLink)->pNextValue;
        if (*ppLink)
            *ppLink = pReplacement ? pReplacement : pAssoc->pNextValue;
    }
    // Clears the links so that the entry can join another group or be freed without pointing into
    // the old one.
    pAssoc->pNextValue = nullptr;
    pAssoc->pNextGroup = nullptr;
    return true;
}

// Adds the key or moves it to another value. An existing entry keeps its place in the key bucket
// and changes only its group.
bool TMultiMapDwordToDword::SetAt(DWORD key, DWORD value)
{
    if (!m_pKeyHashTable)
        InitHashTable(m_nHashTableSize, true);
    UINT nHash;
    CAssoc* pAssoc = GetAssocAtByKey(key, nHash);
    const bool bExisted = pAssoc != nullptr;
    if (bExisted) {
        // Must come before the new value is written, or the search would look in the wrong group.
        // Setting the same value again also leaves and rejoins, which can change the order: in 3,
        // 1, 2 setting key 3 again gives 1, 3, 2.
        LeaveGroup(pAssoc, 78);
    } else {
        pAssoc = NewAssoc();
        pAssoc->key = key;
        pAssoc->pNext = m_pKeyHashTable[nHash];
        m_pKeyHashTable[nHash] = pAssoc;
    }
    pAssoc->value = value;
    UINT nValueHash;
    if (CAssoc* pHead = GetAssocAtByValue(value, nValueHash); pHead && pHead != pAssoc) {
        // A newcomer goes right behind the head, so the value table need not change. Giving keys
        // 1, 2 and 3 the same value in turn produces 1, then 1, 2, then 1, 3, 2.
        pAssoc->pNextGroup = pHead->pNextGroup;
        pHead->pNextGroup = pAssoc;
    } else {
        pAssoc->pNextGroup = nullptr;
        // The first key with this value becomes a group head and is put at the front of its value
        // bucket.
        pAssoc->pNextValue = m_pValueHashTable[nValueHash];
        m_pValueHashTable[nValueHash] = pAssoc;
    }
    return bExisted;
}

bool TMultiMapDwordToDword::RemoveKey(DWORD key)
{
    if (!m_pKeyHashTable)
        return false;
    CAssoc** ppAssocPrev = &m_pKeyHashTable[KeyBucket(key)];
    for (CAssoc* pAssoc = *ppAssocPrev; pAssoc; pAssoc = pAssoc->pNext) {
        if (pAssoc->key == key) {
            // Comes before FreeAssoc, which zeroes the value that leads to the group.
            LeaveGroup(pAssoc, 150);
            *ppAssocPrev = pAssoc->pNext;
            // Freeing the last entry also frees the key table that ppAssocPrev may point into, so
            // the loop is left at once.
            FreeAssoc(pAssoc);
            return true;
        }
        ppAssocPrev = &pAssoc->pNext;
    }
    return false;
}

// Expects an entry that is in neither the key chain nor a value group, as RemoveKey leaves it.
void TMultiMapDwordToDword::FreeAssoc(CAssoc* pAssoc)
{
    pAssoc->key = 0;
    pAssoc->value = 0;
    pAssoc->pNext = m_pFreeList;
    m_pFreeList = pAssoc;
    --m_nCount;
    if (m_nCount == 0 && m_bFreeWhenEmpty)
        RemoveAll();
}

// Keys and values are plain numbers, so the blocks are freed without visiting entries. The table
// size is kept for the next SetAt.
void TMultiMapDwordToDword::RemoveAll()
{
    free(m_pKeyHashTable);
    free(m_pValueHashTable);
    m_pKeyHashTable = nullptr;
    m_pValueHashTable = nullptr;
    m_nCount = 0;
    m_pFreeList = nullptr;
    if (m_pBlocks)
        m_pBlocks->FreeDataChain();
    m_pBlocks = nullptr;
}

// Walks all entries by key bucket. The position must not be null; it is moved to the successor
// before returning, so the key just returned may be removed.
void TMultiMapDwordToDword::GetNextKeyAssoc(POSITION& rNextPosition, DWORD& rKey, DWORD& rValue) const
{
    auto* pAssocRet = reinterpret_cast<CAssoc*>(rNextPosition);
    if (rNextPosition == BEFORE_START_POSITION) {
        pAssocRet = nullptr;
        for (UINT nBucket = 0; m_pKeyHashTable && nBucket < m_nHashTableSize && !pAssocRet; ++nBucket)
            pAssocRet = m_pKeyHashTable[nBucket];
        // No entry was found: the walk ends and the outputs stay unchanged.
        if (!pAssocRet) {
            rNextPosition = nullptr;
            return;
        }
    }
    CAssoc* pAssocNext = pAssocRet->pNext;
    // Does nothing while the current chain goes on; otherwise it takes the head of the next used
    // bucket, or leaves null after the last one.
    for (UINT nBucket = KeyBucket(pAssocRet->key) + 1; !pAssocNext && nBucket < m_nHashTableSize; ++nBucket)
        pAssocNext = m_pKeyHashTable[nBucket];
    rNextPosition = reinterpret_cast<POSITION>(pAssocNext);
    rKey = pAssocRet->key;
    rValue = pAssocRet->value;
}

POSITION TMultiMapDwordToDword::GetValueStartPosition(DWORD value) const
{
    UINT nHash;
    // Null when no key has this value. Otherwise it is a real entry address, unlike the start
    // marker of the key walk.
    return reinterpret_cast<POSITION>(GetAssocAtByValue(value, nHash));
}

// Needs a position that is not null and becomes null after the last key of the group. Giving the
// current key another value during the walk does not disturb it, as the next entry has already
// been taken.
void TMultiMapDwordToDword::GetNextValueAssoc(POSITION& rNextPosition, DWORD& rKey) const
{
    const auto* pAssoc = reinterpret_cast<CAssoc*>(rNextPosition);
    rKey = pAssoc->key;
    rNextPosition = reinterpret_cast<POSITION>(pAssoc->pNextGroup);
}

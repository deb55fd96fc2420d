/*
 * Keeps binary values in a growing array keyed by a 16-bit ID, each item owning a heap copy of its
 * value, and separately joins numbered values into one cookie string. Look-ups scan the array from
 * the start, and a walk by position follows the order in which IDs were first added.
 */
#include "ix/CWtCache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

CWtCache::~CWtCache()
{
    for (int i = 0; i < m_wCount; ++i)
        free(m_pItems[i].lpValue);
    free(m_pItems);
}

int CWtCache::FindCacheItem(unsigned short wID) const
{
    for (int i = 0; i < m_wCount; ++i) {
        if (m_pItems[i].wID == wID)
            return i;
    }
    return -1;
}

// A new item starts with no value. Indexes stay valid when the array grows, but item addresses do
// not.
int CWtCache::FindOrAllocCacheItem(unsigned short wID)
{
    const int index = FindCacheItem(wID);
    if (index >= 0)
        return index;
    if (m_wCount == 0xFFFF)
        return -1;
    if (m_wCount >= m_wCapacity) {
        // Grows by 50 places, capped at the 16-bit limit: 0 becomes 50, and 65500 becomes 65535.
        const int capacity = m_wCount + 50 > 0xFFFF ? 0xFFFF : m_wCount + 50;
        tagITEM* items = static_cast<tagITEM*>(calloc(static_cast<size_t>(capacity), sizeof(tagITEM)));
        if (!items)
            return -1;
        if (m_wCount)
            memcpy(items, m_pItems, sizeof(tagITEM) * m_wCount);
        // The value pointers have moved to the new array, so only the old array itself is freed.
        free(m_pItems);
        m_pItems = items;
        m_wCapacity = static_cast<uint16_t>(capacity);
    }
    m_pItems[m_wCount] = tagITEM{wID, 0, nullptr};
    return m_wCount++;
}

bool CWtCache::SetCacheItemAsBinary(unsigned short wID, unsigned char* lpValue, unsigned short wLength)
{
    // The copy is made before the old value is released, so a failure keeps the old value and
    // lpValue may even point into it. A length of 0 stores a null value.
    unsigned char* copy = nullptr;
    if (wLength) {
        if (!lpValue)
            return false;
        copy = static_cast<unsigned char*>(malloc(wLength));
        if (!copy)
            return false;
        memcpy(copy, lpValue, wLength);
    }
    const int index = FindOrAllocCacheItem(wID);
    if (index < 0) {
        free(copy);
        return false;
    }
    free(m_pItems[index].lpValue);
    m_pItems[index].lpValue = copy;
    m_pItems[index].wLength = wLength;
    return true;
}

bool CWtCache::GetCacheItemAsBinary(unsigned short wID, unsigned short wRoom, unsigned char* lpValue,
                                    unsigned short* lpLength)
{
    const int index = FindCacheItem(wID);
    // An item larger than the room fails without reporting its length.
    if (index < 0 || m_pItems[index].wLength > wRoom)
        return false;
    if (m_pItems[index].wLength) {
        if (!lpValue)
            return false;
        memcpy(lpValue, m_pItems[index].lpValue, m_pItems[index].wLength);
    }
    if (lpLength)
        *lpLength = m_pItems[index].wLength;
    return true;
}

// A position is the item's index plus one, so that null ends a walk.
POSITION CWtCache::GetFirstCachePosition() const
{
    return m_wCount ? reinterpret_cast<POSITION>(static_cast<uintptr_t>(1)) : nullptr;
}

// With three items the positions run 1, 2, 3, then null. Since 0 can also be a stored ID, the end
// of a walk shows in pos rather than in the result.
unsigned short CWtCache::GetNextCache(POSITION& pos) const
{
    if (!pos)
        return 0;
    const uintptr_t index = reinterpret_cast<uintptr_t>(pos) - 1;
    if (index >= m_wCount) {
        pos = nullptr;
        return 0;
    }
    pos = index + 1 < m_wCount ? reinterpret_cast<POSITION>(index + 2) : nullptr;
    return m_pItems[index].wID;
}

// Adding 1 with "a" and 2 with "b" gives "1=a&2=b"; a null value counts as empty.
bool CWtCookies::AddCookies(unsigned short wID, char* lpszValue)
{
    if (m_nLength >= 2047)
        return false;
    const size_t room = sizeof(m_szCookies) - m_nLength;
    const int written = snprintf(m_szCookies + m_nLength, room, m_nLength ? "&%d=%s" : "%d=%s", wID,
                                 lpszValue ? lpszValue : "");
    // An entry that does not fit is dropped whole: restoring the terminator removes the part
    // snprintf already wrote.
    if (written < 0 || static_cast<size_t>(written) >= room) {
        m_szCookies[m_nLength] = 0;
        return false;
    }
    m_nLength += static_cast<uint32_t>(written);
    return true;
}

#pragma once
// Values keyed by 16-bit field id, kept beside a field dictionary: cache-flagged fields and the cookies of answers
// are saved into it and later requests are filled from it. Items keep the order in which their ids were first
// stored. Used by one thread at a time.

#include "rorezavo/collection/position.h"

#include <cstdint>

class CWtCache {
public:
    CWtCache() = default;
    CWtCache(const CWtCache&) = delete;
    CWtCache& operator=(const CWtCache&) = delete;
    virtual ~CWtCache();

    // Stores a copy, replacing an earlier value of the id in its place.
    bool SetCacheItemAsBinary(unsigned short wID, unsigned char* lpValue, unsigned short wLength);
    // The index of the id, appending an empty item when there is none; -1 when the cache is full or out of memory.
    int FindOrAllocCacheItem(unsigned short wID);
    // False when the id is absent or the value is longer than the room (nothing is copied then).
    bool GetCacheItemAsBinary(unsigned short wID, unsigned short wRoom, unsigned char* lpValue,
                              unsigned short* lpLength);
    int FindCacheItem(unsigned short wID) const;
    POSITION GetFirstCachePosition() const;
    // The id at the position; the position moves on, to null after the last item.
    unsigned short GetNextCache(POSITION& pos) const;
    unsigned short GetCount() const { return m_wCount; }

private:
    struct tagITEM {
        uint16_t wID;
        uint16_t wLength;
        unsigned char* lpValue;
    };
    tagITEM* m_pItems = nullptr;
    uint16_t m_wCount = 0;
    uint16_t m_wCapacity = 0;
};

// The cookie text of a return line: "id=value" entries joined by "&", at most 2047 characters.
class CWtCookies {
public:
    CWtCookies() = default;
    virtual ~CWtCookies() = default;

    // False, the text unchanged, when the entry and its terminator do not fit the 2048 bytes.
    bool AddCookies(unsigned short wID, char* lpszValue);
    unsigned int GetCookiesLength() const { return m_nLength; }
    const char* GetCookies() const { return m_szCookies; }

private:
    char m_szCookies[2048] = {};
    uint32_t m_nLength = 0;
};

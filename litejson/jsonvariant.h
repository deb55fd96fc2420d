#pragma once
// The record behind a variant handle, for the library's own sources.

#include "litejson/jsonapi.h"
#include "rorezavo/collection/coll_array.h"
#include "rorezavo/collection/coll_list.h"

#include <cstddef>
#include <vector>

struct __JSONVARIANT {
    __JSONVARIANT();

    volatile LONG m_nRef;    // atomic
    BYTE m_nFlags;           // type in bits 0-5, enumJSONFLAG in bits 6-7
    __JSONVARIANT* m_pOwner; // a placeholder's future container, referenced
    int m_nSlot;             // a placeholder's array index, -1 for an object member
    TClibStr m_strName;
    TClibStr m_strValue;
    void* m_pChildren;       // TListPtr for an object, TArrayPtr for an array
};

// Members added to one object by one writer while nothing else changes it (the reader, a deep copy). Adds exactly as
// JsonApi::JsonVariantChildAdd does: a repeated name replaces the first member of that name in its place. Past a
// few members a name index is kept beside the ordered list, so that a member costs the same however many are
// there already. Anything but an object gets JsonVariantChildAdd itself.
class CJsonMemberIndex {
public:
    explicit CJsonMemberIndex(__JSONVARIANT* hObject);
    CJsonMemberIndex(const CJsonMemberIndex&) = delete;
    CJsonMemberIndex& operator=(const CJsonMemberIndex&) = delete;

    bool Add(__JSONVARIANT* hChild);

private:
    struct Entry {
        size_t nHash;
        POSITION pos; // null: a free slot
    };
    void Build();
    void Grow();
    // The slot holding a member of that name, or the free slot where it goes.
    Entry& Find(size_t nHash, const char* lpszName);

    __JSONVARIANT* m_hObject;
    TListPtr* m_pList;
    std::vector<Entry> m_slots; // empty until the object has enough members; a power of two, at most half full
    int m_nUsed = 0;
};

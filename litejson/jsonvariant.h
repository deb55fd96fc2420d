#pragma once
// The record behind a variant handle, for the library's own sources.

#include "litejson/jsonapi.h"
#include "rorezavo/collection/coll_array.h"
#include "rorezavo/collection/coll_list.h"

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

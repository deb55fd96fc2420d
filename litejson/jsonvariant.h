#pragma once
// The record behind a variant handle, for the library's own sources.

#include "litejson/jsonapi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The text of a name or a value, zero-terminated: up to N - 2 bytes inside the variant, longer ones on the heap.
// Most names and scalar values of a document are short, so most variants carry their texts without a heap block.
template <size_t N>
class CJsonTextN {
    static_assert(N >= 16 && N <= 128, "room for a heap pointer and a length");

public:
    CJsonTextN() { SetInlineEmpty(); }
    ~CJsonTextN() { Free(); }
    CJsonTextN(const CJsonTextN&) = delete;
    template <size_t M>
    CJsonTextN& operator=(const CJsonTextN<M>& other)
    {
        if (static_cast<const void*>(this) != static_cast<const void*>(&other))
            Assign(other.c_str(), static_cast<size_t>(other.GetLength()));
        return *this;
    }
    CJsonTextN& operator=(const CJsonTextN& other) { return operator=<N>(other); }
    // A null text is the empty text.
    CJsonTextN& operator=(const char* lpsz)
    {
        Assign(lpsz, lpsz ? strlen(lpsz) : 0);
        return *this;
    }
    // Exactly nLength bytes (the source may lie inside this text). Without memory the text is left empty.
    void Assign(const char* lpch, size_t nLength);
    void Empty()
    {
        Free();
        SetInlineEmpty();
    }

    const char* c_str() const { return IsHeap() ? m_heap.pText : m_achInline; }
    operator const char*() const { return c_str(); }
    int GetLength() const { return IsHeap() ? static_cast<int>(m_heap.nLength) : m_achInline[kTag]; }
    bool IsEmpty() const { return GetLength() == 0; }

private:
    static constexpr size_t kTag = N - 1;       // inline: the length; heap: kHeap
    static constexpr size_t kInlineMax = N - 2; // bytes that fit with their terminator before the tag
    static constexpr char kHeap = static_cast<char>(0x7F);

    bool IsHeap() const { return m_achInline[kTag] == kHeap; }
    void SetInlineEmpty()
    {
        m_achInline[0] = 0;
        m_achInline[kTag] = 0;
    }
    void Free()
    {
        if (IsHeap())
            free(m_heap.pText);
    }

    union {
        char m_achInline[N];
        struct {
            char* pText;
            uint32_t nLength;
        } m_heap;
    };
};

extern template class CJsonTextN<16>;
extern template class CJsonTextN<24>;
using CJsonName = CJsonTextN<16>;
using CJsonValue = CJsonTextN<24>; // the variant's last bytes of its line: values up to 22 bytes stay inline

// The children of an object or an array, in order: one block, grown by doubling and trimmed once a reader is done.
struct CJsonChildren {
    int nCount;
    int nCapacity;
    __JSONVARIANT* aItems[1]; // nCapacity of them
};

// Where a placeholder joins: its future container (referenced) and its array index, -1 for an object member.
struct CJsonHolder {
    __JSONVARIANT* pOwner;
    int nSlot;
};

struct __JSONVARIANT {
    __JSONVARIANT();

    volatile LONG m_nRef;       // atomic
    BYTE m_nFlags;              // type in bits 0-5, enumJSONFLAG in bits 6-7
    CJsonHolder* m_pHolder;     // a placeholder's owner and slot; null for every other variant
    CJsonChildren* m_pChildren; // an object's members or an array's elements; null while there are none
    CJsonName m_strName;
    CJsonValue m_strValue;      // scalars: the value; containers: their JSON text once asked for
};

namespace JsonInternal {

// A new variant (one reference) with the given name and type; a scalar's value is set with SetValue.
__JSONVARIANT* NewVariant(const char* lpchName, size_t nNameLength, enumJSONTYPE eType);
void SetValue(__JSONVARIANT* hVariant, const char* lpchValue, size_t nLength);
// Gives back the room an object or array has beyond its children.
void TrimChildren(__JSONVARIANT* hVariant);

// Room of at least rnBytes for a reader's temporary table, its size then in rnBytes; null without memory. Room
// taken from the pool goes back with GiveScratch.
void* TakeScratch(size_t& rnBytes);
void GiveScratch(void* lp, size_t nBytes);

} // namespace JsonInternal

// A reader's temporary room (its copy of the text, a name index), of no type. Small room comes from the heap; large
// room from the variant pool, which keeps it for the next load while loads follow each other, and gives it back to
// the system once it stays unused: from the heap, room as large as a large document's would be given back at every
// load and come back as fresh pages, which cost more than the load.
class CJsonScratch {
public:
    CJsonScratch() = default;
    ~CJsonScratch() { Free(); }
    CJsonScratch(const CJsonScratch&) = delete;
    CJsonScratch& operator=(const CJsonScratch&) = delete;

    // Room for at least nBytes; what was in it is no longer wanted. False without memory, the room then empty.
    bool Reserve(size_t nBytes);
    void Free();
    void Swap(CJsonScratch& other);
    void* Data() const { return m_lp; }

private:
    void* m_lp = nullptr;
    size_t m_nBytes = 0;
    bool m_bPool = false;
};

// Members added to one object by one writer while nothing else changes it (the reader, a deep copy). Adds exactly as
// JsonApi::JsonVariantChildAdd does: a repeated name replaces the first member of that name in its place. Past a
// few members a name index is kept beside the ordered children, so that a member costs the same however many are
// there already. Anything but an object gets JsonVariantChildAdd itself.
class CJsonMemberIndex {
public:
    explicit CJsonMemberIndex(__JSONVARIANT* hObject);
    CJsonMemberIndex(const CJsonMemberIndex&) = delete;
    CJsonMemberIndex& operator=(const CJsonMemberIndex&) = delete;

    // Adds a reference of the container's own.
    bool Add(__JSONVARIANT* hChild);
    // Takes over the caller's reference: the container holds it, or it is dropped when the add fails.
    bool Adopt(__JSONVARIANT* hChild);
    // Members of a wide object are appended at once but looked up in the index a few at a time, their slots fetched
    // ahead: a member replacing an earlier one of its name leaves its place only here. The object's children are
    // final once this is called (and when the writer ends).
    void Flush();

    ~CJsonMemberIndex();

    struct Entry {
        uint32_t nHash;
        int nIndex; // -1: a free slot
    };

private:
    // False without memory, the object then left without an index.
    bool Build();
    bool Grow();
    // The slot holding a member of that name, or the free slot where it goes.
    Entry& Find(uint32_t nHash, const CJsonName& name);
    Entry* Slots() const { return static_cast<Entry*>(m_table.Data()); }

    static constexpr int kPendingMax = 16;

    __JSONVARIANT* m_hObject;
    bool m_bObject;
    CJsonScratch m_table; // m_nSlots entries
    size_t m_nSlots = 0;  // none until the object has enough members; a power of two, at most half full
    int m_nUsed = 0;
    int m_nPending = 0;                  // the object's last children, not yet looked up
    uint32_t m_anPendingHash[kPendingMax]; // their names' hashes
};

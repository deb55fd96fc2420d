// The variant tree: the process-wide node pool, lifetime, insertion, lookups with placeholders, assignment, copies,
// conversions and the typed getters.

#include "litejson/jsonvariant.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/gnu2win.h"
#include "rorezavo/textcodec.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

constexpr int kBlockNodes = 1024;
constexpr DWORD kAlive = 0x4A534F4E; // set while the pool may hand out and take back nodes

// One kind of node: blocks of 1024 taken on demand, a free chain, the count in use. Blocks stay until exit.
template <typename T>
class NodeList {
public:
    ~NodeList()
    {
        for (void* lpBlock : m_blocks)
            ::operator delete(lpBlock);
    }
    void* Take()
    {
        if (!m_pFree) {
            auto* pBlock = static_cast<Slot*>(::operator new(sizeof(Slot) * kBlockNodes, std::nothrow));
            if (!pBlock)
                return nullptr;
            m_blocks.push_back(pBlock);
            for (int i = kBlockNodes - 1; i >= 0; i--) {
                pBlock[i].pNext = m_pFree;
                m_pFree = &pBlock[i];
            }
        }
        Slot* pSlot = m_pFree;
        m_pFree = pSlot->pNext;
        m_nInUse++;
        return pSlot;
    }
    void Give(void* lp)
    {
        auto* pSlot = static_cast<Slot*>(lp);
        pSlot->pNext = m_pFree;
        m_pFree = pSlot;
        m_nInUse--;
    }
    int InUse() const { return m_nInUse; }

private:
    union Slot {
        Slot* pNext;
        alignas(T) unsigned char storage[sizeof(T)];
    };
    std::vector<void*> m_blocks;
    Slot* m_pFree = nullptr;
    int m_nInUse = 0;
};

class VariantPool {
public:
    VariantPool() { m_dwAlive = kAlive; }
    ~VariantPool() { m_dwAlive = 0; }

    template <typename T, typename... Args>
    T* New(NodeList<T>& list, Args&&... args)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_dwAlive != kAlive)
            return nullptr;
        void* lp = list.Take();
        return lp ? new (lp) T(std::forward<Args>(args)...) : nullptr;
    }
    template <typename T>
    void Delete(NodeList<T>& list, T* p)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_dwAlive != kAlive || !p)
            return;
        p->~T();
        list.Give(p);
    }
    int InUse(int nKind)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return nKind == 0 ? m_variants.InUse() : nKind == 1 ? m_lists.InUse() : m_arrays.InUse();
    }

    NodeList<__JSONVARIANT> m_variants;
    NodeList<TListPtr> m_lists;
    NodeList<TArrayPtr> m_arrays;

private:
    std::mutex m_lock;
    DWORD m_dwAlive = 0;
};

// Made on first use, so that it outlives every static that used it.
VariantPool& Pool()
{
    static VariantPool pool;
    return pool;
}

#define JSON_VERIFY(expr)                                                                                             \
    do {                                                                                                              \
        if (!(expr))                                                                                                  \
            clibReportVerify("litejson/json", __LINE__, #expr);                                                      \
    } while (0)

enumJSONTYPE TypeOf(const __JSONVARIANT* v)
{
    return static_cast<enumJSONTYPE>(v->m_nFlags & 0x3F);
}

TListPtr* List(__JSONVARIANT* v)
{
    return TypeOf(v) == JT_OBJECT ? static_cast<TListPtr*>(v->m_pChildren) : nullptr;
}

TArrayPtr* Array(__JSONVARIANT* v)
{
    return TypeOf(v) == JT_ARRAY ? static_cast<TArrayPtr*>(v->m_pChildren) : nullptr;
}

__JSONVARIANT* At(TListPtr* pList, POSITION pos)
{
    return static_cast<__JSONVARIANT*>(pList->GetAt(pos));
}

__JSONVARIANT* NewVariant(const char* lpszName, enumJSONTYPE eType, BYTE nFlag = 0)
{
    __JSONVARIANT* v = Pool().New(Pool().m_variants);
    if (v)
        JsonApi::JsonVariantInit(v, lpszName, eType, static_cast<enumJSONFLAG>(nFlag));
    return v;
}

// Turns a JT_NULL variant into an empty object or array in place, keeping its name and flag bits.
void Become(__JSONVARIANT* v, enumJSONTYPE eType)
{
    JsonApi::JsonVariantClean(v);
    JsonApi::JsonVariantInit(v, nullptr, eType, static_cast<enumJSONFLAG>(v->m_nFlags & 0xC0));
}

bool TextEquals(const TClibStr& a, const char* b)
{
    return strcmp(a, b ? b : "") == 0;
}

thread_local long long tl_nMemberNameComparisons = 0;

bool SameMemberName(const char* a, const char* b)
{
    tl_nMemberNameComparisons++;
    return strcmp(a, b) == 0;
}

size_t MemberNameHash(const char* lpszName)
{
    return std::hash<std::string_view>{}(std::string_view(lpszName));
}

// Below this many members a scan of the list is cheaper than an index.
constexpr int kMemberIndexFrom = 16;

} // namespace

__JSONVARIANT::__JSONVARIANT() : m_nRef(1), m_nFlags(JT_NULL), m_pOwner(nullptr), m_nSlot(0), m_pChildren(nullptr) {}

namespace JsonApi {

int JsonPoolInUse(int nKind)
{
    return Pool().InUse(nKind);
}

long long JsonMemberNameComparisons()
{
    return tl_nMemberNameComparisons;
}

void JsonVariantAddRef(__JSONVARIANT* hVariant)
{
    if (hVariant)
        InterlockedIncrement(&hVariant->m_nRef);
}

int JsonVariantReleaseNoClear(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return 0;
    int nLeft = InterlockedDecrement(&hVariant->m_nRef);
    if (nLeft != 0)
        return nLeft;
    __JSONVARIANT* pOwner = hVariant->m_pOwner;
    hVariant->m_pOwner = nullptr;
    hVariant->m_nSlot = -1;
    JsonVariantClean(hVariant);
    Pool().Delete(Pool().m_variants, hVariant);
    return pOwner ? JsonVariantReleaseNoClear(pOwner) : 0;
}

int JsonVariantRelease(__JSONVARIANT*& hVariant)
{
    int nLeft = JsonVariantReleaseNoClear(hVariant);
    hVariant = nullptr;
    return nLeft;
}

void JsonVariantInit(__JSONVARIANT* hVariant, const char* lpszName, enumJSONTYPE eType, enumJSONFLAG eFlag)
{
    if (!hVariant)
        return;
    hVariant->m_nFlags = static_cast<BYTE>(static_cast<unsigned>(eFlag) | static_cast<unsigned>(eType));
    // Most variants have no name: they keep the shared empty text instead of a buffer of their own.
    if (lpszName && *lpszName)
        hVariant->m_strName = lpszName;
    else if (lpszName)
        hVariant->m_strName.Empty();
    if (eType == JT_OBJECT)
        hVariant->m_pChildren = Pool().New(Pool().m_lists, 10);
    else if (eType == JT_ARRAY)
        hVariant->m_pChildren = Pool().New(Pool().m_arrays);
    else
        hVariant->m_pChildren = nullptr;
}

void JsonVariantClean(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return;
    hVariant->m_strValue.Empty();
    if (TListPtr* pList = List(hVariant)) {
        for (POSITION pos = pList->GetHeadPosition(); pos;)
            JsonVariantReleaseNoClear(static_cast<__JSONVARIANT*>(pList->GetNext(pos)));
        pList->RemoveAll();
        Pool().Delete(Pool().m_lists, pList);
    } else if (TArrayPtr* pArray = Array(hVariant)) {
        for (int i = 0; i < pArray->GetSize(); i++)
            JsonVariantReleaseNoClear(static_cast<__JSONVARIANT*>((*pArray)[i]));
        pArray->SetSize(0);
        Pool().Delete(Pool().m_arrays, pArray);
    }
    hVariant->m_pChildren = nullptr;
}

__JSONVARIANT* JsonVariantNew(__JSONVARIANT* hParent, const char* lpszName, enumJSONTYPE eType)
{
    __JSONVARIANT* v = NewVariant(lpszName, eType);
    if (v && hParent && !JsonVariantChildAdd(hParent, v))
        JsonVariantRelease(v);
    return v;
}

__JSONVARIANT* JsonVariantNewString(const char* lpszText)
{
    __JSONVARIANT* v = NewVariant(nullptr, JT_STRING);
    if (v)
        v->m_strValue = lpszText;
    return v;
}

__JSONVARIANT* JsonVariantNewStringN(const char* lpszText, int nLength)
{
    __JSONVARIANT* v = NewVariant(nullptr, JT_STRING);
    if (v && lpszText && nLength > 0)
        v->m_strValue = TClibStr(lpszText, static_cast<int>(strnlen(lpszText, static_cast<size_t>(nLength))));
    return v;
}

__JSONVARIANT* JsonVariantNewBoolean(bool bValue)
{
    __JSONVARIANT* v = NewVariant(nullptr, JT_BOOLEAN);
    if (v)
        v->m_strValue = bValue ? "true" : "false";
    return v;
}

static __JSONVARIANT* NewNumber(const char* lpszText)
{
    __JSONVARIANT* v = NewVariant(nullptr, JT_NUMBER);
    if (v)
        v->m_strValue = lpszText;
    return v;
}

__JSONVARIANT* JsonVariantNewInteger(int nValue)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "%d", nValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewUnsignedInteger(unsigned int nValue)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "%u", nValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewInteger64(long long nValue)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "%lld", nValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewUnsignedInteger64(unsigned long long nValue)
{
    char szText[32];
    snprintf(szText, sizeof(szText), "%llu", nValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewFloat(double dValue, int nDecimals)
{
    char szFormat[32];
    snprintf(szFormat, sizeof(szFormat), "%%.%df", nDecimals < 0 ? 0 : (nDecimals > 40 ? 40 : nDecimals));
    char szText[512];
    snprintf(szText, sizeof(szText), szFormat, dValue);
    return NewNumber(szText);
}

__JSONVARIANT* JsonVariantNewPlaceHolder(__JSONVARIANT* hOwner, const char* lpszName, int nSlot, enumJSONTYPE eType)
{
    if (hOwner && TypeOf(hOwner) != JT_OBJECT && TypeOf(hOwner) != JT_ARRAY)
        return nullptr;
    __JSONVARIANT* v = NewVariant(lpszName, eType, JF_PLACEHOLDER);
    if (v) {
        v->m_pOwner = hOwner;
        v->m_nSlot = nSlot;
        JsonVariantAddRef(hOwner);
    }
    return v;
}

enumJSONTYPE JsonVariantGetType(__JSONVARIANT* hVariant)
{
    return hVariant ? TypeOf(hVariant) : JT_NULL;
}

enumJSONFLAG JsonVariantGetFlag(__JSONVARIANT* hVariant)
{
    return hVariant ? static_cast<enumJSONFLAG>(hVariant->m_nFlags & 0xC0) : JF_NONE;
}

const char* JsonVariantGetName(__JSONVARIANT* hVariant)
{
    return hVariant ? static_cast<const char*>(hVariant->m_strName) : "";
}

void JsonVariantSetName(__JSONVARIANT* hVariant, const char* lpszName)
{
    if (hVariant)
        hVariant->m_strName = lpszName;
}

void JsonVariantSetValue(__JSONVARIANT* hVariant, const char* lpszValue)
{
    if (hVariant && TypeOf(hVariant) != JT_OBJECT && TypeOf(hVariant) != JT_ARRAY)
        hVariant->m_strValue = lpszValue;
}

void JsonVariantSetType(__JSONVARIANT* hVariant, enumJSONTYPE eType)
{
    if (!hVariant || TypeOf(hVariant) == eType)
        return;
    JsonVariantClean(hVariant);
    JsonVariantInit(hVariant, nullptr, eType, static_cast<enumJSONFLAG>(hVariant->m_nFlags & 0xC0));
}

int JsonVariantChildCount(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return 0;
    if (TListPtr* pList = List(hVariant))
        return pList->GetCount();
    if (TArrayPtr* pArray = Array(hVariant))
        return pArray->GetSize();
    return 0;
}

POSITION JsonVariantChildHead(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return nullptr;
    if (TListPtr* pList = List(hVariant))
        return pList->GetHeadPosition();
    if (TArrayPtr* pArray = Array(hVariant))
        return pArray->GetSize() > 0 ? reinterpret_cast<POSITION>(static_cast<intptr_t>(1)) : nullptr;
    return nullptr;
}

__JSONVARIANT* JsonVariantChildNext(__JSONVARIANT* hVariant, POSITION& pos)
{
    __JSONVARIANT* pChild = nullptr;
    if (!hVariant || !pos) {
        pos = nullptr;
    } else if (TListPtr* pList = List(hVariant)) {
        pChild = static_cast<__JSONVARIANT*>(pList->GetNext(pos));
    } else if (TArrayPtr* pArray = Array(hVariant)) {
        intptr_t nIndex = reinterpret_cast<intptr_t>(pos);
        if (nIndex >= 1 && nIndex <= pArray->GetSize()) {
            pChild = static_cast<__JSONVARIANT*>((*pArray)[static_cast<int>(nIndex - 1)]);
            pos = nIndex < pArray->GetSize() ? reinterpret_cast<POSITION>(nIndex + 1) : nullptr;
        } else {
            pos = nullptr;
        }
    } else {
        pos = nullptr;
    }
    JsonVariantAddRef(pChild);
    return pChild;
}

bool JsonVariantChildAdd(__JSONVARIANT* hParent, __JSONVARIANT* hChild)
{
    if (!hParent || !hChild)
        return false;
    if (TArrayPtr* pArray = Array(hParent)) {
        JsonVariantAddRef(hChild);
        pArray->SetAtGrow(pArray->GetSize(), hChild);
        return true;
    }
    TListPtr* pList = List(hParent);
    if (!pList)
        return false;
    for (POSITION pos = pList->GetHeadPosition(); pos; pList->GetNext(pos)) {
        __JSONVARIANT* pMember = At(pList, pos);
        if (SameMemberName(pMember->m_strName, hChild->m_strName)) {
            JsonVariantAddRef(hChild);
            pList->InsertAfter(pos, hChild);
            pList->RemoveAt(pos);
            JsonVariantReleaseNoClear(pMember);
            return true;
        }
    }
    JsonVariantAddRef(hChild);
    pList->AddTail(hChild);
    return true;
}

__JSONVARIANT* JsonVariantChildByName(__JSONVARIANT* hVariant, const char* lpszName, bool bCreate)
{
    if (!hVariant || !lpszName)
        return nullptr;
    if (TypeOf(hVariant) == JT_NULL)
        Become(hVariant, JT_OBJECT);
    if (TArrayPtr* pArray = Array(hVariant)) {
        for (int i = 0; i < pArray->GetSize(); i++) {
            auto* pChild = static_cast<__JSONVARIANT*>((*pArray)[i]);
            if (pChild && TextEquals(pChild->m_strName, lpszName)) {
                JsonVariantAddRef(pChild);
                return pChild;
            }
        }
        return bCreate ? JsonVariantNewPlaceHolder(hVariant, lpszName, pArray->GetSize(), JT_NULL) : nullptr;
    }
    if (TListPtr* pList = List(hVariant)) {
        for (POSITION pos = pList->GetHeadPosition(); pos;) {
            auto* pChild = static_cast<__JSONVARIANT*>(pList->GetNext(pos));
            if (TextEquals(pChild->m_strName, lpszName)) {
                JsonVariantAddRef(pChild);
                return pChild;
            }
        }
        return bCreate ? JsonVariantNewPlaceHolder(hVariant, lpszName, -1, JT_NULL) : nullptr;
    }
    return nullptr;
}

__JSONVARIANT* JsonVariantChildByIndex(__JSONVARIANT* hVariant, int nIndex, bool bCreate)
{
    if (!hVariant)
        return nullptr;
    if (TypeOf(hVariant) == JT_NULL)
        Become(hVariant, JT_ARRAY);
    if (TArrayPtr* pArray = Array(hVariant)) {
        if (nIndex >= 0 && nIndex < pArray->GetSize()) {
            auto* pChild = static_cast<__JSONVARIANT*>((*pArray)[nIndex]);
            JSON_VERIFY(pChild!=NULL);
            JsonVariantAddRef(pChild);
            return pChild;
        }
        return bCreate ? JsonVariantNewPlaceHolder(hVariant, nullptr, nIndex, JT_NULL) : nullptr;
    }
    if (TListPtr* pList = List(hVariant)) {
        POSITION pos = nIndex >= 0 ? pList->FindIndex(nIndex) : nullptr;
        __JSONVARIANT* pChild = pos ? At(pList, pos) : nullptr;
        JsonVariantAddRef(pChild);
        return pChild;
    }
    return nullptr;
}

bool JsonVariantChildSetByName(__JSONVARIANT* hVariant, const char* lpszName, __JSONVARIANT* hValue)
{
    __JSONVARIANT* pChild = JsonVariantChildByName(hVariant, lpszName, true);
    if (!pChild)
        return false;
    bool bOk = JsonVariantAssign(pChild, hValue);
    JsonVariantRelease(pChild);
    return bOk;
}

bool JsonVariantChildSetByIndexAtGrow(__JSONVARIANT* hVariant, int nIndex, __JSONVARIANT* hValue)
{
    __JSONVARIANT* pChild = JsonVariantChildByIndex(hVariant, nIndex, true);
    if (!pChild)
        return false;
    bool bOk = JsonVariantAssign(pChild, hValue);
    JsonVariantRelease(pChild);
    return bOk;
}

namespace {

// A deep copy of one child with its name; null when the pool gives none.
__JSONVARIANT* CopyChild(__JSONVARIANT* pSource)
{
    __JSONVARIANT* pCopy = NewVariant(pSource->m_strName, TypeOf(pSource));
    JSON_VERIFY(pCopy!=NULL);
    if (pCopy)
        JsonVariantContentCopy(pCopy, pSource, true);
    return pCopy;
}

} // namespace

void JsonVariantContentCopy(__JSONVARIANT* hTarget, __JSONVARIANT* hSource, bool bDeep)
{
    if (!hTarget || !hSource || hTarget == hSource || TypeOf(hTarget) != TypeOf(hSource))
        return;
    hTarget->m_strValue = hSource->m_strValue;
    std::vector<__JSONVARIANT*> setAside;
    if (TArrayPtr* pTarget = Array(hTarget)) {
        TArrayPtr* pSource = Array(hSource);
        if (!pSource)
            return;
        for (int i = 0; i < pTarget->GetSize(); i++)
            setAside.push_back(static_cast<__JSONVARIANT*>((*pTarget)[i]));
        pTarget->SetSize(0);
        for (int i = 0; i < pSource->GetSize(); i++) {
            auto* pChild = static_cast<__JSONVARIANT*>((*pSource)[i]);
            if (!bDeep) {
                JsonVariantAddRef(pChild);
                pTarget->SetAtGrow(pTarget->GetSize(), pChild);
            } else if (__JSONVARIANT* pCopy = CopyChild(pChild)) {
                JsonVariantChildAdd(hTarget, pCopy);
                JsonVariantRelease(pCopy);
            }
        }
    } else if (TListPtr* pTarget = List(hTarget)) {
        TListPtr* pSource = List(hSource);
        if (!pSource)
            return;
        for (POSITION pos = pTarget->GetHeadPosition(); pos;)
            setAside.push_back(static_cast<__JSONVARIANT*>(pTarget->GetNext(pos)));
        pTarget->RemoveAll();
        CJsonMemberIndex members(hTarget);
        for (POSITION pos = pSource->GetHeadPosition(); pos;) {
            auto* pChild = static_cast<__JSONVARIANT*>(pSource->GetNext(pos));
            if (!bDeep) {
                JsonVariantAddRef(pChild);
                pTarget->AddTail(pChild);
            } else if (__JSONVARIANT* pCopy = CopyChild(pChild)) {
                members.Add(pCopy);
                JsonVariantRelease(pCopy);
            }
        }
    }
    for (__JSONVARIANT* p : setAside)
        JsonVariantReleaseNoClear(p);
}

__JSONVARIANT* JsonVariantDuplicate(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return nullptr;
    __JSONVARIANT* pCopy = NewVariant(nullptr, TypeOf(hVariant));
    if (pCopy)
        JsonVariantContentCopy(pCopy, hVariant, true);
    return pCopy;
}

bool JsonVariantAssign(__JSONVARIANT* hTarget, __JSONVARIANT* hSource)
{
    if (hTarget == hSource)
        return true;
    if (!hTarget)
        return false;
    bool bPlaceholder = hTarget->m_nFlags & JF_PLACEHOLDER;
    if (bPlaceholder) {
        __JSONVARIANT* pOwner = hTarget->m_pOwner;
        if (!pOwner || (TypeOf(pOwner) != JT_OBJECT && TypeOf(pOwner) != JT_ARRAY))
            return false;
    }
    enumJSONTYPE eSource = hSource ? TypeOf(hSource) : JT_NULL;
    if (TypeOf(hTarget) != eSource) {
        JsonVariantClean(hTarget);
        JsonVariantInit(hTarget, nullptr, eSource, static_cast<enumJSONFLAG>(hTarget->m_nFlags & 0xC0));
    }
    if (hSource)
        JsonVariantContentCopy(hTarget, hSource, true);
    if (!bPlaceholder)
        return true;

    // The chain of placeholders joins the tree, innermost first.
    std::vector<__JSONVARIANT*> ownersHeld;
    bool bOk = true;
    for (__JSONVARIANT* v = hTarget; v && bOk;) {
        __JSONVARIANT* pOwner = v->m_pOwner;
        int nSlot = v->m_nSlot;
        v->m_nFlags &= static_cast<BYTE>(~JF_PLACEHOLDER);
        v->m_pOwner = nullptr;
        v->m_nSlot = -1;
        if (pOwner)
            ownersHeld.push_back(pOwner);
        if (!pOwner) {
            bOk = false;
        } else if (TArrayPtr* pArray = Array(pOwner)) {
            if (nSlot < 0) {
                bOk = false;
            } else {
                while (bOk && pArray->GetSize() < nSlot) {
                    __JSONVARIANT* pNull = NewVariant(nullptr, JT_NULL);
                    bOk = pNull && JsonVariantChildAdd(pOwner, pNull);
                    JsonVariantRelease(pNull);
                }
                if (bOk && nSlot < pArray->GetSize()) {
                    auto* pOld = static_cast<__JSONVARIANT*>((*pArray)[nSlot]);
                    JsonVariantAddRef(v);
                    (*pArray)[nSlot] = v;
                    JsonVariantReleaseNoClear(pOld);
                } else if (bOk) {
                    bOk = JsonVariantChildAdd(pOwner, v);
                }
            }
        } else if (List(pOwner)) {
            bOk = JsonVariantChildAdd(pOwner, v);
        } else {
            bOk = false;
        }
        v = bOk && pOwner && (pOwner->m_nFlags & JF_PLACEHOLDER) ? pOwner : nullptr;
    }
    for (__JSONVARIANT* pOwner : ownersHeld)
        JsonVariantReleaseNoClear(pOwner);
    return bOk;
}

__JSONVARIANT* JsonVariantReferOrConvert(__JSONVARIANT* hVariant, enumJSONTYPE eType)
{
    if (!hVariant)
        return nullptr;
    if (eType == 0 || TypeOf(hVariant) == eType) {
        JsonVariantAddRef(hVariant);
        return hVariant;
    }
    if (TListPtr* pList = List(hVariant); pList && eType == JT_ARRAY) {
        __JSONVARIANT* pArray = NewVariant(nullptr, JT_ARRAY);
        TArrayPtr* pElements = pArray ? Array(pArray) : nullptr;
        JSON_VERIFY(pElements!=NULL);
        for (POSITION pos = pList->GetHeadPosition(); pos && pElements;) {
            auto* pChild = static_cast<__JSONVARIANT*>(pList->GetNext(pos));
            JsonVariantAddRef(pChild);
            pElements->SetAtGrow(pElements->GetSize(), pChild);
        }
        return pArray;
    }
    if (TArrayPtr* pArray = Array(hVariant); pArray && eType == JT_OBJECT) {
        __JSONVARIANT* pObject = NewVariant(nullptr, JT_OBJECT);
        TListPtr* pMembers = pObject ? List(pObject) : nullptr;
        JSON_VERIFY(pMembers!=NULL);
        for (int i = 0; i < pArray->GetSize() && pMembers; i++) {
            auto* pChild = static_cast<__JSONVARIANT*>((*pArray)[i]);
            JsonVariantAddRef(pChild);
            pMembers->AddTail(pChild);
        }
        return pObject;
    }
    if (TypeOf(hVariant) == JT_NULL)
        return NewVariant(nullptr, JT_NULL);
    return nullptr;
}

const char* JsonVariantGetStringValue(__JSONVARIANT* hVariant, bool bNullAsEmpty)
{
    if (!hVariant)
        return "";
    switch (TypeOf(hVariant)) {
    case JT_NULL:
        return bNullAsEmpty ? "" : "<null>";
    case JT_OBJECT:
    case JT_ARRAY: {
        TClibStr text;
        JsonParserApi::JsonToString(hVariant, true, text);
        hVariant->m_strValue = text;
        return hVariant->m_strValue;
    }
    default:
        return hVariant->m_strValue;
    }
}

namespace {

bool BooleanRule(const char* lpszText)
{
    if (*lpszText >= '0' && *lpszText <= '9')
        return atol(lpszText) != 0;
    return strcasecmp(lpszText, "true") == 0;
}

} // namespace

TClibStr JsonVariantGetTextValue(__JSONVARIANT* hVariant)
{
    if (!hVariant)
        return TClibStr();
    switch (TypeOf(hVariant)) {
    case JT_NULL:
        return TClibStr("null");
    case JT_OBJECT:
    case JT_ARRAY: {
        TClibStr text;
        JsonParserApi::JsonToString(hVariant, true, text);
        return text;
    }
    case JT_STRING: {
        std::vector<char> escaped(static_cast<size_t>(hVariant->m_strValue.GetLength()) * 6 + 1);
        int n = JsonEncode(hVariant->m_strValue, escaped.data(), static_cast<int>(escaped.size()));
        return TClibStr("\"") + TClibStr(escaped.data(), n > 0 ? n : 0) + "\"";
    }
    case JT_BOOLEAN:
        return TClibStr(BooleanRule(hVariant->m_strValue) ? "true" : "false");
    case JT_NUMBER:
        // The number as stored: its text is already JSON.
        return hVariant->m_strValue;
    default:
        return TClibStr();
    }
}

int JsonVariantGetIntegerValue(__JSONVARIANT* hVariant)
{
    return hVariant ? atoi(JsonVariantGetStringValue(hVariant, false)) : 0;
}

double JsonVariantGetFloatValue(__JSONVARIANT* hVariant)
{
    return hVariant ? atof(JsonVariantGetStringValue(hVariant, false)) : 0.0;
}

bool JsonVariantGetBooleanValue(__JSONVARIANT* hVariant)
{
    if (!hVariant || TypeOf(hVariant) == JT_NULL || TypeOf(hVariant) == JT_OBJECT || TypeOf(hVariant) == JT_ARRAY)
        return false;
    return BooleanRule(hVariant->m_strValue);
}

} // namespace JsonApi

CJsonMemberIndex::CJsonMemberIndex(__JSONVARIANT* hObject) : m_hObject(hObject), m_pList(hObject ? List(hObject) : nullptr)
{
}

bool CJsonMemberIndex::Add(__JSONVARIANT* hChild)
{
    if (!m_pList || !hChild)
        return JsonApi::JsonVariantChildAdd(m_hObject, hChild);
    if (m_slots.empty()) {
        if (m_pList->GetCount() < kMemberIndexFrom)
            return JsonApi::JsonVariantChildAdd(m_hObject, hChild);
        Build();
    }
    const char* lpszName = hChild->m_strName;
    size_t nHash = MemberNameHash(lpszName);
    Entry& entry = Find(nHash, lpszName);
    JsonApi::JsonVariantAddRef(hChild);
    if (entry.pos) {
        void*& rSlot = m_pList->GetAt(entry.pos);
        auto* pOld = static_cast<__JSONVARIANT*>(rSlot);
        rSlot = hChild;
        JsonApi::JsonVariantReleaseNoClear(pOld);
        return true;
    }
    entry = {nHash, m_pList->AddTail(hChild)};
    if (++m_nUsed * 2 > static_cast<int>(m_slots.size()))
        Grow();
    return true;
}

void CJsonMemberIndex::Build()
{
    size_t nSize = 64;
    while (nSize < static_cast<size_t>(m_pList->GetCount()) * 4)
        nSize *= 2;
    m_slots.assign(nSize, Entry{0, nullptr});
    m_nUsed = 0;
    // The first member of a name is the one a later member replaces, as in the scan.
    for (POSITION pos = m_pList->GetHeadPosition(); pos; m_pList->GetNext(pos)) {
        const char* lpszName = At(m_pList, pos)->m_strName;
        size_t nHash = MemberNameHash(lpszName);
        Entry& entry = Find(nHash, lpszName);
        if (!entry.pos) {
            entry = {nHash, pos};
            m_nUsed++;
        }
    }
}

void CJsonMemberIndex::Grow()
{
    std::vector<Entry> old(m_slots.size() * 2, Entry{0, nullptr});
    old.swap(m_slots);
    size_t nMask = m_slots.size() - 1;
    for (const Entry& entry : old) {
        if (!entry.pos)
            continue;
        size_t i = entry.nHash & nMask;
        while (m_slots[i].pos)
            i = (i + 1) & nMask;
        m_slots[i] = entry;
    }
}

CJsonMemberIndex::Entry& CJsonMemberIndex::Find(size_t nHash, const char* lpszName)
{
    size_t nMask = m_slots.size() - 1;
    for (size_t i = nHash & nMask;; i = (i + 1) & nMask) {
        Entry& entry = m_slots[i];
        if (!entry.pos || (entry.nHash == nHash && SameMemberName(At(m_pList, entry.pos)->m_strName, lpszName)))
            return entry;
    }
}

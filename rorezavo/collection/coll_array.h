#pragma once
// Growable arrays: the elements lie contiguous in one block of the platform's allocator, which grows by the
// grow-by step (or, with the automatic step 0, by 4 below 32 elements and by an eighth of the size above, at most
// 1024) and never shrinks on its own. Indexes and counts are not checked.

#include "rorezavo/collection/coll.h"
#include "rorezavo/collection/xmlprofile.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

template <class TYPE, class ARG_TYPE>
class TArray {
    static constexpr bool kText = std::is_same_v<TYPE, TClibStr>;

public:
    explicit TArray(int nGrowBy = 0) : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(nGrowBy) {}
    ~TArray() { SetSize(0); }
    TArray(const TArray&) = delete;
    TArray& operator=(const TArray&) = delete;

    // Direct reads.
    int GetSize() const { return m_nSize; }
    int GetCount() const { return m_nSize; }
    int GetUpperBound() const { return m_nSize - 1; }
    TYPE* GetData() { return m_pData; }
    const TYPE* GetData() const { return m_pData; }
    const TYPE& GetAt(int nIndex) const { return m_pData[nIndex]; }
    TYPE& ElementAt(int nIndex) { return m_pData[nIndex]; }
    TYPE& operator[](int nIndex) { return m_pData[nIndex]; }
    const TYPE& operator[](int nIndex) const { return m_pData[nIndex]; }

    void SetSize(int nNewSize, int nGrowBy = -1)
    {
        if (nGrowBy != -1)
            m_nGrowBy = nGrowBy;
        if (nNewSize == 0) {
            Clear(0, m_nSize);
            free(m_pData);
            m_pData = nullptr;
            m_nSize = m_nMaxSize = 0;
        } else if (!m_pData) {
            const int nAlloc = m_nGrowBy > nNewSize ? m_nGrowBy : nNewSize;
            m_pData = Allocate(nAlloc, "m_pData!=NULL", 93);
            Construct(0, nNewSize);
            m_nSize = nNewSize;
            m_nMaxSize = nAlloc;
        } else if (nNewSize <= m_nMaxSize) {
            if (nNewSize > m_nSize)
                Construct(m_nSize, nNewSize - m_nSize);
            else if (nNewSize < m_nSize)
                Clear(nNewSize, m_nSize - nNewSize);
            m_nSize = nNewSize;
        } else {
            int nStep = m_nGrowBy;
            if (nStep == 0) {
                nStep = m_nSize < 32 ? 4 : m_nSize / 8;
                if (nStep > 1024)
                    nStep = 1024;
            }
            const int nNewMax = nNewSize > m_nMaxSize + nStep ? nNewSize : m_nMaxSize + nStep;
            TYPE* pNewData = Allocate(nNewMax, "pNewData!=NULL", 131);
            // A TClibStr is one pointer to its text: moving it moves that pointer and touches no count.
            memcpy(static_cast<void*>(pNewData), static_cast<const void*>(m_pData), sizeof(TYPE) * m_nSize);
            free(m_pData);
            m_pData = pNewData;
            Construct(m_nSize, nNewSize - m_nSize);
            m_nSize = nNewSize;
            m_nMaxSize = nNewMax;
        }
    }

    // Returns the old size, the index of the first added element. The other array must not be this one.
    int Append(const TArray& src) { return Append(src.m_pData, src.m_nSize); }
    int Append(const TYPE* pSrc, int nCount)
    {
        const int nOldSize = m_nSize;
        if (nCount <= 0)
            return nOldSize;
        SetSize(m_nSize + nCount);
        CopyElements(m_pData + nOldSize, pSrc, nCount);
        return nOldSize;
    }

    void Copy(const TArray& src) { Copy(src.m_pData, src.m_nSize); }
    void Copy(const TYPE* pSrc, int nCount)
    {
        SetSize(nCount);
        if (nCount > 0)
            CopyElements(m_pData, pSrc, nCount);
    }

    void FreeExtra()
    {
        if (m_nSize == m_nMaxSize)
            return;
        TYPE* pNewData = m_nSize ? Allocate(m_nSize, "pNewData!=NULL", 177) : nullptr;
        if (m_nSize)
            memcpy(static_cast<void*>(pNewData), static_cast<const void*>(m_pData), sizeof(TYPE) * m_nSize);
        free(m_pData);
        m_pData = pNewData;
        m_nMaxSize = m_nSize;
    }

    void SetAtGrow(int nIndex, ARG_TYPE newElement)
    {
        if (nIndex >= m_nSize)
            SetSize(nIndex + 1);
        m_pData[nIndex] = newElement;
    }

    void InsertAt(int nIndex, ARG_TYPE newElement, int nCount = 1)
    {
        MakeRoom(nIndex, nCount);
        for (int i = 0; i < nCount; ++i)
            m_pData[nIndex + i] = newElement;
    }

    // The other array must not be this one. Elements are copied whole (a text keeps bytes after a zero byte).
    void InsertAt(int nStartIndex, const TArray* pNewArray)
    {
        if (!pNewArray || pNewArray->m_nSize == 0)
            return;
        MakeRoom(nStartIndex, pNewArray->m_nSize);
        CopyElements(m_pData + nStartIndex, pNewArray->m_pData, pNewArray->m_nSize);
    }

    // The first index after nStartAfter (from 0 when it is negative) holding an equal element; -1 when none.
    int Find(ARG_TYPE element, int nStartAfter = -1) const
    {
        for (int i = nStartAfter < 0 ? 0 : nStartAfter + 1; i < m_nSize; ++i) {
            if (Equal(m_pData[i], element))
                return i;
        }
        return -1;
    }

    void RemoveAt(int nIndex, int nCount = 1)
    {
        const int nMoveCount = m_nSize - (nIndex + nCount);
        Clear(nIndex, nCount);
        if (nMoveCount > 0)
            memmove(static_cast<void*>(m_pData + nIndex), static_cast<const void*>(m_pData + nIndex + nCount),
                    sizeof(TYPE) * nMoveCount);
        m_nSize -= nCount;
    }

    void RemoveAll() { SetSize(0); }

    // One "ITEM" child per element, the element in its "VALUE" attribute; loading replaces the contents.
    bool DoDataEPX(CXMLProfileSection* pSection)
    {
        if (pSection->IsStoring()) {
            CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", m_nSize);
            POSITION posItem = enumerator.GetPosition();
            for (int i = 0; i < m_nSize && posItem; ++i) {
                CXMLProfileSection item = enumerator.GetNext(posItem);
                CollDoDataEPXElements(&m_pData[i], &item, "VALUE");
            }
        } else {
            SetSize(0);
            CXMLProfileEnumerator enumerator = pSection->GetEnumerator("ITEM", 0);
            for (POSITION posItem = enumerator.GetPosition(); posItem;) {
                CXMLProfileSection item = enumerator.GetNext(posItem);
                SetSize(m_nSize + 1);
                CollDoDataEPXElements(&m_pData[m_nSize - 1], &item, "VALUE");
            }
        }
        return true;
    }

protected:
    static TYPE* Allocate(int nCount, const char* lpszExpression, int nLine)
    {
        auto* p = static_cast<TYPE*>(malloc(sizeof(TYPE) * static_cast<size_t>(nCount)));
        if (!p)
            coll::ReportAllocationFailure("collection/coll_array", nLine, lpszExpression);
        return p;
    }
    void Construct(int nIndex, int nCount)
    {
        if constexpr (kText)
            CollConstructElements(m_pData + nIndex, nCount);
        else
            memset(static_cast<void*>(m_pData + nIndex), 0, sizeof(TYPE) * nCount);
    }
    // Dropped elements: texts released, numbers cleared to zero.
    void Clear(int nIndex, int nCount)
    {
        if (nCount <= 0)
            return;
        if constexpr (kText)
            CollDestructElements(m_pData + nIndex, nCount);
        else
            memset(static_cast<void*>(m_pData + nIndex), 0, sizeof(TYPE) * nCount);
    }
    static void CopyElements(TYPE* pDest, const TYPE* pSrc, int nCount)
    {
        if constexpr (kText)
            CollCopyElements(pDest, pSrc, nCount);
        else
            memcpy(pDest, pSrc, sizeof(TYPE) * nCount);
    }
    static bool Equal(const TYPE& element, ARG_TYPE arg)
    {
        if constexpr (kText)
            return CollCompareElements(&element, &arg);
        else
            return element == arg;
    }
    // Room for nCount elements at nIndex: inside the array the rest moves up and the room holds zeros or empty
    // texts; beyond it the array grows to nIndex + nCount.
    void MakeRoom(int nIndex, int nCount)
    {
        if (nIndex < m_nSize) {
            const int nOldSize = m_nSize;
            SetSize(m_nSize + nCount);
            memmove(static_cast<void*>(m_pData + nIndex + nCount), static_cast<const void*>(m_pData + nIndex),
                    sizeof(TYPE) * (nOldSize - nIndex));
            Construct(nIndex, nCount); // the texts that were here have moved: no release
        } else {
            SetSize(nIndex + nCount);
        }
    }

    TYPE* m_pData;
    int m_nSize;
    int m_nMaxSize;
    int m_nGrowBy;
};

#define QH_DECLARE_ARRAY(name, TYPE, ARG_TYPE)                                                                     \
    class name : public TArray<TYPE, ARG_TYPE> {                                                                   \
    public:                                                                                                        \
        explicit name(int nGrowBy = 0) : TArray(nGrowBy) {}                                                        \
    }

QH_DECLARE_ARRAY(TArrayByte, BYTE, BYTE);
QH_DECLARE_ARRAY(TArrayWord, WORD, WORD);
QH_DECLARE_ARRAY(TArrayUint, UINT, UINT);
QH_DECLARE_ARRAY(TArrayDword, DWORD, DWORD);
QH_DECLARE_ARRAY(TArrayPtr, void*, void*);
QH_DECLARE_ARRAY(TArrayStr, TClibStr, const char*);

#undef QH_DECLARE_ARRAY

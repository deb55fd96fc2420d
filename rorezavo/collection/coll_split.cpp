#include "rorezavo/collection/coll_split.h"

#include "rorezavo/texttrim.h"

#include <cstring>

namespace {

// Calls onField with each trimmed field of the text (at least one, possibly empty).
template <typename OnField>
void ForEachField(const char* lpszText, const char* lpszSeparator, OnField onField)
{
    const size_t nSeparator = strlen(lpszSeparator);
    const char* p = lpszText;
    for (;;) {
        // An empty separator matches nowhere: the whole rest is one field.
        const char* pFound = nSeparator ? strstr(p, lpszSeparator) : nullptr;
        const size_t nField = pFound ? static_cast<size_t>(pFound - p) : strlen(p);
        char szField[4096]; // a longer field is cut to 4,095 characters
        const size_t nCopy = nField < sizeof szField - 1 ? nField : sizeof szField - 1;
        memcpy(szField, p, nCopy);
        szField[nCopy] = '\0';
        AllTrimBlank(szField);
        onField(szField);
        if (!pFound)
            return;
        p = pFound + nSeparator;
    }
}

// Cuts the field at the first character of the inner separator: the value is what follows that one character.
const char* CutAtInner(char* lpszField, const char* lpszInnerSeparator)
{
    char* pFound = *lpszInnerSeparator ? strstr(lpszField, lpszInnerSeparator) : nullptr;
    if (!pFound)
        return "";
    *pFound = '\0';
    return pFound + 1;
}

void Append(TArrayStr& ar, const char* lpszText)
{
    ar.SetAtGrow(ar.GetSize(), lpszText);
}

} // namespace

void SplitStrToArray(const char* lpszText, const char* lpszSeparator, TArrayStr& arFields)
{
    arFields.SetSize(0);
    if (!*lpszText)
        return;
    ForEachField(lpszText, lpszSeparator, [&](char* lpszField) { Append(arFields, lpszField); });
}

void SplitStrToList(const char* lpszText, const char* lpszSeparator, TListStr& lstFields)
{
    lstFields.RemoveAll();
    ForEachField(lpszText, lpszSeparator, [&](char* lpszField) { lstFields.AddTail(lpszField); });
}

void SplitStrToArrayEx(const char* lpszText, const char* lpszSeparator, const char* lpszInnerSeparator,
                       TArrayStr& arNames, TArrayStr& arValues)
{
    arNames.SetSize(0);
    arValues.SetSize(0);
    if (!*lpszText)
        return;
    ForEachField(lpszText, lpszSeparator, [&](char* lpszField) {
        const char* lpszValue = CutAtInner(lpszField, lpszInnerSeparator);
        Append(arNames, lpszField);
        Append(arValues, lpszValue);
    });
}

void SplitStrToListEx(const char* lpszText, const char* lpszSeparator, const char* lpszInnerSeparator,
                      TListStr& lstNames, TListStr& lstValues)
{
    lstNames.RemoveAll();
    lstValues.RemoveAll();
    if (!*lpszText)
        return;
    ForEachField(lpszText, lpszSeparator, [&](char* lpszField) {
        const char* lpszValue = CutAtInner(lpszField, lpszInnerSeparator);
        lstNames.AddTail(lpszField);
        lstValues.AddTail(lpszValue);
    });
}

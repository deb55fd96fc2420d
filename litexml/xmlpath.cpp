// Path access: values and attributes of nodes addressed by paths, with defaults, and the node lookups by relative
// path and by index that the item references use.

#include "litexml/xml.h"
#include "litexml/xmltext.h"

#include "rorezavo/timedate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// A null attribute name selects the attribute "DATA", so a reader and a writer that both leave the
// name out meet at the same attribute. An empty name is passed on as it is.
const char* AttribName(const char* lpszAttrib)
{
    return lpszAttrib ? lpszAttrib : "DATA";
}

// Copies the text cut to nSize-1 characters; the buffer's text length (only measured for a size below 1).
int CopyOut(const char* lpszText, char* lpszBuffer, int nSize)
{
    // Without a buffer there is nothing to fill, and the length reported is 0.
    if (!lpszBuffer)
        return 0;
    // There is no room even for the terminator, so the buffer stays untouched. It is measured with
    // strlen, so it must already hold terminated text.
    if (nSize < 1)
        return static_cast<int>(strlen(lpszBuffer));
    size_t n = strlen(lpszText);
    // The cut counts bytes and keeps one for the terminator: "abcdef" with nSize 4 becomes "abc"
    // and returns 3, and nSize 1 gives "" and 0.
    if (n > static_cast<size_t>(nSize - 1))
        n = static_cast<size_t>(nSize - 1);
    // memmove allows the source to overlap the target, as when a caller passes its own buffer as
    // the default text.
    memmove(lpszBuffer, lpszText, n);
    lpszBuffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

// The found handle goes on to GetXmlNodeValue unchecked. The getters below take a null result as
// "no value" and fall back to their default on nothing else.
const char* CXML::GetXmlValueWithPath(const char* lpszPath)
{
    return GetXmlNodeValue(FindXmlWithPath(lpszPath));
}

// The default replaces a missing value, not an unreadable one: "12px" gives 12 and "abc" gives 0,
// because atol stops at the first character that is no digit.
int CXML::clibGetProfileInt(const char* lpszPath, int nDefault)
{
    const char* lpszValue = GetXmlValueWithPath(lpszPath);
    return lpszValue ? static_cast<int>(atol(lpszValue)) : nDefault;
}

const char* CXML::clibGetProfileString(const char* lpszPath, const char* lpszDefault)
{
    const char* lpszValue = GetXmlValueWithPath(lpszPath);
    return lpszValue ? lpszValue : lpszDefault;
}

// A null default is turned into "", so CopyOut is handed real text in all cases. The result is the
// length after the cut, not the full length of the value.
int CXML::clibGetProfileString(const char* lpszPath, const char* lpszDefault, char* lpszBuffer, int nSize)
{
    const char* lpszValue = GetXmlValueWithPath(lpszPath);
    return CopyOut(lpszValue ? lpszValue : (lpszDefault ? lpszDefault : ""), lpszBuffer, nSize);
}

// 0 stands for a missing value, so a caller can't tell it from a stored time that converts to 0.
time_t CXML::GetProfileDateTime(const char* lpszPath)
{
    const char* lpszValue = GetXmlValueWithPath(lpszPath);
    return lpszValue ? TimeFromString(lpszValue) : 0;
}

// Obtains the node through CreateXmlWithPath and then sets its text. If no node comes back,
// nothing is set and the result is false.
bool CXML::SetXmlValueWithPath(const char* lpszPath, const char* lpszText)
{
    __HXMLNODE hNode = CreateXmlWithPath(lpszPath, XMLNODE_ELEMENT, 2);
    return hNode && SetXmlNodeValue(hNode, lpszText);
}

bool CXML::SetProfileString(const char* lpszPath, const char* lpszText)
{
    return SetXmlValueWithPath(lpszPath, lpszText);
}

bool CXML::SetProfileInt(const char* lpszPath, int nValue)
{
    // The longest 32-bit value, "-2147483648", needs 12 bytes with its terminator, so this buffer
    // leaves ample room.
    char szValue[32];
    snprintf(szValue, sizeof(szValue), "%d", nValue);
    return SetXmlValueWithPath(lpszPath, szValue);
}

bool CXML::SetProfileDateTime(const char* lpszPath, time_t nTime)
{
    char szValue[260];
    return SetXmlValueWithPath(lpszPath, TimeToString(nTime, szValue, sizeof(szValue)));
}

const char* CXML::GetXmlAttribValueWithPath(const char* lpszPath, const char* lpszAttrib)
{
    __HXMLNODE hNode = FindXmlWithPath(lpszPath);
    // A path without a node answers null before the attribute is looked up, so callers see a
    // missing node and a null attribute value alike.
    return hNode ? GetXmlAttribValue(hNode, AttribName(lpszAttrib)) : nullptr;
}

bool CXML::SetXmlAttribValueWithPath(const char* lpszPath, const char* lpszAttrib, const char* lpszValue)
{
    // The getter uses FindXmlWithPath, while writing goes through CreateXmlWithPath. A write can
    // therefore add to the document where a read leaves it alone.
    __HXMLNODE hNode = CreateXmlWithPath(lpszPath, XMLNODE_ELEMENT, 2);
    return hNode && SetXmlAttribValue(hNode, AttribName(lpszAttrib), lpszValue);
}

int CXML::GetProfileIntEx(const char* lpszPath, const char* lpszAttrib, int nDefault)
{
    const char* lpszValue = GetXmlAttribValueWithPath(lpszPath, lpszAttrib);
    // As in clibGetProfileInt, an attribute that is present but not numeric gives 0 and not
    // nDefault.
    return lpszValue ? static_cast<int>(atol(lpszValue)) : nDefault;
}

const char* CXML::GetProfileStringEx(const char* lpszPath, const char* lpszAttrib, const char* lpszDefault)
{
    const char* lpszValue = GetXmlAttribValueWithPath(lpszPath, lpszAttrib);
    return lpszValue ? lpszValue : lpszDefault;
}

int CXML::GetProfileStringEx(const char* lpszPath, const char* lpszAttrib, const char* lpszDefault, char* lpszBuffer,
                             int nSize)
{
    const char* lpszValue = GetXmlAttribValueWithPath(lpszPath, lpszAttrib);
    return CopyOut(lpszValue ? lpszValue : (lpszDefault ? lpszDefault : ""), lpszBuffer, nSize);
}

time_t CXML::GetProfileDateTimeEx(const char* lpszPath, const char* lpszAttrib)
{
    const char* lpszValue = GetXmlAttribValueWithPath(lpszPath, lpszAttrib);
    return lpszValue ? TimeFromString(lpszValue) : 0;
}

bool CXML::SetProfileIntEx(const char* lpszPath, const char* lpszAttrib, int nValue)
{
    char szValue[32];
    snprintf(szValue, sizeof(szValue), "%d", nValue);
    return SetXmlAttribValueWithPath(lpszPath, lpszAttrib, szValue);
}

bool CXML::SetProfileStringEx(const char* lpszPath, const char* lpszAttrib, const char* lpszValue)
{
    return SetXmlAttribValueWithPath(lpszPath, lpszAttrib, lpszValue);
}

bool CXML::SetProfileDateTimeEx(const char* lpszPath, const char* lpszAttrib, time_t nTime)
{
    char szValue[260];
    return SetXmlAttribValueWithPath(lpszPath, lpszAttrib, TimeToString(nTime, szValue, sizeof(szValue)));
}

// ---- lookups for references ----------------------------------------------------------------------------------------

__HXMLNODE CXML::FindOrCreateXmlNodeEx(__HXMLNODE hNode, const char* lpszPath, bool bCreate)
{
    if (!lpszPath)
        return nullptr;
    std::string step;
    // The loop has no step of its own: NextPathStep moves p on and refills step until it returns
    // false. A path that yields no step returns hNode itself.
    for (const char* p = lpszPath; litexml::NextPathStep(p, step);) {
        __HXMLNODE hChild = FindXmlNode(hNode, step.c_str());
        // Creation starts at the first missing step and goes on below the new node. With one of
        // three steps present, the other two are created. If a creation fails, the nodes made
        // before it stay.
        if (!hChild && bCreate)
            hChild = CreateXmlNode(hNode, step.c_str(), XMLNODE_ELEMENT, 2);
        if (!hChild)
            return nullptr;
        hNode = hChild;
    }
    return hNode;
}

__HXMLNODE CXML::FindXmlNodeEx(__HXMLNODE hNode, const char* lpszPath)
{
    return FindOrCreateXmlNodeEx(hNode, lpszPath, false);
}

__HXMLNODE CXML::CreateXmlNodeEx(__HXMLNODE hNode, const char* lpszPath, UINT nType, UINT nFlags)
{
    if (!lpszPath)
        return nullptr;
    std::string step;
    for (const char* p = lpszPath; litexml::NextPathStep(p, step);) {
        // Unlike FindOrCreateXmlNodeEx, no lookup comes first. Each step goes to CreateXmlNode
        // with the same nType and nFlags, the steps in the middle of the path included.
        hNode = CreateXmlNode(hNode, step.c_str(), nType, nFlags);
        if (!hNode)
            return nullptr;
    }
    return hNode;
}

__HXMLNODE CXML::FindOrCreateXmlNodeEx(__HXMLNODE hNode, const char* lpszName, int nIndex, bool bCreate)
{
    if (nIndex < 0)
        return nullptr;
    // A null or empty name makes the index count children of any name.
    bool bAny = !lpszName || !*lpszName;
    tagXMLNODE* pLastMatch = nullptr;
    int nSeen = 0;
    // A null hNode means the top level of the document, so callers that mean "no parent" must stop
    // before this call.
    for (tagXMLNODE* c = hNode ? N(hNode)->m_pFirstChild : m_pFirstNode; c; c = c->m_pNext) {
        // Comments and CDATA take no index, which keeps the numbering in step with
        // CXMLItemRef::MatchedCount.
        if (c->m_nType == XMLNODE_COMMENT || c->m_nType == XMLNODE_CDATA)
            continue;
        if (!bAny && strcasecmp(c->m_Key.m_pStr, lpszName) != 0)
            continue;
        // The index starts at 0 and names are compared without case. Among the children a, b, A, a
        // the name "a" with index 2 picks the fourth. If the loop runs out, nSeen holds the number
        // of matches.
        if (nSeen++ == nIndex)
            return H(c);
        pLastMatch = c;
    }
    if (!bCreate)
        return nullptr;
    // An empty element that gets children is written with them from now on.
    if (hNode && N(hNode)->m_nType == XMLNODE_EMPTY)
        N(hNode)->m_nType = XMLNODE_ELEMENT;
    // New elements go in behind the last match, so they continue its numbering.
    __HXMLNODE hAfter = H(pLastMatch);
    const char* lpszNew = lpszName ? lpszName : "";
    // Fills the gap up to the wanted index: with one match and nIndex 3, elements 1, 2 and 3 are
    // created and the last is returned. Elements made before a failure are kept.
    for (; nSeen <= nIndex; nSeen++) {
        hAfter = CreateXmlNode(hNode, hAfter, lpszNew, static_cast<int>(strlen(lpszNew)), XMLNODE_ELEMENT);
        if (!hAfter)
            return nullptr;
    }
    return hAfter;
}

// Returns the first child, in document order, whose name and attribute value both match without
// regard to case. A null hNode searches the top level.
__HXMLNODE CXML::FindXmlNodeWithAttrib(__HXMLNODE hNode, const char* lpszName, const char* lpszAttrib,
                                       const char* lpszValue)
{
    if (!lpszName || !lpszAttrib || !lpszValue)
        return nullptr;
    for (tagXMLNODE* c = hNode ? N(hNode)->m_pFirstChild : m_pFirstNode; c; c = c->m_pNext) {
        if (c->m_nType == XMLNODE_COMMENT || c->m_nType == XMLNODE_CDATA || strcasecmp(c->m_Key.m_pStr, lpszName) != 0)
            continue;
        const char* lpszHas = GetXmlAttribValue(H(c), lpszAttrib);
        if (lpszHas && strcasecmp(lpszHas, lpszValue) == 0)
            return H(c);
    }
    return nullptr;
}

/*
 * Keeps an XML document as a tree of linked nodes and attributes, and offers lookup, creation,
 * change and deletion by handle, by name or by path. Nodes, attributes and short texts come from
 * fixed-size pools, normally shared by the documents, while longer texts come from the heap. Each
 * node has a parent, a next sibling, a first child and a first attribute; top-level nodes hang
 * from m_pFirstNode and have no parent. The public operations turn handles into nodes and rely on
 * the storage and linking helpers, which must keep those links consistent. A node has to be
 * unlinked before its subtree is deleted. The root element's name is also kept in m_szRootName,
 * which paths starting with "//" use to find it.
 */
#include "litexml/xmlcore.h"
#include "litexml/xmltext.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/collection/heaplist.h"
#include "rorezavo/dbgmalloc.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Size of a pooled text including its terminator, so texts of up to 15 characters fit.
constexpr int kSmallStr = 16;
constexpr int kUnitsPerBlock = 128;
constexpr int kPoolsReady = 123;

// The three pools shared between documents. Units return to the pool they came from, so the pools
// must outlive the documents using them.
struct XmlPools {
    THeapList* nodes;
    THeapList* attribs;
    THeapList* smallStrs;
    int marker = 0;

    static THeapList* Make(const char* lpszName, DWORD dwUnitSize)
    {
        return THeapList::New(lpszName, 0, 1, kUnitsPerBlock, dwUnitSize, 0, true, nullptr);
    }
    XmlPools()
    {
        nodes = Make("XMLNODE", sizeof(CXMLCore::tagXMLNODE));
        attribs = Make("XMLATTRIB", sizeof(CXMLCore::tagXMLATTRIB));
        smallStrs = Make("XMLSMALLSTR", kSmallStr);
        marker = kPoolsReady;
    }
    ~XmlPools()
    {
        // Cleared before the pools go, so that Ready() no longer holds once they are being torn
        // down.
        marker = 0;
        THeapList::Delete(nodes);
        THeapList::Delete(attribs);
        THeapList::Delete(smallStrs);
    }
    // When this fails, the CXMLCore constructor makes private pools instead.
    bool Ready() const { return marker == kPoolsReady && nodes && attribs && smallStrs; }
};

// Built on first use, so that it is released after every document built before it completed, static ones too.
XmlPools& SharedPools()
{
    static XmlPools pools;
    return pools;
}

// Names compare without regard to case, and null equals the empty string: "Item" finds "ITEM".
bool SameName(const char* a, const char* b)
{
    return strcasecmp(a ? a : "", b ? b : "") == 0;
}

// Line breaks are not blanks here, so in a path they stay part of a step's name.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

// Only reports a failed condition and carries on, so callers still have to test the pointer
// themselves.
#define XML_VERIFY(expr)                                                                                              \
    do {                                                                                                              \
        if (!(expr))                                                                                                  \
            clibReportVerify("litexml/xml", __LINE__, #expr);                                                        \
    } while (0)

// A new document has its root element from the start, named "ROOT" when no name is given.
CXMLCore::CXMLCore(const char* lpszRootName) : m_pFirstNode(nullptr), m_bPrivatePools(false)
{
    XmlPools& shared = SharedPools();
    if (shared.Ready()) {
        m_pheapXmlNodes = shared.nodes;
        m_pheapXmlAttribs = shared.attribs;
        m_pheapXmlSmallStrs = shared.smallStrs;
    } else {
        // Tells the destructor that this document owns its pools and must delete them.
        m_bPrivatePools = true;
        m_pheapXmlNodes = XmlPools::Make("XMLNODE", sizeof(tagXMLNODE));
        m_pheapXmlAttribs = XmlPools::Make("XMLATTRIB", sizeof(tagXMLATTRIB));
        m_pheapXmlSmallStrs = XmlPools::Make("XMLSMALLSTR", kSmallStr);
        XML_VERIFY(m_pheapXmlNodes);
        XML_VERIFY(m_pheapXmlAttribs);
        XML_VERIFY(m_pheapXmlSmallStrs);
    }
    const char* name = lpszRootName ? lpszRootName : "ROOT";
    SetRootName(name, static_cast<int>(strlen(name)));
    // The list is still empty, so this allocates the root element as the first node instead of
    // finding one.
    CreateXmlNode(nullptr, m_szRootName, XMLNODE_ELEMENT, 2);
}

// The nodes go first, because freeing them hands units back to the pools that may be deleted
// below.
CXMLCore::~CXMLCore()
{
    while (m_pFirstNode) {
        tagXMLNODE* pNode = m_pFirstNode;
        UnlinkNode(pNode);
        DeleteSubtree(pNode);
    }
    if (m_bPrivatePools) {
        THeapList::Delete(m_pheapXmlNodes);
        THeapList::Delete(m_pheapXmlAttribs);
        THeapList::Delete(m_pheapXmlSmallStrs);
    }
}

// ---- storage ----------------------------------------------------------------------------------------------------

bool CXMLCore::AllocXmlStr(tagXMLSTR& str, int nSize)
{
    str.m_pStr = nullptr;
    // nSize includes the terminator: a 15-character text needs 16 bytes and is pooled, a
    // 16-character one needs 17 and goes to the heap. m_bPooled records the choice for FreeXmlStr.
    if (nSize <= kSmallStr) {
        str.m_pStr = static_cast<char*>(m_pheapXmlSmallStrs ? m_pheapXmlSmallStrs->AllocUnit() : nullptr);
        str.m_bPooled = true;
        if (str.m_pStr)
            memset(str.m_pStr, 0, kSmallStr);
    } else {
        str.m_pStr = static_cast<char*>(dbg_malloc(static_cast<size_t>(nSize), __FILE__, __LINE__));
        str.m_bPooled = false;
        if (str.m_pStr)
            memset(str.m_pStr, 0, static_cast<size_t>(nSize));
    }
    XML_VERIFY(str.m_pStr);
    return str.m_pStr != nullptr;
}

// Copies exactly nLength bytes and adds the terminator, so the source need not be terminated. Null
// text or a length below 1 stores an empty string, not a null pointer.
bool CXMLCore::AllocXmlStr(tagXMLSTR& str, const char* lpszText, int nLength)
{
    if (!lpszText || nLength < 1)
        nLength = 0;
    if (!AllocXmlStr(str, nLength + 1))
        return false;
    if (nLength > 0)
        memcpy(str.m_pStr, lpszText, static_cast<size_t>(nLength));
    str.m_pStr[nLength] = '\0';
    return true;
}

// Accepts a text that was never allocated, and leaves a null pointer so that a second call does
// nothing.
void CXMLCore::FreeXmlStr(tagXMLSTR& str)
{
    if (str.m_pStr) {
        if (str.m_bPooled)
            m_pheapXmlSmallStrs->FreeUnit(str.m_pStr);
        else
            dbg_free(str.m_pStr, __FILE__, __LINE__);
    }
    str.m_pStr = nullptr;
}

// Frees only the node and its key. Children and attributes must be gone already, or nothing would
// point to them any more.
void CXMLCore::FreeXmlNode(tagXMLNODE* pNode)
{
    FreeXmlStr(pNode->m_Key);
    m_pheapXmlNodes->FreeUnit(pNode);
}

void CXMLCore::FreeXmlAttrib(tagXMLATTRIB* pAttrib)
{
    FreeXmlStr(pAttrib->m_Key);
    FreeXmlStr(pAttrib->m_Value);
    m_pheapXmlAttribs->FreeUnit(pAttrib);
}

// The new text is stored before the old one is released, so that a text may be replaced by a part of itself.
void CXMLCore::ReplaceXmlStr(tagXMLSTR& str, const char* lpszText)
{
    tagXMLSTR fresh{nullptr, false};
    AllocXmlStr(fresh, lpszText, lpszText ? static_cast<int>(strlen(lpszText)) : 0);
    FreeXmlStr(str);
    str = fresh;
}

// ---- linking ----------------------------------------------------------------------------------------------------

CXMLCore::tagXMLNODE* CXMLCore::RootElement() const
{
    // The root element is the first top-level node that is not a declaration, comment or CDATA,
    // wherever those stand.
    for (tagXMLNODE* p = m_pFirstNode; p; p = p->m_pNext)
        if (p->m_nType != XMLNODE_SYS && p->m_nType != XMLNODE_COMMENT && p->m_nType != XMLNODE_CDATA)
            return p;
    return nullptr;
}

// A null parent means the top-level list. The walk is linear, so appending costs more the more
// siblings there are.
CXMLCore::tagXMLNODE* CXMLCore::LastChild(tagXMLNODE* pParent) const
{
    tagXMLNODE* p = pParent ? pParent->m_pFirstChild : m_pFirstNode;
    while (p && p->m_pNext)
        p = p->m_pNext;
    return p;
}

// Links a zeroed node behind pAfter, or at the head of the parent's list when pAfter is null.
// pAfter must be a child of pParent, which is not checked. The caller still has to set the key and
// type.
CXMLCore::tagXMLNODE* CXMLCore::AllocXmlNode(tagXMLNODE* pParent, tagXMLNODE* pAfter)
{
    tagXMLNODE* pNode = static_cast<tagXMLNODE*>(m_pheapXmlNodes->AllocUnit());
    XML_VERIFY(pNode);
    if (!pNode)
        return nullptr;
    memset(pNode, 0, sizeof(*pNode));
    pNode->m_pParent = pParent;
    if (!m_pFirstNode) {
        XML_VERIFY(pParent == NULL);
        // The first node of an empty document is top-level whatever parent was passed.
        pNode->m_pParent = nullptr;
        m_pFirstNode = pNode;
    } else if (pAfter) {
        pNode->m_pNext = pAfter->m_pNext;
        pAfter->m_pNext = pNode;
    } else {
        // A reference to the list head lets the same two lines serve a parent's children and the
        // top-level list.
        tagXMLNODE*& head = pParent ? pParent->m_pFirstChild : m_pFirstNode;
        pNode->m_pNext = head;
        head = pNode;
    }
    return pNode;
}

CXMLCore::tagXMLNODE* CXMLCore::AllocXmlNodeAtHead(tagXMLNODE* pParent)
{
    return AllocXmlNode(pParent, nullptr);
}

CXMLCore::tagXMLNODE* CXMLCore::AllocXmlNodeAtTail(tagXMLNODE* pParent)
{
    // For an empty list LastChild gives null and the node goes to the head, which is then also the
    // tail.
    return AllocXmlNode(pParent, LastChild(pParent));
}

CXMLCore::tagXMLNODE* CXMLCore::AllocXmlNodeAtSysTail(tagXMLNODE* pParent)
{
    tagXMLNODE* pAfter = nullptr;
    // Finds the end of the leading run of declarations: with two of them before the root element,
    // the new node goes between the second and the root. With none it goes to the head.
    for (tagXMLNODE* p = pParent ? pParent->m_pFirstChild : m_pFirstNode; p && p->m_nType == XMLNODE_SYS;
         p = p->m_pNext)
        pAfter = p;
    return AllocXmlNode(pParent, pAfter);
}

// pNode's list is touched only when it is empty; otherwise the link comes from pAfter, so pass the
// attribute to insert behind when the node already has some.
CXMLCore::tagXMLATTRIB* CXMLCore::AllocXmlAttrib(tagXMLNODE* pNode, tagXMLATTRIB* pAfter)
{
    tagXMLATTRIB* pAttrib = static_cast<tagXMLATTRIB*>(m_pheapXmlAttribs->AllocUnit());
    XML_VERIFY(pAttrib);
    if (!pAttrib)
        return nullptr;
    memset(pAttrib, 0, sizeof(*pAttrib));
    if (pAfter) {
        pAttrib->m_pNext = pAfter->m_pNext;
        pAfter->m_pNext = pAttrib;
    }
    if (pNode && !pNode->m_pFirstAttrib)
        pNode->m_pFirstAttrib = pAttrib;
    return pAttrib;
}

CXMLCore::tagXMLATTRIB* CXMLCore::AllocXmlAttribAtTail(tagXMLNODE* pNode)
{
    tagXMLATTRIB* pLast = pNode->m_pFirstAttrib;
    while (pLast && pLast->m_pNext)
        pLast = pLast->m_pNext;
    return AllocXmlAttrib(pNode, pLast);
}

// Keeps at most 255 bytes plus the terminator; null or a negative length gives an empty name.
void CXMLCore::SetRootName(const char* lpszName, int nLength)
{
    if (!lpszName || nLength < 0)
        nLength = 0;
    if (nLength > 255)
        nLength = 255;
    // The constructor and RecreateRootIfEmpty pass m_szRootName itself as the name, so source and
    // target may be the same memory, which memcpy does not allow.
    memmove(m_szRootName, lpszName ? lpszName : "", static_cast<size_t>(nLength));
    m_szRootName[nLength] = '\0';
}

void CXMLCore::UnlinkNode(tagXMLNODE* pNode)
{
    // Walks the links rather than the nodes, so removing the first node needs no special case.
    tagXMLNODE** ppLink = pNode->m_pParent ? &pNode->m_pParent->m_pFirstChild : &m_pFirstNode;
    while (*ppLink && *ppLink != pNode)
        ppLink = &(*ppLink)->m_pNext;
    if (*ppLink)
        *ppLink = pNode->m_pNext;
    // The sibling link is lost here: a loop that unlinks nodes must fetch the next one beforehand.
    pNode->m_pNext = nullptr;
}

void CXMLCore::RemoveAttribs(tagXMLNODE* pNode)
{
    tagXMLATTRIB* pAttrib = pNode->m_pFirstAttrib;
    // The list is detached first, so the node never points at attributes already freed.
    pNode->m_pFirstAttrib = nullptr;
    while (pAttrib) {
        tagXMLATTRIB* pNext = pAttrib->m_pNext;
        FreeXmlAttrib(pAttrib);
        pAttrib = pNext;
    }
}

// Without recursion, so that no depth of tree can exhaust the stack: children first, then the node.
void CXMLCore::DeleteSubtree(tagXMLNODE* pNode)
{
    // The stack holds the path from pNode to the node in hand. For a with children b and c, b is
    // detached, pushed and freed, then c, and a last. pNode's own siblings and parent are not
    // touched, hence the need to unlink it beforehand.
    std::vector<tagXMLNODE*> pending{pNode};
    while (!pending.empty()) {
        tagXMLNODE* p = pending.back();
        if (p->m_pFirstChild) {
            tagXMLNODE* pChild = p->m_pFirstChild;
            p->m_pFirstChild = pChild->m_pNext;
            pChild->m_pNext = nullptr;
            pending.push_back(pChild);
            continue;
        }
        pending.pop_back();
        RemoveAttribs(p);
        FreeXmlNode(p);
    }
}

// Acts only when no top-level node is left at all; a remaining comment or declaration is enough to
// prevent it. The new root takes the last name stored in m_szRootName.
void CXMLCore::RecreateRootIfEmpty()
{
    if (!m_pFirstNode)
        CreateXmlNode(nullptr, m_szRootName, XMLNODE_ELEMENT, 2);
}

// ---- the operations -----------------------------------------------------------------------------------------------

UINT CXMLCore::GetXmlNodeType(__HXMLNODE hNode)
{
    return hNode ? N(hNode)->m_nType : 0;
}

const char* CXMLCore::GetXmlNodeKey(__HXMLNODE hNode)
{
    return hNode ? N(hNode)->m_Key.m_pStr : nullptr;
}

// Looks at the first child only: a text that follows another child is not found and the result is
// null. The pointer leads into the node's own storage and is valid until that text is replaced or
// deleted.
const char* CXMLCore::GetXmlNodeValue(__HXMLNODE hNode)
{
    if (!hNode)
        return nullptr;
    tagXMLNODE* pChild = N(hNode)->m_pFirstChild;
    return pChild && pChild->m_nType == XMLNODE_TEXT ? pChild->m_Key.m_pStr : nullptr;
}

__HXMLNODE CXMLCore::GetParentXmlNode(__HXMLNODE hNode)
{
    return hNode ? H(N(hNode)->m_pParent) : nullptr;
}

// A null handle gives the first top-level node, which may be a declaration or comment rather than
// the root element.
__HXMLNODE CXMLCore::GetFirstChildXmlNode(__HXMLNODE hNode)
{
    return H(hNode ? N(hNode)->m_pFirstChild : m_pFirstNode);
}

__HXMLNODE CXMLCore::GetNextXmlNode(__HXMLNODE hNode)
{
    return hNode ? H(N(hNode)->m_pNext) : nullptr;
}

// Searches one level, not the whole subtree, and returns the first match. A null or empty name
// accepts the first child that is not a comment or CDATA.
__HXMLNODE CXMLCore::FindXmlNode(__HXMLNODE hParent, const char* lpszName)
{
    bool bAny = !lpszName || !*lpszName;
    for (tagXMLNODE* p = hParent ? N(hParent)->m_pFirstChild : m_pFirstNode; p; p = p->m_pNext) {
        if (p->m_nType == XMLNODE_COMMENT || p->m_nType == XMLNODE_CDATA)
            continue;
        if (bAny || SameName(p->m_Key.m_pStr, lpszName))
            return H(p);
    }
    return nullptr;
}

// Returns an existing child of that name unless XMLCREATE_ALWAYS is set; a node found this way
// keeps its type, and nType applies to new nodes only. Without a parent, an element type renames
// the root element instead of adding another.
__HXMLNODE CXMLCore::CreateXmlNode(__HXMLNODE hParent, const char* lpszName, UINT nType, UINT nFlags)
{
    if (!lpszName)
        return nullptr;
    tagXMLNODE* pParent = N(hParent);
    // Declarations and texts cannot have children.
    if (pParent && (pParent->m_nType == XMLNODE_SYS || pParent->m_nType == XMLNODE_TEXT))
        return nullptr;
    // Only the kinds that can be a root element go to it; declarations, comments and CDATA stand beside it.
    if (!pParent && nType != XMLNODE_SYS && nType != XMLNODE_COMMENT && nType != XMLNODE_CDATA) {
        SetRootName(lpszName, static_cast<int>(strlen(lpszName)));
        // This comparison respects case, unlike the name search, so that a change from "Root" to
        // "ROOT" is carried out.
        if (tagXMLNODE* pRoot = RootElement(); pRoot && strcmp(pRoot->m_Key.m_pStr, m_szRootName) != 0)
            ReplaceXmlStr(pRoot->m_Key, m_szRootName);
        // Without this flag the search below runs and can return the root just renamed.
        nFlags &= ~XMLCREATE_ALWAYS;
    }
    if (!(nFlags & XMLCREATE_ALWAYS)) {
        for (tagXMLNODE* p = pParent ? pParent->m_pFirstChild : m_pFirstNode; p; p = p->m_pNext) {
            if (p->m_nType == XMLNODE_COMMENT || p->m_nType == XMLNODE_CDATA || !SameName(p->m_Key.m_pStr, lpszName))
                continue;
            // Empties the node found, children and attributes both, but keeps its place, key and
            // type.
            if (nFlags & XMLCREATE_CLEAR) {
                while (p->m_pFirstChild) {
                    tagXMLNODE* pChild = p->m_pFirstChild;
                    UnlinkNode(pChild);
                    DeleteSubtree(pChild);
                }
                RemoveAttribs(p);
            }
            return H(p);
        }
    }
    tagXMLNODE* pNode = (nFlags & XMLCREATE_HEAD) ? AllocXmlNodeAtHead(pParent) : AllocXmlNodeAtTail(pParent);
    if (!pNode)
        return nullptr;
    AllocXmlStr(pNode->m_Key, lpszName, static_cast<int>(strlen(lpszName)));
    pNode->m_nType = nType;
    // An empty element that gains a child is no longer empty, so its type has to follow.
    if (pParent && pParent->m_nType == XMLNODE_EMPTY)
        pParent->m_nType = XMLNODE_ELEMENT;
    return H(pNode);
}

// Takes an explicit position and length and looks for no existing child of that name, so repeated
// names are kept. A null hAfter means the head of the list. Without a parent, an existing root
// element is renamed and returned, and hAfter is ignored.
__HXMLNODE CXMLCore::CreateXmlNode(__HXMLNODE hParent, __HXMLNODE hAfter, const char* lpszText, int nLength,
                                   UINT nType)
{
    tagXMLNODE* pParent = N(hParent);
    if (!pParent && nType != XMLNODE_SYS && nType != XMLNODE_COMMENT && nType != XMLNODE_CDATA) {
        // The length bounds the scan, so the text need not be terminated. A negative length leaves
        // the stored root name as it is.
        if (nLength >= 0)
            SetRootName(lpszText, lpszText ? static_cast<int>(strnlen(lpszText, static_cast<size_t>(nLength))) : 0);
        if (tagXMLNODE* pRoot = RootElement()) {
            if (strcmp(pRoot->m_Key.m_pStr, m_szRootName) != 0)
                ReplaceXmlStr(pRoot->m_Key, m_szRootName);
            return H(pRoot);
        }
    }
    tagXMLNODE* pNode = AllocXmlNode(pParent, N(hAfter));
    if (!pNode)
        return nullptr;
    AllocXmlStr(pNode->m_Key, lpszText, nLength);
    pNode->m_nType = nType;
    return H(pNode);
}

namespace litexml {

// Moves p behind the step it returns. Blanks around a step and empty steps are dropped, blanks
// inside are kept: " a b //c" yields "a b", then "c". At the end it returns false and leaves step
// unchanged.
bool NextPathStep(const char*& p, std::string& step)
{
    for (;;) {
        while (IsBlank(*p))
            p++;
        if (!*p)
            return false;
        if (*p == '/') {
            p++;
            continue;
        }
        const char* lpStep = p;
        while (*p && *p != '/')
            p++;
        size_t nLen = static_cast<size_t>(p - lpStep);
        while (nLen > 0 && IsBlank(lpStep[nLen - 1]))
            nLen--;
        step.assign(lpStep, nLen);
        return true;
    }
}

} // namespace litexml

// Where a path starts: the root element after a leading "//", else the top-level list. False for no path, or for
// "//" in a document without root element.
bool CXMLCore::PathStart(const char* lpszPath, const char*& p, __HXMLNODE& hStart, bool& bRootStart)
{
    if (!lpszPath)
        return false;
    p = lpszPath;
    while (IsBlank(*p))
        p++;
    bRootStart = p[0] == '/' && p[1] == '/';
    if (bRootStart)
        p += 2;
    // The root is found by its stored name, so m_szRootName and the root's key have to agree;
    // creating with a null parent sets both.
    hStart = bRootStart ? FindXmlNode(nullptr, m_szRootName) : nullptr;
    return !bRootStart || hStart;
}

// "//a/b" starts below the root element, while "ROOT/a" starts at the top level and has to name
// the root itself. Each step takes the first match, with no return to a later sibling.
__HXMLNODE CXMLCore::FindXmlWithPath(const char* lpszPath)
{
    const char* p;
    __HXMLNODE hCurrent;
    bool bRootStart;
    if (!PathStart(lpszPath, p, hCurrent, bRootStart))
        return nullptr;
    bool bAnyStep = false;
    std::string step;
    while (litexml::NextPathStep(p, step)) {
        bAnyStep = true;
        hCurrent = FindXmlNode(hCurrent, step.c_str());
        if (!hCurrent)
            return nullptr;
    }
    // "//" alone gives the root element; an empty path or a single "/" gives null.
    return bAnyStep || bRootStart ? hCurrent : nullptr;
}

// Follows the steps that exist and creates the rest. With a present, "//a/b/c" adds b below a and
// c below b, and returns c. If the whole path exists, its last node is returned unchanged and
// nType has no effect.
__HXMLNODE CXMLCore::CreateXmlWithPath(const char* lpszPath, UINT nType, UINT nFlags)
{
    const char* p;
    __HXMLNODE hCurrent;
    bool bRootStart;
    if (!PathStart(lpszPath, p, hCurrent, bRootStart))
        return nullptr;
    std::string step;
    bool bAnyStep = false;
    while (litexml::NextPathStep(p, step)) {
        bAnyStep = true;
        __HXMLNODE hFound = FindXmlNode(hCurrent, step.c_str());
        if (hFound) {
            hCurrent = hFound;
            continue;
        }
        // A missing step is added only at the top level or below a node of type element.
        if (hCurrent && N(hCurrent)->m_nType != XMLNODE_ELEMENT)
            return nullptr;
        tagXMLNODE* pParent = N(hCurrent);
        tagXMLNODE* pNode;
        // The flags and nType place only the first new node; those below it are the only child of
        // their parent.
        if (nFlags & XMLCREATE_HEAD)
            pNode = AllocXmlNodeAtHead(pParent);
        else if (nType != XMLNODE_SYS)
            pNode = AllocXmlNodeAtTail(pParent);
        else
            pNode = AllocXmlNodeAtSysTail(pParent);
        if (!pNode)
            return nullptr;
        AllocXmlStr(pNode->m_Key, step.c_str(), static_cast<int>(step.size()));
        pNode->m_nType = nType;
        // Every further step goes below the node just made.
        while (litexml::NextPathStep(p, step)) {
            // A node with a further step below it must be an element, so only the last one keeps
            // nType.
            pNode->m_nType = XMLNODE_ELEMENT;
            tagXMLNODE* pChild = AllocXmlNodeAtTail(pNode);
            if (!pChild)
                return nullptr;
            AllocXmlStr(pChild->m_Key, step.c_str(), static_cast<int>(step.size()));
            pChild->m_nType = nType;
            pNode = pChild;
        }
        return H(pNode);
    }
    return bAnyStep || bRootStart ? hCurrent : nullptr;
}

// Deletes the node itself with its subtree, not just its children. The handle and those of its
// descendants are invalid afterwards.
bool CXMLCore::DeleteChildXmlNode(__HXMLNODE hNode)
{
    if (!hNode)
        return false;
    // HXMLNODE_ALL is a marker, so it is tested before the handle is used as a node. This branch
    // leaves the document without any node, not even a root element.
    if (hNode == HXMLNODE_ALL) {
        while (m_pFirstNode) {
            tagXMLNODE* pNode = m_pFirstNode;
            UnlinkNode(pNode);
            DeleteSubtree(pNode);
        }
        return true;
    }
    UnlinkNode(N(hNode));
    DeleteSubtree(N(hNode));
    RecreateRootIfEmpty();
    return true;
}

// Deletes each direct child of that name; a null name takes all of them, including texts and
// comments. The result is true even when nothing matched.
bool CXMLCore::DeleteChildXmlNode(__HXMLNODE hNode, const char* lpszName)
{
    tagXMLNODE* p = hNode ? N(hNode)->m_pFirstChild : m_pFirstNode;
    while (p) {
        // Fetched first, since unlinking clears m_pNext and deletion frees the node.
        tagXMLNODE* pNext = p->m_pNext;
        if (!lpszName || SameName(p->m_Key.m_pStr, lpszName)) {
            UnlinkNode(p);
            DeleteSubtree(p);
        }
        p = pNext;
    }
    RecreateRootIfEmpty();
    return true;
}

// Deletes the children that match the name and carry the attribute. A null name or value matches
// anything, but a null attribute name deletes nothing. Values are compared without regard to case
// too.
bool CXMLCore::DeleteChildXmlNode(__HXMLNODE hNode, const char* lpszName, const char* lpszAttrName,
                                  const char* lpszAttrValue)
{
    tagXMLNODE* p = hNode ? N(hNode)->m_pFirstChild : m_pFirstNode;
    while (lpszAttrName && p) {
        tagXMLNODE* pNext = p->m_pNext;
        if (!lpszName || SameName(p->m_Key.m_pStr, lpszName)) {
            bool bMatch = false;
            for (tagXMLATTRIB* a = p->m_pFirstAttrib; a && !bMatch; a = a->m_pNext)
                bMatch = SameName(a->m_Key.m_pStr, lpszAttrName) &&
                         (!lpszAttrValue || SameName(a->m_Value.m_pStr, lpszAttrValue));
            if (bMatch) {
                UnlinkNode(p);
                DeleteSubtree(p);
            }
        }
        p = pNext;
    }
    RecreateRootIfEmpty();
    return true;
}

// Puts the text into the first child, which is created when the node has none.
bool CXMLCore::SetXmlNodeValue(__HXMLNODE hNode, const char* lpszText)
{
    if (!hNode || !lpszText)
        return false;
    tagXMLNODE* pNode = N(hNode);
    if (pNode->m_nType == XMLNODE_EMPTY)
        pNode->m_nType = XMLNODE_ELEMENT;
    if (!pNode->m_pFirstChild) {
        tagXMLNODE* pText = AllocXmlNodeAtHead(pNode);
        if (!pText)
            return false;
        pText->m_nType = XMLNODE_TEXT;
        return AllocXmlStr(pText->m_Key, lpszText, static_cast<int>(strlen(lpszText)));
    }
    // A first child of another kind is neither replaced nor preceded by a text; the call fails.
    if (pNode->m_pFirstChild->m_nType != XMLNODE_TEXT)
        return false;
    ReplaceXmlStr(pNode->m_pFirstChild->m_Key, lpszText);
    return true;
}

// Sets the type without looking at the node's children, so the caller must see that the two agree.
// The result is true even for a null handle.
bool CXMLCore::SetXmlNodeType(__HXMLNODE hNode, UINT nType)
{
    if (hNode)
        N(hNode)->m_nType = nType;
    return true;
}

const char* CXMLCore::GetXmlAttribKey(__HXMLATTRIB hAttrib)
{
    return hAttrib ? A(hAttrib)->m_Key.m_pStr : nullptr;
}

const char* CXMLCore::GetXmlAttribValue(__HXMLATTRIB hAttrib)
{
    return hAttrib ? A(hAttrib)->m_Value.m_pStr : nullptr;
}

const char* CXMLCore::GetXmlAttribValue(__HXMLNODE hNode, const char* lpszName)
{
    __HXMLATTRIB hAttrib = FindXmlAttrib(hNode, lpszName);
    return hAttrib ? A(hAttrib)->m_Value.m_pStr : nullptr;
}

__HXMLATTRIB CXMLCore::GetFirstXmlAttrib(__HXMLNODE hNode)
{
    return hNode ? H(N(hNode)->m_pFirstAttrib) : nullptr;
}

__HXMLATTRIB CXMLCore::GetNextXmlAttrib(__HXMLATTRIB hAttrib)
{
    return hAttrib ? H(A(hAttrib)->m_pNext) : nullptr;
}

__HXMLATTRIB CXMLCore::FindXmlAttrib(__HXMLNODE hNode, const char* lpszName)
{
    if (!hNode || !lpszName)
        return nullptr;
    for (tagXMLATTRIB* a = N(hNode)->m_pFirstAttrib; a; a = a->m_pNext)
        if (SameName(a->m_Key.m_pStr, lpszName))
            return H(a);
    return nullptr;
}

// An attribute already there is reused with its value reset to empty, so this adds no second one
// of that name.
__HXMLATTRIB CXMLCore::CreateXmlAttrib(__HXMLNODE hNode, const char* lpszName)
{
    if (!hNode || !lpszName)
        return nullptr;
    tagXMLATTRIB* pAttrib = A(FindXmlAttrib(hNode, lpszName));
    if (!pAttrib) {
        pAttrib = AllocXmlAttribAtTail(N(hNode));
        if (!pAttrib)
            return nullptr;
        AllocXmlStr(pAttrib->m_Key, lpszName, static_cast<int>(strlen(lpszName)));
    }
    // A new attribute's value is still null from the zeroed allocation, which FreeXmlStr accepts;
    // afterwards it is an empty string.
    ReplaceXmlStr(pAttrib->m_Value, "");
    return H(pAttrib);
}

__HXMLATTRIB CXMLCore::AllocXmlAttrib(__HXMLNODE hNode, __HXMLATTRIB hAfter)
{
    return H(AllocXmlAttrib(N(hNode), A(hAfter)));
}

// A null key or value leaves that part unchanged. Other attributes with the same key are not
// looked for.
bool CXMLCore::SetXmlAttribValue(__HXMLATTRIB hAttrib, const char* lpszKey, const char* lpszValue)
{
    if (!hAttrib)
        return false;
    if (lpszKey)
        ReplaceXmlStr(A(hAttrib)->m_Key, lpszKey);
    if (lpszValue)
        ReplaceXmlStr(A(hAttrib)->m_Value, lpszValue);
    return true;
}

// Adds the attribute at the end when it is missing; otherwise it keeps its place and spelling and
// only the value changes.
bool CXMLCore::SetXmlAttribValue(__HXMLNODE hNode, const char* lpszKey, const char* lpszValue)
{
    if (!hNode || !lpszKey || !lpszValue)
        return false;
    tagXMLATTRIB* pAttrib = A(FindXmlAttrib(hNode, lpszKey));
    if (!pAttrib) {
        pAttrib = AllocXmlAttribAtTail(N(hNode));
        if (!pAttrib)
            return false;
        AllocXmlStr(pAttrib->m_Key, lpszKey, static_cast<int>(strlen(lpszKey)));
    }
    ReplaceXmlStr(pAttrib->m_Value, lpszValue);
    return true;
}

bool CXMLCore::DeleteXmlAttrib(__HXMLNODE hNode, const char* lpszName)
{
    if (!hNode || !lpszName)
        return false;
    // After a removal the link already points to the next attribute, so it moves on only when one
    // is kept. Thus each attribute of that name goes, not just the first.
    tagXMLATTRIB** ppLink = &N(hNode)->m_pFirstAttrib;
    while (*ppLink) {
        tagXMLATTRIB* a = *ppLink;
        if (SameName(a->m_Key.m_pStr, lpszName)) {
            *ppLink = a->m_pNext;
            FreeXmlAttrib(a);
        } else {
            ppLink = &a->m_pNext;
        }
    }
    return true;
}

bool CXMLCore::ResetXmlNodeAttribs(__HXMLNODE hNode)
{
    if (hNode)
        RemoveAttribs(N(hNode));
    return true;
}

// Replaces the node by its children: where a holds b, n, c and n holds x, y, afterwards a holds b,
// x, y, c. The node's attributes are lost with it. Top-level nodes are refused, having no parent
// to take the children.
bool CXMLCore::UpgradeXmlNode(__HXMLNODE hNode)
{
    if (!hNode || !N(hNode)->m_pParent)
        return false;
    tagXMLNODE* pNode = N(hNode);
    tagXMLNODE* pChildren = pNode->m_pFirstChild;
    pNode->m_pFirstChild = nullptr;
    if (pChildren) {
        tagXMLNODE* pLast = pChildren;
        // Besides passing the children to the grandparent, the loop finds the last one, which must
        // link to the node's following sibling.
        for (tagXMLNODE* c = pChildren; c; c = c->m_pNext) {
            c->m_pParent = pNode->m_pParent;
            pLast = c;
        }
        // The children take the node's place; the node, now childless, follows them until it is deleted.
        pLast->m_pNext = pNode->m_pNext;
        tagXMLNODE** ppLink = &pNode->m_pParent->m_pFirstChild;
        // The search has no end test: it relies on the node being in its parent's list.
        while (*ppLink != pNode)
            ppLink = &(*ppLink)->m_pNext;
        *ppLink = pChildren;
        pNode->m_pNext = nullptr;
        // The children were moved out, so only the attributes and the node itself are left to
        // free.
        RemoveAttribs(pNode);
        FreeXmlNode(pNode);
        return true;
    }
    // A childless node has nothing to hand on and is simply deleted.
    return DeleteChildXmlNode(hNode);
}

bool CXMLCore::UpdateXmlNodeKey(__HXMLNODE hNode, const char* lpszKey)
{
    if (!hNode || !lpszKey)
        return false;
    ReplaceXmlStr(N(hNode)->m_Key, lpszKey);
    return true;
}

// Does not check whether the node already has an attribute of the new name.
bool CXMLCore::UpdateXmlAttribKey(__HXMLATTRIB hAttrib, const char* lpszKey)
{
    if (!hAttrib || !lpszKey)
        return false;
    ReplaceXmlStr(A(hAttrib)->m_Key, lpszKey);
    return true;
}

bool CXMLCore::UpdateXmlAttribValue(__HXMLATTRIB hAttrib, const char* lpszValue)
{
    if (!hAttrib || !lpszValue)
        return false;
    ReplaceXmlStr(A(hAttrib)->m_Value, lpszValue);
    return true;
}

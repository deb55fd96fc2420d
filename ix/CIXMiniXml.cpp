/*
 * Builds a tree of element, text and attribute records over a private copy of the XML text; names
 * and values in the records point into that copy, and the parser cuts them out by writing zeros
 * into it. Loading drops the previous document, copies the text and runs one forward pass over it.
 * The look-ups then walk the sibling lists of the finished tree. A record or string handed out
 * lives until the next FreeXml, which a later load or the destructor also runs.
 */
#include "ix/CIXMiniXml.h"

#include "rorezavo/sidefile.h"

#include "ix/ixlib.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDelimiter(char c)
{
    return IsBlank(c) || c == '<' || c == '>' || c == '/' || c == '?' || c == '=' || c == '"';
}

// Lengths are compared first, so "item" does not match "items"; lpszName needs no terminator.
bool SameName(const char* lpszName, size_t nLength, const char* lpszOther)
{
    return strlen(lpszOther) == nLength && strncasecmp(lpszName, lpszOther, nLength) == 0;
}

} // namespace

// A file that cannot be opened or is too large leaves the present document in place, because only
// the other overload frees it. The size limit keeps the length within an int. An empty file loads
// as an empty document.
bool CIXMiniXml::LoadXml(const char* lpszPath)
{
    if (!lpszPath)
        return false;
    FILE* file = clibOpenPrivateFile(lpszPath, "rb");
    if (!file)
        return false;
    std::string text;
    char chunk[8192];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) {
        text.append(chunk, n);
        if (text.size() > 0x7FFFFFF0u)
            break;
    }
    fclose(file);
    if (text.size() > 0x7FFFFFF0u)
        return false;
    return LoadXml(text.data(), static_cast<int>(text.size()));
}

bool CIXMiniXml::LoadXml(const char* lpszText, int nLength)
{
    if (!lpszText || nLength < 0)
        return false;
    // The old copy goes before the new text is read, so lpszText must not point into this object's
    // own document.
    FreeXml();
    // The extra zero byte ends the text and lets the parser look one character ahead of the last
    // one.
    m_lpszXmls = static_cast<char*>(calloc(static_cast<size_t>(nLength) + 1, 1));
    if (!IX_VERIFY_AS(m_lpszXmls != nullptr, "m_lpszXmls!=NULL"))
        return false;
    memcpy(m_lpszXmls, lpszText, static_cast<size_t>(nLength));
    m_nXmlsLen = nLength;
    // A failed parse can leave a partial tree; its records are already on the document chains, so
    // FreeXml reaches them all.
    if (!ParsingXml()) {
        FreeXml();
        return false;
    }
    return true;
}

// Records are released along the document chains rather than the tree, so nesting depth costs no
// recursion. Resetting the pointers makes a repeated call harmless.
void CIXMiniXml::FreeXml()
{
    for (tagTXMLNODE* node = m_pNodes; node;) {
        tagTXMLNODE* next = node->m_pChain;
        delete node;
        node = next;
    }
    for (tagXMLATTRIB* attrib = m_pAttribs; attrib;) {
        tagXMLATTRIB* next = attrib->m_pChain;
        delete attrib;
        attrib = next;
    }
    m_pNodes = m_pLastNode = nullptr;
    m_pAttribs = nullptr;
    free(m_lpszXmls);
    m_lpszXmls = nullptr;
    m_nXmlsLen = 0;
}

const char* CIXMiniXml::SkipBlanks(const char* p) const
{
    while (!AtEnd(p) && IsBlank(*p))
        ++p;
    return p;
}

const char* CIXMiniXml::FindXmlKeyOrAttribBegin(const char* lpszText) const
{
    const char* p = SkipBlanks(lpszText);
    return AtEnd(p) || IsDelimiter(*p) ? nullptr : p;
}

// Gives the first delimiter after the name. It fails on an empty name, at the end of the text, and
// when a line break directly follows the name; a space before the line break is accepted.
const char* CIXMiniXml::FindXmlKeyOrAttribEnd(const char* lpszText) const
{
    const char* p = lpszText;
    while (!AtEnd(p) && !IsDelimiter(*p))
        ++p;
    if (p == lpszText || AtEnd(p) || *p == '\r' || *p == '\n')
        return nullptr;
    return p;
}

const char* CIXMiniXml::FindXmlAttribEqual(const char* lpszText) const
{
    const char* p = SkipBlanks(lpszText);
    return !AtEnd(p) && *p == '=' ? p : nullptr;
}

// Returns the character after the opening quote and reports the quote kind, so that the other kind
// can stand inside the value. bSingleQuote is written only on success.
const char* CIXMiniXml::FindXmlAttribValueBegin(const char* lpszText, bool& bSingleQuote) const
{
    const char* p = SkipBlanks(lpszText);
    if (AtEnd(p) || (*p != '"' && *p != '\''))
        return nullptr;
    bSingleQuote = *p == '\'';
    return p + 1;
}

const char* CIXMiniXml::FindXmlAttribValueEnd(const char* lpszText, bool bSingleQuote) const
{
    const char quote = bSingleQuote ? '\'' : '"';
    for (const char* p = lpszText; !AtEnd(p); ++p) {
        if (*p == quote)
            return p;
    }
    return nullptr;
}

// Appends the node twice: to its siblings under pParent, or at the top level when that is null,
// and to the document chain, which therefore runs in source order. The name is stored by pointer
// and is not terminated here.
tagTXMLNODE* CIXMiniXml::AddNode(tagTXMLNODE* pParent, uint32_t nKind, char* lpszName, uint32_t nLength)
{
    tagTXMLNODE* node = new (std::nothrow) tagTXMLNODE{pParent, nullptr, nullptr, lpszName, nLength, nullptr, nKind,
                                                       nullptr};
    if (!IX_VERIFY_AS(node != nullptr, "pXmlNode!=NULL"))
        return nullptr;
    // The last child of the parent, or the last top-level node.
    tagTXMLNODE** link = pParent ? &pParent->m_pChild : &m_pNodes;
    if (!pParent && !m_pNodes) {
        m_pNodes = node;
    } else {
        while (*link)
            link = &(*link)->m_pNext;
        *link = node;
    }
    if (m_pLastNode)
        m_pLastNode->m_pChain = node;
    m_pLastNode = node;
    return node;
}

// The document chain grows at its head, but the node's own list grows at its tail and so keeps
// source order. A repeated name is kept as well, and FindXmlAttrib then returns the first.
bool CIXMiniXml::AddAttrib(tagTXMLNODE* pNode, char* lpszName, char* lpszValue)
{
    tagXMLATTRIB* attrib = new (std::nothrow) tagXMLATTRIB{nullptr, lpszName, lpszValue, m_pAttribs};
    if (!IX_VERIFY_AS(attrib != nullptr, "pXmlAttrib!=NULL"))
        return false;
    m_pAttribs = attrib;
    tagXMLATTRIB** link = &pNode->m_pAttrib;
    while (*link)
        link = &(*link)->m_pNext;
    *link = attrib;
    return true;
}

// "open" is the innermost element still waiting for its end tag, null at the top level. For <a
// x="1">hi</a>, the start tag adds node a with its attribute and makes it open, "hi" becomes its
// text child, and the end tag returns open to null. As AtEnd takes a zero byte for the end of the
// text, a zero may only be written behind the point where scanning resumes.
bool CIXMiniXml::ParsingXml()
{
    if (!m_lpszXmls)
        return false;
    char* p = m_lpszXmls;
    tagTXMLNODE* open = nullptr;
    for (;;) {
        p = const_cast<char*>(SkipBlanks(p));
        // Outside elements only tags are allowed, and the text may end only here. Several
        // top-level nodes are accepted.
        if (!open) {
            if (AtEnd(p))
                break;
            if (*p != '<')
                return false;
        } else if (AtEnd(p)) {
            return false; // an element is still open
        } else if (*p != '<') {
            // Leading blanks are already skipped, so a text node has at least one character and
            // blanks between tags create no node.
            char* start = p;
            while (!AtEnd(p) && *p != '<')
                ++p;
            if (AtEnd(p))
                return false;
            char* end = p;
            while (end > start && IsBlank(end[-1]))
                --end;
            if (!AddNode(open, TXML_TEXT, start, static_cast<uint32_t>(end - start)))
                return false;
            continue;
        }
        ++p; // past '<'
        if (!AtEnd(p) && *p == '/') {
            ++p;
            p = const_cast<char*>(SkipBlanks(p));
            // An end tag needs a name and an open element.
            if (AtEnd(p) || *p == '>' || !open)
                return false;
            char* name = p;
            while (!AtEnd(p) && *p != '>')
                ++p;
            if (AtEnd(p))
                return false;
            char* end = p;
            while (end > name && IsBlank(end[-1]))
                --end;
            if (static_cast<uint32_t>(end - name) != open->m_nNameLength ||
                strncasecmp(name, open->m_lpszName, open->m_nNameLength) != 0)
                return false;
            ++p;
            // The parent continues as the open element, so following nodes become siblings of the
            // one just closed.
            open = open->m_pParent;
            continue;
        }
        const bool declaration = !AtEnd(p) && *p == '?';
        if (declaration)
            ++p;
        char* name = const_cast<char*>(FindXmlKeyOrAttribBegin(p));
        if (!name)
            return false;
        char* nameEnd = const_cast<char*>(FindXmlKeyOrAttribEnd(name));
        if (!nameEnd)
            return false;
        // The node must exist before its attributes can be attached. An element's kind is
        // provisional until the tag's closing mark is seen.
        tagTXMLNODE* node = AddNode(open, declaration ? TXML_DECLARATION : TXML_ELEMENT, name,
                                    static_cast<uint32_t>(nameEnd - name));
        if (!node)
            return false;
        p = nameEnd;
        for (;;) {
            char* attribName = const_cast<char*>(SkipBlanks(p));
            if (AtEnd(attribName) || IsDelimiter(*attribName))
                break;
            char* attribEnd = const_cast<char*>(FindXmlKeyOrAttribEnd(attribName));
            if (!attribEnd)
                return false;
            const char* equal = FindXmlAttribEqual(attribEnd);
            if (!equal)
                return false;
            bool single = false;
            char* value = const_cast<char*>(FindXmlAttribValueBegin(equal + 1, single));
            if (!value)
                return false;
            // The name and value are cut only after both ends are known: in x="1" the name's end
            // is the equal sign itself, which FindXmlAttribEqual still had to read.
            char* valueEnd = const_cast<char*>(FindXmlAttribValueEnd(value, single));
            if (!valueEnd)
                return false;
            *attribEnd = 0;
            *valueEnd = 0;
            if (!AddAttrib(node, attribName, value))
                return false;
            // Steps over the closing quote, now a zero that would otherwise read as the end of the
            // text.
            p = valueEnd + 1;
        }
        // The closing mark is checked before the name is terminated, since in <a> or <a/> the
        // name's end is that very mark. Only a plain '>' makes the node the open element;
        // declarations and empty elements take no children.
        p = const_cast<char*>(SkipBlanks(p));
        if (declaration && !AtEnd(p) && p[0] == '?' && p[1] == '>') {
            p += 2;
        } else if (!declaration && !AtEnd(p) && p[0] == '/' && p[1] == '>') {
            node->m_nKind = TXML_EMPTY;
            p += 2;
        } else if (!declaration && !AtEnd(p) && p[0] == '>') {
            node->m_nKind = TXML_ELEMENT;
            ++p;
            open = node;
        } else {
            return false;
        }
        *nameEnd = 0;
    }
    // Texts are terminated last because the byte after one can be the '<' of the next tag, which
    // the main loop still had to read.
    for (tagTXMLNODE* node = m_pNodes; node; node = node->m_pChain) {
        if (node->m_nKind == TXML_TEXT)
            node->m_lpszName[node->m_nNameLength] = 0;
    }
    return true;
}

// Searches direct children only, or the top level when pNode is null. Text nodes are passed over
// because their name field holds content.
tagTXMLNODE* CIXMiniXml::FindXmlNode(tagTXMLNODE* pNode, const char* lpszName) const
{
    if (!lpszName)
        return nullptr;
    for (tagTXMLNODE* child = GetFirstChildXmlNode(pNode); child; child = child->m_pNext) {
        if (child->m_nKind != TXML_TEXT && SameName(child->m_lpszName, child->m_nNameLength, lpszName))
            return child;
    }
    return nullptr;
}

// Descends one level per name: " /cfg / item" looks up "cfg" at the top level, then "item" below
// it. There is no backtracking, so if the first "cfg" lacks an "item", a second "cfg" is not
// tried. A path without names gives null.
tagTXMLNODE* CIXMiniXml::FindXmlWithPath(const char* lpszPath) const
{
    if (!lpszPath)
        return nullptr;
    tagTXMLNODE* node = nullptr;
    bool any = false;
    const char* p = lpszPath;
    for (;;) {
        while (*p && (IsBlank(*p) || *p == '/'))
            ++p;
        if (!*p)
            break;
        const char* start = p;
        while (*p && *p != '/')
            ++p;
        const char* end = p;
        while (end > start && IsBlank(end[-1]))
            --end;
        const std::string name(start, static_cast<size_t>(end - start));
        node = FindXmlNode(node, name.c_str());
        // Must stop here, since a null node would restart the search at the top level.
        if (!node)
            return nullptr;
        any = true;
    }
    return any ? node : nullptr;
}

// Only a text that comes first counts: <a>x<b/></a> gives "x", while <a><b/>x</a> and an empty
// element give null.
const char* CIXMiniXml::GetXmlNodeValue(tagTXMLNODE* pNode) const
{
    if (!pNode || !pNode->m_pChild || pNode->m_pChild->m_nKind != TXML_TEXT)
        return nullptr;
    return pNode->m_pChild->m_lpszName;
}

const char* CIXMiniXml::GetXmlValueWithPath(const char* lpszPath) const
{
    return GetXmlNodeValue(FindXmlWithPath(lpszPath));
}

tagXMLATTRIB* CIXMiniXml::FindXmlAttrib(tagTXMLNODE* pNode, const char* lpszName) const
{
    if (!pNode || !lpszName)
        return nullptr;
    for (tagXMLATTRIB* attrib = pNode->m_pAttrib; attrib; attrib = attrib->m_pNext) {
        if (strcasecmp(attrib->m_lpszName, lpszName) == 0)
            return attrib;
    }
    return nullptr;
}

// An attribute with an empty value gives an empty string, an absent one null.
const char* CIXMiniXml::GetXmlAttribValue(tagTXMLNODE* pNode, const char* lpszName) const
{
    const tagXMLATTRIB* attrib = FindXmlAttrib(pNode, lpszName);
    return attrib ? attrib->m_lpszValue : nullptr;
}

const char* CIXMiniXml::GetXmlAttribValueWithPath(const char* lpszPath, const char* lpszName) const
{
    return GetXmlAttribValue(FindXmlWithPath(lpszPath), lpszName);
}

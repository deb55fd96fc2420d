/*
 * Wraps the nodes and attributes of a document in small reference objects, so that nested bracket
 * steps lead to a value. A step carries a name or an XMLPATH; CXMLItemRef resolves it to a node
 * handle on construction, by path or by index, and hands out further node or attribute references.
 * CXMLAttrRef looks its attribute up on construction too, but a missing one is created when a
 * value is assigned. The typed assignments all end in the text assignment. A step that finds
 * nothing leaves a null handle, which later steps and reads turn into more null handles, empty
 * text or zero.
 */
#include "litexml/xmlpro.h"

#include "rorezavo/clibdebug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int kTextSize = 131072; // the rendered text of a reference

// A step that may create needs a name for the new element. The check reports a missing one and
// does not change the name or the flag.
void CheckCreateName(const char* lpszName, bool bCreate)
{
    if (bCreate && (!lpszName || !*lpszName))
        clibReportVerify("litexml/xml", __LINE__, "!bCreateIfNotExist||(*pszName)!='\\0'");
}

} // namespace

XMLPATH::XMLPATH(const char* lpszName, int nIndex, bool bCreateIfNotExist)
    : m_strName(lpszName), m_nIndex(nIndex), m_bCreateIfNotExist(bCreateIfNotExist)
{
    CheckCreateName(lpszName, bCreateIfNotExist);
    // A negative index is reported but still stored, and FindOrCreate then treats the name as a
    // path.
    if (nIndex < 0)
        clibReportVerify("litexml/xml", __LINE__, "nIndex>=0");
}

// Index -1 marks the path form, which FindOrCreate sends to the path lookup instead of the indexed
// one.
XMLPATH::XMLPATH(const char* lpszName, bool bCreateIfNotExist)
    : m_strName(lpszName), m_nIndex(-1), m_bCreateIfNotExist(bCreateIfNotExist)
{
    CheckCreateName(lpszName, bCreateIfNotExist);
}

// ---- node references ------------------------------------------------------------------------------------------------

CXMLItemRef::CXMLItemRef(CXML* pXML, __HXMLNODE hNode) : m_pXML(pXML), m_hNode(hNode) {}

CXMLItemRef::CXMLItemRef(CXML* pXML, __HXMLNODE hNode, const XMLPATH& path)
    : m_pXML(pXML), m_hNode(FindOrCreate(pXML, hNode, path))
{
}

CXMLItemRef::CXMLItemRef(CXML* pXML, __HXMLNODE hNode, const char* lpszName, bool bCreateIfNotExist)
    : m_pXML(pXML), m_hNode(nullptr)
{
    CheckCreateName(lpszName, bCreateIfNotExist);
    // The name is taken as a path here. m_hNode stays null when there is no document or no parent
    // node.
    if (pXML && hNode)
        m_hNode = pXML->FindOrCreateXmlNodeEx(hNode, lpszName, bCreateIfNotExist);
}

// The copy starts with empty m_strText, so its first conversion to text renders the node again.
CXMLItemRef::CXMLItemRef(const CXMLItemRef& other) : m_pXML(other.m_pXML), m_hNode(other.m_hNode) {}

// Unlike the copy constructor, this takes the cached text along, so m_strText belongs to the node
// now referred to.
CXMLItemRef& CXMLItemRef::operator=(const CXMLItemRef& other)
{
    m_pXML = other.m_pXML;
    m_hNode = other.m_hNode;
    m_strText = other.m_strText;
    return *this;
}

CXMLItemRef::~CXMLItemRef() = default;

__HXMLNODE CXMLItemRef::FindOrCreate(CXML* pXML, __HXMLNODE hNode, const XMLPATH& path)
{
    // The test for a null node matters: the indexed lookup takes a null parent as the top level,
    // so a step after a missing node would otherwise search there instead of staying empty.
    if (!pXML || !hNode)
        return nullptr;
    if (path.m_nIndex < 0)
        return pXML->FindOrCreateXmlNodeEx(hNode, path.m_strName, path.m_bCreateIfNotExist);
    return pXML->FindOrCreateXmlNodeEx(hNode, path.m_strName, path.m_nIndex, path.m_bCreateIfNotExist);
}

CXMLItemRef CXMLItemRef::operator[](const XMLPATH& path) const
{
    return CXMLItemRef(m_pXML, m_hNode, path);
}

// A plain string in brackets names an attribute here, while on CXMLPro it names a node below the
// root. A child node needs an XMLPATH.
CXMLAttrRef CXMLItemRef::operator[](const char* lpszAttrib) const
{
    return CXMLAttrRef(m_pXML, m_hNode, lpszAttrib);
}

int CXMLItemRef::MatchedCount(const char* lpszName) const
{
    if (!m_pXML || !m_hNode)
        return 0;
    int nCount = 0;
    for (__HXMLNODE c = m_pXML->GetFirstChildXmlNode(m_hNode); c; c = m_pXML->GetNextXmlNode(c)) {
        UINT nType = m_pXML->GetXmlNodeType(c);
        // Uses the same filter as the indexed lookup, so for a non-empty name the indexes 0 to
        // count-1 exist. An empty name counts just children with an empty key here, whereas the
        // indexed lookup takes it as any name.
        if (nType != XMLNODE_COMMENT && nType != XMLNODE_CDATA &&
            (!lpszName || strcasecmp(m_pXML->GetXmlNodeKey(c), lpszName) == 0))
            nCount++;
    }
    return nCount;
}

bool CXMLItemRef::HasChild() const
{
    if (!m_pXML || !m_hNode)
        return false;
    // The comparison relies on the numeric order of the node type constants, so renumbering them
    // changes what counts as a child.
    for (__HXMLNODE c = m_pXML->GetFirstChildXmlNode(m_hNode); c; c = m_pXML->GetNextXmlNode(c))
        if (m_pXML->GetXmlNodeType(c) <= XMLNODE_ELEMENT)
            return true;
    return false;
}

CXMLItemRef::operator const char*()
{
    if (!m_pXML || !m_hNode)
        return "";
    // Empty text means "not rendered yet", so a rendering that failed is tried again at the next
    // conversion.
    if (m_strText.IsEmpty())
        SerializeToValue(m_strText, 65001);
    return m_strText;
}

bool CXMLItemRef::SerializeToValue(TClibStr& strOut, UINT nCodePage) const
{
    // Cleared first, so each failure leaves an empty string and not the text of an earlier call.
    strOut.Empty();
    if (!m_pXML || !m_hNode)
        return false;
    char* lpBuffer = strOut.GetBuffer(kTextSize);
    if (!lpBuffer)
        return false;
    int nLength = 0;
    // The length must stay below the buffer size, so 131071 bytes is the largest text accepted.
    bool bOk = m_pXML->SaveXmlMemEx(m_hNode, lpBuffer, kTextSize, nLength, nCodePage, nCodePage) && nLength >= 0 &&
               nLength < kTextSize;
    // Closes the GetBuffer above on success and failure alike; length 0 drops whatever a failed
    // save left in the buffer.
    strOut.ReleaseBuffer(bOk ? nLength : 0);
    return bOk;
}

CXMLItemRef& CXMLItemRef::operator=(const char* lpszXml)
{
    if (m_pXML && m_hNode && lpszXml)
        m_pXML->LoadFeatureFromXmlMemEx(m_hNode, lpszXml, static_cast<int>(strlen(lpszXml)), 936, nullptr, false,
                                        true);
    return *this;
}

// ---- attribute references ---------------------------------------------------------------------------------------

CXMLAttrRef::CXMLAttrRef(CXML* pXML, __HXMLNODE hNode, const char* lpszName)
    : m_pXML(pXML), m_hNode(hNode), m_strName(lpszName), m_hAttrib(nullptr)
{
    if (pXML && hNode && !m_strName.IsEmpty())
        m_hAttrib = pXML->FindXmlAttrib(hNode, m_strName);
}

CXMLAttrRef::CXMLAttrRef(const CXMLAttrRef& other)
    : m_pXML(other.m_pXML), m_hNode(other.m_hNode), m_strName(other.m_strName), m_hAttrib(other.m_hAttrib)
{
    // An original without an attribute handle is looked up again, so the copy finds an attribute
    // created since then.
    if (!m_hAttrib)
        FindOrCreate(false);
}

// Binds this reference to the other's attribute; no attribute value in the document changes.
// Assigning text or a number is what writes.
CXMLAttrRef& CXMLAttrRef::operator=(const CXMLAttrRef& other)
{
    m_pXML = other.m_pXML;
    m_hNode = other.m_hNode;
    m_strName = other.m_strName;
    m_hAttrib = other.m_hAttrib;
    return *this;
}

CXMLAttrRef::~CXMLAttrRef() = default;

void CXMLAttrRef::FindOrCreate(bool bCreate)
{
    if (m_hAttrib || !m_pXML || !m_hNode || m_strName.IsEmpty())
        return;
    // Looks again before creating, so an attribute added since construction by another route is
    // used and not created a second time.
    m_hAttrib = m_pXML->FindXmlAttrib(m_hNode, m_strName);
    if (!m_hAttrib && bCreate)
        m_hAttrib = m_pXML->CreateXmlAttrib(m_hNode, m_strName);
}

const char* CXMLAttrRef::AsString() const
{
    // m_hAttrib decides whether there is a value, while the value itself is read by name.
    if (!m_hAttrib)
        return "";
    return m_pXML->GetXmlAttribValue(m_hNode, m_strName);
}

bool CXMLAttrRef::AsBoolean() const
{
    const char* lpszValue = m_hAttrib ? AsString() : nullptr;
    return lpszValue && atol(lpszValue) != 0;
}

long CXMLAttrRef::AsInteger() const
{
    const char* lpszValue = m_hAttrib ? AsString() : nullptr;
    return lpszValue ? atol(lpszValue) : 0;
}

double CXMLAttrRef::AsFloat() const
{
    const char* lpszValue = m_hAttrib ? AsString() : nullptr;
    return lpszValue ? atof(lpszValue) : 0;
}

CXMLAttrRef& CXMLAttrRef::operator=(const char* lpszValue)
{
    FindOrCreate(true);
    if (m_hAttrib && lpszValue)
        m_pXML->UpdateXmlAttribValue(m_hAttrib, lpszValue);
    return *this;
}

CXMLAttrRef& CXMLAttrRef::operator=(bool bValue)
{
    // Passes an int on to reach the int overload; passing the bool would call this operator again
    // without end.
    return *this = static_cast<int>(bValue ? 1 : 0);
}

CXMLAttrRef& CXMLAttrRef::operator=(int nValue)
{
    char szValue[32];
    snprintf(szValue, sizeof(szValue), "%d", nValue);
    return *this = static_cast<const char*>(szValue);
}

CXMLAttrRef& CXMLAttrRef::operator=(double dValue)
{
    // The largest double takes 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, which fits.
    char szValue[512];
    snprintf(szValue, sizeof(szValue), "%f", dValue);
    return *this = static_cast<const char*>(szValue);
}

// ---- the document --------------------------------------------------------------------------------------------------

CXMLPro::CXMLPro(const char* lpszRootName) : CXML(lpszRootName, 936) {}

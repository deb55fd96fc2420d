#pragma once
// Short ways to nodes and attributes of a document: the navigation step XMLPATH, the document CXMLPro with its []
// operators, and the references CXMLItemRef (a node) and CXMLAttrRef (an attribute) with typed reads and
// assignments. References hold raw handles and do not own the document: they are for use at once, within one
// expression or function; deleting their node or reloading the document leaves them dangling.

#include "litexml/xml.h"
#include "rorezavo/collection/clibstr.h"

struct XMLPATH {
    // A name (or, with index -1, a path), an index among same-named children, and whether to create what is missing.
    XMLPATH(const char* lpszName, int nIndex, bool bCreateIfNotExist);
    XMLPATH(const char* lpszName, bool bCreateIfNotExist);

    TClibStr m_strName;
    int m_nIndex;
    bool m_bCreateIfNotExist;
};

class CXMLAttrRef;

class CXMLItemRef {
public:
    CXMLItemRef(CXML* pXML, __HXMLNODE hNode);
    CXMLItemRef(CXML* pXML, __HXMLNODE hNode, const XMLPATH& path);
    CXMLItemRef(CXML* pXML, __HXMLNODE hNode, const char* lpszName, bool bCreateIfNotExist);
    // The cached text is not copied.
    CXMLItemRef(const CXMLItemRef& other);
    CXMLItemRef& operator=(const CXMLItemRef& other);
    virtual ~CXMLItemRef();

    static __HXMLNODE FindOrCreate(CXML* pXML, __HXMLNODE hNode, const XMLPATH& path);

    __HXMLNODE GetNode() const { return m_hNode; }
    CXMLItemRef operator[](const XMLPATH& path) const;
    CXMLAttrRef operator[](const char* lpszAttrib) const;
    // Children other than comments and CDATA named lpszName (every one for null).
    int MatchedCount(const char* lpszName) const;
    bool HasChild() const; // an element or declaration child
    // The node and its following siblings as UTF-8 XML text (at most 131072 bytes), rendered once and cached.
    operator const char*();
    const char* GetCachedText() const { return m_strText; }
    bool SerializeToValue(TClibStr& strOut, UINT nCodePage) const;
    // Replaces the node by the root element of the text (936); a text that does not load changes nothing.
    CXMLItemRef& operator=(const char* lpszXml);

protected:
    CXML* m_pXML;
    __HXMLNODE m_hNode;
    TClibStr m_strText;
};

class CXMLAttrRef {
public:
    CXMLAttrRef(CXML* pXML, __HXMLNODE hNode, const char* lpszName);
    CXMLAttrRef(const CXMLAttrRef& other);
    CXMLAttrRef& operator=(const CXMLAttrRef& other);
    virtual ~CXMLAttrRef();

    void FindOrCreate(bool bCreate);
    __HXMLATTRIB GetAttrib() const { return m_hAttrib; }
    const char* AsString() const;
    bool AsBoolean() const; // atol of the value is not 0 (so "true" is false)
    long AsInteger() const;
    double AsFloat() const;
    // The attribute is created when missing; a bool or int as "%d", a double as "%f"; a null text changes nothing.
    CXMLAttrRef& operator=(const char* lpszValue);
    CXMLAttrRef& operator=(bool bValue);
    CXMLAttrRef& operator=(int nValue);
    CXMLAttrRef& operator=(double dValue);

protected:
    CXML* m_pXML;
    __HXMLNODE m_hNode;
    TClibStr m_strName;
    __HXMLATTRIB m_hAttrib;
};

class CXMLPro : public CXML {
public:
    explicit CXMLPro(const char* lpszRootName = nullptr);
    CXMLItemRef GetRootItem() { return CXMLItemRef(this, GetRoot()); }
    operator CXMLItemRef() { return GetRootItem(); }
    CXMLItemRef operator[](const XMLPATH& path) { return CXMLItemRef(this, GetRoot(), path); }
    CXMLItemRef operator[](const char* lpszName) { return CXMLItemRef(this, GetRoot(), lpszName, true); }
};

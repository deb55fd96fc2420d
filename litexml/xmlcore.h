#pragma once
// The core's XML document model: a tree of nodes and attributes whose records and short texts live in pooled
// units, reached through opaque handles. Every document class derives from it and keeps its operations.
//
// Names and keys compare ignoring letter case. Texts handed out (keys, values) belong to the document and stay
// valid until that item is changed or deleted. A document has no lock: one thread at a time uses it; the pools
// behind it are shared by all documents and locked inside.

#include "rorezavo/collection/xmlhandle.h"
#include "rorezavo/wintypes.h"

class THeapList;

// Node kinds.
enum : UINT {
    XMLNODE_SYS = 0,     // declaration or processing instruction
    XMLNODE_EMPTY = 1,   // element written as an empty-element tag
    XMLNODE_ELEMENT = 2, // element with start and end tags
    XMLNODE_TEXT = 3,    // character data, entity-decoded
    XMLNODE_OPENING = 4, // element whose start tag the parser is still reading
    XMLNODE_COMMENT = 5,
    XMLNODE_CDATA = 6,
};

// Flags of the four-argument CreateXmlNode (and bit 4 of CreateXmlWithPath).
enum : UINT {
    XMLCREATE_HEAD = 0x04,    // insert at the head of the list instead of the tail
    XMLCREATE_ALWAYS = 0x08,  // do not look for an existing child
    XMLCREATE_CLEAR = 0x10,   // an existing child found is emptied of children and attributes first
};

class CXMLCore {
public:
    struct tagXMLSTR {
        char* m_pStr;    // terminated; "" once stored
        bool m_bPooled;  // a 16-byte pool unit rather than a heap block
    };
    struct tagXMLATTRIB;
    struct tagXMLNODE {
        tagXMLNODE* m_pParent;
        tagXMLNODE* m_pNext;
        tagXMLNODE* m_pFirstChild;
        tagXMLSTR m_Key; // element name, or the data of a text, comment or CDATA node
        tagXMLATTRIB* m_pFirstAttrib;
        UINT m_nType;
    };
    struct tagXMLATTRIB {
        tagXMLATTRIB* m_pNext;
        tagXMLSTR m_Key;
        tagXMLSTR m_Value;
    };

    // A null name gives "ROOT"; names are cut to 255 characters. The new document holds one empty root element.
    explicit CXMLCore(const char* lpszRootName);
    virtual ~CXMLCore();
    CXMLCore(const CXMLCore&) = delete;
    CXMLCore& operator=(const CXMLCore&) = delete;

    virtual UINT GetXmlNodeType(__HXMLNODE hNode);
    virtual const char* GetXmlNodeKey(__HXMLNODE hNode);
    // The text of the first child when that child is a text node.
    virtual const char* GetXmlNodeValue(__HXMLNODE hNode);
    virtual __HXMLNODE GetParentXmlNode(__HXMLNODE hNode);
    // With a null node, the first node of the top-level list.
    virtual __HXMLNODE GetFirstChildXmlNode(__HXMLNODE hNode);
    virtual __HXMLNODE GetNextXmlNode(__HXMLNODE hNode);
    // The first child (top level for a null parent) that is no comment or CDATA and, unless the name is null or
    // empty, whose key equals it.
    virtual __HXMLNODE FindXmlNode(__HXMLNODE hParent, const char* lpszName);
    // Finds or creates a child by name (flags above). Without parent and for a kind other than 0 the call goes to the
    // root element, which takes the name.
    virtual __HXMLNODE CreateXmlNode(__HXMLNODE hParent, const char* lpszName, UINT nType, UINT nFlags);
    // Creates a node behind a sibling (at the head when hAfter is null) holding the first nLength characters.
    virtual __HXMLNODE CreateXmlNode(__HXMLNODE hParent, __HXMLNODE hAfter, const char* lpszText, int nLength,
                                     UINT nType);
    // Paths are steps separated by "/"; a leading "//" starts at the root element.
    virtual __HXMLNODE CreateXmlWithPath(const char* lpszPath, UINT nType, UINT nFlags);
    virtual __HXMLNODE FindXmlWithPath(const char* lpszPath);
    // Deletes the node with its subtree; HXMLNODE_ALL empties everything. False only for a null handle.
    virtual bool DeleteChildXmlNode(__HXMLNODE hNode);
    // Deletes the children (top level for null) named lpszName, all of them for a null name.
    virtual bool DeleteChildXmlNode(__HXMLNODE hNode, const char* lpszName);
    // Deletes the children named lpszName (any for null) with an attribute lpszAttrName whose value equals
    // lpszAttrValue (any for null).
    virtual bool DeleteChildXmlNode(__HXMLNODE hNode, const char* lpszName, const char* lpszAttrName,
                                    const char* lpszAttrValue);
    // Sets the text of the node's first child, creating a text child when it has none; false when the first child
    // is not a text node.
    virtual bool SetXmlNodeValue(__HXMLNODE hNode, const char* lpszText);
    virtual bool SetXmlNodeType(__HXMLNODE hNode, UINT nType);
    virtual const char* GetXmlAttribKey(__HXMLATTRIB hAttrib);
    virtual const char* GetXmlAttribValue(__HXMLATTRIB hAttrib);
    virtual const char* GetXmlAttribValue(__HXMLNODE hNode, const char* lpszName);
    virtual __HXMLATTRIB GetFirstXmlAttrib(__HXMLNODE hNode);
    virtual __HXMLATTRIB GetNextXmlAttrib(__HXMLATTRIB hAttrib);
    virtual __HXMLATTRIB FindXmlAttrib(__HXMLNODE hNode, const char* lpszName);
    // Finds or appends the attribute and empties its value.
    virtual __HXMLATTRIB CreateXmlAttrib(__HXMLNODE hNode, const char* lpszName);
    // A blank attribute behind hAfter (when given); key and value unset.
    virtual __HXMLATTRIB AllocXmlAttrib(__HXMLNODE hNode, __HXMLATTRIB hAfter);
    virtual bool SetXmlAttribValue(__HXMLATTRIB hAttrib, const char* lpszKey, const char* lpszValue);
    virtual bool SetXmlAttribValue(__HXMLNODE hNode, const char* lpszKey, const char* lpszValue);
    virtual bool DeleteXmlAttrib(__HXMLNODE hNode, const char* lpszName);
    virtual bool ResetXmlNodeAttribs(__HXMLNODE hNode);
    // Replaces the node by its children in its parent's list; false for a top-level node.
    virtual bool UpgradeXmlNode(__HXMLNODE hNode);
    virtual bool UpdateXmlNodeKey(__HXMLNODE hNode, const char* lpszKey);
    virtual bool UpdateXmlAttribKey(__HXMLATTRIB hAttrib, const char* lpszKey);
    virtual bool UpdateXmlAttribValue(__HXMLATTRIB hAttrib, const char* lpszValue);

    const char* GetRootName() const { return m_szRootName; }

protected:
    static tagXMLNODE* N(__HXMLNODE h) { return reinterpret_cast<tagXMLNODE*>(h); }
    static __HXMLNODE H(tagXMLNODE* p) { return reinterpret_cast<__HXMLNODE>(p); }
    static tagXMLATTRIB* A(__HXMLATTRIB h) { return reinterpret_cast<tagXMLATTRIB*>(h); }
    static __HXMLATTRIB H(tagXMLATTRIB* p) { return reinterpret_cast<__HXMLATTRIB>(p); }

    // The first top-level node that is no declaration, comment or CDATA.
    tagXMLNODE* RootElement() const;
    tagXMLNODE* LastChild(tagXMLNODE* pParent) const; // of the top-level list for null

    tagXMLNODE* AllocXmlNode(tagXMLNODE* pParent, tagXMLNODE* pAfter);
    tagXMLNODE* AllocXmlNodeAtHead(tagXMLNODE* pParent);
    tagXMLNODE* AllocXmlNodeAtTail(tagXMLNODE* pParent);
    tagXMLNODE* AllocXmlNodeAtSysTail(tagXMLNODE* pParent);
    tagXMLATTRIB* AllocXmlAttrib(tagXMLNODE* pNode, tagXMLATTRIB* pAfter);
    tagXMLATTRIB* AllocXmlAttribAtTail(tagXMLNODE* pNode);
    bool AllocXmlStr(tagXMLSTR& str, const char* lpszText, int nLength);
    bool AllocXmlStr(tagXMLSTR& str, int nSize);
    void FreeXmlStr(tagXMLSTR& str);
    void ReplaceXmlStr(tagXMLSTR& str, const char* lpszText);
    void FreeXmlNode(tagXMLNODE* pNode);
    void FreeXmlAttrib(tagXMLATTRIB* pAttrib);
    void ReportSyntaxError(const char*, const char*, const char*, int) {}

    void SetRootName(const char* lpszName, int nLength);
    void UnlinkNode(tagXMLNODE* pNode);
    void DeleteSubtree(tagXMLNODE* pNode); // unlinked already
    void RemoveAttribs(tagXMLNODE* pNode);
    void RecreateRootIfEmpty();
    bool PathStart(const char* lpszPath, const char*& p, __HXMLNODE& hStart, bool& bRootStart);

    THeapList* m_pheapXmlNodes;
    THeapList* m_pheapXmlAttribs;
    THeapList* m_pheapXmlSmallStrs;
    tagXMLNODE* m_pFirstNode;
    char m_szRootName[256];

private:
    bool m_bPrivatePools;
};

#pragma once
// The IX library's small XML reader: it parses a private copy of the text in place into element, text and
// attribute records. Attributes take single or double quotes and raw values (no character references); end tags
// match their start tag without regard to case; comments, character data sections and document type declarations
// are not recognised. Names in look-ups compare without regard to case. Used by one thread at a time.

#include <cstdint>

enum emTXMLKIND : uint32_t {
    TXML_DECLARATION = 0, // <?name ...?>
    TXML_EMPTY = 1,       // <name .../>
    TXML_ELEMENT = 2,     // <name ...>content</name>
    TXML_TEXT = 3,
};

struct tagXMLATTRIB {
    tagXMLATTRIB* m_pNext;  // of the same node
    char* m_lpszName;
    char* m_lpszValue;
    tagXMLATTRIB* m_pChain; // of the document
};

struct tagTXMLNODE {
    tagTXMLNODE* m_pParent;
    tagTXMLNODE* m_pNext;
    tagTXMLNODE* m_pChild;
    char* m_lpszName; // the text of a text node
    uint32_t m_nNameLength;
    tagXMLATTRIB* m_pAttrib;
    uint32_t m_nKind;
    tagTXMLNODE* m_pChain;
};

class CIXMiniXml {
public:
    CIXMiniXml() = default;
    CIXMiniXml(const CIXMiniXml&) = delete;
    CIXMiniXml& operator=(const CIXMiniXml&) = delete;
    virtual ~CIXMiniXml() { FreeXml(); }

    bool LoadXml(const char* lpszPath);
    // A length of 0 gives an empty document; a failed parse leaves none.
    bool LoadXml(const char* lpszText, int nLength);
    void FreeXml();
    bool ParsingXml();

    // "a/b/c": blanks and slashes before each name skipped, blanks after it cut; the first non-text node of each
    // name along the path.
    tagTXMLNODE* FindXmlWithPath(const char* lpszPath) const;
    tagTXMLNODE* FindXmlNode(tagTXMLNODE* pNode, const char* lpszName) const;
    const char* GetXmlValueWithPath(const char* lpszPath) const;
    const char* GetXmlNodeValue(tagTXMLNODE* pNode) const;
    const char* GetXmlAttribValueWithPath(const char* lpszPath, const char* lpszName) const;
    const char* GetXmlAttribValue(tagTXMLNODE* pNode, const char* lpszName) const;
    tagXMLATTRIB* FindXmlAttrib(tagTXMLNODE* pNode, const char* lpszName) const;
    tagXMLATTRIB* GetFirstXmlAttrib(tagTXMLNODE* pNode) const { return pNode ? pNode->m_pAttrib : nullptr; }
    tagXMLATTRIB* GetNextXmlAttrib(tagXMLATTRIB* pAttrib) const { return pAttrib ? pAttrib->m_pNext : nullptr; }
    tagTXMLNODE* GetFirstChildXmlNode(tagTXMLNODE* pNode) const { return pNode ? pNode->m_pChild : m_pNodes; }
    tagTXMLNODE* GetNextXmlNode(tagTXMLNODE* pNode) const { return pNode ? pNode->m_pNext : nullptr; }

    // The scanning steps of the parser.
    const char* FindXmlKeyOrAttribBegin(const char* lpszText) const;
    const char* FindXmlKeyOrAttribEnd(const char* lpszText) const;
    const char* FindXmlAttribEqual(const char* lpszText) const;
    const char* FindXmlAttribValueBegin(const char* lpszText, bool& bSingleQuote) const;
    const char* FindXmlAttribValueEnd(const char* lpszText, bool bSingleQuote) const;

private:
    bool AtEnd(const char* p) const { return p >= m_lpszXmls + m_nXmlsLen || *p == 0; }
    const char* SkipBlanks(const char* p) const;
    tagTXMLNODE* AddNode(tagTXMLNODE* pParent, uint32_t nKind, char* lpszName, uint32_t nLength);
    bool AddAttrib(tagTXMLNODE* pNode, char* lpszName, char* lpszValue);

    char* m_lpszXmls = nullptr;
    int m_nXmlsLen = 0;
    tagTXMLNODE* m_pNodes = nullptr;      // document chain; its head is the first top-level node
    tagTXMLNODE* m_pLastNode = nullptr;
    tagXMLATTRIB* m_pAttribs = nullptr;   // document chain
};

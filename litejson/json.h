#pragma once
// The JSON document: one root variant, loaded from memory or a file (byte-order marks and code pages converted into
// the working code page) and saved compact or indented in an output code page. The reader is lenient: single-quoted
// strings, unquoted names and values, missing commas and colons, true/false/null in any letter case and a scalar
// root are accepted; containers nested deeper than JSON_MAX_DEPTH fail the load. Also the converters between XML
// text and JSON text.

#include "litejson/jsonapi.h"

#include <cstddef>
#include <string>

constexpr int JSON_MAX_DEPTH = 512;

// A piece of text being read: in the text itself or in the reader's scratch text.
struct CJsonSpan {
    const char* lpch = "";
    size_t nLength = 0;
};

class CJson {
public:
    CJson();
    explicit CJson(enumJSONTYPE eType); // JT_OBJECT or JT_ARRAY
    virtual ~CJson();
    CJson(const CJson&) = delete;
    CJson& operator=(const CJson&) = delete;

    void InitIfNotValid(); // an empty object when there is no root
    // A failed load answers false and leaves the document empty.
    bool LoadJsonMem(const unsigned char* lpData, int nLength, unsigned int nSourceCodePage, unsigned int nCodePage);
    bool LoadJsonFile(const char* lpszPath, unsigned int nSourceCodePage, unsigned int nCodePage);
    // Without a buffer (or size 0) *pnLength gets the size to provide for the output code page.
    bool SaveJsonMem(bool bCompact, unsigned char* lpBuffer, int nSize, int* pnLength, unsigned int nOutCodePage,
                     unsigned int nCodePage);
    bool SaveJsonFile(const char* lpszPath, bool bCompact, unsigned int nOutCodePage, unsigned int nCodePage);

    bool ParsingAndLoadJson(char* lpszText);

    __JSONVARIANT* root; // held with one reference; null while empty

private:
    bool ParsingAndLoadJson(__JSONVARIANT* hContainer, char*& p, __JSONVARIANT** phRoot, int nDepth);
    bool ParsingJsonString(CJsonSpan& out, bool& bQuoted, char*& p, bool bValue);
    void Unescape(const char* lpszIn, std::string& out) const;

    unsigned int m_nCodePage = 936; // of the text being read, for "\u" escapes
    std::string m_strNameScratch, m_strValueScratch; // unescaped texts, reused from member to member
};

// XML text to compact JSON (attributes are not converted; of same-named siblings the last stands), and JSON text
// whose first member is an object to XML (at most 131072 bytes). False for text that does not parse, the output
// then untouched.
bool XMLToJson(const char* lpszXml, TClibStr& strJson);
bool JsonToXML(const char* lpszJson, TClibStr& strXml);

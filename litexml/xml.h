#pragma once
// The XML document of the core: a node tree with the code pages of its text, a parser for plain and enciphered
// files and memory, imports of other documents, included files, INI and JSON text, and the writer.
//
// Code pages are Windows numbers: 936 (GBK; "GB2312" and "GB18030" mean it too), 950 (BIG5), 1200 and 1201
// (UTF-16 little- and big-endian), 65000 (UTF-7, which this runtime cannot convert: such loads and saves fail),
// 65001 (UTF-8). Everything loaded is untrusted: the parser checks every read against the end of the text, and
// elements nested deeper than XML_MAX_DEPTH fail the load.

#include "litexml/xmlcore.h"

#include <ctime>
#include <string>

#define CP_UTF16LE 1200
#define CP_UTF16BE 1201
#define CP_UTF7 65000

constexpr int XML_MAX_DEPTH = 512;

class CXML : public CXMLCore {
public:
    explicit CXML(const char* lpszRootName = nullptr, UINT nLANGCodePage = 936);
    ~CXML() override;

    UINT GetLANGCodePage() const { return m_nLANGCodePage; }
    void SetLANGCodePage(UINT nCodePage) { m_nLANGCodePage = nCodePage; }
    UINT GetFileLANGCodePage() const { return m_nFileLANGCodePage; }
    void SetFileLANGCodePage(UINT nCodePage) { m_nFileLANGCodePage = nCodePage; }
    UINT GetFileCONVCodePage() const { return m_nFileCONVCodePage; }
    void SetFileCONVCodePage(UINT nCodePage) { m_nFileCONVCodePage = nCodePage; }
    float GetVersion() const { return m_fVersion; }

    __HXMLNODE GetRoot() { return H(RootElement()); }
    void FreeXml();          // leaves a fresh empty root element
    void FreeXmlButRoot();   // the root element's children (every top-level node when there is none)
    void DeleteAllChildXmlNode(__HXMLNODE hNode);
    bool ResetXmlNode(__HXMLNODE hNode); // children and attributes

    // The text of the node's first text, comment or CDATA child.
    const char* GetValue(__HXMLNODE hNode) { return FirstChildText(hNode, XMLNODE_TEXT); }
    const char* GetComment(__HXMLNODE hNode) { return FirstChildText(hNode, XMLNODE_COMMENT); }
    const char* GetCDATA(__HXMLNODE hNode) { return FirstChildText(hNode, XMLNODE_CDATA); }
    // Replaces the first child of that kind, or puts a new one at the head of the children.
    bool SetValue(__HXMLNODE hNode, const char* lpszText) { return SetChildText(hNode, lpszText, XMLNODE_TEXT); }
    bool SetComment(__HXMLNODE hNode, const char* lpszText) { return SetChildText(hNode, lpszText, XMLNODE_COMMENT); }
    bool SetCDATA(__HXMLNODE hNode, const char* lpszText) { return SetChildText(hNode, lpszText, XMLNODE_CDATA); }

    // ---- loading ----
    // With a pass phrase the file is in the enciphered form: a 32-bit little-endian length L, then the text padded
    // to a multiple of 24 bytes and enciphered with triple DES. nCodePage is the one the tree is to hold.
    bool LoadXmlFile(const char* lpszPath, const char* lpszPassword, UINT nCodePage);
    // A failed load leaves one empty root element.
    bool LoadXmlMem(const void* lpData, int nLength, UINT nCodePage);
    // The encoding named by the text's declaration, 0 when none; fVersion gets its version (1.0 by default).
    static UINT GetXmlInfo(const char* lpszText, float& fVersion);
    // The GB2312/BIG5 switch of a terminated text between nTextCodePage and the document's code page.
    void XMLConvertCodePage(char* lpszText, int nSize, UINT nTextCodePage, bool bLoading);
    bool ParsingAndLoadXml(char* lpszText, UINT nTextCodePage, UINT nDeclaredCodePage, float fVersion);
    // Entity decoding into a terminated output; character references become the character in the code page of the
    // text being parsed (the document's code page outside a load), dropped when that page cannot hold it.
    char* XMLDecoding(char* lpszOut, int nOutSize, const char* lpszIn, int nInLength);

    // ---- path access (paths as for CreateXmlWithPath; "value" is the node's first text child; a null attribute
    // name means "DATA") ----
    const char* GetXmlValueWithPath(const char* lpszPath);
    int clibGetProfileInt(const char* lpszPath, int nDefault);
    const char* clibGetProfileString(const char* lpszPath, const char* lpszDefault);
    // Copies the value (or the default, "" for none) cut to nSize-1 characters; the buffer's text length.
    int clibGetProfileString(const char* lpszPath, const char* lpszDefault, char* lpszBuffer, int nSize);
    time_t GetProfileDateTime(const char* lpszPath);
    // The node is found or created (kind 2) and its text set; false when either fails.
    bool SetXmlValueWithPath(const char* lpszPath, const char* lpszText);
    bool SetProfileString(const char* lpszPath, const char* lpszText);
    bool SetProfileInt(const char* lpszPath, int nValue);
    bool SetProfileDateTime(const char* lpszPath, time_t nTime);
    const char* GetXmlAttribValueWithPath(const char* lpszPath, const char* lpszAttrib);
    bool SetXmlAttribValueWithPath(const char* lpszPath, const char* lpszAttrib, const char* lpszValue);
    int GetProfileIntEx(const char* lpszPath, const char* lpszAttrib, int nDefault);
    const char* GetProfileStringEx(const char* lpszPath, const char* lpszAttrib, const char* lpszDefault);
    int GetProfileStringEx(const char* lpszPath, const char* lpszAttrib, const char* lpszDefault, char* lpszBuffer,
                           int nSize);
    time_t GetProfileDateTimeEx(const char* lpszPath, const char* lpszAttrib);
    bool SetProfileIntEx(const char* lpszPath, const char* lpszAttrib, int nValue);
    bool SetProfileStringEx(const char* lpszPath, const char* lpszAttrib, const char* lpszValue);
    bool SetProfileDateTimeEx(const char* lpszPath, const char* lpszAttrib, time_t nTime);

    // Paths relative to a node (no "//" form): steps found with FindXmlNode, missing ones created (kind 2) when
    // bCreate; a path without steps is the node itself.
    __HXMLNODE FindOrCreateXmlNodeEx(__HXMLNODE hNode, const char* lpszPath, bool bCreate);
    __HXMLNODE FindXmlNodeEx(__HXMLNODE hNode, const char* lpszPath);
    // Every step through the four-argument CreateXmlNode with the kind and flags.
    __HXMLNODE CreateXmlNodeEx(__HXMLNODE hNode, const char* lpszPath, UINT nType, UINT nFlags);
    // The nIndex-th (0-based) child of that name (any name when empty; no comments or CDATA); with bCreate the
    // missing ones are made (kind 2), the first behind the last match or at the head.
    __HXMLNODE FindOrCreateXmlNodeEx(__HXMLNODE hNode, const char* lpszName, int nIndex, bool bCreate);
    __HXMLNODE FindXmlNodeWithAttrib(__HXMLNODE hNode, const char* lpszName, const char* lpszAttrib,
                                     const char* lpszValue);

    // ---- imports ----
    bool LoadFeatureFromXmlEx(__HXMLNODE hTarget, CXML* pSource, char* lpszError, int nErrorSize,
                              const char* lpszSourcePath, bool bAppend, bool bRename);
    bool LoadFeatureFromXml(__HXMLNODE hTarget, CXML* pSource, const char* lpszSourcePath, bool bAppend,
                            bool bRename);
    bool LoadFeatureFromXmlFileEx(__HXMLNODE hTarget, const char* lpszFile, char* lpszError, int nErrorSize,
                                  const char* lpszPassword, UINT nCodePage, const char* lpszSourcePath, bool bAppend);
    bool LoadFeatureFromXmlFile(__HXMLNODE hTarget, const char* lpszFile, const char* lpszPassword, UINT nCodePage,
                                const char* lpszSourcePath, bool bAppend);
    bool LoadFeatureFromXmlMem(__HXMLNODE hTarget, const void* lpData, int nLength, UINT nCodePage,
                               const char* lpszSourcePath, bool bAppend);
    bool LoadFeatureFromXmlMemEx(__HXMLNODE hTarget, const void* lpData, int nLength, UINT nCodePage,
                                 const char* lpszSourcePath, bool bAppend, bool bRename);
    // Attributes always, and the subtree when bDeep; the destination's old content goes first.
    bool CopyXmlNodes(__HXMLNODE hDest, CXML* pSource, __HXMLNODE hSource, bool bDeep);

    // Loads a file and resolves its "Include" elements (File, MustExist, Root), names taken below the file's own
    // folder only.
    bool LoadXmlFileExNesting(const char* lpszPath, char* lpszError, int nErrorSize, const char* lpszPassword,
                              UINT nCodePage);
    bool LoadXmlFileNesting(const char* lpszPath, const char* lpszPassword, UINT nCodePage);
    bool LoadIncludedXmlFileExIfNeed(__HXMLNODE hNode, const char* lpszHomeDir, char* lpszError, int nErrorSize,
                                     const char* lpszPassword, UINT nCodePage);
    bool LoadIncludedXmlFileIfNeed(__HXMLNODE hNode, const char* lpszHomeDir, const char* lpszPassword,
                                   UINT nCodePage);

    // INI sections become elements below the node, keys their children with the attribute "Val".
    bool LoadFeatureFromIniFile(__HXMLNODE hNode, const char* lpszPath, UINT nCodePage);
    bool LoadFeatureFromIniMem(__HXMLNODE hNode, const void* lpData, int nLength, UINT nCodePage);
    // JSON members become elements below the node (values in "Val", array elements in "ITEM").
    bool LoadFeatureFromJsonMem(__HXMLNODE hNode, const void* lpData, int nLength);
    bool ParsingAndLoadJson(__HXMLNODE hNode, int& nDepth, char*& lpszPos);

    // ---- writing ----
    // Output encodings: 1200/1201 UTF-16 with a byte-order mark, 65001 UTF-8 (65000 fails), anything else the text
    // in nFileLANGCodePage. The whole-document forms create or update the declaration node first.
    bool SaveXmlFile(const char* lpszPath, const char* lpszPassword, UINT nFileLANGCodePage, UINT nFileCONVCodePage);
    bool SaveXmlMem(char* lpBuffer, int nSize, int& nLength, UINT nFileLANGCodePage, UINT nFileCONVCodePage);
    // The node and its following siblings, or the whole document for a null node or the root element. Without a
    // buffer (or size 0) nLength gets the size needed; a plain-text buffer too small is cut and nLength still
    // tells the full length.
    bool SaveXmlMemEx(__HXMLNODE hNode, char* lpBuffer, int nSize, int& nLength, UINT nFileLANGCodePage,
                      UINT nFileCONVCodePage);
    // Appends the node and its subtree at the given indentation depth; lines and values are never cut.
    void SaveXmlNodeAndChilds(__HXMLNODE hNode, std::string& out, int nDepth);
    static void CatXmlLine(char* lpBuffer, int nSize, int& nPos, const char* lpszText, int nLength);
    // Bytes 1-31 and & < > " as "&#%d;"; stops at the first byte that does not fit; always terminated.
    static char* XMLEncoding(char* lpszOut, int nOutSize, const char* lpszIn);
    static void XMLEncodingAppend(std::string& out, const char* lpszIn);

    // A digest (32 lower-case hexadecimal digits) of the names and values of the subtree at the path; a
    // fingerprint only, nothing secret.
    bool GenerateWaterMark(const char* lpszPath, char* lpszOut, int nOutSize, bool bWithAttribs);

    // The whole file ("rb"); false when it cannot be opened or measured.
    static bool ReadWholeFile(const char* lpszPath, std::string& data);

protected:
    UINT m_nLANGCodePage;
    UINT m_nFileLANGCodePage;
    UINT m_nFileCONVCodePage;
    float m_fVersion;

private:
    const char* FirstChildText(__HXMLNODE hNode, UINT nType);
    bool SetChildText(__HXMLNODE hNode, const char* lpszText, UINT nType);
    bool ParseText(char* lpszText);
    void AppendCharacter(std::string& out, unsigned long nCodePoint) const;
    void WriteDocument(__HXMLNODE hNode, UINT nFileCONVCodePage, std::string& out);
    bool EncodeForFile(std::string& text, UINT nFileLANGCodePage, UINT nFileCONVCodePage, std::string& bytes);
    bool LoadJsonArray(__HXMLNODE hNode, char* lpszContent);
    bool IncludeWalk(__HXMLNODE hNode, const char* lpszHomeDir, char* lpszError, int nErrorSize,
                     const char* lpszPassword, UINT nCodePage, int nDepth, int& nImports);
    void WaterMarkXmlNodeAndChilds(__HXMLNODE hNode, std::string& out, bool bWithAttribs);

    UINT m_nParseCodePage; // the code page of the text being parsed, for character references
    int m_nJsonNesting = 0; // objects and arrays open in a JSON import
};

// The byte table of the writer: which bytes go out as numeric references, and their texts.
class CXMLCodeTable {
public:
    CXMLCodeTable();
    bool m_bEncode[256];
    char m_szCode[256][8];
    int m_nCodeLen[256];
};
extern const CXMLCodeTable g_XMLCodeTable;

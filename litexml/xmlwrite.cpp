// Writing: entity encoding, the indented text of a subtree, conversion into the file's encoding, plain and
// enciphered files, and the watermark digest.

#include "litexml/xml.h"
#include "litexml/xmltext.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rorezavo/sidefile.h"
#include "security/CBlowfish.h"
#include "security/CDes3.h"
#include "security/Md5.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

// Turns the node tree into text and then into bytes for a buffer or a file, and separately
// computes a digest of a subtree. Both kinds of save share one route: WriteDocument walks a
// sibling list, SaveXmlNodeAndChilds appends each subtree to one growing string in the tree's code
// page, and the string is converted once the markup is complete. Files and Unicode buffers are
// converted by EncodeForFile, other buffers in place. Saving the whole document edits the tree,
// because the declaration node is set first. The digest reads the nodes directly, so indentation
// and file encoding do not affect it.
const CXMLCodeTable g_XMLCodeTable;

CXMLCodeTable::CXMLCodeTable()
{
    for (int i = 0; i < 256; i++) {
        // Bytes from 128 up pass through raw, so multi-byte characters stay whole. The apostrophe
        // needs no reference because attribute values are written between double quotes.
        m_bEncode[i] = (i >= 1 && i <= 31) || i == '&' || i == '<' || i == '>' || i == '"';
        // The stored length spares the writers a strlen: '&' is byte 38, so its code is "&#38;"
        // with length 5.
        m_nCodeLen[i] = snprintf(m_szCode[i], sizeof(m_szCode[i]), "&#%d;", i);
    }
}

// Bounded form of the encoding: the output is cut where the buffer ends but is terminated and does
// not stop inside a reference. A null input is reported and then handled as empty text; a null
// buffer or a size below 1 is reported and nothing is written.
char* CXML::XMLEncoding(char* lpszOut, int nOutSize, const char* lpszIn)
{
    if (!lpszOut)
        clibReportVerify("litexml/xml", __LINE__, "pszTemp!=NULL");
    if (nOutSize <= 0)
        clibReportVerify("litexml/xml", __LINE__, "cbTemp>0");
    if (!lpszIn)
        clibReportVerify("litexml/xml", __LINE__, "pszIn!=NULL");
    if (!lpszOut || nOutSize <= 0)
        return lpszOut;
    int nPos = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(lpszIn ? lpszIn : ""); *p; p++) {
        if (g_XMLCodeTable.m_bEncode[*p]) {
            // Keeps six bytes plus the terminator free whatever the real code length, so '&' at
            // position 0 needs a buffer of at least 7 bytes although its code takes 5.
            if (nPos + 6 >= nOutSize)
                break;
            memcpy(lpszOut + nPos, g_XMLCodeTable.m_szCode[*p], static_cast<size_t>(g_XMLCodeTable.m_nCodeLen[*p]));
            nPos += g_XMLCodeTable.m_nCodeLen[*p];
        } else {
            if (nPos + 1 >= nOutSize)
                break;
            lpszOut[nPos++] = static_cast<char>(*p);
        }
    }
    lpszOut[nPos] = '\0';
    return lpszOut;
}

// Unbounded counterpart of XMLEncoding, with the same table; a null input adds nothing, which lets
// callers pass unset keys and values.
void CXML::XMLEncodingAppend(std::string& out, const char* lpszIn)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(lpszIn ? lpszIn : ""); *p; p++) {
        if (g_XMLCodeTable.m_bEncode[*p])
            out.append(g_XMLCodeTable.m_szCode[*p], static_cast<size_t>(g_XMLCodeTable.m_nCodeLen[*p]));
        else
            out += static_cast<char>(*p);
    }
}

// Copies what fits but advances nPos by the full length, so after a run of calls nPos holds the
// size the whole text needs. With nSize 10, nPos 8 and nLength 5, two bytes are copied and nPos
// becomes 13; later calls then copy nothing. A null buffer just measures. No terminator is
// written.
void CXML::CatXmlLine(char* lpBuffer, int nSize, int& nPos, const char* lpszText, int nLength)
{
    int nCopy = nLength < nSize - nPos ? nLength : nSize - nPos;
    if (lpBuffer && nCopy > 0)
        memcpy(lpBuffer + nPos, lpszText, static_cast<size_t>(nCopy));
    nPos += nLength > 0 ? nLength : 0;
}

// Recursive, one level per generation of the tree. A null node adds nothing, and a node type
// without a case below is left out of the text.
void CXML::SaveXmlNodeAndChilds(__HXMLNODE hNode, std::string& out, int nDepth)
{
    tagXMLNODE* pNode = N(hNode);
    if (!pNode)
        return;
    // Limits the indentation to 259 tabs; deeper nodes are still written, at that same indent.
    size_t nIndent = static_cast<size_t>(nDepth < 0 ? 0 : (nDepth > 259 ? 259 : nDepth));
    auto attribs = [&] {
        for (tagXMLATTRIB* a = pNode->m_pFirstAttrib; a; a = a->m_pNext) {
            out += ' ';
            XMLEncodingAppend(out, a->m_Key.m_pStr);
            out += "=\"";
            XMLEncodingAppend(out, a->m_Value.m_pStr);
            out += '"';
        }
    };
    const char* lpszKey = pNode->m_Key.m_pStr ? pNode->m_Key.m_pStr : "";
    switch (pNode->m_nType) {
    case XMLNODE_SYS:
        out.append(nIndent, '\t').append("<?");
        XMLEncodingAppend(out, lpszKey);
        attribs();
        out += "?>\r\n";
        break;
    case XMLNODE_EMPTY:
        out.append(nIndent, '\t') += '<';
        XMLEncodingAppend(out, lpszKey);
        attribs();
        out += "/>\r\n";
        break;
    case XMLNODE_ELEMENT: {
        tagXMLNODE* pChild = pNode->m_pFirstChild;
        out.append(nIndent, '\t') += '<';
        XMLEncodingAppend(out, lpszKey);
        attribs();
        // Block layout is for a first child that is not text, or for several children. A lone text
        // child stays on the element's line, as in <a>x</a>, so no line breaks or tabs are added
        // to its value.
        if (pChild && (pChild->m_nType != XMLNODE_TEXT || pChild->m_pNext)) {
            out += ">\r\n";
            for (; pChild; pChild = pChild->m_pNext)
                SaveXmlNodeAndChilds(H(pChild), out, nDepth + 1);
            out.append(nIndent, '\t').append("</");
            XMLEncodingAppend(out, lpszKey);
            out += ">\r\n";
        } else if (pChild && pChild->m_Key.m_pStr && *pChild->m_Key.m_pStr) {
            out += '>';
            XMLEncodingAppend(out, pChild->m_Key.m_pStr);
            out += "</";
            XMLEncodingAppend(out, lpszKey);
            out += ">\r\n";
        } else {
            // Reached with no children or with a lone empty text child; both come out as <a/>, the
            // same form as XMLNODE_EMPTY.
            out += "/>\r\n";
        }
        break;
    }
    case XMLNODE_TEXT:
        out.append(nIndent, '\t');
        XMLEncodingAppend(out, lpszKey);
        out += "\r\n";
        break;
    case XMLNODE_COMMENT:
        // Comment and CDATA content goes out unencoded, because XML does not expand character
        // references inside either.
        out.append(nIndent, '\t').append("<!--").append(lpszKey).append("-->\r\n");
        break;
    case XMLNODE_CDATA:
        out.append(nIndent, '\t').append("<![CDATA[").append(lpszKey).append("]]>\r\n");
        break;
    default:
        break;
    }
}

namespace {

const char* EncodingName(UINT nCodePage)
{
    switch (nCodePage) {
    case 936:
        return "GB2312";
    case 950:
        return "BIG5";
    case CP_UTF16LE:
        return "UTF-16";
    case CP_UTF16BE:
        return "unicode";
    case CP_UTF7:
        return "UTF-7";
    case CP_UTF8:
        return "UTF-8";
    default:
        return "";
    }
}

bool IsUnicodeOutput(UINT nCodePage)
{
    return nCodePage == CP_UTF16LE || nCodePage == CP_UTF16BE || nCodePage == CP_UTF7 || nCodePage == CP_UTF8;
}

} // namespace

// The text of the node and its following siblings, or of the whole document (with its declaration brought up to
// date) for a null node or the root element, in the tree's code page.
void CXML::WriteDocument(__HXMLNODE hNode, UINT nFileCONVCodePage, std::string& out)
{
    // A node other than the root gets no declaration, just itself and the siblings after it. The
    // root stands for the whole document, so the top-level nodes before it are written too.
    if (!hNode || hNode == GetRoot()) {
        __HXMLNODE hDecl = CreateXmlWithPath("xml", XMLNODE_SYS, XMLCREATE_HEAD);
        char szVersion[32];
        snprintf(szVersion, sizeof(szVersion), "%.1f", static_cast<double>(m_fVersion));
        SetXmlAttribValue(hDecl, "version", szVersion);
        SetXmlAttribValue(hDecl, "encoding", EncodingName(nFileCONVCodePage));
        // Read after the declaration has been created, since that may change which node comes
        // first.
        hNode = H(m_pFirstNode);
    }
    for (; hNode; hNode = H(N(hNode)->m_pNext))
        SaveXmlNodeAndChilds(hNode, out, 0);
}

// The bytes of a save in the file's encoding; false when a Unicode conversion gives nothing.
bool CXML::EncodeForFile(std::string& text, UINT nFileLANGCodePage, UINT nFileCONVCodePage, std::string& bytes)
{
    // The length includes the terminator.
    XMLConvertCodePage(text.data(), static_cast<int>(text.size()) + 1, nFileLANGCodePage, false);
    if (nFileCONVCodePage == CP_UTF7 || nFileCONVCodePage == CP_UTF8)
        return litexml::ConvertThroughUtf16(text.data(), static_cast<int>(text.size()), nFileLANGCodePage,
                                            nFileCONVCodePage, bytes);
    if (nFileCONVCodePage == CP_UTF16LE || nFileCONVCodePage == CP_UTF16BE) {
        // The first call measures and the second fills. Empty text counts as zero units and so
        // ends in failure.
        int nUnits = text.empty() ? 0
                                  : MultiByteToWideChar(nFileLANGCodePage, 0, text.data(),
                                                        static_cast<int>(text.size()), nullptr, 0);
        if (nUnits < 1)
            return false;
        std::vector<WCHAR> units(static_cast<size_t>(nUnits));
        nUnits = MultiByteToWideChar(nFileLANGCodePage, 0, text.data(), static_cast<int>(text.size()), units.data(),
                                     nUnits);
        if (nUnits < 1)
            return false;
        bool bBig = nFileCONVCodePage == CP_UTF16BE;
        bytes.clear();
        bytes.reserve(2 * static_cast<size_t>(nUnits) + 2);
        // Byte order mark U+FEFF: FF FE for little endian, FE FF for big endian. The units follow
        // in the same order, so 'A' (0x0041) becomes 41 00 or 00 41.
        bytes += static_cast<char>(bBig ? 0xFE : 0xFF);
        bytes += static_cast<char>(bBig ? 0xFF : 0xFE);
        for (int i = 0; i < nUnits; i++) {
            char lo = static_cast<char>(units[static_cast<size_t>(i)] & 0xFF);
            char hi = static_cast<char>(units[static_cast<size_t>(i)] >> 8);
            bytes += bBig ? hi : lo;
            bytes += bBig ? lo : hi;
        }
        return true;
    }
    bytes.swap(text);
    return true;
}

bool CXML::SaveXmlMem(char* lpBuffer, int nSize, int& nLength, UINT nFileLANGCodePage, UINT nFileCONVCodePage)
{
    return SaveXmlMemEx(nullptr, lpBuffer, nSize, nLength, nFileLANGCodePage, nFileCONVCodePage);
}

// Without a buffer, or with nSize below 1, nLength receives a size to allocate, terminator
// included. After a real write it is the length without the terminator. The text is built in both
// cases, so even a size query on the whole document updates its declaration.
bool CXML::SaveXmlMemEx(__HXMLNODE hNode, char* lpBuffer, int nSize, int& nLength, UINT nFileLANGCodePage,
                        UINT nFileCONVCodePage)
{
    std::string text;
    WriteDocument(hNode, nFileCONVCodePage, text);
    size_t n = text.size();
    size_t nNeeded;
    if (nFileCONVCodePage == CP_UTF7 || nFileCONVCodePage == CP_UTF8)
        nNeeded = n * 2 + 2;
    else if (nFileCONVCodePage == CP_UTF16LE || nFileCONVCodePage == CP_UTF16BE)
        nNeeded = (n + 1) * 2 + 2;
    else
        nNeeded = n + 1;
    if (nNeeded > static_cast<size_t>(INT_MAX))
        return false;
    if (!lpBuffer || nSize <= 0) {
        nLength = static_cast<int>(nNeeded);
        return true;
    }
    if (!IsUnicodeOutput(nFileCONVCodePage)) {
        // A short buffer still returns true here: it gets the first nSize bytes, unterminated and
        // still in the tree's code page. nLength carries the full length, so a value not below
        // nSize tells the caller that the text was cut.
        size_t nCopy = n < static_cast<size_t>(nSize) ? n : static_cast<size_t>(nSize);
        memcpy(lpBuffer, text.data(), nCopy);
        nLength = static_cast<int>(n);
        if (n < static_cast<size_t>(nSize)) {
            lpBuffer[n] = '\0';
            XMLConvertCodePage(lpBuffer, nSize, nFileLANGCodePage, false);
        }
        return true;
    }
    if ((nFileCONVCodePage == CP_UTF16LE || nFileCONVCodePage == CP_UTF16BE) && nSize < 3)
        return false;
    std::string bytes;
    if (!EncodeForFile(text, nFileLANGCodePage, nFileCONVCodePage, bytes) || bytes.empty())
        return false;
    size_t nTerminator = nFileCONVCodePage == CP_UTF16LE || nFileCONVCodePage == CP_UTF16BE ? 2 : 1;
    // Unlike the branch above, Unicode output is not cut: if the bytes and their terminator do not
    // fit, the call fails and leaves the buffer and nLength as they were.
    if (bytes.size() + nTerminator > static_cast<size_t>(nSize))
        return false;
    memcpy(lpBuffer, bytes.data(), bytes.size());
    memset(lpBuffer + bytes.size(), 0, nTerminator);
    nLength = static_cast<int>(bytes.size());
    return true;
}

bool CXML::SaveXmlFile(const char* lpszPath, const char* lpszPassword, UINT nFileLANGCodePage,
                       UINT nFileCONVCodePage)
{
    if (!lpszPath)
        return false;
    std::string text, bytes;
    WriteDocument(nullptr, nFileCONVCodePage, text);
    if (!EncodeForFile(text, nFileLANGCodePage, nFileCONVCodePage, bytes))
        return false;
    // Leaves room for up to 23 padding bytes, so the padded size still fits the int passed to
    // Encrypt.
    if (bytes.size() > static_cast<size_t>(INT_MAX) - 24)
        return false;
    // The pointer decides, not the content: a password that is not null selects the enciphered
    // form.
    if (lpszPassword) {
        // Enciphered form: the length, then the text padded with zero bytes to whole 24-byte blocks.
        uint32_t nTextLength = static_cast<uint32_t>(bytes.size());
        // Rounds up to whole blocks: 30 bytes become 53 / 24 * 24 = 48. The length was taken
        // before this, so a reader can tell the text from its padding.
        bytes.resize((bytes.size() + 23) / 24 * 24, '\0');
        CDes3 des(lpszPassword, CDes3::ALGO_D3DES);
        if (!des.Encrypt(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())))
            return false;
        // Lowest byte first, whatever the machine's byte order: 300 is stored as 2C 01 00 00. It
        // is put in front after enciphering, so the length stays readable and the blocks start at
        // offset 4.
        const char head[4] = {static_cast<char>(nTextLength & 0xFF), static_cast<char>((nTextLength >> 8) & 0xFF),
                              static_cast<char>((nTextLength >> 16) & 0xFF), static_cast<char>(nTextLength >> 24)};
        bytes.insert(0, head, 4);
    }
    return clibReplaceFile(lpszPath, bytes.data(), bytes.size());
}

// ---- watermark --------------------------------------------------------------------------------------------------------

void CXML::WaterMarkXmlNodeAndChilds(__HXMLNODE hNode, std::string& out, bool bWithAttribs)
{
    std::vector<tagXMLNODE*> pending{N(hNode)};
    while (!pending.empty()) {
        tagXMLNODE* p = pending.back();
        pending.pop_back();
        if (p->m_nType == XMLNODE_TEXT)
            continue;
        const char* lpszValue = GetXmlNodeValue(H(p));
        out.append("<").append(p->m_Key.m_pStr).append(":").append(lpszValue ? lpszValue : "").append(">\r\n");
        if (bWithAttribs)
            for (tagXMLATTRIB* a = p->m_pFirstAttrib; a; a = a->m_pNext)
                out.append("<").append(a->m_Key.m_pStr).append(":").append(a->m_Value.m_pStr).append(">\r\n");
        // Children in document order: pushed last to first.
        size_t nMark = pending.size();
        for (tagXMLNODE* c = p->m_pFirstChild; c; c = c->m_pNext)
            pending.push_back(c);
        // Reverses just this node's children, above the siblings still waiting. With x waiting and
        // children a, b, c the stack becomes x, c, b, a, so a and its whole subtree come before b.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(nMark), pending.end());
    }
}

// The digest depends on the node order, the entry format, the key and the cipher step, so changing
// one of them makes previously stored digests stop matching. With bWithAttribs false, attribute
// changes go unnoticed. A path that is not found returns false and leaves an empty string in the
// output.
bool CXML::GenerateWaterMark(const char* lpszPath, char* lpszOut, int nOutSize, bool bWithAttribs)
{
    if (lpszOut && nOutSize > 0)
        lpszOut[0] = '\0';
    __HXMLNODE hNode = FindXmlWithPath(lpszPath);
    if (!hNode)
        return false;
    std::string collected;
    WaterMarkXmlNodeAndChilds(hNode, collected, bWithAttribs);
    // A fixed key: the digest is a fingerprint of the content, not a secret.
    static const unsigned char kKey[] = "qinghe-xml-watermark";
    CBlowfish blowfish(kKey, 20);
    // The cipher works on 8-byte blocks. A tail of up to 7 bytes stays as it is but is still
    // hashed: of 29 bytes, 24 are enciphered and 5 are not.
    size_t nBlocks = collected.size() / 8 * 8;
    if (nBlocks > 0)
        blowfish.Encrypt(reinterpret_cast<unsigned char*>(collected.data()), static_cast<int>(nBlocks));
    char szDigest[33];
    kiv::MD5_Buffer(collected.data(), collected.size(), szDigest);
    if (lpszOut && nOutSize > 0) {
        // A smaller buffer gets a shortened digest: size 17 holds the first 16 characters and the
        // terminator. The call still returns true, as it does without a buffer.
        size_t nCopy = nOutSize - 1 < 32 ? static_cast<size_t>(nOutSize - 1) : 32;
        memcpy(lpszOut, szDigest, nCopy);
        lpszOut[nCopy] = '\0';
    }
    return true;
}

// Loading: byte-order marks and declarations, conversion into the tree's code page, the enciphered file form, the
// parser and entity decoding.

#include "litexml/xml.h"
#include "litexml/xmltext.h"

#include "rorezavo/codepage.h"
#include "rorezavo/gnu2win.h"
#include "security/CDes3.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr size_t kMaxName = 4095; // names are cut to this many bytes once decoded

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The terminating zero is not a stop character, so loops that scan up to a stop must test for it
// separately. The single quote is not one either; an attribute value is found by its own quote
// instead.
bool IsStop(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '>' || c == '/' || c == '?' ||
           c == '=' || c == '"';
}

// Needs a zero-terminated string: the terminator is not blank, so the scan halts there at the
// latest.
char* SkipBlanks(char* p)
{
    while (IsBlank(*p))
        p++;
    return p;
}

// Reads the digits in [p, pEnd) and refuses an empty range, a digit foreign to the base, or more
// than eight digits. Eight hex digits reach at most 0xFFFFFFFF, so the sum cannot overflow a
// 32-bit unsigned long. On failure nValue may hold a partial result or be untouched, so use it
// only after true.
bool ParseNumber(const char* p, const char* pEnd, int nBase, unsigned long& nValue)
{
    if (p >= pEnd || pEnd - p > 8)
        return false;
    nValue = 0;
    for (; p < pEnd; p++) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (nBase == 16 && *p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (nBase == 16 && *p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return false;
        nValue = nValue * static_cast<unsigned long>(nBase) + static_cast<unsigned long>(d);
    }
    return true;
}

} // namespace

namespace litexml {

// Pages for which AppendCodePoint writes non-ASCII characters as code page 936 bytes. Zero belongs
// here because GetXmlInfo returns it when the text declares no known encoding, and that value then
// becomes the parse page.
bool IsGbkPage(UINT nCodePage)
{
    return nCodePage == 0 || nCodePage == 936 || nCodePage == 1252 || nCodePage == 54936;
}

// Converts by way of UTF-16 units and hands the second half to UnitsToCodePage. Empty input counts
// as failure. The output is cleared before the input is read, so lpText must not point into out.
bool ConvertThroughUtf16(const char* lpText, int nLength, UINT nFrom, UINT nTo, std::string& out)
{
    out.clear();
    if (nLength < 1)
        return false;
    // Equal pages mean a plain byte copy, with no check that the bytes are valid in that page.
    if (nFrom == nTo) {
        out.assign(lpText, static_cast<size_t>(nLength));
        return true;
    }
    // The first call measures and the second fills; the length is passed explicitly, so no
    // terminator is counted or stored.
    int nUnits = MultiByteToWideChar(nFrom, 0, lpText, nLength, nullptr, 0);
    if (nUnits < 1)
        return false;
    std::vector<WCHAR> units(static_cast<size_t>(nUnits));
    nUnits = MultiByteToWideChar(nFrom, 0, lpText, nLength, units.data(), nUnits);
    if (nUnits < 1)
        return false;
    units.resize(static_cast<size_t>(nUnits));
    return UnitsToCodePage(units, nTo, out);
}

// Pairs bytes into 16-bit units, dropping an odd last byte: five bytes give two units. The bytes
// 4E 2D become 0x4E2D when big-endian and 0x2D4E otherwise.
std::vector<WCHAR> UnitsFromBytes(const unsigned char* b, size_t nBytes, bool bBigEndian)
{
    std::vector<WCHAR> units(nBytes / 2);
    for (size_t i = 0; i < units.size(); i++) {
        unsigned first = b[2 * i], second = b[2 * i + 1];
        units[i] = static_cast<WCHAR>(bBigEndian ? (first << 8 | second) : (second << 8 | first));
    }
    return units;
}

// Measures, then writes straight into the string. No units, or a failed conversion, leaves out
// empty and returns false.
bool UnitsToCodePage(const std::vector<WCHAR>& units, UINT nCodePage, std::string& out)
{
    out.clear();
    int nUnits = static_cast<int>(units.size());
    int nBytes = nUnits > 0 ? WideCharToMultiByte(nCodePage, 0, units.data(), nUnits, nullptr, 0, nullptr, nullptr) : 0;
    if (nBytes < 1)
        return false;
    out.resize(static_cast<size_t>(nBytes));
    nBytes = WideCharToMultiByte(nCodePage, 0, units.data(), nUnits, out.data(), nBytes, nullptr, nullptr);
    out.resize(nBytes > 0 ? static_cast<size_t>(nBytes) : 0);
    return !out.empty();
}


// Appends one character in the given page, or nothing if it cannot be expressed there.
// DecodeEntities relies on this for numeric references, so a bad reference vanishes rather than
// failing the load.
void AppendCodePoint(std::string& out, unsigned long c, UINT nCodePage)
{
    // Zero would end the C strings that node text is passed around as, and surrogate halves are
    // not characters on their own.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (nCodePage == CP_UTF8) {
        // The lead byte carries the top bits and each following byte six more. U+20AC takes the
        // middle branch: 0x20AC >> 12 is 2, giving E2, then 82, and the shared last line adds AC.
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        // Shared final byte of the two-, three- and four-byte forms.
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (IsGbkPage(nCodePage) && c < 0x10000) {
        WCHAR unit = static_cast<WCHAR>(c);
        char bytes[4];
        int n = WideCharToMultiByte(936, 0, &unit, 1, bytes, sizeof(bytes), nullptr, nullptr);
        // A lone '?' is the converter's substitute for a character missing from the page, so it is
        // dropped. A real question mark cannot arrive here, being below 0x80 and handled above.
        if (n > 0 && !(n == 1 && bytes[0] == '?'))
            out.append(bytes, static_cast<size_t>(n));
    }
}

} // namespace litexml

using litexml::ConvertThroughUtf16;
using litexml::IsGbkPage;

// Until a load sets them, the file pages and version hold these defaults. The parse page starts as
// the tree's own page, so XMLDecoding called outside a load produces characters in that page.
CXML::CXML(const char* lpszRootName, UINT nLANGCodePage)
    : CXMLCore(lpszRootName), m_nLANGCodePage(nLANGCodePage), m_nFileLANGCodePage(936), m_nFileCONVCodePage(65001),
      m_fVersion(1.0f), m_nParseCodePage(nLANGCodePage)
{
}

CXML::~CXML() = default;

void CXML::FreeXml()
{
    DeleteChildXmlNode(nullptr, nullptr);
}

void CXML::FreeXmlButRoot()
{
    DeleteChildXmlNode(GetRoot(), nullptr);
}

void CXML::DeleteAllChildXmlNode(__HXMLNODE hNode)
{
    DeleteChildXmlNode(hNode, nullptr);
}

// Clears children and attributes but leaves the node itself and its key in place.
bool CXML::ResetXmlNode(__HXMLNODE hNode)
{
    DeleteChildXmlNode(hNode, nullptr);
    ResetXmlNodeAttribs(hNode);
    return true;
}

// Returns the key of the first direct child of the given type, or null if there is none. The
// pointer is the node's own string, not a copy, so it must not be freed or kept past a change to
// that node.
const char* CXML::FirstChildText(__HXMLNODE hNode, UINT nType)
{
    if (!hNode)
        return nullptr;
    for (tagXMLNODE* p = N(hNode)->m_pFirstChild; p; p = p->m_pNext)
        if (p->m_nType == nType)
            return p->m_Key.m_pStr;
    return nullptr;
}

// Rewrites the first child of the given type and leaves later ones of that type alone; if there is
// none, a new child is created. This is the writing counterpart of FirstChildText.
bool CXML::SetChildText(__HXMLNODE hNode, const char* lpszText, UINT nType)
{
    if (!hNode || !lpszText)
        return false;
    for (tagXMLNODE* p = N(hNode)->m_pFirstChild; p; p = p->m_pNext)
        if (p->m_nType == nType)
            return UpdateXmlNodeKey(H(p), lpszText);
    return CreateXmlNode(hNode, nullptr, lpszText, static_cast<int>(strlen(lpszText)), nType) != nullptr;
}

// ---- loading ------------------------------------------------------------------------------------------------------

bool CXML::LoadXmlFile(const char* lpszPath, const char* lpszPassword, UINT nCodePage)
{
    std::string file;
    if (!ReadWholeFile(lpszPath, file))
        return false;
    unsigned char* data = reinterpret_cast<unsigned char*>(file.data());
    size_t nRead = file.size();
    if (!lpszPassword)
        return LoadXmlMem(data, static_cast<int>(nRead), nCodePage);

    // The enciphered form must fit its own length field exactly; anything else is refused before deciphering.
    if (nRead < 4 || nRead % 24 != 4)
        return false;
    // Held in 64 bits because rounding up a length near the 32-bit maximum would otherwise wrap to
    // a small number and could match a short file.
    uint64_t nTextLength = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint64_t>(data[3]) << 24);
    // Rounds up to whole blocks: a 50-byte text pads to 72, so the file must be exactly 76 bytes
    // long.
    uint64_t nPadded = (nTextLength + 23) / 24 * 24;
    if (nPadded + 4 != nRead)
        return false;
    CDes3 des(lpszPassword, CDes3::ALGO_D3DES);
    // Deciphers in place inside the file buffer; the load below then passes the true text length,
    // which leaves the padding out.
    if (!des.Decrypt(data + 4, static_cast<int>(nPadded)))
        return false;
    return LoadXmlMem(data + 4, static_cast<int>(nTextLength), nCodePage);
}

// Settles the encoding, brings the text to one code page and parses it. A byte-order mark decides
// first and the declaration must then agree with it; without a mark the declaration alone decides.
bool CXML::LoadXmlMem(const void* lpData, int nLength, UINT nCodePage)
{
    // The old tree goes before the arguments are even checked, so a refused load still loses the
    // previous document.
    DeleteChildXmlNode(nullptr, nullptr);
    if (!lpData || nLength < 0)
        return false;
    const unsigned char* b = static_cast<const unsigned char*>(lpData);
    std::string text;
    UINT nTextCodePage;
    UINT nDeclared;
    float fVersion = 1.0f;
    if (nLength >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        if (!ConvertThroughUtf16(reinterpret_cast<const char*>(b) + 3, nLength - 3, CP_UTF8, nCodePage, text))
            return false;
        // The declaration is read after conversion, since GetXmlInfo scans single bytes. Text with
        // this mark but no UTF-8 declaration yields another value and is refused.
        nDeclared = GetXmlInfo(text.c_str(), fVersion);
        if (nDeclared != CP_UTF8)
            return false;
        nTextCodePage = nCodePage;
    } else if (nLength >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
        // FE FF marks big-endian units and they are read so; taking them in little-endian order would turn every
        // character of such a file into another.
        std::vector<WCHAR> units = litexml::UnitsFromBytes(b + 2, static_cast<size_t>(nLength - 2), b[0] == 0xFE);
        if (!litexml::UnitsToCodePage(units, nCodePage, text))
            return false;
        nDeclared = GetXmlInfo(text.c_str(), fVersion);
        // Either 16-bit declaration is accepted with either mark, because the byte order has
        // already been taken from the mark.
        if (nDeclared != CP_UTF16LE && nDeclared != CP_UTF16BE)
            return false;
        nTextCodePage = nCodePage;
    } else {
        // Works on a copy, as the later steps write into the text and the caller's buffer is
        // const.
        text.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(nLength));
        nDeclared = GetXmlInfo(text.c_str(), fVersion);
        if (nDeclared == CP_UTF7 || nDeclared == CP_UTF8) {
            std::string converted;
            // Converts into a second string because the converter clears its output before reading
            // its input.
            if (!ConvertThroughUtf16(text.data(), static_cast<int>(text.size()), nDeclared, nCodePage, converted))
                return false;
            text.swap(converted);
            // The text is now in the requested page, while nDeclared still records what the file
            // said.
            nTextCodePage = nCodePage;
        } else if (nDeclared == CP_UTF16LE || nDeclared == CP_UTF16BE) {
            // The declaration was just read byte by byte, so the text cannot really be made of
            // 16-bit units.
            return false;
        } else {
            // May be 0 when nothing known was declared; the bytes are then parsed unconverted.
            nTextCodePage = nDeclared;
        }
    }
    // The extra one counts the string's terminator, which the conversion needs room for.
    XMLConvertCodePage(text.data(), static_cast<int>(text.size()) + 1, nTextCodePage, true);
    if (!ParsingAndLoadXml(text.data(), nTextCodePage, nDeclared, fVersion)) {
        // Parsing builds the tree as it goes, so a failure midway would leave half a document
        // behind.
        DeleteChildXmlNode(nullptr, nullptr);
        return false;
    }
    return true;
}

// Scans the opening declaration for version and encoding without changing the text. Returns the
// page of a recognised encoding name, or 0 when the declaration or a known name is absent; the
// version stays 1.0 unless given. A malformed attribute ends the scan and keeps what was read
// before it.
UINT CXML::GetXmlInfo(const char* lpszText, float& fVersion)
{
    fVersion = 1.0f;
    if (!lpszText)
        return 0;
    const char* p = lpszText;
    while (IsBlank(*p))
        p++;
    // The blank after the five characters is required, so an instruction such as <?xml-stylesheet
    // is not taken for the declaration.
    if (strncasecmp(p, "<?xml", 5) != 0 || !IsBlank(p[5]))
        return 0;
    p += 5;
    static const struct {
        const char* name;
        UINT page;
    } kEncodings[] = {{"UTF-7", CP_UTF7},   {"UTF-8", CP_UTF8}, {"UTF-16", CP_UTF16LE}, {"UNICODE", CP_UTF16BE},
                      {"GBK", 936},         {"GB2312", 936},    {"GB18030", 936},       {"BIG5", 950}};
    UINT nResult = 0;
    for (;;) {
        while (IsBlank(*p))
            p++;
        if (!*p || *p == '<' || *p == '>' || *p == '?')
            break;
        const char* lpName = p;
        while (*p && *p != '=' && !IsBlank(*p))
            p++;
        std::string name(lpName, static_cast<size_t>(p - lpName));
        while (IsBlank(*p))
            p++;
        if (*p != '=')
            break;
        p++;
        while (IsBlank(*p))
            p++;
        if (*p != '"')
            break;
        const char* lpValue = ++p;
        while (*p && *p != '"')
            p++;
        std::string value(lpValue, static_cast<size_t>(p - lpValue));
        if (*p)
            p++;
        // Over-long names or values are skipped and the scan carries on with the next attribute.
        if (name.size() >= 260 || value.size() >= 260)
            continue;
        if (strcasecmp(name.c_str(), "version") == 0) {
            fVersion = static_cast<float>(atof(value.c_str()));
        } else if (strcasecmp(name.c_str(), "encoding") == 0) {
            for (const auto& e : kEncodings)
                if (strcasecmp(value.c_str(), e.name) == 0)
                    nResult = e.page;
        }
        if (!*p)
            break;
    }
    return nResult;
}

// Swaps between Big5 and GB in place, when the text is in one and the tree's page is the other;
// any other pairing leaves the text alone. nSize is the buffer's full size, terminator included.
void CXML::XMLConvertCodePage(char* lpszText, int nSize, UINT nTextCodePage, bool bLoading)
{
    if (!lpszText || nSize < 1)
        return;
    bool bBig5ToGb = nTextCodePage == 950 && m_nLANGCodePage == 936;
    bool bGbToBig5 = nTextCodePage == 936 && m_nLANGCodePage == 950;
    if (!bBig5ToGb && !bGbToBig5)
        return;
    std::vector<char> temp(static_cast<size_t>(nSize));
    // Loading goes from the text's page to the tree's, saving the other way. With Big5 text and a
    // 936 tree, loading converts to GB and saving converts to Big5.
    bool bToGb = bLoading ? bBig5ToGb : bGbToBig5;
    int n = bToGb ? BIG5ToGB2312(lpszText, -1, temp.data(), nSize) : GB2312ToBIG5(lpszText, -1, temp.data(), nSize);
    // The result must leave a byte for the terminator; if it does not fit or the conversion fails,
    // the text stays unconverted.
    if (n >= 0 && n < nSize) {
        memcpy(lpszText, temp.data(), static_cast<size_t>(n));
        lpszText[n] = '\0';
    }
}

// ---- entity decoding ------------------------------------------------------------------------------------------------

void CXML::AppendCharacter(std::string& out, unsigned long c) const
{
    litexml::AppendCodePoint(out, c, m_nParseCodePage);
}

namespace {

// Decodes in[0..nLength) and appends to out, stopping before the first character that would pass nLimit bytes.
template <typename AppendChar>
void DecodeEntities(std::string& out, const char* in, size_t nLength, size_t nLimit, AppendChar appendChar)
{
    static const struct {
        const char* ref;
        char ch;
    } kNamed[] = {{"&apos;", '\''}, {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string piece;
    for (size_t i = 0; i < nLength;) {
        if (in[i] != '&') {
            // The limit counts all of out, including anything it held before the call.
            if (out.size() + 1 > nLimit)
                return;
            out += in[i++];
            continue;
        }
        const char* semi = static_cast<const char*>(memchr(in + i, ';', nLength - i));
        if (!semi)
            return;
        size_t nRef = static_cast<size_t>(semi - (in + i)) + 1;
        const char* ref = in + i;
        i += nRef;
        // Drops "&;" and three-byte forms such as "&a;". It also ensures that ref[2], read below,
        // lies before the semicolon.
        if (nRef <= 3)
            continue;
        piece.clear();
        if (ref[1] == '#') {
            unsigned long nCode;
            bool bHex = ref[2] == 'x' || ref[2] == 'X';
            // For "&#x41;" the digits start at offset 3 and give 0x41, while "&#65;" starts at
            // offset 2 and gives the same character. A number that fails to parse adds nothing.
            if (ParseNumber(ref + (bHex ? 3 : 2), semi, bHex ? 16 : 10, nCode))
                appendChar(piece, nCode);
        } else {
            for (const auto& named : kNamed)
                if (nRef == strlen(named.ref) && strncasecmp(ref, named.ref, nRef) == 0)
                    piece += named.ch;
        }
        // A decoded reference goes in whole or not at all, so its bytes are never split by the
        // limit.
        if (out.size() + piece.size() > nLimit)
            return;
        out += piece;
    }
}

} // namespace

// Decodes into a fixed buffer, keeping one byte for the terminator, and terminates it even when
// the input is null or empty. The result is built in a separate string first, so input and output
// may be the same buffer.
char* CXML::XMLDecoding(char* lpszOut, int nOutSize, const char* lpszIn, int nInLength)
{
    if (!lpszOut || nOutSize < 1)
        return lpszOut;
    std::string out;
    if (lpszIn && nInLength > 0)
        DecodeEntities(out, lpszIn, static_cast<size_t>(nInLength), static_cast<size_t>(nOutSize - 1),
                       [this](std::string& s, unsigned long c) { AppendCharacter(s, c); });
    memcpy(lpszOut, out.data(), out.size());
    lpszOut[out.size()] = '\0';
    return lpszOut;
}

// ---- the parser -----------------------------------------------------------------------------------------------------

bool CXML::ParsingAndLoadXml(char* lpszText, UINT nTextCodePage, UINT nDeclaredCodePage, float fVersion)
{
    DeleteChildXmlNode(HXMLNODE_ALL);
    m_nFileLANGCodePage = nTextCodePage;
    m_nFileCONVCodePage = nDeclaredCodePage;
    m_fVersion = fVersion;
    m_nParseCodePage = nTextCodePage;
    bool bOk = lpszText && ParseText(lpszText);
    m_nParseCodePage = m_nLANGCodePage;
    return bOk;
}

// Walks the text once, one construct per pass, building nodes without recursion. pParent is the
// innermost open element, pLast the sibling after which the next node goes, and nDepth the number
// of open elements; they must change together. On failure the partial tree is left for the caller
// to remove.
bool CXML::ParseText(char* p)
{
    tagXMLNODE* pParent = nullptr;
    tagXMLNODE* pLast = nullptr;
    int nDepth = 0;
    std::string decoded, value;
    auto decode = [this](std::string& out, const char* in, size_t n, size_t nLimit) {
        out.clear();
        DecodeEntities(out, in, n, nLimit, [this](std::string& s, unsigned long c) { AppendCharacter(s, c); });
    };
    auto makeNode = [&](const std::string& text, UINT nType) {
        return N(CreateXmlNode(H(pParent), H(pLast), text.c_str(), static_cast<int>(text.size()), nType));
    };

    for (;;) {
        p = SkipBlanks(p);
        // End of text is success only when every element has been closed; blank text therefore
        // succeeds with no nodes.
        if (!*p)
            return pParent == nullptr;

        // Character data must sit inside an element and be followed by another tag, or the load
        // fails.
        if (*p != '<') {
            char* lt = strchr(p, '<');
            if (!lt || !pParent)
                return false;
            size_t n = static_cast<size_t>(lt - p);
            // Trimming comes before decoding, so a blank written as a reference survives: "a&#32;
            // <" gives "a" followed by one space.
            while (n > 0 && IsBlank(p[n - 1]))
                n--;
            decode(decoded, p, n, SIZE_MAX);
            pLast = makeNode(decoded, XMLNODE_TEXT);
            p = lt;
            continue;
        }
        p++;

        if (*p == '/') {
            p = SkipBlanks(p + 1);
            if (!*p || *p == '>')
                return false;
            char* gt = strchr(p, '>');
            if (!gt)
                return false;
            size_t n = static_cast<size_t>(gt - p);
            while (n > 0 && IsBlank(p[n - 1]))
                n--;
            // Cut to the same limit as the opening name, so over-long names still match their
            // closing tags. The comparison ignores letter case.
            decode(decoded, p, n, kMaxName);
            if (!pParent || strcasecmp(decoded.c_str(), pParent->m_Key.m_pStr) != 0)
                return false;
            // Everything since the element opened went inside it, so it is the last child of its parent.
            pLast = pParent;
            pParent = pParent->m_pParent;
            nDepth--;
            p = gt + 1;
            continue;
        }
        if (strncasecmp(p, "![CDATA[", 8) == 0) {
            char* end = strstr(p + 8, "]]>");
            if (!end)
                return false;
            // The content is copied as it stands, without entity decoding, up to the first "]]>";
            // comments below are treated the same way.
            value.assign(p + 8, static_cast<size_t>(end - (p + 8)));
            pLast = makeNode(value, XMLNODE_CDATA);
            p = end + 3;
            continue;
        }
        if (strncmp(p, "!--", 3) == 0) {
            char* end = strstr(p + 3, "-->");
            if (!end)
                return false;
            value.assign(p + 3, static_cast<size_t>(end - (p + 3)));
            pLast = makeNode(value, XMLNODE_COMMENT);
            p = end + 3;
            continue;
        }

        bool bInstruction = *p == '?';
        if (bInstruction)
            p++;
        p = SkipBlanks(p);
        if (!*p || IsStop(*p))
            return false;
        char* lpName = p;
        while (*p && !IsStop(*p))
            p++;
        if (!*p)
            return false;
        decode(decoded, lpName, static_cast<size_t>(p - lpName), kMaxName);
        // Whether the element is empty or has content is unknown until its tag ends, so it is
        // created with a provisional type that the branches after the attribute loop replace.
        tagXMLNODE* pNode = makeNode(decoded, bInstruction ? XMLNODE_SYS : XMLNODE_OPENING);
        if (!pNode)
            return false;

        // A second top-level element is the root again (see CreateXmlNode): its attributes follow the ones it has.
        tagXMLATTRIB* pPrevAttrib = pNode->m_pFirstAttrib;
        while (pPrevAttrib && pPrevAttrib->m_pNext)
            pPrevAttrib = pPrevAttrib->m_pNext;
        // Reads one name and quoted value per pass and stops at a stop character, which the checks
        // after the loop must recognise as a proper tag ending.
        for (;;) {
            p = SkipBlanks(p);
            if (!*p || IsStop(*p))
                break;
            char* lpKey = p;
            while (*p && !IsStop(*p))
                p++;
            if (!*p)
                return false;
            size_t nKey = static_cast<size_t>(p - lpKey);
            p = SkipBlanks(p);
            if (*p != '=')
                return false;
            p = SkipBlanks(p + 1);
            if (*p != '"' && *p != '\'')
                return false;
            char* lpValue = p + 1;
            // The value runs to the same quote that opened it, so it may contain the other quote,
            // or '<' and '>'.
            char* lpEnd = strchr(lpValue, *p);
            if (!lpEnd)
                return false;
            decode(decoded, lpKey, nKey, kMaxName);
            // Values are kept whole (names are cut): cutting a value at 4,095 bytes would lose the rest of it.
            decode(value, lpValue, static_cast<size_t>(lpEnd - lpValue), SIZE_MAX);
            tagXMLATTRIB* pAttrib = CXMLCore::AllocXmlAttrib(pNode, pPrevAttrib);
            if (!pAttrib)
                return false;
            SetXmlAttribValue(H(pAttrib), decoded.c_str(), value.c_str());
            // Linking each attribute after the previous one keeps them in file order.
            pPrevAttrib = pAttrib;
            p = lpEnd + 1;
        }

        // The ending must suit the opening: "?>" closes only an instruction, and an instruction
        // accepts no other ending.
        if (p[0] == '?' && p[1] == '>') {
            if (!bInstruction)
                return false;
            pNode->m_nType = XMLNODE_SYS;
            pLast = pNode;
            p += 2;
        } else if (p[0] == '/' && p[1] == '>') {
            if (bInstruction)
                return false;
            pNode->m_nType = XMLNODE_EMPTY;
            pLast = pNode;
            p += 2;
        } else if (p[0] == '>') {
            // Only elements left open count towards the depth; closing tags take it back down.
            // Exactly XML_MAX_DEPTH open elements are still accepted.
            if (bInstruction || ++nDepth > XML_MAX_DEPTH)
                return false;
            pNode->m_nType = XMLNODE_ELEMENT;
            pParent = pNode;
            // For a root that is opened again this is its existing last child, so new content
            // follows the old instead of going in front of it.
            pLast = LastChild(pNode);
            p += 1;
        } else {
            return false;
        }
    }
}

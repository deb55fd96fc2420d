// The JSON document: loading with byte-order marks and code-page conversion, the lenient reader, saving, and the
// short cuts between text and variants.

#include "litejson/json.h"
#include "litejson/jsonvariant.h"

#include "litexml/xml.h"
#include "litexml/xmltext.h"
#include "mlang/mlang.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rorezavo/sidefile.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

bool IsSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

void SkipSpace(char*& p)
{
    while (IsSpace(*p))
        p++;
}

// ASCII by a table of our own (the locale's classes agree on it), other bytes by the locale as ever.
constexpr bool kTokenAscii[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // controls
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, // - . 0-9
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, // A-Z
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, // a-z
};

bool IsTokenChar(char c)
{
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 ? kTokenAscii[u] : isalnum(u) != 0;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at p; -1 when they are not there.
long Hex4(const char* p)
{
    long n = 0;
    for (int i = 0; i < 4; i++) {
        int d = HexValue(p[i]);
        if (d < 0)
            return -1;
        n = n * 16 + d;
    }
    return n;
}

// The scalar type of a token: quoted text is a string, the literals any letter case, everything else a number.
enumJSONTYPE ScalarType(const char* lpch, size_t nLength, bool bQuoted)
{
    if (bQuoted)
        return JT_STRING;
    // Numbers are most tokens: only a token that starts like a literal is compared.
    const char chFirst = static_cast<char>(*lpch | 0x20);
    if (chFirst != 'n' && chFirst != 't' && chFirst != 'f')
        return JT_NUMBER;
    if (nLength == 4 && strncasecmp(lpch, "null", 4) == 0)
        return JT_NULL;
    if ((nLength == 4 && strncasecmp(lpch, "true", 4) == 0) || (nLength == 5 && strncasecmp(lpch, "false", 5) == 0))
        return JT_BOOLEAN;
    return JT_NUMBER;
}

// A scalar member or element; without a token a null one.
__JSONVARIANT* NewScalar(const CJsonSpan& name, const CJsonSpan* pToken, bool bQuoted)
{
    enumJSONTYPE eType = pToken ? ScalarType(pToken->lpch, pToken->nLength, bQuoted) : JT_NULL;
    __JSONVARIANT* v = JsonInternal::NewVariant(name.lpch, name.nLength, eType);
    if (!v)
        clibReportVerify("litejson/json", __LINE__, "hJsonVariant!=NULL");
    if (v && pToken && eType != JT_NULL)
        JsonInternal::SetValue(v, pToken->lpch, pToken->nLength);
    return v;
}

// Bytes of any source in the working code page, converted into out; false when a conversion gives nothing. Bytes
// in the working code page already need no conversion: bConverted then tells to read them where they are.
bool ToWorkingText(const unsigned char* b, int nLength, unsigned int nSource, unsigned int nCodePage, std::string& out,
                   bool& bConverted)
{
    bConverted = false;
    if (nLength > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        b += 3;
        nLength -= 3;
        nSource = CP_UTF8;
    } else if (nLength > 1 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
        nSource = b[0] == 0xFE ? 1201 : 1200;
        b += 2;
        nLength -= 2;
    } else if (nSource != CP_UTF8 && nSource != 1200 && nSource != 1201) {
        return true;
    }
    bConverted = true;
    if (nSource == CP_UTF8)
        return litexml::ConvertThroughUtf16(reinterpret_cast<const char*>(b), nLength, CP_UTF8, nCodePage, out);
    if (nLength < 2)
        return false;
    return litexml::UnitsToCodePage(litexml::UnitsFromBytes(b, static_cast<size_t>(nLength), nSource == 1201), nCodePage,
                                    out);
}

} // namespace

CJson::CJson() : root(nullptr) {}

CJson::CJson(enumJSONTYPE eType) : root(nullptr)
{
    if (eType != JT_OBJECT && eType != JT_ARRAY)
        clibReportVerify("litejson/json", __LINE__, "eType==JT_OBJECT||eType==JT_ARRAY");
    root = JsonApi::JsonVariantNew(nullptr, nullptr, eType);
}

CJson::~CJson()
{
    JsonApi::JsonVariantRelease(root);
}

void CJson::InitIfNotValid()
{
    if (!root)
        root = JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT);
}

bool CJson::LoadJsonMem(const unsigned char* lpData, int nLength, unsigned int nSourceCodePage,
                        unsigned int nCodePage)
{
    JsonApi::JsonVariantRelease(root);
    if (!lpData || nLength < 0)
        return false;
    // The reader writes into its copy of the text: a converted text is one already; other bytes are copied into
    // scratch room, which the pool keeps for the next load while loads follow each other.
    std::string converted;
    CJsonScratch copy;
    bool bConverted = false;
    if (!ToWorkingText(lpData, nLength, nSourceCodePage, nCodePage, converted, bConverted))
        return false;
    char* lpszText = nullptr;
    if (bConverted) {
        lpszText = converted.data();
    } else {
        const auto nBytes = static_cast<size_t>(nLength);
        if (!copy.Reserve(nBytes + 1))
            return false;
        lpszText = static_cast<char*>(copy.Data());
        memcpy(lpszText, lpData, nBytes);
        lpszText[nBytes] = '\0';
    }
    m_nCodePage = nCodePage;
    if (!ParsingAndLoadJson(lpszText)) {
        JsonApi::JsonVariantRelease(root);
        return false;
    }
    return true;
}

bool CJson::LoadJsonFile(const char* lpszPath, unsigned int nSourceCodePage, unsigned int nCodePage)
{
    JsonApi::JsonVariantRelease(root);
    std::string data;
    if (!CXML::ReadWholeFile(lpszPath, data))
        return false;
    return LoadJsonMem(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
                       nSourceCodePage, nCodePage);
}

bool CJson::ParsingAndLoadJson(char* p)
{
    if (root || !p)
        return false;
    SkipSpace(p);
    if (!*p)
        return false;
    if (*p == '{' || *p == '[') {
        char chClose = *p == '{' ? '}' : ']';
        root = JsonApi::JsonVariantNew(nullptr, nullptr, *p == '{' ? JT_OBJECT : JT_ARRAY);
        if (!root) {
            clibReportVerify("litejson/json", __LINE__, "hJsonVariant!=NULL");
            return false;
        }
        p++;
        SkipSpace(p);
        if (!*p || !ParsingAndLoadJson(root, p, nullptr, 1))
            return false;
        SkipSpace(p);
        if (*p != chClose)
            return false;
        p++;
        SkipSpace(p);
        return *p == '\0';
    }
    if (!ParsingAndLoadJson(nullptr, p, &root, 0) || !root)
        return false;
    SkipSpace(p);
    return *p == '\0';
}

bool CJson::ParsingAndLoadJson(__JSONVARIANT* hContainer, char*& p, __JSONVARIANT** phRoot, int nDepth)
{
    bool bArray = JsonApi::JsonVariantGetType(hContainer) == JT_ARRAY;
    CJsonMemberIndex members(hContainer);
    for (;;) {
        SkipSpace(p);
        if (hContainer && (!*p || *p == ']' || *p == '}')) {
            // Done with this container: it keeps no room beyond its children.
            members.Flush();
            JsonInternal::TrimChildren(hContainer);
            return true;
        }

        // Members of an object may carry a name, with or without a colon after it.
        CJsonSpan name;
        bool bNameQuoted = false;
        if (hContainer && !bArray && *p != ',' && *p != ':' && *p != '[' && *p != '{') {
            if (!ParsingJsonString(name, bNameQuoted, p, false))
                return false;
            SkipSpace(p);
            if (*p == ':') {
                p++;
                SkipSpace(p);
            }
        }

        if (!*p || *p == ',' || *p == ']' || *p == '}') {
            if (!hContainer)
                return false; // a scalar root needs its value
            if (__JSONVARIANT* v = NewScalar(name, nullptr, bNameQuoted))
                members.Adopt(v);
        } else if (*p == '{' || *p == '[') {
            if (!hContainer || nDepth >= JSON_MAX_DEPTH)
                return false;
            char chClose = *p == '{' ? '}' : ']';
            __JSONVARIANT* v = JsonInternal::NewVariant(name.lpch, name.nLength, *p == '{' ? JT_OBJECT : JT_ARRAY);
            if (!v) {
                clibReportVerify("litejson/json", __LINE__, "hJsonVariant!=NULL");
                return false;
            }
            // The container holds it from now on, and nothing else changes the container while v is read.
            if (!members.Adopt(v))
                return false;
            p++;
            SkipSpace(p);
            if (!*p || !ParsingAndLoadJson(v, p, nullptr, nDepth + 1))
                return false;
            SkipSpace(p);
            if (*p != chClose)
                return false;
            p++;
        } else {
            CJsonSpan value;
            bool bQuoted = false;
            if (!ParsingJsonString(value, bQuoted, p, true))
                return false;
            __JSONVARIANT* v = NewScalar(name, &value, bQuoted);
            if (!hContainer) {
                *phRoot = v;
                return v != nullptr;
            }
            if (v)
                members.Adopt(v);
        }

        SkipSpace(p);
        if (*p == ',') {
            p++;
            SkipSpace(p);
            if (!*p || *p == ']' || *p == '}')
                return false; // no trailing comma
        }
    }
}

bool CJson::ParsingJsonString(CJsonSpan& out, bool& bQuoted, char*& p, bool bValue)
{
    out = CJsonSpan();
    if (*p == '"' || *p == '\'') {
        bQuoted = true;
        char chQuote = *p++;
        if (!bValue)
            SkipSpace(p);
        char* lpStart = p;
        bool bEscaped = false;
        while (*p && *p != chQuote) {
            if (*p == '\\') {
                bEscaped = true;
                p++;
                SkipSpace(p);
                if (!*p)
                    break;
            }
            p++;
        }
        if (!*p)
            return false;
        char* lpEnd = p;
        *p++ = '\0';
        if (!bValue) {
            // Names lose the spaces at their end (those at the start are skipped above).
            while (lpEnd > lpStart && lpEnd[-1] == ' ')
                lpEnd--;
            *lpEnd = '\0';
        }
        if (!bEscaped) {
            out = {lpStart, static_cast<size_t>(lpEnd - lpStart)};
            return true;
        }
        // Names and values are read one after the other before either is used: each has its own scratch text.
        std::string& scratch = bValue ? m_strValueScratch : m_strNameScratch;
        scratch.clear();
        Unescape(lpStart, scratch);
        out = {scratch.data(), scratch.size()};
        return true;
    }
    bQuoted = false;
    if (!IsTokenChar(*p))
        return false;
    const char* lpStart = p;
    // A sign is part of a number only right after its exponent letter (1e+5).
    while (IsTokenChar(*p) || (*p == '+' && (p[-1] == 'e' || p[-1] == 'E')))
        p++;
    out = {lpStart, static_cast<size_t>(p - lpStart)};
    return true;
}

// JSON escapes into the working code page; "\u" pairs make one character.
void CJson::Unescape(const char* p, std::string& out) const
{
    while (*p) {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        p++;
        while (IsSpace(*p))
            p++;
        char c = *p;
        if (!c)
            break;
        p++;
        switch (c) {
        case '"':
        case '/':
        case '\\':
            out += c;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            long nUnit = Hex4(p);
            if (nUnit < 0) {
                out += '?';
                break;
            }
            p += 4;
            unsigned long nCode = static_cast<unsigned long>(nUnit);
            if (nUnit >= 0xD800 && nUnit <= 0xDBFF && p[0] == '\\' && p[1] == 'u') {
                long nLow = Hex4(p + 2);
                if (nLow >= 0xDC00 && nLow <= 0xDFFF) {
                    nCode = 0x10000 + ((static_cast<unsigned long>(nUnit) - 0xD800) << 10) +
                            (static_cast<unsigned long>(nLow) - 0xDC00);
                    p += 6;
                }
            }
            if (nCode >= 0xD800 && nCode <= 0xDFFF)
                out += '?'; // a lone surrogate
            else
                litexml::AppendCodePoint(out, nCode, m_nCodePage);
            break;
        }
        default:
            out += '?';
            break;
        }
    }
}

bool CJson::SaveJsonMem(bool bCompact, unsigned char* lpBuffer, int nSize, int* pnLength, unsigned int nOutCodePage,
                        unsigned int nCodePage)
{
    __JSONVARIANT* hRoot = root;
    JsonApi::JsonVariantAddRef(hRoot);
    int nMeasured = 0;
    JsonParserApi::MeasureOrWriteJsonItems(hRoot, 0, bCompact, nullptr, 0, nMeasured);
    bool bOk = true;
    if (!lpBuffer || nSize == 0) {
        long long nNeeded = nMeasured;
        if (nOutCodePage == 1200 || nOutCodePage == 1201)
            nNeeded = nNeeded * 2 + 2;
        else if (nOutCodePage == 65000 || nOutCodePage == 65001)
            nNeeded = nNeeded * 3 + 1;
        if (pnLength)
            *pnLength = nNeeded > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(nNeeded);
    } else {
        int nPos = 0;
        bOk = JsonParserApi::MeasureOrWriteJsonItems(hRoot, 0, bCompact, lpBuffer, nSize, nPos);
        if (bOk && nPos > 0) {
            bool bConverted = false;
            TArrayByte converted;
            bOk = ConvertLanguageCodePage(nCodePage == 950 ? 1 : 0, nCodePage, nOutCodePage == 950 ? 1 : 0,
                                          nOutCodePage, lpBuffer, nPos, bConverted, converted);
            if (bOk && bConverted) {
                bOk = converted.GetSize() > 0 && converted.GetSize() <= nSize;
                if (bOk) {
                    memcpy(lpBuffer, converted.GetData(), static_cast<size_t>(converted.GetSize()));
                    nPos = converted.GetSize();
                }
            }
        }
        if (bOk && pnLength)
            *pnLength = nPos;
    }
    JsonApi::JsonVariantRelease(hRoot);
    return bOk;
}

bool CJson::SaveJsonFile(const char* lpszPath, bool bCompact, unsigned int nOutCodePage, unsigned int nCodePage)
{
    int nNeeded = 0;
    if (!lpszPath || !SaveJsonMem(bCompact, nullptr, 0, &nNeeded, nOutCodePage, nCodePage))
        return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(nNeeded) + 1);
    int nLength = 0;
    if (!SaveJsonMem(bCompact, bytes.data(), static_cast<int>(bytes.size()), &nLength, nOutCodePage, nCodePage))
        return false;
    return clibReplaceFile(lpszPath, bytes.data(), static_cast<size_t>(nLength));
}

namespace JsonApi {

__JSONVARIANT* JsonVariantFromBuffer(const char* lpszText, unsigned int nSourceCodePage, unsigned int nCodePage)
{
    if (!lpszText)
        return nullptr;
    return JsonVariantFromBufferEx(reinterpret_cast<const unsigned char*>(lpszText),
                                   static_cast<unsigned int>(strlen(lpszText)), nSourceCodePage, nCodePage);
}

__JSONVARIANT* JsonVariantFromBufferEx(const unsigned char* lpData, unsigned int nLength,
                                       unsigned int nSourceCodePage, unsigned int nCodePage)
{
    if (nLength > 0x7FFFFFFF)
        return nullptr;
    CJson doc;
    if (!doc.LoadJsonMem(lpData, static_cast<int>(nLength), nSourceCodePage, nCodePage))
        return nullptr;
    __JSONVARIANT* hRoot = doc.root;
    doc.root = nullptr; // the caller's reference now
    return hRoot;
}

bool JsonVariantToBuffer(__JSONVARIANT* hVariant, TClibStr& strOut)
{
    if (!hVariant)
        return false;
    strOut = JsonVariantGetStringValue(hVariant, false);
    return true;
}

} // namespace JsonApi

// Imports into a node: the subtree of another document, files named by "Include" elements, INI text and JSON text.

#include "litexml/xml.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/codepage.h"
#include "rorezavo/gnu2win.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/textcodec.h"
#include "rorezavo/texttrim.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// A walk of includes stops here: a file that includes itself would otherwise grow the tree without end.
constexpr int kMaxIncludes = 1024;

// The terminator counts as no blank, so scans built on this test stop at the end of the text
// without knowing its length.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char* SkipBlanks(char* p)
{
    while (IsBlank(*p))
        p++;
    return p;
}

// Stays on the current line, unlike SkipBlanks. The INI reader depends on this: in "a=" followed
// by a line "b=1", skipping line ends behind the "=" would make "b=1" the value of "a".
char* SkipSpaceTab(char* p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

// Without a buffer or with a size below 1 the message is dropped, which lets the variants without
// error output pass null and 0. The format must take exactly one string.
void SetError(char* lpszError, int nErrorSize, const char* lpszFormat, const char* lpszArg)
{
    if (lpszError && nErrorSize > 0)
        clibSafeSnprintf(lpszError, nErrorSize, lpszFormat, lpszArg);
}

// The "]" that closes the "[" at p, counting brackets; null when the text ends first.
char* MatchingBracket(char* p)
{
    int nOpen = 0;
    // In "[1,[2],3]" the count runs 1, 2, 1, 0, so the last bracket is returned and not the one
    // behind the 2. p must stand on a "[".
    for (; *p; p++) {
        if (*p == '[')
            nOpen++;
        else if (*p == ']' && --nOpen == 0)
            return p;
    }
    return nullptr;
}

// A quoted text at p (just behind its opening quote): blanks after the quote are skipped, and it ends at the next
// quote not directly preceded by a backslash (at once when the text starts with a quote). The end quote is
// replaced by the terminator; false when the text ends first.
bool TakeQuoted(char*& p, char*& lpStart)
{
    p = SkipBlanks(p);
    lpStart = p;
    if (*p != '"') {
        // Reading p[-1] stays inside the text because the caller has already stepped over the
        // opening quote. In a\"b" the quote behind the backslash is passed over and the last one
        // ends the text.
        for (; *p && !(*p == '"' && p[-1] != '\\'); p++) {
        }
        if (!*p)
            return false;
    }
    *p++ = '\0';
    return true;
}

} // namespace

// ---- documents --------------------------------------------------------------------------------------------------------

bool CXML::LoadFeatureFromXmlEx(__HXMLNODE hTarget, CXML* pSource, char* lpszError, int nErrorSize,
                                const char* lpszSourcePath, bool bAppend, bool bRename)
{
    if (!hTarget)
        hTarget = GetRoot();
    if (!hTarget || !pSource)
        return false;
    __HXMLNODE hSource = lpszSourcePath ? pSource->FindXmlWithPath(lpszSourcePath) : pSource->GetRoot();
    if (!hSource) {
        SetError(lpszError, nErrorSize, "xmlnode <%s> not exist", lpszSourcePath ? lpszSourcePath : "root");
        return false;
    }
    // Appending puts the source node itself under the target. The flags lack XMLCREATE_ALWAYS, so
    // a child of the same name is reused, and the deep copy empties it first: loading the same
    // source twice replaces the earlier copy instead of adding a second. bRename plays no part
    // here.
    if (bAppend) {
        __HXMLNODE hChild = CreateXmlNode(hTarget, pSource->GetXmlNodeKey(hSource), XMLNODE_ELEMENT, 2);
        return hChild && CopyXmlNodes(hChild, pSource, hSource, true);
    }
    // Without append the target node stays, so its handle remains valid, but its contents are
    // exchanged. It is emptied before the source is read, so the source node must not lie in the
    // target's own subtree.
    DeleteChildXmlNode(hTarget, nullptr);
    ResetXmlNodeAttribs(hTarget);
    for (__HXMLATTRIB a = pSource->GetFirstXmlAttrib(hSource); a; a = pSource->GetNextXmlAttrib(a))
        SetXmlAttribValue(hTarget, pSource->GetXmlAttribKey(a), pSource->GetXmlAttribValue(a));
    // Only on request does the target take the source's name; otherwise importing <b> into <a>
    // leaves an <a> with the contents of <b>.
    if (bRename)
        UpdateXmlNodeKey(hTarget, pSource->GetXmlNodeKey(hSource));
    for (__HXMLNODE c = pSource->GetFirstChildXmlNode(hSource); c; c = pSource->GetNextXmlNode(c)) {
        // The 10 includes XMLCREATE_ALWAYS (8), so siblings with equal names each get their own
        // node; a search by name would fold them into the first one. For text, comment and CDATA
        // nodes the key is the data, so this call carries their content over as well.
        __HXMLNODE hNew = CreateXmlNode(hTarget, pSource->GetXmlNodeKey(c), pSource->GetXmlNodeType(c), 10);
        if (hNew)
            CopyXmlNodes(hNew, pSource, c, true);
    }
    return true;
}

bool CXML::LoadFeatureFromXml(__HXMLNODE hTarget, CXML* pSource, const char* lpszSourcePath, bool bAppend,
                              bool bRename)
{
    return LoadFeatureFromXmlEx(hTarget, pSource, nullptr, 0, lpszSourcePath, bAppend, bRename);
}

// Copies attributes and, when deep, the subtree, but neither the name nor the kind of the source
// node: the caller has to create hDest with those. A shallow copy replaces the attributes and
// leaves the existing children of hDest alone.
bool CXML::CopyXmlNodes(__HXMLNODE hDest, CXML* pSource, __HXMLNODE hSource, bool bDeep)
{
    if (!hDest || !pSource || !hSource)
        return false;
    ResetXmlNodeAttribs(hDest);
    if (bDeep)
        DeleteChildXmlNode(hDest, nullptr);
    for (__HXMLATTRIB a = pSource->GetFirstXmlAttrib(hSource); a; a = pSource->GetNextXmlAttrib(a))
        SetXmlAttribValue(hDest, pSource->GetXmlAttribKey(a), pSource->GetXmlAttribValue(a));
    if (!bDeep)
        return true;
    for (__HXMLNODE c = pSource->GetFirstChildXmlNode(hSource); c; c = pSource->GetNextXmlNode(c)) {
        __HXMLNODE hNew = CreateXmlNode(hDest, pSource->GetXmlNodeKey(c), pSource->GetXmlNodeType(c), 10);
        if (hNew)
            CopyXmlNodes(hNew, pSource, c, true);
    }
    return true;
}

bool CXML::LoadFeatureFromXmlFileEx(__HXMLNODE hTarget, const char* lpszFile, char* lpszError, int nErrorSize,
                                    const char* lpszPassword, UINT nCodePage, const char* lpszSourcePath,
                                    bool bAppend)
{
    // The file is parsed into a temporary document first, so a file that fails to load leaves the
    // target untouched.
    CXML source("ROOT", m_nLANGCodePage);
    if (!source.LoadXmlFile(lpszFile, lpszPassword, nCodePage)) {
        SetError(lpszError, nErrorSize, "%s load failed", lpszFile ? lpszFile : "");
        return false;
    }
    return LoadFeatureFromXmlEx(hTarget, &source, lpszError, nErrorSize, lpszSourcePath, bAppend, false);
}

bool CXML::LoadFeatureFromXmlFile(__HXMLNODE hTarget, const char* lpszFile, const char* lpszPassword,
                                  UINT nCodePage, const char* lpszSourcePath, bool bAppend)
{
    return LoadFeatureFromXmlFileEx(hTarget, lpszFile, nullptr, 0, lpszPassword, nCodePage, lpszSourcePath, bAppend);
}

bool CXML::LoadFeatureFromXmlMemEx(__HXMLNODE hTarget, const void* lpData, int nLength, UINT nCodePage,
                                   const char* lpszSourcePath, bool bAppend, bool bRename)
{
    // As with files, parsing goes through a temporary document, and the target changes only once
    // the whole text has been read.
    CXML source("ROOT", m_nLANGCodePage);
    if (!source.LoadXmlMem(lpData, nLength, nCodePage))
        return false;
    return LoadFeatureFromXmlEx(hTarget, &source, nullptr, 0, lpszSourcePath, bAppend, bRename);
}

bool CXML::LoadFeatureFromXmlMem(__HXMLNODE hTarget, const void* lpData, int nLength, UINT nCodePage,
                                 const char* lpszSourcePath, bool bAppend)
{
    return LoadFeatureFromXmlMemEx(hTarget, lpData, nLength, nCodePage, lpszSourcePath, bAppend, false);
}

// ---- includes ---------------------------------------------------------------------------------------------------------

bool CXML::LoadXmlFileExNesting(const char* lpszPath, char* lpszError, int nErrorSize, const char* lpszPassword,
                                UINT nCodePage)
{
    if (!LoadXmlFile(lpszPath, lpszPassword, nCodePage)) {
        SetError(lpszError, nErrorSize, "%s load failed", lpszPath ? lpszPath : "");
        return false;
    }
    // A document without a root has nothing to include, which counts as success.
    __HXMLNODE hRoot = GetRoot();
    if (!hRoot)
        return true;
    char szHome[MAX_PATH];
    // This one folder is handed unchanged through the whole walk, so names inside an included file
    // are also resolved against the folder of the outermost file, not against that of the file
    // holding them.
    GetFileDir(lpszPath, szHome, sizeof(szHome));
    return LoadIncludedXmlFileExIfNeed(hRoot, szHome, lpszError, nErrorSize, lpszPassword, nCodePage);
}

bool CXML::LoadXmlFileNesting(const char* lpszPath, const char* lpszPassword, UINT nCodePage)
{
    return LoadXmlFileExNesting(lpszPath, nullptr, 0, lpszPassword, nCodePage);
}

bool CXML::LoadIncludedXmlFileExIfNeed(__HXMLNODE hNode, const char* lpszHomeDir, char* lpszError, int nErrorSize,
                                       const char* lpszPassword, UINT nCodePage)
{
    // One counter serves the whole walk, passed by reference, so it limits the total of imported
    // files and not just those along one branch.
    int nImports = 0;
    return IncludeWalk(hNode, lpszHomeDir, lpszError, nErrorSize, lpszPassword, nCodePage, 0, nImports);
}

bool CXML::LoadIncludedXmlFileIfNeed(__HXMLNODE hNode, const char* lpszHomeDir, const char* lpszPassword,
                                     UINT nCodePage)
{
    return LoadIncludedXmlFileExIfNeed(hNode, lpszHomeDir, nullptr, 0, lpszPassword, nCodePage);
}

// Handles the node first, then its children. An import fills the include element with the nodes of
// the file, the loop below then walks those too, which resolves nested includes, and at the end
// the element gives way to its children. A failure stops the walk and leaves the imports made so
// far in the tree.
bool CXML::IncludeWalk(__HXMLNODE hNode, const char* lpszHomeDir, char* lpszError, int nErrorSize,
                       const char* lpszPassword, UINT nCodePage, int nDepth, int& nImports)
{
    if (!lpszHomeDir) {
        clibReportVerify("litexml/xml", __LINE__, "pszHomeDir != NULL");
        return false;
    }
    if (!hNode)
        return false;
    bool bImported = false;
    // Only the empty-element form, as in <Include File="a.xml"/>, is an include. The root is left
    // out because UpgradeXmlNode cannot dissolve a top-level node.
    if (GetXmlNodeType(hNode) == XMLNODE_EMPTY && strcasecmp(GetXmlNodeKey(hNode), "Include") == 0 &&
        hNode != GetRoot()) {
        const char* lpszFile = GetXmlAttribValue(hNode, "File");
        if (!lpszFile)
            return false;
        // The name comes from the file: it is taken below the home folder only.
        char szFull[MAX_PATH];
        if (!JoinPathConfined(lpszHomeDir, lpszFile, szFull, sizeof(szFull))) {
            SetError(lpszError, nErrorSize, "%s load failed", lpszFile);
            return false;
        }
        const char* lpszMustExist = GetXmlAttribValue(hNode, "MustExist");
        // A value other than "YES" asks for the file; absent or "YES", a missing file is passed over.
        bool bRequired = lpszMustExist && strcasecmp(lpszMustExist, "YES") != 0;
        if (!IsPathExist(szFull)) {
            if (bRequired) {
                SetError(lpszError, nErrorSize, "%s load failed", szFull);
                return false;
            }
        } else {
            // Two limits apply: the 1025th import of a walk fails, and so does an import at depth
            // XML_MAX_DEPTH, which bounds the recursion when a file keeps including itself. Files
            // that are passed over as missing do not count.
            if (++nImports > kMaxIncludes || nDepth >= XML_MAX_DEPTH) {
                SetError(lpszError, nErrorSize, "%s load failed", szFull);
                return false;
            }
            std::string root;
            const char* lpszRoot = GetXmlAttribValue(hNode, "Root");
            if (lpszRoot)
                root = lpszRoot; // the node's attributes are replaced by the import
            // The import replaces the contents of the include element itself. For a file
            // <r><a/><b/></r> the element then holds a and b, and after the final upgrade these
            // two stand in its place; r and its attributes do not appear in the tree.
            if (!LoadFeatureFromXmlFileEx(hNode, szFull, lpszError, nErrorSize, lpszPassword, nCodePage,
                                          lpszRoot ? root.c_str() : nullptr, false))
                return false;
            bImported = true;
        }
    }
    for (__HXMLNODE c = GetFirstChildXmlNode(hNode); c;) {
        // The successor is fetched before the call because an imported child is replaced by its
        // own children and its handle is then no longer usable. Those children have been walked
        // inside the call, so going on with the old successor misses nothing.
        __HXMLNODE hNext = GetNextXmlNode(c);
        if (!IncludeWalk(c, lpszHomeDir, lpszError, nErrorSize, lpszPassword, nCodePage, nDepth + 1, nImports))
            return false;
        c = hNext;
    }
    // The upgrade has to come last, since the loop above needs the node as parent of the imported
    // children. An include whose file was passed over stays in the tree as it is.
    return !bImported || UpgradeXmlNode(hNode);
}

// ---- INI ----------------------------------------------------------------------------------------------------------------

bool CXML::LoadFeatureFromIniFile(__HXMLNODE hNode, const char* lpszPath, UINT nCodePage)
{
    std::string data;
    if (!ReadWholeFile(lpszPath, data))
        return false;
    // The cast cannot overflow: ReadWholeFile refuses sizes above INT_MAX - 1, which also leaves
    // room for the terminator counted in the conversion. An empty file gives length 0 and is
    // therefore reported as a failure.
    return LoadFeatureFromIniMem(hNode, data.data(), static_cast<int>(data.size()), nCodePage);
}

bool CXML::LoadFeatureFromIniMem(__HXMLNODE hNode, const void* lpData, int nLength, UINT nCodePage)
{
    if (!hNode || !lpData || nLength < 1)
        return false;
    // Works on a copy because the conversion writes in place. The extra character in its length is
    // the terminator that std::string keeps behind the data; the scan below ends at that
    // terminator and does not check a length.
    std::string text(static_cast<const char*>(lpData), static_cast<size_t>(nLength));
    ConvertCodePage(text.data(), nLength + 1, nCodePage, m_nLANGCodePage, true);
    // Keys that come before the first section header have no element to go to and are dropped.
    __HXMLNODE hSection = nullptr;
    auto skipLine = [](char* p) {
        while (*p && *p != '\r' && *p != '\n')
            p++;
        return p;
    };
    char* p = text.data();
    for (;;) {
        p = SkipBlanks(p);
        if (!*p)
            break;
        // Lines starting with a semicolon, slash or backslash are comments.
        if (*p == ';' || *p == '/' || *p == '\\') {
            p = skipLine(p);
            continue;
        }
        if (*p == '[') {
            // Spaces and tabs inside the brackets are passed over, so "[ main ]" names the section
            // "main".
            p = SkipSpaceTab(p + 1);
            char* lpName = p;
            while (*p && *p != ']' && !IsBlank(*p))
                p++;
            if (!*p)
                break;
            std::string name(lpName, static_cast<size_t>(p - lpName));
            p = SkipSpaceTab(p);
            // An element needs a name; a header without one leaves the section as it was.
            if (*p == ']' && !name.empty())
                hSection = CreateXmlNode(hNode, name.c_str(), XMLNODE_ELEMENT, 2);
            p = skipLine(p);
            continue;
        }
        char* lpKey = p;
        // A blank ends the key, and a line end is a blank too, so a line without "=" cannot
        // swallow the next one; it is skipped below.
        while (*p && *p != '=' && !IsBlank(*p))
            p++;
        if (!*p)
            break;
        std::string key(lpKey, static_cast<size_t>(p - lpKey));
        p = SkipSpaceTab(p);
        if (*p != '=') {
            p = skipLine(p);
            continue;
        }
        p = SkipSpaceTab(p + 1);
        char* lpValue = p;
        p = skipLine(p);
        // The value is the rest of the line, trailing blanks included, with double quotes turned
        // into single ones: name = "a b" is stored as 'a b'.
        std::string value(lpValue, static_cast<size_t>(p - lpValue));
        for (char& c : value)
            if (c == '"')
                c = '\'';
        if (hSection && !key.empty()) {
            // Flag 2 without XMLCREATE_ALWAYS finds an existing element, so a key repeated within
            // a section goes to the same element again; names compare without regard to case.
            __HXMLNODE hKey = CreateXmlNode(hSection, key.c_str(), XMLNODE_EMPTY, 2);
            SetXmlAttribValue(hKey, "Val", value.c_str());
        }
    }
    return true;
}

bool CXML::ReadWholeFile(const char* lpszPath, std::string& data)
{
    if (!lpszPath)
        return false;
    FILE* fp = clibOpenPrivateFile(lpszPath, "rb");
    if (!fp)
        return false;
    long nLength = filelength(fileno(fp));
    if (nLength < 0 || nLength > INT_MAX - 1) {
        fclose(fp);
        return false;
    }
    data.resize(static_cast<size_t>(nLength));
    // The second resize cuts the buffer to what fread delivered, so a short read leaves no zero
    // bytes at the end.
    data.resize(fread(data.data(), 1, data.size(), fp));
    fclose(fp);
    return true;
}

// ---- JSON ---------------------------------------------------------------------------------------------------------------

bool CXML::LoadFeatureFromJsonMem(__HXMLNODE hNode, const void* lpData, int nLength)
{
    if (!hNode || !lpData || nLength < 1)
        return false;
    // The old children go before anything is parsed, so a text that turns out malformed leaves the
    // node with whatever was read up to the error. Its attributes are kept.
    DeleteChildXmlNode(hNode, nullptr);
    // The parser writes terminators into the text, so it needs a copy of its own.
    std::string text(static_cast<const char*>(lpData), static_cast<size_t>(nLength));
    char* p = SkipBlanks(text.data());
    // Error returns leave the counter raised, so each load has to start it afresh.
    m_nJsonNesting = 0;
    if (*p == '{') {
        p = SkipBlanks(p + 1);
        int nDepth = 0;
        // The members of the outer object become direct children of hNode. The parser stops on the
        // closing brace without consuming it, which is why the brace is checked here.
        if (!ParsingAndLoadJson(hNode, nDepth, p) || nDepth != 0)
            return false;
        return *SkipBlanks(p) == '}';
    }
    if (*p == '[') {
        char* lpEnd = MatchingBracket(p);
        if (!lpEnd)
            return false;
        *lpEnd = '\0';
        // With the closing bracket overwritten, the array content is a text of its own, and
        // LoadJsonArray can take the terminator as the end of the array.
        char* lpContent = AllTrimStr(SkipBlanks(p + 1));
        __HXMLNODE hArray = CreateXmlNode(hNode, "Array", XMLNODE_ELEMENT, 10);
        return hArray && LoadJsonArray(hArray, lpContent);
    }
    // A text starting with neither brace nor bracket adds nothing and still counts as success.
    return true;
}

bool CXML::LoadJsonArray(__HXMLNODE hNode, char* p)
{
    // Arrays and objects share this counter, so mixed nesting is limited as a whole. It is lowered
    // only on success, as a failure ends the entire load.
    if (++m_nJsonNesting > XML_MAX_DEPTH)
        return false;
    for (;;) {
        p = SkipBlanks(p);
        if (!*p)
            break;
        bool bBrace = *p == '{';
        if (bBrace)
            p = SkipBlanks(p + 1);
        __HXMLNODE hItem = CreateXmlNode(hNode, "ITEM", XMLNODE_ELEMENT, 10);
        int nDepth = 0;
        // The parser handles commas between members itself, so the ITEM elements separate at
        // braces: {"a":1},{"a":2} gives two of them, while the bare list 1,2 gives one ITEM with
        // children "1" and "2", both with an empty Val.
        if (!hItem || !ParsingAndLoadJson(hItem, nDepth, p) || nDepth != 0)
            return false;
        p = SkipBlanks(p);
        if (bBrace) {
            if (*p != '}')
                return false;
            p = SkipBlanks(p + 1);
        }
        if (*p != ',')
            break; // nothing more that reads as an element
        p++;
    }
    m_nJsonNesting--;
    return true;
}

// Reads members up to the terminator, "]" or "}" and leaves p on that character for the caller to
// check. Each member becomes a child element, with a plain value in its "Val" attribute and
// objects and arrays as children of their own.
bool CXML::ParsingAndLoadJson(__HXMLNODE hNode, int& nDepth, char*& p)
{
    if (!hNode || !p)
        return false;
    // Both buffers exist once per recursion level, so the nesting limit also bounds the stack they
    // use. addValue reads szName when it is called, so the name has to be set before.
    char szName[260];
    char szValue[1024];
    auto addValue = [&](const char* lpszValue) {
        __HXMLNODE hChild = CreateXmlNode(hNode, szName, XMLNODE_ELEMENT, 10);
        return hChild && SetXmlAttribValue(hChild, "Val", lpszValue);
    };
    for (;;) {
        p = SkipBlanks(p);
        if (!*p || *p == ']' || *p == '}')
            return true;

        // An object or array without a name in front still needs an element name. p stays on the
        // bracket so that the value branches below can handle it.
        bool bNoName = *p == '{' || *p == '[';
        if (bNoName) {
            strcpy(szName, "NONAME");
        } else if (*p == '"') {
            char* lpStart;
            p++;
            if (!TakeQuoted(p, lpStart))
                return false;
            JsonDecode(AllTrimStr(lpStart), szName, sizeof(szName));
        } else {
            char* lpStart = p;
            // The cast is needed because isalnum is undefined for negative char values, which
            // bytes above 127 become where char is signed.
            while (isalnum(static_cast<unsigned char>(*p)) || *p == '-')
                p++;
            if (p == lpStart)
                return false;
            size_t n = static_cast<size_t>(p - lpStart);
            // Leaves room for the terminator: a name of 300 characters is cut to 259.
            n = n < sizeof(szName) - 1 ? n : sizeof(szName) - 1;
            memcpy(szName, lpStart, n);
            szName[n] = '\0';
        }

        if (!bNoName) {
            p = SkipBlanks(p);
            // A name may stand without a colon when a comma, a closing character or the end of the
            // text follows; it then gets an empty value just below.
            if (*p == ':')
                p = SkipBlanks(p + 1);
            else if (*p && *p != ',' && *p != ']' && *p != '}')
                return false;
        }

        if (!*p || *p == ',' || *p == ']' || *p == '}') {
            if (!addValue(""))
                return false;
        } else if (*p == '"') {
            char* lpStart;
            p++;
            if (!TakeQuoted(p, lpStart))
                return false;
            JsonDecode(AllTrimStr(lpStart), szValue, sizeof(szValue));
            if (!addValue(szValue))
                return false;
        } else if (*p == '{') {
            if (++m_nJsonNesting > XML_MAX_DEPTH)
                return false;
            __HXMLNODE hChild = CreateXmlNode(hNode, szName, XMLNODE_ELEMENT, 10);
            if (!hChild)
                return false;
            // nDepth counts the braces still open in this run and must be back at 0 when the
            // outermost caller looks, whereas m_nJsonNesting also counts arrays and serves only as
            // the limit.
            nDepth++;
            p++;
            if (!ParsingAndLoadJson(hChild, nDepth, p))
                return false;
            p = SkipBlanks(p);
            if (*p != '}')
                return false;
            nDepth--;
            m_nJsonNesting--;
            p++;
        } else if (*p == '[') {
            char* lpEnd = MatchingBracket(p);
            if (!lpEnd)
                return false;
            *lpEnd = '\0';
            char* lpContent = AllTrimStr(p + 1);
            __HXMLNODE hChild = CreateXmlNode(hNode, szName, XMLNODE_ELEMENT, 10);
            if (!hChild || !LoadJsonArray(hChild, lpContent))
                return false;
            // Continues behind the bracket that was overwritten, so the terminator put there for
            // the array does not end the reading of this object.
            p = lpEnd + 1;
        } else {
            char* lpStart = p;
            // Numbers, true, false and null are kept as plain text. "]" need not stop the scan,
            // since the closing bracket of an enclosing array has already become a terminator.
            while (*p && *p != '"' && *p != ',' && *p != '{' && *p != '}')
                p++;
            // Trimming happens on a copy because it may write a terminator, and the comma or brace
            // at p is still needed below.
            std::string raw(lpStart, static_cast<size_t>(p - lpStart));
            JsonDecode(AllTrimStr(raw.data()), szValue, sizeof(szValue));
            if (!addValue(szValue))
                return false;
        }

        p = SkipBlanks(p);
        // A comma before the closing brace is accepted: in {"a":1,} the next round finds the brace
        // and returns.
        if (*p != ',')
            return true;
        p++;
    }
}

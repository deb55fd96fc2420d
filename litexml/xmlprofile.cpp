// The typed settings profile: the profile, its sections with the typed families, the enumerators and the
// load-or-store exchange functions.

#include "litexml/xmlprofile.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/patterncompare.h"
#include "rorezavo/timedate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int kValueSize = 260; // typed values are read and written through this many bytes

// Reports a false condition together with its source text and does not leave the function, so
// callers still test the condition themselves. The do-while makes the macro a single statement,
// usable in an if without braces.
#define PROFILE_VERIFY(expr)                                                                                          \
    do {                                                                                                              \
        if (!(expr))                                                                                                  \
            clibReportVerify("litexml/xmlprofile", __LINE__, #expr);                                                 \
    } while (0)

// The mark is recognised in any mix of upper and lower case.
bool IsDefaultMark(const char* lpszText)
{
    return strcasecmp(lpszText, XMLPROFILE_DEFAULT_MARK) == 0;
}

void CopyCut(const char* lpszText, char* lpszBuffer, int nSize)
{
    // With no buffer or no room for a terminator nothing is written, so callers may pass a null
    // buffer when they just want to know whether a value exists.
    if (!lpszBuffer || nSize < 1)
        return;
    size_t n = strlen(lpszText);
    // The last byte is kept for the terminator: "abcdef" with nSize 4 becomes "abc".
    if (n > static_cast<size_t>(nSize - 1))
        n = static_cast<size_t>(nSize - 1);
    // memmove keeps the copy correct when the text already lies in the target buffer, as with a
    // default passed from the same buffer.
    memmove(lpszBuffer, lpszText, n);
    lpszBuffer[n] = '\0';
}

// ---- value kinds: the text a value is read from and written as ----

template <typename V>
struct Signed {
    using T = V;
    // The cast narrows to the kind's own type, so a parsed 70000 becomes 4464 in a 16-bit short.
    static T Read(const char* s) { return static_cast<T>(StringToLong(s)); }
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%d", static_cast<int>(v)); }
};
// Writes through int. BYTE and WORD fit without change, but UINT values from 2147483648 up come
// out negative, 4294967295 as "-1". KULong writes the same value as "4294967295", so the two forms
// differ as text.
template <typename V>
struct Unsigned {
    using T = V;
    static T Read(const char* s) { return static_cast<T>(StringToDword(s)); }
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%d", static_cast<int>(v)); }
};
// Stores the number and not the character: 'A' is written as "65". The casts through signed char
// make the byte 0xFF read and write as -1 on platforms where char is unsigned as well.
struct KChar {
    using T = char;
    static T Read(const char* s) { return static_cast<T>(static_cast<signed char>(StringToLong(s))); }
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%d", static_cast<int>(static_cast<signed char>(v))); }
};
// "%u" keeps the upper half of the range positive, unlike the int form of Unsigned.
struct KULong {
    using T = DWORD;
    static T Read(const char* s) { return StringToDword(s); }
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%u", v); }
};
template <typename V>
struct Signed64 {
    using T = V;
    static T Read(const char* s) { return static_cast<T>(StringToInt64(s)); }
    // The cast makes the argument fit "%lld" also where V is long, whose size depends on the
    // platform.
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%lld", static_cast<long long>(v)); }
};
template <typename V>
struct Unsigned64 {
    using T = V;
    static T Read(const char* s) { return static_cast<T>(StringToUint64(s)); }
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%llu", static_cast<unsigned long long>(v)); }
};
// The same number is written in decimal here and in hexadecimal by KPointer, and each kind reads
// with its own parser, so an attribute should be read by the kind that wrote it.
struct KDWordPtr {
    using T = DWORD_PTR;
    static T Read(const char* s) { return static_cast<T>(StringToPointer(s)); }
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%llu", static_cast<unsigned long long>(v)); }
};
// One form both ways: "0x" and hexadecimal digits, which StringToUint64 reads back.
struct KPointer {
    using T = void*;
    // The step through uintptr_t brings the 64-bit number to pointer width before it becomes a
    // pointer.
    static T Read(const char* s) { return reinterpret_cast<T>(static_cast<uintptr_t>(StringToUint64(s))); }
    static void Write(T v, char* b)
    {
        // The value 255 is written as "0xff" and a null pointer as "0x0".
        snprintf(b, kValueSize, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
    }
};
struct KBool {
    using T = bool;
    static T Read(const char* s) { return StringToBool(s); }
    static void Write(T v, char* b) { BoolToString(v, b, kValueSize); }
};
struct KFloat {
    using T = float;
    static T Read(const char* s) { return static_cast<float>(atof(s)); }
    // "%f" keeps six decimals, so 0.0000001 is stored as "0.000000" and reads back as 0.
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%f", static_cast<double>(v)); }
};
struct KDouble {
    using T = double;
    static T Read(const char* s) { return atof(s); }
    // The buffer holds a sign, 251 digits before the point, the point, six decimals and the
    // terminator.
    static void Write(T v, char* b) { snprintf(b, kValueSize, "%f", v); }
};
struct KTime {
    using T = time_t;
    static T Read(const char* s) { return TimeFromString(s); }
    static void Write(T v, char* b) { TimeToString(v, b, kValueSize); }
};
// Shares its value type with KULong but has its own text form, so the kind, not the C++ type,
// decides how an attribute is read.
struct KColor {
    using T = DWORD;
    static T Read(const char* s) { return StringToColor(s); }
    static void Write(T v, char* b) { ColorToString(v, b, kValueSize); }
};
struct KMd5 {
    using T = tagMD5BIN;
    static T Read(const char* s) { return StringToMd5(s); }
    // Takes the value by reference, as the rectangle, point and size kinds do; callers see no
    // difference because Write is called through the template parameter.
    static void Write(const T& v, char* b) { Md5ToString(v, b, kValueSize); }
};
struct KRect {
    using T = tagRECT;
    static T Read(const char* s) { return StringToRect(s); }
    static void Write(const T& v, char* b) { RectToString(v, b, kValueSize); }
};
struct KPoint {
    using T = tagPOINT;
    static T Read(const char* s) { return StringToPoint(s); }
    static void Write(const T& v, char* b) { PointToString(v, b, kValueSize); }
};
struct KSize {
    using T = tagSIZE;
    static T Read(const char* s) { return StringToSize(s); }
    static void Write(const T& v, char* b) { SizeToString(v, b, kValueSize); }
};

// Decides in Exchange whether a value equals its default. Floating point values are compared
// exactly, so a value that lost digits in the text form counts as different.
template <typename T>
bool Equal(const T& a, const T& b)
{
    return a == b;
}
// Compares the digest bytes directly, so this type needs no operator== of its own.
template <>
bool Equal(const tagMD5BIN& a, const tagMD5BIN& b)
{
    return memcmp(a.m_cbDigest, b.m_cbDigest, sizeof(a.m_cbDigest)) == 0;
}

// Sets value in both outcomes and tells by its result where it came from: true for a text found in
// the profile or its default document, false for def.
template <class K>
bool ReadKind(CXMLProfileSection& section, const char* lpszName, typename K::T& value, const typename K::T& def)
{
    char szValue[kValueSize];
    // The null default is deliberate in effect: a true result can then only mean found text. An
    // attribute that is present but empty counts as found and is parsed, so def is not used for
    // it.
    if (section.ReadAttrib(lpszName, szValue, sizeof(szValue), nullptr)) {
        value = K::Read(szValue);
        return true;
    }
    value = def;
    return false;
}

// ReadKind fills value on both of its paths, so it needs no initial value here. The caller can't
// tell a stored value from def; ReadKind can.
template <class K>
typename K::T GetKind(CXMLProfileSection& section, const char* lpszName, const typename K::T& def)
{
    typename K::T value;
    ReadKind<K>(section, lpszName, value, def);
    return value;
}

// Looks in the default document alone and ignores the section's own attribute. This gives the
// value a load would fall back to if the own attribute were missing.
template <class K>
typename K::T ReadDefaultKind(const CXMLProfileSection& section, const char* lpszName, const typename K::T& def)
{
    const char* lpszText = section.DefaultAttribText(lpszName);
    if (!lpszText)
        return def;
    char szValue[kValueSize];
    // Cuts to the same size as ReadKind, so both parse the same characters of a long text.
    CopyCut(lpszText, szValue, sizeof(szValue));
    return K::Read(szValue);
}

template <class K>
bool WriteKind(CXMLProfileSection& section, const char* lpszName, const typename K::T& value)
{
    char szValue[kValueSize];
    K::Write(value, szValue);
    return section.WriteAttrib(lpszName, szValue);
}

// One call serves both directions, so a settings structure needs a single list of fields. Loading
// fills value; storing leaves it unchanged and writes it or its default form.
template <class K>
bool Exchange(CXMLProfileSection* pSection, const char* lpszName, typename K::T& value, const typename K::T& def)
{
    if (!pSection)
        return false;
    if (pSection->IsLoading())
        return ReadKind<K>(*pSection, lpszName, value, def);
    // The default document comes before def, just as in loading. If it holds "5" and def is 3,
    // storing 5 takes the default form, while 3 must be written out, since a load without it would
    // give 5.
    typename K::T effective = ReadDefaultKind<K>(*pSection, lpszName, def);
    if (pSection->IsAutoDefValSupported() && Equal(value, effective))
        return pSection->WriteAutoDefVal(lpszName);
    return WriteKind<K>(*pSection, lpszName, value);
}

// The attribute name of a field: "F%d" of its number.
struct FieldName {
    // Field 7 becomes "F7", and the largest WORD becomes "F65535", far below the 64 bytes.
    explicit FieldName(WORD nField) { snprintf(szName, sizeof(szName), "F%d", nField); }
    char szName[64];
};

} // namespace

// Exchange reaches this operator through Equal. A member left out here would let a changed
// rectangle pass for its default and not be written.
bool operator==(const tagRECT& a, const tagRECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool operator==(const tagPOINT& a, const tagPOINT& b)
{
    return a.x == b.x && a.y == b.y;
}

bool operator==(const tagSIZE& a, const tagSIZE& b)
{
    return a.cx == b.cx && a.cy == b.cy;
}

// ---- the profile ---------------------------------------------------------------------------------------------------

CXMLProfile::CXMLProfile(CXML* pXML, bool bLoading, int nOptions)
    : m_bLoading(bLoading), m_nOptions(static_cast<UINT>(nOptions)), m_pXML(pXML), m_bAttached(true),
      m_hRoot(pXML ? pXML->GetRoot() : nullptr), m_pXMLDefault(nullptr), m_hRootDefault(nullptr)
{
}

// Creates a document of its own, which the destructor deletes. The root is fetched through m_pXML,
// so that member must be declared before m_hRoot, because members are initialised in the order of
// declaration.
CXMLProfile::CXMLProfile(const char* lpszRootName, UINT nCodePage, bool bLoading, int nOptions)
    : m_bLoading(bLoading), m_nOptions(static_cast<UINT>(nOptions)), m_pXML(new CXML(lpszRootName, nCodePage)),
      m_bAttached(false), m_hRoot(m_pXML->GetRoot()), m_pXMLDefault(nullptr), m_hRootDefault(nullptr)
{
}

CXMLProfile::~CXMLProfile()
{
    // A document handed in by the caller is attached and stays the caller's; one created by the
    // constructor is deleted here.
    if (!m_bAttached)
        delete m_pXML;
}

// The profile keeps the pointer without owning it, so the default document must outlive its use
// here. Defaults are taken from the child lpszName of that document's root.
bool CXMLProfile::SetDefaultXML(CXML* pXMLDefault, const char* lpszName)
{
    m_pXMLDefault = pXMLDefault;
    __HXMLNODE hRoot = pXMLDefault ? pXMLDefault->GetRoot() : nullptr;
    // If the child isn't found, m_hRootDefault is null and reads fall back to the defaults passed
    // by the caller. The result is true in this case too.
    m_hRootDefault = hRoot ? pXMLDefault->FindXmlNode(hRoot, lpszName) : nullptr;
    return true;
}

bool CXMLProfile::LoadFromMem(const void* lpData, int nLength, UINT nCodePage)
{
    if (!m_pXML)
        return false;
    // Drops the old content before parsing, so a failed load does not bring it back. Sections and
    // enumerators taken earlier hold handles into the old content and must be fetched again.
    m_pXML->FreeXml();
    bool bLoaded = m_pXML->LoadXmlMem(lpData, nLength, nCodePage);
    // Clears whatever a failed load left behind, so no half-read document remains.
    if (!bLoaded)
        m_pXML->FreeXml();
    // The cached root belongs to the old content and is fetched again after a failure too, since
    // GetSection and GetEnumerator start from it.
    m_hRoot = m_pXML->GetRoot();
    return bLoaded && m_hRoot;
}

bool CXMLProfile::LoadFromFile(const char* lpszPath, UINT nCodePage)
{
    if (!m_pXML)
        return false;
    m_pXML->FreeXml();
    bool bLoaded = m_pXML->LoadXmlFile(lpszPath, nullptr, nCodePage);
    if (!bLoaded)
        m_pXML->FreeXml();
    m_hRoot = m_pXML->GetRoot();
    // Reports the load alone, whereas LoadFromMem also requires a root node.
    return bLoaded;
}

bool CXMLProfile::SaveToFile(const char* lpszPath, UINT nFileLANGCodePage, UINT nFileCONVCodePage)
{
    return m_pXML && m_pXML->SaveXmlFile(lpszPath, nullptr, nFileLANGCodePage, nFileCONVCodePage);
}

// Returns the mode just set, not the earlier one, so a caller that wants to restore the mode must
// ask for it first.
bool CXMLProfile::SetLoading(bool bLoading)
{
    m_bLoading = bLoading;
    return bLoading;
}

// Returns the earlier options, so a caller can change them for a while and pass them back.
UINT CXMLProfile::SetOptions(UINT nOptions)
{
    UINT nPrevious = m_nOptions;
    m_nOptions = nOptions;
    return nPrevious;
}

UINT CXMLProfile::ModifyOptions(UINT nRemove, UINT nAdd)
{
    UINT nPrevious = m_nOptions;
    // Removing comes first, so a bit named in both masks ends up set. Options 5 with nRemove 1 and
    // nAdd 2 give 6.
    m_nOptions = (m_nOptions & ~nRemove) | nAdd;
    return nPrevious;
}

CXMLProfileSection CXMLProfile::GetSection()
{
    return CXMLProfileSection(this, m_hRoot, m_hRootDefault);
}

CXMLProfileSection CXMLProfile::GetSection(const char* lpszName, UINT nFlags)
{
    // This reports a missing root but does not stop; just a missing document or name returns an
    // empty section.
    PROFILE_VERIFY(m_hRoot!=NULL);
    if (!m_pXML || !lpszName)
        return CXMLProfileSection(this, nullptr, nullptr);
    // The whole "or" is the condition: storing, or bit 1 of nFlags, asks for creation, and
    // anything else just searches. A load of a missing section thus gives a null node and leaves
    // the document as it was.
    __HXMLNODE hNode = IsStoring() || (nFlags & 1) ? m_pXML->CreateXmlNode(m_hRoot, lpszName, XMLNODE_ELEMENT, nFlags)
                                                   : m_pXML->FindXmlNode(m_hRoot, lpszName);
    // The default document is searched and never extended. A section found there alone still
    // supplies its values, even though its own node is null.
    __HXMLNODE hDefault =
        m_pXMLDefault && m_hRootDefault ? m_pXMLDefault->FindXmlNode(m_hRootDefault, lpszName) : nullptr;
    return CXMLProfileSection(this, hNode, hDefault);
}

CXMLProfileSection CXMLProfile::GetSectionEx(const char* lpszPath, UINT nFlags)
{
    PROFILE_VERIFY(m_hRoot!=NULL);
    if (!m_pXML || !lpszPath)
        return CXMLProfileSection(this, nullptr, nullptr);
    // As in GetSection, but with a path: nFlags goes along with each step that CreateXmlNodeEx
    // takes.
    __HXMLNODE hNode = IsStoring() || (nFlags & 1) ? m_pXML->CreateXmlNodeEx(m_hRoot, lpszPath, XMLNODE_ELEMENT, nFlags)
                                                   : m_pXML->FindXmlNodeEx(m_hRoot, lpszPath);
    __HXMLNODE hDefault =
        m_pXMLDefault && m_hRootDefault ? m_pXMLDefault->FindXmlNodeEx(m_hRootDefault, lpszPath) : nullptr;
    return CXMLProfileSection(this, hNode, hDefault);
}

CXMLProfileEnumerator CXMLProfile::GetEnumerator(const char* lpszName, int nCount)
{
    // The enumerator may rewrite the list: when storing, an nCount of 0 or more replaces the
    // elements of that name below the root.
    return CXMLProfileEnumerator(this, m_hRoot, lpszName, nCount);
}

// ---- sections ------------------------------------------------------------------------------------------------------

CXMLProfileSection::CXMLProfileSection(CXMLProfile* pPX, __HXMLNODE hNode, __HXMLNODE hNodeDefault)
    : m_pPX(pPX), m_hNode(hNode), m_hNodeDefault(hNodeDefault)
{
}

CXMLProfileSection::~CXMLProfileSection() = default;

// A section without a profile is reported; it then reads defaults and changes nothing.
bool CXMLProfileSection::HasProfile() const
{
    PROFILE_VERIFY(m_pPX!=NULL);
    return m_pPX != nullptr;
}

// Null is returned both without a profile and for a section whose node was not found.
const char* CXMLProfileSection::GetNodeKey() const
{
    return HasProfile() && m_hNode ? m_pPX->GetXML()->GetXmlNodeKey(m_hNode) : nullptr;
}

CXML* CXMLProfileSection::GetXML() const
{
    return HasProfile() ? m_pPX->GetXML() : nullptr;
}

CXML* CXMLProfileSection::GetXMLDefault() const
{
    return HasProfile() ? m_pPX->GetXMLDefault() : nullptr;
}

bool CXMLProfileSection::IsLoading() const
{
    // A section without a profile counts as loading. An exchange then hands out defaults instead
    // of trying to write.
    return !HasProfile() || m_pPX->IsLoading();
}

bool CXMLProfileSection::IsStoring() const
{
    return HasProfile() && m_pPX->IsStoring();
}

UINT CXMLProfileSection::GetOptions() const
{
    return HasProfile() ? m_pPX->GetOptions() : 0;
}

UINT CXMLProfileSection::SetOptions(UINT nOptions)
{
    // The options belong to the profile, so a change made through one section applies to its other
    // sections as well.
    return HasProfile() ? m_pPX->SetOptions(nOptions) : 0;
}

UINT CXMLProfileSection::ModifyOptions(UINT nRemove, UINT nAdd)
{
    return HasProfile() ? m_pPX->ModifyOptions(nRemove, nAdd) : 0;
}

bool CXMLProfileSection::IsAutoDefValSupported() const
{
    return HasProfile() && m_pPX->IsAutoDefValSupported();
}

CXMLProfileSection CXMLProfileSection::GetSection(const char* lpszName, UINT nFlags)
{
    // Below a section without a node, the result has neither a node nor a default node. Reads from
    // it therefore use the caller's defaults, even if the default document has such a section.
    if (!HasProfile() || !m_hNode || !lpszName)
        return CXMLProfileSection(m_pPX, nullptr, nullptr);
    CXML* pXML = m_pPX->GetXML();
    CXML* pDefault = m_pPX->GetXMLDefault();
    // Follows the rule of CXMLProfile::GetSection, one level further down: storing or bit 1
    // creates, loading searches.
    __HXMLNODE hNode = IsStoring() || (nFlags & 1) ? pXML->CreateXmlNode(m_hNode, lpszName, XMLNODE_ELEMENT, nFlags)
                                                   : pXML->FindXmlNode(m_hNode, lpszName);
    __HXMLNODE hDefault = pDefault && m_hNodeDefault ? pDefault->FindXmlNode(m_hNodeDefault, lpszName) : nullptr;
    return CXMLProfileSection(m_pPX, hNode, hDefault);
}

CXMLProfileEnumerator CXMLProfileSection::GetEnumerator(const char* lpszName, int nCount)
{
    return CXMLProfileEnumerator(m_pPX, m_hNode, lpszName, nCount);
}

bool CXMLProfileSection::ResetSection()
{
    if (!HasProfile() || !m_hNode)
        return false;
    return m_pPX->GetXML()->ResetXmlNode(m_hNode);
}

bool CXMLProfileSection::DeleteChildNodes()
{
    if (!HasProfile() || !m_hNode)
        return false;
    // The result is true whether or not there were children to delete.
    m_pPX->GetXML()->DeleteAllChildXmlNode(m_hNode);
    return true;
}

// Returns the text as it stands, with a default mark left in; ReadAttrib tests for the mark
// itself. A missing profile gives null without a report, unlike in the methods that use
// HasProfile.
const char* CXMLProfileSection::DefaultAttribText(const char* lpszName) const
{
    if (!m_pPX || !lpszName || !m_hNodeDefault || !m_pPX->GetXMLDefault())
        return nullptr;
    return m_pPX->GetXMLDefault()->GetXmlAttribValue(m_hNodeDefault, lpszName);
}

// The section's own attribute comes first, then the default document, then lpszDefault. The buffer
// is filled in all three cases, and the result is false when the text is lpszDefault or "".
bool CXMLProfileSection::ReadAttrib(const char* lpszName, char* lpszBuffer, int nSize, const char* lpszDefault)
{
    const char* lpszFound = nullptr;
    if (HasProfile() && lpszName) {
        bool bMark = m_pPX->IsAutoDefValSupported();
        const char* lpszOwn = m_hNode ? m_pPX->GetXML()->GetXmlAttribValue(m_hNode, lpszName) : nullptr;
        // The mark has its meaning only while the options support automatic defaults; otherwise
        // the same text is an ordinary value and is returned as such.
        if (lpszOwn && !(bMark && IsDefaultMark(lpszOwn))) {
            lpszFound = lpszOwn;
        } else if (const char* lpszDefaultText = DefaultAttribText(lpszName)) {
            // A mark in the default document names no value either, so the search goes on to
            // lpszDefault.
            if (!(bMark && IsDefaultMark(lpszDefaultText)))
                lpszFound = lpszDefaultText;
        }
    }
    CopyCut(lpszFound ? lpszFound : (lpszDefault ? lpszDefault : ""), lpszBuffer, nSize);
    return lpszFound != nullptr;
}

bool CXMLProfileSection::ReadNChar(const char* lpszName, char* lpszBuffer, int nSize, const char* lpszDefault)
{
    return ReadAttrib(lpszName, lpszBuffer, nSize, lpszDefault);
}

const char* CXMLProfileSection::GetNChar(const char* lpszName, char* lpszBuffer, int nSize, const char* lpszDefault)
{
    // On a miss the caller's own default pointer comes back, which may be null, although the
    // buffer has been filled as well.
    return ReadAttrib(lpszName, lpszBuffer, nSize, lpszDefault) ? lpszBuffer : lpszDefault;
}

// Nothing is copied and no size limit applies: the pointer is either the default document's text
// or lpszDefault.
const char* CXMLProfileSection::ReadAttribDefault(const char* lpszName, const char* lpszDefault)
{
    const char* lpszText = DefaultAttribText(lpszName);
    return lpszText ? lpszText : lpszDefault;
}

const char* CXMLProfileSection::ReadDefaultNChar(const char* lpszName, const char* lpszDefault)
{
    return ReadAttribDefault(lpszName, lpszDefault);
}

bool CXMLProfileSection::WriteAttrib(const char* lpszName, const char* lpszValue)
{
    // Writing needs an existing node and does not create one, so a section that was not found
    // while loading answers false.
    if (!HasProfile() || !m_hNode)
        return false;
    return m_pPX->GetXML()->SetXmlAttribValue(m_hNode, lpszName, lpszValue);
}

bool CXMLProfileSection::WriteNChar(const char* lpszName, const char* lpszValue)
{
    return WriteAttrib(lpszName, lpszValue);
}

// Stores "this is the default" in the form the options ask for, so that a later load follows the
// default document or the caller's default even if those have changed.
bool CXMLProfileSection::WriteAutoDefVal(const char* lpszName)
{
    if (!HasProfile() || !m_hNode || !lpszName)
        return false;
    // With both options set, marking wins and the attribute stays in the document.
    if (m_pPX->GetOptions() & XMLPROFILE_OPT_MARK_DEFAULT)
        return m_pPX->GetXML()->SetXmlAttribValue(m_hNode, lpszName, XMLPROFILE_DEFAULT_MARK);
    // Without the attribute, ReadAttrib goes on to the defaults, so the removal reads back as the
    // default.
    if (m_pPX->GetOptions() & XMLPROFILE_OPT_REMOVE_DEFAULT)
        return m_pPX->GetXML()->DeleteXmlAttrib(m_hNode, lpszName);
    return false;
}

// Produces three members per kind, which differ in name and type alone; how the text looks is
// decided in the K structure. ReadDefault looks in the default document and not at the section's
// own attribute.
#define DEFINE_READ(Kind, K)                                                                                          \
    bool CXMLProfileSection::Read##Kind(const char* lpszName, K::T& value, K::T defaultValue)                         \
    {                                                                                                                 \
        return ReadKind<K>(*this, lpszName, value, defaultValue);                                                     \
    }                                                                                                                 \
    K::T CXMLProfileSection::ReadDefault##Kind(const char* lpszName, K::T defaultValue)                               \
    {                                                                                                                 \
        return ReadDefaultKind<K>(*this, lpszName, defaultValue);                                                     \
    }                                                                                                                 \
    bool CXMLProfileSection::Write##Kind(const char* lpszName, K::T value)                                            \
    {                                                                                                                 \
        return WriteKind<K>(*this, lpszName, value);                                                                  \
    }
// Returns the value directly and so hides whether it was found; the Read form reports that.
#define DEFINE_GET(Kind, K)                                                                                           \
    K::T CXMLProfileSection::Get##Kind(const char* lpszName, K::T defaultValue)                                       \
    {                                                                                                                 \
        return GetKind<K>(*this, lpszName, defaultValue);                                                             \
    }
// Two layouts of section and key. GetIni expects an element per key with the value in "Val";
// GetIniEx expects the key as an attribute of the section element, with "Val" for a null key. Flag
// 2 leaves bit 1 clear, so these reads create nothing while loading, but do create the elements
// while storing.
#define DEFINE_GETINI(Kind, K)                                                                                        \
    bool CXMLProfileSection::GetIni##Kind(const char* lpszSection, const char* lpszKey, K::T& value,                  \
                                          K::T defaultValue)                                                          \
    {                                                                                                                 \
        CXMLProfileSection key = GetSection(lpszSection, 2).GetSection(lpszKey, 2);                                   \
        return ReadKind<K>(key, "Val", value, defaultValue);                                                          \
    }                                                                                                                 \
    bool CXMLProfileSection::GetIniEx##Kind(const char* lpszSection, const char* lpszKey, K::T& value,                \
                                            K::T defaultValue)                                                        \
    {                                                                                                                 \
        CXMLProfileSection section = GetSection(lpszSection, 2);                                                      \
        return ReadKind<K>(section, lpszKey ? lpszKey : "Val", value, defaultValue);                                  \
    }
// Writes the layout that GetIni reads. While loading, GetSection merely searches, so the write
// succeeds just for a key element that exists already.
#define DEFINE_SETINI(Kind, K)                                                                                        \
    bool CXMLProfileSection::SetIni##Kind(const char* lpszSection, const char* lpszKey, K::T value)                   \
    {                                                                                                                 \
        CXMLProfileSection key = GetSection(lpszSection, 2).GetSection(lpszKey, 2);                                   \
        return key.IsValid() && WriteKind<K>(key, "Val", value);                                                      \
    }
// Writes the layout that GetIniEx reads. It needs no test of the section, because WriteAttrib
// answers false when there is no node.
#define DEFINE_SETINIEX(Kind, K)                                                                                      \
    bool CXMLProfileSection::SetIniEx##Kind(const char* lpszSection, const char* lpszKey, K::T value)                 \
    {                                                                                                                 \
        CXMLProfileSection section = GetSection(lpszSection, 2);                                                      \
        return WriteKind<K>(section, lpszKey ? lpszKey : "Val", value);                                               \
    }
// The exchange functions are free functions and take a pointer; a null section makes Exchange
// return false and leaves value as it was.
#define DEFINE_EPX(Kind, K)                                                                                           \
    bool EPX_##Kind(CXMLProfileSection* pSection, const char* lpszName, K::T& value, K::T defaultValue)               \
    {                                                                                                                 \
        return Exchange<K>(pSection, lpszName, value, defaultValue);                                                  \
    }
// The same function with the default passed by reference, for the structure kinds. The
// declarations must use the same form, or the two would be different overloads.
#define DEFINE_EPX_REF(Kind, K)                                                                                       \
    bool EPX_##Kind(CXMLProfileSection* pSection, const char* lpszName, K::T& value, const K::T& defaultValue)        \
    {                                                                                                                 \
        return Exchange<K>(pSection, lpszName, value, defaultValue);                                                  \
    }

// Every kind: Read, ReadDefault, Write and the exchange function.
#define ALL_KINDS(X, XREF)                                                                                            \
    X(Char, KChar)                                                                                                    \
    X(Byte, Unsigned<BYTE>)                                                                                           \
    X(Short, Signed<short>)                                                                                           \
    X(UShort, Unsigned<WORD>)                                                                                         \
    X(Word, Unsigned<WORD>)                                                                                           \
    X(Long, Signed<LONG>)                                                                                             \
    X(Int, Signed<int>)                                                                                               \
    X(ULong, KULong)                                                                                                  \
    X(DWord, KULong)                                                                                                  \
    X(Uint, Unsigned<UINT>)                                                                                           \
    X(Int64, Signed64<long long>)                                                                                     \
    X(LongInt, Signed64<long>)                                                                                        \
    X(Uint64, Unsigned64<unsigned long long>)                                                                         \
    X(ULongInt, Unsigned64<unsigned long>)                                                                            \
    X(DWordPtr, KDWordPtr)                                                                                            \
    X(Pointer, KPointer)                                                                                              \
    X(Bool, KBool)                                                                                                    \
    X(Float, KFloat)                                                                                                  \
    X(Double, KDouble)                                                                                                \
    X(Time, KTime)                                                                                                    \
    X(Color, KColor)                                                                                                  \
    XREF(Md5, KMd5)                                                                                                   \
    XREF(Rect, KRect)                                                                                                 \
    XREF(Point, KPoint)                                                                                               \
    XREF(Size, KSize)

// The members take each kind by value, so both macro arguments are the same here; the exchange
// functions below need the reference form for the last four kinds. A new kind in the list gets
// both sets, while its Get and ini members need lines of their own.
ALL_KINDS(DEFINE_READ, DEFINE_READ)
ALL_KINDS(DEFINE_EPX, DEFINE_EPX_REF)

DEFINE_GET(Char, KChar)
DEFINE_GET(Byte, Unsigned<BYTE>)
DEFINE_GET(Short, Signed<short>)
DEFINE_GET(UShort, Unsigned<WORD>)
DEFINE_GET(Word, Unsigned<WORD>)
DEFINE_GET(Long, Signed<LONG>)
DEFINE_GET(Int, Signed<int>)
DEFINE_GET(ULong, KULong)
DEFINE_GET(DWord, KULong)
DEFINE_GET(Uint, Unsigned<UINT>)
DEFINE_GET(Pointer, KPointer)
DEFINE_GET(Bool, KBool)
DEFINE_GET(Float, KFloat)
DEFINE_GET(Double, KDouble)
DEFINE_GET(Time, KTime)
DEFINE_GET(Color, KColor)
DEFINE_GET(Md5, KMd5)
DEFINE_GET(Rect, KRect)
DEFINE_GET(Point, KPoint)
DEFINE_GET(Size, KSize)

DEFINE_GETINI(Char, KChar)
DEFINE_GETINI(Byte, Unsigned<BYTE>)
DEFINE_GETINI(Short, Signed<short>)
DEFINE_GETINI(UShort, Unsigned<WORD>)
DEFINE_GETINI(Word, Unsigned<WORD>)
DEFINE_GETINI(Long, Signed<LONG>)
DEFINE_GETINI(Int, Signed<int>)
DEFINE_GETINI(ULong, KULong)
DEFINE_GETINI(DWord, KULong)
DEFINE_GETINI(Uint, Unsigned<UINT>)
DEFINE_GETINI(Pointer, KPointer)
DEFINE_GETINI(Bool, KBool)
DEFINE_GETINI(Float, KFloat)
DEFINE_GETINI(Double, KDouble)

DEFINE_SETINI(Byte, Unsigned<BYTE>)
DEFINE_SETINI(Short, Signed<short>)
DEFINE_SETINI(UShort, Unsigned<WORD>)
DEFINE_SETINI(Long, Signed<LONG>)
DEFINE_SETINI(ULong, KULong)
DEFINE_SETINI(Int, Signed<int>)
DEFINE_SETINI(Uint, Unsigned<UINT>)
DEFINE_SETINI(Bool, KBool)

DEFINE_SETINIEX(Char, KChar)
DEFINE_SETINIEX(Byte, Unsigned<BYTE>)
DEFINE_SETINIEX(Short, Signed<short>)
DEFINE_SETINIEX(UShort, Unsigned<WORD>)
DEFINE_SETINIEX(Long, Signed<LONG>)
DEFINE_SETINIEX(ULong, KULong)
DEFINE_SETINIEX(Int, Signed<int>)
DEFINE_SETINIEX(Uint, Unsigned<UINT>)
DEFINE_SETINIEX(DWord, KULong)
DEFINE_SETINIEX(Pointer, KPointer)
DEFINE_SETINIEX(Bool, KBool)

bool CXMLProfileSection::GetIniString(const char* lpszSection, const char* lpszKey, char* lpszBuffer, int nSize,
                                      const char* lpszDefault)
{
    // The section from the first GetSection is a temporary that lives to the end of this
    // statement, long enough for the second call. If the section is missing, the second call
    // returns an empty one and the read falls back to lpszDefault.
    CXMLProfileSection key = GetSection(lpszSection, 2).GetSection(lpszKey, 2);
    return key.ReadAttrib("Val", lpszBuffer, nSize, lpszDefault);
}

bool CXMLProfileSection::GetIniExString(const char* lpszSection, const char* lpszKey, char* lpszBuffer, int nSize,
                                        const char* lpszDefault)
{
    CXMLProfileSection section = GetSection(lpszSection, 2);
    // The key is an attribute name here, so no element per key is needed; a null key reads "Val".
    return section.ReadAttrib(lpszKey ? lpszKey : "Val", lpszBuffer, nSize, lpszDefault);
}

bool CXMLProfileSection::SetIniString(const char* lpszSection, const char* lpszKey, const char* lpszValue)
{
    CXMLProfileSection key = GetSection(lpszSection, 2).GetSection(lpszKey, 2);
    // When loading, a missing section or key is not created, and the result is false with nothing
    // written.
    return key.IsValid() && key.WriteAttrib("Val", lpszValue);
}

bool CXMLProfileSection::SetIniExString(const char* lpszSection, const char* lpszKey, const char* lpszValue)
{
    CXMLProfileSection section = GetSection(lpszSection, 2);
    // An absent section needs no test here, since WriteAttrib refuses a null node.
    return section.WriteAttrib(lpszKey ? lpszKey : "Val", lpszValue);
}

bool CXMLProfileSection::ReadFieldByte(WORD nField, BYTE& value, BYTE defaultValue)
{
    // The FieldName temporary, and the name inside it, live until the call has returned. Keeping
    // the szName pointer beyond this statement would leave it dangling.
    return ReadByte(FieldName(nField).szName, value, defaultValue);
}

bool CXMLProfileSection::ReadFieldLong(WORD nField, LONG& value, LONG defaultValue)
{
    return ReadLong(FieldName(nField).szName, value, defaultValue);
}

bool CXMLProfileSection::ReadFieldULong(WORD nField, DWORD& value, DWORD defaultValue)
{
    return ReadULong(FieldName(nField).szName, value, defaultValue);
}

bool CXMLProfileSection::ReadFieldNChar(WORD nField, char* lpszBuffer, int nSize, const char* lpszDefault)
{
    // Field texts share the "F" names with the numeric fields, so one number should stand for one
    // field within a section.
    return ReadAttrib(FieldName(nField).szName, lpszBuffer, nSize, lpszDefault);
}

bool CXMLProfileSection::WriteFieldByte(WORD nField, BYTE value)
{
    return WriteByte(FieldName(nField).szName, value);
}

bool CXMLProfileSection::WriteFieldLong(WORD nField, LONG value)
{
    return WriteLong(FieldName(nField).szName, value);
}

bool CXMLProfileSection::WriteFieldULong(WORD nField, DWORD value)
{
    return WriteULong(FieldName(nField).szName, value);
}

bool CXMLProfileSection::WriteFieldNChar(WORD nField, const char* lpszValue)
{
    return WriteAttrib(FieldName(nField).szName, lpszValue);
}

bool CXMLProfileSection::LoadFeatureFromXmlFile(const char* lpszPath, const char* lpszPassword, UINT nCodePage,
                                                const char* lpszSourcePath, bool bAppend)
{
    // The section's node is the target of the load, so a section that was not found returns false
    // before the file is touched.
    return HasProfile() && m_hNode &&
           m_pPX->GetXML()->LoadFeatureFromXmlFile(m_hNode, lpszPath, lpszPassword, nCodePage, lpszSourcePath,
                                                   bAppend);
}

bool CXMLProfileSection::LoadFeatureFromXmlMem(const void* lpData, int nLength, UINT nCodePage,
                                               const char* lpszSourcePath, bool bAppend)
{
    return HasProfile() && m_hNode &&
           m_pPX->GetXML()->LoadFeatureFromXmlMem(m_hNode, lpData, nLength, nCodePage, lpszSourcePath, bAppend);
}

bool CXMLProfileSection::LoadFeatureFromXml(CXML* pSource, const char* lpszSourcePath, bool bAppend)
{
    // The source document is passed by pointer, and a section without a node returns false before
    // it is used.
    return HasProfile() && m_hNode &&
           m_pPX->GetXML()->LoadFeatureFromXml(m_hNode, pSource, lpszSourcePath, bAppend, false);
}

bool CXMLProfileSection::LoadFeatureFromIniFile(const char* lpszPath, UINT nCodePage)
{
    return HasProfile() && m_hNode && m_pPX->GetXML()->LoadFeatureFromIniFile(m_hNode, lpszPath, nCodePage);
}

bool CXMLProfileSection::LoadFeatureFromIniMem(const void* lpData, int nLength, UINT nCodePage)
{
    return HasProfile() && m_hNode && m_pPX->GetXML()->LoadFeatureFromIniMem(m_hNode, lpData, nLength, nCodePage);
}

// The text counterpart of Exchange: loading fills the buffer, storing reads from it.
bool EPX_NChar(CXMLProfileSection* pSection, const char* lpszName, char* lpszBuffer, int nSize,
               const char* lpszDefault)
{
    if (!pSection)
        return false;
    // nSize matters for loading alone; storing takes the buffer as terminated text of any length.
    if (pSection->IsLoading())
        return pSection->ReadAttrib(lpszName, lpszBuffer, nSize, lpszDefault);
    // The same order as in loading: the default document first, then the caller's default, with
    // null taken as "".
    const char* lpszEffective = pSection->DefaultAttribText(lpszName);
    if (!lpszEffective)
        lpszEffective = lpszDefault ? lpszDefault : "";
    const char* lpszValue = lpszBuffer ? lpszBuffer : "";
    // This comparison respects case, so "On" against a default of "on" is written out as a value
    // of its own.
    if (pSection->IsAutoDefValSupported() && strcmp(lpszValue, lpszEffective) == 0)
        return pSection->WriteAutoDefVal(lpszName);
    return pSection->WriteAttrib(lpszName, lpszValue);
}

// ---- enumerators ---------------------------------------------------------------------------------------------------

CXMLProfileEnumerator::CXMLProfileEnumerator(CXMLProfile* pPX, __HXMLNODE hParent, const char* lpszName, int nCount)
    : m_pPX(pPX), m_hParent(hParent), m_bLikeCompare(false), m_nNodeCount(0)
{
    // The name is copied, so the caller's string need not outlive the enumerator; a null name
    // becomes "".
    CopyCut(lpszName ? lpszName : "", m_szName, sizeof(m_szName));
    // A "*" or "?" anywhere in the name turns it into a pattern for Matches.
    m_bLikeCompare = strpbrk(m_szName, "*?") != nullptr;
    PROFILE_VERIFY(m_pPX!=NULL);
    if (!m_pPX)
        return;
    CXML* pXML = m_pPX->GetXML();
    // A negative nCount keeps the existing elements even while storing, which allows a plain walk
    // through the list in that mode.
    if (m_pPX->IsStoring() && nCount >= 0 && m_hParent) {
        // Storing writes a fresh list: the old elements of that name go, nCount empty ones follow the others.
        PROFILE_VERIFY(m_pPX->IsLoading()||!m_bLikeCompare);
        // From here on the name is taken literally. The deletion below then removes elements with
        // exactly this name, and the new ones, which get the same name, are matched again.
        m_bLikeCompare = false;
        // Comments and CDATA have no name: one whose text equals the name stays.
        for (__HXMLNODE c = pXML->GetFirstChildXmlNode(m_hParent); c;) {
            // The next sibling is fetched first, because c can't be asked for it once it has been
            // deleted.
            __HXMLNODE hNext = pXML->GetNextXmlNode(c);
            if (Matches(c))
                pXML->DeleteChildXmlNode(c);
            c = hNext;
        }
        for (int i = 0; i < nCount; i++)
            pXML->CreateXmlNode(m_hParent, m_szName, XMLNODE_ELEMENT, 0x0A);
    }
    // Counts after any rewriting above, so m_nNodeCount describes the new list. The methods below
    // do not update it when nodes are added or deleted later.
    for (__HXMLNODE c = m_hParent ? pXML->GetFirstChildXmlNode(m_hParent) : nullptr; c; c = pXML->GetNextXmlNode(c))
        if (!m_szName[0] || Matches(c))
            m_nNodeCount++;
}

CXMLProfileEnumerator::~CXMLProfileEnumerator() = default;

bool CXMLProfileEnumerator::Matches(__HXMLNODE hNode) const
{
    CXML* pXML = m_pPX->GetXML();
    UINT nType = pXML->GetXmlNodeType(hNode);
    if (nType == XMLNODE_COMMENT || nType == XMLNODE_CDATA)
        return false;
    const char* lpszKey = pXML->GetXmlNodeKey(hNode);
    if (m_bLikeCompare)
        return PatternCompare(lpszKey, m_szName);
    // Without a pattern, names match in full and without regard to case, like the child lookups by
    // index.
    return strcasecmp(lpszKey, m_szName) == 0;
}

// Tests hNode itself first, so a caller that wants to move on must pass the following sibling.
// Null means the end of the list.
__HXMLNODE CXMLProfileEnumerator::NextMatch(__HXMLNODE hNode) const
{
    CXML* pXML = m_pPX->GetXML();
    for (; hNode && !Matches(hNode); hNode = pXML->GetNextXmlNode(hNode)) {
    }
    return hNode;
}

POSITION CXMLProfileEnumerator::GetPosition() const
{
    if (!m_pPX || !m_hParent)
        return nullptr;
    // The position is simply the node handle in another type, and null when nothing matches, so a
    // loop can run while the position is not null.
    return reinterpret_cast<POSITION>(NextMatch(m_pPX->GetXML()->GetFirstChildXmlNode(m_hParent)));
}

// Returns the section at pos and moves pos to the next match. With the children a, b, a and the
// name "a", the first call returns the first element and leaves pos at the third child.
CXMLProfileSection CXMLProfileEnumerator::GetNext(POSITION& pos) const
{
    if (!pos || !m_pPX)
        return CXMLProfileSection(m_pPX, nullptr, nullptr);
    __HXMLNODE hNode = reinterpret_cast<__HXMLNODE>(pos);
    // The next match is fixed before the section is handed out. The caller may delete the returned
    // node and go on, but deleting the node pos now refers to would break the walk.
    pos = reinterpret_cast<POSITION>(NextMatch(m_pPX->GetXML()->GetNextXmlNode(hNode)));
    // Listed sections get no default node, so their reads use the section's own attributes and
    // then the defaults passed by the caller.
    return CXMLProfileSection(m_pPX, hNode, nullptr);
}

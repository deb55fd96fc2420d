/*
 * Keeps a JSON document in memory and serves items from it by path and key, or by row and column.
 * m_pJson parses and prints, while m_root is the object's own counted reference to the tree;
 * RebindRoot brings the two together after a load. Reads pass through GetItemRefByPath, FindItem
 * and ItemText, writes through GetItemRefByPath and Assign. Changes reach the disk on a flush, in
 * SetAllCfg or in the destructor, and only for CfgType_Json. Methods holding m_lock call others
 * that take it again, so the lock must be re-enterable.
 */
#include "SessionManager/Base/CCfgJson.h"

#include "SessionManager/Base/CoreLog.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/sidefile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace JsonApi;

namespace {

constexpr int kMaxPathSegments = 10;
constexpr int kCodePage = 936;
// Returned by SetAllCfg and ReloadCfg when the new content cannot be loaded; 0 is their success.
constexpr int32_t kLoadFailed = 21;
// A row or column index of a set grows its array up to it; one from a request past this is refused rather than
// sizing an array of billions of empty slots.
constexpr int32_t kMaxGrowIndex = 65535;

// Releases a variant reference at the end of a scope.
struct VariantRef {
    __JSONVARIANT* h;
    // Takes over the reference it is given without adding one. Copying is deleted because two
    // holders would release the same reference twice. Lookups that find nothing put a null in
    // here, so the release must accept null.
    explicit VariantRef(__JSONVARIANT* hVariant) : h(hVariant) {}
    ~VariantRef() { JsonVariantRelease(h); }
    VariantRef(const VariantRef&) = delete;
    VariantRef& operator=(const VariantRef&) = delete;
};

// Also called with null, for a row or node that was not found, and relies on JsonVariantGetType to
// accept it.
bool IsContainer(__JSONVARIANT* h)
{
    enumJSONTYPE eType = JsonVariantGetType(h);
    return eType == JT_OBJECT || eType == JT_ARRAY;
}

// Three forms count as no value: no node at all, a node flagged as placeholder, and a JSON null.
// Readers then fall back to their default.
bool IsAbsentOrNull(__JSONVARIANT* h)
{
    return !h || (JsonVariantGetFlag(h) & JF_PLACEHOLDER) || JsonVariantGetType(h) == JT_NULL;
}

// Removes blanks and tabs at the ends only: " a b " becomes "a b", and a text of nothing but
// blanks becomes empty.
std::string TrimBlanks(const std::string& text)
{
    size_t nFirst = text.find_first_not_of(" \t");
    if (nFirst == std::string::npos)
        return std::string();
    return text.substr(nFirst, text.find_last_not_of(" \t") - nFirst + 1);
}

} // namespace

CCfgJson::CCfgJson(emCfgType CFGTyep, const char* lpszPath, bool bEncrypt, bool bReadOnly)
    : CLocalCfgBase(CFGTyep, lpszPath, bEncrypt, bReadOnly), m_pJson(new CJson())
{
    CORE_VERIFY(CFGTyep==CfgType_Json||CFGTyep==CfgType_MemCache);
    // The memory kind never reads a file; it starts from an empty object so that items can be
    // added at once.
    if (CFGTyep == CfgType_MemCache) {
        static const unsigned char kEmpty[] = "{}";
        m_pJson->LoadJsonMem(kEmpty, 2, kCodePage, kCodePage);
    } else if (!LoadCfgFile(nullptr, 0)) {
        CORE_LOG(XLOG_ERR, "JSON文件%s读取解释失败,请假检查配置", GetCfgPath());
        // A read-only object will not write the file, so an unreadable one stays where it is.
        if (!bReadOnly)
            StartAfresh();
    }
    m_bChanged = false;
    // Needed before any item call, since path lookups start at m_root and not at the document.
    RebindRoot();
}

// Saves first, while the tree is still there, then drops the object's own reference and last the
// document. The inner block ends the lock before the document is deleted.
CCfgJson::~CCfgJson()
{
    {
        CAutoLock hold(&m_lock);
        if (m_CFGType == CfgType_Json)
            SaveCfgFile(nullptr);
        JsonVariantRelease(m_root);
    }
    delete m_pJson;
}

// A file the object would write moves aside rather than stay the reason every later change is dropped: its bytes
// are kept for the user under a name of their own, and the object starts from an empty document, which the next
// save writes. A file that cannot be moved stays as it is, and so does the object's empty state, so nothing is
// written over it.
void CCfgJson::StartAfresh()
{
    const std::string aside = clibSetFileAside(GetCfgPath());
    if (aside.empty())
        return;
    m_strAside = aside;
    CORE_LOG(XLOG_ERR, "配置文件(%s)无法读取, 已另存为 %s", GetCfgPath(), aside.c_str());
    static const unsigned char kEmpty[] = "{}";
    m_pJson->LoadJsonMem(kEmpty, 2, kCodePage, kCodePage);
}

// Takes the text up to the first zero byte. An empty file or a bare "null" is read as "{}", since
// items can only be set under a container.
bool CCfgJson::ParseContent(std::string& content)
{
    size_t nLength = strnlen(content.data(), content.size());
    std::string text(content.data(), nLength);
    if (text.empty() || text == "null")
        text = "{}";
    return m_pJson->LoadJsonMem(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                                kCodePage, kCodePage);
}

void CCfgJson::RebindRoot()
{
    if (!m_pJson->root) {
        // A document that let go of its content takes the values the object kept.
        m_pJson->root = m_root;
        JsonVariantAddRef(m_root);
        return;
    }
    // The document and this object hold one reference each. If both already point to the same
    // tree, the document's reference keeps it alive between this release and the new AddRef.
    JsonVariantRelease(m_root);
    m_root = m_pJson->root;
    JsonVariantAddRef(m_root);
}

// Returns a counted reference that the caller must release, or null. "a/ b /c" is walked as "a",
// "b", "c". Only the exact path "/" means the root; an empty path is looked up as one empty name.
// Paths are cut at 259 characters.
__JSONVARIANT* CCfgJson::GetItemRefByPath(const char* lpszPath)
{
    CAutoLock hold(&m_lock);
    if (!m_root)
        return nullptr;
    char szPath[260];
    clibSafeSnprintf(szPath, sizeof szPath, "%s", lpszPath ? lpszPath : "");
    std::vector<std::string> segments;
    if (strcmp(szPath, "/") != 0) {
        std::string path(szPath);
        size_t nStart = 0;
        for (;;) {
            size_t nSlash = path.find('/', nStart);
            segments.push_back(TrimBlanks(path.substr(nStart, nSlash - nStart)));
            if (nSlash == std::string::npos)
                break;
            nStart = nSlash + 1;
        }
        if (segments.size() > kMaxPathSegments)
            segments.clear();
    }
    __JSONVARIANT* hNode = m_root;
    JsonVariantAddRef(hNode);
    for (const std::string& segment : segments) {
        // The child is fetched before the parent's reference is released, so the parent is still
        // valid during the lookup.
        __JSONVARIANT* hChild = JsonVariantChildByName(hNode, segment.c_str(), true);
        JsonVariantRelease(hNode);
        hNode = hChild;
        if (!hNode)
            break;
    }
    return hNode;
}

// A negative nIndex looks the key up by name. Otherwise nIndex is the row and the key holds the
// column number: index 3 with key "2" is column 2 of row 3. The lookups pass false, where Assign
// passes true to get a row that is not there yet. The caller releases the result.
__JSONVARIANT* CCfgJson::FindItem(__JSONVARIANT* hNode, const char* lpszKey, int32_t nIndex)
{
    if (IsAbsentOrNull(hNode) || !IsContainer(hNode))
        return nullptr;
    if (nIndex < 0)
        return JsonVariantChildByName(hNode, lpszKey ? lpszKey : "", false);
    VariantRef row(JsonVariantChildByIndex(hNode, nIndex, false));
    if (!IsContainer(row.h))
        return nullptr;
    return JsonVariantChildByIndex(row.h, ReadDecimal(lpszKey), false);
}

// Uses the same addressing as FindItem, but for writing. The caller keeps its own reference to
// hValue and still has to release it. A null node or value changes nothing.
void CCfgJson::Assign(__JSONVARIANT* hNode, const char* lpszKey, int32_t nIndex, __JSONVARIANT* hValue)
{
    if (!hNode || !hValue)
        return;
    if (nIndex < 0) {
        JsonVariantChildSetByName(hNode, lpszKey ? lpszKey : "", hValue);
        return;
    }
    int nColumn = ReadDecimal(lpszKey);
    // Row and column may be 0 to 65535; 65536 or a key such as "-1" is logged and the value
    // dropped.
    if (nColumn < 0 || nColumn > kMaxGrowIndex || nIndex > kMaxGrowIndex) {
        CORE_LOG(XLOG_WARN, "CCfgJson::Assign index out of range (row %d, column %d)", nIndex, nColumn);
        return;
    }
    VariantRef row(JsonVariantChildByIndex(hNode, nIndex, true));
    if (row.h)
        JsonVariantChildSetByIndexAtGrow(row.h, nColumn, hValue);
}

// Takes over hValue and releases it on return, so callers pass a newly made variant and must not
// use it again. They hold m_lock already, hence FlushCfg(false).
void CCfgJson::SetValue(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush,
                        __JSONVARIANT* hValue)
{
    VariantRef value(hValue);
    VariantRef node(GetItemRefByPath(lpszPath));
    Assign(node.h, lpszKey, nIndex, value.h);
    if (bFlush)
        FlushCfg(false);
}

// Sets an empty object under the key, in place of any value there, and returns the node's child
// count afterwards: a new name beside two others gives 3.
int32_t CCfgJson::AddItem(const char* lpszPath, const char* lpszKey, bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnItemChange(this, lpszPath, lpszKey);
    VariantRef node(GetItemRefByPath(lpszPath));
    VariantRef value(JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    Assign(node.h, lpszKey, -1, value.h);
    int32_t nCount = IsContainer(node.h) ? JsonVariantChildCount(node.h) : 0;
    if (bFlush)
        FlushCfg(false);
    return nCount;
}

// If the path names an array, an empty row is appended and its index returned: two rows before
// give 2. Otherwise a new list with one empty row, [[]], is set under the key, and 0 is the index
// of that row.
int32_t CCfgJson::AddJsonArrayItem(const char* lpszPath, const char* lpszKey, bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnItemChange(this, lpszPath, lpszKey);
    VariantRef node(GetItemRefByPath(lpszPath));
    int32_t nResult = 0;
    if (JsonVariantGetType(node.h) == JT_ARRAY && !(JsonVariantGetFlag(node.h) & JF_PLACEHOLDER)) {
        VariantRef element(JsonVariantNew(node.h, nullptr, JT_ARRAY));
        nResult = JsonVariantChildCount(node.h) - 1;
    } else if (node.h && (JsonVariantGetType(node.h) == JT_NULL || JsonVariantGetType(node.h) == JT_OBJECT ||
                          (JsonVariantGetFlag(node.h) & JF_PLACEHOLDER))) {
        VariantRef list(JsonVariantNew(nullptr, nullptr, JT_ARRAY));
        VariantRef element(JsonVariantNew(list.h, nullptr, JT_ARRAY));
        Assign(node.h, lpszKey, -1, list.h);
    }
    if (bFlush)
        FlushCfg(false);
    return nResult < 0 ? 0 : nResult;
}

// The entry is not removed but replaced, by an empty object when named and by an empty array when
// addressed by row and column. Neighbouring cells therefore keep their indexes.
void CCfgJson::DelItem(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnItemChange(this, lpszPath, lpszKey);
    SetValue(lpszPath, lpszKey, nIndex, bFlush, JsonVariantNew(nullptr, nullptr, nIndex < 0 ? JT_OBJECT : JT_ARRAY));
}

int32_t CCfgJson::GetItemNum(const char* lpszPath, const char* lpszKey, bool bReload)
{
    CAutoLock hold(&m_lock);
    // Reads the file again, so changes not yet flushed are replaced by what is on disk.
    if (bReload)
        ReloadCfg(false);
    VariantRef node(GetItemRefByPath(lpszPath));
    VariantRef item(FindItem(node.h, lpszKey, -1));
    // A missing key and a plain value such as a number both count as 0 items.
    return IsContainer(item.h) ? JsonVariantChildCount(item.h) : 0;
}

void CCfgJson::SetItemAttribute(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex,
                                bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, lpszValue ? lpszValue : "");
    SetValue(lpszPath, lpszKey, nIndex, bFlush, JsonVariantNewString(lpszValue ? lpszValue : ""));
}

void CCfgJson::SetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nValue, int32_t nIndex,
                                bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, nValue);
    SetValue(lpszPath, lpszKey, nIndex, bFlush, JsonVariantNewInteger(nValue));
}

void CCfgJson::SetItemAttribute(const char* lpszPath, const char* lpszKey, float fValue, int32_t nIndex,
                                bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, fValue);
    SetValue(lpszPath, lpszKey, nIndex, bFlush, JsonVariantNewFloat(static_cast<double>(fValue), 6));
}

// Returns false, with strText untouched, when the item is missing or null, and the caller then
// uses its default. An empty string is a value and returns true, unlike in the INI integer getter.
// The caller must hold m_lock.
bool CCfgJson::ItemText(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload, TClibStr& strText)
{
    if (bReload)
        ReloadCfg(false);
    VariantRef node(GetItemRefByPath(lpszPath));
    VariantRef item(FindItem(node.h, lpszKey, nIndex));
    if (IsAbsentOrNull(item.h))
        return false;
    strText = JsonVariantGetStringValue(item.h, false);
    return true;
}

char* CCfgJson::GetItemAttribute(const char* lpszPath, const char* lpszKey, char* lpszOut, uint16_t nSize,
                                 int32_t nIndex, bool bReload)
{
    return GetItemAttributeEx(lpszPath, lpszKey, "", lpszOut, nSize, nIndex, bReload);
}

char* CCfgJson::GetItemAttributeEx(const char* lpszPath, const char* lpszKey, const char* lpszDefault,
                                   char* lpszOut, uint16_t nSize, int32_t nIndex, bool bReload)
{
    if (!lpszOut || nSize == 0)
        return lpszOut;
    CAutoLock hold(&m_lock);
    TClibStr strText;
    if (!ItemText(lpszPath, lpszKey, nIndex, bReload, strText))
        strText = lpszDefault ? lpszDefault : "";
    return CopyItemText(strText, lpszOut, nSize);
}

int32_t CCfgJson::GetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload)
{
    return GetItemAttributeEx(lpszPath, lpszKey, 0, nIndex, bReload);
}

int32_t CCfgJson::GetItemAttributeEx(const char* lpszPath, const char* lpszKey, int32_t nDefault, int32_t nIndex,
                                     bool bReload)
{
    CAutoLock hold(&m_lock);
    TClibStr strText;
    return ItemText(lpszPath, lpszKey, nIndex, bReload, strText) ? ReadDecimal(strText) : nDefault;
}

float CCfgJson::GetItemAttributeFloat(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload)
{
    return GetItemAttributeFloatEx(lpszPath, lpszKey, 0.0f, nIndex, bReload);
}

float CCfgJson::GetItemAttributeFloatEx(const char* lpszPath, const char* lpszKey, float fDefault, int32_t nIndex,
                                        bool bReload)
{
    CAutoLock hold(&m_lock);
    TClibStr strText;
    return ItemText(lpszPath, lpszKey, nIndex, bReload, strText) ? strtof(strText, nullptr) : fDefault;
}

// Returns the number of bytes written, or 0 when there is no buffer, no document or the printing
// fails.
int32_t CCfgJson::GetAllCfg(char* lpBuffer, int32_t nSize)
{
    CAutoLock hold(&m_lock);
    if (!lpBuffer || nSize <= 0 || !m_pJson->root)
        return 0;
    int nLength = 0;
    if (!m_pJson->SaveJsonMem(true, reinterpret_cast<unsigned char*>(lpBuffer), nSize, &nLength, kCodePage,
                              kCodePage))
        return 0;
    return nLength;
}

TClibStr CCfgJson::GetAllCfg()
{
    CAutoLock hold(&m_lock);
    TClibStr strText;
    if (m_root)
        JsonParserApi::JsonToString(m_root, true, strText);
    return strText;
}

int32_t CCfgJson::SetAllCfg(const char* lpszText)
{
    CAutoLock hold(&m_lock);
    OnSetAllCfg(this);
    const char* lpText = lpszText ? lpszText : "";
    // The empty or "null" text is not replaced by "{}" here as it is in ParseContent. On failure
    // m_root still refers to the earlier tree, though listeners were already told.
    if (!m_pJson->LoadJsonMem(reinterpret_cast<const unsigned char*>(lpText), static_cast<int>(strlen(lpText)),
                              kCodePage, kCodePage))
        return kLoadFailed;
    RebindRoot();
    if (m_CFGType == CfgType_Json)
        SaveCfgFile(nullptr);
    return 0;
}

// Pass false only with m_lock already held, as the getters do. The memory kind has no file and
// just rebinds. A failed load returns before RebindRoot, so m_root keeps the previous tree.
int32_t CCfgJson::ReloadCfg(bool bLock)
{
    CAutoLock hold(bLock ? &m_lock : nullptr);
    if (m_CFGType == CfgType_Json && !LoadCfgFile(nullptr, 0))
        return kLoadFailed;
    RebindRoot();
    return 0;
}

// Returns 0 for both kinds; for the memory kind there is nothing to write.
int32_t CCfgJson::FlushCfg(bool bLock)
{
    CAutoLock hold(bLock ? &m_lock : nullptr);
    if (m_CFGType == CfgType_Json)
        SaveCfgFile(nullptr);
    return 0;
}

// Gives up only the document's reference. The object's own reference in m_root keeps the values
// alive, so path lookups still find them.
void CCfgJson::FreeCfg()
{
    CAutoLock hold(&m_lock);
    JsonVariantRelease(m_pJson->root);
}

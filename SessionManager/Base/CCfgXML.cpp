/*
 * Keeps one XML document in memory and serves path, key and index requests from it. Resolve turns
 * the path into an element; SetText and ReadAttribute then work on the attribute the key names. A
 * setter first calls the base class's change notification, which tells the hooks and marks the
 * object changed, and only then touches the document; without that mark a flush writes nothing.
 * Loading arrives from the base class in ParseContent, and saving takes its text from the string
 * form of GetAllCfg. These calls take m_lock again on the same thread, so it must be re-entrant.
 */
#include "SessionManager/Base/CCfgXML.h"

#include "SessionManager/Base/CoreLog.h"
#include "rorezavo/codepage.h"
#include "rorezavo/safeformat.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kLoadFailed = 21;
constexpr int kPathText = 48; // "//" and 45 characters of the path

} // namespace

CCfgXML::CCfgXML(emCfgType nType, const char* lpszPath, bool bEncrypt, bool bReadOnly)
    : CLocalCfgBase(nType, lpszPath, bEncrypt, bReadOnly), m_pCXMLPro(new CXMLPro("XMLPro"))
{
    // Loaded here and not by the base constructor, because ParseContent is virtual and needs
    // m_pCXMLPro to exist. A failed load is only logged, and the object stays in use.
    if (!LoadCfgFile(nullptr, 0))
        CORE_LOG(XLOG_ERR, "加载XML(%s)失败", GetCfgPath());
    m_bChanged = false;
}

// Does not save: changes that were not flushed before this point are lost.
CCfgXML::~CCfgXML()
{
    delete m_pCXMLPro;
}

void CCfgXML::GetPathAndKey(char* lpszText, char*& lpszPath, char*& lpszKey)
{
    lpszPath = lpszText;
    lpszKey = nullptr;
    if (!lpszText || !lpszText[0])
        return;
    // The search starts at the second character, so a leading "/" never splits: "/key" stays whole
    // with a null key, "/a/key" gives "/a" and "key", and "a/" gives an empty key, not a null one.
    char* lpszSlash = strrchr(lpszText + 1, '/');
    if (!lpszSlash)
        return;
    *lpszSlash = 0;
    lpszKey = lpszSlash + 1;
}

bool CCfgXML::ParseContent(std::string& content)
{
    // The text ends at the first NUL: a file that could not be read arrives as a block of NULs and
    // counts as length 0, and the NUL padding of an enciphered file is left out.
    size_t nLength = strnlen(content.data(), content.size());
    return m_pCXMLPro->LoadXmlMem(content.data(), static_cast<int>(nLength), 936);
}

__HXMLNODE CCfgXML::Resolve(const char* lpszPath, int32_t nIndex, bool bCreateParent, bool bCreate)
{
    char szPath[kPathText];
    clibSafeSnprintf(szPath, sizeof szPath, "//%s", lpszPath ? lpszPath : "");
    __HXMLNODE hRoot = m_pCXMLPro->GetRoot();
    // An empty document (a missing file, or one that did not parse) gets its root element when something is made.
    if (!hRoot && (bCreate || bCreateParent))
        hRoot = m_pCXMLPro->CreateXmlNode(nullptr, "XMLPro", XMLNODE_ELEMENT, 0);
    if (!hRoot)
        return nullptr;
    if (nIndex < 0)
        return m_pCXMLPro->FindOrCreateXmlNodeEx(hRoot, szPath, bCreate);
    // The "//" put in front guarantees a slash to cut at. "a/b" with index 2 becomes "//a/b", cut
    // into the parent "//a" and the name "b", whose child at index 2 is wanted; plain "b" leaves
    // "/" as the parent.
    char* pLast = strrchr(szPath, '/');
    *pLast = '\0';
    __HXMLNODE hParent = m_pCXMLPro->FindOrCreateXmlNodeEx(hRoot, szPath, bCreateParent);
    if (!hParent)
        return nullptr;
    return m_pCXMLPro->FindOrCreateXmlNodeEx(hParent, pLast + 1, nIndex, bCreate);
}

int32_t CCfgXML::AddItem(const char* lpszPath, const char* lpszKey, bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnItemChange(this, lpszPath, lpszKey);
    __HXMLNODE hNode = Resolve(lpszPath, -1, true, true);
    int32_t nPosition = 0;
    // The element is made even when others of that name exist, and its index is the new count less
    // one: a third match gives 2. The result is also 0 when nothing was made, so 0 alone does not
    // prove success.
    if (hNode && lpszKey && *lpszKey &&
        m_pCXMLPro->CreateXmlNode(hNode, lpszKey, XMLNODE_ELEMENT, XMLCREATE_ALWAYS)) {
        nPosition = CXMLItemRef(m_pCXMLPro, hNode).MatchedCount(lpszKey) - 1;
    }
    if (bFlush)
        FlushCfg(false);
    return nPosition < 0 ? 0 : nPosition;
}

int32_t CCfgXML::AddJsonArrayItem(const char*, const char*, bool)
{
    CAutoLock hold(&m_lock);
    return 0;
}

void CCfgXML::DelItem(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnItemChange(this, lpszPath, lpszKey);
    __HXMLNODE hNode = Resolve(lpszPath, -1, false, false);
    __HXMLNODE hItem = nullptr;
    // Here the index counts children named by the key, not by the path's last step, which is why
    // the path was resolved with -1. Nothing is created on the way to a delete.
    if (hNode && nIndex >= 0)
        hItem = m_pCXMLPro->FindOrCreateXmlNodeEx(hNode, lpszKey, nIndex, false);
    else if (hNode)
        hItem = m_pCXMLPro->FindOrCreateXmlNodeEx(hNode, lpszKey ? lpszKey : "", false);
    if (hItem)
        m_pCXMLPro->ResetXmlNode(hItem);
    if (bFlush)
        FlushCfg(false);
}

int32_t CCfgXML::GetItemNum(const char* lpszPath, const char* lpszKey, bool bReload)
{
    CAutoLock hold(&m_lock);
    // A reload puts the file's content in place of the document and clears the changed mark, so
    // changes not yet flushed are dropped.
    if (bReload)
        ReloadCfg(false);
    __HXMLNODE hNode = Resolve(lpszPath, -1, false, false);
    return hNode ? CXMLItemRef(m_pCXMLPro, hNode).MatchedCount(lpszKey) : 0;
}

// Expects the caller to hold m_lock and to have sent OnAttributeChange already, since FlushCfg
// skips an unmarked object. The element is created even when the key is empty; a null value is
// stored as empty text.
void CCfgXML::SetText(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex, bool bFlush)
{
    __HXMLNODE hNode = Resolve(lpszPath, nIndex, true, true);
    if (hNode && lpszKey && *lpszKey)
        m_pCXMLPro->SetXmlAttribValue(hNode, lpszKey, lpszValue ? lpszValue : "");
    if (bFlush)
        FlushCfg(false);
}

void CCfgXML::SetItemAttribute(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t nIndex,
                               bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, lpszValue ? lpszValue : "");
    SetText(lpszPath, lpszKey, lpszValue, nIndex, bFlush);
}

void CCfgXML::SetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nValue, int32_t nIndex,
                               bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, nValue);
    char szValue[32];
    clibSafeSnprintf(szValue, sizeof szValue, "%d", nValue);
    SetText(lpszPath, lpszKey, szValue, nIndex, bFlush);
}

void CCfgXML::SetItemAttribute(const char* lpszPath, const char* lpszKey, float fValue, int32_t nIndex,
                               bool bFlush)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, fValue);
    char szValue[64];
    // "%f" keeps six decimals, so 0.5 is stored as "0.500000" and 0.0000001 as zero. The longest
    // float takes 47 characters and fits.
    clibSafeSnprintf(szValue, sizeof szValue, "%f", static_cast<double>(fValue));
    SetText(lpszPath, lpszKey, szValue, nIndex, bFlush);
}

const char* CCfgXML::ReadAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload,
                                   bool bCreateParent)
{
    if (bReload)
        ReloadCfg(false);
    // Creation is on for the element itself, so even a read can add it; bCreateParent decides only
    // whether an indexed read may also make the missing parent path. The changed mark is not set
    // by this. Callers convert or copy the returned text before they let go of the lock.
    __HXMLNODE hNode = Resolve(lpszPath, nIndex, bCreateParent, true);
    if (!hNode || !lpszKey || !m_pCXMLPro->FindXmlAttrib(hNode, lpszKey))
        return nullptr;
    return m_pCXMLPro->GetXmlAttribValue(hNode, lpszKey);
}

char* CCfgXML::GetItemAttribute(const char* lpszPath, const char* lpszKey, char* lpszOut, uint16_t nSize,
                                int32_t nIndex, bool bReload)
{
    return GetItemAttributeEx(lpszPath, lpszKey, "", lpszOut, nSize, nIndex, bReload);
}

char* CCfgXML::GetItemAttributeEx(const char* lpszPath, const char* lpszKey, const char* lpszDefault, char* lpszOut,
                                  uint16_t nSize, int32_t nIndex, bool bReload)
{
    if (!lpszOut || nSize == 0)
        return lpszOut;
    CAutoLock hold(&m_lock);
    const char* lpszValue = ReadAttribute(lpszPath, lpszKey, nIndex, bReload, false);
    // The default stands in only for an absent attribute. CopyItemText empties the text "null", so
    // a stored "null" comes back as "" and not as the default.
    return CopyItemText(lpszValue ? lpszValue : (lpszDefault ? lpszDefault : ""), lpszOut, nSize);
}

int32_t CCfgXML::GetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload)
{
    CAutoLock hold(&m_lock);
    const char* lpszValue = ReadAttribute(lpszPath, lpszKey, nIndex, bReload, true);
    return lpszValue ? ReadDecimal(lpszValue) : 0;
}

int32_t CCfgXML::GetItemAttributeEx(const char* lpszPath, const char* lpszKey, int32_t nDefault, int32_t nIndex,
                                    bool bReload)
{
    CAutoLock hold(&m_lock);
    const char* lpszValue = ReadAttribute(lpszPath, lpszKey, nIndex, bReload, false);
    // An attribute that is present but not numeric reads as 0, not as nDefault.
    return lpszValue ? ReadDecimal(lpszValue) : nDefault;
}

float CCfgXML::GetItemAttributeFloat(const char* lpszPath, const char* lpszKey, int32_t nIndex, bool bReload)
{
    CAutoLock hold(&m_lock);
    const char* lpszValue = ReadAttribute(lpszPath, lpszKey, nIndex, bReload, true);
    return lpszValue ? strtof(lpszValue, nullptr) : 0.0f;
}

float CCfgXML::GetItemAttributeFloatEx(const char* lpszPath, const char* lpszKey, float fDefault, int32_t nIndex,
                                       bool bReload)
{
    CAutoLock hold(&m_lock);
    const char* lpszValue = ReadAttribute(lpszPath, lpszKey, nIndex, bReload, false);
    return lpszValue ? strtof(lpszValue, nullptr) : fDefault;
}

int32_t CCfgXML::GetAllCfg(char* lpBuffer, int32_t nSize)
{
    CAutoLock hold(&m_lock);
    int nLength = 0;
    // Passes CP_UTF8 where the string form below passes 936, so the two can return different bytes
    // for one document.
    if (!lpBuffer || nSize <= 0 || !m_pCXMLPro->SaveXmlMem(lpBuffer, nSize, nLength, 936, CP_UTF8))
        return 0;
    return nLength;
}

TClibStr CCfgXML::GetAllCfg()
{
    CAutoLock hold(&m_lock);
    int nNeeded = 0;
    // The first call, without a buffer, only measures; the second fills a buffer 16 bytes larger.
    // An empty result makes SaveCfgFile leave the file alone.
    if (!m_pCXMLPro->SaveXmlMem(nullptr, 0, nNeeded, 936, 936) || nNeeded <= 0)
        return TClibStr();
    std::vector<char> buffer(static_cast<size_t>(nNeeded) + 16, '\0');
    int nLength = 0;
    if (!m_pCXMLPro->SaveXmlMem(buffer.data(), static_cast<int>(buffer.size()), nLength, 936, 936))
        return TClibStr();
    return TClibStr(buffer.data(), static_cast<int>(strnlen(buffer.data(), static_cast<size_t>(nLength))));
}

int32_t CCfgXML::SetAllCfg(const char* lpszText)
{
    CAutoLock hold(&m_lock);
    OnSetAllCfg(this);
    const char* lpText = lpszText ? lpszText : "";
    // Text that does not parse returns before the save, so the file keeps its old content.
    // Otherwise the save follows at once, with no flush flag to ask for it.
    if (!m_pCXMLPro->LoadXmlMem(lpText, static_cast<int>(strlen(lpText)), 936)) {
        CORE_LOG(XLOG_ERR, "配置文件(%s)加载失败", GetCfgPath());
        return kLoadFailed;
    }
    SaveCfgFile(nullptr);
    return 0;
}

int32_t CCfgXML::ReloadCfg(bool bLock)
{
    // bLock is false when a method of this class calls with m_lock already held.
    CAutoLock hold(bLock ? &m_lock : nullptr);
    if (!LoadCfgFile(nullptr, 0)) {
        CORE_LOG(XLOG_ERR, "配置文件(%s)加载失败", GetCfgPath());
        return kLoadFailed;
    }
    return 0;
}

int32_t CCfgXML::FlushCfg(bool bLock)
{
    CAutoLock hold(bLock ? &m_lock : nullptr);
    SaveCfgFile(nullptr);
    return 0;
}

void CCfgXML::FreeCfg()
{
    // Nothing is written first; call FlushCfg before this to keep pending changes.
    CAutoLock hold(&m_lock);
    m_pCXMLPro->FreeXmlButRoot();
}

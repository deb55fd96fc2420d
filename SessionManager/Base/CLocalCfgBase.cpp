/*
 * Carries what the configuration formats share: hooks, the changed mark, and the way between file
 * and memory. Loading reads the bytes, deciphers them if needed and passes them to the derived
 * ParseContent; saving asks the derived GetAllCfg for text, enciphers it if needed and replaces
 * the file. The change notifications set m_bChanged, and a load or a successful save clears it; a
 * save without the mark does nothing. Derived methods call in here with m_lock held, so it must be
 * re-entrant.
 */
#include "SessionManager/Base/CLocalCfgBase.h"

#include "SessionManager/Base/CfgKey.h"
#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/sidefile.h"
#include "security/CBlowfish.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

// The mode of a configuration file the core creates.
constexpr mode_t kCfgFileMode = CLIB_FILE_MODE;

CBlowfish KeyedCipher()
{
    // The key is fetched anew for each use. Its length is capped at 0x7fff, the largest value the
    // short parameter can hold.
    std::string key = GetCfgFileKey();
    return CBlowfish(reinterpret_cast<const unsigned char*>(key.data()),
                     static_cast<short>(std::min<size_t>(key.size(), 0x7fff)));
}

} // namespace

std::string DaxEncipher(const char* lpText, size_t nLength)
{
    std::string bytes(lpText, nLength);
    // Rounds up to whole 8-byte blocks with at least 3 and at most 10 NULs added: length 5 gives
    // 15 / 8 * 8 = 8, and length 6 gives 16. Even empty text yields one block.
    bytes.resize((nLength + 10) / 8 * 8, '\0');
    KeyedCipher().Encrypt(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    return bytes;
}

void DaxDecipher(std::string& bytes)
{
    // Only whole blocks are deciphered: of 20 bytes, the last 4 stay as read. The size does not
    // change, so the padding NULs remain and the parser has to stop at them.
    int nBlocks = static_cast<int>(bytes.size() / 8 * 8);
    if (nBlocks > 0)
        KeyedCipher().Decrypt(reinterpret_cast<unsigned char*>(bytes.data()), nBlocks);
}

CLocalCfgBase::CLocalCfgBase(emCfgType nType, const char* lpszPath, bool bEncrypt, bool bReadOnly)
    : m_CFGType(nType), m_bEncrypt(bEncrypt), m_bReadOnly(bReadOnly)
{
    clibSafeSnprintf(m_szPath, sizeof m_szPath, "%s", lpszPath ? lpszPath : "");
    GetFilePathName(m_szPath, m_szName, sizeof m_szName);
}

CLocalCfgBase::~CLocalCfgBase() = default;

int CLocalCfgBase::SetOpt(const char*, ...)
{
    return 0;
}

int CLocalCfgBase::GetOpt(const char*, ...)
{
    return 0;
}

void CLocalCfgBase::AddCfgHook(kiv::mobile::ICfgHook* pHook)
{
    CORE_VERIFY(pHook!=NULL);
    if (!pHook)
        return;
    CAutoLock hold(&m_lock);
    // A hook is held once however often it is added, so one removal is enough. It is not owned and
    // must be removed before it is destroyed.
    if (std::find(m_arHook.begin(), m_arHook.end(), pHook) == m_arHook.end())
        m_arHook.push_back(pHook);
}

void CLocalCfgBase::RemoveCfgHook(kiv::mobile::ICfgHook* pHook)
{
    CORE_VERIFY(pHook!=NULL);
    if (!pHook)
        return;
    CAutoLock hold(&m_lock);
    auto it = std::find(m_arHook.begin(), m_arHook.end(), pHook);
    if (it != m_arHook.end())
        m_arHook.erase(it);
}

void CLocalCfgBase::RemoveAllCfgHook()
{
    CAutoLock hold(&m_lock);
    // Swapping with an empty vector also gives back the storage, which clear() need not do.
    std::vector<kiv::mobile::ICfgHook*>().swap(m_arHook);
}

std::vector<kiv::mobile::ICfgHook*> CLocalCfgBase::HooksNow()
{
    CAutoLock hold(&m_lock);
    // Returned as a copy so that a hook may add or remove hooks while being notified. One that is
    // removed during a round is still called in that round, so it must stay alive until the round
    // ends.
    return m_arHook;
}

void CLocalCfgBase::OnItemChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey)
{
    // Hooks run under the lock and, as the XML setters call this first, before the document
    // changes, so reading the item from a hook still gives the old value.
    CAutoLock hold(&m_lock);
    for (kiv::mobile::ICfgHook* pHook : HooksNow())
        pHook->OnItemChange(pCfg, lpszPath, lpszKey);
    m_bChanged = true;
}

void CLocalCfgBase::OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey,
                                      const char* lpszValue)
{
    CAutoLock hold(&m_lock);
    for (kiv::mobile::ICfgHook* pHook : HooksNow())
        pHook->OnAttributeChange(pCfg, lpszPath, lpszKey, lpszValue);
    m_bChanged = true;
}

void CLocalCfgBase::OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey, int32_t nValue)
{
    char szValue[32];
    // Hooks receive numbers as text; the text overload does the notifying and marking.
    clibSafeSnprintf(szValue, sizeof szValue, "%d", nValue);
    OnAttributeChange(pCfg, lpszPath, lpszKey, static_cast<const char*>(szValue));
}

void CLocalCfgBase::OnAttributeChange(ILocalCfg* pCfg, const char* lpszPath, const char* lpszKey, float fValue)
{
    char szValue[32];
    clibSafeSnprintf(szValue, sizeof szValue, "%f", static_cast<double>(fValue));
    OnAttributeChange(pCfg, lpszPath, lpszKey, static_cast<const char*>(szValue));
}

void CLocalCfgBase::OnSetAllCfg(ILocalCfg* pCfg)
{
    CAutoLock hold(&m_lock);
    for (kiv::mobile::ICfgHook* pHook : HooksNow())
        pHook->OnSetAllCfg(pCfg);
    m_bChanged = true;
}

int32_t CLocalCfgBase::ReadDecimal(const char* lpszText)
{
    // Reading stops at the first character that is no digit: "12px" gives 12 and "abc" gives 0.
    // Values outside 32 bits are clamped, so "3000000000" gives 2147483647.
    long nValue = lpszText ? strtol(lpszText, nullptr, 10) : 0;
    return nValue > INT32_MAX ? INT32_MAX : (nValue < INT32_MIN ? INT32_MIN : static_cast<int32_t>(nValue));
}

char* CLocalCfgBase::CopyItemText(const char* lpszText, char* lpszOut, uint16_t nSize)
{
    // Needs a buffer of at least one byte; the checks below read and write it.
    clibSafeSnprintf(lpszOut, nSize, "%s", lpszText ? lpszText : "");
    if (strcmp(lpszOut, "null") == 0 || strcmp(lpszOut, "<null>") == 0)
        lpszOut[0] = '\0';
    return lpszOut;
}

int CLocalCfgBase::ReadFile(std::string& bytes)
{
    bytes.clear();
    if (!ReadWholeFile(bytes, m_szPath)) {
        CORE_LOG(XLOG_NOTICE, "配置文件(%s)打开失败", m_szPath);
        return 0;
    }
    return static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX));
}

int CLocalCfgBase::ReadFile(char* lpBuffer, int nSize)
{
    if (!lpBuffer || nSize <= 0)
        return 0;
    FILE* pFile = clibOpenPrivateFile(m_szPath, "rb");
    if (!pFile) {
        CORE_LOG(XLOG_NOTICE, "配置文件(%s)打开失败", m_szPath);
        return 0;
    }
    // Gives the raw bytes, still enciphered if the file is, and adds no terminating NUL.
    const size_t nRead = fread(lpBuffer, 1, static_cast<size_t>(nSize), pFile);
    fclose(pFile);
    return static_cast<int>(nRead);
}

int CLocalCfgBase::WriteFile(const char* lpText, int nLength)
{
    // Length 0 means NUL-terminated text to be measured here. Enciphered bytes may contain NULs,
    // so they must come with their length.
    if (nLength == 0 && lpText)
        nLength = static_cast<int>(strlen(lpText));
    if (!lpText || nLength < 0)
        return 0;
    // On failure errno is copied before the first log call, which could overwrite it.
    if (!clibReplaceFile(m_szPath, lpText, static_cast<size_t>(nLength), kCfgFileMode)) {
        // A lost save (a full disk) must reach the log at its default level, with its cause.
        const int nError = errno;
        CORE_LOG(XLOG_ERR, "配置文件(%s)打开失败", m_szPath);
        CORE_LOG(XLOG_ERR, "%s", strerror(nError));
        return 0;
    }
    return nLength;
}

bool CLocalCfgBase::LoadCfgFile(char* lpBuffer, int nSize)
{
    std::string content;
    // A file that cannot be opened and an empty one both count as not read and are parsed as a
    // block of NULs, so m_bUnreadable marks only a file that had content and failed to parse.
    const bool bRead = ReadFile(content) != 0;
    if (!bRead)
        content.assign(128, '\0');
    else if (m_bEncrypt)
        DaxDecipher(content);
    // Copied before parsing, since ParseContent gets the string by reference and may alter it. The
    // copy is cut to nSize and not terminated.
    if (lpBuffer && nSize > 0)
        memcpy(lpBuffer, content.data(), std::min<size_t>(static_cast<size_t>(nSize), content.size()));
    bool bOk = ParseContent(content);
    m_bUnreadable = bRead && !bOk;
    // Cleared also when the parse fails: the values kept in memory are not written over a file that failed to
    // load (it may be the user's own edit, waiting for repair); a further change writes them again.
    m_bChanged = false;
    return bOk;
}

bool CLocalCfgBase::SaveCfgFile(const char* lpszText)
{
    CAutoLock hold(&m_lock);
    // Skipping counts as success: true does not mean that a write took place.
    if (m_bReadOnly || !m_bChanged)
        return true;
    TClibStr strText = lpszText && *lpszText ? TClibStr(lpszText) : GetAllCfg();
    // No content (a document that never parsed): the file stays as it is.
    if (strText.IsEmpty())
        return true;
    // The text is not empty from here on, so 0 written can only mean failure.
    int nWritten = 0;
    if (m_bEncrypt) {
        std::string bytes = DaxEncipher(strText, static_cast<size_t>(strText.GetLength()));
        nWritten = WriteFile(bytes.data(), static_cast<int>(bytes.size()));
    } else {
        nWritten = WriteFile(strText, strText.GetLength());
    }
    // A write that failed (a full disk) leaves the object changed, so the next save writes the changes again
    // rather than dropping them; the old file is still whole meanwhile.
    if (nWritten == 0)
        return false;
    m_bChanged = false;
    return true;
}

/*
 * Serves a module's texts by number from an INI pack file and answers a few questions about
 * Windows language ids. An entry point picks the manager it was given or else the current one; a
 * cached lookup then tries the map, reads the file on a miss, appends the text to the manager's
 * pool and stores its address in the map. Map, pool and fill count therefore have to be reset
 * together. LoadString finds nothing until Initialize has made the map and pool. The language-id
 * functions at the end keep no state.
 */
#include "mlang/mlang.h"

#include "rorezavo/gnu2win.h"
#include "rorezavo/profile.h"
#include "rorezavo/safeformat.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kBuckets = 256;
constexpr int kMinPool = 2048;

// Set only through _mlangInitializeStatic; read by every entry point given no manager.
std::atomic<CMLangMngr*> g_pCurrent{nullptr};

void CopyName(char (&szOut)[MAX_PATH], const char* lpszName)
{
    snprintf(szOut, sizeof(szOut), "%s", lpszName ? lpszName : "");
}

// The result can still be null, before _mlangInitializeStatic has run or after it was given null,
// so callers test it.
CMLangMngr* Pick(CMLangMngr* pMngr)
{
    return pMngr ? pMngr : g_pCurrent.load();
}

// The manager keeps its module name and pool and can still answer afterwards, but from the default
// pack file and with an empty cache.
void Reset(CMLangMngr* pMngr)
{
    if (!pMngr)
        return;
    pMngr->ForgetLangPackFile();
    pMngr->EmptyCache();
}

} // namespace

CMLangMngr::CMLangMngr()
    : m_hInst(nullptr), m_hLangPackInst(nullptr), m_pStrMap(nullptr), m_pStrPool(nullptr), m_nPoolSize(0),
      m_nPoolUsed(0)
{
    CopyName(m_szModule, "noname");
    m_szLangPackFile[0] = '\0';
}

CMLangMngr::~CMLangMngr()
{
    delete m_pStrMap;
    free(m_pStrPool);
}

// Can run again on the same manager: the old map and pool are freed, which ends the life of the
// texts LoadString returned before.
void CMLangMngr::Initialize(HMODULE hInst, const char* lpszModule, int nPoolSize)
{
    delete m_pStrMap;
    m_hInst = hInst;
    CopyName(m_szModule, lpszModule);
    m_hLangPackInst = hInst;
    m_szLangPackFile[0] = '\0';
    m_pStrMap = new TMapWordToPtr(2);
    m_pStrMap->InitHashTable(kBuckets, true);
    free(m_pStrPool);
    // At least 2048 bytes are allocated, but only nPoolSize are handed out: a request for 100
    // allocates 2048 and m_nPoolSize stays 100. If calloc fails, the size is 0 and LoadString
    // returns "".
    m_pStrPool = static_cast<char*>(calloc(static_cast<size_t>(nPoolSize > kMinPool ? nPoolSize : kMinPool), 1));
    m_nPoolSize = m_pStrPool ? nPoolSize : 0;
    m_nPoolUsed = 0;
}

void CMLangMngr::EmptyCache()
{
    if (m_pStrMap)
        m_pStrMap->RemoveAll();
    // Initialize stores the size as given, so it may be negative; the cast would turn that into a
    // huge length.
    if (m_pStrPool && m_nPoolSize > 0)
        memset(m_pStrPool, 0, static_cast<size_t>(m_nPoolSize));
    m_nPoolUsed = 0;
}

void CMLangMngr::SetLangPackInst(HMODULE hInst)
{
    m_hLangPackInst = hInst ? hInst : m_hInst;
    EmptyCache();
}

void CMLangMngr::SetLangPackFile(const char* lpszPath)
{
    CopyName(m_szLangPackFile, lpszPath);
    EmptyCache();
}

void CMLangMngr::PackFile(char (&szPath)[MAX_PATH]) const
{
    if (m_szLangPackFile[0]) {
        CopyName(szPath, m_szLangPackFile);
        return;
    }
    char szProgram[MAX_PATH] = "";
    DWORD nLength = GetModuleFileName(nullptr, szProgram, sizeof(szProgram));
    // 260 bytes hold 259 characters and the terminator, so from a length of 259 on there is no
    // room for any of the suffix.
    if (nLength <= 258)
        clibSafeSnprintf(szPath, sizeof(szPath), "%s.res", szProgram); // cut to stay within 259 characters
    else
        CopyName(szPath, szProgram);
}

const char* CMLangMngr::LoadString(WORD nID)
{
    if (!m_pStrMap || !m_pStrPool)
        return "";
    void* pText = nullptr;
    // Empty texts are recorded too, so an id once found empty is not read from the file again
    // until the cache is emptied.
    if (m_pStrMap->Lookup(nID, pText))
        return pText ? static_cast<const char*>(pText) : "";
    int nLeft = m_nPoolSize - m_nPoolUsed;
    if (nLeft < 2)
        return "";
    char szPath[MAX_PATH];
    PackFile(szPath);
    char szKey[16];
    snprintf(szKey, sizeof(szKey), "%u", static_cast<unsigned>(nID));
    char* lpszText = m_pStrPool + m_nPoolUsed;
    clibGetPrivateProfileString(m_szModule, szKey, "", lpszText, static_cast<DWORD>(nLeft), szPath);
    m_pStrMap->SetAt(nID, lpszText);
    // The count may pass the end: with 10 bytes left, a text of 9 characters adds 11, nLeft
    // becomes -1 next time and the test above stops there.
    m_nPoolUsed += static_cast<int>(strlen(lpszText)) + 2;
    return lpszText;
}

// Reads the file on each call and uses neither map nor pool, so it works with a full pool, and the
// text outlives a change of pack.
char* CMLangMngr::LoadText(WORD nID, char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize <= 0)
        return lpszBuffer;
    lpszBuffer[0] = '\0';
    char szPath[MAX_PATH];
    PackFile(szPath);
    char szKey[16];
    snprintf(szKey, sizeof(szKey), "%u", static_cast<unsigned>(nID));
    clibGetPrivateProfileString(m_szModule, szKey, "", lpszBuffer, static_cast<DWORD>(nSize), szPath);
    return lpszBuffer;
}

// ---- entry points ----------------------------------------------------------------------------------------------------

void _mlangInitializeStatic(CMLangMngr* pMngr, HMODULE hInst, const char* lpszModule, int nPoolSize)
{
    Reset(g_pCurrent.load());
    if (pMngr)
        pMngr->Initialize(hInst, lpszModule && *lpszModule ? lpszModule : "noname", nPoolSize);
    // Stored last, so that Pick does not hand out a new manager before it is initialized. Null
    // leaves no current manager.
    g_pCurrent.store(pMngr);
}

// Does not touch g_pCurrent: unless pNew is already the current manager, callers must pass it to
// the entry points themselves.
void _mlangInitializeDynamic(CMLangMngr* pOld, CMLangMngr* pNew, HMODULE hInst, const char* lpszModule,
                             int nPoolSize)
{
    Reset(pOld);
    if (pNew)
        pNew->Initialize(hInst, lpszModule && *lpszModule ? lpszModule : "noname", nPoolSize);
}

void _mlangSetLangPackInst(CMLangMngr* pMngr, HMODULE hInst)
{
    if (CMLangMngr* p = Pick(pMngr))
        p->SetLangPackInst(hInst);
}

void _mlangSetLangPackFile(CMLangMngr* pMngr, const char* lpszPath)
{
    if (CMLangMngr* p = Pick(pMngr))
        p->SetLangPackFile(lpszPath);
}

HMODULE _mlangGetLangPackInst(CMLangMngr* pMngr)
{
    CMLangMngr* p = Pick(pMngr);
    return p ? p->GetLangPackInst() : nullptr;
}

const char* _mlangSTR(CMLangMngr* pMngr, WORD nID)
{
    CMLangMngr* p = Pick(pMngr);
    return p ? p->LoadString(nID) : "";
}

char* _mlangTXT(CMLangMngr* pMngr, WORD nID, char* lpszBuffer, int nSize)
{
    // Covers the case of no manager, where LoadText is not reached to clear the buffer.
    if (lpszBuffer && nSize > 0)
        lpszBuffer[0] = '\0';
    CMLangMngr* p = Pick(pMngr);
    return p ? p->LoadText(nID, lpszBuffer, nSize) : lpszBuffer;
}

// ---- language ids ----------------------------------------------------------------------------------------------------

char* LangId2ShortName(WORD nLangID, char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize <= 0)
        return lpszBuffer;
    const char* lpszName = nLangID == 1028 ? "cht" : nLangID == 2052 ? "chs" : nLangID == 1033 ? "enu" : nullptr;
    if (lpszName)
        snprintf(lpszBuffer, static_cast<size_t>(nSize), "%s", lpszName);
    else
        snprintf(lpszBuffer, static_cast<size_t>(nSize), "%d", nLangID);
    return lpszBuffer;
}

UINT LangId2CodePage(WORD nLangID)
{
    if ((nLangID & 0x3FF) == 9)
        return 1252;
    // Must come before the general Chinese test: 2052 is 0x804, whose low 10 bits are also 4, so
    // it would get 950. 3076 (0xC04) does go on to 950.
    if (nLangID == 2052)
        return 936;
    if ((nLangID & 0x3FF) == 4)
        return 950;
    return 936;
}

WORD LangId2CompatibleLangId(WORD nLangID)
{
    if ((nLangID & 0x3FF) == 9)
        return 1033;
    if (nLangID == 2052)
        return 2052;
    if ((nLangID & 0x3FF) == 4)
        return 1028;
    // Neither English nor Chinese: 1041, for example, gives 2052, in step with the 936 of
    // LangId2CodePage.
    return 2052;
}

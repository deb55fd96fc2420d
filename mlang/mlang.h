#pragma once
// Language packs and code-page conversions. A language-pack manager gives a module its user-visible texts by
// number from the module's section of an INI pack file, cached in a fixed-size pool so that a returned text stays
// valid until the pack changes. The entry points act on a given manager or on the process-wide current one.
// Managers take no lock: one thread at a time.

#include "rorezavo/collection/coll_array.h"
#include "rorezavo/collection/coll_map.h"
#include "rorezavo/wintypes.h"

class CMLangMngr {
public:
    CMLangMngr();
    virtual ~CMLangMngr();
    CMLangMngr(const CMLangMngr&) = delete;
    CMLangMngr& operator=(const CMLangMngr&) = delete;

    // A new cache and a pool of nPoolSize usable bytes; each text cached costs its length + 2.
    void Initialize(HMODULE hInst, const char* lpszModule, int nPoolSize);
    void SetLangPackInst(HMODULE hInst); // empties the cache
    void SetLangPackFile(const char* lpszPath); // empties the cache; empty: the program's path + ".res"
    HMODULE GetLangPackInst() const { return m_hLangPackInst; }
    // The text of the id; "" for a missing key, a missing file or a full pool. Never null.
    const char* LoadString(WORD nID);
    // The text straight into the buffer, not cached.
    char* LoadText(WORD nID, char* lpszBuffer, int nSize);
    // Forgets the cached texts; earlier results of LoadString are no longer valid.
    void EmptyCache();
    void ForgetLangPackFile() { m_szLangPackFile[0] = '\0'; }

protected:
    void PackFile(char (&szPath)[MAX_PATH]) const;

    HMODULE m_hInst;
    char m_szModule[MAX_PATH];
    HMODULE m_hLangPackInst;
    char m_szLangPackFile[MAX_PATH];
    TMapWordToPtr* m_pStrMap;
    char* m_pStrPool;
    int m_nPoolSize;
    int m_nPoolUsed;
};

void _mlangInitializeStatic(CMLangMngr* pMngr, HMODULE hInst, const char* lpszModule, int nPoolSize);
void _mlangInitializeDynamic(CMLangMngr* pOld, CMLangMngr* pNew, HMODULE hInst, const char* lpszModule,
                             int nPoolSize);
void _mlangSetLangPackInst(CMLangMngr* pMngr, HMODULE hInst);
void _mlangSetLangPackFile(CMLangMngr* pMngr, const char* lpszPath);
HMODULE _mlangGetLangPackInst(CMLangMngr* pMngr);
const char* _mlangSTR(CMLangMngr* pMngr, WORD nID);
char* _mlangTXT(CMLangMngr* pMngr, WORD nID, char* lpszBuffer, int nSize);

// Language ids: primary language in the low 10 bits (9 English, 4 Chinese); 2052 simplified, 1028 traditional
// Chinese, 1033 English.
char* LangId2ShortName(WORD nLangID, char* lpszBuffer, int nSize); // "chs", "cht", "enu" or the id
UINT LangId2CodePage(WORD nLangID);
WORD LangId2CompatibleLangId(WORD nLangID);

// Conversions; source and destination may be the same array. A step the runtime cannot make gives an empty result.
void MBCSToUTF16LE(UINT nCodePage, const TArrayByte& src, TArrayByte& dest);
void UTF16LEToMBCS(UINT nCodePage, const TArrayByte& src, TArrayByte& dest);
void CHSToCHT(const TArrayByte& src, TArrayByte& dest);
void CHTToCHS(const TArrayByte& src, TArrayByte& dest);
void UTF16BEToUTF16LE(const TArrayByte& src, TArrayByte& dest);
void UTF16LEToUTF16BE(const TArrayByte& src, TArrayByte& dest);
// Moves a text between language kinds (0 simplified, 1 traditional, 2 as 0, 3 neutral) and code pages along a
// fixed chain. True at once, touching nothing, when kinds and code pages agree; false when a side is off the chain
// or the kinds still differ afterwards (bConverted set and the output a copy of the input).
bool ConvertLanguageCodePage(WORD nLanguageID, UINT nCodePage, WORD nLanguageIDTo, UINT nCodePageTo,
                             const void* lpData, int nLength, bool& bConverted, TArrayByte& output);

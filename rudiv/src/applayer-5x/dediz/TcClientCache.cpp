// A client's dictionaries, urgent notice and trade configuration, and the entry-point, branch and user caches
// they are kept in between logins.

#include "rorezavo/clibdebug.h"
#include "rorezavo/codepage.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "security/Md5.h"

#include <cstring>
#include <vector>

namespace {

// The entry-point cache and the branch cache are separate storages, so tags 0 and 1 can stand for
// login dictionaries in one and for the urgent numbers in the other. Tags 224 and 225 are written
// to both.
enum : BYTE {
    kTagLoginDict = 0,
    kTagScntrLoginDict = 1,
    kTagUrgent1 = 0,
    kTagUrgent2 = 1,
    kTagUrgentText = 2, // 2, 3, 4
    kTagTradeCcf = 5,
    kTagDicts = 6, // 6 to 9 for function types 0 to 3
    kTagCodePage = 224,
    kTagDictCodePage = 225,
};
// Types from here up to kFuncTypes are held in memory only. Raising this number makes kTagDicts +
// type use further tags in the branch cache.
constexpr int kCachedFuncTypes = 4;

// A new dictionary from the buffer (empty without data) and the digest of the buffer; its names are read in the
// server's dictionary code page and kept in the model's language code page.
CTcDict* MakeDict(const BYTE* lpData, DWORD cbData, tagMD5BIN& digest, DWORD dwSource, DWORD dwTarget)
{
    auto* pDict = new CTcDict;
    // Both code pages are set before the import, which reads the names by them.
    pDict->GetDict()->m_nDictCodePage = dwSource;
    pDict->GetDict()->m_nLocalCodePage = dwTarget;
    // Cleared first, because callers may pass an uninitialised digest or one left from an earlier
    // dictionary; without data the result is all zero.
    digest = tagMD5BIN{};
    if (lpData && cbData) {
        // The import works on a private copy, so the digest below is taken from the bytes as they
        // arrived.
        std::vector<BYTE> copy(lpData, lpData + cbData);
        pDict->GetDict()->ImportFromBuf(copy.data(), cbData, false, 0);
        kiv::MD5Bin_Buffer(lpData, cbData, &digest);
    }
    return pDict;
}

// The slot takes over the caller's reference to pNew. The slot is changed before the old
// dictionary is released, and the callers hold m_lock, so a reader under that lock never finds a
// released pointer there.
void Replace(CTcDict*& pSlot, CTcDict* pNew)
{
    CTcDict* pOld = pSlot;
    pSlot = pNew;
    if (pOld)
        pOld->ReleaseDictInterface();
}

// The item's bytes, or none.
const BYTE* ItemOf(CTcCacheStorage* pCache, BYTE cTag, DWORD& cbData)
{
    // An absent item is reported as a special length, not as 0; it is turned into a null pointer
    // and length 0, which MakeDict and TextOf both accept.
    cbData = pCache->GetDataLength(cTag);
    if (cbData == CTcCacheStorage::kAbsent) {
        cbData = 0;
        return nullptr;
    }
    return pCache->GetDataAddr(cTag);
}

// A text item converted from the code page to the language's.
std::string TextOf(const char* lpszRaw, size_t cbRaw, DWORD dwFrom, DWORD dwTo)
{
    // Room for the text to double in conversion, plus two zero bytes: 10 raw bytes get a buffer of
    // 22. The zero fill also terminates the copy below.
    std::vector<char> text(cbRaw * 2 + 2, 0);
    if (lpszRaw)
        std::memcpy(text.data(), lpszRaw, strnlen(lpszRaw, cbRaw));
    // Equal code pages and empty text need no conversion.
    if (dwFrom != dwTo && text[0])
        ConvertCodePage(text.data(), int(text.size()), dwFrom, dwTo, false);
    text.back() = 0;
    return text.data();
}

} // namespace

// The reference is taken while the lock is held, so the dictionary can't be replaced and released
// in between. The caller must give it back with ReleaseDictInterface.
CTcDict* CTcClient::QueryLoginDict(bool bScntr)
{
    CAutoLock lock(&m_lock);
    CTcDict* pDict = bScntr ? m_pScntrLoginDict : m_pLoginDict;
    return pDict ? pDict->QueryDictInterface() : nullptr;
}

CTcDict* CTcClient::QueryDict(BYTE cFuncType)
{
    CAutoLock lock(&m_lock);
    // The range is tested before the index is used; an unknown type and an empty slot both give
    // null.
    if (cFuncType >= kFuncTypes || !m_apDicts[cFuncType])
        return nullptr;
    return m_apDicts[cFuncType]->QueryDictInterface();
}

void CTcClient::UpdateEntryDict(bool bScntr, const BYTE* lpData, DWORD cbData)
{
    CTcDict* pDict = MakeDict(lpData, cbData, bScntr ? m_md5ScntrLoginDict : m_md5LoginDict, m_dwRemoteDictCodePage,
                              m_pTcModel->m_dwLangCodePage);
    {
        CAutoLock lock(&m_lock);
        Replace(bScntr ? m_pScntrLoginDict : m_pLoginDict, pDict);
    }
    // Without a cache the dictionary still serves this login and is just not kept for the next
    // one.
    if (CTcCacheStorage* pCache =
            m_pTcModel->QueryCacheOfEntryPoint(GetRootClient()->m_dwQsid, GetEffectiveEntryPointID())) {
        // Null data is stored with length 0 whatever cbData says, so a later load builds an empty
        // dictionary with a zero digest.
        pCache->SetData(bScntr ? kTagScntrLoginDict : kTagLoginDict, lpData, lpData ? cbData : 0);
        m_pTcModel->ReleaseCacheStorage(pCache);
    }
}

void CTcClient::UpdateDict(BYTE cFuncType, const BYTE* lpData, DWORD cbData)
{
    if (cFuncType >= kFuncTypes) {
        clibReportVerify(__FILE__, __LINE__, "cFuncType<ARRAYSIZE(m_amd5Dicts)");
        return;
    }
    tagMD5BIN digest;
    // Built before the lock is taken, so readers don't wait for the import and the digest.
    CTcDict* pDict = MakeDict(lpData, cbData, digest, m_dwRemoteDictCodePage, m_pTcModel->m_dwLangCodePage);
    {
        CAutoLock lock(&m_lock);
        // The digest changes in the same locked section as the dictionary it describes, so a
        // reader under the lock sees a matching pair.
        m_amd5Dicts[cFuncType] = digest;
        if (lpData && cbData)
            m_acbDicts[cFuncType] = cbData;
        Replace(m_apDicts[cFuncType], pDict);
    }
    // Only types 0 to 3 have a tag; type 3, for example, is stored under 6 + 3 = 9.
    if (cFuncType < kCachedFuncTypes) {
        if (CTcCacheStorage* pCache = m_pTcModel->QueryCacheOfBranch(GetRootClient()->m_dwQsid, m_dwBranchId)) {
            pCache->SetData(BYTE(kTagDicts + cFuncType), lpData, lpData ? cbData : 0);
            m_pTcModel->ReleaseCacheStorage(pCache);
        }
    }
}

// The two numbers are replaced on each call, the texts only when the first one is given. The model
// is told in either case, with whatever texts are then held.
void CTcClient::UpdateUrgent(CTcJob* pJob, DWORD dwFirst, DWORD dwSecond, const char* lpszText1,
                             const char* lpszText2, const char* lpszText3)
{
    m_adwUrgent[0] = dwFirst;
    m_adwUrgent[1] = dwSecond;
    if (lpszText1) {
        // A missing second or third text counts as empty, so it overwrites an older one in the
        // cache and in memory.
        const char* texts[3] = {lpszText1, lpszText2 ? lpszText2 : "", lpszText3 ? lpszText3 : ""};
        if (CTcCacheStorage* pCache = m_pTcModel->QueryCacheOfBranch(GetRootClient()->m_dwQsid, m_dwBranchId)) {
            pCache->SetData(kTagUrgent1, dwFirst);
            pCache->SetData(kTagUrgent2, dwSecond);
            // The texts are cached as received, in the server's code page and with their
            // terminator. LoadCacheOfBranch converts them when it reads them, so caching converted
            // text would convert it twice.
            for (BYTE i = 0; i < 3; ++i)
                pCache->SetData(BYTE(kTagUrgentText + i), reinterpret_cast<const BYTE*>(texts[i]),
                                DWORD(strlen(texts[i]) + 1));
            m_pTcModel->ReleaseCacheStorage(pCache);
        }
        for (int i = 0; i < 3; ++i)
            m_strUrgent[i] = TextOf(texts[i], strlen(texts[i]), m_dwRemoteCodePage, m_pTcModel->m_dwLangCodePage);
    }
    // The notice borrows the buffers of m_strUrgent; its pointers last only until those strings
    // are next changed.
    const tagNOTICEINFO notice{pJob, BYTE(dwFirst != 0), dwFirst, dwSecond, m_strUrgent[0].c_str(),
                               m_strUrgent[1].c_str(), m_strUrgent[2].c_str()};
    m_pTcModel->OnClientUrgent(this, &notice);
}

// The trade configuration's INI text under "Configs", emptied first.
static void ImportTradeCcf(CXMLProfile& config, const std::string& text, DWORD dwCodePage)
{
    CXMLProfileSection configs = config.GetSection("Configs", 0);
    // The reset comes before the load so that keys missing from the new text don't survive from
    // the old one.
    configs.ResetSection();
    if (!text.empty())
        configs.LoadFeatureFromIniMem(text.data(), int(text.size()), dwCodePage);
}

void CTcClient::UpdateTradeCcf(const BYTE* lpData, DWORD cbData)
{
    if (lpData && cbData) {
        // The digest covers the raw bytes, which are also what is cached, so LoadCacheOfBranch
        // arrives at the same digest.
        kiv::MD5Bin_Buffer(lpData, cbData, &m_md5TradeCcf);
        m_strTradeCcf.assign(reinterpret_cast<const char*>(lpData), cbData);
        CAutoLock lock(&m_lock);
        ImportTradeCcf(*m_pConfig, m_strTradeCcf, m_dwRemoteCodePage);
    }
    if (CTcCacheStorage* pCache = m_pTcModel->QueryCacheOfBranch(GetRootClient()->m_dwQsid, m_dwBranchId)) {
        pCache->SetData(kTagTradeCcf, lpData, lpData ? cbData : 0);
        m_pTcModel->ReleaseCacheStorage(pCache);
    }
}

// A cache written under other code pages than the client's is emptied and marked with the client's.
static void CheckCodePages(CTcCacheStorage* pCache, DWORD dwNeutral, DWORD dwText, DWORD dwDict)
{
    // A missing mark reads as the neutral code page. If that is 936, an unmarked cache is kept for
    // a client using 936 for both text and dictionaries, and emptied for one using 65001.
    if (pCache->GetData(kTagCodePage, dwNeutral) != dwText || pCache->GetData(kTagDictCodePage, dwNeutral) != dwDict) {
        // The reset has to come before the marks, since it would remove them as well.
        pCache->ResetCache();
        pCache->SetData(kTagCodePage, dwText);
        pCache->SetData(kTagDictCodePage, dwDict);
    }
}

// Returns false and leaves the current dictionaries alone when there is no cache. Otherwise both
// slots are replaced, with an empty dictionary for an absent item.
bool CTcClient::LoadCacheOfEntryPoint()
{
    CTcCacheStorage* pCache =
        m_pTcModel->QueryCacheOfEntryPoint(GetRootClient()->m_dwQsid, GetEffectiveEntryPointID());
    if (!pCache)
        return false;
    // Must run before any item is looked up, because it may empty the cache.
    CheckCodePages(pCache, m_pTcModel->m_dwNeutralCodePage, m_dwRemoteCodePage, m_dwRemoteDictCodePage);
    DWORD cbLogin = 0, cbScntr = 0;
    const BYTE* lpLogin = ItemOf(pCache, kTagLoginDict, cbLogin);
    const BYTE* lpScntr = ItemOf(pCache, kTagScntrLoginDict, cbScntr);
    const DWORD dwLang = m_pTcModel->m_dwLangCodePage;
    CTcDict* pLogin = MakeDict(lpLogin, cbLogin, m_md5LoginDict, m_dwRemoteDictCodePage, dwLang);
    CTcDict* pScntr = MakeDict(lpScntr, cbScntr, m_md5ScntrLoginDict, m_dwRemoteDictCodePage, dwLang);
    {
        CAutoLock lock(&m_lock);
        Replace(m_pLoginDict, pLogin);
        Replace(m_pScntrLoginDict, pScntr);
    }
    // Released only now, since the item pointers were obtained from this cache and MakeDict reads
    // through them.
    m_pTcModel->ReleaseCacheStorage(pCache);
    return true;
}

// Relies on m_dwBranchId being set, as it selects the cache. With no cache it returns false before
// any member is changed.
bool CTcClient::LoadCacheOfBranch()
{
    CTcCacheStorage* pCache = m_pTcModel->QueryCacheOfBranch(GetRootClient()->m_dwQsid, m_dwBranchId);
    if (!pCache)
        return false;
    const DWORD dwLang = m_pTcModel->m_dwLangCodePage;
    CheckCodePages(pCache, m_pTcModel->m_dwNeutralCodePage, m_dwRemoteCodePage, m_dwRemoteDictCodePage);
    // Cleared even if the cache holds no notice, so that one from an earlier branch doesn't
    // linger.
    m_adwUrgent[0] = m_adwUrgent[1] = 0;
    for (std::string& text : m_strUrgent)
        text.clear();
    // The first number stands for the whole notice, because UpdateUrgent writes both numbers and
    // the three texts together.
    if (pCache->IsDataExist(kTagUrgent1)) {
        m_adwUrgent[0] = pCache->GetData(kTagUrgent1, 0);
        m_adwUrgent[1] = pCache->GetData(kTagUrgent2, 0);
        for (BYTE i = 0; i < 3; ++i) {
            DWORD cbText = 0;
            const BYTE* lpText = ItemOf(pCache, BYTE(kTagUrgentText + i), cbText);
            m_strUrgent[i] = TextOf(reinterpret_cast<const char*>(lpText), cbText, m_dwRemoteCodePage, dwLang);
        }
    }
    // Reset first, so an absent item leaves a zero digest and no text.
    m_md5TradeCcf = tagMD5BIN{};
    m_strTradeCcf.clear();
    DWORD cbCcf = 0;
    if (const BYTE* lpCcf = ItemOf(pCache, kTagTradeCcf, cbCcf); lpCcf && cbCcf) {
        kiv::MD5Bin_Buffer(lpCcf, cbCcf, &m_md5TradeCcf);
        m_strTradeCcf.assign(reinterpret_cast<const char*>(lpCcf), cbCcf);
        CAutoLock lock(&m_lock);
        ImportTradeCcf(*m_pConfig, m_strTradeCcf, m_dwRemoteCodePage);
    }
    // Every slot is filled. Types 0 to 3 come from tags 6 to 9, and higher types get an empty
    // dictionary, which also drops what was held before.
    for (int nType = 0; nType < kFuncTypes; ++nType) {
        DWORD cbDict = 0;
        const BYTE* lpDict = nType < kCachedFuncTypes ? ItemOf(pCache, BYTE(kTagDicts + nType), cbDict) : nullptr;
        tagMD5BIN digest;
        CTcDict* pDict = MakeDict(lpDict, cbDict, digest, m_dwRemoteDictCodePage, dwLang);
        // Taken anew for each type and only after its dictionary is built, so readers can get in
        // between two types.
        CAutoLock lock(&m_lock);
        m_amd5Dicts[nType] = digest;
        m_acbDicts[nType] = lpDict ? cbDict : 0;
        Replace(m_apDicts[nType], pDict);
    }
    m_pTcModel->ReleaseCacheStorage(pCache);
    return true;
}

bool CTcClient::LoadCacheOfUID()
{
    CTcCacheStorage* pCache = m_pTcModel->QueryCacheOfUID(GetRootClient()->m_dwQsid, m_dwBranchId, m_szServerUID);
    if (!pCache)
        return false;
    m_pTcModel->ReleaseCacheStorage(pCache);
    return true;
}

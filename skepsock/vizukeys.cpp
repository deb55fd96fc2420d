// The model's key material: root public keys, the key store of client key pairs and external keys in the registry,
// resource files, and the SSL provider hooks (no provider, no tunnel).

#include "rorezavo/sidefile.h"
#include "clibmiscadv/fileadv.h"
#include "clibmiscadv/registry.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/patterncompare.h"
#include "security/CBlowfish.h"
#include "skepsock/vizumodel.h"

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kRootKeyMax = int(sizeof(tagPUBLICKEY));
constexpr int kSlots = 28;

std::mutex g_settingsLock;
tagVIZUKEYSETTINGS g_settings{"$Q90314!77^(+&zkwmqprvbh/", "RuDiv:ext{%u}key@vz", false};

// Built from the current settings on each call. If the store key changes, pairs stored under the
// old one no longer decrypt, and GetPeerKeys makes new ones.
CBlowfish StoreCipher()
{
    const std::string key = GetVizuKeySettings().strStoreKey;
    return CBlowfish(reinterpret_cast<const unsigned char*>(key.data()), short(key.size()));
}

// The key depends on the data's length, so loading must pass the same length as saving. A pattern
// "k%u" with 20 bytes gives the key "k20". The 16 extra bytes hold the digits of any 32-bit length
// and the terminator.
CBlowfish ExternalCipher(size_t nLength)
{
    const std::string pattern = GetVizuKeySettings().strExternalPattern;
    std::vector<char> key(pattern.size() + 16);
    // The pattern is ours (a setting), never text from outside; its one "%u" takes the length.
    const int nKey = snprintf(key.data(), key.size(), pattern.c_str(), unsigned(nLength));
    return CBlowfish(reinterpret_cast<const unsigned char*>(key.data()), short(nKey < 0 ? 0 : nKey));
}

} // namespace

// Returns a copy made under the lock, so a caller keeps a consistent set while SetVizuKeySettings
// replaces the settings.
tagVIZUKEYSETTINGS GetVizuKeySettings()
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings;
}

void SetVizuKeySettings(const tagVIZUKEYSETTINGS& settings)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = settings;
}

// The key is copied, so the caller keeps its own. Duplicate names are not refused; the lookup
// returns the first one, so the earlier entry wins.
BOOL CVizuCliModel::AppendRootCert(const char* lpszName, int eType, BYTE nIndex, const tagPUBLICKEY* pPubKey)
{
    if (!pPubKey)
        return FALSE;
    tagROOTCERT cert{};
    snprintf(cert.m_szName, sizeof(cert.m_szName), "%s", lpszName ? lpszName : "");
    cert.m_eType = eType;
    cert.m_nIndex = nIndex;
    cert.m_PubKey = *pPubKey;
    m_rootCerts.push_back(cert);
    return TRUE;
}

// The root's name is the file name up to its first dot: "certs/alpha.v2.pfx" is registered as
// "alpha". A name that starts with a dot leaves nothing and is refused.
BOOL CVizuCliModel::AppendRootCertFromFile(const char* lpszPath)
{
    if (!lpszPath)
        return FALSE;
    const char* pSlash = strrchr(lpszPath, '/');
    std::string name(pSlash ? pSlash + 1 : lpszPath);
    name = name.substr(0, name.find('.'));
    if (name.empty())
        return FALSE;
    DWORD nLength = 0;
    BYTE* pBytes = ReadBinaryFile(lpszPath, &nLength);
    // The file may be at most as large as the key structure it is copied into; a shorter one
    // leaves the rest zero.
    if (!pBytes || nLength < 1 || nLength > DWORD(kRootKeyMax)) {
        FreeFileBuffer(pBytes);
        return FALSE;
    }
    tagPUBLICKEY key{};
    memcpy(key.cbData, pBytes, nLength);
    FreeFileBuffer(pBytes);
    return AppendRootCert(name.c_str(), PKITYPE_RSA, 7, &key);
}

// The folder is put before each name as it is, so it has to end in a slash. An empty one reads the
// current directory and yields bare names. A file that is refused does not stop the others.
void CVizuCliModel::AppendRootCertFromDir(const char* lpszFolder)
{
    if (!lpszFolder)
        return;
    DIR* pDir = opendir(*lpszFolder ? lpszFolder : ".");
    if (!pDir)
        return;
    std::vector<std::string> files;
    while (dirent* pEntry = readdir(pDir))
        if (pEntry->d_name[0] != '.' && PatternCompare(pEntry->d_name, "*.pfx"))
            files.push_back(std::string(lpszFolder) + pEntry->d_name);
    closedir(pDir);
    for (const std::string& path : files)
        AppendRootCertFromFile(path.c_str());
}

// Ignores case. The result points into the model's own list and is not the caller's to free.
const tagROOTCERT* CVizuCliModel::FindRootCertByName(const char* lpszName) const
{
    if (!lpszName)
        return nullptr;
    for (const tagROOTCERT& cert : m_rootCerts)
        if (strcasecmp(cert.m_szName, lpszName) == 0)
            return &cert;
    return nullptr;
}

BOOL CVizuCliModel::VerifySignOfServByRK(const char* lpszName, const void* lpData, int nLength, const BYTE* lpSign,
                                         int nSignLength) const
{
    const tagROOTCERT* pCert = FindRootCertByName(lpszName);
    if (!pCert) {
        if (nSignLength == 0 && GetVizuKeySettings().bLenientRootCheck) {
            clibTrace("server key of \"%s\" accepted without a root and a signature\n", lpszName ? lpszName : "");
            return TRUE;
        }
        return FALSE;
    }
    // Type and index come from the registered root, so a signature is checked the way that root
    // was appended.
    return PKI_VerifySignature(lpData, nLength, lpSign, nSignLength, pCert->m_eType, &pCert->m_PubKey,
                               pCert->m_nIndex, false)
               ? TRUE
               : FALSE;
}

// Serves a pair from memory, else from the registry, else generates and stores one. Either output
// may be null when only the other half is wanted.
BOOL CVizuCliModel::GetPeerKeys(int eType, BYTE nIndex, tagPUBLICKEY* pPubKey, tagPRIVATEKEY* pPriKey)
{
    // Type 2 with index 3 uses slot 17; type 3 with index 5 would be 28 and is refused. Types have
    // to stay within 0 to 4 for slots not to overlap.
    const int nSlot = eType + 5 * int(nIndex);
    if (nSlot < 0 || nSlot >= kSlots)
        return FALSE;
    // Held through loading and generating, so two first callers cannot each make a different pair
    // for one slot.
    CAutoLock lock(&m_keyLock);
    tagKEYSTORERECORD& record = m_keyStore[nSlot];
    if (!record.m_bValid) {
        CRegistry registry;
        registry.SetRegistryKey(m_strRegistryKey);
        char szEntry[32];
        snprintf(szEntry, sizeof(szEntry), "SKEY-%d-%d", eType, int(nIndex));
        const CBlowfish cipher = StoreCipher();
        tagKEYSTORERECORD stored{};
        // Decrypting with a wrong key still yields bytes, so the record must also carry the valid
        // mark, the type and index it was asked for, and two halves that match. The order matters:
        // the fields mean nothing before Decrypt has run.
        if (registry.GetProfileBinary("PKI", szEntry, &stored, sizeof(stored)) == sizeof(stored) &&
            cipher.Decrypt(reinterpret_cast<unsigned char*>(&stored), sizeof(stored)) && stored.m_bValid &&
            stored.m_eType == eType && stored.m_nIndex == nIndex &&
            TPKI::VerifyKeyPair(eType, &stored.m_PubKey, &stored.m_PriKey)) {
            record = stored;
        } else {
            // A new pair changes how the servers know this client: a stored one that does not read back is
            // logged, and a garbled file is kept aside rather than written around its junk.
            const bool bStored = !registry.clibGetProfileString("PKI", szEntry, "").IsEmpty();
            const TClibStr strAside = registry.SetAsideUnreadableFile();
            if (bStored || !strAside.IsEmpty())
                clibDump("key pair %s unreadable, made anew%s%s\n", szEntry, strAside.IsEmpty() ? "" : "; file kept as ",
                         strAside.c_str());
            record = tagKEYSTORERECORD{};
            record.m_eType = eType;
            record.m_nIndex = nIndex;
            record.m_tCreate = int64_t(time(nullptr));
            TPKI::GenerateKeysEx(&record.m_PubKey, &record.m_PriKey, eType, nIndex, 0, 0);
            record.m_bValid = 1;
            // Encrypt works in place; without the copy the record in memory would turn into cipher
            // text.
            tagKEYSTORERECORD copy = record;
            // If encrypting or writing fails, the call still succeeds and the pair lasts only as
            // long as the key store in memory.
            if (cipher.Encrypt(reinterpret_cast<unsigned char*>(&copy), sizeof(copy)))
                registry.WriteProfileStruct("PKI", szEntry, &copy, sizeof(copy));
            memset(&copy, 0, sizeof(copy));
        }
        memset(&stored, 0, sizeof(stored));
        record.m_bValid = 1;
    }
    if (pPubKey)
        *pPubKey = record.m_PubKey;
    if (pPriKey)
        *pPriKey = record.m_PriKey;
    return TRUE;
}

// Encrypts a copy, so the caller's bytes stay as they are, and takes the key lock only for the
// registry write.
BOOL CVizuCliModel::SaveExternalKey(const char* lpszName, const TArrayByte& bytes)
{
    std::vector<BYTE> copy(bytes.GetData(), bytes.GetData() + bytes.GetSize());
    // Blowfish works on blocks of 8 bytes, so the length given to it must be a multiple of 8: 16
    // for 20 bytes.
    const size_t nWhole = copy.size() - copy.size() % 8;
    if (nWhole > 0 && !ExternalCipher(copy.size()).Encrypt(copy.data(), int(nWhole)))
        return FALSE;
    CAutoLock lock(&m_keyLock);
    CRegistry registry;
    registry.SetRegistryKey(m_strRegistryKey);
    return registry.WriteProfileBinary("External", lpszName, copy.data(), UINT(copy.size()));
}

BOOL CVizuCliModel::LoadExternalKey(const char* lpszName, TArrayByte& bytes)
{
    // Emptied first, so a missing entry or a failed decryption leaves no old content behind.
    bytes.SetSize(0);
    TArrayByte stored;
    {
        CAutoLock lock(&m_keyLock);
        CRegistry registry;
        registry.SetRegistryKey(m_strRegistryKey);
        if (!registry.GetProfileBinary("External", lpszName, stored))
            return FALSE;
    }
    // Must split the length exactly as SaveExternalKey does and build the cipher from the full
    // length, or the key differs. An empty entry skips the cipher and succeeds.
    const size_t nLength = size_t(stored.GetSize());
    const size_t nWhole = nLength - nLength % 8;
    if (nWhole > 0 && !ExternalCipher(nLength).Decrypt(stored.GetData(), int(nWhole)))
        return FALSE;
    bytes.Copy(stored);
    return TRUE;
}

BOOL CVizuCliModel::ReadResourceFile(const char* lpszName, TArrayByte& bytes)
{
    bytes.SetSize(0);
    char szPath[MAX_PATH];
    // A null name is replaced here because std::string must not be built from a null pointer; the
    // test below then refuses it.
    const std::string name = std::string(lpszName ? lpszName : "") + ".bin";
    const std::string folder = m_strResourceDir.IsEmpty() ? "./" : m_strResourceDir.c_str();
    if (!lpszName || !*lpszName || !JoinPathConfined(folder.c_str(), name.c_str(), szPath, sizeof(szPath)))
        return FALSE;
    FILE* pFile = clibOpenPrivateFile(szPath, "rb");
    if (!pFile)
        return FALSE;
    std::vector<BYTE> data;
    BYTE chunk[65536];
    size_t nRead;
    while ((nRead = fread(chunk, 1, sizeof(chunk), pFile)) > 0)
        data.insert(data.end(), chunk, chunk + nRead);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // After an error the part already read is dropped and the result stays empty.
    const bool bOk = !ferror(pFile);
    fclose(pFile);
    if (!bOk)
        return FALSE;
    bytes.Copy(data.data(), int(data.size()));
    return TRUE;
}

// Without a provider the event is dropped. The pointer is loaded once, so the test and the call
// use the same provider even if it is exchanged in between; the device and credential hooks below
// work the same way.
void CVizuCliModel::OnDevicesReady()
{
    if (ISSLProviderSPI* pSink = m_pSSLProviderSPI.load())
        pSink->OnDevicesReady();
}

void CVizuCliModel::OnDeviceAttached(const char* lpszName)
{
    if (ISSLProviderSPI* pSink = m_pSSLProviderSPI.load())
        pSink->OnDeviceAttached(lpszName);
}

void CVizuCliModel::OnDeviceDetached(const char* lpszName)
{
    if (ISSLProviderSPI* pSink = m_pSSLProviderSPI.load())
        pSink->OnDeviceDetached(lpszName);
}

void CVizuCliModel::OnCredentialOnline(const char* lpszName)
{
    if (ISSLProviderSPI* pSink = m_pSSLProviderSPI.load())
        pSink->OnCredentialOnline(lpszName);
}

void CVizuCliModel::OnCredentialOffline(const char* lpszName)
{
    if (ISSLProviderSPI* pSink = m_pSSLProviderSPI.load())
        pSink->OnCredentialOffline(lpszName);
}

void CVizuCliModel::OnCredentialStateChanged(const char* lpszName)
{
    if (ISSLProviderSPI* pSink = m_pSSLProviderSPI.load())
        pSink->OnCredentialStateChanged(lpszName);
}

// Makes no tunnel: the result is null, with a reason in the text and the system error flag
// cleared, so callers must test for null. Both outputs may be left out.
IVizuTCPTunnel* CVizuCliModel::NewTCPTunnel(const char* lpszHost, const char* lpszAddress, WORD nPort,
                                            enumTCPTUNNELMODE eMode, const tagSSLOPTIONS* pOptions,
                                            const tagSSLCERT* pCert, const tagSSLPARAM* pParam, bool* pSystemError,
                                            TClibStr* pText)
{
    (void)lpszHost, (void)lpszAddress, (void)nPort, (void)eMode, (void)pOptions, (void)pCert, (void)pParam;
    if (pSystemError)
        *pSystemError = false;
    if (pText)
        *pText = "ssl not support";
    return nullptr;
}

void CVizuCliModel::DeleteTCPTunnel(IVizuTCPTunnel* pTunnel)
{
    // The tunnel frees itself, so it is disposed of in the way its own class defines.
    if (pTunnel)
        pTunnel->DeleteSelf();
}

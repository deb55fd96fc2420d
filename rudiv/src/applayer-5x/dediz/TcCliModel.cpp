/*
 * Builds the client's paths, host identity and machine identity at construction, starts and stops
 * the networking underneath, and hands out the trading cache files. InitInstance brings up the
 * daemon and ExitInstance takes it down and drops sites and caches. The QueryCacheOf methods only
 * form a file name; QueryCacheByCacheName finds or makes the storage and returns it counted,
 * locked and loaded, and a matching ReleaseCacheStorage must follow on the same thread. The cache
 * map is guarded by m_lockCache, and the process-wide settings at the top by a mutex of their own.
 */
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcTexts.h"

#include "clibmisc/mt.h"
#include "clibmiscadv/fileadv.h"
#include "clibmiscadv/netadv.h"
#include "clibmiscadv/registry.h"
#include "mlang/mlang.h"
#include "rorezavo/clibthread.h"
#include "rorezavo/netaddr.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/randombytes.h"
#include "rorezavo/clibdebug.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/sidefile.h"
#include "rorezavo/textcodec.h"
#include "rorezavo/texttrim.h"
#include "security/CDes3.h"
#include "security/CipherSettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

std::mutex g_settingsLock;
tagTCMODELSETTINGS g_settings{"qmra417^628*=", 0x5A};

// Tells a correctly deciphered identity block from garbage; its 12 characters are skipped when the
// identity is taken out.
constexpr char kGuidPrefix[] = "MACHINEGUID_";
// Separators and quoting characters of the machine-information texts.
constexpr char kNameExclude[] = "~!@#$%?^&*(){}[]<>:,;|\\/'`\"";
// Unlike the list for names, this one does not exclude '@', '*' or parentheses.
constexpr char kOsExclude[] = "~!#$%?^&{}[]<>:,;|\\/'`\"";

// Appends to a fixed text, cut at its size - 1.
template <size_t N>
void AppendCut(char (&text)[N], const char* lpszMore)
{
    // Looking at no more than N - 1 characters keeps the remaining size at 1 or more, so there is
    // room for the NUL even when the text is full.
    const size_t used = strnlen(text, N - 1);
    clibSafeSnprintf(text + used, int(N - used), "%s", lpszMore);
}

template <size_t N>
void CopyCut(char (&text)[N], const char* lpszSource)
{
    clibSafeSnprintf(text, int(N), "%s", lpszSource ? lpszSource : "");
}

// The absolute form of a folder argument with its trailing '/'; empty means the program's folder.
void FolderOf(const char* lpszArgument, char (&out)[260])
{
    char given[260];
    CopyCut(given, lpszArgument);
    // Null and empty arguments both arrive here as an empty text and select the program's folder.
    if (!given[0])
        GetModulePath(nullptr, given, sizeof(given));
    ConvertAbsolutePath(given, out, sizeof(out));
    const size_t length = strlen(out);
    // The slash is added only when it and the NUL fit. Callers append names directly to the result
    // and rely on it.
    if (length && out[length - 1] != '/' && length + 1 < sizeof(out)) {
        out[length] = '/';
        out[length + 1] = 0;
    }
}

std::string ProgramFileName()
{
    char path[4096];
    // readlink writes no NUL, so one byte is held back for the one set below.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    path[length] = 0;
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Works in place on the first kMachineIdCiphered bytes of the block. The phrase is read from the
// cipher settings at each call, so a file reads back only under the phrase it was written with.
bool CipherMachineBlock(unsigned char* lpBlock, bool bEncrypt)
{
    const std::string phrase = GetCipherSettings().strMachineGuidPhrase;
    CDes3 des(phrase.c_str(), CDes3::ALGO_D3DES);
    return bEncrypt ? des.Encrypt(lpBlock, CTcCliModel::kMachineIdCiphered)
                    : des.Decrypt(lpBlock, CTcCliModel::kMachineIdCiphered);
}

} // namespace

tagTCMODELSETTINGS GetTcModelSettings()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_settings;
}

// Takes effect for later readers only. UserCacheName reads the scramble byte at each call, so
// changing it gives accounts other cache file names than before.
void SetTcModelSettings(const tagTCMODELSETTINGS& settings)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_settings = settings;
}

CTcCliModel::CTcCliModel(const char* lpszHomePath, const char* lpszWorkPath, const char* lpszUorg,
                         const char* lpszUID, int nThreadMode, WORD wBaseClientType, BYTE cTalkingEncrypt)
    : CSysRSManager(nullptr), CVizuCliModel(this, static_cast<uint64_t>(nThreadMode)),
      m_dwCreatorThreadId(clibGetThreadId()), m_wBaseClientType(wBaseClientType), m_cTalkingEncrypt(cTalkingEncrypt)
{
    // The paths come first because InitMachineGuid reads its file from the home folder.
    InitPaths(lpszHomePath, lpszWorkPath);
    InitHostIdentity();
    InitAdapters();
    InitMachineGuid();
    // Only null selects the default; an empty text stays empty.
    CopyCut(m_szUorg, lpszUorg ? lpszUorg : "TcApis");
    CopyCut(m_szUID, lpszUID ? lpszUID : "TcApis");
    // Uses the version held at construction; SetBaseClientVersion does not write the mark again.
    WriteRegistryMark();
    m_pDefSSLConnect = OpenSSLConnect();
}

CTcCliModel::~CTcCliModel()
{
    // Stops the instance before the default SSL connection is closed. After an earlier
    // ExitInstance this call returns early.
    ExitInstance();
    CloseSSLConnect(m_pDefSSLConnect);
    m_pDefSSLConnect = nullptr;
}

void CTcCliModel::InitPaths(const char* lpszHomePath, const char* lpszWorkPath)
{
    FolderOf(lpszHomePath, m_szHomePath);
    FolderOf(lpszWorkPath, m_szWorkPath);
    // Caching on disk depends on the pointer, not the text: an empty work path puts the cache
    // under the program's folder, while null leaves it off and the storages live in memory only.
    if (lpszWorkPath) {
        m_bCacheEnabled = 1;
        clibSafeSnprintf(m_szCachePath, sizeof(m_szCachePath), "%sDeDiz_Cache/", m_szWorkPath);
        clibMakePrivateFolder(m_szCachePath);
    }
}

void CTcCliModel::InitHostIdentity()
{
    if (gethostname(m_szComputerName, sizeof(m_szComputerName) - 1) != 0)
        m_szComputerName[0] = 0;
    // A host name that was cut may come back without its NUL.
    m_szComputerName[sizeof(m_szComputerName) - 1] = 0;
    struct passwd entry{};
    struct passwd* found = nullptr;
    char scratch[1024];
    // The entry's texts lie in scratch, so the name is copied out before this method returns. When
    // scratch is too small the call fails and the user name is left as it was.
    if (getpwuid_r(getuid(), &entry, scratch, sizeof(scratch), &found) == 0 && found)
        CopyCut(m_szUserName, found->pw_name);
    TrimExclude(TrimNonEnglish(m_szComputerName), kNameExclude);
    TrimExclude(TrimNonEnglish(m_szUserName), kNameExclude);
    GetOsVer(m_szOsVer, sizeof(m_szOsVer));
    TrimExclude(TrimNonEnglish(m_szOsVer), kOsExclude);
    clibSafeSnprintf(m_szMemTotal, sizeof(m_szMemTotal), "%" PRId64, GetMemTotal());
}

bool IsMachineAdapter(const tagADAPTERINFO& adapter)
{
    // Dial-up, loopback and serial links, and virtual or tunnel adapters say nothing about the machine.
    if (adapter.m_nType == 23 || adapter.m_nType == 24 || adapter.m_nType == 28)
        return false;
    // The match is case-sensitive and finds the word anywhere in the description, as in "Virtual
    // Ethernet Adapter".
    return !strstr(adapter.m_szDescription, "VMware") && !strstr(adapter.m_szDescription, "Virtual") &&
           !strstr(adapter.m_szDescription, "VPN");
}

void CTcCliModel::InitAdapters()
{
    // The adapter list has no count; the first null marks its end.
    for (int i = 0;; ++i) {
        const tagADAPTERINFO* adapter = GetAdapterInfo(false, i);
        if (!adapter)
            break;
        if (!IsMachineAdapter(*adapter))
            continue;
        char mac[32] = {};
        MacToString(adapter->m_Mac, mac, sizeof(mac));
        // The '*' marks adapters of other types within the list, as in "<mac>,<mac>*".
        if (adapter->m_nType != 6 && adapter->m_nType != 71)
            AppendCut(mac, "*");
        if (m_szMacList[0])
            AppendCut(m_szMacList, ",");
        AppendCut(m_szMacList, mac);
        // An adapter without an address still adds its MAC, so the two lists may differ in length
        // and must not be matched by position. Only an adapter's first address is listed.
        if (adapter->m_nAddrCount > 0) {
            if (m_szIpList[0])
                AppendCut(m_szIpList, ",");
            AppendCut(m_szIpList, adapter->m_szAddr[0]);
        }
    }
}

// Fills szGuid from system.uid in the folder, or makes a new identity and tries to save it. The
// folder must end in '/', as the file name is appended directly. Either way szGuid holds an
// identity on return.
void LoadMachineGuid(const char* lpszFolder, char (&szGuid)[64])
{
    szGuid[0] = 0;
    char path[260];
    clibSafeSnprintf(path, sizeof(path), "%ssystem.uid", lpszFolder ? lpszFolder : "");
    DWORD nLength = 0;
    BYTE* pFile = ReadBinaryFile(path, &nLength);
    if (pFile && nLength == CTcCliModel::kMachineIdSize) {
        // The extra zero byte ends the text even if the deciphered block has no NUL of its own.
        unsigned char block[CTcCliModel::kMachineIdSize + 1] = {};
        memcpy(block, pFile, CTcCliModel::kMachineIdSize);
        // The prefix is the only check of the content: a wrong phrase or a damaged file fails here
        // and leaves szGuid empty, which leads to a new identity below.
        if (CipherMachineBlock(block, false) && memcmp(block, kGuidPrefix, sizeof(kGuidPrefix) - 1) == 0)
            CopyCut(szGuid, reinterpret_cast<const char*>(block) + sizeof(kGuidPrefix) - 1);
    }
    FreeFileBuffer(pFile);
    if (szGuid[0])
        return;
    // A new identity makes this a new machine to the servers: one that could not be read is logged and its file
    // kept aside for the user rather than overwritten.
    if (IsPathExist(path)) {
        const std::string aside = clibSetFileAside(path);
        clibDump("machine identity %s unreadable, made anew; file kept as %s\n", path, aside.empty() ? "-" : aside.c_str());
    }

    // Sixteen bytes from the system's generator, each uniform over 0 to 254.
    unsigned char guid[16];
    // A 255 is drawn again rather than reduced modulo 255, which would map both 0 and 255 to 0 and
    // make 0 twice as likely.
    for (unsigned char& byte : guid) {
        do
            clibRandomBytes(&byte, 1);
        while (byte == 255);
    }
    // The first eight bytes are printed as numbers in host order, the rest byte by byte. On a
    // little-endian machine the bytes 01 02 03 04 give "04030201". The finished text has 36
    // characters.
    uint32_t word0;
    uint16_t word1, word2;
    memcpy(&word0, guid, 4);
    memcpy(&word1, guid + 4, 2);
    memcpy(&word2, guid + 6, 2);
    clibSafeSnprintf(szGuid, sizeof(szGuid), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                     word0, word1, word2, guid[8], guid[9], guid[10], guid[11], guid[12], guid[13], guid[14],
                     guid[15]);
    // Zero-filled and written at full size, because the next load accepts only a file of exactly
    // kMachineIdSize bytes.
    unsigned char block[CTcCliModel::kMachineIdSize] = {};
    clibSafeSnprintf(reinterpret_cast<char*>(block), sizeof(block), "%s%s", kGuidPrefix, szGuid);
    // A write that fails leaves the identity in memory only.
    if (CipherMachineBlock(block, true))
        WriteBinaryFile(path, block, sizeof(block));
}

void CTcCliModel::InitMachineGuid()
{
    LoadMachineGuid(m_szHomePath, m_szMachineGuid);
}

void CTcCliModel::WriteRegistryMark()
{
    // The key ends in the version with two decimals, so 5.01 and 5.02 have separate keys.
    // InitInstance later passes the same key on through m_strRegistryKey.
    clibSafeSnprintf(m_szRegistryKey, sizeof(m_szRegistryKey), "Brisolen\\DeDiz\\%.2f",
                     static_cast<double>(m_fBaseClientVer));
    char version[32];
    clibSafeSnprintf(version, sizeof(version), "%.2f", static_cast<double>(m_fBaseClientVer));
    CRegistry registry;
    registry.m_bMachineWide = true;
    registry.SetRegistryKey(m_szRegistryKey);
    registry.clibWriteProfileString("Version", "Version", version);
    registry.clibWriteProfileString("Version", "Maker", "Brisolen");
}

bool CTcCliModel::InitInstance(char* lpszError, DWORD nSize)
{
    // The texts below take an int size, so a larger DWORD is clamped rather than turned negative.
    const int size = int(std::min<DWORD>(nSize, 0x7FFFFFFF));
    auto fail = [&](const char* lpszText) {
        if (lpszError && size >= 1)
            clibSafeSnprintf(lpszError, size, "%s", lpszText);
        Clearup();
        return false;
    };
    SetSpreadBufSize(65536);
    SetSpreadBufScales(0, 10000);
    SetCoreMemoryLimit(375);
    SetPeriMemoryLimit(1500);
    if (!InitializeDaemon())
        return fail(tctexts::kNoDaemonText);
    m_bTimerOn = true;
    m_nHeartBeatSpan = 1;
    LoadHomeRootCerts();
    char folder[260];
    // The registry key, resource folder and timeout switch are set ahead of Startup, which is
    // passed nothing but the error buffer.
    m_strRegistryKey = m_szRegistryKey;
    clibSafeSnprintf(folder, sizeof(folder), "%sresx/", m_szHomePath);
    m_strResourceDir = folder;
    m_bTransactionTimeoutsOn = true;
    if (!Startup(lpszError, size))
        return false;
    if (!ActivateDaemon())
        return fail(tctexts::kDaemonStartText);
    // Reached only when every step has succeeded; it lets ExitInstance do its full teardown again
    // after an earlier exit.
    m_bExited = false;
    m_bRunning = 1;
    return true;
}

void CTcCliModel::LoadHomeRootCerts()
{
    if (m_bHomeRootsLoaded)
        return;
    // Set before loading, so a second InitInstance does not append the same certificates again,
    // nor retry a folder that gave none.
    m_bHomeRootsLoaded = true;
    char folder[260];
    clibSafeSnprintf(folder, sizeof(folder), "%sCertificate/", m_szHomePath);
    AppendRootCertFromDir(folder);
}

void CTcCliModel::ExitInstance()
{
    m_bRunning = 0;
    if (m_bExited)
        return;
    // Set before the teardown, so a further call, such as the destructor's, stops at the test
    // above.
    m_bExited = true;
    DeactivateDaemon(0);
    Shutdown(0);
    ReleaseReconnLists();
    {
        // Each map is emptied in its own block, so neither lock is still held when Clearup runs.
        std::lock_guard<std::recursive_mutex> guard(m_lockSites);
        m_mapSiteGrps.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockCache);
        // Destroys the storages whatever their use count and writes nothing. Changes reach the
        // disk only in ReleaseCacheStorage, so each queried storage must have been released before
        // this point.
        m_mapCacheStorages.clear();
    }
    Clearup();
}

// ---------------------------------------------------------------------------------------------------------------
// Cache files

CTcCacheStorage* CTcCliModel::QueryCacheByCacheName(const char* lpszName, bool bDropAtZero)
{
    if (!lpszName || !*lpszName)
        return nullptr;
    // The key is the name as the storage keeps it, so that its release finds it again.
    const std::string name(lpszName, strnlen(lpszName, 259));
    CTcCacheStorage* storage;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockCache);
        // The persistence and drop settings count only when the storage is made; a later query of
        // the same name gets the existing one unchanged.
        auto& slot = m_mapCacheStorages[name];
        if (!slot)
            slot = std::make_unique<CTcCacheStorage>(m_szCachePath, name.c_str(), m_bCacheEnabled != 0, bDropAtZero);
        storage = slot.get();
        // Counted before the lock is left, so the storage cannot vanish while this thread waits for it.
        storage->UsedCountIncrement();
    }
    // Waiting happens outside m_lockCache. Otherwise a thread that holds this storage and queries
    // another one would block on the map while this thread waits for it. The locks are recursive,
    // so one thread may query the same name twice and then owes two releases.
    storage->LockStorage();
    storage->EnableLock(true);
    // Runs under the storage's locks, so the first user reads the file and those that waited find
    // it loaded.
    storage->LoadFromFile();
    return storage;
}

void CTcCliModel::ReleaseCacheStorage(CTcCacheStorage* pStorage)
{
    if (!pStorage)
        return;
    // Written while the locks are still held, so no other user changes the image during the write.
    pStorage->FlushToFile();
    pStorage->UnlockStorage();
    pStorage->EnableLock(false);
    // Other storages remain in the map with their image in memory, and the next query of that name
    // needs no file read.
    if (!pStorage->IsReleaseWhenUnused())
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lockCache);
    // Counting down under the lock that guards counting up makes zero reliable. If a second thread
    // already waits for this storage, the count goes from 2 to 1 and the storage stays; at 0 it is
    // destroyed and the caller's pointer ends.
    if (pStorage->UsedCountDecrement() <= 0)
        m_mapCacheStorages.erase(pStorage->GetName());
}

size_t CTcCliModel::GetCacheCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lockCache);
    return m_mapCacheStorages.size();
}

CTcCacheStorage* CTcCliModel::QueryCacheOfHost(const char* lpszHost, WORD wPort)
{
    char name[260];
    // Host "a/b" with port 7709 gives "HOST-a/b(7709)-2.TCS", and the loop turns it into
    // "HOST-a_b(7709)-2.TCS".
    clibSafeSnprintf(name, sizeof(name), "HOST-%s(%d)-2.TCS", lpszHost ? lpszHost : "", int(wPort));
    // A host text comes from configuration; it must stay a plain name inside the cache folder.
    for (char* p = name; *p; ++p)
        if (*p == '/')
            *p = '_';
    return QueryCacheByCacheName(name, false);
}

CTcCacheStorage* CTcCliModel::QueryCacheOfEntryPoint(DWORD dwFirmId, WORD wEntryPointId)
{
    char name[260];
    // Firm 12 and entry point 7 give "12-ENTRY-0007-2.TCS".
    clibSafeSnprintf(name, sizeof(name), "%d-ENTRY-%04d-2.TCS", int(dwFirmId), int(wEntryPointId));
    return QueryCacheByCacheName(name, false);
}

CTcCacheStorage* CTcCliModel::QueryCacheOfBranch(DWORD dwFirmId, DWORD dwBranchId)
{
    char name[260];
    // Firm 12 and branch 34 give "12-BRANCH-00000034-2.TCS".
    clibSafeSnprintf(name, sizeof(name), "%d-BRANCH-%08d-2.TCS", int(dwFirmId), int(dwBranchId));
    return QueryCacheByCacheName(name, false);
}

std::string CTcCliModel::UserCacheName(DWORD dwFirmId, DWORD dwBranchId, const char* lpszAccount)
{
    unsigned char account[260] = {};
    // Accounts hold at most 63 characters.
    const size_t n = lpszAccount ? strnlen(lpszAccount, 63) : 0;
    memcpy(account, lpszAccount, n);
    const unsigned char scramble = GetTcModelSettings().cAccountScramble;
    // The first byte is combined with the scramble, each later one with the last character, which
    // is itself changed only in the final round. For "1234" the bytes after the first become 06,
    // 07 and 00.
    for (size_t i = 0; i < n; ++i) {
        if (i == 0)
            account[0] ^= scramble;
        else
            account[i] ^= account[n - 1];
    }
    char encoded[260] = {};
    // At most 63 bytes go in, which makes 84 Base64 characters and fits the buffer. An empty
    // account is not encoded and leaves its place in the name blank.
    if (n)
        Base64Encode(account, int(n), encoded, sizeof(encoded));
    // '/' of the Base64 alphabet would name a folder; '_' is outside the alphabet.
    for (char* p = encoded; *p; ++p)
        if (*p == '/')
            *p = '_';
    char name[260];
    clibSafeSnprintf(name, sizeof(name), "%d-USER-%d-%s-2.TCS", int(dwFirmId), int(dwBranchId), encoded);
    return name;
}

CTcCacheStorage* CTcCliModel::QueryCacheOfUID(DWORD dwFirmId, DWORD dwBranchId, const char* lpszAccount)
{
    // User storages are made to be dropped: the last release takes them out of memory, and the
    // next query reads the file again.
    return QueryCacheByCacheName(UserCacheName(dwFirmId, dwBranchId, lpszAccount).c_str(), true);
}

// ---------------------------------------------------------------------------------------------------------------
// Other operations

bool CTcCliModel::VerifySignOfQS(DWORD dwFirmId, const char* lpszFirmName, const BYTE* lpData, DWORD nLength,
                                 const BYTE* lpSign, DWORD nSignLength)
{
    // The check below takes int lengths, and larger values would turn negative in the casts.
    if (nLength > 0x7FFFFFFF || nSignLength > 0x7FFFFFFF)
        return false;
    char name[16];
    clibSafeSnprintf(name, sizeof(name), "%d", int(dwFirmId));
    // The signature is tried under the firm's number written as a decimal text first, then under
    // the firm's name if one was given.
    if (VerifySignOfServByRK(name, lpData, int(nLength), lpSign, int(nSignLength)))
        return true;
    return lpszFirmName && VerifySignOfServByRK(lpszFirmName, lpData, int(nLength), lpSign, int(nSignLength));
}

DWORD CTcCliModel::NextSerial(std::atomic<DWORD>& counter)
{
    // fetch_add gives the old value, so adding 1 yields this caller's own number, even with
    // several threads. Zero is skipped at the wrap: after 0xFFFFFFFF the sum is 0 and the loop
    // draws again, giving 1.
    DWORD value = counter.fetch_add(1) + 1;
    while (value == 0)
        value = counter.fetch_add(1) + 1;
    return value;
}

DWORD CTcCliModel::GenJobSn()
{
    return NextSerial(m_dwJobSn);
}

DWORD CTcCliModel::GenFuncCallSn()
{
    return NextSerial(m_dwFuncCallSn);
}

void CTcCliModel::SetBaseClientVersion(WORD wClientType, const char* lpszVersion)
{
    m_wBaseClientType = wClientType;
    std::string fields[3];
    const char* p = lpszVersion ? lpszVersion : "";
    // Splits at the dots into major, minor and build. Missing fields stay empty and count as 0,
    // and anything after a third dot is ignored.
    for (int i = 0; i < 3 && p; ++i) {
        const char* dot = strchr(p, '.');
        const size_t length = dot ? size_t(dot - p) : strlen(p);
        fields[i].assign(p, std::min<size_t>(length, 255));
        p = dot ? dot + 1 : nullptr;
    }
    // The minor number counts hundredths: "5.12.345" gives 5.12 and build 345, while "5.1" gives
    // 5.01 and not 5.10.
    m_fBaseClientVer = static_cast<float>(atof(fields[0].c_str()) + atof(fields[1].c_str()) / 100);
    // Only the low 16 bits are kept, so a build of 70000 becomes 4464.
    m_wBaseClientBuild = static_cast<WORD>(atol(fields[2].c_str()));
}

void CTcCliModel::SetLangId(WORD wLangId)
{
    if (wLangId) {
        char folder[260];
        GetModulePath(nullptr, folder, sizeof(folder));
        char shortName[32];
        LangId2ShortName(wLangId, shortName, sizeof(shortName));
        char path[260];
        // The language pack is named after the running program with the language's short name as
        // its extension, in LangPack under the program's folder.
        clibSafeSnprintf(path, sizeof(path), "%sLangPack/%s.%s", folder, ProgramFileName().c_str(), shortName);
        _mlangSetLangPackFile(nullptr, path);
    } else {
        _mlangSetLangPackFile(nullptr, nullptr);
    }
    // Also done for id 0, so the code page follows the id even when no pack is set.
    m_dwLangCodePage = LangId2CodePage(wLangId);
}

void CTcCliModel::SetProxy(DWORD dwType, const char* lpszHost, WORD wPort, bool bFlag1, const char* lpszText1,
                           const char* lpszText2, const char* lpszText3, bool bFlag2, const char* lpszText4)
{
    // Null texts are stored as empty and long ones are cut, so nothing of an earlier proxy remains
    // in the fields set here.
    m_Proxy.m_dwType = dwType;
    CopyCut(m_Proxy.m_szHost, lpszHost);
    m_Proxy.m_wPort = wPort;
    m_Proxy.m_bFlag1 = bFlag1;
    CopyCut(m_Proxy.m_szText1, lpszText1);
    CopyCut(m_Proxy.m_szText2, lpszText2);
    CopyCut(m_Proxy.m_szText3, lpszText3);
    m_Proxy.m_bFlag2 = bFlag2;
    CopyCut(m_Proxy.m_szText4, lpszText4);
}

void CTcCliModel::SetKivProxy(DWORD dwType, const char* lpszHost, WORD wPort)
{
    // Sets type, host and port only; this proxy's other fields keep their values.
    m_KivProxy.m_dwType = dwType;
    CopyCut(m_KivProxy.m_szHost, lpszHost);
    m_KivProxy.m_wPort = wPort;
}

void CTcCliModel::GetNetFlowInfo(DWORD& dwSent, DWORD& dwReceived) const
{
    // Two separate loads: traffic counted between them may show in the second value only.
    dwSent = m_nBytesSent.load();
    dwReceived = m_nBytesReceived.load();
}

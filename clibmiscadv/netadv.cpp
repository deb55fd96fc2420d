/*
 * Describes the local machine: its adapters with their addresses, a hardware address and an id
 * derived from them, and its system name; it also resolves host names. An exchangeable interface
 * source feeds BuildAdapterTable, which fills one process-wide table. The lookups walk that table
 * through GetAdapterInfo, which builds it on first use or on request. They get pointers into the
 * table itself, and a rebuild overwrites the entries in place.
 */
#include "clibmiscadv/netadv.h"

#include "rorezavo/timedate.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

constexpr int kMaxAdapters = 32;
// Must not exceed the m_szAddr array of tagADAPTERINFO; further addresses of an adapter are
// dropped.
constexpr int kMaxAddresses = 3;

// The system's interfaces: getifaddrs gives the addresses, its AF_PACKET entries the hardware addresses.
class CSystemInterfaceSource : public INetInterfaceSource {
public:
    // Gives one entry per address, so an interface with IPv4 and IPv6 appears more than once under
    // the same name; BuildAdapterTable merges them.
    bool ListEntries(std::vector<tagENTRY>& entries) override
    {
        ifaddrs* pList = nullptr;
        if (getifaddrs(&pList) != 0)
            return false;
        for (ifaddrs* p = pList; p; p = p->ifa_next) {
            tagENTRY entry{};
            entry.m_strName = p->ifa_name ? p->ifa_name : "";
            entry.m_bHasAddr = p->ifa_addr != nullptr;
            if (p->ifa_addr) {
                // The length follows the family: a plain sockaddr is shorter than a sockaddr_in6
                // and would cut the address, while copying a full sockaddr_storage would read past
                // the source.
                const size_t nLength = p->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                       : p->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in)
                                                                           : sizeof(sockaddr);
                memcpy(&entry.m_Addr, p->ifa_addr, nLength);
            }
            entries.push_back(std::move(entry));
        }
        freeifaddrs(pList);
        return true;
    }

    bool GetMac(const char* lpszName, tagMAC& mac) override
    {
        memset(&mac, 0, sizeof(mac));
        ifaddrs* pList = nullptr;
        if (getifaddrs(&pList) != 0)
            return false;
        bool bFound = false;
        for (ifaddrs* p = pList; p && !bFound; p = p->ifa_next) {
            if (!p->ifa_addr || p->ifa_addr->sa_family != AF_PACKET || !p->ifa_name || strcmp(p->ifa_name, lpszName))
                continue;
            const auto* pLink = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
            // A link with a shorter hardware address is passed over, which leaves mac zero and the
            // result false.
            if (pLink->sll_halen >= sizeof(mac.m_cbAddr)) {
                memcpy(mac.m_cbAddr, pLink->sll_addr, sizeof(mac.m_cbAddr));
                bFound = true;
            }
        }
        freeifaddrs(pList);
        return bFound;
    }
};

CSystemInterfaceSource g_systemSource;
// Not owned: a source set here has to stay alive as long as a build may still use it.
std::atomic<INetInterfaceSource*> g_pSource{&g_systemSource};

tagADAPTERINFO g_adapters[kMaxAdapters];
int g_nAdapters = 0;
// Set with release order after the table is filled and read with acquire order, so a thread that
// sees true also sees the finished table.
std::atomic<bool> g_bBuilt{false};
std::mutex g_buildLock;

// Cuts the text to fit and always terminates it: "eth0" into 4 bytes gives "eth". nSize must be at
// least 1, since 0 would wrap around in the subtraction.
void CopyCut(char* lpszDest, size_t nSize, const char* lpszSource)
{
    const size_t nLength = strnlen(lpszSource, nSize - 1);
    memcpy(lpszDest, lpszSource, nLength);
    lpszDest[nLength] = '\0';
}

bool IsZeroMac(const tagMAC& mac)
{
    for (BYTE b : mac.m_cbAddr)
        if (b)
            return false;
    return true;
}

// Runs with g_buildLock held. When the listing fails the table stays empty, and it still counts as
// built until a rebuild is requested.
void BuildAdapterTable()
{
    memset(g_adapters, 0, sizeof(g_adapters));
    g_nAdapters = 0;
    INetInterfaceSource* pSource = g_pSource.load();
    std::vector<INetInterfaceSource::tagENTRY> entries;
    if (!pSource->ListEntries(entries))
        return;
    for (const auto& entry : entries) {
        if (!entry.m_bHasAddr)
            continue;
        const int nFamily = entry.m_Addr.ss_family;
        // This drops the AF_PACKET entries as well; their hardware addresses come in through
        // GetMac instead.
        if (nFamily != AF_INET && nFamily != AF_INET6)
            continue;
        char szHost[1025];
        const socklen_t nLength = nFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&entry.m_Addr), nLength, szHost, sizeof(szHost), nullptr,
                        0, NI_NUMERICHOST) != 0)
            continue;
        tagADAPTERINFO* pAdapter = nullptr;
        // Entries are joined by name regardless of case: an IPv4 and an IPv6 entry for "eth0" make
        // one adapter with two addresses.
        for (int i = 0; i < g_nAdapters; ++i)
            if (strcasecmp(g_adapters[i].m_szName, entry.m_strName.c_str()) == 0)
                pAdapter = &g_adapters[i];
        if (!pAdapter) {
            if (g_nAdapters >= kMaxAdapters)
                continue;
            pAdapter = &g_adapters[g_nAdapters++];
            CopyCut(pAdapter->m_szName, sizeof(pAdapter->m_szName), entry.m_strName.c_str());
            CopyCut(pAdapter->m_szDescription, sizeof(pAdapter->m_szDescription), entry.m_strName.c_str());
            // GetLocalMachineUniMac accepts type 6 in its first pass, so the different type keeps
            // "lo" from supplying the machine's hardware address.
            pAdapter->m_nType = strcasecmp(entry.m_strName.c_str(), "lo") == 0 ? 24 : 6;
            // The result may be ignored: without a hardware address m_Mac stays zero, which the
            // lookups below treat as none.
            pSource->GetMac(entry.m_strName.c_str(), pAdapter->m_Mac);
        }
        // Normalised: a dotted quad, or compressed IPv6 text (a scope suffix is dropped with the parse).
        char szAddr[64];
        IPv6ToString(StringToIPv6(szHost), szAddr, sizeof(szAddr));
        bool bKnown = false;
        for (int i = 0; i < pAdapter->m_nAddrCount; ++i)
            bKnown = bKnown || strcasecmp(pAdapter->m_szAddr[i], szAddr) == 0;
        if (!bKnown && pAdapter->m_nAddrCount < kMaxAddresses)
            CopyCut(pAdapter->m_szAddr[pAdapter->m_nAddrCount++], sizeof(pAdapter->m_szAddr[0]), szAddr);
    }
}

char* CopyUname(char* lpszBuffer, int nSize, bool bVersion)
{
    if (!lpszBuffer || nSize <= 0)
        return lpszBuffer;
    // A failing uname yields an empty string, so a usable buffer always comes back terminated.
    utsname names{};
    if (uname(&names) != 0) {
        lpszBuffer[0] = '\0';
        return lpszBuffer;
    }
    CopyCut(lpszBuffer, size_t(nSize), bVersion ? names.version : names.sysname);
    return lpszBuffer;
}

// IPv4 results are converted to the IPv6 form, so callers handle a single address type; another
// family yields the fallback.
tagIPV6 ResultToIPv6(const addrinfo* pInfo, const tagIPV6& fallback)
{
    if (pInfo->ai_family == AF_INET6)
        return SockAddrToIPv6(reinterpret_cast<const sockaddr_in6*>(pInfo->ai_addr));
    if (pInfo->ai_family == AF_INET)
        return IPConvert4To6(SockAddrToIPv4(reinterpret_cast<const sockaddr_in*>(pInfo->ai_addr)));
    return fallback;
}

tagIPV6 AllOnes()
{
    tagIPV6 addr;
    memset(addr.m_cbAddr, 0xFF, sizeof(addr.m_cbAddr));
    return addr;
}

bool IsNoAddress(const tagIPV6& addr)
{
    static const tagIPV6 zero{};
    return CompareIPv6(addr, zero) == 0;
}

} // namespace

void SetNetInterfaceSource(INetInterfaceSource* pSource)
{
    // Null restores the system source. A table already built keeps its old contents until
    // GetAdapterInfo is called with bRebuild.
    g_pSource.store(pSource ? pSource : &g_systemSource);
}

char* GetOsVer(char* lpszBuffer, int nSize)
{
    return CopyUname(lpszBuffer, nSize, false);
}

char* GetOsVerEx(char* lpszBuffer, int nSize)
{
    return CopyUname(lpszBuffer, nSize, true);
}

void GetAdvSysInfo(TClibStr& strOs, TClibStr& strArch, TClibStr& str3, TClibStr& str4, TClibStr& str5,
                   TClibStr& str6, TClibStr& str7, TClibStr& str8)
{
    // The system this runs on, as uname names it, rather than the fixed name of another platform: what the
    // server is told about the machine stays true.
    char szOs[65];
    strOs = GetOsVer(szOs, sizeof(szOs));
    strArch = "x64";
    for (TClibStr* p : {&str3, &str4, &str5, &str6, &str7, &str8})
        *p = "";
}

tagADAPTERINFO* GetAdapterInfo(bool bRebuild, int nIndex)
{
    if (bRebuild || !g_bBuilt.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_buildLock);
        // Tested again under the lock, because another thread may have built the table while this
        // one waited; a requested rebuild goes ahead regardless.
        if (bRebuild || !g_bBuilt.load(std::memory_order_relaxed)) {
            BuildAdapterTable();
            g_bBuilt.store(true, std::memory_order_release);
        }
    }
    // The null past the last entry is what ends the callers' loops, which count up from 0.
    if (nIndex < 0 || nIndex >= g_nAdapters)
        return nullptr;
    return &g_adapters[nIndex];
}

bool GetLocalMachineIp(tagIPV6& addr)
{
    memset(&addr, 0, sizeof(addr));
    char szHost[260] = {};
    // One byte is held back because a cut host name need not be terminated; the zeroed array then
    // supplies the terminator.
    if (gethostname(szHost, sizeof(szHost) - 1) != 0)
        return false;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* pList = nullptr;
    if (getaddrinfo(szHost, nullptr, &hints, &pList) != 0)
        return false;
    for (addrinfo* p = pList; p && p->ai_addr; p = p->ai_next) {
        // With a zero fallback, a result of another family counts as no address and the search
        // moves on to the next one.
        addr = ResultToIPv6(p, tagIPV6{});
        if (!IsNoAddress(addr))
            break;
    }
    freeaddrinfo(pList);
    return !IsNoAddress(addr);
}

bool GetLocalMachineMac(tagMAC& mac)
{
    memset(&mac, 0, sizeof(mac));
    // Looks at the first table entry only, whatever its type; GetLocalMachineUniMac is the one
    // that searches on.
    const tagADAPTERINFO* pAdapter = GetAdapterInfo(false, 0);
    if (pAdapter)
        mac = pAdapter->m_Mac;
    return !IsZeroMac(mac);
}

bool GetLocalMachineMacNetbeui(tagMAC& mac)
{
    memset(&mac, 0, sizeof(mac));
    return false;
}

// Always succeeds, in three steps: the first nonzero hardware address of a fitting adapter, then
// one computed from an Internet address, then a random one. After the last step, two calls can
// give different results.
bool GetLocalMachineUniMac(tagMAC& mac)
{
    for (int i = 0; const tagADAPTERINFO* p = GetAdapterInfo(false, i); ++i) {
        if ((p->m_nType == 6 || p->m_nType == 71) && !IsZeroMac(p->m_Mac)) {
            mac = p->m_Mac;
            return true;
        }
    }
    for (int i = 0; const tagADAPTERINFO* p = GetAdapterInfo(false, i); ++i) {
        if (p->m_nType != 23 && p->m_nType != 28)
            continue;
        for (int j = 0; j < p->m_nAddrCount; ++j) {
            const tagIPV6 addr = StringToIPv6(p->m_szAddr[j]);
            if (!IsInternetIPv6(addr))
                continue;
            mac = IPConvertFakeMac(IPConvert6To4(addr), 240);
            // A zero result is not accepted, so the search continues with the next address.
            if (!IsZeroMac(mac))
                return true;
        }
    }
    srand(GetMillSeconds());
    mac = IPConvertRandMac();
    return true;
}

bool GetLocalMachineMacWithIP(tagIPV6 addr, tagMAC& mac)
{
    memset(&mac, 0, sizeof(mac));
    int nType = 0;
    for (int i = 0; const tagADAPTERINFO* p = GetAdapterInfo(false, i); ++i) {
        for (int j = 0; j < p->m_nAddrCount; ++j) {
            // Compared in binary form, so the spelling of the address text does not matter.
            if (CompareIPv6(StringToIPv6(p->m_szAddr[j]), addr) == 0) {
                mac = p->m_Mac;
                nType = p->m_nType;
                break;
            }
        }
        // The inner break leaves only the address loop. An adapter that matched but has a zero
        // hardware address does not end the search, as another one may carry the same address.
        if (!IsZeroMac(mac))
            break;
    }
    if (IsZeroMac(mac) || nType == 23 || nType == 28) {
        memset(&mac, 0, sizeof(mac));
        return false;
    }
    return true;
}

// Prefers the adapter that holds the address and otherwise takes whatever GetLocalMachineUniMac
// finds or makes up, so mac is filled either way.
bool GetLocalMachineUniMacWithIP(tagIPV6 addr, tagMAC& mac)
{
    if (!GetLocalMachineMacWithIP(addr, mac))
        GetLocalMachineUniMac(mac);
    return true;
}

bool GetMachineId(char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize <= 0)
        return true;
    tagMAC mac{};
    GetLocalMachineUniMac(mac);
    char szMac[13];
    MacToString(mac, szMac, sizeof(szMac));
    char szHost[260] = {};
    if (gethostname(szHost, sizeof(szHost) - 1) != 0)
        szHost[0] = '\0';
    // A host named "box" gives "box#" and the hardware address; if the host name cannot be read,
    // the id begins with "#". The cut to 259 characters comes before the cut to the caller's
    // nSize.
    std::string id = std::string(szHost) + "#" + szMac;
    if (id.size() > 259)
        id.resize(259);
    CopyCut(lpszBuffer, size_t(nSize), id.c_str());
    return true;
}

bool IsLocalMachineIp(const char* lpszAddr)
{
    if (!lpszAddr)
        return false;
    const tagIPV6 addr = StringToIPv6(lpszAddr);
    if (!IsNoAddress(addr) && IsLoopbackIPv6(addr))
        return true;
    // Compared as text, so the caller must pass the address in the form IPv6ToString writes, which
    // is how the table stores it.
    for (int i = 0; const tagADAPTERINFO* p = GetAdapterInfo(false, i); ++i)
        for (int j = 0; j < p->m_nAddrCount; ++j)
            if (strcasecmp(p->m_szAddr[j], lpszAddr) == 0)
                return true;
    return false;
}

tagIPV6 LookupHostIp(const char* lpszHost, bool bResolve)
{
    const tagIPV6 parsed = StringToIPv6(lpszHost ? lpszHost : "");
    const tagIPV6 ones = AllOnes();
    // A literal address returns here without a name lookup. With bResolve false the parse result
    // is returned even when it is no address, so callers should test it with IsNoHostIp.
    if ((!IsNoAddress(parsed) && CompareIPv6(parsed, ones) != 0) || !bResolve)
        return parsed;
    if (!lpszHost || !*lpszHost)
        return ones;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* pList = nullptr;
    if (getaddrinfo(lpszHost, nullptr, &hints, &pList) != 0 || !pList)
        return ones;
    // Only the first result is used. For another family, parsed is returned, which at this point
    // is zero or all ones and therefore still means no address.
    const tagIPV6 result = pList->ai_addr ? ResultToIPv6(pList, parsed) : ones;
    freeaddrinfo(pList);
    return result;
}

// Recognises both values that LookupHostIp can return for no address. For ::1 the first byte
// clears bOnes and the last one clears bZero, so it counts as an address.
bool IsNoHostIp(const tagIPV6& addr)
{
    bool bZero = true, bOnes = true;
    for (BYTE b : addr.m_cbAddr) {
        bZero = bZero && b == 0;
        bOnes = bOnes && b == 0xFF;
    }
    return bZero || bOnes;
}

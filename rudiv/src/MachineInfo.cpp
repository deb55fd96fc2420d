/*
 * Collects what identifies the local machine and composes it into one text. InitMachineInfo clears
 * the record, fills in names, memory and system, then passes the adapter table to FillAdapterLists
 * through a callback. InitMachineGuid has to come later, because that clearing wipes the GUID too.
 * GetMachineInfo only reads the record and mixes in the caller's values.
 */
#include "rudiv/src/MachineInfo.h"

#include "clibmisc/mt.h"
#include "clibmiscadv/netadv.h"
#include "rorezavo/netaddr.h"
#include "rorezavo/safeformat.h"
#include "rorezavo/texttrim.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include <cinttypes>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

// Separators and quoting characters would break the ';'- and ','-joined texts the servers parse.
constexpr char kNameExclude[] = "~!@#$%?^&*(){}[]<>:,;|\\/'`\"";
// Unlike names, system texts keep '@', '*' and parentheses.
constexpr char kOsExclude[] = "~!#$%?^&{}[]<>:,;|\\/'`\"";

template <size_t N>
void CopyCleaned(char (&field)[N], const char* lpszSource, const char* lpszExclude)
{
    clibSafeSnprintf(field, int(N), "%s", lpszSource ? lpszSource : "");
    TrimExclude(TrimNonEnglish(field), lpszExclude);
}

// Appends ",item" (or the first item) while the list stays within its 259 characters.
template <size_t N>
void AppendListItem(char (&list)[N], const char* lpszItem)
{
    // The count stops at N - 1, so a size of at least 1 is left: a full list of 259 characters has
    // room for the terminator alone.
    const size_t used = strnlen(list, N - 1);
    clibSafeSnprintf(list + used, int(N - used), "%s%s", used ? "," : "", lpszItem);
}

} // namespace

void InitMachineInfo(tagMACHINEINFO& info)
{
    memset(&info, 0, sizeof info);
    char host[256] = {};
    // gethostname may leave a cut name unterminated; the zeroed last byte, kept out of the size,
    // ends it.
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    CopyCleaned(info.m_szComputerName, host, kNameExclude);
    struct passwd entry{};
    struct passwd* found = nullptr;
    char scratch[1024];
    // getpwuid_r also returns 0 when the user has no entry, hence the test of found. pw_name
    // points into scratch, so it is copied while scratch lives.
    CopyCleaned(info.m_szUserName,
                getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) == 0 && found ? found->pw_name : "",
                kNameExclude);
    char os[64] = {};
    GetOsVer(os, sizeof os);
    CopyCleaned(info.m_szOsName, os, kOsExclude);
    clibSafeSnprintf(info.m_szMemory, sizeof info.m_szMemory, "%" PRId64, GetMemTotal());
    FillAdapterLists(info, [](int nIndex) -> const tagADAPTERINFO* { return GetAdapterInfo(false, nIndex); });
}

void FillAdapterLists(tagMACHINEINFO& info, const AdapterAt& adapterAt)
{
    info.m_szMacList[0] = 0;
    info.m_szIpList[0] = 0;
    for (int i = 0;; ++i) {
        const tagADAPTERINFO* adapter = adapterAt(i);
        if (!adapter)
            break;
        if (!IsMachineAdapter(*adapter))
            continue;
        char mac[32] = {};
        // One byte is held back for the '*' appended below.
        MacToString(adapter->m_Mac, mac, sizeof mac - 1);
        if (adapter->m_nType != 6)
            strcat(mac, "*");
        AppendListItem(info.m_szMacList, mac);
        // An adapter without an address adds a MAC but no IP, so the two lists need not match by
        // position.
        if (adapter->m_nAddrCount > 0)
            AppendListItem(info.m_szIpList, adapter->m_szAddr[0]);
    }
}

void InitMachineGuid(tagMACHINEINFO& info, const char* lpszFolder)
{
    LoadMachineGuid(lpszFolder, info.m_szMachineGuid);
}

char* GetMachineInfo(const tagMACHINEINFO& info, char* lpszBuffer, int nSize, const char* lpszLocalAddr,
                     const char* lpszInternetAddr, const char* lpszValue3, const char* lpszValue4,
                     const char* lpszValue5, const char* lpszProxyHost, const char* lpszConnection)
{
    if (!lpszBuffer || nSize < 1)
        return lpszBuffer;
    auto text = [](const char* lpsz) { return lpsz ? lpsz : ""; };
    // m_szReserved8 has 3 bytes and may lack a terminator, so "%.3s" bounds the read. The IP list
    // precedes the MAC list, unlike in the record.
    clibSafeSnprintf(lpszBuffer, nSize, "%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%s;%.3s;%s;%s;%s;%s;%s;%s",
                     text(lpszLocalAddr), info.m_szComputerName, info.m_szUserName, info.m_szMemory,
                     info.m_szReserved1, info.m_szReserved4, info.m_szOsName, info.m_szIpList, info.m_szMacList,
                     info.m_szReserved2, info.m_szReserved3, info.m_szMachineGuid, text(lpszInternetAddr),
                     info.m_szReserved5, info.m_szReserved6, info.m_szReserved7, info.m_szReserved8,
                     info.m_szReserved9, text(lpszValue3), text(lpszValue4), text(lpszValue5), text(lpszProxyHost),
                     text(lpszConnection));
    return lpszBuffer;
}

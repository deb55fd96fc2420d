#pragma once
// The local machine and name look-ups: the operating-system name, a process-wide table of network adapters (built
// once on first use, up to 32 adapters of up to 3 addresses each), the machine's MAC chosen in several ways, a
// machine identifier text and the look-up every connect of the transport resolves servers with.
//
// Addresses are tagIPV6 records; "::" means no address and sixteen 0xFF bytes a failed look-up.

#include "rorezavo/collection/clibstr.h"
#include "rorezavo/netaddr.h"

#include <sys/socket.h>

#include <string>
#include <vector>

struct tagADAPTERINFO {
    int m_nType; // 24 for "lo" (any case), else 6; 71, 23 and 28 are recognised by the MAC rules
    char m_szName[128];
    char m_szDescription[128];
    tagMAC m_Mac; // all zero when the interface has none
    int m_nAddrCount;
    char m_szAddr[3][64];
};

// Where the adapter table comes from: the system's interface list, or a stand-in that tests install.
class INetInterfaceSource {
public:
    struct tagENTRY {
        std::string m_strName;
        bool m_bHasAddr;
        sockaddr_storage m_Addr;
    };
    virtual ~INetInterfaceSource() = default;
    // The interface list in the system's order; false when it cannot be read.
    virtual bool ListEntries(std::vector<tagENTRY>& entries) = 0;
    // The hardware address of the named interface; false (and zero) when it has none.
    virtual bool GetMac(const char* lpszName, tagMAC& mac) = 0;
};
// Null restores the system's own source. The table is rebuilt from the new source on its next build.
void SetNetInterfaceSource(INetInterfaceSource* pSource);

char* GetOsVer(char* lpszBuffer, int nSize);   // uname's system name
char* GetOsVerEx(char* lpszBuffer, int nSize); // uname's version
// The system name and "x64", then six empty texts.
void GetAdvSysInfo(TClibStr& strOs, TClibStr& strArch, TClibStr& str3, TClibStr& str4, TClibStr& str5,
                   TClibStr& str6, TClibStr& str7, TClibStr& str8);
// The record at the index, null outside the table. The first call builds the table, and so does a rebuild; a
// rebuild rewrites records that other threads may be reading, so only a single-threaded caller asks for one.
tagADAPTERINFO* GetAdapterInfo(bool bRebuild, int nIndex);
bool GetLocalMachineIp(tagIPV6& addr);
bool GetLocalMachineMac(tagMAC& mac);
bool GetLocalMachineMacNetbeui(tagMAC& mac);
bool GetLocalMachineUniMac(tagMAC& mac); // never fails: a random MAC when nothing better exists
bool GetLocalMachineMacWithIP(tagIPV6 addr, tagMAC& mac);
bool GetLocalMachineUniMacWithIP(tagIPV6 addr, tagMAC& mac);
bool GetMachineId(char* lpszBuffer, int nSize); // host name, "#", the MAC's 12 digits
bool IsLocalMachineIp(const char* lpszAddr);
// A literal address is returned as it is; a name is resolved when asked to (all-ones when that fails).
tagIPV6 LookupHostIp(const char* lpszHost, bool bResolve);
// True for "::" and for a failed look-up: nothing to connect to.
bool IsNoHostIp(const tagIPV6& addr);

#pragma once
// The engine's machine-information record: who logs in from which machine, filled once per engine and composed
// by every client into the 23-field text of its login requests.

#include <functional>

struct tagADAPTERINFO;

struct tagMACHINEINFO
{
    char m_szComputerName[64];
    char m_szUserName[64];
    char m_szReserved1[64];
    char m_szMemory[64]; // total memory in MiB, decimal
    char m_szOsName[64];
    char m_szMacList[260];
    char m_szIpList[260];
    char m_szReserved2[260];
    char m_szReserved3[32];
    char m_szReserved4[64];
    char m_szMachineGuid[64];
    char m_szReserved5[128];
    char m_szReserved6[128];
    char m_szReserved7[128];
    char m_szReserved8[3];
    char m_szReserved9[32];
};

// The adapter at an index, null past the last one.
using AdapterAt = std::function<const tagADAPTERINFO*(int)>;

// Fills the record from this machine (names, memory, system, the system's adapter table); the GUID stays empty
// until InitMachineGuid.
void InitMachineInfo(tagMACHINEINFO& info);
// The MAC and IP lists from the qualifying adapters: dial-up, loopback and serial links and virtual or tunnel
// adapters are left out, and a MAC of any type but Ethernet gets a '*'.
void FillAdapterLists(tagMACHINEINFO& info, const AdapterAt& adapterAt);
// The GUID of "system.uid" in the folder (with its trailing separator), made and written when missing.
void InitMachineGuid(tagMACHINEINFO& info, const char* lpszFolder);

// The 23 ';'-separated places of the login text, cut to the buffer's size and terminated. The caller gives its
// local and internet addresses, three empty values, the proxy host and the connection text.
char* GetMachineInfo(const tagMACHINEINFO& info, char* lpszBuffer, int nSize, const char* lpszLocalAddr,
                     const char* lpszInternetAddr, const char* lpszValue3, const char* lpszValue4,
                     const char* lpszValue5, const char* lpszProxyHost, const char* lpszConnection);

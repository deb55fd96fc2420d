// The adapter table from a stand-in interface list and from the machine itself, the MAC rules, the machine
// identifier and the name look-up.

#include "clibmiscadv/netadv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Tests an adapter table, the MAC and machine-identifier functions that read it, and host name
// look-up. A scripted interface list goes in through SetNetInterfaceSource, GetAdapterInfo(true,
// 0) builds the table from it, and later calls with false read that table by index. The table and
// the source pointer outlive a single test, so the fixture puts both back in TearDown. The
// remaining tests run against the real machine.
class FakeSource : public INetInterfaceSource {
public:
    void Add(const std::string& strName, const char* lpszAddr)
    {
        tagENTRY entry{};
        entry.m_strName = strName;
        entry.m_bHasAddr = lpszAddr != nullptr;
        // A colon marks the text as IPv6, since dotted IPv4 text has none. With a null address the
        // family stays 0 from the value-initialisation above.
        if (lpszAddr && strchr(lpszAddr, ':')) {
            auto* p = reinterpret_cast<sockaddr_in6*>(&entry.m_Addr);
            p->sin6_family = AF_INET6;
            inet_pton(AF_INET6, lpszAddr, &p->sin6_addr);
        } else if (lpszAddr) {
            auto* p = reinterpret_cast<sockaddr_in*>(&entry.m_Addr);
            p->sin_family = AF_INET;
            inet_pton(AF_INET, lpszAddr, &p->sin_addr);
        }
        m_entries.push_back(entry);
    }
    void AddPacketEntry(const std::string& strName)
    {
        tagENTRY entry{};
        entry.m_strName = strName;
        entry.m_bHasAddr = true;
        entry.m_Addr.ss_family = AF_PACKET;
        m_entries.push_back(entry);
    }
    bool ListEntries(std::vector<tagENTRY>& entries) override
    {
        entries = m_entries;
        return true;
    }
    bool GetMac(const char* lpszName, tagMAC& mac) override
    {
        // Cleared before the search, so a name without a MAC returns false with zero bytes.
        memset(&mac, 0, sizeof(mac));
        auto it = m_macs.find(lpszName);
        if (it == m_macs.end())
            return false;
        mac = StringToMac(it->second.c_str());
        return true;
    }

    // Order matters: an adapter's index in the table follows the first usable entry with its name.
    std::vector<tagENTRY> m_entries;
    // MAC as 12 hex digits by interface name. A missing name makes GetMac fail, while
    // "000000000000" makes it succeed with a zero MAC; the tests use both.
    std::map<std::string, std::string> m_macs;
};

std::string MacText(const tagMAC& mac)
{
    // 12 hex digits and the terminator. The std::string result copies the text before this buffer
    // goes away.
    char sz[13];
    return MacToString(mac, sz, sizeof(sz));
}

class AdapterTableTest : public ::testing::Test {
protected:
    // Call it after the entries and MACs are added, because the table is built here.
    void Install()
    {
        SetNetInterfaceSource(&m_source);
        GetAdapterInfo(true, 0);
    }
    void TearDown() override
    {
        // Must happen before m_source is destroyed, or the installed pointer would dangle. The
        // rebuild after it removes the scripted adapters for later tests.
        SetNetInterfaceSource(nullptr);
        GetAdapterInfo(true, 0);
    }
    FakeSource m_source;
};

} // namespace

TEST_F(AdapterTableTest, KeepsThreeAddressesPerAdapterAndThirtyTwoAdapters)
{
    m_source.Add("eth0", "fe80::1");
    m_source.AddPacketEntry("eth0"); // neither IPv4 nor IPv6: skipped
    m_source.Add("eth0", "10.0.0.5");
    m_source.Add("eth0", "FE80::1"); // the same address again
    m_source.Add("eth0", "2001:db8::7");
    m_source.Add("eth0", "10.0.0.6"); // a fourth address
    m_source.Add("LO", "127.0.0.1");
    m_source.Add("lo0", "127.0.0.2");
    m_source.Add("noaddr", nullptr);
    // 29 names, if3 to if31, which with eth0, LO and lo0 make exactly 32 adapters. "noaddr" takes
    // no slot, so if3 lands at index 3.
    for (int i = 3; i < 32; ++i)
        m_source.Add("if" + std::to_string(i), ("192.168.1." + std::to_string(i)).c_str());
    m_source.Add("if32", "192.168.2.1"); // the 33rd
    m_source.Add("eth0", "10.0.0.7");   // still ignored: eth0 is full
    m_source.m_macs["eth0"] = "0011223344AA";
    Install();

    const tagADAPTERINFO* p = GetAdapterInfo(false, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->m_szName, "eth0");
    EXPECT_STREQ(p->m_szDescription, "eth0");
    EXPECT_EQ(p->m_nType, 6);
    EXPECT_EQ(MacText(p->m_Mac), "0011223344AA");
    ASSERT_EQ(p->m_nAddrCount, 3);
    EXPECT_STREQ(p->m_szAddr[0], "fe80::1");
    EXPECT_STREQ(p->m_szAddr[1], "10.0.0.5");
    EXPECT_STREQ(p->m_szAddr[2], "2001:db8::7");

    struct Case {
        int nIndex;
        const char* lpszName;
        // 24 is expected for "LO" but 6 for "lo0": the whole name has to match, in either case,
        // not just its start.
        int nType;
    } cases[] = {{1, "LO", 24}, {2, "lo0", 6}, {3, "if3", 6}, {31, "if31", 6}};
    for (const Case& test : cases) {
        p = GetAdapterInfo(false, test.nIndex);
        ASSERT_NE(p, nullptr) << test.nIndex;
        EXPECT_STREQ(p->m_szName, test.lpszName);
        EXPECT_EQ(p->m_nType, test.nType) << test.lpszName;
        EXPECT_EQ(MacText(p->m_Mac), "000000000000");
    }
    EXPECT_EQ(GetAdapterInfo(false, 32), nullptr);
    EXPECT_EQ(GetAdapterInfo(false, -1), nullptr);
    EXPECT_FALSE(IsLocalMachineIp("192.168.2.1"));
    EXPECT_TRUE(IsLocalMachineIp("192.168.1.31"));
    // Stored as "2001:db8::7", so letter case must not affect the match.
    EXPECT_TRUE(IsLocalMachineIp("2001:DB8::7"));
    EXPECT_TRUE(IsLocalMachineIp("127.0.0.1"));
    EXPECT_FALSE(IsLocalMachineIp("::"));
    EXPECT_FALSE(IsLocalMachineIp("10.0.0.6"));
}

TEST_F(AdapterTableTest, MacRulesFollowTheTable)
{
    m_source.Add("lo", "127.0.0.1");
    m_source.Add("wlan0", "10.1.1.1");
    m_source.Add("eth1", "10.2.2.2");
    m_source.m_macs["wlan0"] = "000000000000";
    m_source.m_macs["eth1"] = "A1B2C3D4E5F6";
    Install();

    tagMAC mac{};
    // Adapter 0 is the loopback without a MAC.
    EXPECT_FALSE(GetLocalMachineMac(mac));
    EXPECT_EQ(MacText(mac), "000000000000");
    EXPECT_FALSE(GetLocalMachineMacNetbeui(mac));
    // Goes past lo, which has no MAC, and wlan0, whose MAC is zero, to eth1.
    EXPECT_TRUE(GetLocalMachineUniMac(mac));
    EXPECT_EQ(MacText(mac), "A1B2C3D4E5F6");
    EXPECT_TRUE(GetLocalMachineMacWithIP(StringToIPv6("10.2.2.2"), mac));
    EXPECT_EQ(MacText(mac), "A1B2C3D4E5F6");
    EXPECT_FALSE(GetLocalMachineMacWithIP(StringToIPv6("10.1.1.1"), mac)); // its MAC is zero
    EXPECT_FALSE(GetLocalMachineMacWithIP(StringToIPv6("10.9.9.9"), mac));
    // The buffer held eth1's MAC before the two failed calls, so this shows that failure clears
    // it.
    EXPECT_EQ(MacText(mac), "000000000000");
    // No adapter has this address; unlike the call above, this one falls back to the first
    // non-zero MAC.
    EXPECT_TRUE(GetLocalMachineUniMacWithIP(StringToIPv6("10.9.9.9"), mac));
    EXPECT_EQ(MacText(mac), "A1B2C3D4E5F6");

    char szHost[260] = {};
    // One byte is held back from the zeroed buffer, so the name stays terminated even if it fills
    // the rest.
    gethostname(szHost, sizeof(szHost) - 1);
    const std::string full = std::string(szHost) + "#A1B2C3D4E5F6";
    char szId[300];
    EXPECT_TRUE(GetMachineId(szId, sizeof(szId)));
    EXPECT_EQ(szId, full);
    char szShort[10];
    EXPECT_TRUE(GetMachineId(szShort, sizeof(szShort)));
    // Ten bytes hold 9 characters and the terminator; a cut identifier still counts as success.
    EXPECT_EQ(std::string(szShort), full.substr(0, 9));
}

TEST_F(AdapterTableTest, WithoutAnyMacTheMachineGetsARandomOne)
{
    m_source.Add("eth0", "10.0.0.1");
    Install();
    tagMAC mac{};
    EXPECT_TRUE(GetLocalMachineUniMac(mac));
    // Only the first two bytes are fixed, so the others are not compared.
    EXPECT_EQ(mac.m_cbAddr[0], 0xFF);
    EXPECT_EQ(mac.m_cbAddr[1], 0xE0);
}

TEST(AdapterTable, TheMachinesOwnLoopbackIsListed)
{
    bool bFound = false;
    // Rebuilds on the first pass only, then reads on until the null past the last adapter.
    for (int i = 0; const tagADAPTERINFO* p = GetAdapterInfo(i == 0, i); ++i) {
        if (strcmp(p->m_szName, "lo") != 0)
            continue;
        bFound = true;
        EXPECT_EQ(p->m_nType, 24);
        ASSERT_GE(p->m_nAddrCount, 1);
        EXPECT_STREQ(p->m_szAddr[0], "127.0.0.1");
    }
    EXPECT_TRUE(bFound);
}

TEST(HostInfo, SystemNamesComeFromUname)
{
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    char sz[256];
    EXPECT_STREQ(GetOsVer(sz, sizeof(sz)), names.sysname);
    EXPECT_STREQ(GetOsVerEx(sz, sizeof(sz)), names.version);
    // Size 3 leaves room for two characters and the terminator, so "Linux" would give "Li".
    EXPECT_STREQ(GetOsVer(sz, 3), std::string(names.sysname).substr(0, 2).c_str());
    // A marker to show that size 0 writes nothing, not even a terminator.
    sz[0] = 'x';
    GetOsVer(sz, 0);
    EXPECT_EQ(sz[0], 'x');
    // c and h start filled, so the checks below prove they are emptied and not merely left alone.
    TClibStr a, b, c("c"), d, e, f, g, h("h");
    GetAdvSysInfo(a, b, c, d, e, f, g, h);
    EXPECT_STREQ(a, names.sysname);
    EXPECT_STREQ(b, "x64");
    EXPECT_STREQ(c, "");
    EXPECT_STREQ(h, "");
}

TEST(HostInfo, LookupTakesLiteralsAsTheyAreAndResolvesNamesWhenAsked)
{
    auto text = [](const tagIPV6& addr) {
        char sz[64];
        return std::string(IPv6ToString(addr, sz, sizeof(sz)));
    };
    // All 0xFF bytes are the result for a failed look-up, distinct from "::", which means a name
    // was not resolved because bResolve was false.
    tagIPV6 ones;
    memset(ones.m_cbAddr, 0xFF, sizeof(ones.m_cbAddr));
    struct Case {
        const char* lpszHost;
        bool bResolve;
        const char* lpszWanted;
    } cases[] = {
        {"10.1.2.3", true, "10.1.2.3"}, {"10.1.2.3", false, "10.1.2.3"}, {"::1", true, "::1"},
        {"a.b", false, "::"},           {"localhost", false, "::"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(CompareIPv6(LookupHostIp(test.lpszHost, test.bResolve), StringToIPv6(test.lpszWanted)), 0)
            << test.lpszHost << " gave " << text(LookupHostIp(test.lpszHost, test.bResolve));
    // "a.b" is no literal (two parts), so it goes to the resolver, which knows no such name.
    EXPECT_EQ(CompareIPv6(LookupHostIp("a.b", true), ones), 0);
    EXPECT_EQ(CompareIPv6(LookupHostIp("", true), ones), 0);
    // May come back as IPv4 or IPv6 depending on the machine, so only the loopback property is
    // checked.
    const tagIPV6 local = LookupHostIp("localhost", true);
    EXPECT_TRUE(IsLoopbackIPv6(local)) << text(local);
}

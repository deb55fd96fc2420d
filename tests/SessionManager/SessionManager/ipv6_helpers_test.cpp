// The IPv6 helpers over stand-in name servers and interfaces, and the real resolver for literals.
#include "SessionManager/SessionManager/Ipv6Helpers.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

// The tests steer the helpers through these globals: they fill the two lists, Servers and
// Interfaces hand out copies of them, and g_interfaceCalls counts how often the interfaces were
// listed. Only the counter is reset before each test; the lists keep their last contents, so a
// test sets the ones it depends on.
std::vector<std::string> g_servers;
std::vector<Ipv6Sources::Address> g_interfaces;
int g_interfaceCalls = 0;

std::vector<std::string> Servers()
{
    return g_servers;
}
std::vector<Ipv6Sources::Address> Interfaces()
{
    ++g_interfaceCalls;
    return g_interfaces;
}

class Ipv6Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_interfaceCalls = 0;
        SetIpv6Sources({Servers, Interfaces});
    }
    void TearDown() override { SetIpv6Sources({}); }
};

TEST_F(Ipv6Test, InterfacesCountOnlyUpNonLoopbackGlobalIpv6)
{
    const unsigned up = IFF_UP, loop = IFF_UP | IFF_LOOPBACK;
    struct Case {
        std::vector<Ipv6Sources::Address> list;
        bool ipv6;
    };
    // Each single-entry case breaks one condition, such as flags 0 for an interface that is down.
    // The last case shows that an IPv4 entry in front does not hide a usable IPv6 one.
    const Case cases[] = {
        {{}, false},
        {{{"eth0", up, AF_INET, "10.0.0.2"}}, false},
        {{{"eth0", up, AF_INET6, "fe80::1"}}, false},
        {{{"lo", loop, AF_INET6, "::1"}}, false},
        {{{"eth0", 0, AF_INET6, "2001:db8::5"}}, false},
        {{{"eth0", up, AF_INET6, ""}}, false},
        {{{"eth0", up, AF_INET, "10.0.0.2"}, {"wlan0", up, AF_INET6, "2001:db8::5"}}, true},
    };
    for (const Case& c : cases) {
        g_interfaces = c.list;
        EXPECT_EQ(isIpv6NetWorkByInterFace(), c.ipv6) << c.list.size();
    }
}

TEST_F(Ipv6Test, Ipv6NetworkNeedsAnIpv6NameServerFirst)
{
    g_interfaces = {{"wlan0", IFF_UP, AF_INET6, "2001:db8::5"}};
    g_servers = {"192.168.1.1"};
    EXPECT_FALSE(isIpv6NetWork());
    // The listed interface would qualify, so a count of 0 proves the name servers are checked
    // first.
    EXPECT_EQ(g_interfaceCalls, 0) << "the interfaces are not listed for IPv4 name servers";
    g_servers = {"192.168.1.1", "2001:db8::53"};
    EXPECT_TRUE(isIpv6NetWork());
    // The IPv6 name server stays in place; the link-local address alone turns the answer to false.
    g_interfaces = {{"wlan0", IFF_UP, AF_INET6, "fe80::5"}};
    EXPECT_FALSE(isIpv6NetWork());
}

TEST(Ipv6HelpersTest, AddressOfALiteralAndThePrefix)
{
    EXPECT_EQ(getIPV6(nullptr), nullptr);
    char* lpszAddress = getIPV6("127.0.0.1");
    ASSERT_NE(lpszAddress, nullptr);
    EXPECT_STREQ(lpszAddress, "127.0.0.1") << "an IPv4 network gives the literal back";
    // The caller owns the returned string and releases it with free, not delete.
    free(lpszAddress);
    EXPECT_EQ(getIPV6("no-such-host.invalid"), nullptr);

    // The prefix runs up to and including "::"; text without "::" gives an empty string, even when
    // it has a colon, as "a:b" does.
    EXPECT_EQ(Ipv6PrefixOf("64:ff9b::c000:221"), "64:ff9b::");
    EXPECT_EQ(Ipv6PrefixOf("2001:db8:64::c000:221"), "2001:db8:64::");
    EXPECT_EQ(Ipv6PrefixOf("127.0.0.1"), "");
    EXPECT_EQ(Ipv6PrefixOf("a:b"), "");
}

TEST(Ipv6HelpersTest, SystemSourcesAnswerWithoutFailing)
{
    // Whatever this machine has, the system's own sources give well-formed answers.
    for (const std::string& server : SystemNameServers())
        EXPECT_FALSE(server.empty());
    for (const Ipv6Sources::Address& addr : SystemInterfaces())
        EXPECT_TRUE(addr.family == AF_INET || addr.family == AF_INET6);
}

} // namespace

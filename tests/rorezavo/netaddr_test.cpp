/*
 * Checks text parsing, printing, masking, arithmetic, classification and socket conversion of
 * addresses, mostly by comparing results as text. Short helpers read a literal into a record and
 * print a record back, so many expectations pass through both the reader and the writer. A mistake
 * shared by those two could cancel out, which is why the IPv6 tests also compare records with what
 * inet_pton makes of a text. An all-zero address is what the readers give for text they refuse.
 * The last test uses child processes and a pipe, because its subject is what differs between
 * processes.
 */
#include "rorezavo/netaddr.h"

#include "rorezavo/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace {

// The text is copied into the returned string while the local buffer still exists. The longest
// dotted form has 15 characters, so 32 bytes do not cut it.
std::string Text4(const tagIPV4& addr)
{
    char buffer[32];
    return IPv4ToString(addr, buffer, sizeof buffer);
}

std::string Text6(const tagIPV6& addr)
{
    // Eight groups of four digits and seven colons make 39 characters, so the output is not
    // shortened here.
    char buffer[64];
    return IPv6ToString(addr, buffer, sizeof buffer);
}

tagIPV4 V4(const char* text)
{
    return StringToIPv4(text);
}

tagIPV6 V6(const char* text)
{
    return StringToIPv6(text);
}

// The platform's reading of an IPv6 text, as an oracle.
tagIPV6 Platform6(const char* text)
{
    // Zeroed first, because a failed EXPECT_EQ does not stop the function and the record is
    // returned either way. inet_pton writes 16 bytes in network order, so comparing with this
    // record also pins the byte order of m_cbAddr.
    tagIPV6 addr{};
    EXPECT_EQ(inet_pton(AF_INET6, text, addr.m_cbAddr), 1) << text;
    return addr;
}

} // namespace

TEST(NetAddr, ParsesUrls)
{
    const struct {
        const char* url;
        const char* protocol;
        const char* host;
        WORD port;
        const char* directory;
        const char* path;
        const char* file;
        const char* fragment;
        bool hasUser;
        const char* user;
        const char* password;
    } cases[] = {
        {"HTTP://Srv:8080/a/b/c.htm?x=1#top", "http://", "Srv", 8080, "/a/b/", "/a/b/c.htm?x=1", "c.htm?x=1", "#top",
         false, "", ""},
        {"srv", "http://", "srv", 80, "", "/", "", "", false, "", ""},
        {"socks://h", "socks://", "h", 1080, "", "/", "", "", false, "", ""},
        {"https://h:0/", "https://", "h", 443, "/", "/", "", "", false, "", ""},
        {"ftp://h:2121", "ftp://", "h", 2121, "", "/", "", "", false, "", ""},
        {"\t ftp://tom:secret@h/d/f.txt \t", "ftp://", "h", 21, "/d/", "/d/f.txt", "f.txt", "", true, "tom",
         "secret"},
        {"http://:pw@h/", "http://", "h", 80, "/", "/", "", "", true, ":pw", ""},
        {"http://h/a?p=/x", "http://", "h", 80, "/a?p=/", "/a?p=/x", "x", "", false, "", ""},
        {"http://h#frag/x", "http://", "h#frag", 80, "/", "/x", "x", "", false, "", ""},
        {"http://h/path@x/y", "http://", "x", 80, "/", "/y", "y", "", true, "h/path", ""}, // an @ in the path
        {"http://h:99999/", "http://", "h", 34463, "/", "/", "", "", false, "", ""},
    };
    for (const auto& c : cases) {
        char protocol[128], host[128], directory[128], path[128], file[128], fragment[128], user[128],
            password[128];
        WORD port = 0;
        // Starts as the opposite of the expected value, so a parser that leaves the flag alone
        // fails the row.
        bool hasUser = !c.hasUser;
        // The text buffers start without a value, so a failed parse has to end the test before
        // they are compared.
        ASSERT_EQ(ParseURLEx(c.url, protocol, host, port, directory, path, file, fragment, hasUser, user, password),
                  0);
        EXPECT_STREQ(protocol, c.protocol) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(directory, c.directory) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
        EXPECT_STREQ(file, c.file) << c.url;
        EXPECT_STREQ(fragment, c.fragment) << c.url;
        EXPECT_EQ(hasUser, c.hasUser) << c.url;
        EXPECT_STREQ(user, c.user) << c.url;
        EXPECT_STREQ(password, c.password) << c.url;
    }
    WORD port = 0;
    bool hasUser = false;
    // The text outputs are null as well, so the -1 has to be returned before anything is written
    // through them.
    EXPECT_EQ(ParseURLEx(nullptr, nullptr, nullptr, port, nullptr, nullptr, nullptr, nullptr, hasUser, nullptr,
                         nullptr),
              -1);
    char protocol[32];
    // Leading space is skipped and the protocol is lowered, with "://" kept as part of the result.
    EXPECT_EQ(ParseProtocol(" HTTPS://x", protocol), 0);
    EXPECT_STREQ(protocol, "https://");

    EXPECT_TRUE(IsUrl("  Https://x  "));
    // A protocol with nothing behind it is enough; no host is required.
    EXPECT_TRUE(IsUrl("ftp://"));
    EXPECT_FALSE(IsUrl("\thttp://x")); // only spaces are stripped here
    EXPECT_FALSE(IsUrl("www.example"));
    EXPECT_FALSE(IsUrl(nullptr));
}

TEST(NetAddr, IPv4TextsAndSubnets)
{
    EXPECT_EQ(Text4(V4("1.2.3")), "0.0.0.0");
    EXPECT_EQ(Text4(V4("1.2.3.4.5")), "0.0.0.0");
    EXPECT_EQ(Text4(V4(" 1 . 2\t.3 .4 ")), "1.2.3.4");
    // Each part keeps its low eight bits: 300 - 256 = 44. In the next line an empty part and one
    // without digits both read as 0.
    EXPECT_EQ(Text4(V4("1.2.3.300")), "1.2.3.44");
    EXPECT_EQ(Text4(V4("1..3.x")), "1.0.3.0");
    EXPECT_EQ(Text4(V4(nullptr)), "0.0.0.0");
    char buffer[32];
    EXPECT_STREQ(IPv4ToCommaString(V4("10.0.0.1"), buffer, sizeof buffer), "10,0,0,1");
    // A size of 8 leaves seven characters and the terminator, which is exactly "100.100".
    EXPECT_STREQ(IPv4ToString(V4("100.100.100.100"), buffer, 8), "100.100");

    // A "*" gives a zero byte in both address and mask. With a prefix, only the byte in which it
    // ends is cut: /12 is 8 + 4 bits, so the second byte is masked with 240 and 1 becomes 0, while
    // the 2.3 behind it stays. A prefix of 0 leaves the address as it was, and 40 is limited to
    // 32.
    const struct {
        const char* text;
        const char* addr;
        const char* mask;
        const char* printed;
    } subnets[] = {
        {"192.168.*.*", "192.168.0.0", "255.255.0.0", "192.168.0.0/16"},
        {"10.1.2.3/12", "10.0.2.3", "255.240.0.0", "10.0.2.3/12"},
        {"10.1.2.3/0", "10.1.2.3", "0.0.0.0", "10.1.2.3/0"},
        {"10.1.2.3/40", "10.1.2.3", "255.255.255.255", "10.1.2.3/32"},
        {"10.1.2.255/31", "10.1.2.254", "255.255.255.254", "10.1.2.254/31"},
        {"10..5", "10.0.5.0", "255.0.255.0", "10.0.5.0/8"}, // counting stops at the first zero byte
    };
    for (const auto& s : subnets) {
        tagIPV4 addr{};
        tagIPV4 mask{};
        StringToSubNetIPv4(s.text, addr, mask);
        EXPECT_EQ(Text4(addr), s.addr) << s.text;
        EXPECT_EQ(Text4(mask), s.mask) << s.text;
        // The printed prefix is worked out from the mask alone, so /40 comes back as /32.
        EXPECT_STREQ(SubNetIPv4ToString(addr, mask, buffer, sizeof buffer), s.printed) << s.text;
    }
    EXPECT_STREQ(SubNetIPv4ToString(V4("192.168.1.0"), V4("255.255.255.0"), buffer, sizeof buffer),
                 "192.168.1.0/24");
    // Here the mask applies to each byte, unlike the cut made while reading a prefix: 77 & 240 =
    // 64 and 9 & 0 = 0.
    EXPECT_EQ(Text4(MaskIPv4(V4("192.168.77.9"), V4("255.255.240.0"))), "192.168.64.0");
}

TEST(NetAddr, IPv4Arithmetic)
{
    int carry = 0;
    // The carry leaves the top byte, so the sum wraps to zero and the carry is reported as 1.
    EXPECT_EQ(Text4(AddIPv4(V4("255.255.255.255"), V4("0.0.0.1"), carry)), "0.0.0.0");
    EXPECT_EQ(carry, 1);
    // Subtraction reports the carry the other way round from a borrow: 0 when the result wrapped
    // below zero, as here, and 1 when it did not, as in the IPv6 test below.
    EXPECT_EQ(Text4(SubIPv4(V4("0.0.0.0"), V4("0.0.0.1"), carry)), "255.255.255.255");
    EXPECT_EQ(carry, 0);
    // 200 + 100 = 300, which leaves 44 in the last byte and carries 1 into the third.
    EXPECT_EQ(Text4(AddIPv4(V4("10.0.0.200"), V4("0.0.0.100"), carry)), "10.0.1.44");
    EXPECT_EQ(carry, 0);

    EXPECT_EQ(Text4(SpanToIPv4(V4("10.0.0.0"), 255)), "10.0.0.255");
    EXPECT_EQ(Text4(SpanToIPv4(V4("10.0.0.0"), 256)), "10.0.1.0");
    EXPECT_EQ(Text4(SpanToIPv4(V4("10.0.1.0"), -1)), "10.0.0.255");
    // The smallest int cannot be negated within an int, so it is worth its own row. Modulo 2^32, 0
    // - 2^31 is 0x80000000, or 128.0.0.0.
    EXPECT_EQ(Text4(SpanToIPv4(V4("0.0.0.0"), -2147483647 - 1)), "128.0.0.0");
    EXPECT_EQ(Text4(SpanToIPv4(V4("255.255.255.255"), 1)), "0.0.0.0");

    EXPECT_EQ(SpanBetweenIPv4(V4("10.0.1.0"), V4("10.0.0.255")), 1);
    EXPECT_EQ(SpanBetweenIPv4(V4("10.0.0.255"), V4("10.0.1.0")), -1);
    // The distance is 2^24, which would fit an int, yet the result is pinned to the largest int,
    // and to the smallest one with the operands swapped. The largest exact distance tested is
    // 16777215, two lines down.
    EXPECT_EQ(SpanBetweenIPv4(V4("11.0.0.0"), V4("10.0.0.0")), 2147483647);
    EXPECT_EQ(SpanBetweenIPv4(V4("10.0.0.0"), V4("11.0.0.0")), -2147483647 - 1);
    EXPECT_EQ(SpanBetweenIPv4(V4("10.255.255.255"), V4("10.0.0.0")), 16777215);
    EXPECT_EQ(SpanBetweenIPv4(V4("1.2.3.4"), V4("1.2.3.4")), 0);

    EXPECT_EQ(CompareIPv4(V4("1.2.3.4"), V4("1.2.3.4")), 0);
    EXPECT_LT(CompareIPv4(V4("1.2.3.4"), V4("1.3.0.0")), 0);
    // The result is the difference of the bytes, 9 - 1 = 8, and not just 1, so callers should test
    // its sign only.
    EXPECT_EQ(CompareIPv4(V4("9.0.0.0"), V4("1.0.0.0")), 8);
}

TEST(NetAddr, AddressClasses)
{
    const struct {
        const char* text;
        bool loopback;
        bool broadcast;
        bool ethernet;
        bool internet;
    } cases[] = {
        {"127.0.0.1", true, false, false, false},   {"8.8.8.8", false, false, false, true},
        {"8.8.8.255", false, true, false, false},   {"172.32.0.1", false, false, false, true},
        {"172.16.0.1", false, false, true, false},  {"172.31.255.1", false, false, true, false},
        {"169.1.2.3", false, false, true, false},   {"192.168.0.1", false, false, true, false},
        {"10.9.9.9", false, false, true, false},    {"0.0.0.0", false, false, false, false},
        {"192.169.0.1", false, false, false, true},
    };
    for (const auto& c : cases) {
        const tagIPV4 addr = V4(c.text);
        EXPECT_EQ(IsLoopbackIPv4(addr), c.loopback) << c.text;
        EXPECT_EQ(IsBoardcastIPv4(addr), c.broadcast) << c.text;
        EXPECT_EQ(IsEthernetIPv4(addr), c.ethernet) << c.text;
        EXPECT_EQ(IsInternetIPv4(addr), c.internet) << c.text;
        // The IPv4 form of an IPv6 record answers the same.
        const tagIPV6 mapped = IPConvert4To6(addr);
        EXPECT_EQ(IsLoopbackIPv6(mapped), c.loopback) << c.text;
        EXPECT_EQ(IsBoardcastIPv6(mapped), c.broadcast) << c.text;
        EXPECT_EQ(IsEthernetIPv6(mapped), c.ethernet) << c.text;
        EXPECT_EQ(IsInternetIPv6(mapped), c.internet) << c.text;
    }
    EXPECT_TRUE(IsLoopbackIPv6(V6("::1")));
    // The range is decided by the first ten bits: 0x80 and 0xbf both give 0x80 under the mask
    // 0xc0, while 0x7f gives 0x40 and falls outside.
    EXPECT_TRUE(IsEthernetIPv6(V6("fe80::1")));
    EXPECT_TRUE(IsEthernetIPv6(V6("febf::1")));
    EXPECT_FALSE(IsEthernetIPv6(V6("fe7f::1")));
    EXPECT_FALSE(IsInternetIPv6(V6("fe80::1")));
    EXPECT_TRUE(IsInternetIPv6(V6("2001:db8::1")));
    // A last byte of 255 means broadcast only for records in IPv4 form.
    EXPECT_FALSE(IsBoardcastIPv6(V6("2001:db8::ff")));
    EXPECT_FALSE(IsLoopbackIPv6(V6("2001:db8::1")));
}

TEST(NetAddr, IPv6Texts)
{
    // The longest run of zero groups becomes "::", so "0:0:0:0:1:0:0:1" shortens the four at the
    // front and writes the other two out. Leading zeros are dropped and digits are lowered.
    const struct {
        const char* text;
        const char* canonical; // what IPv6ToString writes
    } cases[] = {
        {"2001:0db8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
        {"fe80:0:0:0:0:0:0:5", "fe80::5"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"1::2", "1::2"},
        {"fe80::1:2", "fe80::1:2"},
        {"0:0:1:0:0:0:0:1", "0:0:1::1"},
        {"0:0:0:0:1:0:0:1", "::1:0:0:1"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:0:2:0:3:0:4:0", "1::2:0:3:0:4:0"}, // the first of equal runs, even a run of one
        {"ABCD:EF01::", "abcd:ef01::"},
    };
    for (const auto& c : cases) {
        const tagIPV6 addr = V6(c.text);
        EXPECT_EQ(CompareIPv6(addr, Platform6(c.text)), 0) << c.text;
        EXPECT_EQ(Text6(addr), c.canonical) << c.text;
        EXPECT_EQ(CompareIPv6(V6(Text6(addr).c_str()), addr), 0) << c.text; // reads back
    }
    // Records in IPv4 form are printed dotted, which is why "::1" is checked here and not in the
    // table above.
    EXPECT_EQ(Text6(V6("::1")), "127.0.0.1");
    EXPECT_EQ(Text6(V6("::")), "0.0.0.0");
    EXPECT_EQ(Text6(V6("1.2.3.4")), "1.2.3.4");
    // A dotted text fills the last four bytes and leaves the twelve before them zero.
    EXPECT_EQ(CompareIPv6(V6("1.2.3.4"), Platform6("::1.2.3.4")), 0);
    EXPECT_EQ(Text6(V6("1:2:3:4:5:6:7:8:9")), "0.0.0.0");
    EXPECT_EQ(Text6(V6("nonsense")), "0.0.0.0");
    EXPECT_EQ(Text6(V6(" 2001 : db8 :: 1 ")), "2001:db8::1");
    EXPECT_EQ(Text6(V6("12345::1")), "1234::1"); // only the first four digits of a group count

    EXPECT_TRUE(IsIPv4(V6("::")));
    // An address that is not in IPv4 form converts to zero, not to its last four bytes.
    EXPECT_EQ(Text4(IPConvert6To4(V6("2001:db8::1"))), "0.0.0.0");
    EXPECT_EQ(Text4(IPConvert6To4(V6("::1"))), "127.0.0.1");

    char buffer[80];
    EXPECT_STREQ(IPv6ToCommaString(V6("fe80::1"), buffer, sizeof buffer), "254,128,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
    EXPECT_STREQ(IPv6ToString(V6("2001:db8::1"), buffer, 5), "2001");

    tagIPV6 addr{};
    tagIPV6 mask{};
    // 36 bits are four whole bytes and four bits more, so the fifth mask byte is 0xf0 and 0xab
    // becomes 0xa0. The 0xcd after it stays.
    StringToSubNetIPv6("2001:db8:abcd::1/36", addr, mask);
    EXPECT_EQ(Text6(addr), "2001:db8:a0cd::1"); // only the byte the prefix ends in is cut
    EXPECT_EQ(CompareIPv6(mask, Platform6("ffff:ffff:f000::")), 0);
    EXPECT_STREQ(SubNetIPv6ToString(addr, mask, buffer, sizeof buffer), "2001:db8:a0cd::1/36");
    // The mask still holds the /36 from the call before, so a text without a prefix has to clear
    // it.
    StringToSubNetIPv6("2001:db8::1", addr, mask);
    EXPECT_EQ(CompareIPv6(mask, V6("::")), 0);
    StringToSubNetIPv6("192.168.*.*", addr, mask);
    // The prefix counts within the 32 bits of the IPv4 form, giving /16.
    EXPECT_STREQ(SubNetIPv6ToString(addr, mask, buffer, sizeof buffer), "192.168.0.0/16");
    EXPECT_EQ(Text6(MaskIPv6(V6("2001:db8::ffff"), V6("ffff:ffff::ff00"))), "2001:db8::ff00");
}

TEST(NetAddr, IPv6Arithmetic)
{
    int carry = 0;
    EXPECT_EQ(Text6(AddIPv6(V6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), V6("::0:1"), carry)), "0.0.0.0");
    EXPECT_EQ(carry, 1);
    EXPECT_EQ(Text6(SubIPv6(V6("2001::"), V6("::0:1"), carry)), "2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    EXPECT_EQ(carry, 1);
    EXPECT_EQ(Text6(SpanToIPv6(V6("2001:db8::ffff"), 1)), "2001:db8::1:0");
    EXPECT_EQ(Text6(SpanToIPv6(V6("2001:db8::1:0"), -1)), "2001:db8::ffff");
    EXPECT_EQ(SpanBetweenIPv6(V6("2001:db8::1:0"), V6("2001:db8::ffff")), 1);
    EXPECT_EQ(SpanBetweenIPv6(V6("2001:db9::"), V6("2001:db8::")), 2147483647);
    EXPECT_EQ(SpanBetweenIPv6(V6("2001:db8::"), V6("2001:db9::")), -2147483647 - 1);
    EXPECT_GT(CompareIPv6(V6("2001:db9::"), V6("2001:db8::")), 0);
}

TEST(NetAddr, SocketAddresses)
{
    sockaddr_in in4{};
    // A marker in a field the conversion has no value for, to show that the structure is not
    // cleared.
    in4.sin_zero[0] = 'z';
    DWORD length = 0;
    IPv4ToSockAddr(V4("10.1.2.3"), 8080, &in4, length);
    EXPECT_EQ(length, sizeof(sockaddr_in));
    EXPECT_EQ(in4.sin_family, AF_INET);
    EXPECT_EQ(in4.sin_port, htons(8080));
    EXPECT_EQ(in4.sin_addr.s_addr, inet_addr("10.1.2.3"));
    EXPECT_EQ(in4.sin_zero[0], 'z'); // other fields are left as they were
    EXPECT_EQ(Text4(SockAddrToIPv4(&in4)), "10.1.2.3");
    EXPECT_EQ(SockAddrToPortIPv4(&in4), 8080);
    // Nothing is compared; the row passes if the call returns with a null target.
    IPv4ToSockAddr(V4("1.1.1.1"), 1, nullptr, length);

    sockaddr_in6 in6{};
    in6.sin6_scope_id = 7;
    IPv6ToSockAddr(V6("2001:db8::1"), 443, &in6, length);
    EXPECT_EQ(length, sizeof(sockaddr_in6));
    EXPECT_EQ(in6.sin6_family, AF_INET6);
    EXPECT_EQ(in6.sin6_scope_id, 7u);
    EXPECT_EQ(Text6(SockAddrToIPv6(&in6)), "2001:db8::1");
    EXPECT_EQ(SockAddrToPortIPv6(&in6), 443);

    // A record in IPv4 form fills the memory as an IPv4 socket address, which reads back as that form.
    sockaddr_in6 mapped{};
    IPv6ToSockAddr(V6("::1"), 80, &mapped, length);
    // The length follows the form of the address and not the size of the storage, so callers must
    // hand on the returned length instead of sizeof(sockaddr_in6).
    EXPECT_EQ(length, sizeof(sockaddr_in));
    sockaddr_in asV4{};
    // Copying the bytes reads the storage as the other structure without breaking the aliasing
    // rules.
    memcpy(&asV4, &mapped, sizeof asV4);
    EXPECT_EQ(asV4.sin_family, AF_INET);
    EXPECT_EQ(asV4.sin_addr.s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(Text6(SockAddrToIPv6(&mapped)), "127.0.0.1");
    EXPECT_EQ(SockAddrToPortIPv6(&mapped), 80);

    // The requested family decides the layout here, whatever form the address has: AF_INET gives
    // the short structure for a true IPv6 address, and AF_INET6 the long one for an IPv4 form.
    IPv6ToSockAddrEx(V6("2001:db8::1"), 1, AF_INET, &mapped, length);
    EXPECT_EQ(length, sizeof(sockaddr_in));
    IPv6ToSockAddrEx(V6("::1.2.3.4"), 1, AF_INET6, &mapped, length);
    EXPECT_EQ(length, sizeof(sockaddr_in6));
    EXPECT_EQ(mapped.sin6_family, AF_INET6);
    EXPECT_EQ(Text6(SockAddrToIPv6(nullptr)), "0.0.0.0");
    EXPECT_EQ(SockAddrToPortIPv6(nullptr), 0);

    BYTE bytes[16] = {};
    IPv6ToBytes(V6("fe80::2"), bytes);
    EXPECT_EQ(Text6(BytesToIPv6(bytes)), "fe80::2");
    // Only the first four bytes matter now; the rest of the array still holds the IPv6 address.
    IPv4ToBytes(V4("4.3.2.1"), bytes);
    EXPECT_EQ(Text4(BytesToIPv4(bytes)), "4.3.2.1");
}
// Every address the writer produces reads back as the same address, by this reader and by the platform's: each
// pattern of zero and non-zero groups, so that "::" stands for runs of every length at every place, one group at
// either end included.
TEST(NetAddr, IPv6TextsReadBack)
{
    // One bit for each of the eight groups. Pattern 5 sets groups 0 and 2, to 0x0105 and 0x2105.
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        tagIPV6 addr{};
        for (int group = 0; group < 8; ++group) {
            if (pattern & (1u << group)) {
                // The high byte runs from 0x01 to 0x71 and is not zero for any group, so a chosen
                // group cannot join a run of zeros.
                addr.m_cbAddr[2 * group] = static_cast<BYTE>(0x10 * group + 1);
                addr.m_cbAddr[2 * group + 1] = static_cast<BYTE>(pattern);
            }
        }
        const std::string text = Text6(addr);
        EXPECT_EQ(CompareIPv6(V6(text.c_str()), addr), 0) << text;
        if (!IsIPv4(addr)) {
            EXPECT_EQ(CompareIPv6(Platform6(text.c_str()), addr), 0) << text;
        }
    }
    // The expected addresses are written out in full, so the platform's own reading of "::" plays
    // no part.
    const struct {
        const char* text;
        const char* address;
    } ends[] = {
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"::2:3:4:5:6:7", "0:0:2:3:4:5:6:7"},
        {"1:2:3:4:5:6::", "1:2:3:4:5:6:0:0"},
    };
    for (const auto& c : ends) {
        EXPECT_EQ(CompareIPv6(V6(c.text), Platform6(c.address)), 0) << c.text;
    }
}

TEST(NetAddr, MacAddresses)
{
    char buffer[16];
    const tagMAC dashed = StringToMac("00-1A-2b-3C-4d-5E");
    const tagMAC plain = StringToMac("001A2B3C4D5E");
    EXPECT_EQ(memcmp(dashed.m_cbAddr, plain.m_cbAddr, 6), 0);
    EXPECT_STREQ(MacToString(plain, buffer, sizeof buffer), "001A2B3C4D5E");
    // Eleven digits are one short, and the whole address becomes zero instead of being filled in
    // part.
    EXPECT_STREQ(MacToString(StringToMac("001A2B3C4D5"), buffer, sizeof buffer), "000000000000");
    EXPECT_STREQ(MacToString(StringToMac(nullptr), buffer, sizeof buffer), "000000000000");
    EXPECT_STREQ(MacToString(IPConvertFakeMac(V4("10.0.0.7"), 0x42), buffer, sizeof buffer), "FF420A000007");
}

// Random placeholder addresses differ from one process to the next, even between processes that start from the
// same state (children of one parent), as they would not with the library's unseeded generator.
TEST(NetAddr, RandomMacAddressesDifferBetweenProcesses)
{
    // The children inherit the pipe and send their bytes back through it, since their memory is
    // not shared with the parent.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (int child = 0; child < 2; ++child) {
        const int status = RunInChild(geteuid(), [&] {
            const tagMAC mac = IPConvertRandMac();
            return write(fds[1], mac.m_cbAddr, 6) == 6 ? 0 : 1;
        });
        ASSERT_EQ(status, 0);
    }
    // With the parent's write end closed, a shortage of bytes ends the read instead of leaving it
    // waiting. Both statuses are known by now, so all twelve bytes are already in the pipe.
    close(fds[1]);
    BYTE macs[12] = {};
    ASSERT_EQ(read(fds[0], macs, sizeof macs), static_cast<ssize_t>(sizeof macs));
    close(fds[0]);
    for (const BYTE* mac : {macs, macs + 6}) {
        EXPECT_EQ(mac[0], 0xFF);
        EXPECT_EQ(mac[1], 0xE0);
    }
    // The first two bytes are the same in both addresses, so only the four after them are
    // compared.
    EXPECT_NE(memcmp(macs + 2, macs + 8, 4), 0);
}

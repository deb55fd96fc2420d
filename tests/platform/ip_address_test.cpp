// Numeric addresses parsed and printed by the C library, with Qt's own address class as the oracle.

#include "platform/IpAddress.h"

#include <QHostAddress>

#include <gtest/gtest.h>

namespace {

using platform::IpAddress;

TEST(IpAddress, ParsesAndPrintsAsQtDoes)
{
    // Besides plain forms, the list has surrounding spaces, upper-case digits and written-out
    // zeros, so the printed text must match Qt's normal form and not merely echo the input.
    const char* texts[] = {
        "127.0.0.1",     "0.0.0.0",          "255.255.255.255", "10.1.2.3",       " 192.0.2.7 ",
        "::1",           "::",               "2001:db8::1",     "2001:DB8:0:0:0:0:0:2", "64:ff9b::a01:203",
        "::ffff:1.2.3.4", "fe80::1:2:3:4",   "1:2:3:4:5:6:7:8",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const QHostAddress oracle(QString::fromLatin1(text));
        // Guards the comparison: a text that Qt itself refuses would prove nothing.
        ASSERT_FALSE(oracle.isNull());
        const IpAddress ip(QString::fromLatin1(text));
        ASSERT_FALSE(ip.isNull());
        EXPECT_EQ(ip.isIPv4(), oracle.protocol() == QAbstractSocket::IPv4Protocol);
        EXPECT_EQ(ip.isIPv6(), oracle.protocol() == QAbstractSocket::IPv6Protocol);
        EXPECT_EQ(ip.toString(), oracle.toString());
    }
}

TEST(IpAddress, RefusesWhatIsNoNumericAddress)
{
    for (const char* text : {"", "   ", "quote.example.net", "1.2.3.", "999.1.2.3", "1.2.3.4.5", "1.2.a.4", ":::1",
                             "1:2:3:4:5:6:7:8:9", "2001:db8::g", "[::1]"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(QHostAddress(QString::fromLatin1(text)).isNull()) << "the oracle agrees";
        const IpAddress ip(QString::fromLatin1(text));
        EXPECT_TRUE(ip.isNull());
        EXPECT_EQ(ip.toString(), QString());
        // A null address has no socket form, which is reported as length 0.
        sockaddr_storage out{};
        EXPECT_EQ(ip.toSockaddr(80, &out), 0U);
    }
    // Longer than any address text: refused before it is handed on.
    EXPECT_TRUE(IpAddress(QString(200, QLatin1Char('1'))).isNull());
}

TEST(IpAddress, SocketAddressesRoundTrip)
{
    for (const char* text : {"192.0.2.7", "2001:db8::7"}) {
        SCOPED_TRACE(text);
        const IpAddress ip(QString::fromLatin1(text));
        sockaddr_storage out{};
        const socklen_t length = ip.toSockaddr(7709, &out);
        ASSERT_GT(length, 0U);
        // Qt reads the filled structure independently, so a mistake made the same way in both
        // directions of the conversion would still show.
        const QHostAddress oracle(reinterpret_cast<const sockaddr*>(&out));
        EXPECT_EQ(oracle.toString(), QString::fromLatin1(text));
        // The port sits at a family-specific place and in network byte order. 7709 is 0x1E1D, so
        // on a little-endian machine a forgotten swap would give 0x1D1E, or 7454.
        const quint16 port = out.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&out)->sin_port
                                                      : reinterpret_cast<const sockaddr_in6*>(&out)->sin6_port;
        EXPECT_EQ(ntohs(port), 7709);
        EXPECT_EQ(IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&out)), ip);
    }
    // A family that is neither IPv4 nor IPv6 gives a null address, as does a null pointer.
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    EXPECT_TRUE(IpAddress::fromSockaddr(&unix).isNull());
    EXPECT_TRUE(IpAddress::fromSockaddr(nullptr).isNull());
}

TEST(IpAddress, SameHostCountsTheMappedFormAsIPv4)
{
    // In the last row both texts fail to parse: two null addresses do not count as the same host,
    // so a pair of failed parses is no match.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.2", false},
        {"::1", "127.0.0.1", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const IpAddress a(QString::fromLatin1(c.a));
        const IpAddress b(QString::fromLatin1(c.b));
        // Asked both ways, because the mapped form may stand on either side and the answer must
        // not depend on which.
        EXPECT_EQ(a.sameHost(b), c.same);
        EXPECT_EQ(b.sameHost(a), c.same);
    }
}

} // namespace

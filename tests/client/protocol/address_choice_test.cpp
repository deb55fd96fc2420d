/*
 * Checks how an address and its look-up result become an ordered list of connect targets, and how
 * a socket works through such a list. The choice tests build look-up results by hand, so what they
 * expect does not depend on a resolver. The socket tests open real connections and rely on the
 * signal waits to turn the Qt event loop.
 */
#include "client/protocol/AddressChoice.h"
#include "client/protocol/AsyncSocket.h"

#include "peers/QuoteServer.h"
#include "support/Patience.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

namespace {

HostLookup found(std::initializer_list<const char*> addresses)
{
    HostLookup lookup;
    for (const char* a : addresses) {
        lookup.addresses.append(platform::IpAddress(QString::fromLatin1(a)));
    }
    return lookup;
}

// The address list stays empty, so only the error flag tells the code under test what happened.
HostLookup failed()
{
    HostLookup lookup;
    lookup.error = true;
    return lookup;
}

TEST(AddressChoice, DottedIPv4Literals)
{
    // The last part may be empty: "1.2.3." passes, while "1.2.3", with one dot fewer, does not.
    for (const char* yes : {"10.1.2.3", "255.255.255.255", "1.2.3."}) {
        EXPECT_TRUE(isDottedIPv4Literal(QString::fromLatin1(yes))) << yes;
    }
    for (const char* no : {"1.2.3.4.5", "1.2.a.4", "1.2.3", "", "1", "::1", "quote.example.net", " 1.2.3.4"}) {
        EXPECT_FALSE(isDottedIPv4Literal(QString::fromLatin1(no))) << no;
    }
}

TEST(AddressChoice, ProperAddressFromTheLookUp)
{
    // A failed look-up gives the empty text even for an address that is already a literal.
    EXPECT_EQ(properIPFromLookup("10.1.2.3", failed()), QString());
    EXPECT_EQ(properIPFromLookup("10.1.2.3", found({"10.1.2.3"})), "10.1.2.3");
    // The last IPv6 address wins although an IPv4 one follows it.
    EXPECT_EQ(properIPFromLookup("q.example", found({"2001:db8::1", "10.0.0.1", "2001:db8::2", "10.0.0.2"})),
              "2001:db8::2");
}

struct TargetCase {
    const char* name;
    const char* address;
    HostLookup lookup;
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TargetCase. It prints the case name in place of a dump of the bytes.
void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ConnectTargets, AreChosenInOrder)
{
    const TargetCase& c = GetParam();
    QStringList got;
    // The texts are collected in list order, so the comparison below also fails when the right
    // targets come in the wrong order.
    for (const ConnectTarget& t : chooseConnectTargets(QString::fromLatin1(c.address), 7709, c.lookup)) {
        EXPECT_EQ(t.port, 7709);
        got << t.address.toString();
    }
    EXPECT_EQ(got, c.expected);
}

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectTargets,
    ::testing::Values(
        // An IPv4 literal the resolver cannot handle: NAT64 first, then IPv4 on a fresh socket.
        TargetCase{"LiteralLookupFails", "10.1.2.3", failed(), {"64:ff9b::a01:203", "10.1.2.3"}},
        TargetCase{"IPv4OnlyNetwork", "10.1.2.3", found({"10.1.2.3"}), {"10.1.2.3"}},
        TargetCase{"LastIPv6Wins", "q.example", found({"2001:db8::1", "2001:db8::2"}), {"2001:db8::2"}},
        TargetCase{"HostNameWithIPv4Only", "q.example", found({"192.0.2.7", "192.0.2.8"}), {"192.0.2.7"}},
        TargetCase{"HostNameLookupFails", "q.example", failed(), {}},
        TargetCase{"OutOfRangeLiteral", "999.1.2.3", failed(), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressChoice, Nat64Text)
{
    // Each IPv4 byte becomes two hex digits with its leading zero kept: 10.1 gives 0a01. The table
    // above expects the shorter a01:203 because it compares the text of a parsed address.
    EXPECT_EQ(nat64AddressText("10.1.2.3"), "64:ff9b::0a01:0203");
    EXPECT_EQ(nat64AddressText("192.168.0.255"), "64:ff9b::c0a8:00ff");
}

TEST(AsyncSocket, FallsBackToTheNextTargetOnAFreshSocket)
{
    peers::QuoteServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    AsyncSocket socket;
    QSignalSpy connected(&socket, &AsyncSocket::didConnect);
    QSignalSpy disconnected(&socket, &AsyncSocket::didDisconnect);
    // Nothing listens on the IPv6 loopback at this port (or IPv6 is missing): the first target fails at once.
    ASSERT_TRUE(socket.connectToTargets({{platform::IpAddress(QStringLiteral("::1")), server.serverPort()},
                                         {platform::IpAddress(QStringLiteral("127.0.0.1")), server.serverPort()}},
                                        std::chrono::seconds(5)));
    // Written before the event loop has run again, so no target is connected yet. The request must
    // survive the move from the first target to the second.
    socket.write(QByteArray::fromHex("00010002000102000200") + QByteArray::fromHex("0e12"));
    ASSERT_TRUE(connected.wait(support::kPatienceMs));
    EXPECT_EQ(connected.at(0).at(0).toString(), "127.0.0.1");
    // Bytes written while connecting went out once connected.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, support::kPatienceMs));
    // The first target's failure must stay internal: a disconnect is not reported while another
    // target remains to be tried.
    EXPECT_EQ(disconnected.count(), 0);
}

TEST(AsyncSocket, AFailedConnectEndsInExactlyOneDisconnect)
{
    // Nothing listens on port 1 of the loopback.
    AsyncSocket refused;
    QSignalSpy refusedDown(&refused, &AsyncSocket::didDisconnect);
    ASSERT_TRUE(refused.connectToTargets({{platform::IpAddress(QStringLiteral("127.0.0.1")), 1}}, std::chrono::seconds(5)));
    ASSERT_TRUE(refusedDown.wait(support::kPatienceMs));

    // A target that does not answer: the connect time-out ends it.
    AsyncSocket silent;
    QSignalSpy silentDown(&silent, &AsyncSocket::didDisconnect);
    ASSERT_TRUE(silent.connectToTargets({{platform::IpAddress(QStringLiteral("192.0.2.1")), 7709}},
                                        std::chrono::milliseconds(50)));
    ASSERT_TRUE(silentDown.wait(support::kPatienceMs));

    // Gives a late second signal time to arrive; checking the counts at once could miss a
    // duplicate.
    QTest::qWait(100);
    EXPECT_EQ(refusedDown.count(), 1);
    EXPECT_EQ(silentDown.count(), 1);
    // With no targets the call itself reports the failure through its return value.
    EXPECT_FALSE(AsyncSocket().connectToTargets({}, std::chrono::seconds(1)));
}

} // namespace

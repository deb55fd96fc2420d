// The SOCKS request builders, byte for byte, and the rule that a packet must leave one byte of its buffer free.

#include "clibmiscadv/proxypacket.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Runs the builder on a buffer of the given size; the bytes written, or nothing with the returned 0.
Bytes Build(const std::function<int(BYTE*, int)>& builder, int nSize)
{
    // The vector has at least one byte, so data() is usable even for a zero or negative nSize,
    // which still reaches the builder unchanged. The 0xEE filler makes a byte the builder skipped
    // show up as a mismatch, where a zeroed buffer could pass for an expected 0.
    Bytes buffer(size_t(nSize > 0 ? nSize : 1), 0xEE);
    const int nLength = builder(buffer.data(), nSize);
    EXPECT_GE(nLength, 0);
    buffer.resize(size_t(nLength));
    return buffer;
}

} // namespace

// Each case pairs a builder call with the exact packet wanted. Ports go out high byte first: 443
// is 1 * 256 + 187, so 1, 0xBB, and 7709 is 0x1E, 0x1D. A null user id or password gives the same
// bytes as an empty one, and a SOCKS5 address type other than 1 or 4 is written as 3 with a length
// byte before the name.
TEST(ProxyPackets, RequestsAreWrittenByteForByte)
{
    const tagIPV6 addr = StringToIPv6("10.1.2.3");
    const BYTE methods[] = {0, 2};
    const BYTE v4[] = {192, 168, 0, 9};
    // The elements without an initialiser are zero, so with the last byte set this is 2001:db8::7.
    BYTE v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 7;
    struct Case {
        const char* lpszName;
        std::function<int(BYTE*, int)> builder;
        Bytes wanted;
    } cases[] = {
        {"socks4 without user id", [&](BYTE* p, int n) { return ProxyPacket_Socks4Req(p, n, 1, 0x1F90, addr, ""); },
         {4, 1, 0x1F, 0x90, 10, 1, 2, 3, 0}},
        {"socks4 with user id", [&](BYTE* p, int n) { return ProxyPacket_Socks4Req(p, n, 1, 80, addr, "bob"); },
         {4, 1, 0, 80, 10, 1, 2, 3, 'b', 'o', 'b', 0}},
        {"socks4a", [&](BYTE* p, int n) { return ProxyPacket_Socks4aReq(p, n, 1, 443, "h.cn", nullptr); },
         {4, 1, 1, 0xBB, 0, 0, 0, 1, 0, 'h', '.', 'c', 'n', 0}},
        {"socks5 methods", [&](BYTE* p, int n) { return ProxyPacket_Socks5AuthReq(p, n, 2, methods); },
         {5, 2, 0, 2}},
        {"socks5 no-auth method", [&](BYTE* p, int n) { return ProxyPacket_Socks5AuthReq(p, n, 1, methods); },
         {5, 1, 0}},
        {"socks5 user and password",
         [&](BYTE* p, int n) { return ProxyPacket_Socks5AuthPasswdReq(p, n, "us", "pwd"); },
         {1, 2, 'u', 's', 3, 'p', 'w', 'd'}},
        {"socks5 null credentials",
         [&](BYTE* p, int n) { return ProxyPacket_Socks5AuthPasswdReq(p, n, nullptr, nullptr); }, {1, 0, 0}},
        {"socks5 ipv4", [&](BYTE* p, int n) { return ProxyPacket_Socks5Req(p, n, 1, 1, v4, 0x0102); },
         {5, 1, 0, 1, 192, 168, 0, 9, 1, 2}},
        {"socks5 ipv6", [&](BYTE* p, int n) { return ProxyPacket_Socks5Req(p, n, 1, 4, v6, 7709); },
         {5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0x1E, 0x1D}},
        {"socks5 name as type 3", [&](BYTE* p, int n) { return ProxyPacket_Socks5Req(p, n, 1, 3, "a.cn", 80); },
         {5, 1, 0, 3, 4, 'a', '.', 'c', 'n', 0, 80}},
        {"socks5 other type as a name", [&](BYTE* p, int n) { return ProxyPacket_Socks5Req(p, n, 1, 9, "x", 1); },
         {5, 1, 0, 3, 1, 'x', 0, 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.lpszName);
        EXPECT_EQ(Build(test.builder, 4096), test.wanted);
        // One byte must stay free: a buffer of exactly the packet's length is too small.
        const int nLength = int(test.wanted.size());
        // The nine bytes of the first case need a buffer of 10. With 9 the builder returns 0,
        // which Build turns into an empty vector.
        EXPECT_EQ(Build(test.builder, nLength + 1), test.wanted);
        EXPECT_TRUE(Build(test.builder, nLength).empty());
    }
}

TEST(ProxyPackets, BuffersBelowTheMinimumAndOverlongTextsBuildNothing)
{
    const tagIPV6 addr = StringToIPv6("10.1.2.3");
    const BYTE methods[] = {0};
    BYTE buffer[4096];
    // The shortest SOCKS4 request takes 1 + 1 + 2 + 4 bytes and the zero that ends the user id, 9
    // in all, so 8 cannot hold it.
    EXPECT_EQ(ProxyPacket_Socks4Req(buffer, 8, 1, 80, addr, ""), 0);
    EXPECT_EQ(ProxyPacket_Socks4aReq(buffer, 8, 1, 80, "", ""), 0);
    // With no methods the packet is just version and count, 2 bytes, so the free byte makes 3 the
    // smallest size that works.
    EXPECT_EQ(ProxyPacket_Socks5AuthReq(buffer, 2, 0, methods), 0);
    EXPECT_EQ(ProxyPacket_Socks5AuthReq(buffer, 3, 0, methods), 2);
    EXPECT_EQ(ProxyPacket_Socks5Req(buffer, 4, 1, 3, "", 80), 0);
    // Lengths travel in a single byte, so 255 characters is the longest text that can be sent and
    // 256 is refused, however large the buffer.
    const std::string longText(256, 'u');
    EXPECT_EQ(ProxyPacket_Socks5AuthPasswdReq(buffer, sizeof(buffer), longText.c_str(), "p"), 0);
    EXPECT_EQ(ProxyPacket_Socks5AuthPasswdReq(buffer, sizeof(buffer), "u", longText.c_str()), 0);
    // 1 version + 1 length + 255 + 1 length + 1 password character = 259.
    EXPECT_EQ(ProxyPacket_Socks5AuthPasswdReq(buffer, sizeof(buffer), longText.substr(1).c_str(), "p"), 259);
    EXPECT_EQ(ProxyPacket_Socks5Req(buffer, sizeof(buffer), 1, 3, longText.c_str(), 80), 0);
    // 4 head bytes + 1 length + 255 + 2 port bytes = 262.
    EXPECT_EQ(ProxyPacket_Socks5Req(buffer, sizeof(buffer), 1, 3, longText.substr(1).c_str(), 80), 262);
    // A null address is refused although the buffer has ample room.
    EXPECT_EQ(ProxyPacket_Socks5Req(buffer, sizeof(buffer), 1, 1, nullptr, 80), 0);
}

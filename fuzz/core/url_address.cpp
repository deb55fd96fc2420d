// The runtime's URL splitting and its IPv4, IPv6, subnet and MAC readers and writers.
//
// What must hold: the URL's parts fit the buffers the splitter asks for (room for the whole URL, at most 2,084
// bytes) and fit together (the path is its directory and file); an address read from text and written out reads
// back as the same address (the one exception the records document: ::1 is written as 127.0.0.1); socket
// addresses and the arithmetic give back what went in.

#include "rorezavo/netaddr.h"

#include "CoreFuzz.h"

#include <sys/socket.h>

#include <memory>
#include <string>

namespace {

constexpr size_t kUrlRoom = 2084;

// One output of the splitter: exactly the room it asks for, on the heap.
struct UrlPart {
    std::unique_ptr<char[]> text{new char[kUrlRoom]};
    char* get() { return text.get(); }
    std::string str() const { return text.get(); }
};

void url(const std::string& text)
{
    UrlPart protocol, host, directory, path, file, fragment, user, password;
    WORD port = 0;
    bool hasUser = false;
    FUZZ_CHECK(ParseURLEx(text.c_str(), protocol.get(), host.get(), port, directory.get(), path.get(), file.get(),
                          fragment.get(), hasUser, user.get(), password.get()) == 0);
    FUZZ_CHECK(port != 0);
    const std::string scheme = protocol.str();
    FUZZ_CHECK(scheme.size() >= 3 && scheme.compare(scheme.size() - 3, 3, "://") == 0);
    if (text.find("://") == std::string::npos)
        FUZZ_CHECK(scheme == "http://");
    FUZZ_CHECK(host.str().find_first_of("/:") == std::string::npos);
    FUZZ_CHECK(hasUser || (user.str().empty() && password.str().empty()));
    const std::string whole = path.str();
    FUZZ_CHECK(!whole.empty() && (whole[0] == '/' || whole.size() == 2047));
    if (whole.size() < 2047 && whole != "/")
        FUZZ_CHECK(directory.str() + file.str() == whole);
    FUZZ_CHECK(fragment.str().empty() || fragment.str()[0] == '#');

    UrlPart alone;
    FUZZ_CHECK(ParseProtocol(text.c_str(), alone.get()) == 0);
    FUZZ_CHECK(alone.str() == scheme);
    IsUrl(text.c_str());
}

bool same(const tagIPV4& a, const tagIPV4& b)
{
    return CompareIPv4(a, b) == 0;
}

bool same(const tagIPV6& a, const tagIPV6& b)
{
    return CompareIPv6(a, b) == 0;
}

bool isLoopbackOne(const tagIPV6& addr)
{
    static const tagIPV6 kOne = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    return same(addr, kOne);
}

// Both writers of an address into a buffer of exactly nSize bytes: cut and terminated within it.
template <typename Addr>
void writeWithin(const Addr& addr, int nSize, char* (*toText)(const Addr&, char*, int),
                 char* (*toCommas)(const Addr&, char*, int))
{
    std::unique_ptr<char[]> small(new char[static_cast<size_t>(nSize)]);
    for (auto write : {toText, toCommas}) {
        write(addr, small.get(), nSize);
        FUZZ_CHECK(strlen(small.get()) < static_cast<size_t>(nSize));
    }
}

// Written out (into a buffer of any size as well) and read back.
void ipv4(const tagIPV4& addr, int nSize)
{
    writeWithin(addr, nSize, IPv4ToString, IPv4ToCommaString);
    char text[64];
    FUZZ_CHECK(same(StringToIPv4(IPv4ToString(addr, text, sizeof text)), addr));
    FUZZ_CHECK(same(IPConvert6To4(IPConvert4To6(addr)), addr) || same(addr, tagIPV4{{0, 0, 0, 1}}));

    sockaddr_in socket{};
    DWORD length = 0;
    IPv4ToSockAddr(addr, 8080, &socket, length);
    FUZZ_CHECK(length == sizeof socket && socket.sin_family == AF_INET);
    FUZZ_CHECK(same(SockAddrToIPv4(&socket), addr) && SockAddrToPortIPv4(&socket) == 8080);
}

void ipv6(const tagIPV6& addr, int nSize, int nFamily)
{
    writeWithin(addr, nSize, IPv6ToString, IPv6ToCommaString);
    char text[128];
    const tagIPV6 back = StringToIPv6(IPv6ToString(addr, text, sizeof text));
    FUZZ_CHECK(same(back, addr) || isLoopbackOne(addr));

    // The socket address is written in the family asked for (an IPv4 one for an address in IPv4 form when none is
    // asked for) and read back.
    sockaddr_in6 socket{};
    DWORD length = 0;
    IPv6ToSockAddrEx(addr, 443, nFamily, &socket, length);
    FUZZ_CHECK(SockAddrToPortIPv6(&socket) == 443);
    const bool asIPv4 = nFamily == AF_INET || (nFamily == 0 && IsIPv4(addr));
    FUZZ_CHECK(length == (asIPv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
    FUZZ_CHECK(same(SockAddrToIPv6(&socket), asIPv4 ? IPConvert4To6(IPConvert6To4(addr)) : addr));
}

void subnets(const std::string& text)
{
    char out[128];
    tagIPV4 addr4{}, mask4{};
    StringToSubNetIPv4(text.c_str(), addr4, mask4);
    // Only a prefix length comes back from the text; wildcard masks without one do not read back.
    if (text.find('/') != std::string::npos) {
        tagIPV4 addrBack{}, maskBack{};
        StringToSubNetIPv4(SubNetIPv4ToString(addr4, mask4, out, sizeof out), addrBack, maskBack);
        FUZZ_CHECK(same(addrBack, addr4) && same(maskBack, mask4));
    }
    tagIPV6 addr6{}, mask6{};
    StringToSubNetIPv6(text.c_str(), addr6, mask6);
    SubNetIPv6ToString(addr6, mask6, out, sizeof out);
    if (!IsIPv4(addr6) && text.find('.') == std::string::npos) {
        tagIPV6 addrBack{}, maskBack{};
        StringToSubNetIPv6(out, addrBack, maskBack);
        FUZZ_CHECK(same(addrBack, addr6));
        FUZZ_CHECK(same(maskBack, mask6));
    }
}

void arithmetic(fuzz::Input& in)
{
    tagIPV4 a{}, b{};
    for (BYTE& x : a.m_cbAddr)
        x = in.byte();
    for (BYTE& x : b.m_cbAddr)
        x = in.byte();
    int carry = 0;
    const tagIPV4 sum = AddIPv4(a, b, carry);
    FUZZ_CHECK(same(SubIPv4(sum, b, carry), a) && carry == 0);
    const int span = static_cast<int>(in.u32()) >> (in.byte() % 32);
    // The distance between two addresses is that of their numbers (no wrapping), saturated beyond 24 bits.
    const bool small = span > -(1 << 24) && span < (1 << 24);
    const int64_t number = static_cast<int64_t>(a.m_cbAddr[0]) << 24 | a.m_cbAddr[1] << 16 | a.m_cbAddr[2] << 8 |
                           a.m_cbAddr[3];
    if (span != INT32_MIN) {
        FUZZ_CHECK(same(SpanToIPv4(SpanToIPv4(a, span), -span), a));
        if (small && number + span >= 0 && number + span <= 0xFFFFFFFFLL)
            FUZZ_CHECK(SpanBetweenIPv4(SpanToIPv4(a, span), a) == span);
    }

    tagIPV6 c{}, d{};
    for (BYTE& x : c.m_cbAddr)
        x = in.byte();
    for (BYTE& x : d.m_cbAddr)
        x = in.byte();
    carry = 0;
    const tagIPV6 sum6 = AddIPv6(c, d, carry);
    FUZZ_CHECK(same(SubIPv6(sum6, d, carry), c) && carry == 0);
    // A small span wraps the 128-bit number only when the bytes above its low four are all 0x00 or all 0xFF.
    bool high0 = true, high1 = true;
    for (int i = 0; i < 12; ++i) {
        high0 = high0 && c.m_cbAddr[i] == 0x00;
        high1 = high1 && c.m_cbAddr[i] == 0xFF;
    }
    if (span != INT32_MIN) {
        FUZZ_CHECK(same(SpanToIPv6(SpanToIPv6(c, span), -span), c));
        if (small && !high0 && !high1)
            FUZZ_CHECK(SpanBetweenIPv6(SpanToIPv6(c, span), c) == span);
    }
    FUZZ_CHECK((CompareIPv6(c, d) < 0) == (CompareIPv6(d, c) > 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 4;
    const int nSize = 1 + in.byte() % 48;
    const int families[] = {0, AF_INET, AF_INET6, AF_UNIX};
    const int nFamily = families[in.byte() % 4];
    switch (mode) {
    case 0:
        url(fuzz::takeText(in));
        break;
    case 1: {
        // Addresses read from text, then written out and read back.
        const std::string text = fuzz::takeText(in);
        ipv4(StringToIPv4(text.c_str()), nSize);
        ipv6(StringToIPv6(text.c_str()), nSize, nFamily);
        subnets(text);
        const tagMAC mac = StringToMac(text.c_str());
        char out[32];
        const tagMAC back = StringToMac(MacToString(mac, out, sizeof out));
        FUZZ_CHECK(memcmp(back.m_cbAddr, mac.m_cbAddr, sizeof mac.m_cbAddr) == 0);
        break;
    }
    case 2: {
        // Any address, from its bytes.
        BYTE bytes[16];
        for (BYTE& b : bytes)
            b = in.byte();
        ipv4(BytesToIPv4(bytes), nSize);
        ipv6(BytesToIPv6(bytes), nSize, nFamily);
        break;
    }
    default:
        arithmetic(in);
        break;
    }
    return 0;
}

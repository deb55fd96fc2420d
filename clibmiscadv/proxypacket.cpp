/*
 * Builds the client's requests of the SOCKS 4, 4a and 5 handshakes as byte strings. Each builder
 * assembles the whole packet in a std::string and hands it to Emit, the one place that writes to
 * the caller's buffer, so a refused packet leaves that buffer as it was. Nothing is kept between
 * calls, and sending the packets in the protocol's order is the caller's part.
 */
#include "clibmiscadv/proxypacket.h"

#include <cstring>
#include <string>

namespace {

// The largest length that fits the one-byte length fields of SOCKS 5.
constexpr size_t kMaxShortText = 255;

// The packet when it fits the caller's buffer (shorter than it), else 0.
int Emit(const std::string& packet, BYTE* lpBuffer, int nSize)
{
    // The sign test comes first because a negative size cast to size_t would pass as a huge
    // buffer. A 9-byte packet needs nSize of 10 or more.
    if (!lpBuffer || nSize <= 0 || packet.size() >= size_t(nSize))
        return 0;
    memcpy(lpBuffer, packet.data(), packet.size());
    return int(packet.size());
}

void AppendPort(std::string& packet, WORD nPort)
{
    // Written by shifts, so the host's byte order plays no part: port 1080 (0x0438) goes out as 04
    // 38.
    packet += char(nPort >> 8);
    packet += char(nPort & 0xFF);
}

std::string Socks4Head(BYTE nCommand, WORD nPort, const BYTE (&address)[4], const char* lpszUserId)
{
    std::string packet;
    packet += char(4);
    packet += char(nCommand);
    AppendPort(packet, nPort);
    packet.append(reinterpret_cast<const char*>(address), 4);
    packet += lpszUserId ? lpszUserId : "";
    // Appending a C string leaves its NUL behind, so the terminator is added by hand.
    packet += '\0';
    return packet;
}

} // namespace

int ProxyPacket_Socks4Req(BYTE* lpBuffer, int nSize, BYTE nCommand, WORD nPort, tagIPV6 addr, const char* lpszUserId)
{
    if (nSize < 9)
        return 0;
    BYTE address[4];
    IPv4ToBytes(IPConvert6To4(addr), address);
    return Emit(Socks4Head(nCommand, nPort, address, lpszUserId), lpBuffer, nSize);
}

int ProxyPacket_Socks4aReq(BYTE* lpBuffer, int nSize, BYTE nCommand, WORD nPort, const char* lpszHost,
                           const char* lpszUserId)
{
    if (nSize < 9)
        return 0;
    static const BYTE kMarker[4] = {0, 0, 0, 1};
    std::string packet = Socks4Head(nCommand, nPort, kMarker, lpszUserId);
    packet += lpszHost ? lpszHost : "";
    packet += '\0';
    return Emit(packet, lpBuffer, nSize);
}

int ProxyPacket_Socks5AuthReq(BYTE* lpBuffer, int nSize, BYTE nMethods, const BYTE* lpMethods)
{
    if (nSize < 3 || (nMethods > 0 && !lpMethods))
        return 0;
    std::string packet;
    packet += char(5);
    packet += char(nMethods);
    packet.append(reinterpret_cast<const char*>(lpMethods), nMethods);
    return Emit(packet, lpBuffer, nSize);
}

int ProxyPacket_Socks5AuthPasswdReq(BYTE* lpBuffer, int nSize, const char* lpszUser, const char* lpszPassword)
{
    const std::string user = lpszUser ? lpszUser : "";
    const std::string password = lpszPassword ? lpszPassword : "";
    // Each length is one byte: a longer text cannot be sent, and a cut one would fail the proxy's check anyway.
    if (user.size() > kMaxShortText || password.size() > kMaxShortText)
        return 0;
    std::string packet;
    packet += char(1);
    packet += char(user.size());
    packet += user;
    packet += char(password.size());
    packet += password;
    return Emit(packet, lpBuffer, nSize);
}

int ProxyPacket_Socks5Req(BYTE* lpBuffer, int nSize, BYTE nCommand, BYTE nAddrType, const void* lpAddr, WORD nPort)
{
    if (nSize < 5 || !lpAddr)
        return 0;
    std::string packet;
    packet += char(5);
    packet += char(nCommand);
    packet += char(0);
    // The caller's type decides how lpAddr is read: 4 or 16 raw bytes, or a text. A 4-byte address
    // gives 4 + 4 + 2 = 10 bytes in total.
    if (nAddrType == 1 || nAddrType == 4) {
        packet += char(nAddrType);
        packet.append(static_cast<const char*>(lpAddr), nAddrType == 1 ? 4 : 16);
    } else {
        const std::string name(static_cast<const char*>(lpAddr));
        if (name.size() > kMaxShortText)
            return 0;
        packet += char(3);
        packet += char(name.size());
        packet += name;
    }
    AppendPort(packet, nPort);
    return Emit(packet, lpBuffer, nSize);
}

#pragma once
// Requests of the SOCKS proxy handshakes. Each builder writes into the caller's buffer and returns the packet's
// length, or 0 when it does not fit: a packet fits when it is shorter than the buffer (one byte stays free). Ports
// go out high byte first.

#include "rorezavo/netaddr.h"
#include "rorezavo/wintypes.h"

// 4, command, port, the IPv4 form of the address, the user id and its NUL (at least 9 bytes of buffer).
int ProxyPacket_Socks4Req(BYTE* lpBuffer, int nSize, BYTE nCommand, WORD nPort, tagIPV6 addr, const char* lpszUserId);
// As SOCKS 4 with the marker address 0.0.0.1, then the host name and its NUL: the proxy resolves it.
int ProxyPacket_Socks4aReq(BYTE* lpBuffer, int nSize, BYTE nCommand, WORD nPort, const char* lpszHost,
                           const char* lpszUserId);
// 5, the method count, the methods (at least 3 bytes of buffer).
int ProxyPacket_Socks5AuthReq(BYTE* lpBuffer, int nSize, BYTE nMethods, const BYTE* lpMethods);
// 1, user length, user, password length, password; null counts as empty, a text over 255 bytes does not fit.
int ProxyPacket_Socks5AuthPasswdReq(BYTE* lpBuffer, int nSize, const char* lpszUser, const char* lpszPassword);
// 5, command, 0, address type, address, port (at least 5 bytes of buffer). Type 1 takes 4 address bytes, type 4
// 16; any other type takes a NUL-terminated name, written as type 3 (length byte, at most 255 bytes, and name).
int ProxyPacket_Socks5Req(BYTE* lpBuffer, int nSize, BYTE nCommand, BYTE nAddrType, const void* lpAddr, WORD nPort);

#pragma once
// URL splitting and network address records. Addresses are kept in network byte order; an IPv6 record whose first
// 12 bytes are zero is in IPv4 form (::a.b.c.d), and wherever an IPv4 address is read out of such a record, ::1
// yields 127.0.0.1. Socket address helpers touch only the family, port and address fields. Text results go into
// the caller's buffer, cut and terminated. Nothing here keeps state or takes a lock.

#include "rorezavo/wintypes.h"

#include <netinet/in.h>

struct tagIPV4 {
    BYTE m_cbAddr[4];
};
struct tagIPV6 {
    BYTE m_cbAddr[16];
};
struct tagMAC {
    BYTE m_cbAddr[6];
};

// Splits a URL: protocol (lower case, with "://"; "http://" when absent), optional user and password before an
// '@', host, port (from the text, else by protocol: ftp 21, http 80, https 443, others 1080), path (at least "/"),
// its directory and file, and the fragment from '#'. Every text output needs room for the whole URL; directory,
// path and file keep at most 2,047 characters. 0, or -1 for a null URL.
int ParseURLEx(const char* lpszURL, char* lpszProtocol, char* lpszHost, WORD& nPort, char* lpszDirectory,
               char* lpszPath, char* lpszFile, char* lpszFragment, bool& bHasUser, char* lpszUser,
               char* lpszPassword);
int ParseProtocol(const char* lpszURL, char* lpszProtocol);
bool IsUrl(const char* lpszText); // begins with ftp://, http:// or https://, case ignored, spaces trimmed

tagIPV4 SockAddrToIPv4(const sockaddr_in* lpAddr);
WORD SockAddrToPortIPv4(const sockaddr_in* lpAddr); // in host byte order
tagIPV4 BytesToIPv4(const BYTE* lpBytes);
void IPv4ToBytes(const tagIPV4& addr, BYTE* lpBytes);
tagIPV4 StringToIPv4(const char* lpszText); // 0.0.0.0 unless four fields
// "a.b.c.d" with "*" or empty fields as wildcards, or "a.b.c.d/n".
void StringToSubNetIPv4(const char* lpszText, tagIPV4& addr, tagIPV4& mask);
void IPv4ToSockAddr(const tagIPV4& addr, WORD nPort, sockaddr_in* lpAddr, DWORD& nLength);
void IPv4ToSockAddrEx(const tagIPV4& addr, WORD nPort, int nFamily, sockaddr_in* lpAddr, DWORD& nLength);
char* IPv4ToString(const tagIPV4& addr, char* lpszBuffer, int nSize);
char* IPv4ToCommaString(const tagIPV4& addr, char* lpszBuffer, int nSize);
char* SubNetIPv4ToString(const tagIPV4& addr, const tagIPV4& mask, char* lpszBuffer, int nSize);
tagIPV4 MaskIPv4(const tagIPV4& addr, const tagIPV4& mask);
// Sum and difference modulo 2^32; the counter rises on a carry out and falls on a borrow out (never reset).
tagIPV4 AddIPv4(const tagIPV4& addr, const tagIPV4& operand, int& nCarry);
tagIPV4 SubIPv4(const tagIPV4& addr, const tagIPV4& operand, int& nCarry);
tagIPV4 SpanToIPv4(const tagIPV4& addr, int nSpan); // wraps
int SpanBetweenIPv4(const tagIPV4& first, const tagIPV4& second); // saturates beyond 24 bits
int CompareIPv4(const tagIPV4& first, const tagIPV4& second);
bool IsLoopbackIPv4(const tagIPV4& addr);
bool IsBoardcastIPv4(const tagIPV4& addr);
bool IsEthernetIPv4(const tagIPV4& addr);
bool IsInternetIPv4(const tagIPV4& addr);

// sockaddr_in6 pointers may hold an IPv4 socket address (told by the family); written ones need room for IPv6.
tagIPV6 SockAddrToIPv6(const sockaddr_in6* lpAddr);
WORD SockAddrToPortIPv6(const sockaddr_in6* lpAddr);
tagIPV6 IPConvert4To6(const tagIPV4& addr);
bool IsIPv4(const tagIPV6& addr);
tagIPV4 IPConvert6To4(const tagIPV6& addr);
tagIPV6 BytesToIPv6(const BYTE* lpBytes);
void IPv6ToBytes(const tagIPV6& addr, BYTE* lpBytes);
tagIPV6 StringToIPv6(const char* lpszText); // dotted text gives the IPv4 form; :: when unreadable
void StringToSubNetIPv6(const char* lpszText, tagIPV6& addr, tagIPV6& mask);
void IPv6ToSockAddr(const tagIPV6& addr, WORD nPort, sockaddr_in6* lpAddr, DWORD& nLength);
void IPv6ToSockAddrEx(const tagIPV6& addr, WORD nPort, int nFamily, sockaddr_in6* lpAddr, DWORD& nLength);
char* IPv6ToString(const tagIPV6& addr, char* lpszBuffer, int nSize);
char* IPv6ToCommaString(const tagIPV6& addr, char* lpszBuffer, int nSize);
char* SubNetIPv6ToString(const tagIPV6& addr, const tagIPV6& mask, char* lpszBuffer, int nSize);
tagIPV6 MaskIPv6(const tagIPV6& addr, const tagIPV6& mask);
tagIPV6 AddIPv6(const tagIPV6& addr, const tagIPV6& operand, int& nCarry);
tagIPV6 SubIPv6(const tagIPV6& addr, const tagIPV6& operand, int& nCarry);
tagIPV6 SpanToIPv6(const tagIPV6& addr, int nSpan);
int SpanBetweenIPv6(const tagIPV6& first, const tagIPV6& second);
int CompareIPv6(const tagIPV6& first, const tagIPV6& second);
bool IsLoopbackIPv6(const tagIPV6& addr);
bool IsBoardcastIPv6(const tagIPV6& addr);
bool IsEthernetIPv6(const tagIPV6& addr);
bool IsInternetIPv6(const tagIPV6& addr);

tagMAC StringToMac(const char* lpszText); // 12 digits, or 6 pairs with one separator between each
char* MacToString(const tagMAC& mac, char* lpszBuffer, int nSize); // 12 upper-case digits
tagMAC IPConvertFakeMac(const tagIPV4& addr, BYTE nTag);    // FF, tag, the four address bytes
tagMAC IPConvertRandMac();                                  // FF, E0, four bytes of the system's generator

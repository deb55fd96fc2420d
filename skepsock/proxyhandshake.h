#pragma once
// The proxy hops of an outgoing connection: their options, the HTTP CONNECT and relay requests, and the checks of
// every proxy answer. Shared by the asynchronous peer and the blocking connector, which differ only in how they
// read and write; the SOCKS requests come from clibmiscadv/proxypacket.h.
//
// The checks never read past the bytes they are given and never assume an answer arrives in one piece: an answer
// that is not yet whole asks for more, and the caller reads on after the bytes already at hand.

#include "rorezavo/wintypes.h"

#include <cstddef>

enum enumPROXYTYPE : DWORD {
    PROXY_NONE = 0,
    PROXY_HTTP = 1,
    PROXY_SOCKS4 = 2,
    PROXY_SOCKS4A = 3,
    PROXY_SOCKS5 = 4,
    PROXY_RELAY_CONNECT = 5,
    PROXY_RELAY_PROXYTO = 6,
};

// Hop 0 is the ordinary proxy, hop 1 the relay.
struct tagPROXYOPTIONS {
    DWORD m_naProxyType[2];
    char m_szProxyHost[2][32];
    WORD m_naProxyPort[2];
    bool m_baProxyAuth[2];
    char m_szProxyUser[2][32];
    char m_szProxyPassword[2][32];
    char m_szProxyDomain[128];
    bool m_bRemoteDNS;
    char m_szExclusion[260];
};

// All hops off, every text empty.
void ZeroProxyOptions(tagPROXYOPTIONS* pOptions);
// Sets hop 0; texts are cut to their fields.
void SetProxyHop0(tagPROXYOPTIONS* pOptions, DWORD nType, const char* lpszHost, WORD nPort, bool bAuth,
                  const char* lpszUser, const char* lpszPassword);
// Sets the relay hop from kind, host and port alone: it never carries credentials.
void SetProxyHop1(tagPROXYOPTIONS* pOptions, DWORD nType, const char* lpszHost, WORD nPort);
// The first hop the socket connects to: 0, 1, or -1 when the connection goes straight to its destination.
int FirstProxyHop(const tagPROXYOPTIONS& options);

// "CONNECT host:port HTTP/1.1", Basic credentials when asked, and with a domain (null or empty for none) the three
// WWW-Authenticate lines; a blank line ends it. Each piece is appended only as far as the buffer allows (one byte
// stays free for the NUL). Returns the length written.
int ProxyHttpConnectReq(char* lpszBuffer, int nSize, const char* lpszHost, WORD nPort, bool bAuth,
                        const char* lpszUser, const char* lpszPassword, const char* lpszDomain);
// "CONNECT " (kind 5) or "PROXYTO " (kind 6), host, ':', port and the relay's fixed tail; 0 for another kind.
int ProxyRelayReq(char* lpszBuffer, int nSize, DWORD nType, const char* lpszHost, WORD nPort);

// The outcome of one answer check.
enum enumPROXYANSWER {
    PROXYANS_MORE = 0,     // not whole yet: read more after the bytes at hand
    PROXYANS_ACCEPTED,     // go on; m_nConsumed bytes belong to the answer
    PROXYANS_AUTH,         // SOCKS 5 chose user and password: send them next (2 bytes consumed)
    PROXYANS_REFUSED,      // status or text refused
    PROXYANS_AUTHMISSING,  // SOCKS 5 wants user and password that are not configured
    PROXYANS_NOMETHOD,     // SOCKS 5 offered no acceptable method
    PROXYANS_CONNREFUSED,  // SOCKS 5 connect refused
    PROXYANS_IPV6BOUND,    // SOCKS 5 connect bound to an IPv6 address: not supported
};

struct tagPROXYANSWER {
    enumPROXYANSWER m_eResult;
    int m_nConsumed;
    // The relay's "IP:" value (trimmed), empty when the answer carried none.
    char m_szReportedIp[260];
};

// SOCKS 4 and 4a: 8 bytes, accepted when the second is 90.
tagPROXYANSWER CheckSocks4Answer(const BYTE* lpData, size_t cbData);
// SOCKS 5 method choice: 0 goes on, 2 asks for credentials (refused when bAuth is off), anything else fails.
tagPROXYANSWER CheckSocks5MethodAnswer(const BYTE* lpData, size_t cbData, bool bAuth);
// SOCKS 5 user and password: status 0 goes on.
tagPROXYANSWER CheckSocks5AuthAnswer(const BYTE* lpData, size_t cbData);
// SOCKS 5 connect: 10 bytes; an answer bound to an IPv6 address (22 bytes) is never accepted.
tagPROXYANSWER CheckSocks5ConnectAnswer(const BYTE* lpData, size_t cbData);
// HTTP CONNECT: the head up to its blank line must contain "200 connection established" in any case.
tagPROXYANSWER CheckHttpConnectAnswer(const BYTE* lpData, size_t cbData);
// Relay: the head, and the "Name:value" block up to a second blank line when that is already at hand; an answer
// that does not begin with "HTTP/" owns five bytes more, which are waited for.
tagPROXYANSWER CheckRelayAnswer(const BYTE* lpData, size_t cbData);

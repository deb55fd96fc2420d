#pragma once
// The transport's blocking connector: connects a socket the caller made through the configured proxy hops, then
// sends and receives on it with waits. The caller owns and closes the socket, also after a failure.
//
// Threads: no lock. DirectConnect, SendData and RecvData only read the object, so one connector serves many
// threads at once, each with its own socket; options are set before use.

#include "rorezavo/collection/clibstr.h"
#include "rorezavo/netaddr.h"
#include "rorezavo/ssloptions.h"
#include "skepsock/proxyhandshake.h"

#include <cstdint>

class CVizuCliModel;

// The connector's own failures; a failed send or receive reports the socket layer's code instead.
constexpr DWORD DIRECTIO_ERR_NONE = 21000;
constexpr DWORD DIRECTIO_ERR_UNSUPPORTED = 21001; // proxy kind, or a SOCKS 5 answer bound to IPv6
constexpr DWORD DIRECTIO_ERR_BUILD = 21002;       // request not buildable, or an answer head too long
constexpr DWORD DIRECTIO_ERR_REFUSED = 21004;
constexpr DWORD DIRECTIO_ERR_NOADDRESS = 21005;   // SOCKS 4 destination without an address
constexpr DWORD DIRECTIO_ERR_NOMETHOD = 21006;
constexpr DWORD DIRECTIO_ERR_AUTHMISSING = 21007;
constexpr DWORD DIRECTIO_ERR_AUTHREFUSED = 21008;
constexpr DWORD DIRECTIO_ERR_ABORTED = 18004;
constexpr DWORD DIRECTIO_ERR_TIMEOUT = 17010;

class CDirectIo {
public:
    struct tagSOCKETINFO {
        int m_hSocket;
        bool m_bAborted;
    };
    // One candidate site.
    struct tagSITEADDR {
        char m_szHost[64];
        WORD m_wPort;
        DWORD m_dwFactor; // preference percent A, time bonus (ms), preference percent B, unused; one byte each
        int32_t m_eTunnelMode;
    };

    explicit CDirectIo(CVizuCliModel* pModel = nullptr);
    virtual ~CDirectIo();
    CDirectIo(const CDirectIo&) = delete;
    CDirectIo& operator=(const CDirectIo&) = delete;

    // Takes the model's proxy hops (the relay without credentials), domain, DNS flag and exclusion list.
    void DoInitializeDef(CVizuCliModel* pModel);
    void SetProxy(DWORD nType, const char* lpszHost, WORD nPort, bool bAuth, const char* lpszUser,
                  const char* lpszPassword);
    void SetKivProxy(DWORD nType, const char* lpszHost, WORD nPort);
    void SetProxyDns(bool bRemote) { m_ProxyOpt.m_bRemoteDNS = bRemote; }
    void SetProxyDomain(const char* lpszDomain);
    void SetProxyExclude(const char* lpszExclude);
    void SetSSLOptionsAndCert(const tagSSLOPTIONS* pOptions, const tagSSLCERT* pCert, const tagSSLPARAM* pParam);

    // Connects the socket to host and port through the hops. False with a code (21000 when it succeeds) and, when
    // a buffer is given, the language-pack text of the failed step.
    bool DirectConnect(int& hSocket, const char* lpszHost, WORD nPort, DWORD& nError, char* lpszError,
                       int nErrorSize) const;
    // The address and port of the first hop DirectConnect would connect to, and the hop (-1: the destination).
    void GetDestInfo(const char* lpszHost, WORD nPort, tagIPV6& addr, WORD& nDestPort, int& nHop) const;

    // Sends every byte: the count, or -1 with the socket layer's error.
    static int SendData(int hSocket, const void* lpData, int nLength, DWORD& nError);
    // Receives after the cbHeld bytes already in the buffer until cbWanted are there (0: after the first receive
    // that adds bytes); waits up to nWaitSeconds at a time and no longer than 10 seconds in all. The total count;
    // -1 with 17010 when one wait sees nothing, 17007 when the other side closed; 0 with 17010 past 10 seconds.
    static int RecvData(int hSocket, BYTE* lpBuffer, int nCapacity, int cbHeld, int cbWanted, DWORD nWaitSeconds,
                        DWORD& nError);
    static int SendData(const tagSOCKETINFO* pInfo, const void* lpData, int nLength, DWORD& nError);
    static int RecvData(const tagSOCKETINFO* pInfo, BYTE* lpBuffer, int nCapacity, int cbHeld, int cbWanted,
                        DWORD nWaitSeconds, DWORD& nError);
    // Drops the first cbConsumed bytes; the count left.
    static int RemoveResponse(BYTE* lpBuffer, int cbData, int cbConsumed);

    CVizuCliModel* m_pModel;
    TClibStr m_strAbortText;
    tagPROXYOPTIONS m_ProxyOpt;
    tagSSLOPTIONS m_SSLOptions;
    tagSSLCERT m_SSLCert;
    tagSSLPARAM m_SSLParam;
    DWORD m_nConnectTimeout = 7; // seconds
    DWORD m_nRecvWait = 7;       // seconds
    DWORD m_nSearchTimeout = 8;  // seconds

private:
    // One hop's handshake towards host and port; false with the code set.
    bool Handshake(int hSocket, int nHop, const char* lpszHost, WORD nPort, BYTE* lpBuffer, int& cbHeld,
                   DWORD& nError) const;
};

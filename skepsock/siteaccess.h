#pragma once
// One request to one fixed site over the blocking connector, and its HTTP form; the first line of an HTTP head.
// An access object serves one request at a time (its owner serialises use); the socket is closed after every
// answer unless the keep-alive switch is on. Owners call CloseIfNeed before destroying it.

#include "rorezavo/collection/clibstr.h"
#include "rorezavo/collection/coll_array.h"
#include "skepsock/directio.h"

constexpr DWORD SITEACCESS_ERR_TOOLARGE = 21019;

// The request line and, with a host value, its Host line.
TClibStr HttpRequestHead(const char* lpszMethod, const char* lpszPath, const char* lpszHost);
// Reads an HTTP answer whose end is given by Content-Length (exact case) into the buffer; its length, or -1 with
// 21019 when it cannot fit, 18004 on an aborted record, or the receive error. Without Content-Length it never
// succeeds.
int RecvHttpAnswer(CDirectIo::tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD nWaitSeconds,
                   DWORD& nError);

class CSiteAccess : public CDirectIo {
public:
    explicit CSiteAccess(CVizuCliModel* pModel = nullptr);
    ~CSiteAccess() override = default;

    void DoInitializeDef(CVizuCliModel* pModel, const char* lpszHost, WORD nPort, int eTunnelMode);
    void SetSiteAddr(const char* lpszHost, WORD nPort, int eTunnelMode);
    bool CreateIfNeed(TClibStr& strError);
    bool ConnectIfNeed(TClibStr& strError);
    void CloseIfNeed();
    bool IsConnected() const { return m_Socket.m_hSocket != -1; }
    // The answer's length, or -1 with the error text (the socket is then closed).
    int Request(const TArrayByte& request, int nCapacity, TArrayByte& answer, TClibStr& strError);

    // Off: every request runs on a fresh connection. On: requests say "Connection: keep-alive" and the socket
    // stays open for the next one.
    bool m_bKeepAlive = false;
    tagSITEADDR m_Site;
    tagSOCKETINFO m_Socket;

protected:
    virtual int SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError) = 0;
    virtual int RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError) = 0;
};

class CWebSiteAccess : public CSiteAccess {
public:
    explicit CWebSiteAccess(CVizuCliModel* pModel = nullptr) : CSiteAccess(pModel) {}

    // Null path "/", null method "GET", null Host value: none.
    void DoInitializeDef(CVizuCliModel* pModel, const char* lpszHost, WORD nPort, int eTunnelMode,
                         const char* lpszPath, const char* lpszMethod, const char* lpszHostValue);
    // Sends the head (the caller's header lines, or the default ones) and the body; the answer's head through its
    // blank line and, when asked, its body. The answer must carry Content-Length and fit capacity + 2,048 bytes.
    bool Request(const char* lpszHeaders, const TArrayByte* pBody, int nCapacity, TClibStr& strHead,
                 TArrayByte* pAnswerBody, TClibStr& strError);

    TClibStr m_strPath = "/";
    TClibStr m_strMethod = "GET";
    TClibStr m_strHostValue;
    TClibStr m_strHeaders;

protected:
    int SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError) override;
    int RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError) override;
};

class CHTTPHeaders {
public:
    virtual ~CHTTPHeaders() = default;
    // The first line: a request's method and URI, or an answer's status code and reason. Always true.
    bool Parser(bool bRequest, const char* lpszHead);

    TClibStr m_strMethod;
    TClibStr m_strURI;
    int m_nStatus = 0;
    TClibStr m_strReason;
};

#pragma once
// A plain HTTP/1.1 client for small GET and POST requests over plex sockets: each request (and each redirect it
// follows) opens, uses and closes one socket of the model. The answer is read to its Content-Length, through its
// chunks, or to the end of the connection, and redirects are followed up to ten deep. HTTPS is refused.
//
// Results: 0 for a 2xx status with the body in the answer; minus (11000 + status) for any other status with the
// body; WEB_ERR_* (webanswer.h) or minus a plex-socket code with a GBK error text in the answer.

#include "plexsock/plexsocket.h"
#include "plexsock/webanswer.h"
#include "plexsock/websession.h"
#include "rorezavo/collection/clibstr.h"
#include "rorezavo/collection/coll_array.h"

constexpr int WEB_MAX_REDIRECTS = 10;

class CWebSocket {
public:
    CWebSocket(IPlexSockModel* pModel, DWORD nConnTimeOut, DWORD nSendTimeOut, DWORD nRecvTimeOut);
    virtual ~CWebSocket() = default;

    // Session, referer and body may be null. The body is a text: it ends at its first zero byte.
    int WebSendAndRecv(CWebSession* pSession, const char* lpszUrl, const char* lpszPath, const char* lpszReferer,
                       const char* lpszBody, TArrayByte& answer, bool bFollow);
    // With redirects followed; the body (or the error text) as text. A 2xx answer without a body gives
    // WEB_ERR_EMPTY.
    int WebGet(CWebSession* pSession, const char* lpszUrl, const char* lpszPath, const char* lpszReferer,
               TClibStr& strText);
    int WebPost(CWebSession* pSession, const char* lpszUrl, const char* lpszPath, const char* lpszReferer,
                const char* lpszBody, TClibStr& strText);

    // Requests go to the proxy, naming the whole target on their request line.
    void SetProxy(bool bUse, const char* lpszHost, WORD nPort);

private:
    int Exchange(CWebSession* pSession, const char* lpszUrl, const char* lpszPath, const char* lpszReferer,
                 const char* lpszBody, TArrayByte& answer, bool bFollow, int nRedirects);
    int TextResult(int nResult, const TArrayByte& answer, TClibStr& strText);

    IPlexSockModel* m_pModel;
    DWORD m_nConnTimeOut;
    DWORD m_nSendTimeOut;
    DWORD m_nRecvTimeOut;
    bool m_bUseProxy = false;
    TClibStr m_strProxyHost = "127.0.0.1";
    WORD m_nProxyPort = 8080;
};

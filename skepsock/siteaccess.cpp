/*
 * Sends one request to a fixed site and collects one answer, opening the socket when needed and
 * closing it after failures. The base class runs the sequence of connect, send, receive and close,
 * and leaves the wire format to two virtual calls; the HTTP class builds the request text,
 * supplies those calls and splits the answer into head and body. The descriptor in m_Socket is the
 * shared state: -1 means the next request connects anew. HTTP answers are delimited by their
 * announced length, not by the connection's end.
 */
#include "skepsock/siteaccess.h"

#include "clibmiscadv/netadv.h"
#include "clibmiscadv/sockadv.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Room for the answer's head on top of the body capacity the caller names.
constexpr int kHttpSlack = 2048;

std::string_view View(const BYTE* lpData, int nLength)
{
    return std::string_view(reinterpret_cast<const char*>(lpData), size_t(nLength > 0 ? nLength : 0));
}

} // namespace

// Descriptor -1 is what IsConnected tests, so a new object starts out unconnected.
CSiteAccess::CSiteAccess(CVizuCliModel* pModel) : CDirectIo(pModel), m_Site{}, m_Socket{-1, false} {}

void CSiteAccess::DoInitializeDef(CVizuCliModel* pModel, const char* lpszHost, WORD nPort, int eTunnelMode)
{
    CDirectIo::DoInitializeDef(pModel);
    SetSiteAddr(lpszHost, nPort, eTunnelMode);
}

void CSiteAccess::SetSiteAddr(const char* lpszHost, WORD nPort, int eTunnelMode)
{
    std::snprintf(m_Site.m_szHost, sizeof(m_Site.m_szHost), "%s", lpszHost ? lpszHost : "");
    m_Site.m_wPort = nPort;
    m_Site.m_dwFactor = 0;
    m_Site.m_eTunnelMode = eTunnelMode;
}

bool CSiteAccess::CreateIfNeed(TClibStr& strError)
{
    if (IsConnected())
        return true;
    tagIPV6 addr;
    WORD nPort = 0;
    int nHop = -1;
    // The socket's family has to match the first address it connects to, which is the proxy's when
    // a hop is set and the site's otherwise.
    GetDestInfo(m_Site.m_szHost, m_Site.m_wPort, addr, nPort, nHop);
    DWORD nError = 0;
    const int hSocket = SocketOpenEx(IsIPv4(addr) ? AF_INET : AF_INET6, true, false, &nError);
    if (hSocket < 0) {
        strError.Format("Socket Create Error:%d", int(nError));
        return false;
    }
    // IsConnected looks only at this descriptor, so the object counts as connected from here on.
    // ConnectIfNeed must therefore close it again when the handshake fails.
    m_Socket.m_hSocket = hSocket;
    m_Socket.m_bAborted = false;
    return true; // sends pass MSG_NOSIGNAL: a closed peer never raises SIGPIPE
}

bool CSiteAccess::ConnectIfNeed(TClibStr& strError)
{
    if (IsConnected())
        return true;
    if (!CreateIfNeed(strError))
        return false;
    DWORD nError = 0;
    char szText[260] = {};
    if (!DirectConnect(m_Socket.m_hSocket, m_Site.m_szHost, m_Site.m_wPort, nError, szText, sizeof(szText))) {
        strError = szText;
        CloseIfNeed();
        return false;
    }
    // This mode fails even after a successful connect; closing the socket keeps the next call from
    // taking it for a usable connection.
    if (m_Site.m_eTunnelMode == 3) {
        strError = "ssl not support";
        CloseIfNeed();
        return false;
    }
    return true;
}

void CSiteAccess::CloseIfNeed()
{
    if (m_Socket.m_hSocket != -1) {
        SocketClose(m_Socket.m_hSocket);
        // Resetting the descriptor makes a second call harmless; otherwise it could close an
        // unrelated socket that was given the same number.
        m_Socket.m_hSocket = -1;
    }
}

// A failure at any step closes the socket and is not retried here, even when a kept connection
// turns out to be dead; the next call then connects afresh.
int CSiteAccess::Request(const TArrayByte& request, int nCapacity, TArrayByte& answer, TClibStr& strError)
{
    if (!ConnectIfNeed(strError))
        return -1;
    DWORD nError = 0;
    if (SendReq(&m_Socket, request.GetData(), request.GetSize(), nError) != request.GetSize()) {
        strError.Format("Socket Send Error: %d", int(nError));
        CloseIfNeed();
        return -1;
    }
    // The buffer is first sized to the full capacity, which is the hard limit for the receive, and
    // then cut to the bytes received.
    answer.SetSize(nCapacity > 0 ? nCapacity : 0);
    const int nCount = RecvAns(&m_Socket, answer.GetData(), answer.GetSize(), nError);
    // Zero is a failure too: RecvData returns it when its total time runs out.
    if (nCount <= 0) {
        strError.Format("Socket Recv Error: %d", int(nError));
        CloseIfNeed();
        return -1;
    }
    answer.SetSize(nCount);
    if (!m_bKeepAlive)
        CloseIfNeed();
    return nCount;
}

// lpszHost is where the connection goes, while lpszHostValue is only what the Host line says; the
// two may differ.
void CWebSiteAccess::DoInitializeDef(CVizuCliModel* pModel, const char* lpszHost, WORD nPort, int eTunnelMode,
                                     const char* lpszPath, const char* lpszMethod, const char* lpszHostValue)
{
    CSiteAccess::DoInitializeDef(pModel, lpszHost, nPort, eTunnelMode);
    m_strPath = lpszPath ? lpszPath : "/";
    m_strMethod = lpszMethod ? lpszMethod : "GET";
    m_strHostValue = lpszHostValue ? lpszHostValue : "";
}

bool CWebSiteAccess::Request(const char* lpszHeaders, const TArrayByte* pBody, int nCapacity, TClibStr& strHead,
                             TArrayByte* pAnswerBody, TClibStr& strError)
{
    TClibStr strRequest = HttpRequestHead(m_strMethod, m_strPath, m_strHostValue);
    if (m_bKeepAlive)
        strRequest += "Connection: keep-alive\r\n";
    // The caller's lines replace all the default ones, and an empty string sends neither. Each
    // line must bring its own line end, because the next piece is appended directly.
    if (lpszHeaders) {
        strRequest += lpszHeaders;
    } else {
        strRequest += "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                      "Chrome/68.0.3440.106 Safari/537.36\r\n";
        strRequest += "Accept: */*\r\n";
        strRequest += "Accept-Language: zh-CN,zh;q=0.9\r\n";
        strRequest += "Cache-Control: no-cache\r\n";
    }
    const int nBody = pBody ? pBody->GetSize() : 0;
    if (nBody >= 1) {
        TClibStr strLine;
        strLine.Format("Content-Length: %d\r\n", nBody);
        strRequest += strLine;
    }
    strRequest += "\r\n";
    TArrayByte request;
    request.Copy(reinterpret_cast<const BYTE*>(static_cast<const char*>(strRequest)), strRequest.GetLength());
    if (nBody >= 1)
        request.Append(pBody->GetData(), nBody);

    TArrayByte answer;
    // Head and body share this room: a capacity of 4,096 gives 6,144 bytes, so a 300-byte head
    // leaves 5,844 for the body.
    if (CSiteAccess::Request(request, (nCapacity > 0 ? nCapacity : 0) + kHttpSlack, answer, strError) < 0)
        return false;
    const std::string_view text = View(answer.GetData(), answer.GetSize());
    const size_t nBlank = text.find("\r\n\r\n");
    if (nBlank == std::string_view::npos) {
        strError = text.empty() ? TClibStr("Bad http response") : TClibStr(std::string(text).c_str());
        CloseIfNeed();
        return false;
    }
    const size_t nHead = nBlank + 4;
    strHead = std::string(text.substr(0, nHead)).c_str();
    if (pAnswerBody) {
        pAnswerBody->RemoveAll();
        pAnswerBody->Append(answer.GetData() + nHead, answer.GetSize() - int(nHead));
    }
    // The server's wish overrides keep-alive, so the next request opens a new connection instead
    // of writing to one about to close. If the base class has closed the socket already, this does
    // nothing.
    if (text.substr(0, nHead).find("Connection: close") != std::string_view::npos)
        CloseIfNeed();
    return true;
}

int CWebSiteAccess::SendReq(tagSOCKETINFO* pSocket, const BYTE* lpData, int nLength, DWORD& nError)
{
    return CDirectIo::SendData(pSocket, lpData, nLength, nError);
}

int CWebSiteAccess::RecvAns(tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD& nError)
{
    return RecvHttpAnswer(pSocket, lpBuffer, nCapacity, m_nRecvWait, nError);
}

// Leaves the head open, without the final blank line, so that callers can add more header lines.
TClibStr HttpRequestHead(const char* lpszMethod, const char* lpszPath, const char* lpszHost)
{
    TClibStr strHead;
    strHead.Format("%s %s HTTP/1.1\r\n", lpszMethod, lpszPath);
    if (lpszHost && *lpszHost) {
        TClibStr strLine;
        strLine.Format("Host: %s\r\n", lpszHost);
        strHead += strLine;
    }
    return strHead;
}

// Reads piece by piece until the head is whole, works out the total length once from it, then
// reads on until that many bytes are held. The wait applies to each receive, so a slow answer may
// take longer than one wait altogether.
int RecvHttpAnswer(CDirectIo::tagSOCKETINFO* pSocket, BYTE* lpBuffer, int nCapacity, DWORD nWaitSeconds,
                   DWORD& nError)
{
    int cbHeld = 0;
    int cbAnswer = 0; // fixed once the head is whole and names its length
    for (;;) {
        // Checked before each receive, because a full buffer without a complete answer can never
        // be completed.
        if (cbHeld >= nCapacity) {
            nError = SITEACCESS_ERR_TOOLARGE;
            return -1;
        }
        // Asking for one byte more than is held makes the call return with whatever arrives next.
        const int n = CDirectIo::RecvData(pSocket, lpBuffer, nCapacity, cbHeld, cbHeld + 1, nWaitSeconds, nError);
        if (n <= cbHeld)
            return -1;
        // Taken before cbHeld grows, so the length is parsed only in the pass in which the blank
        // line first appears.
        const bool bHadHead = View(lpBuffer, cbHeld).find("\r\n\r\n") != std::string_view::npos;
        cbHeld = n;
        const std::string_view text = View(lpBuffer, cbHeld);
        const size_t nBlank = text.find("\r\n\r\n");
        if (!bHadHead && nBlank != std::string_view::npos) {
            const size_t nField = text.find("Content-Length:");
            if (nField != std::string_view::npos) {
                // Digits only, and no more than the buffer could ever hold.
                const char* p = text.data() + nField + 15;
                const char* pEnd = text.data() + text.size();
                while (p < pEnd && (*p == ' ' || *p == '\t'))
                    ++p;
                long long nLength = 0;
                // Stopping once the value exceeds the capacity prevents overflow however many
                // digits follow. With a capacity of 1,000, "123456" stops at 1234, which is then
                // rejected as too large.
                while (p < pEnd && *p >= '0' && *p <= '9' && nLength <= nCapacity)
                    nLength = nLength * 10 + (*p++ - '0');
                if (nLength + int(nBlank + 4) > nCapacity) {
                    nError = SITEACCESS_ERR_TOOLARGE;
                    return -1;
                }
                // For "HTTP/1.1 200 OK" and "Content-Length: 5" the blank line is at 34, so the
                // answer is 38 + 5 = 43 bytes. With length 0 the total is still the head's size,
                // so the test below works.
                cbAnswer = int(nLength) + int(nBlank + 4);
            }
        }
        // Bytes received past the announced end are left out of the count, and Request cuts them
        // off.
        if (cbAnswer > 0 && cbHeld >= cbAnswer)
            return cbAnswer;
    }
}

// "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". Missing parts come out empty,
// and an empty status as 0. Only the fields of the chosen kind are written; the others keep their
// earlier values.
bool CHTTPHeaders::Parser(bool bRequest, const char* lpszHead)
{
    std::string_view head(lpszHead ? lpszHead : "");
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const size_t nFirst = line.find(' ');
    const std::string_view first = line.substr(0, nFirst);
    std::string_view rest = nFirst == std::string_view::npos ? std::string_view() : line.substr(nFirst + 1);
    const size_t nSecond = rest.find(' ');
    const std::string_view second = rest.substr(0, nSecond);
    const std::string_view tail = nSecond == std::string_view::npos ? std::string_view() : rest.substr(nSecond + 1);
    if (bRequest) {
        m_strMethod = std::string(first).c_str();
        m_strURI = std::string(second).c_str();
    } else {
        // A view has no NUL at its end, so it is copied into a string before atoi reads it.
        m_nStatus = std::atoi(std::string(second).c_str());
        m_strReason = std::string(tail).c_str();
    }
    return true;
}

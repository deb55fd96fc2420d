// Web requests over plex sockets.

#include "plexsock/websocket.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// Error texts, GBK.
const char kTextUnknown[] = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3!";                           // 未知错误!
const char kTextEmpty[] = "\xBD\xD3\xCA\xD5\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5!";              // 接收数据为空!
const char kTextConnect[] = "\xC1\xAC\xBD\xD3\xBA\xF3\xCC\xA8\xCA\xA7\xB0\xDC!";            // 连接后台失败!
const char kTextProxy[] = "\xC1\xAC\xBD\xD3\xB4\xFA\xC0\xED\xCA\xA7\xB0\xDC!";              // 连接代理失败!
const char kTextSend[] = "\xB7\xA2\xCB\xCD\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!";               // 发送数据失败!
const char kTextTooLarge[] = "\xD3\xA6\xB4\xF0\xCA\xFD\xBE\xDD\xB9\xFD\xB6\xE0!";           // 应答数据过多!
const char kTextRecv[] = "\xBD\xD3\xCA\xD5\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!";               // 接收数据失败!
// [A] is reported when the chunk error shows up while data is still arriving, [B] when Finish
// finds it after the receive loop has ended.
const char kTextChunkA[] = "\xB7\xD6\xBF\xE9\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3![A]"; // 分块数据格式错误![A]
const char kTextChunkB[] = "\xB7\xD6\xBF\xE9\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3![B]"; // 分块数据格式错误![B]
const char kTextNoHead[] = "\xBB\xF1\xC8\xA1\xCD\xB7\xB2\xBF\xD0\xC5\xCF\xA2\xCA\xA7\xB0\xDC!"; // 获取头部信息失败!
const char kTextException[] = "\xB2\xB6\xBB\xF1\xD2\xEC\xB3\xA3!";                         // 捕获异常!
const char kTextRedirects[] = "\xD6\xD8\xB6\xA8\xCF\xF2\xB4\xCE\xCA\xFD\xB9\xFD\xB6\xE0!";   // 重定向次数过多!

constexpr int kMaxErrorText = 1023;

// Hands nResult straight back, so that a caller can fill the answer and return in one statement.
// The text is stored without its terminating zero; readers have to go by the array's size.
int SetAnswerText(TArrayByte& answer, const char* lpszText, int nResult)
{
    const int nLength = std::min(int(strlen(lpszText)), kMaxErrorText);
    answer.Copy(reinterpret_cast<const BYTE*>(lpszText), nLength);
    return nResult;
}

void SetAnswerBytes(TArrayByte& answer, const std::string& bytes)
{
    answer.Copy(reinterpret_cast<const BYTE*>(bytes.data()), int(bytes.size()));
}

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    return text;
}

// A port text of 1 to 5 digits up to 65535; false otherwise.
bool ParsePort(const std::string& text, WORD& nPort)
{
    // At most five digits keep the value within 99999, so the sum below cannot overflow. On every
    // false return nPort keeps what it held.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned long nValue = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        nValue = nValue * 10 + unsigned(ch - '0');
    }
    if (nValue == 0 || nValue > 65535)
        return false;
    nPort = WORD(nValue);
    return true;
}

// The parts of a server URL. The port stays text because a proxy request passes it on as it is;
// only a direct connection turns it into a number.
struct tagWEBTARGET {
    std::string m_strScheme; // upper case
    std::string m_strHost;
    std::string m_strPort; // text as given, or the scheme's default
};

tagWEBTARGET ParseServerUrl(const char* lpszUrl)
{
    tagWEBTARGET target;
    const std::string url = lpszUrl ? lpszUrl : "";
    std::string server = url;
    const size_t nScheme = url.find("://");
    if (nScheme == std::string::npos) {
        target.m_strScheme = "HTTP";
    } else {
        target.m_strScheme = Upper(url.substr(0, nScheme));
        server = url.substr(nScheme + 3);
    }
    const size_t nColon = server.find(':');
    target.m_strHost = server.substr(0, nColon);
    target.m_strPort = nColon == std::string::npos ? std::string() : server.substr(nColon + 1);
    // Covers both a missing port and a bare colon at the end, as in "host:".
    if (target.m_strPort.empty())
        target.m_strPort = target.m_strScheme == "HTTPS" ? "443" : "80";
    return target;
}

// The next server URL and path of a redirect.
void RedirectTarget(const std::string& location, std::string& url, std::string& path)
{
    const size_t nScheme = location.find("://");
    if (nScheme == std::string::npos && !location.empty() && location[0] == '/') {
        path = location;
        return;
    }
    std::string rest = location;
    std::string prefix;
    if (nScheme != std::string::npos) {
        prefix = location.substr(0, nScheme + 3);
        rest = location.substr(nScheme + 3);
    }
    const size_t nSlash = rest.find('/');
    url = prefix + rest.substr(0, nSlash);
    path = nSlash == std::string::npos ? std::string() : rest.substr(nSlash);
    if (path.empty() || path[0] != '/')
        path = "/" + path;
}

} // namespace

CWebSocket::CWebSocket(IPlexSockModel* pModel, DWORD nConnTimeOut, DWORD nSendTimeOut, DWORD nRecvTimeOut)
    : m_pModel(pModel), m_nConnTimeOut(nConnTimeOut), m_nSendTimeOut(nSendTimeOut), m_nRecvTimeOut(nRecvTimeOut)
{
}

void CWebSocket::SetProxy(bool bUse, const char* lpszHost, WORD nPort)
{
    m_bUseProxy = bUse;
    m_strProxyHost = lpszHost ? lpszHost : "";
    m_nProxyPort = nPort;
}

int CWebSocket::WebSendAndRecv(CWebSession* pSession, const char* lpszUrl, const char* lpszPath,
                               const char* lpszReferer, const char* lpszBody, TArrayByte& answer, bool bFollow)
{
    return Exchange(pSession, lpszUrl, lpszPath, lpszReferer, lpszBody, answer, bFollow, 0);
}

// Performs one request and, for a redirect, calls itself for the next one. Each level builds its
// own request, socket and reader, while session and answer are shared by all levels. A scheme
// other than HTTP is turned down before anything is sent, and that holds for redirect targets too.
int CWebSocket::Exchange(CWebSession* pSession, const char* lpszUrl, const char* lpszPath, const char* lpszReferer,
                         const char* lpszBody, TArrayByte& answer, bool bFollow, int nRedirects)
{
    const tagWEBTARGET target = ParseServerUrl(lpszUrl);
    // Emptied before the first return, so that a refused scheme leaves no bytes of an earlier
    // answer behind.
    answer.RemoveAll();
    if (strcasecmp(target.m_strScheme.c_str(), "HTTP") != 0)
        return WEB_ERR_SCHEME;
    const std::string path = lpszPath ? lpszPath : "";

    // Declared outside the try block because the status and the Location header are still read
    // from it after the socket is done.
    CWebAnswerReader reader;
    try {
        // Null decides the method, not emptiness: an empty body still goes out as a POST with a
        // Content-Length of 0.
        std::string request = lpszBody ? "POST " : "GET ";
        if (m_bUseProxy)
            request += target.m_strScheme + "://" + target.m_strHost + ":" + target.m_strPort;
        request += path + " HTTP/1.1\r\n";
        request += "Host: " + target.m_strHost;
        if (target.m_strPort != "80" && target.m_strPort != "443")
            request += ":" + target.m_strPort;
        request += "\r\n"
                   "User-Agent: Mozilla/5.0 (Windows NT 5.1; rv:5.0) Gecko/20100101 Firefox/5.0\r\n"
                   "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                   "Accept-Language: zh-cn,zh;q=0.5\r\n"
                   "Accept-Charset: GB2312,utf-8;q=0.7,*;q=0.7\r\n"
                   "Keep-Alive: 115\r\n";
        // strlen and the append further down both stop at the first zero byte, so the announced
        // length matches what is sent.
        if (lpszBody)
            request += "Content-Length: " + std::to_string(strlen(lpszBody)) + "\r\n";
        request += "Connection: keep-alive\r\n";
        if (lpszReferer)
            request += std::string("Refer: ") + lpszReferer + "\r\n";
        if (pSession) {
            TClibStr strCookies;
            // The cookies are chosen by the URL of this level, so after a redirect to another host
            // that host's cookies are used. PutToHeader appends a complete line or nothing at all.
            pSession->PutToHeader(lpszUrl, path.c_str(), strCookies);
            request += strCookies.c_str();
        }
        // The blank line ends the head, so all header lines must be added before it and the body
        // after it.
        request += "\r\n";
        if (lpszBody)
            request += lpszBody;

        CPlexSock sock(m_pModel, false, nullptr);
        sock.SetConnTimeOut(int(m_nConnTimeOut));
        sock.SetSendTimeOut(int(m_nSendTimeOut));
        sock.SetRecvTimeOut(int(m_nRecvTimeOut));
        WORD nPort = m_nProxyPort;
        // This value stands when a direct target has an unusable port: no connection is tried and
        // the connect error text is returned. With a proxy the target's port is not parsed here at
        // all.
        int nResult = PLEX_ERR_BADADDRESS;
        if (m_bUseProxy || ParsePort(target.m_strPort, nPort))
            nResult = m_bUseProxy ? sock.PlexConnect(m_strProxyHost, m_nProxyPort)
                                  : sock.PlexConnect(target.m_strHost.c_str(), nPort);
        if (nResult != 0)
            return SetAnswerText(answer, m_bUseProxy ? kTextProxy : kTextConnect, nResult);
        nResult = sock.PlexSend(request.data(), int(request.size()));
        if (nResult < 0)
            return SetAnswerText(answer, kTextSend, nResult);

        // The reader lends its own buffer, PlexRecv fills up to nFree bytes of it, and Commit
        // tells the reader how many arrived and learns whether the answer is complete.
        for (;;) {
            int nFree = 0;
            BYTE* lpRoom = reader.GetRoom(nFree);
            if (!lpRoom)
                return SetAnswerText(answer, kTextTooLarge, WEB_ERR_TOOLARGE);
            const int nGot = sock.PlexRecv(lpRoom, 1, nFree);
            if (nGot < 0) {
                // A failed receive is an error only while the reader still lacks data. Otherwise
                // the loop ends as it does for a count of 0, and Finish judges what has arrived.
                if (reader.NeedsMore())
                    return SetAnswerText(answer, kTextRecv, nGot);
                break;
            }
            if (nGot == 0)
                break;
            const int nRead = reader.Commit(nGot);
            if (nRead == WEB_ERR_TOOLARGE)
                return SetAnswerText(answer, kTextTooLarge, WEB_ERR_TOOLARGE);
            if (nRead == WEB_ERR_CHUNK)
                return SetAnswerText(answer, kTextChunkA, WEB_ERR_CHUNK);
            // Stopping here matters because the request asks for keep-alive: the server may hold
            // the connection open, and another receive would wait for nothing.
            if (nRead == CWebAnswerReader::READ_DONE)
                break;
        }
        sock.PlexClose();

        const int nFinish = reader.Finish();
        if (nFinish == WEB_ERR_NOHEAD)
            return SetAnswerText(answer, kTextNoHead, WEB_ERR_NOHEAD);
        // Done before the chunk check and before the status is looked at, so cookies set by a
        // redirect answer are already in the session when the next request is built.
        if (pSession)
            pSession->GetFromHeader(lpszUrl, nullptr, reader.Head().c_str());
        if (nFinish == WEB_ERR_CHUNK)
            return SetAnswerText(answer, kTextChunkB, WEB_ERR_CHUNK);
        SetAnswerBytes(answer, reader.Body());
    } catch (...) {
        return SetAnswerText(answer, kTextException, WEB_ERR_EXCEPTION);
    }

    const int nStatus = WebStatusCode(reader.Head());
    // Without bFollow a redirect is treated like any other status: 302 gives -(302 + 11000) =
    // -11302, with its body left in the answer.
    if (nStatus >= 300 && nStatus <= 399 && bFollow) {
        std::string location;
        if (!WebFindHeader(reader.Head(), "Location", location))
            return WEB_ERR_NOLOCATION;
        // The count starts at 0, so ten redirects are followed and the eleventh in a row ends
        // here.
        if (nRedirects >= WEB_MAX_REDIRECTS)
            return SetAnswerText(answer, kTextRedirects, WEB_ERR_REDIRECTS);
        // Starts as the current server, which RedirectTarget leaves alone when the location is
        // only a path.
        std::string url = lpszUrl ? lpszUrl : "", nextPath;
        RedirectTarget(location, url, nextPath);
        answer.RemoveAll();
        // The null body makes the next request a GET, even after a POST, and the path just
        // requested is passed as its referer.
        return Exchange(pSession, url.c_str(), nextPath.c_str(), path.c_str(), nullptr, answer, true, nRedirects + 1);
    }
    if (nStatus >= 200 && nStatus <= 299)
        return 0;
    return -(nStatus + 11000);
}

// Turns the answer bytes into text, by length because they carry no terminating zero. A negative
// result keeps its code, with a general text if the answer is empty. Success without a body
// becomes WEB_ERR_EMPTY, so a result of 0 means there is text.
int CWebSocket::TextResult(int nResult, const TArrayByte& answer, TClibStr& strText)
{
    strText.Empty();
    if (nResult < 0) {
        if (answer.GetSize() > 0)
            strText = TClibStr(reinterpret_cast<const char*>(answer.GetData()), answer.GetSize());
        else
            strText = kTextUnknown;
        return nResult;
    }
    if (answer.GetSize() == 0) {
        strText = kTextEmpty;
        return WEB_ERR_EMPTY;
    }
    strText = TClibStr(reinterpret_cast<const char*>(answer.GetData()), answer.GetSize());
    return 0;
}

int CWebSocket::WebGet(CWebSession* pSession, const char* lpszUrl, const char* lpszPath, const char* lpszReferer,
                       TClibStr& strText)
{
    TArrayByte answer;
    const int nResult = WebSendAndRecv(pSession, lpszUrl, lpszPath, lpszReferer, nullptr, answer, true);
    return TextResult(nResult, answer, strText);
}

int CWebSocket::WebPost(CWebSession* pSession, const char* lpszUrl, const char* lpszPath, const char* lpszReferer,
                        const char* lpszBody, TClibStr& strText)
{
    // The raw bytes stay local to the call; the caller gets only the text that TextResult makes of
    // them.
    TArrayByte answer;
    const int nResult = WebSendAndRecv(pSession, lpszUrl, lpszPath, lpszReferer, lpszBody, answer, true);
    return TextResult(nResult, answer, strText);
}

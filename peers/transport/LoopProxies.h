#pragma once
// Loopback proxies for the transport's proxy hops: SOCKS 4, 4a and 5 (with optional user and password), HTTP
// CONNECT (with optional Basic credentials) and the relay with its "IP:" block. Each answers as scripted, then
// connects to the target it was asked for (loopback only) and relays both ways. What each was asked is recorded.
// Set the script before Start.

#include "peers/transport/LoopServer.h"

#include <string>
#include <vector>

namespace loopkit {

// What a proxy was asked, one entry per connection.
struct tagPROXYASK {
    int m_nVersion = 0;     // 4 or 5 for SOCKS, 0 for the text proxies
    int m_nAddrType = 0;    // SOCKS 5 address type; 1 for SOCKS 4, 3 for SOCKS 4a
    std::string m_strHost;  // the target as asked: dotted text or name
    uint16_t m_nPort = 0;
    std::string m_strUserId;             // SOCKS 4 user id
    std::string m_strMethods;            // SOCKS 5 methods offered
    std::string m_strUser, m_strPassword; // SOCKS 5 credentials
    std::string m_strHead;               // the text proxies' whole request head
};

class CProxyBase : public CLoopServer {
public:
    std::vector<tagPROXYASK> Asks();
    // Answers go out one byte at a time.
    bool m_bTrickle = false;

protected:
    void Record(const tagPROXYASK& ask);
    bool Answer(int hSocket, const std::string& bytes);
    // Connects to the target and relays; the target is a loopback literal or "localhost".
    void Forward(int hSocket, const tagPROXYASK& ask, const std::string& leftover = std::string());

private:
    std::mutex m_askMutex;
    std::vector<tagPROXYASK> m_asks;
};

class CSocksProxy : public CProxyBase {
public:
    ~CSocksProxy() override { Stop(); }
    // Required credentials of SOCKS 5 (empty user: none asked for).
    std::string m_strUser, m_strPassword;
    // Method byte sent back regardless of what was offered (-1: choose by the rules).
    int m_nForceMethod = -1;
    // Reply status sent back (SOCKS 4: 90 grants; SOCKS 5: 0 grants).
    int m_nSocks4Status = 90;
    int m_nSocks5Status = 0;
    // SOCKS 5 reply bound to an IPv6 address (22 bytes).
    bool m_bReplyIPv6 = false;

protected:
    void Serve(int hSocket) override;

private:
    void ServeSocks4(int hSocket, const std::string& head);
    void ServeSocks5(int hSocket, const std::string& head);
};

class CHttpProxy : public CProxyBase {
public:
    ~CHttpProxy() override { Stop(); }
    // Basic credentials required ("user:password"; empty: none).
    std::string m_strCredential;
    std::string m_strStatusLine = "HTTP/1.1 200 Connection established";
    std::string m_strExtraLines; // each ending in "\r\n"
    // Bytes sent right after the answer, as if from the server.
    std::string m_strAfterAnswer;

protected:
    void Serve(int hSocket) override;
};

class CRelayProxy : public CProxyBase {
public:
    ~CRelayProxy() override { Stop(); }
    // The whole answer, sent as it is.
    std::string m_strAnswer = "HTTP/1.1 200 Connection established\r\n\r\nIP: 10.1.2.3\r\n\r\n";

protected:
    void Serve(int hSocket) override;
};

} // namespace loopkit

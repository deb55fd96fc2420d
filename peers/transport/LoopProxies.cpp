/*
 * Plays the proxy side of SOCKS4, SOCKS5 and HTTP tunnel handshakes on an accepted socket. A Serve
 * method reads the client's request into a tagPROXYASK, records it, sends the configured answer
 * and, if that answer means success, calls Forward to dial the target and relay bytes both ways. A
 * failed read or send ends the conversation early. The recorded asks are shared between
 * connections under m_askMutex, and a request that parses is recorded before its final answer, so
 * whoever sees that answer can already find the ask through Asks().
 */
#include "peers/transport/LoopProxies.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>

namespace loopkit {

namespace {

// Whole groups of three bytes go first, then a tail of one or two bytes is padded: "Ma" gives
// indexes 19, 22 and 4, so "TWE=". The unsigned casts keep bytes above 127 from sign-extending
// into an index outside the alphabet.
std::string Base64(const std::string& text)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for texts shorter than two
    // bytes.
    for (; i + 2 < text.size(); i += 3) {
        const unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
    }
    if (i + 1 == text.size()) {
        const unsigned n = (unsigned char)text[i] << 16;
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// "host:port" after the first blank of the request line.
bool ParseTarget(const std::string& head, tagPROXYASK& ask)
{
    const size_t nStart = head.find(' ');
    const size_t nEnd = nStart == std::string::npos ? nStart : head.find(' ', nStart + 1);
    if (nEnd == std::string::npos)
        return false;
    const std::string target = head.substr(nStart + 1, nEnd - nStart - 1);
    // The last colon splits the target, so "[::1]:443" yields host "[::1]", brackets kept, and
    // port 443.
    const size_t nColon = target.rfind(':');
    if (nColon == std::string::npos)
        return false;
    ask.m_strHost = target.substr(0, nColon);
    ask.m_nPort = uint16_t(std::atoi(target.c_str() + nColon + 1));
    return true;
}

std::string Lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, hence the cast.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Returns a copy made under the lock, so the caller can walk it while connections go on recording.
std::vector<tagPROXYASK> CProxyBase::Asks()
{
    std::lock_guard<std::mutex> lock(m_askMutex);
    return m_asks;
}

void CProxyBase::Record(const tagPROXYASK& ask)
{
    std::lock_guard<std::mutex> lock(m_askMutex);
    m_asks.push_back(ask);
}

bool CProxyBase::Answer(int hSocket, const std::string& bytes)
{
    return m_bTrickle ? SendTrickle(hSocket, bytes) : SendAll(hSocket, bytes);
}

// Callers have already sent their success answer, so a failed dial can't be reported to the client
// any more. Leftover bytes must reach the target before the relay starts, or the stream would be
// out of order.
void CProxyBase::Forward(int hSocket, const tagPROXYASK& ask, const std::string& leftover)
{
    const int hTarget = ConnectTo(ask.m_strHost, ask.m_nPort);
    if (hTarget < 0)
        return;
    if (!leftover.empty() && !SendAll(hTarget, leftover)) {
        shutdown(hTarget, SHUT_RDWR);
    }
    RelayBoth(hSocket, hTarget);
}

void CSocksProxy::Serve(int hSocket)
{
    std::string head;
    if (!RecvExact(hSocket, head, 1))
        return;
    // The version byte is consumed here, so both handlers start reading at the byte after it.
    // Other versions get no answer.
    if (head[0] == 4)
        ServeSocks4(hSocket, head);
    else if (head[0] == 5)
        ServeSocks5(hSocket, head);
}

void CSocksProxy::ServeSocks4(int hSocket, const std::string&)
{
    tagPROXYASK ask;
    ask.m_nVersion = 4;
    std::string fixed;
    // Seven bytes hold the command, a two-byte port and a four-byte address; the user id follows,
    // ended by a zero byte that pop_back strips.
    if (!RecvExact(hSocket, fixed, 7) || !RecvUntil(hSocket, ask.m_strUserId, std::string(1, '\0'), 512))
        return;
    ask.m_strUserId.pop_back();
    // The port comes high byte first: 0x01, 0xBB is 443.
    ask.m_nPort = uint16_t((unsigned char)fixed[1] << 8 | (unsigned char)fixed[2]);
    const auto* ip = reinterpret_cast<const unsigned char*>(fixed.data() + 3);
    // An address 0.0.0.x with x not zero is the SOCKS4a form: the host name follows the user id.
    // The address types stored are SOCKS5's numbers, 3 for a name and 1 for IPv4.
    if (ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0) {
        ask.m_nAddrType = 3;
        if (!RecvUntil(hSocket, ask.m_strHost, std::string(1, '\0'), 512))
            return;
        ask.m_strHost.pop_back();
    } else {
        ask.m_nAddrType = 1;
        char szText[32];
        std::snprintf(szText, sizeof(szText), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
        ask.m_strHost = szText;
    }
    Record(ask);
    // Status 90 means granted; with any other value the reply is sent but nothing is relayed.
    std::string reply = {0, char(m_nSocks4Status), 0, 0, 0, 0, 0, 0};
    if (!Answer(hSocket, reply) || m_nSocks4Status != 90)
        return;
    Forward(hSocket, ask);
}

void CSocksProxy::ServeSocks5(int hSocket, const std::string&)
{
    tagPROXYASK ask;
    ask.m_nVersion = 5;
    std::string count;
    if (!RecvExact(hSocket, count, 1) || !RecvExact(hSocket, ask.m_strMethods, (unsigned char)count[0]))
        return;
    // A negative m_nForceMethod lets the proxy choose: password (2) if a user is configured,
    // otherwise none (0), and 0xFF if the client didn't offer that one. A forced method is sent
    // whether offered or not.
    int nMethod = m_nForceMethod;
    if (nMethod < 0) {
        const bool bWantAuth = !m_strUser.empty();
        const char wanted = bWantAuth ? 2 : 0;
        nMethod = ask.m_strMethods.find(wanted) != std::string::npos ? wanted : 0xFF;
    }
    if (!Answer(hSocket, std::string{5, char(nMethod)}) || nMethod == 0xFF) {
        Record(ask);
        return;
    }
    if (nMethod == 2) {
        std::string part;
        // The first read takes the sub-negotiation version and the user length, the second the
        // password length.
        if (!RecvExact(hSocket, part, 2) || !RecvExact(hSocket, ask.m_strUser, (unsigned char)part[1]) ||
            !RecvExact(hSocket, part, 1) || !RecvExact(hSocket, ask.m_strPassword, (unsigned char)part[0]))
            return;
        const bool bGood = ask.m_strUser == m_strUser && ask.m_strPassword == m_strPassword;
        // A refused login is recorded too, with the credentials the client tried.
        if (!Answer(hSocket, std::string{1, char(bGood ? 0 : 1)}) || !bGood) {
            Record(ask);
            return;
        }
    }
    std::string fixed;
    if (!RecvExact(hSocket, fixed, 4))
        return;
    ask.m_nAddrType = (unsigned char)fixed[3];
    std::string address;
    // When a read fails inside a condition, the remaining type tests fail as well and the last
    // branch returns. Type 3 carries a length byte before the name, such as 11 before
    // "example.com".
    if (ask.m_nAddrType == 1 && RecvExact(hSocket, address, 4)) {
        char szText[32];
        const auto* ip = reinterpret_cast<const unsigned char*>(address.data());
        std::snprintf(szText, sizeof(szText), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
        ask.m_strHost = szText;
    } else if (ask.m_nAddrType == 4 && RecvExact(hSocket, address, 16)) {
        char szText[64];
        inet_ntop(AF_INET6, address.data(), szText, sizeof(szText));
        ask.m_strHost = szText;
    } else if (ask.m_nAddrType == 3 && RecvExact(hSocket, address, 1)) {
        if (!RecvExact(hSocket, ask.m_strHost, (unsigned char)address[0]))
            return;
    } else {
        return;
    }
    std::string port;
    if (!RecvExact(hSocket, port, 2))
        return;
    ask.m_nPort = uint16_t((unsigned char)port[0] << 8 | (unsigned char)port[1]);
    Record(ask);
    // The bound address and port are sent as zeros, making 10 bytes for IPv4 or 22 for IPv6. An
    // IPv6 reply ends the exchange even when the status is success.
    std::string reply = {5, char(m_nSocks5Status), 0, char(m_bReplyIPv6 ? 4 : 1)};
    reply.append(m_bReplyIPv6 ? 16 : 4, '\0');
    reply.append(2, '\0');
    if (!Answer(hSocket, reply) || m_nSocks5Status != 0 || m_bReplyIPv6)
        return;
    Forward(hSocket, ask);
}

void CHttpProxy::Serve(int hSocket)
{
    tagPROXYASK ask;
    if (!RecvUntil(hSocket, ask.m_strHead, "\r\n\r\n") || !ParseTarget(ask.m_strHead, ask))
        return;
    // Recorded ahead of the credential check, so requests answered with 407 are listed as well.
    Record(ask);
    // The trailing line break makes the whole value match, not just its beginning.
    if (!m_strCredential.empty() &&
        ask.m_strHead.find("Proxy-Authorization: Basic " + Base64(m_strCredential) + "\r\n") == std::string::npos) {
        Answer(hSocket, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
        return;
    }
    // m_strExtraLines must bring its own line ends; the blank line is added here, and
    // m_strAfterAnswer follows the head in the same send.
    if (!Answer(hSocket, m_strStatusLine + "\r\n" + m_strExtraLines + "\r\n" + m_strAfterAnswer))
        return;
    // The wording decides, in any case: "200 Connection Established" relays, "200 OK" does not.
    if (Lower(m_strStatusLine).find("200 connection established") == std::string::npos)
        return;
    Forward(hSocket, ask);
}

// Unlike CHttpProxy, this asks for no credentials and sends m_strAnswer exactly as set, so the
// setting must contain its own line ends.
void CRelayProxy::Serve(int hSocket)
{
    tagPROXYASK ask;
    if (!RecvUntil(hSocket, ask.m_strHead, "\r\n\r\n") || !ParseTarget(ask.m_strHead, ask))
        return;
    Record(ask);
    if (!Answer(hSocket, m_strAnswer))
        return;
    if (Lower(m_strAnswer).find("200 connection established") == std::string::npos)
        return;
    Forward(hSocket, ask);
}

} // namespace loopkit

// Proxy requests and the checks of proxy answers: bytes of each request, which answers pass, how many bytes each
// answer owns, and that an answer cut anywhere asks for more instead of failing.

#include "skepsock/proxyhandshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Returns the request without its terminator. The size is a parameter so that cutting can be
// tested: with 12 bytes, the 11 characters of "CONNECT srv" and the terminator fill the area.
std::string HttpReq(bool bAuth, const char* lpszUser, const char* lpszPassword, const char* lpszDomain,
                    int nSize = 2048)
{
    // Filling with a byte other than zero makes the terminator check below meaningful, since a
    // zero at position n must then have been written by the call.
    std::string buffer(size_t(nSize), '\xAA');
    const int n = ProxyHttpConnectReq(buffer.data(), nSize, "srv.example", 7709, bAuth, lpszUser, lpszPassword,
                                      lpszDomain);
    EXPECT_EQ(buffer[size_t(n)], '\0');
    return buffer.substr(0, size_t(n));
}

} // namespace

TEST(ProxyRequests, HttpConnectCarriesCredentialsOnlyWhenAsked)
{
    // Name, password and domain are all given here, yet none shows up: without the flag they are
    // ignored.
    EXPECT_EQ(HttpReq(false, "u", "p", "dom"), "CONNECT srv.example:7709 HTTP/1.1\r\n\r\n");
    // "user:secret" and "user:" in standard Base64.
    EXPECT_EQ(HttpReq(true, "user", "secret", nullptr),
              "CONNECT srv.example:7709 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
    // An empty password still leaves the colon in the encoded text, and an empty domain acts like
    // a null one, adding no realm lines.
    EXPECT_EQ(HttpReq(true, "user", "", ""),
              "CONNECT srv.example:7709 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n");
    // A domain adds three lines after the credentials, with its name in the last of them.
    EXPECT_EQ(HttpReq(true, "user", "secret", "CORP"),
              "CONNECT srv.example:7709 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
              "WWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\nWWW-Authenticate: Basic realm=CORP\r\n\r\n");
    // A small area keeps one byte free and cuts the text there.
    EXPECT_EQ(HttpReq(false, nullptr, nullptr, nullptr, 12), "CONNECT srv");
}

TEST(ProxyRequests, RelayRequestsNameTheirVerbAndFixedAgent)
{
    char sz[256];
    ASSERT_GT(ProxyRelayReq(sz, sizeof(sz), PROXY_RELAY_CONNECT, "10.0.0.8", 443), 0);
    EXPECT_STREQ(sz, "CONNECT 10.0.0.8:443 HTTP/1.1\r\nUser-Agent: VazoV/0.1\r\n\r\n");
    // The same buffer is used again, so the comparison also shows that the second, shorter request
    // ends where it should and keeps nothing of the first.
    ASSERT_GT(ProxyRelayReq(sz, sizeof(sz), PROXY_RELAY_PROXYTO, "h", 1), 0);
    EXPECT_STREQ(sz, "PROXYTO h:1 HTTP/1.1\r\nUser-Agent: VazoV/0.1\r\n\r\n");
    // A kind that is not a relay yields length 0, which a caller can tell from a built request.
    EXPECT_EQ(ProxyRelayReq(sz, sizeof(sz), PROXY_SOCKS5, "h", 1), 0);
}

TEST(ProxyOptions, TheRelayHopNeverCarriesCredentialsAndTextsAreCut)
{
    tagPROXYOPTIONS opt;
    // The structure starts out uninitialized, so it is zeroed before anything reads it; with both
    // kinds cleared there is no first hop, hence -1.
    ZeroProxyOptions(&opt);
    EXPECT_EQ(FirstProxyHop(opt), -1);
    // Forty characters are cut to 31, which leaves room for the terminator in a field of 32.
    SetProxyHop0(&opt, PROXY_SOCKS5, std::string(40, 'h').c_str(), 1080, true, "user", "pw");
    EXPECT_EQ(std::string(opt.m_szProxyHost[0]), std::string(31, 'h'));
    // Leftovers are planted in the second slot because SetProxyHop1 takes no credentials: it has
    // to clear the old ones itself, or a relay would inherit them.
    std::strcpy(opt.m_szProxyUser[1], "stale");
    opt.m_baProxyAuth[1] = true;
    SetProxyHop1(&opt, PROXY_RELAY_CONNECT, "relay", 8080);
    EXPECT_FALSE(opt.m_baProxyAuth[1]);
    EXPECT_STREQ(opt.m_szProxyUser[1], "");
    EXPECT_EQ(FirstProxyHop(opt), 0);
    // Switching off the first slot makes the second one the first hop, though nothing else in the
    // options has changed.
    opt.m_naProxyType[0] = PROXY_NONE;
    EXPECT_EQ(FirstProxyHop(opt), 1);
}

namespace {

using Check = std::function<tagPROXYANSWER(const BYTE*, size_t)>;

// The consumed count and the reported address are compared for PROXYANS_ACCEPTED and PROXYANS_AUTH
// alone; in the other rows they are placeholders.
struct AnswerCase {
    const char* name;
    Check check;
    std::string bytes;
    enumPROXYANSWER result;
    int consumed; // for accepted answers
    const char* reportedIp;
};

// The length travels with the pointer because SOCKS answers contain zero bytes and have no
// terminator.
tagPROXYANSWER CheckBytes(const Check& check, const std::string& bytes)
{
    return check(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

// Four leading bytes, then address and port as zeros: 4 + 2 bytes for IPv4, making 10 in all, or
// 16 + 2 for type 4, making 22. Type 3 gets the same six zeros as IPv4, so its name has length 0.
std::string Socks5Reply(char status, char addrType)
{
    std::string reply = {5, status, 0, addrType};
    reply.append(addrType == 4 ? 18 : 6, '\0');
    return reply;
}

} // namespace

TEST(ProxyAnswers, EachAnswerPassesOrFailsByItsRuleAndOwnsItsBytes)
{
    // The check takes a third argument, whether credentials are set, and the two wrappers fix it
    // so that it fits the common signature. The same answer, 5 then 2, is PROXYANS_AUTHMISSING
    // without credentials and PROXYANS_AUTH with them.
    const Check method = [](const BYTE* p, size_t n) { return CheckSocks5MethodAnswer(p, n, false); };
    const Check methodAuth = [](const BYTE* p, size_t n) { return CheckSocks5MethodAnswer(p, n, true); };
    // Stands for the server's first bytes arriving together with the proxy's answer. They belong
    // to the connection, so the consumed count must stop before them.
    const std::string tail = "SERVERDATA";
    const std::string relayWithIp = "HTTP/1.1 200 Connection established\r\n\r\nX: 1\r\n\tip:  10.1.2.3\t\r\n\r\n";
    // Literals containing zero bytes are given an explicit length, or they would end at the first
    // zero. The counts include the blank line: the bare relay head is 35 characters plus two line
    // ends, 39. An answer not starting with "HTTP" owns five bytes more, 36 + 5 = 41. When a
    // SOCKS5 reply is both refused and bound to IPv6, the refusal wins.
    const AnswerCase cases[] = {
        {"socks4 granted", CheckSocks4Answer, std::string("\0\x5a\0\0\0\0\0\0", 8) + tail, PROXYANS_ACCEPTED, 8, ""},
        {"socks4 rejected", CheckSocks4Answer, std::string("\0\x5b\0\0\0\0\0\0", 8), PROXYANS_REFUSED, 0, ""},
        {"socks5 no auth", method, std::string("\x05\x00", 2), PROXYANS_ACCEPTED, 2, ""},
        {"socks5 wants auth, none set", method, "\x05\x02", PROXYANS_AUTHMISSING, 0, ""},
        {"socks5 wants auth", methodAuth, "\x05\x02", PROXYANS_AUTH, 2, ""},
        {"socks5 no method", methodAuth, "\x05\xff", PROXYANS_NOMETHOD, 0, ""},
        {"socks5 auth ok", CheckSocks5AuthAnswer, std::string("\x01\x00", 2), PROXYANS_ACCEPTED, 2, ""},
        {"socks5 auth refused", CheckSocks5AuthAnswer, "\x01\x01", PROXYANS_REFUSED, 0, ""},
        {"socks5 connect v4", CheckSocks5ConnectAnswer, Socks5Reply(0, 1) + tail, PROXYANS_ACCEPTED, 10, ""},
        {"socks5 connect name", CheckSocks5ConnectAnswer, Socks5Reply(0, 3), PROXYANS_ACCEPTED, 10, ""},
        {"socks5 connect refused", CheckSocks5ConnectAnswer, Socks5Reply(5, 1), PROXYANS_CONNREFUSED, 0, ""},
        {"socks5 bound to v6", CheckSocks5ConnectAnswer, Socks5Reply(0, 4), PROXYANS_IPV6BOUND, 0, ""},
        {"socks5 v6 and refused", CheckSocks5ConnectAnswer, Socks5Reply(1, 4), PROXYANS_CONNREFUSED, 0, ""},
        {"http established", CheckHttpConnectAnswer,
         "HTTP/1.1 200 Connection Established\r\nProxy-Agent: x\r\n\r\n" + tail, PROXYANS_ACCEPTED, 55, ""},
        {"http 200 ok refused", CheckHttpConnectAnswer, "HTTP/1.0 200 OK\r\n\r\n", PROXYANS_REFUSED, 0, ""},
        {"http phrase after the head", CheckHttpConnectAnswer, "HTTP/1.1 403 No\r\n\r\n200 connection established",
         PROXYANS_REFUSED, 0, ""},
        {"relay with ip block", CheckRelayAnswer, relayWithIp + tail, PROXYANS_ACCEPTED, int(relayWithIp.size()),
         "10.1.2.3"},
        {"relay head only", CheckRelayAnswer, "HTTP/1.1 200 connection established\r\n\r\n", PROXYANS_ACCEPTED, 39,
         ""},
        {"relay not http owns five more", CheckRelayAnswer, "RELAY 200 connection established\r\n\r\n12345" + tail,
         PROXYANS_ACCEPTED, 41, ""},
        {"relay refused", CheckRelayAnswer, "HTTP/1.1 502 Bad gateway\r\n\r\n", PROXYANS_REFUSED, 0, ""},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tagPROXYANSWER answer = CheckBytes(c.check, c.bytes);
        EXPECT_EQ(answer.m_eResult, c.result);
        if (c.result == PROXYANS_ACCEPTED || c.result == PROXYANS_AUTH) {
            EXPECT_EQ(answer.m_nConsumed, c.consumed);
            EXPECT_STREQ(answer.m_szReportedIp, c.reportedIp);
        }
        // Cut anywhere before its last needed byte, an answer asks for more; the accepted ones need all they own.
        const size_t nNeeded = c.result == PROXYANS_ACCEPTED || c.result == PROXYANS_AUTH
                                   ? size_t(c.consumed)
                                   : c.bytes.size();
        for (size_t nCut = 0; nCut + 1 < nNeeded; ++nCut) {
            const tagPROXYANSWER part = CheckBytes(c.check, c.bytes.substr(0, nCut));
            // An early verdict is possible when the bytes go on after the deciding part: the 403
            // case has more text behind its 19-byte head.
            if (part.m_eResult != PROXYANS_MORE) {
                // Only the text checks may decide early, and only with the same verdict.
                EXPECT_EQ(part.m_eResult, c.result) << "cut at " << nCut;
                break;
            }
        }
    }
}

TEST(ProxyAnswers, TextAnswersWithoutTheirBlankLineWaitAndNeverRunPastTheBytes)
{
    // The accepting phrase is already there, but the blank line is missing, so the verdict has to
    // wait.
    const std::string head = "HTTP/1.1 200 Connection established\r\nX: y\r\n";
    for (const Check& check : {Check(CheckHttpConnectAnswer), Check(CheckRelayAnswer)}) {
        EXPECT_EQ(CheckBytes(check, head).m_eResult, PROXYANS_MORE);
        EXPECT_EQ(CheckBytes(check, std::string(4096, 'a')).m_eResult, PROXYANS_MORE);
    }
    // A relay answer that arrives without the five bytes it owns waits for them.
    EXPECT_EQ(CheckBytes(CheckRelayAnswer, "X 200 Connection established\r\n\r\n123").m_eResult, PROXYANS_MORE);
    // A block split from its head is not waited for: the answer ends at the first blank line.
    const tagPROXYANSWER early = CheckBytes(CheckRelayAnswer, "HTTP/1.1 200 Connection established\r\n\r\nIP: 1.2.3.4\r\n");
    EXPECT_EQ(early.m_eResult, PROXYANS_ACCEPTED);
    // The 39 bytes end at the first blank line, so the address line behind it is not counted and
    // would be left in the caller's buffer.
    EXPECT_EQ(early.m_nConsumed, 39);
    EXPECT_STREQ(early.m_szReportedIp, "");
    // The value is cut to its field; a name that merely begins with "IP" is not the line.
    const std::string longIp = "HTTP/1.1 200 connection established\r\n\r\nIPX: 9.9.9.9\r\nIP:" + std::string(400, '7') +
                               "\r\n\r\n";
    const tagPROXYANSWER cut = CheckBytes(CheckRelayAnswer, longIp);
    // Of the 400 digits 259 remain, plus the terminator. The value comes from the "IP:" line,
    // which has no blank after the colon, and not from the "IPX" line before it.
    EXPECT_EQ(std::string(cut.m_szReportedIp), std::string(259, '7'));
}

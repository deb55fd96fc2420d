/*
 * Covers the proxy side of a connection without touching a socket. A caller fills the two-hop
 * options, finds the first hop to connect to, has a request written into its own buffer and passes
 * the bytes received so far to the check for that step. Nothing is remembered between calls, so a
 * check can be repeated from the first byte whenever more data has come. Its verdict says whether
 * to read on, continue or stop, and how many leading bytes belong to the answer and must be
 * dropped before the next step reads the buffer.
 */
#include "skepsock/proxyhandshake.h"

#include "rorezavo/textcodec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A null source counts as empty. snprintf always writes the NUL, so a 32-byte field keeps at most
// 31 characters.
void CopyCut(char* lpszTarget, size_t nSize, const char* lpszSource)
{
    std::snprintf(lpszTarget, nSize, "%s", lpszSource ? lpszSource : "");
}

// Appends as much of the text as fits, keeping one byte for the NUL.
class CTextBuilder {
public:
    CTextBuilder(char* lpszBuffer, int nSize) : m_lpszBuffer(lpszBuffer), m_nSize(nSize)
    {
        // Ends the text at once, so that a buffer to which nothing is appended still reads as an
        // empty string.
        if (m_nSize > 0)
            m_lpszBuffer[0] = 0;
    }
    void Append(std::string_view text)
    {
        if (m_nSize <= 0)
            return;
        // m_nLength never exceeds m_nSize - 1, so this cannot go below zero and wrap to a huge
        // size_t. With a size of 8 and 5 characters held, 2 more fit, and "abcd" is cut to "ab".
        const size_t nRoom = size_t(m_nSize - 1 - m_nLength);
        const size_t nCopy = std::min(nRoom, text.size());
        std::memcpy(m_lpszBuffer + m_nLength, text.data(), nCopy);
        m_nLength += int(nCopy);
        m_lpszBuffer[m_nLength] = 0;
    }
    // The format must take a string and then an int, in that order.
    void Format(const char* lpszFormat, const char* lpszText, WORD nPort)
    {
        char sz[512];
        const int n = std::snprintf(sz, sizeof(sz), lpszFormat, lpszText, int(nPort));
        // snprintf returns the length the uncut text would have had: a 600-character result
        // reports 600 while sz holds 511. The clamp keeps the view inside sz and turns a negative
        // error value into an empty piece.
        Append(std::string_view(sz, size_t(std::clamp(n, 0, int(sizeof(sz)) - 1))));
    }
    int Length() const { return m_nLength; }

private:
    char* m_lpszBuffer;
    int m_nSize;
    int m_nLength = 0;
};

std::string_view View(const BYTE* lpData, size_t cbData)
{
    return std::string_view(reinterpret_cast<const char*>(lpData), cbData);
}

bool ContainsNoCase(std::string_view text, std::string_view needle)
{
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
               // tolower is undefined for negative values other than EOF, and bytes from 0x80 up
               // are negative where char is signed, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The text is cut to the prefix's length first, so the search can match only at position 0.
    return text.size() >= prefix.size() && ContainsNoCase(text.substr(0, prefix.size()), prefix);
}

tagPROXYANSWER Answer(enumPROXYANSWER eResult, int nConsumed = 0)
{
    // Zeroing the whole record leaves the reported IP empty for every verdict that does not fill
    // it.
    tagPROXYANSWER answer{};
    answer.m_eResult = eResult;
    answer.m_nConsumed = nConsumed;
    return answer;
}

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kAccepted = "200 connection established";

// The value of the first "IP" line of a "Name:value" block, blanks and tabs trimmed.
void FindReportedIp(std::string_view block, char* lpszOut, size_t nSize)
{
    lpszOut[0] = 0;
    while (!block.empty()) {
        const size_t nEnd = block.find("\r\n");
        std::string_view line = block.substr(0, nEnd);
        // The last line has no line end of its own, because the caller's block stops before the
        // second blank line; npos then empties the block and ends the loop.
        block = nEnd == std::string_view::npos ? std::string_view() : block.substr(nEnd + 2);
        const size_t nColon = line.find(':');
        if (nColon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, nColon);
        // A name of blanks only gives npos, which min turns into the full length, so the name
        // becomes empty instead of the call running past its end.
        name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
        if (name.size() != 2 || !StartsWithNoCase(name, "ip"))
            continue;
        std::string_view value = line.substr(nColon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        // For an empty value npos + 1 wraps to 0, so nothing is removed and the result stays
        // empty.
        value.remove_suffix(value.size() - (value.find_last_not_of(" \t") + 1));
        CopyCut(lpszOut, nSize, std::string(value.substr(0, nSize - 1)).c_str());
        return;
    }
}

} // namespace

void ZeroProxyOptions(tagPROXYOPTIONS* pOptions)
{
    // Zero bytes are enough because PROXY_NONE is 0 and a leading NUL makes each text empty.
    if (pOptions)
        std::memset(pOptions, 0, sizeof(*pOptions));
}

void SetProxyHop0(tagPROXYOPTIONS* pOptions, DWORD nType, const char* lpszHost, WORD nPort, bool bAuth,
                  const char* lpszUser, const char* lpszPassword)
{
    pOptions->m_naProxyType[0] = nType;
    CopyCut(pOptions->m_szProxyHost[0], sizeof(pOptions->m_szProxyHost[0]), lpszHost);
    pOptions->m_naProxyPort[0] = nPort;
    pOptions->m_baProxyAuth[0] = bAuth;
    CopyCut(pOptions->m_szProxyUser[0], sizeof(pOptions->m_szProxyUser[0]), lpszUser);
    CopyCut(pOptions->m_szProxyPassword[0], sizeof(pOptions->m_szProxyPassword[0]), lpszPassword);
}

void SetProxyHop1(tagPROXYOPTIONS* pOptions, DWORD nType, const char* lpszHost, WORD nPort)
{
    pOptions->m_naProxyType[1] = nType;
    CopyCut(pOptions->m_szProxyHost[1], sizeof(pOptions->m_szProxyHost[1]), lpszHost);
    pOptions->m_naProxyPort[1] = nPort;
    pOptions->m_baProxyAuth[1] = false;
    // Wipes the full fields, so credentials stored here earlier do not linger behind a NUL.
    std::memset(pOptions->m_szProxyUser[1], 0, sizeof(pOptions->m_szProxyUser[1]));
    std::memset(pOptions->m_szProxyPassword[1], 0, sizeof(pOptions->m_szProxyPassword[1]));
}

int FirstProxyHop(const tagPROXYOPTIONS& options)
{
    // Hop 0 is asked first: with both hops set, the socket goes to the ordinary proxy and the
    // relay is reached through it.
    if (options.m_naProxyType[0] != PROXY_NONE)
        return 0;
    return options.m_naProxyType[1] != PROXY_NONE ? 1 : -1;
}

int ProxyHttpConnectReq(char* lpszBuffer, int nSize, const char* lpszHost, WORD nPort, bool bAuth,
                        const char* lpszUser, const char* lpszPassword, const char* lpszDomain)
{
    CTextBuilder text(lpszBuffer, nSize);
    char szLine[512];
    std::snprintf(szLine, sizeof(szLine), "%s %s:%d %s", "CONNECT", lpszHost ? lpszHost : "", int(nPort),
                  "HTTP/1.1\r\n");
    text.Append(szLine);
    if (bAuth) {
        char szCredential[128];
        const char* lpszSecret = lpszPassword ? lpszPassword : "";
        std::snprintf(szCredential, sizeof(szCredential), "%s:%s", lpszUser ? lpszUser : "", lpszSecret);
        char szEncoded[256];
        // At most 127 credential characters encode to 172, which fits szEncoded with its NUL. The
        // length is clamped below because a negative count must not become a huge size_t.
        const int nEncoded = Base64Encode(szCredential, int(std::strlen(szCredential)), szEncoded, sizeof(szEncoded));
        text.Append("Proxy-Authorization: Basic ");
        text.Append(std::string_view(szEncoded, size_t(std::max(nEncoded, 0))));
        text.Append("\r\n");
        // The credential text stays on this stack frame only.
        std::memset(szCredential, 0, sizeof(szCredential));
        std::memset(szEncoded, 0, sizeof(szEncoded));
        // The domain matters only inside the credentials branch; without bAuth it is ignored.
        if (lpszDomain && *lpszDomain) {
            text.Append("WWW-Authenticate: Negotiate\r\n");
            text.Append("WWW-Authenticate: NTLM\r\n");
            text.Append("WWW-Authenticate: Basic realm=");
            text.Append(lpszDomain);
            text.Append("\r\n");
        }
    }
    text.Append("\r\n");
    return text.Length();
}

int ProxyRelayReq(char* lpszBuffer, int nSize, DWORD nType, const char* lpszHost, WORD nPort)
{
    if (nType != PROXY_RELAY_CONNECT && nType != PROXY_RELAY_PROXYTO) {
        if (nSize > 0)
            lpszBuffer[0] = 0;
        // Length 0 tells the caller that this kind has no relay request; the buffer is left as an
        // empty string.
        return 0;
    }
    CTextBuilder text(lpszBuffer, nSize);
    text.Append(nType == PROXY_RELAY_CONNECT ? "CONNECT " : "PROXYTO ");
    text.Format("%s:%d", lpszHost ? lpszHost : "", nPort);
    text.Append(" HTTP/1.1\r\nUser-Agent: VazoV/0.1\r\n\r\n");
    return text.Length();
}

tagPROXYANSWER CheckSocks4Answer(const BYTE* lpData, size_t cbData)
{
    if (cbData < 8)
        return Answer(PROXYANS_MORE);
    // A refusal reports no consumed bytes, since the handshake ends there.
    return lpData[1] == 90 ? Answer(PROXYANS_ACCEPTED, 8) : Answer(PROXYANS_REFUSED);
}

tagPROXYANSWER CheckSocks5MethodAnswer(const BYTE* lpData, size_t cbData, bool bAuth)
{
    if (cbData < 2)
        return Answer(PROXYANS_MORE);
    switch (lpData[1]) {
    case 0:
        return Answer(PROXYANS_ACCEPTED, 2);
    case 2:
        // Both outcomes rest on the proxy having chosen user and password; bAuth decides whether
        // there is anything to send it.
        return bAuth ? Answer(PROXYANS_AUTH, 2) : Answer(PROXYANS_AUTHMISSING);
    default:
        return Answer(PROXYANS_NOMETHOD);
    }
}

tagPROXYANSWER CheckSocks5AuthAnswer(const BYTE* lpData, size_t cbData)
{
    if (cbData < 2)
        return Answer(PROXYANS_MORE);
    return lpData[1] == 0 ? Answer(PROXYANS_ACCEPTED, 2) : Answer(PROXYANS_REFUSED);
}

tagPROXYANSWER CheckSocks5ConnectAnswer(const BYTE* lpData, size_t cbData)
{
    if (cbData < 10)
        return Answer(PROXYANS_MORE);
    // Byte 3 is the address type. An IPv4 answer has 4 leading bytes, 4 of address and 2 of port,
    // 10 in all; type 4 has 16 of address, so 22.
    if (lpData[3] == 4) {
        if (cbData < 22)
            return Answer(PROXYANS_MORE);
        // The status is looked at first, so a refused connect is reported as such even when it
        // carries an IPv6 address.
        return Answer(lpData[1] != 0 ? PROXYANS_CONNREFUSED : PROXYANS_IPV6BOUND);
    }
    return lpData[1] == 0 ? Answer(PROXYANS_ACCEPTED, 10) : Answer(PROXYANS_CONNREFUSED);
}

tagPROXYANSWER CheckHttpConnectAnswer(const BYTE* lpData, size_t cbData)
{
    const std::string_view text = View(lpData, cbData);
    const size_t nBlank = text.find(kBlankLine);
    if (nBlank == std::string_view::npos)
        return Answer(PROXYANS_MORE);
    // Only the head is searched, so the accepting text cannot be found in data that follows the
    // blank line.
    if (!ContainsNoCase(text.substr(0, nBlank), kAccepted))
        return Answer(PROXYANS_REFUSED);
    // "HTTP/1.1 200 connection established" is 35 characters, so nBlank is 35 and 39 bytes are
    // consumed; what follows already belongs to the next hop or the destination.
    return Answer(PROXYANS_ACCEPTED, int(nBlank + kBlankLine.size()));
}

// First finds where the answer ends, then tests its text, and last makes sure all its bytes have
// arrived. A refusal is therefore reported without waiting for the trailing bytes.
tagPROXYANSWER CheckRelayAnswer(const BYTE* lpData, size_t cbData)
{
    const std::string_view text = View(lpData, cbData);
    const size_t nFirst = text.find(kBlankLine);
    if (nFirst == std::string_view::npos)
        return Answer(PROXYANS_MORE);
    const size_t nBlockStart = nFirst + kBlankLine.size();
    const size_t nSecond = text.find(kBlankLine, nBlockStart);
    size_t nEnd = nBlockStart;
    tagPROXYANSWER answer = Answer(PROXYANS_ACCEPTED);
    if (nSecond != std::string_view::npos) {
        // With a 39-byte head followed by "IP:x" and a blank line, nSecond is 43 and the answer
        // ends at 47.
        nEnd = nSecond + kBlankLine.size();
        FindReportedIp(text.substr(nBlockStart, nSecond - nBlockStart), answer.m_szReportedIp,
                       sizeof(answer.m_szReportedIp));
    }
    // Head and block are searched together, so the accepting text counts in either.
    if (!ContainsNoCase(text.substr(0, nEnd), kAccepted))
        return Answer(PROXYANS_REFUSED);
    // The five bytes a non-HTTP relay adds are waited for, so that none of them is taken for the server's data.
    if (!StartsWithNoCase(text, "HTTP/"))
        nEnd += 5;
    // A 30-byte head that does not begin with "HTTP/" and has no block needs 35 bytes: with 33 at
    // hand the caller must read on.
    if (nEnd > cbData)
        return Answer(PROXYANS_MORE);
    answer.m_nConsumed = int(nEnd);
    return answer;
}

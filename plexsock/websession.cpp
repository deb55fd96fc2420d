// The web cookie and session store.

#include "plexsock/websession.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// Only the space character is trimmed; tabs and line ends stay. For a text of nothing but spaces
// nBegin runs up to nEnd, so the second loop stops at once and the result is empty.
std::string TrimSpaces(const std::string& text)
{
    size_t nBegin = 0, nEnd = text.size();
    while (nBegin < nEnd && text[nBegin] == ' ')
        ++nBegin;
    while (nEnd > nBegin && text[nEnd - 1] == ' ')
        --nEnd;
    return text.substr(nBegin, nEnd - nBegin);
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return text;
}

// Brings a domain into the form the store compares: null becomes empty, and one dot at the front
// is dropped, so ".Example.com" gives "example.com".
std::string WithoutLeadingDot(const char* lpszDomain)
{
    const std::string domain = Lower(lpszDomain ? lpszDomain : "");
    return !domain.empty() && domain[0] == '.' ? domain.substr(1) : domain;
}

// A prefix test without regard to case. An empty head matches any text, which is how a cookie
// stored without a Path goes out with every path.
bool IsHead(const std::string& head, const std::string& text)
{
    return head.size() <= text.size() && strncasecmp(head.c_str(), text.c_str(), head.size()) == 0;
}

// Name and value of "name=value" (split at the first '='), both trimmed.
void SplitPair(const std::string& attribute, std::string& name, std::string& value)
{
    // Without a '=' the position is npos: the whole text becomes the name and the value stays
    // empty, as for "Secure". With "a=b=c" the name is "a" and the value "b=c".
    const size_t nEq = attribute.find('=');
    name = TrimSpaces(attribute.substr(0, nEq));
    value = nEq == std::string::npos ? std::string() : TrimSpaces(attribute.substr(nEq + 1));
}

// The list must end in a null pointer, since that is the only thing that stops the loop.
bool IsNamed(const std::string& name, const char* const* lpszNames)
{
    for (; *lpszNames; ++lpszNames) {
        if (strcasecmp(name.c_str(), *lpszNames) == 0)
            return true;
    }
    return false;
}

// A name or value with a control character could split the Cookie line it is later sent in.
bool HasControl(const std::string& text)
{
    for (unsigned char ch : text) {
        if (ch < 0x20 || ch == 0x7F)
            return true;
    }
    return false;
}

// Attributes of a Set-Cookie value that say something about the cookie instead of being one.
const char* const kCookieAttributes[] = {"Domain", "Path", "Max-Age", "HttpOnly", "Expires", "Secure", "SameSite",
                                         nullptr};

} // namespace

TClibStr WebUrlHost(const char* lpszUrl)
{
    std::string host = Lower(lpszUrl ? lpszUrl : "");
    const size_t nScheme = host.find("://");
    if (nScheme != std::string::npos)
        host.erase(0, nScheme + 3);
    host = host.substr(0, host.find_first_of(":/"));
    return TClibStr(host.c_str());
}

bool WebDomainMatch(const char* lpszHost, const char* lpszDomain)
{
    const std::string domain = WithoutLeadingDot(lpszDomain);
    if (domain.empty())
        return true;
    const std::string host = Lower(lpszHost ? lpszHost : "");
    if (host == domain)
        return true;
    // The character before the matching end must be a dot. Host "badexample.com" ends in
    // "example.com", but index 14 - 11 - 1 = 2 holds 'd', so it is no match. The host has to be
    // strictly longer, or that index would wrap below zero.
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// The pairs are gathered first, so that strHeader stays untouched when no cookie fits. Cookies a=1
// and b=2 give "Cookie: a=1; b=2;" and a line end. They go out in the order they were first
// stored.
void CWebSession::PutToHeader(const char* lpszUrl, const char* lpszPath, TClibStr& strHeader) const
{
    const TClibStr host = WebUrlHost(lpszUrl);
    const std::string path = lpszPath ? lpszPath : "";
    std::string pairs;
    for (const auto& pCookie : m_cookies) {
        if (!WebDomainMatch(host, pCookie->m_strDomain) || !IsHead(pCookie->m_strPath.c_str(), path))
            continue;
        pairs += " ";
        pairs += pCookie->m_strName.c_str();
        pairs += "=";
        pairs += pCookie->m_strValue.c_str();
        pairs += ";";
    }
    if (!pairs.empty())
        strHeader += ("Cookie:" + pairs + "\r\n").c_str();
}

// Every line of the head is split at its first colon and only two names are acted on. A status
// line such as "HTTP/1.1 200 OK" has no colon, becomes a name as a whole and matches neither.
void CWebSession::GetFromHeader(const char* lpszUrl, const char* lpszUnused, const char* lpszBlock)
{
    (void)lpszUnused;
    const TClibStr host = WebUrlHost(lpszUrl);
    TArrayStr lines;
    SplitString(lpszBlock, "\r\n", lines);
    for (int i = 0; i < lines.GetSize(); ++i) {
        // The whole value after the first ':' (an expiry time holds colons of its own).
        const std::string line = lines[i].c_str();
        const size_t nColon = line.find(':');
        const std::string name = TrimSpaces(line.substr(0, nColon));
        const std::string value = nColon == std::string::npos ? std::string() : TrimSpaces(line.substr(nColon + 1));
        if (strcasecmp(name.c_str(), "Set-Cookie") == 0)
            AddCookieAndSession(true, host, value.c_str());
        else if (strcasecmp(name.c_str(), "ASPSessionID") == 0)
            AddCookieAndSession(false, host, value.c_str());
    }
}

void CWebSession::SplitString(const char* lpszText, const char* lpszSeparator, TArrayStr& pieces)
{
    if (!lpszText || !*lpszText)
        return;
    pieces.RemoveAll();
    const std::string text = lpszText;
    const std::string separator = lpszSeparator ? lpszSeparator : "";
    size_t nAt = 0;
    if (!separator.empty()) {
        // Neighbouring separators give an empty piece: "a;;b" becomes "a", "" and "b". An empty
        // separator skips the loop, and the whole text becomes the single piece added below.
        for (size_t nNext; (nNext = text.find(separator, nAt)) != std::string::npos; nAt = nNext + separator.size())
            pieces.SetAtGrow(pieces.GetSize(), TrimSpaces(text.substr(nAt, nNext - nAt)).c_str());
    }
    pieces.SetAtGrow(pieces.GetSize(), TrimSpaces(text.substr(nAt)).c_str());
}

// Cookies need two passes, because Domain and Path may stand after the pair they apply to. The
// first pass settles both, the second stores each remaining pair under them: "id=7; Path=/a"
// stores id with path "/a". Session items have neither and use only the second pass.
void CWebSession::AddCookieAndSession(bool bCookie, const char* lpszHost, const char* lpszAttributes)
{
    TArrayStr attributes;
    SplitString(lpszAttributes, ";", attributes);
    std::string domain = lpszHost ? lpszHost : "", path;
    if (bCookie) {
        for (int i = 0; i < attributes.GetSize(); ++i) {
            std::string name, value;
            SplitPair(attributes[i].c_str(), name, value);
            if (strcasecmp(name.c_str(), "Domain") == 0) {
                // Only the setting host's own domain or one above it.
                if (!WebDomainMatch(lpszHost, value.c_str()))
                    return;
                domain = value;
            } else if (strcasecmp(name.c_str(), "Path") == 0) {
                path = value;
            }
        }
    }
    for (int i = 0; i < attributes.GetSize(); ++i) {
        std::string name, value;
        SplitPair(attributes[i].c_str(), name, value);
        // An empty name comes, for example, from the piece after a closing ';'. Such a piece is
        // skipped and the rest of the line still counts.
        if (name.empty() || HasControl(name) || HasControl(value))
            continue;
        if (!bCookie)
            AddSession(name.c_str(), value.c_str());
        else if (!IsNamed(name, kCookieAttributes))
            AddCookie(domain.c_str(), path.c_str(), name.c_str(), value.c_str());
    }
}

// Domain, path and name together are the key, compared without regard to case. A repeated key only
// gets the new value and keeps its place in the list; the same name under another path becomes an
// entry of its own.
void CWebSession::AddCookie(const char* lpszDomain, const char* lpszPath, const char* lpszName,
                            const char* lpszValue)
{
    const std::string domain = WithoutLeadingDot(lpszDomain);
    const std::string path = Lower(lpszPath ? lpszPath : "");
    for (auto& pCookie : m_cookies) {
        if (strcasecmp(pCookie->m_strDomain, domain.c_str()) == 0 && strcasecmp(pCookie->m_strPath, path.c_str()) == 0 &&
            strcasecmp(pCookie->m_strName, lpszName ? lpszName : "") == 0) {
            pCookie->m_strValue = lpszValue ? lpszValue : "";
            return;
        }
    }
    auto pCookie = std::make_unique<CCookieItem>();
    pCookie->m_strDomain = domain.c_str();
    pCookie->m_strPath = path.c_str();
    pCookie->m_strName = lpszName ? lpszName : "";
    pCookie->m_strValue = lpszValue ? lpszValue : "";
    m_cookies.push_back(std::move(pCookie));
}

// Session items are keyed by name alone, without a host, so a later value replaces an earlier one
// whichever server sent it.
void CWebSession::AddSession(const char* lpszName, const char* lpszValue)
{
    for (auto& pItem : m_sessions) {
        if (strcasecmp(pItem->m_strName, lpszName ? lpszName : "") == 0) {
            pItem->m_strValue = lpszValue ? lpszValue : "";
            return;
        }
    }
    auto pItem = std::make_unique<CSessionItem>();
    pItem->m_strName = lpszName ? lpszName : "";
    pItem->m_strValue = lpszValue ? lpszValue : "";
    m_sessions.push_back(std::move(pItem));
}

// Returns the first stored match and does not look at paths. A cookie of "example.com" is also
// found for "shop.example.com". An empty result means either no such cookie or one with an empty
// value.
TClibStr CWebSession::GetCookie(const char* lpszDomain, const char* lpszName) const
{
    const std::string host = WithoutLeadingDot(lpszDomain);
    for (const auto& pCookie : m_cookies) {
        if (WebDomainMatch(host.c_str(), pCookie->m_strDomain) &&
            strcasecmp(pCookie->m_strName, lpszName ? lpszName : "") == 0)
            return pCookie->m_strValue;
    }
    return TClibStr();
}

TClibStr CWebSession::GetSession(const char* lpszName) const
{
    for (const auto& pItem : m_sessions) {
        if (strcasecmp(pItem->m_strName, lpszName ? lpszName : "") == 0)
            return pItem->m_strValue;
    }
    return TClibStr();
}

// The items are destroyed here, so pointers obtained from GetCookieAt must not be used afterwards.
void CWebSession::CleanAll()
{
    m_cookies.clear();
    m_sessions.clear();
}

void CWebSession::TraceAll() const
{
}

void CWebSession::AllTrimAll(TClibStr& strText)
{
    strText = TrimSpaces(strText.c_str()).c_str();
}

#pragma once
// The cookie and session store a caller keeps across web requests. Cookies come from "Set-Cookie" answer lines
// and go out in a "Cookie:" request line to the hosts and paths they belong to; session items come from
// "ASPSessionID" lines. One thread at a time.
//
// A cookie belongs to the host that set it unless its Domain names that host or a domain above it (a Domain of
// another site is refused), so a redirect to another host never carries it.

#include "rorezavo/collection/clibstr.h"
#include "rorezavo/collection/coll_array.h"

#include <memory>
#include <vector>

class CWebSession {
public:
    class CCookieItem {
    public:
        virtual ~CCookieItem() = default;
        TClibStr m_strDomain; // lower case, without a leading '.'; empty matches every host
        TClibStr m_strPath;   // lower case; empty matches every path
        TClibStr m_strName;
        TClibStr m_strValue;
    };
    class CSessionItem {
    public:
        virtual ~CSessionItem() = default;
        TClibStr m_strName;
        TClibStr m_strValue;
    };

    virtual ~CWebSession() = default;

    // Appends "Cookie: n=v; ...;\r\n" for the cookies of the URL's host and the path, when there are any.
    void PutToHeader(const char* lpszUrl, const char* lpszPath, TClibStr& strHeader) const;
    // Stores the cookies and session items of an answer head received from the URL.
    void GetFromHeader(const char* lpszUrl, const char* lpszUnused, const char* lpszBlock);
    // Pieces between separators, each trimmed of spaces; an empty text leaves the array as it is.
    static void SplitString(const char* lpszText, const char* lpszSeparator, TArrayStr& pieces);
    // Attributes "n=v; n=v": a cookie set by the host (the default domain), or session items.
    void AddCookieAndSession(bool bCookie, const char* lpszHost, const char* lpszAttributes);
    void AddCookie(const char* lpszDomain, const char* lpszPath, const char* lpszName, const char* lpszValue);
    void AddSession(const char* lpszName, const char* lpszValue);
    TClibStr GetCookie(const char* lpszDomain, const char* lpszName) const;
    TClibStr GetSession(const char* lpszName) const;
    void CleanAll();
    void TraceAll() const;
    static void AllTrimAll(TClibStr& strText);

    int GetCookieCount() const { return int(m_cookies.size()); }
    const CCookieItem* GetCookieAt(int nIndex) const { return m_cookies[size_t(nIndex)].get(); }

private:
    std::vector<std::unique_ptr<CCookieItem>> m_cookies;
    std::vector<std::unique_ptr<CSessionItem>> m_sessions;
};

// The lowered host of a server URL: without a scheme and "://", up to its port or path.
TClibStr WebUrlHost(const char* lpszUrl);
// Whether a host lies in a domain: the same name, or a name ending in "." and the domain (a leading '.' of the
// domain is ignored; an empty domain matches every host). Without regard to case.
bool WebDomainMatch(const char* lpszHost, const char* lpszDomain);

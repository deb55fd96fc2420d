// The cookie store: what a Set-Cookie value stores, which requests carry which cookies, and the split helper.

#include "plexsock/websession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string CookieLine(const CWebSession& session, const char* lpszUrl, const char* lpszPath)
{
    // PutToHeader gives the complete header line with its CRLF, or leaves an empty text when no
    // cookie fits, so that the result can go into a request as it is.
    TClibStr strLine;
    session.PutToHeader(lpszUrl, lpszPath, strLine);
    return strLine.c_str();
}

TEST(WebSession, SetCookieValuesAndWhereTheyGo)
{
    CWebSession session;
    // Scheme, port and upper case are dropped from the URL before it serves as the domain. Four
    // cookies remain: "planted" names a foreign domain, "bad" has a bare line feed in its value,
    // and the ASPSessionID line goes to the session values read by GetSession.
    session.GetFromHeader("http://Shop.Example.com:8080", nullptr,
                          "HTTP/1.1 200 OK\r\n"
                          "Set-Cookie: id=7; path=/; HttpOnly\r\n"
                          "set-cookie: t=1; expires=Thu, 01 Jan 2026 10:00:00 GMT; Path=/Cart; Max-Age=60\r\n"
                          "Set-Cookie: wide=w; Domain=.example.com; Secure; SameSite=Strict\r\n"
                          "Set-Cookie: planted=p; Domain=other.test\r\n"
                          "Set-Cookie: token=ab==\r\n"
                          "Set-Cookie: bad=a\nX: b\r\n"
                          "ASPSessionID: s=1; u=2\r\n");
    ASSERT_EQ(session.GetCookieCount(), 4);
    EXPECT_STREQ(session.GetCookieAt(1)->m_strPath, "/cart"); // stored lowered
    EXPECT_STREQ(session.GetCookieAt(1)->m_strDomain, "shop.example.com");
    // Only the first equals sign separates name and value, so trailing ones stay in the value.
    EXPECT_EQ(std::string(session.GetCookie("shop.example.com", "token").c_str()), "ab==");
    EXPECT_EQ(std::string(session.GetSession("U").c_str()), "2");

    struct Case {
        const char *url, *path, *line;
    };
    // The path /cart covers /cart/list but not /, which keeps t out of the second line. A cookie
    // with a Domain also goes to sibling hosts, one without it only to its own. The name
    // badexample.com ends in example.com, but without a dot before it, so it gets nothing.
    const Case cases[] = {
        {"http://shop.example.com", "/cart/list", "Cookie: id=7; t=1; wide=w; token=ab==;\r\n"},
        {"shop.example.com:81", "/", "Cookie: id=7; wide=w; token=ab==;\r\n"},
        {"http://www.example.com", "/cart", "Cookie: wide=w;\r\n"},
        {"http://badexample.com", "/", ""},
        {"http://other.test", "/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CookieLine(session, c.url, c.path), c.line) << c.url << c.path;

    // The same domain, path and name in any case takes the new value in place.
    session.AddCookie("SHOP.example.com", "/", "ID", "8");
    EXPECT_EQ(session.GetCookieCount(), 4);
    EXPECT_EQ(std::string(session.GetCookie(".example.com", "wide").c_str()), "w");
    EXPECT_EQ(std::string(session.GetCookie("example.org", "wide").c_str()), "");
    EXPECT_EQ(std::string(session.GetCookie("shop.example.com", "id").c_str()), "8");
    session.CleanAll();
    EXPECT_EQ(CookieLine(session, "http://shop.example.com", "/"), "");
}

TEST(WebSession, SplitStringTrimsEachPiece)
{
    TArrayStr pieces;
    // The empty piece between the two semicolons is kept, so positions stay meaningful: the result
    // is a, b, an empty text and c.
    CWebSession::SplitString(" a ; b;; c ", ";", pieces);
    ASSERT_EQ(pieces.GetSize(), 4);
    EXPECT_STREQ(pieces[0], "a");
    EXPECT_STREQ(pieces[2], "");
    EXPECT_STREQ(pieces[3], "c");
    CWebSession::SplitString("", ";", pieces); // an empty text leaves the array as it is
    EXPECT_EQ(pieces.GetSize(), 4);
    // A text that isn't empty replaces the earlier four pieces rather than adding to them. A
    // caller reusing an array must therefore expect old pieces after an empty text.
    CWebSession::SplitString("whole", ";", pieces);
    ASSERT_EQ(pieces.GetSize(), 1);
    EXPECT_STREQ(pieces[0], "whole");
    TClibStr strText = "  x y  ";
    // Works in place and only at the ends; the blank inside stays.
    CWebSession::AllTrimAll(strText);
    EXPECT_STREQ(strText, "x y");
}

} // namespace

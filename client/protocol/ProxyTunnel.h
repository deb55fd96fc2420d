#pragma once
// The HTTP CONNECT tunnel both socket clients open through a configured proxy before any protocol byte is sent.

#include <QByteArray>
#include <QString>

// The CONNECT request for the site. keepAlive adds "Connection: Keep-Alive" (the quote client's form). The
// authorisation line is added only when a user name is set; it carries the credentials, so the request is never
// logged.
QByteArray proxyConnectRequest(const QString& siteIp, qint32 sitePort, bool keepAlive, const QString& username,
                               const QString& password);

enum class ProxyAnswer {
    Incomplete, // the answer header has not ended yet
    Open,       // status 200: the tunnel is open
    Refused,    // any other status, a malformed answer, or one too long to be a proxy's
};

struct ProxyAnswerCheck {
    ProxyAnswer answer = ProxyAnswer::Incomplete;
    qsizetype headerLength = 0; // bytes of the answer header (through its blank line) when complete
};

// The largest answer header accepted.
inline constexpr qsizetype kMaxProxyAnswerHeader = 16 * 1024;

// Judges what has arrived from the proxy so far.
ProxyAnswerCheck checkProxyAnswer(const QByteArray& received);

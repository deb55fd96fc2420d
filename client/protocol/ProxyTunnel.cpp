#include "client/protocol/ProxyTunnel.h"

QByteArray proxyConnectRequest(const QString& siteIp, qint32 sitePort, bool keepAlive, const QString& username,
                               const QString& password)
{
    QByteArray request = QStringLiteral("CONNECT %1:%2 HTTP/1.1\r\n").arg(siteIp).arg(sitePort).toUtf8();
    request += "User-Agent: Mozilla/4.0\r\n";
    if (keepAlive) {
        request += "Connection: Keep-Alive\r\n";
    }
    if (!username.isEmpty()) {
        const QByteArray credentials = QStringLiteral("%1:%2").arg(username, password).toUtf8();
        request += "Proxy-Authorization:Basic " + credentials.toBase64() + "\r\n";
    }
    request += "\r\n";
    return request;
}

ProxyAnswerCheck checkProxyAnswer(const QByteArray& received)
{
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0) {
        return {received.size() > kMaxProxyAnswerHeader ? ProxyAnswer::Refused : ProxyAnswer::Incomplete, 0};
    }
    const qsizetype headerLength = end + 4;
    if (headerLength > kMaxProxyAnswerHeader) {
        return {ProxyAnswer::Refused, headerLength};
    }
    // Status line: "HTTP/" version, one space, three-digit status, then a space or the line's end. Only a status
    // of 200 opens the tunnel: "200" found anywhere else, in a date or a refusal's text, is no consent.
    const QByteArray statusLine = received.left(received.indexOf("\r\n"));
    const qsizetype space = statusLine.indexOf(' ');
    const bool isHttp = statusLine.startsWith("HTTP/") && space > 5;
    const QByteArray status = space < 0 ? QByteArray() : statusLine.mid(space + 1, 3);
    const bool statusEnds = statusLine.size() == space + 4 || (statusLine.size() > space + 4 && statusLine.at(space + 4) == ' ');
    const bool open = isHttp && status == "200" && statusEnds;
    return {open ? ProxyAnswer::Open : ProxyAnswer::Refused, headerLength};
}

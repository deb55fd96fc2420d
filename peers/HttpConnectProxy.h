#pragma once
// A loopback HTTP proxy. It records each request header; to a CONNECT it writes the planned answer (in chunks when
// asked) and, when the answer opens the tunnel, relays bytes both ways between the client and the requested host.
// A request in absolute form (plain HTTP) is sent on to its host in origin form and the answer relayed back.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace peers {

class HttpConnectProxy : public QObject {
    Q_OBJECT
public:
    explicit HttpConnectProxy(QObject* parent = nullptr);
    ~HttpConnectProxy() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;

    // The answer to every CONNECT; relay says whether the tunnel then opens. Default: a 200 answer that relays.
    void setAnswer(const QByteArray& answer, bool relay, const QList<int>& chunkSizes = {}, int chunkGapMs = 20);
    // Read requests but never answer them.
    void setSilent(bool silent) { m_silent = silent; }
    // Read requests and close the connection without an answer.
    void setCloseUnanswered(bool close) { m_closeUnanswered = close; }
    // Tunnels only to these ports (as many proxies do, to 443 alone); a CONNECT to another is refused with a 403.
    // Empty: any port.
    void setConnectPorts(const QList<quint16>& ports) { m_connectPorts = ports; }
    // Waits this long before acting on each request.
    void setDelay(int ms) { m_delayMs = ms; }
    // Reaches every host name on the loopback address, as if the name resolved there.
    void setEveryHostLoopback(bool loopback) { m_everyHostLoopback = loopback; }

    // The request headers received, through their blank line.
    const QList<QByteArray>& requests() const { return m_requests; }

signals:
    void requestReceived(const QByteArray& header);

private:
    struct Link;
    void onNewConnection();
    void onClientData(Link* link);
    void act(Link* link, const QByteArray& header);
    void sendAnswer(Link* link, QByteArray rest, QList<int> chunks);
    void openTunnel(Link* link, const QByteArray& host, quint16 port);

    QTcpServer* m_server;
    QByteArray m_answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    bool m_relay = true;
    bool m_silent = false;
    bool m_closeUnanswered = false;
    QList<quint16> m_connectPorts;
    int m_delayMs = 0;
    bool m_everyHostLoopback = false;
    QList<int> m_chunkSizes;
    int m_chunkGapMs = 20;
    QList<QByteArray> m_requests;
};

} // namespace peers

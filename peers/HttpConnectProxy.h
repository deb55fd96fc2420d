#pragma once
// A loopback HTTP proxy that understands CONNECT only. It records each request header, writes the planned
// answer (in chunks when asked) and, when the answer opens the tunnel, relays bytes both ways between the
// client and the requested host.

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

    // The request headers received, through their blank line.
    const QList<QByteArray>& requests() const { return m_requests; }

signals:
    void requestReceived(const QByteArray& header);

private:
    struct Link;
    void onNewConnection();
    void onClientData(Link* link);
    void sendAnswer(Link* link, QByteArray rest, QList<int> chunks);
    void openTunnel(Link* link);

    QTcpServer* m_server;
    QByteArray m_answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    bool m_relay = true;
    bool m_silent = false;
    bool m_closeUnanswered = false;
    QList<int> m_chunkSizes;
    int m_chunkGapMs = 20;
    QList<QByteArray> m_requests;
};

} // namespace peers

#pragma once
// The pages' one way out: the web engine sends every connection of every page (WebRTC's included) to this loopback
// proxy, which decides where the connection is made. A connection that proves it comes from the plain pages (they
// answer the proxy's challenge with the credentials only they are given) goes anywhere; every other one (the home
// pages', which never answer it) goes only to a host the client allows them, so that no script trick, frame or
// redirect takes what a home page read past those hosts. It speaks HTTP CONNECT and plain HTTP forwarding, and makes
// each connection directly or through the user's own HTTP proxy. It holds a bounded number of bytes each way of
// each connection, and a bounded number of connections. Main thread only.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class KivWebEngineHost;
class QTimer;

namespace kivweb {

class PageProxy : public QObject {
    Q_OBJECT
public:
    // The host decides what home pages may reach and names the user's proxy; it outlives the proxy.
    PageProxy(KivWebEngineHost* host, QObject* parent = nullptr);
    ~PageProxy() override;

    // Listens on a free port of the loopback address; false when it cannot.
    bool listen();
    quint16 port() const;

    // What the plain pages answer the proxy's challenge with.
    static QString plainUser() { return QStringLiteral("plain"); }
    const QString& plainPassword() const { return m_password; }

private:
    class Link;
    class Listener;
    void onNewConnection();

    KivWebEngineHost* m_host;
    Listener* m_server;
    QTimer* m_capLook; // at the cap: the next turn, or a look again while the link it would cut may still begin
    int m_cutsThisTurn = 0;
    QString m_password;
    QByteArray m_plainCredentials;
    QList<Link*> m_links; // oldest first
    quint64 m_headWaits = 0; // waits for a request's head begun, counted to order them
};

} // namespace kivweb

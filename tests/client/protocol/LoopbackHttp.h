#pragma once
// A loopback HTTP server for page fetches: answers GET requests by path with fixed bodies (404 for others), or
// with a body that never ends, and counts the requests. Runs on the test's event loop, which the synchronous fetch
// keeps turning, or on a thread of its own (LoopbackHttpThread), which answers while the test's thread is held.

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>

class LoopbackHttp : public QObject {
public:
    LoopbackHttp()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

    QMap<QByteArray, QByteArray> pages; // path -> body
    QList<QByteArray> floods;           // paths whose body is sent for as long as the peer takes it
    int requests = 0;
    std::atomic<qint64> flooded{0}; // bytes of such answers the peer took

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        ++requests;
        const QByteArray path = buffer.split(' ').value(1);
        m_buffers.remove(socket);
        if (floods.contains(path)) {
            flood(socket);
            return;
        }
        const bool known = pages.contains(path);
        const QByteArray body = known ? pages.value(path) : QByteArray("missing");
        socket->write((known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                      QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    // No length: the body ends with the connection, which only the peer closes. Written as the peer takes it.
    void flood(QTcpSocket* socket)
    {
        const QByteArray chunk(64 * 1024, 'x');
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, chunk](qint64 written) {
            flooded += written;
            if (socket->bytesToWrite() < chunk.size())
                socket->write(chunk);
        });
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + chunk);
    }

    QTcpServer m_server;
    QMap<QTcpSocket*, QByteArray> m_buffers;
};

// The server on a thread of its own; set up there before it serves, and read only meanwhile.
class LoopbackHttpThread {
public:
    explicit LoopbackHttpThread(const std::function<void(LoopbackHttp&)>& setUp)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_http = new LoopbackHttp;
                setUp(*m_http);
            },
            Qt::BlockingQueuedConnection);
    }
    ~LoopbackHttpThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_http; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    const LoopbackHttp& http() const { return *m_http; }

private:
    QThread m_thread;
    QObject m_context;
    LoopbackHttp* m_http = nullptr;
};

// The network module: the client's connections, look-ups and HTTP gets over Qt's network library, which only this
// module links, so that the client loads that library (and the proxy and Kerberos libraries under it) at its first
// real use of the network rather than at every start.

#include "client/protocol/NetworkModule.h"
#include "client/protocol/TcpStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>

namespace {

// The threads of this process by id; none where the system does not list them.
QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

// Takes note, while it lasts, of the objects sent to another thread: the manager moves the delegate of its request
// to the HTTP thread it starts, which makes that thread known. An application's filters see only what lives on
// the main thread; elsewhere nothing is noted.
class ThreadMoves : public QObject {
public:
    ThreadMoves()
    {
        if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread())
            app->installEventFilter(this);
    }
    // The HTTP thread of the manager among the threads the objects noted went to, read while they still live.
    QThread* httpThread() const
    {
        for (QObject* object : m_moved) {
            QThread* thread = object->thread();
            if (thread && thread != QThread::currentThread() &&
                thread->objectName() == QLatin1String("QNetworkAccessManager thread"))
                return thread;
        }
        return nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ThreadChange)
            m_moved.append(watched);
        return false;
    }

private:
    QList<QObject*> m_moved;
};

// Qt's manager ends the HTTP thread it started when it goes, but waits for it a bounded while only: one that ends
// later (a busy machine, a clock that makes timed waits end at once) is left to delete itself from this thread's
// events, which nothing may turn again, or, ending between that wait and the manager's look, is never deleted.
// So the fetch waits a while more for it and deletes it itself. Nothing else of this thread's events is delivered:
// they are the caller's (an object it queued for deletion and still uses among them).
// started: the system's threads the request started, which are waited for until they are gone (a thread marked
// finished may still be on its way out).
void endThreadLeft(QPointer<QThread> thread, const QSet<QString>& started)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (thread && !thread->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (thread && thread->isFinished()) {
        thread->wait();
        delete thread.data();
    }
    while (threadIds().intersects(started) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class QtBlockingStream : public BlockingStream {
public:
    bool connectToHost(const QString& host, quint16 port, int timeoutMs) override
    {
        m_socket.connectToHost(host, port);
        return m_socket.waitForConnected(timeoutMs);
    }
    qint64 write(const QByteArray& bytes) override { return m_socket.write(bytes); }
    qint64 bytesToWrite() const override { return m_socket.bytesToWrite(); }
    bool waitForBytesWritten(int timeoutMs) override { return m_socket.waitForBytesWritten(timeoutMs); }
    qint64 bytesAvailable() const override { return m_socket.bytesAvailable(); }
    bool waitForReadyRead(int timeoutMs) override { return m_socket.waitForReadyRead(timeoutMs); }
    QByteArray read(qint64 maxSize) override { return m_socket.read(maxSize); }
    void disconnectFromHost() override { m_socket.disconnectFromHost(); }
    void abort() override { m_socket.abort(); }
    QString errorString() const override { return m_socket.errorString(); }

private:
    QTcpSocket m_socket;
};

} // namespace

class QtNetworkModule : public QObject, public NetworkModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID NetworkModule_iid)
    Q_INTERFACES(NetworkModule)
public:
    NetStream* createStream(NetStreamClient* client, QObject* parent) override
    {
        return new TcpStream(client, parent);
    }

    std::unique_ptr<BlockingStream> createBlockingStream() override { return std::make_unique<QtBlockingStream>(); }

    HostLookup lookUpHost(const QString& name) override
    {
        HostLookup lookup;
        const QHostInfo info = QHostInfo::fromName(name);
        lookup.error = info.error() != QHostInfo::NoError;
        for (const QHostAddress& address : info.addresses()) {
            const platform::IpAddress ip(address.toString());
            if (!ip.isNull())
                lookup.addresses.append(ip);
        }
        return lookup;
    }

    std::optional<QByteArray> httpGet(const QUrl& url, std::chrono::milliseconds timeout) override
    {
        std::optional<QByteArray> body;
        QPointer<QThread> httpThread;
        QSet<QString> started;
        {
            QNetworkAccessManager manager;
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
            request.setTransferTimeout(int(timeout.count()));
            QNetworkReply* reply = nullptr;
            {
                // The manager starts its HTTP thread with the first request.
                const QSet<QString> before = threadIds();
                const ThreadMoves moves;
                reply = manager.get(request);
                httpThread = moves.httpThread();
                started = threadIds() - before;
            }
            QEventLoop loop;
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            limit.start(timeout);
            if (!reply->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
                body = reply->readAll();
            else
                reply->abort();
            delete reply;
        }
        endThreadLeft(httpThread, started);
        return body;
    }
};

#include "QtNetworkModule.moc"

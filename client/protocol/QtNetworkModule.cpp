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
#include <QTcpSocket>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>

#include <unistd.h>

namespace {

// The threads of this process by id; none where the system does not list them.
QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

// Waits a while for the threads to end.
void waitForThreadsToEnd(const QSet<QString>& threads)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadIds().intersects(threads) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Qt's manager ends the HTTP thread it started when it goes, but waits for it a bounded while only: one that ends
// later (a busy machine, a clock that makes timed waits end at once) is left to delete itself from the events of
// the manager's thread, which nothing may turn again once the fetch's thread ends. So the fetch waits a while more
// for the threads the request started, then delivers what they left, and leaves nothing of its own running or
// undeleted. Also when they are gone already: one that ended just after the manager's wait posted its deletion all
// the same. Called on the fetch's own thread only, where every posted event is the fetch's: delivered on the
// caller's, it would also delete what the caller queued for deletion and still uses.
void endThreadsLeft(const QSet<QString>& started)
{
    waitForThreadsToEnd(started);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One fetch from start to end on the calling thread, which is the fetch's own.
std::optional<QByteArray> fetch(const QUrl& url, std::chrono::milliseconds timeout)
{
    std::optional<QByteArray> body;
    QSet<QString> started;
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setTransferTimeout(int(timeout.count()));
        // The manager starts its HTTP thread with the first request.
        const QSet<QString> before = threadIds();
        QNetworkReply* reply = manager.get(request);
        started = threadIds() - before;
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(timeout);
        if (!reply->isFinished())
            loop.exec();
        if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
            body = reply->readAll();
        else
            reply->abort();
        delete reply;
    }
    endThreadsLeft(started);
    return body;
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
        // The manager and what it leaves live on a thread of the fetch's own, while the caller's events keep
        // turning here as they wait.
        std::optional<QByteArray> body;
        QString fetcherId;
        QEventLoop wait;
        const std::unique_ptr<QThread> fetcher(QThread::create([&] {
            fetcherId = QString::number(gettid());
            body = fetch(url, timeout);
        }));
        QObject::connect(fetcher.get(), &QThread::finished, &wait, &QEventLoop::quit);
        fetcher->start();
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        // The caller's loops were told to end (the application quits): the fetch ends now, as one cut short, rather
        // than hold the quit until its answer or its limit. Its loop then ends, or does not begin.
        if (!fetcher->isFinished())
            fetcher->quit();
        fetcher->wait();
        waitForThreadsToEnd({fetcherId});
        return body;
    }
};

#include "QtNetworkModule.moc"

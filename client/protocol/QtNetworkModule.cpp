// The network module: the client's connections, look-ups and HTTP gets over Qt's network library, which only this
// module links, so that the client loads that library (and the proxy and Kerberos libraries under it) at its first
// real use of the network rather than at every start.

#include "client/protocol/NetworkModule.h"
#include "client/protocol/TcpStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QHostInfo>
#include <QMutex>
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

// How far Qt's HTTP thread reads a body ahead of the fetch.
constexpr qint64 kReadAhead = 256 * 1024;

// The largest body a fetch takes. The pages fetched (an information page, the machine's public address) are a few
// kilobytes; a body past this fails the fetch at once rather than fill memory until the time-out.
constexpr qint64 kMaxBody = 4 * 1024 * 1024;

// The threads of this process by id; none where the system does not list them.
QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

// Qt's HTTP thread, as the objects the manager hands to it tell: while the watch lasts (the manager's get), an
// application filter sees each object about to go to another thread, and has it say which thread that was when it is
// destroyed. That happens on the thread it went to, when its request ends or as that thread ends at the latest, and
// while that thread's object still lives: nothing handed over is read here, since that thread may delete it at any
// time. An application's filters see only what lives on the main thread; elsewhere nothing is noted.
class HttpThreadWatch : public QObject {
public:
    // What the objects moved said; shared with their calls, which may come after the fetch returned.
    struct Reports {
        QMutex mutex;
        int pending = 0;          // objects moved and not yet destroyed
        QPointer<QThread> thread; // Qt's HTTP thread, once an object destroyed on it said so
    };

    HttpThreadWatch()
    {
        if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread())
            app->installEventFilter(this);
    }
    std::shared_ptr<Reports> reports() const { return m_reports; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ThreadChange) {
            {
                const QMutexLocker lock(&m_reports->mutex);
                ++m_reports->pending;
            }
            // Made while the object is still here; called on the thread that destroys it.
            QObject::connect(watched, &QObject::destroyed, [reports = m_reports] {
                QThread* thread = QThread::currentThread();
                const QMutexLocker lock(&reports->mutex);
                --reports->pending;
                if (!reports->thread && thread->objectName() == QLatin1String("QNetworkAccessManager thread"))
                    reports->thread = thread;
            });
        }
        return false;
    }

private:
    const std::shared_ptr<Reports> m_reports = std::make_shared<Reports>();
};

// Qt's manager ends the HTTP thread it started when it goes, but waits for it a bounded while only: one that ends
// later (a busy machine, a clock that makes timed waits end at once) is left to delete itself from this thread's
// events, which nothing may turn again, or, ending between that wait and the manager's look, is never deleted.
// So the fetch waits a while more for it (the objects it was handed say which it is as they go, at its end at the
// latest) and deletes it itself. Nothing else of this thread's events is delivered: they are the caller's (an
// object it queued for deletion and still uses among them). Polled with sleeps, which a clock that ends timed
// waits early does not cut short.
// started: the system's threads the request started, which are waited for until they are gone (a thread marked
// finished may still be on its way out).
void endThreadLeft(HttpThreadWatch::Reports& reports, const QSet<QString>& started)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto waitFor = [&](const auto& done) {
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    QPointer<QThread> thread;
    waitFor([&] {
        const QMutexLocker lock(&reports.mutex);
        thread = reports.thread;
        return reports.pending == 0;
    });
    // The thread's object is deleted on this thread only (by the manager, when it saw the thread end, or below), so
    // the weak pointer read here holds.
    waitFor([&] { return !thread || thread->isFinished(); });
    if (thread && thread->isFinished()) {
        thread->wait();
        delete thread.data();
    }
    waitFor([&] { return !threadIds().intersects(started); });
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
        std::shared_ptr<HttpThreadWatch::Reports> handedOver;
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
                const HttpThreadWatch watch;
                reply = manager.get(request);
                handedOver = watch.reports();
                started = threadIds() - before;
            }
            // Bounded: unbounded, Qt's HTTP thread reads on without turning its events for as long as a body comes
            // faster than it reads (a busy machine), and so sees neither the abort nor the manager's end, which
            // then waits for it in vain, as does the fetch.
            reply->setReadBufferSize(kReadAhead);
            QByteArray received;
            bool tooLarge = false;
            QEventLoop loop;
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
                if (tooLarge)
                    return;
                if (received.size() + reply->bytesAvailable() > kMaxBody) {
                    tooLarge = true;
                    loop.quit();
                    return;
                }
                received += reply->readAll();
            });
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            limit.start(timeout);
            if (!reply->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            if (!tooLarge && reply->isFinished() && reply->error() == QNetworkReply::NoError &&
                received.size() + reply->bytesAvailable() <= kMaxBody)
                body = received + reply->readAll();
            else
                reply->abort();
            delete reply;
        }
        endThreadLeft(*handedOver, started);
        return body;
    }
};

#include "QtNetworkModule.moc"

// The network module as the client loads it: the shipped module loads and connections, look-ups and HTTP gets go
// through it; one that is missing, is no library or is a plugin of another kind fails every use that needs it with
// a reason naming the file (and nothing crashes), while numeric addresses still need no module; with the module
// back the same process connects again. A fetch leaves no thread of its own behind, also when Qt's bounded wait for
// its HTTP thread ends before that thread did, and then delivers none of the caller's deferred deletes.

#include "CommFakes.h"
#include "LoopbackHttp.h"

#include "client/protocol/AddressChoice.h"
#include "client/protocol/AsyncSocket.h"
#include "client/protocol/EComm.h"
#include "client/protocol/NetworkModuleLoader.h"
#include "client/protocol/SyncHttpGet.h"

#include "peers/QuoteServer.h"
#include "support/GarbageModule.h"
#include "support/Patience.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace {

// While set, timed waits end at once (on every thread: the fetch may wait on one of its own), as they do on a busy
// machine past the deadline or under a faked clock; the count says how many were cut short.
std::atomic<bool> timedWaitsEndAtOnce{false};
std::atomic<int> timedWaitsCut{0};

} // namespace

// Every timed wait of the program's comes here first (Qt's among them): the real one unless cut short above.
extern "C" int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime)
{
    if (timedWaitsEndAtOnce) {
        ++timedWaitsCut;
        return ETIMEDOUT;
    }
    using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    static const auto next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "pthread_cond_timedwait"));
    return next(cond, mutex, abstime);
}

namespace {

QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

using platform::IpAddress;

class NetworkModuleFiles : public ::testing::Test {
protected:
    void SetUp() override { shipped = networkModuleFiles(); }
    void TearDown() override { setNetworkModuleFiles(shipped); }

    QStringList shipped;
};

TEST_F(NetworkModuleFiles, TheShippedModuleLoadsAndCarriesEveryUse)
{
    setNetworkModuleFiles(shipped);
    ASSERT_NE(networkModule(), nullptr) << networkModuleError().toStdString();
    EXPECT_TRUE(networkModuleError().isEmpty());

    peers::QuoteServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    AsyncSocket socket;
    QSignalSpy connected(&socket, &AsyncSocket::didConnect);
    // A request written before the connect starts goes out once connected.
    socket.write(QByteArray::fromHex("00010002000102000200") + QByteArray::fromHex("0e12"));
    ASSERT_TRUE(socket.connectToTargets({{IpAddress(QStringLiteral("127.0.0.1")), server.serverPort()}},
                                        std::chrono::seconds(5)));
    ASSERT_TRUE(connected.wait(support::kPatienceMs));
    EXPECT_TRUE(socket.isConnected());
    EXPECT_EQ(socket.currentTarget().port, server.serverPort());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, support::kPatienceMs));

    const HostLookup local = lookUpHost(QStringLiteral("localhost"));
    EXPECT_FALSE(local.error);
    EXPECT_FALSE(local.addresses.isEmpty());

    LoopbackHttp http;
    http.pages.insert("/page", "body");
    EXPECT_EQ(syncHttpGet(QUrl(http.url(QStringLiteral("/page")))), QByteArray("body"));
}

TEST_F(NetworkModuleFiles, AMissingOrForeignModuleFailsEachUseNamingTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("garbage.so"));
    ASSERT_TRUE(writeGarbageModule(garbage));
    // A real plugin, but of another kind: Qt's offscreen platform.
    const QString foreign =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqoffscreen.so");
    ASSERT_TRUE(QFile::exists(foreign)) << foreign.toStdString();
    const struct {
        const char* name;
        QString file;
        QString reason;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("absent/qinghe-network.so")), QStringLiteral("no such file")},
        {"not a library", garbage, QString()},
        {"another kind of plugin", foreign, QStringLiteral("not a network module of this client")},
    };
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    LoopbackHttp http;
    http.pages.insert("/page", "body");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setNetworkModuleFiles({c.file});
        EXPECT_EQ(networkModule(), nullptr);
        EXPECT_TRUE(networkModuleError().contains(c.file)) << networkModuleError().toStdString();
        EXPECT_TRUE(networkModuleError().contains(c.reason)) << networkModuleError().toStdString();

        // A connection: started, then ended once with the reason, as an unreachable target would be.
        AsyncSocket socket;
        QSignalSpy connected(&socket, &AsyncSocket::didConnect);
        QSignalSpy disconnected(&socket, &AsyncSocket::didDisconnect);
        const ConnectTarget target{IpAddress(QStringLiteral("127.0.0.1")), listener.serverPort()};
        ASSERT_TRUE(socket.connectToTargets({target}, std::chrono::seconds(5)));
        EXPECT_EQ(socket.currentTarget().address, target.address);
        ASSERT_TRUE(disconnected.wait(support::kPatienceMs));
        QTest::qWait(50);
        ASSERT_EQ(disconnected.count(), 1);
        const QString error = disconnected.at(0).at(0).toString();
        EXPECT_TRUE(error.contains(QStringLiteral("network module"))) << error.toStdString();
        EXPECT_TRUE(error.contains(c.file)) << error.toStdString();
        EXPECT_EQ(connected.count(), 0);
        EXPECT_FALSE(socket.isConnected());
        EXPECT_FALSE(socket.connectToTargets({target}, std::chrono::seconds(5))) << "one connect per socket";
        socket.write("dropped");

        // A disposed socket says nothing more.
        auto* disposed = new AsyncSocket;
        QSignalSpy disposedDown(disposed, &AsyncSocket::didDisconnect);
        ASSERT_TRUE(disposed->connectToTargets({target}, std::chrono::seconds(5)));
        disposed->dispose();
        QTest::qWait(50);
        EXPECT_EQ(disposedDown.count(), 0);

        // The blocking exchange fails without reaching the site.
        FakeDataHub hub;
        hub.addSite(QStringLiteral("127.0.0.1"), listener.serverPort());
        EComm comm;
        comm.setMygetDataDelegate(&hub);
        EXPECT_EQ(comm.sendData(QByteArray("bytes"), 5), -1);

        // A host name cannot be looked up; a numeric address needs no look-up.
        EXPECT_TRUE(lookUpHost(QStringLiteral("localhost")).error);
        const HostLookup numeric = lookUpHost(QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(numeric.error);
        ASSERT_EQ(numeric.addresses.size(), 1);
        EXPECT_EQ(numeric.addresses[0].toString(), QStringLiteral("127.0.0.1"));

        EXPECT_EQ(syncHttpGet(QUrl(http.url(QStringLiteral("/page")))), std::nullopt);
        QTest::qWait(20);
        EXPECT_FALSE(listener.hasPendingConnections()) << "nothing reached the site";
        EXPECT_EQ(http.requests, 0);
    }

    // The module back: the next connection goes through.
    setNetworkModuleFiles(shipped);
    AsyncSocket socket;
    QSignalSpy connected(&socket, &AsyncSocket::didConnect);
    ASSERT_TRUE(socket.connectToTargets({{IpAddress(QStringLiteral("127.0.0.1")), listener.serverPort()}},
                                        std::chrono::seconds(5)));
    ASSERT_TRUE(connected.wait(support::kPatienceMs)) << networkModuleError().toStdString();
    EXPECT_TRUE(networkModuleError().isEmpty());
}

// Qt's manager waits for its HTTP thread only so long when it goes, and leaves one that ends later to delete itself
// from events nothing may turn again. With that wait cut short, a fetch that is answered, one answered "not found"
// and one that times out each return with every thread they started ended.
TEST_F(NetworkModuleFiles, AFetchEndsItsThreadsAlsoWhenQtsWaitForThemEndsEarly)
{
    setNetworkModuleFiles(shipped);
    ASSERT_NE(networkModule(), nullptr) << networkModuleError().toStdString();
    LoopbackHttp http;
    http.pages.insert("/page", "body");
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const struct {
        const char* name;
        QString url;
        std::chrono::milliseconds timeout;
        std::optional<QByteArray> body;
    } cases[] = {
        {"answered", http.url(QStringLiteral("/page")), std::chrono::seconds(8), QByteArray("body")},
        {"not found", http.url(QStringLiteral("/none")), std::chrono::seconds(8), std::nullopt},
        {"no answer", QStringLiteral("http://127.0.0.1:%1/page").arg(silent.serverPort()),
         std::chrono::milliseconds(300), std::nullopt},
    };
    // Qt's timed waits come through the cut (another thread's may be cut in that while too).
    {
        QMutex mutex;
        QWaitCondition never;
        const QMutexLocker lock(&mutex);
        const int cutBefore = timedWaitsCut;
        timedWaitsEndAtOnce = true;
        EXPECT_FALSE(never.wait(&mutex, QDeadlineTimer(1000)));
        timedWaitsEndAtOnce = false;
        ASSERT_GE(timedWaitsCut - cutBefore, 1);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QSet<QString> before = threadIds();
        ASSERT_FALSE(before.isEmpty());
        timedWaitsEndAtOnce = true;
        const std::optional<QByteArray> body = syncHttpGet(QUrl(c.url), c.timeout);
        timedWaitsEndAtOnce = false;
        EXPECT_EQ(body, c.body);
        const QSet<QString> left = threadIds() - before;
        EXPECT_TRUE(left.isEmpty()) << QStringList(left.begin(), left.end()).join(u' ').toStdString();
    }
}

// An object the caller queued for deletion and still uses outlives a fetch whose HTTP thread outlived the manager
// (the fetch ends what Qt left of it, and delivers none of the caller's events), and goes once the caller's loop
// turns again.
TEST_F(NetworkModuleFiles, AFetchLeavesTheCallersDeferredDeletesAlone)
{
    setNetworkModuleFiles(shipped);
    ASSERT_NE(networkModule(), nullptr) << networkModuleError().toStdString();
    LoopbackHttp http;
    http.pages.insert("/page", "body");
    QPointer<QObject> queued;
    bool aliveAfterFetch = false;
    std::optional<QByteArray> body;
    int cut = 0;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        queued = new QObject;
        queued->deleteLater();
        // Qt's thread may end before the manager's wait begins: fetched again until the wait was cut short.
        const int cutBefore = timedWaitsCut;
        for (int i = 0; i < 50 && cut == 0 && !queued.isNull(); ++i) {
            timedWaitsEndAtOnce = true;
            body = syncHttpGet(QUrl(http.url(QStringLiteral("/page"))), std::chrono::seconds(8));
            timedWaitsEndAtOnce = false;
            cut = timedWaitsCut - cutBefore;
        }
        aliveAfterFetch = !queued.isNull();
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(body, QByteArray("body"));
    EXPECT_GT(cut, 0) << "Qt's wait for its HTTP thread ended early";
    EXPECT_TRUE(aliveAfterFetch);
    EXPECT_TRUE(QTest::qWaitFor([&] { return queued.isNull(); }, support::kPatienceMs));
}

// The application told to quit while a fetch waits for its answer: the fetch ends then, without a body, rather
// than at its limit, and the quit goes on.
TEST_F(NetworkModuleFiles, AFetchEndsWhenTheApplicationQuits)
{
    setNetworkModuleFiles(shipped);
    ASSERT_NE(networkModule(), nullptr) << networkModuleError().toStdString();
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The quit comes once the request reached the server, which never answers.
    QObject::connect(&silent, &QTcpServer::newConnection, QCoreApplication::instance(), &QCoreApplication::quit);
    const auto limit = std::chrono::seconds(20);
    std::optional<QByteArray> body = QByteArray("not fetched");
    std::chrono::nanoseconds took{};
    QTimer::singleShot(0, [&] {
        const auto start = std::chrono::steady_clock::now();
        body = syncHttpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(silent.serverPort())), limit);
        took = std::chrono::steady_clock::now() - start;
    });
    QCoreApplication::exec();
    EXPECT_EQ(body, std::nullopt);
    // Well before: Qt's timers of that length may end a little early.
    EXPECT_LT(took, limit / 2) << "ended at its limit, not at the quit";
}

} // namespace

// The network module as the client loads it: the shipped module loads and connections, look-ups and HTTP gets go
// through it; one that is missing, is no library or is a plugin of another kind fails every use that needs it with
// a reason naming the file (and nothing crashes), while numeric addresses still need no module; with the module
// back the same process connects again. A fetch leaves no thread of its own behind, also when Qt's bounded wait for
// its HTTP thread ends before that thread did, and then delivers none of the caller's deferred deletes; it reads
// nothing Qt handed to that thread, however fast or slow that thread is, and a quit ends it also while a body floods
// in.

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
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

namespace {

// While set, timed waits end at once (on every thread: the fetch may wait on one of its own), as they do on a busy
// machine past the deadline or under a faked clock; the count says how many were cut short, on any thread and on
// the main thread (where Qt's manager waits for its HTTP thread as it goes).
std::atomic<bool> timedWaitsEndAtOnce{false};
std::atomic<int> timedWaitsCut{0};
std::atomic<int> mainWaitsCut{0};
const pthread_t mainThread = pthread_self();

// The main thread's cut waits when the fetch under test began: a thread held "until Qt's wait is cut short" waits
// for one more, which the manager's wait for its HTTP thread is, as the manager goes.
std::atomic<int> mainWaitsCutAtFetch{0};

// While set, Qt's HTTP thread is held as it starts, before its event loop, until Qt's wait is cut short; the count
// says how many were held so (or came there only after it).
std::atomic<bool> holdHttpThreadStart{false};
std::atomic<int> httpThreadStartsHeld{0};

// Waits, by sleeps (which the cut above leaves alone), for the condition; false if it did not come in 20 s.
template <typename Condition>
bool waitFor(const Condition& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// Holds the calling thread until the main thread's timed wait is cut short in the fetch under test.
bool holdUntilQtsWaitIsCut()
{
    return waitFor([] { return mainWaitsCut > mainWaitsCutAtFetch; });
}

} // namespace

// Every timed wait of the program's comes here first (Qt's among them): the real one unless cut short above.
extern "C" int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime)
{
    if (timedWaitsEndAtOnce) {
        ++timedWaitsCut;
        if (pthread_equal(pthread_self(), mainThread))
            ++mainWaitsCut;
        return ETIMEDOUT;
    }
    using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    static const auto next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "pthread_cond_timedwait"));
    return next(cond, mutex, abstime);
}

// A thread of Qt's names itself as it starts, before its event loop: Qt's HTTP thread is held there while asked.
extern "C" int prctl(int option, ...)
{
    va_list args;
    va_start(args, option);
    unsigned long arg[4];
    for (unsigned long& a : arg)
        a = va_arg(args, unsigned long);
    va_end(args);
    if (option == PR_SET_NAME && holdHttpThreadStart &&
        std::strcmp(reinterpret_cast<const char*>(arg[0]), "QNetworkAccessManager thread") == 0) {
        if (holdUntilQtsWaitIsCut())
            ++httpThreadStartsHeld;
    }
    using Prctl = int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long);
    static const auto next = reinterpret_cast<Prctl>(dlsym(RTLD_NEXT, "prctl"));
    return next(option, arg[0], arg[1], arg[2], arg[3]);
}

namespace {

QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

using platform::IpAddress;

// Makes Qt's HTTP thread of the next fetch fast or slow on cue, through the request object the manager hands to it,
// which this filter of the application's sees go there (as the fetch's own does).
class HttpThreadCue : public QObject {
    Q_OBJECT
public:
    enum Pace {
        Fast,                // done with the request, and with what it was handed, before the manager's get returns
        HeldAtItsEnd,        // held at the answer's end until Qt's wait for the thread is cut short
        HeldAtItsFirstEvent, // held at its first event until Qt's wait for it is cut short
        HeldBeforeItsLoop,   // held as it starts, before its event loop, until Qt's wait for it is cut short
        ReadingSlowly,       // a while over each piece of the body it reads
    };

    HttpThreadCue() { QCoreApplication::instance()->installEventFilter(this); }
    ~HttpThreadCue() override { holdHttpThreadStart = false; }

    void arm(Pace pace)
    {
        m_pace = pace;
        m_handedOver = false;
        m_servedFirst = false;
        m_gone = false;
        holdHttpThreadStart = pace == HeldBeforeItsLoop;
    }
    // How often the thread kept the pace asked.
    int cued() const { return m_cued + httpThreadStartsHeld; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ThreadChange && !m_handedOver) {
            m_handedOver = true;
            // Called on the thread that destroys it.
            connect(watched, &QObject::destroyed, [this] { m_gone = true; });
            if (m_pace == HeldAtItsFirstEvent)
                QMetaObject::invokeMethod(watched, [this] { hold(); }, Qt::QueuedConnection);
            else if (m_pace == HeldAtItsEnd)
                connect(watched, SIGNAL(downloadFinished()), this, SLOT(hold()), Qt::DirectConnection);
            else if (m_pace == ReadingSlowly)
                connect(watched, SIGNAL(downloadData(QByteArray)), this, SLOT(readSlowly()), Qt::DirectConnection);
        } else if (event->type() == QEvent::ChildAdded && m_handedOver && !m_servedFirst && m_pace == Fast) {
            // Still in the manager's get, after the hand-over (the reply takes its transfer timer).
            m_servedFirst = true;
            if (waitFor([this] { return m_gone.load(); }))
                ++m_cued;
        }
        return false;
    }

private slots:
    void hold()
    {
        if (holdUntilQtsWaitIsCut())
            ++m_cued;
    }
    void readSlowly()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++m_cued;
    }

private:
    Pace m_pace = Fast;
    bool m_handedOver = false;
    bool m_servedFirst = false;
    std::atomic<bool> m_gone{false};
    std::atomic<int> m_cued{0};
};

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

// Qt's HTTP thread made fast or slow on cue, fetch after fetch. Done with the request before the manager's get
// returns, it has deleted what the manager handed it: the fetch reads none of it. Held at its start (before its
// event loop or at its first event) or at the answer's end while the manager's wait for it is cut short, it
// outlives the manager: the fetch ends it and deletes it. Every fetch gets its answer or none, as the case says,
// and leaves no thread behind.
TEST_F(NetworkModuleFiles, AFetchReadsNothingQtsHttpThreadMayHaveDeletedWhateverItsPace)
{
    setNetworkModuleFiles(shipped);
    ASSERT_NE(networkModule(), nullptr) << networkModuleError().toStdString();
    const LoopbackHttpThread server([](LoopbackHttp& http) { http.pages.insert("/page", "body"); });
    const QUrl page(server.http().url(QStringLiteral("/page")));
    const QSet<QString> before = threadIds();
    HttpThreadCue cue;
    const struct {
        const char* name;
        HttpThreadCue::Pace pace;
        std::chrono::milliseconds timeout;
        std::optional<QByteArray> body;
    } cases[] = {
        {"done before the get returns", HttpThreadCue::Fast, std::chrono::seconds(20), QByteArray("body")},
        {"held at the answer's end", HttpThreadCue::HeldAtItsEnd, std::chrono::seconds(20), QByteArray("body")},
        {"held at its first event", HttpThreadCue::HeldAtItsFirstEvent, std::chrono::milliseconds(20), std::nullopt},
        {"held before its event loop", HttpThreadCue::HeldBeforeItsLoop, std::chrono::milliseconds(20),
         std::nullopt},
    };
    int fetches[std::size(cases)] = {};
    int cued[std::size(cases)] = {};
    for (size_t i = 0; i < 300; ++i) {
        const auto& c = cases[i % std::size(cases)];
        SCOPED_TRACE(c.name);
        const int cuedBefore = cue.cued();
        cue.arm(c.pace);
        mainWaitsCutAtFetch = mainWaitsCut.load();
        timedWaitsEndAtOnce = c.pace != HttpThreadCue::Fast;
        const std::optional<QByteArray> body = syncHttpGet(page, c.timeout);
        timedWaitsEndAtOnce = false;
        ASSERT_EQ(body, c.body);
        const QSet<QString> left = threadIds() - before;
        ASSERT_TRUE(left.isEmpty()) << QStringList(left.begin(), left.end()).join(u' ').toStdString();
        ++fetches[i % std::size(cases)];
        cued[i % std::size(cases)] += cue.cued() > cuedBefore;
    }
    // Those two paces come every time; a thread held at its start may come there only after the manager went
    // (the same end), or, held at its first event, not get that far.
    EXPECT_EQ(cued[0], fetches[0]);
    EXPECT_EQ(cued[1], fetches[1]);
    EXPECT_GT(cued[2], 0);
    EXPECT_GT(cued[3], 0);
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

// A body that never ends fails the fetch once it passes what a page may be, well before the fetch's limit, and the
// fetch leaves no thread behind; a page of some kilobytes still comes whole.
TEST_F(NetworkModuleFiles, AFetchFailsOnABodyPastWhatAPageMayBe)
{
    setNetworkModuleFiles(shipped);
    ASSERT_NE(networkModule(), nullptr) << networkModuleError().toStdString();
    const QByteArray page(64 * 1024, 'p');
    const LoopbackHttpThread server([&](LoopbackHttp& http) {
        http.floods.append("/flood");
        http.pages.insert("/page", page);
    });
    const QSet<QString> before = threadIds();
    const auto limit = std::chrono::seconds(60);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(syncHttpGet(QUrl(server.http().url(QStringLiteral("/flood"))), limit), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit / 2) << "ended at its limit, not at the cap";
    EXPECT_LT(server.http().flooded, 64 * 1024 * 1024) << "the fetch took the flood on";
    EXPECT_EQ(syncHttpGet(QUrl(server.http().url(QStringLiteral("/page"))), limit), page);
    const QSet<QString> left = threadIds() - before;
    EXPECT_TRUE(left.isEmpty()) << QStringList(left.begin(), left.end()).join(u' ').toStdString();
}

// The application told to quit while a body floods in faster than Qt's HTTP thread reads it (which then reads on
// without turning its events): the fetch ends, without a body, with that thread ended.
TEST_F(NetworkModuleFiles, AFetchEndsWhenTheApplicationQuitsWhileABodyFloodsIn)
{
    setNetworkModuleFiles(shipped);
    ASSERT_NE(networkModule(), nullptr) << networkModuleError().toStdString();
    const LoopbackHttpThread server([](LoopbackHttp& http) { http.floods.append("/flood"); });
    const QSet<QString> before = threadIds();
    HttpThreadCue cue;
    cue.arm(HttpThreadCue::ReadingSlowly);
    // The quit comes once the body flows in.
    QTimer flowing;
    flowing.callOnTimeout([&] {
        if (cue.cued() >= 3)
            QCoreApplication::quit();
    });
    flowing.start(1);
    std::optional<QByteArray> body = QByteArray("not fetched");
    bool returned = false;
    QSet<QString> left;
    QTimer::singleShot(0, [&] {
        body = syncHttpGet(QUrl(server.http().url(QStringLiteral("/flood"))), std::chrono::seconds(60));
        returned = true;
        left = threadIds() - before;
    });
    QCoreApplication::exec();
    EXPECT_TRUE(returned);
    EXPECT_EQ(body, std::nullopt);
    EXPECT_TRUE(left.isEmpty()) << "Qt's HTTP thread still runs: "
                                << QStringList(left.begin(), left.end()).join(u' ').toStdString();
    EXPECT_GT(cue.cued(), 0);
}

} // namespace

#include "network_module_test.moc"

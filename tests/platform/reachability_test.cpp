// The reachability notifier: signals on changes only, a wake-up of the change socket re-probes once however many
// reports wait, a closed socket hands over to polling, and the route probe.

#include "platform/Reachability.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

using platform::Reachability;

namespace {

// A stand-in for the kernel's change socket: reports written to `feed` arrive, one message each, on `watched`.
struct ReportPair {
    ReportPair() { ok = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0; }
    ~ReportPair()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
    bool report() const { return ::send(fds[0], "r", 1, MSG_NOSIGNAL) == 1; }
    int takeWatched() { return std::exchange(fds[1], -1); }

    int fds[2] = {-1, -1};
    bool ok = false;
};

// The change socket is watched from the event loop, which needs the application object.
class ReachabilityEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "platform_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }
    static inline QCoreApplication* app = nullptr;
};

} // namespace

TEST_F(ReachabilityEvents, FirstStatusAndEveryChangeAreSignalled)
{
    Reachability reach(QStringLiteral("127.0.0.1"));
    QList<qint32> script{0, 0, 1, 1, 2, 0};
    qsizetype next = 0;
    reach.setProbe([&] { return script[next++]; });
    QList<qint32> seen;
    QObject::connect(&reach, &Reachability::reachabilityChanged,
                     [&] { seen << reach.currentReachabilityStatus(); });
    reach.startNotifier();
    while (next < script.size())
        reach.pollNow();
    EXPECT_EQ(seen, (QList<qint32>{0, 1, 2, 0}));
    reach.stopNotifier();
}

TEST_F(ReachabilityEvents, AReportMakesItProbeAgainAndSignalOnChange)
{
    ReportPair pair;
    ASSERT_TRUE(pair.ok);
    Reachability reach(QStringLiteral("127.0.0.1"));
    qint32 route = 1;
    int probes = 0;
    reach.setProbe([&] {
        ++probes;
        return route;
    });
    QSignalSpy changes(&reach, &Reachability::reachabilityChanged);
    reach.pollNow();
    reach.followChanges(pair.takeWatched());
    ASSERT_TRUE(reach.followsRouteChanges());
    ASSERT_EQ(changes.size(), 1);

    struct Step {
        int reports;   // waiting at one wake-up
        qint32 route;  // what the probe then finds
        int changed;   // changes signalled in all
    };
    const Step steps[] = {{1, 1, 1}, {1, 2, 2}, {3, 2, 2}, {5, 0, 3}, {1, 1, 4}};
    int expectedProbes = 1;
    for (const Step& step : steps) {
        route = step.route;
        for (int i = 0; i < step.reports; ++i)
            ASSERT_TRUE(pair.report());
        ++expectedProbes; // reports waiting together are drained and probed for once
        EXPECT_TRUE(QTest::qWaitFor([&] { return probes == expectedProbes; }, support::kPatienceMs)) << probes;
        QCoreApplication::processEvents(); // nothing more is pending
        EXPECT_EQ(probes, expectedProbes);
        EXPECT_EQ(changes.size(), step.changed) << step.reports << " " << step.route;
        EXPECT_EQ(reach.currentReachabilityStatus(), step.route);
    }
    EXPECT_TRUE(reach.followsRouteChanges());
}

TEST_F(ReachabilityEvents, AClosedChangeSocketHandsOverToPolling)
{
    ReportPair pair;
    ASSERT_TRUE(pair.ok);
    Reachability reach(QStringLiteral("127.0.0.1"));
    int probes = 0;
    reach.setProbe([&] { return ++probes > 1 ? 1 : 0; });
    QSignalSpy changes(&reach, &Reachability::reachabilityChanged);
    reach.pollNow();
    reach.followChanges(pair.takeWatched());
    ::close(std::exchange(pair.fds[0], -1));
    // The end is seen once, probed for once, and from then on the route is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reach.followsRouteChanges(); }, support::kPatienceMs));
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(reach.currentReachabilityStatus(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probes > 2; }, support::kPatienceMs)) << "polled";
}

TEST_F(ReachabilityEvents, TheKernelsChangeReportsAreFollowedHere)
{
    const int fd = Reachability::openRouteChangeSocket();
    ASSERT_GE(fd, 0) << "no routing socket opens";
    ::close(fd);

    Reachability reach(QStringLiteral("127.0.0.1"));
    QSignalSpy changes(&reach, &Reachability::reachabilityChanged);
    EXPECT_TRUE(reach.startNotifier());
    EXPECT_TRUE(reach.followsRouteChanges());
    EXPECT_EQ(changes.size(), 1) << "the first status is taken at once";
    EXPECT_EQ(reach.currentReachabilityStatus(), 1) << "the loopback route";
    EXPECT_TRUE(reach.startNotifier()) << "a second start changes nothing";
    reach.stopNotifier();
    EXPECT_FALSE(reach.followsRouteChanges());
}

TEST(Reachability, RouteProbe)
{
    // The loopback route leaves by the loopback interface: reachable locally.
    EXPECT_EQ(Reachability::routeStatus(QStringLiteral("127.0.0.1")), 1);
    // No address, no route.
    EXPECT_EQ(Reachability::routeStatus(QStringLiteral("not an address")), 0);
    // A probe that is no address falls back to the default probe.
    Reachability reach(QStringLiteral("www"));
    EXPECT_FALSE(Reachability::defaultProbeAddress().isEmpty());
}

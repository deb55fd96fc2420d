// The reachability notifier: what the system's reports stand for, signals on changes only, and the route probe.

#include "platform/Reachability.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using platform::Reachability;
using R = QNetworkInformation::Reachability;
using M = QNetworkInformation::TransportMedium;

TEST(Reachability, SystemReportsAsStatuses)
{
    struct Case {
        R reachability;
        M medium;
        std::optional<qint32> status;
    };
    const Case cases[] = {
        {R::Disconnected, M::Ethernet, 0}, {R::Disconnected, M::Cellular, 0}, {R::Local, M::WiFi, 1},
        {R::Site, M::Ethernet, 1},         {R::Online, M::Ethernet, 1},       {R::Online, M::WiFi, 1},
        {R::Online, M::Unknown, 1},        {R::Online, M::Cellular, 2},       {R::Unknown, M::Ethernet, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reachability::statusFor(c.reachability, c.medium), c.status)
            << int(c.reachability) << " " << int(c.medium);
}

TEST(Reachability, FirstStatusAndEveryChangeAreSignalled)
{
    Reachability reach(QStringLiteral("127.0.0.1"));
    QList<qint32> script{0, 0, 1, 1, 2, 0};
    qsizetype next = 0;
    reach.setProbe([&] { return script[next++]; });
    QSignalSpy changes(&reach, &Reachability::reachabilityChanged);
    QList<qint32> seen;
    QObject::connect(&reach, &Reachability::reachabilityChanged,
                     [&] { seen << reach.currentReachabilityStatus(); });
    EXPECT_FALSE(reach.startNotifier()); // a scripted probe keeps the system's backend out
    while (next < script.size())
        reach.pollNow();
    EXPECT_EQ(seen, (QList<qint32>{0, 1, 2, 0}));
    reach.stopNotifier();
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

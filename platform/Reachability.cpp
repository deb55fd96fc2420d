#include "platform/Reachability.h"

#include "platform/IpAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#endif

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// An address of the documentation range: nothing is ever sent to it, and like any address outside the local
// networks it is reached through the default route.
constexpr char kDefaultProbe[] = "203.0.113.1";

// Reads per wake-up at most: a longer burst is finished on the next wake-up rather than holding the event loop.
constexpr int kDrainLimit = 64;

// Point-to-point dial-up and cellular modem links count as wide-area; every other link as local.
qint32 statusOfLinkType(unsigned short type)
{
    switch (type) {
    case ARPHRD_PPP:
#if defined(ARPHRD_PHONET)
    case ARPHRD_PHONET:
    case ARPHRD_PHONET_PIPE:
#endif
        return 2;
    default:
        return 1;
    }
}

// The status of the interface that holds the address: its link type, read from the interface list.
qint32 statusOfInterfaceWith(const platform::IpAddress& source)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return 1;
    const char* name = nullptr;
    for (const ifaddrs* entry = list; entry && !name; entry = entry->ifa_next) {
        if (entry->ifa_name && platform::IpAddress::fromSockaddr(entry->ifa_addr).sameHost(source))
            name = entry->ifa_name;
    }
    qint32 status = 1;
#if defined(__linux__)
    for (const ifaddrs* entry = list; entry && name; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET && entry->ifa_name &&
            std::strcmp(entry->ifa_name, name) == 0) {
            status = statusOfLinkType(reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr)->sll_hatype);
            break;
        }
    }
#endif
    ::freeifaddrs(list);
    return status;
}

} // namespace

Reachability::Reachability(const QString& probeAddress, QObject* parent)
    : QObject(parent),
      m_probeAddress(IpAddress(probeAddress).isNull() ? QString::fromLatin1(kDefaultProbe) : probeAddress)
{
    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &Reachability::pollNow);
}

Reachability::~Reachability()
{
    stopFollowing();
}

QString Reachability::defaultProbeAddress()
{
    return QString::fromLatin1(kDefaultProbe);
}

qint32 Reachability::routeStatus(const QString& address)
{
    const IpAddress target(address);
    sockaddr_storage remote{};
    const socklen_t remoteLength = target.toSockaddr(9, &remote);
    if (remoteLength == 0)
        return 0;
    // Connecting a datagram socket only picks the route; no packet leaves.
    const int fd = ::socket(remote.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_storage local{};
    socklen_t localLength = sizeof(local);
    const bool routed = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), remoteLength) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
    ::close(fd);
    if (!routed)
        return 0;
    return statusOfInterfaceWith(IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&local)));
}

int Reachability::openRouteChangeSocket()
{
#if defined(__linux__)
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    return -1;
#endif
}

bool Reachability::startNotifier()
{
    if (m_started)
        return followsRouteChanges();
    m_started = true;
    // Listening before the first probe, so that no change between the two goes unseen.
    const int fd = openRouteChangeSocket();
    if (fd >= 0)
        followChanges(fd);
    else
        m_poll.start();
    pollNow();
    return followsRouteChanges();
}

void Reachability::stopNotifier()
{
    m_poll.stop();
    stopFollowing();
    m_started = false;
}

void Reachability::followChanges(int descriptor)
{
    stopFollowing();
    m_poll.stop();
    m_descriptor = descriptor;
    m_notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &Reachability::changesArrived);
}

void Reachability::stopFollowing()
{
    m_notifier.reset();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

void Reachability::changesArrived()
{
    // What a report says does not matter: any report is a reason to ask the route again, once for all that wait.
    char buffer[8192];
    bool ended = false;
    int error = 0;
    for (int reads = 0; reads < kDrainLimit; ++reads) {
        const ssize_t got = ::recv(m_descriptor, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got > 0)
            continue;
        // ENOBUFS: the kernel dropped reports it had no room for; something changed all the same.
        if (got < 0 && (errno == EINTR || errno == ENOBUFS))
            continue;
        ended = !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        error = got < 0 ? errno : 0;
        break;
    }
    if (ended) {
        // The socket is gone or failing: polling takes over rather than waking on it for ever.
        qWarning("the network change reports stopped (%s); the route is polled instead",
                 error ? std::strerror(error) : "closed");
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater(); // it is signalling now
        stopFollowing();
        m_poll.start();
    }
    pollNow();
}

void Reachability::pollNow()
{
    take(m_probe ? m_probe() : routeStatus(m_probeAddress));
}

void Reachability::take(qint32 status)
{
    const bool first = !m_seen;
    m_seen = true;
    if (!first && status == m_status)
        return;
    m_status = status;
    emit reachabilityChanged();
}

} // namespace platform

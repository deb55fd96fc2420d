#include "platform/Reachability.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// An address of the documentation range: nothing is ever sent to it, and like any address outside the local
// networks it is reached through the default route.
constexpr char kDefaultProbe[] = "203.0.113.1";

qint32 statusOfInterfaceType(QNetworkInterface::InterfaceType type)
{
    switch (type) {
    case QNetworkInterface::Ppp:
    case QNetworkInterface::Phonet:
    case QNetworkInterface::Ieee80216:
        return 2;
    default:
        return 1;
    }
}

} // namespace

Reachability::Reachability(const QString& probeAddress, QObject* parent)
    : QObject(parent),
      m_probeAddress(QHostAddress(probeAddress).isNull() ? QString::fromLatin1(kDefaultProbe) : probeAddress)
{
    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &Reachability::pollNow);
}

QString Reachability::defaultProbeAddress()
{
    return QString::fromLatin1(kDefaultProbe);
}

std::optional<qint32> Reachability::statusFor(QNetworkInformation::Reachability reachability,
                                              QNetworkInformation::TransportMedium medium)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Unknown:
        return std::nullopt;
    case QNetworkInformation::Reachability::Disconnected:
        return 0;
    default:
        return medium == QNetworkInformation::TransportMedium::Cellular ? 2 : 1;
    }
}

qint32 Reachability::routeStatus(const QString& address)
{
    const QHostAddress target(address);
    if (target.isNull())
        return 0;
    sockaddr_storage remote{};
    socklen_t remoteLength = 0;
    if (target.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&remote);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(9);
        v4->sin_addr.s_addr = htonl(target.toIPv4Address());
        remoteLength = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&remote);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(9);
        const Q_IPV6ADDR bytes = target.toIPv6Address();
        std::memcpy(&v6->sin6_addr, bytes.c, sizeof(bytes.c));
        remoteLength = sizeof(sockaddr_in6);
    }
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
    const QHostAddress source(reinterpret_cast<const sockaddr*>(&local));
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            if (entry.ip().isEqual(source, QHostAddress::TolerantConversion))
                return statusOfInterfaceType(nic.type());
        }
    }
    return 1;
}

bool Reachability::startNotifier()
{
    if (m_started)
        return m_backend;
    m_started = true;
    if (!m_probe && QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* info = QNetworkInformation::instance();
        if (info && statusFor(info->reachability(), info->transportMedium())) {
            m_backend = true;
            connect(info, &QNetworkInformation::reachabilityChanged, this, &Reachability::takeBackendState);
            connect(info, &QNetworkInformation::transportMediumChanged, this, &Reachability::takeBackendState);
            takeBackendState();
            return true;
        }
    }
    pollNow();
    m_poll.start();
    return false;
}

void Reachability::stopNotifier()
{
    m_poll.stop();
    if (QNetworkInformation* info = QNetworkInformation::instance())
        disconnect(info, nullptr, this, nullptr);
    m_started = false;
    m_backend = false;
}

void Reachability::takeBackendState()
{
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return;
    // A backend that stops knowing leaves the last status standing.
    if (const std::optional<qint32> status = statusFor(info->reachability(), info->transportMedium()))
        take(*status);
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

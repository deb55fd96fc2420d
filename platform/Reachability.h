#pragma once
// The network reachability notifier: 0 not reachable, 1 reachable over the local network (wired or Wi-Fi), 2
// reachable over a wide-area link (cellular). The status is the route to its probe address (no packet is sent: only
// the routing table is asked), asked again whenever the kernel reports a change of links, addresses or routes; where
// that report cannot be followed, it is asked every few seconds. Changes are signalled on the thread that made it.

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace platform {

class Reachability : public QObject {
    Q_OBJECT
public:
    // Replaces the route probe; a status is a number as above.
    using Probe = std::function<qint32()>;
    static constexpr int kPollIntervalMs = 2000;

    // reachabilityWithHostName: the probe address (a numeric IPv4 or IPv6 address; anything else falls back to
    // the default probe).
    explicit Reachability(const QString& probeAddress, QObject* parent = nullptr);
    ~Reachability() override;
    static QString defaultProbeAddress();

    // Starts watching; the first status is taken at once. True when the kernel's change reports are followed,
    // false when the route is polled instead.
    bool startNotifier();
    void stopNotifier();
    qint32 currentReachabilityStatus() const { return m_status; }
    bool followsRouteChanges() const { return m_notifier != nullptr; }

    // The route probe: the status of the interface that the route to the address leaves by; 0 without a route.
    static qint32 routeStatus(const QString& address);
    // A socket that receives the kernel's reports of link, address and route changes; -1 where none opens.
    static int openRouteChangeSocket();

    // Tests replace the probe, poll by hand, or hand in a stand-in for the change socket: every wake-up of the
    // descriptor drains what is waiting and asks the probe once. The notifier owns and closes the descriptor.
    void setProbe(Probe probe) { m_probe = std::move(probe); }
    void pollNow();
    void followChanges(int descriptor);

signals:
    void reachabilityChanged();

private:
    void take(qint32 status);
    void changesArrived();
    void stopFollowing();

    QString m_probeAddress;
    Probe m_probe;
    QTimer m_poll;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_descriptor = -1;
    qint32 m_status = 0;
    bool m_started = false;
    bool m_seen = false; // the first status is always signalled
};

} // namespace platform

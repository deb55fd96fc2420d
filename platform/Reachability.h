#pragma once
// The network reachability notifier: 0 not reachable, 1 reachable over the local network (wired or Wi-Fi), 2
// reachable over a wide-area link (cellular). It follows QNetworkInformation where a backend with reachability
// loads and reports a state; otherwise it polls the route to its probe address (no packet is sent: only the
// routing table is asked, as the platform's notifier does). Changes are signalled on the thread that made it.

#include <QNetworkInformation>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace platform {

class Reachability : public QObject {
    Q_OBJECT
public:
    // Polls without a backend; a status is a number as above.
    using Probe = std::function<qint32()>;
    static constexpr int kPollIntervalMs = 2000;

    // reachabilityWithHostName: the probe address (a numeric IPv4 or IPv6 address; anything else falls back to
    // the default probe).
    explicit Reachability(const QString& probeAddress, QObject* parent = nullptr);
    static QString defaultProbeAddress();

    // Starts watching; the first status is taken at once. True when a system backend is followed.
    bool startNotifier();
    void stopNotifier();
    qint32 currentReachabilityStatus() const { return m_status; }
    bool followsBackend() const { return m_backend; }

    // The status a backend's report stands for; none when it does not know.
    static std::optional<qint32> statusFor(QNetworkInformation::Reachability reachability,
                                           QNetworkInformation::TransportMedium medium);
    // The route probe: the status of the interface that the route to the address leaves by; 0 without a route.
    static qint32 routeStatus(const QString& address);

    // Tests replace the polled probe (which also keeps the system's backend out) and poll by hand.
    void setProbe(Probe probe) { m_probe = std::move(probe); }
    void pollNow();

signals:
    void reachabilityChanged();

private:
    void take(qint32 status);
    void takeBackendState();

    QString m_probeAddress;
    Probe m_probe;
    QTimer m_poll;
    qint32 m_status = 0;
    bool m_started = false;
    bool m_backend = false;
    bool m_seen = false; // the first status is always signalled
};

} // namespace platform

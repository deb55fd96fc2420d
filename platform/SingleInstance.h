#pragma once
// One client per set of user folders: two clients on the same files would each write their own list over the
// other's. The first start holds a lock on a file in the data folder for as long as it runs and listens beside it;
// a second start finds the lock taken, asks the first to come forward and ends. Clients on other folders (tests,
// the tour) each hold their own.

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class SingleInstance {
public:
    // Takes the lock of the folder (created 0700 when missing). raise runs on the main thread whenever a later start
    // asks this one to come forward.
    SingleInstance(const QString& folder, std::function<void()> raise);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this start holds the lock; false when another client has it (which was asked to come forward) or
    // the lock could not be taken, error then saying why.
    bool isFirst() const { return m_lock >= 0; }
    // Another client holds the lock (and was asked to come forward).
    bool otherRunning() const { return m_otherRunning; }
    const QString& error() const { return m_error; }

    static constexpr char kLockName[] = "qinghe.lock";
    static constexpr char kSocketName[] = "qinghe.sock";

private:
    void accept();

    int m_lock = -1;
    int m_listen = -1;
    bool m_otherRunning = false;
    QString m_error;
    std::function<void()> m_raise;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace platform

#pragma once
// The application's notification centre: named notifications with a dictionary of user information, delivered
// synchronously to every observer of that name in the order they were added. The bridge posts its self-stock and
// session notices here; the user interface observes them.

#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

class NotificationCenter {
public:
    using Observer = std::function<void(const QString& name, const QVariantMap& userInfo)>;

    // The process's centre.
    static NotificationCenter& defaultCenter();

    // Observes notifications of the name (an empty name observes all); the answer removes it again.
    int addObserver(const QString& name, Observer observer);
    void removeObserver(int nId);
    // Calls the observers of the name on the calling thread before it returns. An observer added or removed
    // by an observer takes effect from the next post.
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Entry {
        QString name;
        Observer observer;
    };
    std::mutex m_lock;
    std::map<int, Entry> m_observers;
    int m_nNextId = 1;
};

} // namespace platform

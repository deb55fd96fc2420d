/*
 * Keeps observers in a map under one mutex and delivers a post, on the posting thread, from a
 * copied list of the matching ones.
 */
#include "platform/NotificationCenter.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

int NotificationCenter::addObserver(const QString& name, Observer observer)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const int nId = m_nNextId++;
    m_observers[nId] = Entry{name, std::move(observer)};
    return nId;
}

void NotificationCenter::removeObserver(int nId)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_observers.erase(nId);
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    // Observers run outside the lock: they may post or change the observers themselves.
    std::vector<Observer> targets;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Ids rise with each addition and the map is sorted by them, so this walk follows the
        // order of adding.
        for (const auto& [nId, entry] : m_observers) {
            if (entry.name.isEmpty() || entry.name == name)
                targets.push_back(entry.observer);
        }
    }
    // These are copies: an observer removed during the post is still called this once.
    for (const Observer& observer : targets)
        observer(name, userInfo);
}

} // namespace platform

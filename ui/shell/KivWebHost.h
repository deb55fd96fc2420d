#pragma once
// What the web pages' controller takes from the application delegate: the protocol center (small values the
// pages keep by text key) and the session bridge for file transfers. The delegate registers itself as the shared
// host; without one the pages' values and transfers do nothing. Main thread only.

#include <QString>
#include <QVariant>

class KivSessionBridge;

class KivWebHost {
public:
    virtual ~KivWebHost() = default;
    virtual QVariant CenterobjectForKey(const QString& key) const = 0;
    virtual void CenterSetObject(const QVariant& value, const QString& key) = 0;
    // Null until the home archive has been unpacked and the bridge made.
    virtual KivSessionBridge* sessionBridge() const = 0;

    static KivWebHost* shared() { return sharedSlot(); }
    static void setShared(KivWebHost* host) { sharedSlot() = host; }

private:
    static KivWebHost*& sharedSlot()
    {
        static KivWebHost* host = nullptr;
        return host;
    }
};

#pragma once
// Small values of the application kept in the platform's key store, and the persistent device identifier that the
// account-server logins send. A value is stored as the keyed archive (CBOR) of a QVariant; reading never builds
// anything but plain values from the stored bytes. Main thread only, like the key store.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class KivKeychain {
public:
    KivKeychain() = delete;

    // The item's attributes: class, service and account (both the key), accessibility, and the access group when
    // one is given.
    static QVariantMap getKeychainQuery(const QString& key, const QString& accessGroup = QString());
    // This platform assigns no seed to the application's items: a given group is used as given.
    static QString getFullAccessGroup(const QString& accessGroup);
    static std::optional<QString> getBundleSeedIdentifier();

    // False when the value cannot be archived (nothing is stored then) or the store refuses it.
    static bool setValue(const QVariant& value, const QString& key, const QString& accessGroup = QString());
    // True only when an item was deleted.
    static bool deleteValueForKey(const QString& key, const QString& accessGroup = QString());
    // The stored value; an invalid QVariant when there is none or its bytes are no archive.
    static QVariant valueForKey(const QString& key, const QString& accessGroup = QString());

    // "KivMac_" and the machine's platform UUID, or, where none can be read, a random UUID made once; stored under
    // "KIVIDFV_MAC" on first use and never changed after.
    static QString getKivIDFV();

    static constexpr const char* kDeviceIDKey = "KIVIDFV_MAC";
};

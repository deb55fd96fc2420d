#pragma once
// What a key store is, header-only: the keyring's module, which links Qt Core and its keyring library alone,
// implements it, and the client loads that module only when the store is first used. Main thread only.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The secret of the key; nothing when there is none or it cannot be read. A stored secret found damaged (cut
    // short) is not used: damaged, when given, then names where it was kept, so that the caller can tell the user
    // what was lost; it is left as it was otherwise.
    virtual std::optional<QString> readPassword(const QString& key, QString* damaged = nullptr) const = 0;
    // Stores the secret under the key; an empty secret removes it. False when it could not be stored.
    virtual bool writePassword(const QString& key, const QString& secret) = 0;

    // Items of bytes by key, apart from the secrets above. A store that keeps no items refuses them all.
    // The item's bytes; nothing when there is none or it cannot be read.
    virtual std::optional<QByteArray> readItem(const QString&) const { return std::nullopt; }
    // Stores (or replaces) the item; false when it could not be stored.
    virtual bool writeItem(const QString&, const QByteArray&) { return false; }
    // True only when an item was there and is gone.
    virtual bool removeItem(const QString&) { return false; }
};

// The keyring module's one entry point, exported as C under this name: a new store over the desktop's keyring under
// the service name when a keyring answers, else none. The caller owns the store; the module is never unloaded.
inline constexpr char kKeyringStoreEntry[] = "qhKeyringStore";
using KeyringStoreEntry = KeyStore* (*)(const QString& service);

} // namespace platform

#pragma once
// The desktop's keyring (the Secret Service, through QtKeychain) as the key store: secrets and items are kept
// under the application's service name, items apart from secrets by a prefix of their key. Each operation waits
// for the keyring's answer on a local event loop. Main thread only; needs the application object.

#include "platform/KeyStore.h"

namespace platform {

class SecretServiceKeyStore : public KeyStore {
public:
    explicit SecretServiceKeyStore(QString service);

    std::optional<QString> readPassword(const QString& key) const override;
    bool writePassword(const QString& key, const QString& secret) override;
    std::optional<QByteArray> readItem(const QString& key) const override;
    bool writeItem(const QString& key, const QByteArray& bytes) override;
    bool removeItem(const QString& key) override;

    // Whether a keyring answers: a read of a key that is not there ends without a missing backend.
    bool available() const;

private:
    std::optional<QByteArray> read(const QString& key, bool* pbNoBackend = nullptr) const;
    bool write(const QString& key, const QByteArray& bytes);
    bool remove(const QString& key);

    QString m_service;
};

// Installs the keyring as the process's key store when one answers; otherwise the file store stays. True when the
// keyring was installed.
bool installSecretServiceKeyStore(const QString& service);

} // namespace platform
